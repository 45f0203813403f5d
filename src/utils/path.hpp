#pragma once

#include <filesystem>
#include <string>

#include "platform/result.hpp"
#include "platform/shell.hpp"

namespace app::utils::path {

namespace fs = std::filesystem;

// The directory set, resolved once in set-up and read without a lock.
struct Path {
  fs::path cache_dir;
  fs::path data_dir;
  fs::path assets_dir;
  fs::path temp_dir;
  fs::path download_dir;
  fs::path install_dir;
  fs::path log_dir;
  fs::path setting_path;
  fs::path clash_dir;
  fs::path clash_config_path;
  fs::path clash_pid_path;
  fs::path clash_extra_dir;
  fs::path clash_extra_config_path;
  fs::path clash_extra_pid_path;

  // Computes the fourteen paths from the shell's directories.
  static Result<Path> resolve(platform::Shell& shell);
  // Creates the five directories the application writes into.
  Result<> create_dirs() const;

  // Stores the set; a second store is a fatal error.
  static void store(Path path);
  // The stored set; reading it before it is stored is a fatal error.
  static const Path& global();
};

// The path as UTF-8 text, or "failed to get path from " and the path shown lossily.
Result<std::string> path_to_str(const fs::path& path);

// "config.yaml" becomes "config.yaml.tmp"; a name without extension gains ".tmp".
void with_tmp_extension(fs::path& path);

}  // namespace app::utils::path

namespace app {
using utils::path::Path;
}
