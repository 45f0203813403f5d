#pragma once

#include "clash/rest_api_common/requests.hpp"
#include "clash/rest_api_common/rest_context.hpp"

// The main core's REST controller.
namespace app::clash::rest_api {

using rest_api_common::RestContext;

// The main core's context, from CLASH_INFO.
Result<RestContext> new_client();

using rest_api_common::get_proxy_delay;
using rest_api_common::put_configs;

}  // namespace app::clash::rest_api
