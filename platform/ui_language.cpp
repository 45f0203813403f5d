#include "platform/ui_language.hpp"

#include <cstdlib>

namespace platform {

namespace {

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

// "zh_TW.UTF-8@euro" → "zh-TW"; "C" and "POSIX" name no language.
std::optional<std::string> tag_of(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag(locale);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

// The first entry of a list such as "zh_TW:en" that is not empty.
std::string_view first_entry(std::string_view list) {
  while (!list.empty()) {
    const auto end = list.find(':');
    if (end != 0) return list.substr(0, end);
    list.remove_prefix(1);
  }
  return {};
}

}  // namespace

std::optional<std::string> ui_language() {
  // The first variable that is set decides, even when it names no language.
  for (std::string_view value :
       {first_entry(env("LANGUAGE")), env("LC_ALL"), env("LC_MESSAGES"), env("LANG")}) {
    if (!value.empty()) return tag_of(value);
  }
  return std::nullopt;
}

}  // namespace platform
