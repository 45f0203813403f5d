#pragma once

#include <expected>
#include <string>

namespace platform {

// Failures are values: the error is the system's own fixed text, or the
// library's message where no fixed text exists.
template <class T = void>
using Result = std::expected<T, std::string>;

using Error = std::unexpected<std::string>;

inline Error fail(std::string text) { return Error(std::move(text)); }

}  // namespace platform

namespace app {
using platform::Error;
using platform::fail;
using platform::Result;
}  // namespace app
