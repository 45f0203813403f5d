#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "utils/path.hpp"

// The page's small services: the clock, its directories, text to and from
// UTF-8 byte lists, and lines in the native log.
namespace app::hybrid {

// Whole milliseconds since 1970-01-01 00:00:00 UTC; a clock before then fails.
Result<double> millis_since_epoch(std::chrono::system_clock::time_point now);

// Compact JSON of six directories of the set, in a fixed key order; the first
// that is not UTF-8 fails with its path text.
Result<std::string> dirs_json(const Path& path);

// The JSON byte list of the text's UTF-8 bytes.
std::string string_to_byte_list(std::string_view text);

// The text of a JSON byte list; fails with the JSON reader's or the UTF-8
// decoder's text.
Result<std::string> byte_list_to_string(std::string_view json);

enum class PageLogLevel { info, warn, error };

// One entry under "app::hybrid::hybrid", the text exactly as given.
void write_page_log(PageLogLevel level, std::string_view text);

}  // namespace app::hybrid
