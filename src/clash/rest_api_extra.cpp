/*
 * Builds the extra core's request context from the controller and secret in CLASH_EXTRA_INFO,
 * failing as build_context does.
 */
#include "clash/rest_api_extra.hpp"

#include "enhance/port/clash_info.hpp"

namespace app::clash::rest_api_extra {

Result<rest_api_common::RestContext> new_client() {
  const auto& info = *enhance::port::CLASH_EXTRA_INFO;
  return rest_api_common::build_context(info.controller, info.secret);
}

}  // namespace app::clash::rest_api_extra
