#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "platform/system_info.hpp"

// The diagnostics archive the page asks for: the machine's description, both
// core configurations without their secret, and the newest log files.
namespace app::core::log {

namespace fs = std::filesystem;

// Where an archive's parts come from.
struct ArchiveSources {
  fs::path log_dir;
  fs::path clash_config_path;
  fs::path clash_extra_config_path;
  std::function<platform::system_info::SystemFacts()> system_facts = platform::system_info::read;
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;

  // The directory set's log directory and configuration files.
  static ArchiveSources of_path_set();
};

// How many log files an archive holds at most.
inline constexpr size_t kArchivedLogs = 10;

// Writes the archive at `zip_path`. A failure leaves no file there and an
// existing one as it was.
Result<> zip_logs_from(const ArchiveSources& sources, const fs::path& zip_path);

// The same with the directory set's sources, on the blocking threads.
platform::Task<Result<>> zip_logs(std::string zip_path);

}  // namespace app::core::log
