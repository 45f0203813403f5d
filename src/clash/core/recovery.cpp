#include "clash/core/recovery.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/log.hpp"

namespace app::clash::core {

namespace net = boost::asio;

platform::Task<> recover_later(std::string target, RecoverAttempt attempt,
                               std::function<void()> again) {
  net::steady_timer timer(co_await net::this_coro::executor, kRecoverDelay);
  co_await timer.async_wait(net::use_awaitable);
  const auto outcome = attempt();
  if (!outcome || *outcome) co_return;
  auto log = platform::log::get(target);
  log->error("failed to recover clash core");
  log->error("{}", outcome->error());
  again();
}

Result<> recover_start(const std::string& target, const std::function<Result<>()>& start) {
  platform::log::get(target)->info("recover clash core");
  return start();
}

}  // namespace app::clash::core
