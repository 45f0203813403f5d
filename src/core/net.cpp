/*
 * Measures one proxy's delay through a core's REST client and hands back the core's delay as a
 * double.
 */
#include "core/net.hpp"

#include "clash/core/core_manager.hpp"
#include "clash/rest_api.hpp"
#include "clash/rest_api_extra.hpp"

namespace app::core::net {

platform::Task<Result<double>> delay_test(DelayTestParams params) {
  // The core is chosen once per call, from whether the main core runs at that moment.
  auto context = clash::core::CoreManager::global().is_running()
                     ? clash::rest_api::new_client()
                     : clash::rest_api_extra::new_client();
  if (!context) co_return fail(std::move(context.error()));
  auto measured = clash::rest_api::get_proxy_delay(std::move(*context), std::move(params.name),
                                                   std::move(params.url), params.timeout);
  auto delay = co_await std::move(measured);
  if (!delay) co_return fail(std::move(delay.error()));
  co_return static_cast<double>(*delay);
}

}  // namespace app::core::net
