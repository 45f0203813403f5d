#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

// Blocking file work of the configuration writer; failures are the I/O error text.
namespace app::clash::config::manager {

namespace fs = std::filesystem;

// Creates or replaces the whole file.
Result<> write_file(const fs::path& path, std::string_view text);
// The whole file as bytes.
Result<std::string> read_file(const fs::path& path);
Result<> rename_file(const fs::path& from, const fs::path& to);

}  // namespace app::clash::config::manager
