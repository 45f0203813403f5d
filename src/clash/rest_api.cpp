/*
 * Builds the main core's REST context from the controller address and secret in CLASH_INFO.
 */
#include "clash/rest_api.hpp"

#include "enhance/port/clash_info.hpp"

namespace app::clash::rest_api {

Result<RestContext> new_client() {
  const auto& info = *enhance::port::CLASH_INFO;
  return rest_api_common::build_context(info.controller, info.secret);
}

}  // namespace app::clash::rest_api
