#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace app::clash::rest_api_common {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One core's request context, built anew for every call and never kept.
struct RestContext {
  std::string base_url;  // "http://" and the controller address, no trailing "/"
  Headers headers;       // Content-Type and the bearer secret, sent with every request
  bool operator==(const RestContext&) const = default;
};

// The context of the core whose controller and secret are given; a header
// value with a control byte fails with "failed to parse header value".
Result<RestContext> build_context(std::string_view controller, std::string_view secret);

}  // namespace app::clash::rest_api_common
