/*
 * Selects a proxy on the main core through its REST controller, with retries. Before each attempt
 * and before each pause it checks that the core still runs.
 */
#include "clash/feat.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>

#include "clash/core/core_manager.hpp"
#include "clash/rest_api.hpp"
#include "platform/log.hpp"

namespace app::clash::feat {

namespace {

namespace net = boost::asio;

constexpr int kAttempts = 5;
constexpr auto kPause = std::chrono::milliseconds(250);
constexpr const char* kCoreNotRunning = "Core not running";

platform::Task<Result<>> attempt(const ChangeProxyParams& params) {
  // Each attempt builds a fresh client from the main core's settings, so a failed build counts as
  // a failed attempt.
  auto context = rest_api::new_client();
  if (!context) co_return fail(std::move(context.error()));
  auto put = rest_api_common::put_proxies(std::move(*context), params.group, params.name);
  co_return co_await std::move(put);
}

}  // namespace

platform::Task<Result<>> change_proxy(ChangeProxyParams params) {
  auto& core = core::CoreManager::global();
  for (int i = 0; i < kAttempts; ++i) {
    if (!core.is_running()) co_return fail(kCoreNotRunning);
    auto tried = attempt(params);
    auto done = co_await std::move(tried);
    if (done) co_return Result<>{};
    // With kAttempts at 5, attempts 0 to 3 are logged and followed by a 250 ms pause, and the
    // error of attempt 4 is returned as it is.
    if (i == kAttempts - 1) co_return done;
    platform::log::get("app::clash::feat")->info("{}", done.error());
    if (!core.is_running()) co_return fail(kCoreNotRunning);
    net::steady_timer timer(co_await net::this_coro::executor, kPause);
    co_await timer.async_wait(net::use_awaitable);
  }
  co_return fail(kCoreNotRunning);
}

}  // namespace app::clash::feat
