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
// into the path percent-encoded byte by byte (encode_path_segment).
platform::Task<Result<>> put_proxies(RestContext context, std::string group, std::string name);

// application/x-www-form-urlencoded pairs: A-Z a-z 0-9 "*-._" kept, a blank
// as "+", every other byte as "%XX".
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

// A text put into a URL path as the URL reader writes it: controls, blanks,
// non-ASCII bytes and `"#<>?`{}` as "%XX", everything else unchanged.
std::string encode_path_text(std::string_view text);

// A-Z a-z 0-9 "-._~" kept, every other byte as "%XX".
std::string encode_path_segment(std::string_view text);

}  // namespace app::clash::rest_api_common

namespace app::utils::record {

template <>
struct Record<clash::rest_api_common::DelayRes> {
  static constexpr std::string_view name = "DelayRes";
  static constexpr auto members =
      std::tuple{member("delay", &clash::rest_api_common::DelayRes::delay)};
};

}  // namespace app::utils::record
