#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::qt {

// The asset a request path names, as a clean absolute path below the asset
// root: repeated and trailing slashes and "." dropped, ".." taking back one
// name, "/index.html" for the root itself. None when ".." would climb above
// the root, or for a path that is not absolute or holds a NUL byte.
std::optional<std::string> asset_path(std::string_view request_path);

}  // namespace platform::qt
