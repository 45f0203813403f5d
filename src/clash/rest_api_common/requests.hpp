#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "clash/rest_api_common/rest_context.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "utils/record.hpp"

// The requests the program makes of a core's controller.
namespace app::clash::rest_api_common {

// The core's answer to a delay request.
struct DelayRes {
  std::int64_t delay = 0;
};

// PUT /configs {"path": path}: the core reloads its configuration from the file.
platform::Task<Result<>> put_configs(RestContext context, std::string path);

// GET /proxies/<name>/delay?timeout=<timeout>&url=<url>: the delay of one test
// request through the proxy, measured by the core within `timeout` ms.
platform::Task<Result<std::int64_t>> get_proxy_delay(RestContext context, std::string name,
                                                     std::string url, std::uint64_t timeout);

// PUT /proxies/<group> {"name": name}: the group selects `name`. The group goes
// into the path percent-encoded byte by byte (utils::percent::encode_unreserved).
platform::Task<Result<>> put_proxies(RestContext context, std::string group, std::string name);

}  // namespace app::clash::rest_api_common

namespace app::utils::record {

template <>
struct Record<clash::rest_api_common::DelayRes> {
  static constexpr std::string_view name = "DelayRes";
  static constexpr auto members =
      std::tuple{member("delay", &clash::rest_api_common::DelayRes::delay)};
};

}  // namespace app::utils::record
