#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "utils/record.hpp"

namespace app::core::net {

struct DelayTestParams {
  std::string name;           // the proxy to test
  std::string url;            // the test URL handed to the core
  std::uint64_t timeout = 0;  // the core's time limit in ms, passed on unchanged
  bool operator==(const DelayTestParams&) const = default;
};

// The delay of one proxy, measured by the main core while it runs and by the
// extra core otherwise.
platform::Task<Result<double>> delay_test(DelayTestParams params);

}  // namespace app::core::net

namespace app::utils::record {

template <>
struct Record<core::net::DelayTestParams> {
  using T = core::net::DelayTestParams;
  static constexpr std::string_view name = "DelayTestParams";
  static constexpr auto members =
      std::tuple{member("name", &T::name), member("url", &T::url), member("timeout", &T::timeout)};
};

}  // namespace app::utils::record
