#pragma once

namespace platform::qt {

// The log target of the Qt shell.
inline constexpr const char* kTarget = "platform::qt";

}  // namespace platform::qt
