#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "platform/result.hpp"
#include "utils/path.hpp"

// The cores' resources ("Country.mmdb" and the dashboard "ui"), copied from the
// bundle into each core's working directory when missing there or older.
namespace app::clash::resource {

namespace fs = std::filesystem;

// For each name in order: copies source/name onto target/name when the target
// is missing, its time unreadable, or older than the source. Only an
// unreadable source entry is an error; everything else is logged.
Result<> copy_resources(const fs::path& source, std::span<const std::string> names,
                        const fs::path& target);

// One entry, a file or a directory tree according to the source; logged.
void copy_entry(const fs::path& source, const fs::path& target, const std::string& name,
                bool is_dir);

// Set-up's resource step: "Country.mmdb" and "ui" into `clash_dir`, then
// "Country.mmdb" into `clash_extra_dir`, from `assets_dir`/"clash". Fails with
// "Clash resource not exist: " and the directory when that is missing.
Result<> copy_core_resources(const Path& path);

}  // namespace app::clash::resource
