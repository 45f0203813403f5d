#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core/log_name.hpp"
#include "platform/result.hpp"

// The log directory's listing, shared by the log clean-up and the log archive.
namespace app::core::log {

// One step of a directory listing: the next entry, the failure to read it,
// or none at the end.
using ListingStep = std::optional<Result<fs::directory_entry>>;
using Listing = std::function<ListingStep()>;

// The entries of a directory in the system's order, "." and ".." left out;
// the failure's text when it cannot be opened.
Result<Listing> list_directory(const fs::path& dir);

// The log files of a listing with their dates, in listing order. An entry
// that cannot be read is skipped and the listing goes on.
std::vector<LogFileDate> collect_log_files(const Listing& next);

}  // namespace app::core::log
