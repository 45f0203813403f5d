#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log_name.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace app::core::log {

// Opens "<log_dir>/%Y-%m-%d-%H-%M.log" for appending and routes the
// program's own records at Info and above into it.
Result<> init_logging(const fs::path& log_dir);

// Deletes all but the newest 20 log files of the log directory.
platform::Task<> clean_old_logs();
// The same for an explicit directory.
void clean_old_logs_in(const fs::path& log_dir);
// Deletes all but the newest 20 of these listed files, oldest first; a file
// that cannot be deleted is logged and the next one is tried.
void delete_old_logs(std::vector<LogFileDate> files);

}  // namespace app::core::log
