#include "core/log_name.hpp"

#include <string>
#include <tuple>

namespace app::core::log {

namespace {

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads `count` digits at `at` and moves past them; false on any other byte.
bool number(std::string_view text, size_t& at, size_t count, unsigned& value) {
  if (text.size() - at < count) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i, ++at) {
    if (!digit(text[at])) return false;
    value = value * 10 + static_cast<unsigned>(text[at] - '0');
  }
  return true;
}

bool literal(std::string_view text, size_t& at, std::string_view what) {
  if (text.substr(at, what.size()) != what) return false;
  at += what.size();
  return true;
}

}  // namespace

bool LogFileDate::operator<(const LogFileDate& o) const {
  return std::tie(year, month, day, hour, minute) <
         std::tie(o.year, o.month, o.day, o.hour, o.minute);
}

std::optional<LogFileDate> read_log_name(std::string_view name) {
  // Older form 19 bytes, current form 20; the byte after the hour tells them apart.
  if (name.size() != 19 && name.size() != 20) return std::nullopt;
  const bool current = name.size() == 20;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0;
  size_t at = 0;
  if (!number(name, at, 4, year) || !literal(name, at, "-") || !number(name, at, 2, month) ||
      !literal(name, at, "-") || !number(name, at, 2, day) || !literal(name, at, "-") ||
      !number(name, at, 2, hour) || (current && !literal(name, at, "-")) ||
      !number(name, at, 2, minute) || !literal(name, at, ".log") || at != name.size()) {
    return std::nullopt;
  }
  LogFileDate date;
  date.year = static_cast<uint16_t>(year);
  date.month = static_cast<uint8_t>(month);
  date.day = static_cast<uint8_t>(day);
  date.hour = static_cast<uint8_t>(hour);
  date.minute = static_cast<uint8_t>(minute);
  return date;
}

bool is_log_file(const fs::directory_entry& entry) {
  // Both forms are ASCII, so a name that is not valid UTF-8 never matches
  // and needs no replacement first.
  if (!read_log_name(entry.path().filename().native())) return false;
  std::error_code ec;
  return entry.is_regular_file(ec) && !ec;
}

LogFileDate log_file_date(const fs::directory_entry& entry) {
  auto date = read_log_name(entry.path().filename().native()).value_or(LogFileDate{});
  date.path = entry.path();
  return date;
}

}  // namespace app::core::log
