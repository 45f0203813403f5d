#pragma once

#include "clash/rest_api_common/rest_context.hpp"

// The extra core's REST controller.
namespace app::clash::rest_api_extra {

// The extra core's context, from CLASH_EXTRA_INFO.
Result<rest_api_common::RestContext> new_client();

}  // namespace app::clash::rest_api_extra
