#pragma once

#include <string_view>

namespace platform::plugins {

// The log target of the shell plug-ins.
inline constexpr std::string_view kTarget = "platform::plugins";

}  // namespace platform::plugins
