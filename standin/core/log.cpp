/*
 * Writes the core's log lines. A process-wide threshold filters messages by level, format_line
 * builds the time, level and quoted message fields, and write sends each finished line to stdout
 * with an immediate flush. time_stamp turns a clock point into local time with a colon in the
 * offset. log_task_failure recovers the message from an exception pointer and logs it as an error.
 */
#include "standin/core/log.hpp"

#include <time.h>

#include <array>
#include <cstdio>

#include "standin/core/net.hpp"

namespace standin::core::log {

namespace {

// write reads this threshold, and set_level changes it. It starts at info, so messages are
// filtered even before a configuration has set a level.
Level g_level = Level::info;

std::string_view level_text(Level level) {
  switch (level) {
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warning:
      return "warning";
    case Level::error:
    // write never formats a silent message, so this case only keeps the switch complete.
    case Level::silent:
      return "error";
  }
  return "info";
}

// Quotes like the usual text log formatters: backslash escapes for quotes,
// backslashes and control bytes; everything else as it is.
void append_quoted(std::string& out, std::string_view msg) {
  out += '"';
  for (unsigned char c : msg) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other control bytes and DEL become \xNN with two lowercase hex digits; for example, byte
        // 0x1b becomes \x1b. Bytes 0x80 and above pass through unchanged, so UTF-8 text stays
        // readable.
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

std::optional<Level> level_from_text(std::string_view text) {
  if (text == "debug") return Level::debug;
  if (text == "info") return Level::info;
  if (text == "warning") return Level::warning;
  if (text == "error") return Level::error;
  if (text == "silent") return Level::silent;
  return std::nullopt;
}

void set_level(Level level) {
  g_level = level;
}

std::string time_stamp(std::chrono::system_clock::time_point when) {
  const time_t seconds = std::chrono::system_clock::to_time_t(when);
  tm local{};
  localtime_r(&seconds, &local);
  std::array<char, 32> buf{};
  // %z gives "+hhmm"; the stamp wants "+hh:mm", also for a zero offset.
  const size_t n = strftime(buf.data(), buf.size(), "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string text(buf.data(), n);
  // The strftime output YYYY-MM-DDThh:mm:ss+hhmm is 24 characters long. Inserting the colon at
  // index 22, before the last two digits, gives 25. A string of any other length, such as the
  // empty one from a failed strftime, is returned unchanged.
  if (text.size() == 24) text.insert(22, ":");
  return text;
}

std::string format_line(Level level, std::string_view msg,
                        std::chrono::system_clock::time_point when) {
  std::string line = fmt::format("time=\"{}\" level={} msg=", time_stamp(when), level_text(level));
  append_quoted(line, msg);
  return line;
}

void write(Level level, std::string_view msg) {
  // Levels compare in enum order, debug < info < warning < error < silent. With the threshold at
  // error, a warning is dropped. A message at silent is dropped even when the threshold is debug.
  if (level < g_level || level == Level::silent) return;
  std::string line = format_line(level, msg, std::chrono::system_clock::now());
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace standin::core::log

namespace standin::core {

// The pointer must not be null; report_failure checks this before calling. Rethrowing is how the
// message is reached, and anything not derived from std::exception is logged without one.
void log_task_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    log::error("task failed: {}", e.what());
  } catch (...) {
    log::error("task failed");
  }
}

}  // namespace standin::core
