#pragma once

#include <optional>
#include <string>

#include "hybrid/device_sources.hpp"

// The device facts the page asks for, with their plausibility rules. None of
// them fails: whatever goes wrong while reading gives no value.
namespace app::hybrid {

// The platform UUID, trimmed, letter case unchanged; no value when it is
// missing, not UTF-8, or a placeholder made of "0", "f", "F" and "-" only.
std::optional<std::string> hardware_uuid(const DeviceSources& sources);

// The kernel's system name, a space and its release; no value when either
// cannot be read.
std::optional<std::string> os_version(const DeviceSources& sources);

// "USER" when it is set, UTF-8 and not empty; else the first account of the
// user database at user id 501 or higher that is not a system account.
std::optional<std::string> os_username(const DeviceSources& sources);

}  // namespace app::hybrid
