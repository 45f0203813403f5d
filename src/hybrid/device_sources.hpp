#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Where the device facts come from: one small platform function each, behind
// a seam that tests replace. Each gives the raw bytes it read, or none when
// the source is missing or cannot be read; the plausibility rules are the
// callers' (hybrid/device.hpp).
namespace app::hybrid {

struct UserAccount {
  std::string name;
  std::uint64_t uid = 0;
  std::string shell;
};

struct DeviceSources {
  // The platform's hardware identifier.
  std::function<std::optional<std::string>()> platform_uuid;
  // The kernel's system name and release.
  std::function<std::optional<std::string>()> kernel_name;
  std::function<std::optional<std::string>()> kernel_release;
  // The environment variable "USER".
  std::function<std::optional<std::string>()> env_user;
  // Every account of the user database, in its own order.
  std::function<std::vector<UserAccount>()> user_accounts;

  // This platform's own sources.
  static DeviceSources system();

  // The sources in force: the system's unless a test put others in place.
  static DeviceSources current();
  // Tests only: replaces the sources; none puts the system's back.
  static void set_for_tests(std::optional<DeviceSources> sources);
};

}  // namespace app::hybrid
