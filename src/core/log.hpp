#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace app::core::log {

namespace fs = std::filesystem;

// The date in a log file's name; ordered by the date alone.
struct LogFileDate {
  fs::path path;
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;

  bool operator<(const LogFileDate& o) const;
};

// Opens "<log_dir>/%Y-%m-%d-%H-%M.log" for appending and routes the
// program's own records at Info and above into it.
Result<> init_logging(const fs::path& log_dir);

// Deletes all but the newest 20 log files of the log directory.
platform::Task<> clean_old_logs();
// The same for an explicit directory.
void clean_old_logs_in(const fs::path& log_dir);

// A regular file named in one of the two log file forms.
bool is_log_file(const fs::directory_entry& entry);
// Only for entries that passed is_log_file.
LogFileDate log_file_date(const fs::directory_entry& entry);

}  // namespace app::core::log
