#pragma once

#include <string>
#include <tuple>

#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "utils/record.hpp"

namespace app::clash::feat {

struct ChangeProxyParams {
  std::string group;  // the group to change, for example "PROXY"
  std::string name;   // the proxy or group it should select
  bool operator==(const ChangeProxyParams&) const = default;
};

// Selects `name` in `group` of the main core: up to 5 attempts, 250 ms apart,
// each failure but the last logged at info level. Ends with "Core not running"
// as soon as the main core is found stopped, before an attempt or after a
// failed one.
platform::Task<Result<>> change_proxy(ChangeProxyParams params);

}  // namespace app::clash::feat

namespace app::utils::record {

template <>
struct Record<clash::feat::ChangeProxyParams> {
  using T = clash::feat::ChangeProxyParams;
  static constexpr std::string_view name = "ChangeProxyParams";
  static constexpr auto members = std::tuple{member("group", &T::group), member("name", &T::name)};
};

}  // namespace app::utils::record
