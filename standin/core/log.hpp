#pragma once

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The core's log: one line per message on standard output, in the form
//   time="2024-03-03T09:05:17+08:00" level=info msg="..."
// The time stamp is always 25 characters (local time with a numeric offset):
// the application cuts log lines by that width.
namespace standin::core::log {

// `silent` only as a threshold: nothing is written at it.
enum class Level { debug, info, warning, error, silent };

std::optional<Level> level_from_text(std::string_view text);

// Messages below this level are not written; "info" at start.
void set_level(Level level);

std::string time_stamp(std::chrono::system_clock::time_point when);
std::string format_line(Level level, std::string_view msg,
                        std::chrono::system_clock::time_point when);

// Writes and flushes one line, so a reader on a pipe sees it at once.
void write(Level level, std::string_view msg);

template <class... Args>
void debug(fmt::format_string<Args...> f, Args&&... args) {
  write(Level::debug, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(fmt::format_string<Args...> f, Args&&... args) {
  write(Level::info, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warning(fmt::format_string<Args...> f, Args&&... args) {
  write(Level::warning, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(fmt::format_string<Args...> f, Args&&... args) {
  write(Level::error, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace standin::core::log
