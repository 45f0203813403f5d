// libFuzzer entry: the path of a request to the embedded asset scheme. What
// comes out is a clean absolute path that stays below the asset root, and
// reading it again gives it back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/qt/asset_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto clean = platform::qt::asset_path(path);
  if (!clean) return 0;
  const std::string& p = *clean;
  if (p.empty() || p.front() != '/' || p.back() == '/') std::abort();
  if (p.find('\0') != std::string::npos || p.find("//") != std::string::npos) std::abort();
  const std::string framed = p + "/";
  if (framed.find("/./") != std::string::npos || framed.find("/../") != std::string::npos) {
    std::abort();
  }
  if (platform::qt::asset_path(p) != clean) std::abort();
  return 0;
}
