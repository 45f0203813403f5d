/*
 * Defines the options the page sends with a configuration update, and a Record description for
 * each that pairs a JSON key text with a field pointer. UpdateConfigParams is the top-level
 * record. It holds an optional TestConfig, which nests TestURL and AutoTestNation. Those two keep
 * one value for each route direction, and callers pick one with for_route and is_out_route.
 * read_update_config_params reads the whole record. The defaulted equality operators compare every
 * field, including the nested ones.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "clash/servers.hpp"
#include "platform/result.hpp"
#include "utils/record.hpp"

// The page's options for "native::clash::config::updateConfig".
namespace app::clash::config {

// Route 0 takes the `out` member of a per-route pair, any other route `in`.
constexpr bool is_out_route(std::int32_t route) {
  // Only 0 selects `out`; every other value, including a negative one such as -1, selects `in`.
  return route == 0;
}

struct TestURL {
  std::string out;
  std::string in;
  // Returns a reference into this object, so it stays valid only while the TestURL lives.
  const std::string& for_route(std::int32_t route) const { return is_out_route(route) ? out : in; }
  bool operator==(const TestURL&) const = default;
};

struct AutoTestNation {
  std::vector<std::string> out;
  std::vector<std::string> in;
  // Like TestURL::for_route: route 0 gets `out`, any other route gets `in`.
  const std::vector<std::string>& for_route(std::int32_t route) const {
    return is_out_route(route) ? out : in;
  }
  bool operator==(const AutoTestNation&) const = default;
};

struct TestConfig {
  double test_interval = 0;
  TestURL test_url;
  std::uint64_t auto_test_interval = 0;
  AutoTestNation auto_test_nation;
  // Of TestConfig's fields, only these two are optional; the others are plain values with zero or
  // empty defaults.
  std::optional<float> auto_test_percent;
  std::optional<std::int32_t> auto_test_deviation;
  bool operator==(const TestConfig&) const = default;
};

struct UpdateConfigParams {
  std::int32_t route = 0;
  std::string enhanced_mode;
  bool enable_tun = false;
  std::optional<Servers> servers;
  std::optional<TestConfig> test_config;
  std::optional<std::string> rule_path;
  std::vector<std::string> api_servers;
  bool operator==(const UpdateConfigParams&) const = default;
};

// The whole text must be one UpdateConfigParams; otherwise the reader's failure text.
Result<UpdateConfigParams> read_update_config_params(std::string_view json);

}  // namespace app::clash::config

namespace app::utils::record {

// The key texts here are the JSON names. Renaming a C++ field needs only its member pointer
// updated, and the key can stay the same.
template <>
struct Record<clash::config::TestURL> {
  using T = clash::config::TestURL;
  static constexpr std::string_view name = "TestURL";
  static constexpr auto members = std::tuple{member("out", &T::out), member("in", &T::in)};
};

template <>
struct Record<clash::config::AutoTestNation> {
  using T = clash::config::AutoTestNation;
  static constexpr std::string_view name = "AutoTestNation";
  static constexpr auto members = std::tuple{member("out", &T::out), member("in", &T::in)};
};

template <>
struct Record<clash::config::TestConfig> {
  using T = clash::config::TestConfig;
  static constexpr std::string_view name = "TestConfig";
  static constexpr auto members = std::tuple{
      member("test_interval", &T::test_interval),
      member("test_url", &T::test_url),
      member("auto_test_interval", &T::auto_test_interval),
      member("auto_test_nation", &T::auto_test_nation),
      member("auto_test_percent", &T::auto_test_percent),
      member("auto_test_deviation", &T::auto_test_deviation),
  };
};

template <>
struct Record<clash::config::UpdateConfigParams> {
  using T = clash::config::UpdateConfigParams;
  static constexpr std::string_view name = "UpdateConfigParams";
  // These keys are camelCase, while TestConfig's keys are snake_case. Each key must keep the
  // spelling the page sends, whatever the field is called.
  static constexpr auto members = std::tuple{
      member("route", &T::route),
      member("enhancedMode", &T::enhanced_mode),
      member("enableTun", &T::enable_tun),
      member("servers", &T::servers),
      member("testConfig", &T::test_config),
      member("rulePath", &T::rule_path),
      member("apiServers", &T::api_servers),
  };
};

}  // namespace app::utils::record
