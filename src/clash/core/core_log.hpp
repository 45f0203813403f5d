#pragma once

#include <string>
#include <string_view>

#include "platform/log.hpp"

namespace app::clash::core {

// A core's output line without its time stamp and level: a "time=" line
// longer than 33 bytes loses 33 bytes, another line longer than 9 bytes loses
// 9; then every trailing line feed goes. Bytes, not characters.
std::string clean_core_log_line(std::string_view line);

// The cleaned line as valid UTF-8: a cut inside a multi-byte character leaves
// continuation bytes in front, shown as one replacement character.
std::string printable_core_log_line(std::string_view line);

// How a core's output goes to its log.
struct CoreLog {
  std::string target;           // "app::clash::core"
  std::string prefix;           // "[clash]: "
  std::string terminated_text;  // "clash core terminated"
  // The extra core logs "ERR " lines at error level and other output at info;
  // the main core logs all output at error level.
  bool errors_by_marker = false;

  // The level of a cleaned standard output line.
  spdlog::level::level_enum stdout_level(std::string_view cleaned) const;
};

const CoreLog& main_core_log();
const CoreLog& extra_core_log();

}  // namespace app::clash::core
