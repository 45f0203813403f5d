#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

// The two forms of a log file's name and the date they carry. Nothing here
// needs the logger, so the log clean-up, the log archive and the fuzz target
// share it.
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

// The date of a name in one of the two forms, "YYYY-MM-DD-HHMM.log" and
// "YYYY-MM-DD-HH-MM.log" (ASCII digits); none for any other name. One pass,
// no backtracking.
std::optional<LogFileDate> read_log_name(std::string_view name);

// A regular file (links followed) named in one of the two forms.
bool is_log_file(const fs::directory_entry& entry);
// Only for entries that passed is_log_file.
LogFileDate log_file_date(const fs::directory_entry& entry);

}  // namespace app::core::log
