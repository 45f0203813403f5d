// The log-name reader over any file name: one of the two forms gives its
// date, anything else gives none, and a real file of that name is judged the
// same way by the log-file test.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/log_name.hpp"

namespace {

namespace fs = std::filesystem;
using app::core::log::read_log_name;

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// The two forms written out plainly, as the reference.
bool matches_a_form(std::string_view name) {
  const std::string_view older = "dddd-dd-dd-dddd.log";
  const std::string_view current = "dddd-dd-dd-dd-dd.log";
  for (auto form : {older, current}) {
    if (name.size() != form.size()) continue;
    bool ok = true;
    for (size_t i = 0; ok && i < form.size(); ++i) {
      ok = form[i] == 'd' ? digit(name[i]) : name[i] == form[i];
    }
    if (ok) return true;
  }
  return false;
}

unsigned two(std::string_view s, size_t at) {
  return static_cast<unsigned>((s[at] - '0') * 10 + (s[at + 1] - '0'));
}

const fs::path& scratch() {
  static const fs::path* dir = [] {
    std::string pattern = (fs::temp_directory_path() / "log-name-fuzz-XXXXXX").string();
    return new fs::path(::mkdtemp(pattern.data()));
  }();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const auto date = read_log_name(name);
  if (date.has_value() != matches_a_form(name)) std::abort();
  if (date) {
    const unsigned minute = name.size() == 19 ? two(name, 13) : two(name, 14);
    if (date->year != std::stoul(std::string(name.substr(0, 4))) || date->month != two(name, 5) ||
        date->day != two(name, 8) || date->hour != two(name, 11) || date->minute != minute) {
      std::abort();
    }
  }
  // A name that can be a file: the entry test and the date reader agree.
  if (size == 0 || size > 255 || name.find('/') != name.npos || name.find('\0') != name.npos ||
      name == "." || name == "..") {
    return 0;
  }
  const auto file = scratch() / std::string(name);
  { std::ofstream(file) << "x"; }
  const fs::directory_entry entry(file);
  if (app::core::log::is_log_file(entry) != date.has_value()) std::abort();
  if (date) {
    const auto read = app::core::log::log_file_date(entry);
    if (read.path != file || read < *date || *date < read) std::abort();
  }
  std::error_code ec;
  fs::remove(file, ec);
  return 0;
}
