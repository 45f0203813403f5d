/*
 * Normalises a request path with a stack of names: empty and "." names are skipped, ".." pops one,
 * and the rest are rejoined with single slashes.
 */
#include "platform/qt/asset_path.hpp"

#include <vector>

namespace platform::qt {

std::optional<std::string> asset_path(std::string_view request_path) {
  // An empty path is accepted and, like "/", gives "/index.html".
  if (!request_path.empty() && request_path.front() != '/') return std::nullopt;
  if (request_path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> names;
  while (!request_path.empty()) {
    const auto slash = request_path.find('/');
    const auto name = request_path.substr(0, slash);
    request_path.remove_prefix(slash == std::string_view::npos ? request_path.size() : slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // "/a/../../b" ends here.
      if (names.empty()) return std::nullopt;
      names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  if (names.empty()) return "/index.html";
  std::string out;
  for (const auto name : names) {
    out += '/';
    out += name;
  }
  return out;
}

}  // namespace platform::qt
