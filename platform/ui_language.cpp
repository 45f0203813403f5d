#include <cstdlib>
#include <string_view>

#include "platform/shell.hpp"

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

}  // namespace

std::optional<std::string> posix_ui_language() {
  // The locale of messages decides, as for every program of the session.
  std::string_view messages = env("LC_ALL");
  if (messages.empty()) messages = env("LC_MESSAGES");
  if (messages.empty()) messages = env("LANG");
  auto base = tag_of(messages);
  // LANGUAGE is the user's list of preferred languages; like gettext, it
  // counts only when a locale other than "C" is set.
  if (base) {
    std::string_view list = env("LANGUAGE");
    auto first = tag_of(list.substr(0, list.find(':')));
    if (first) return first;
  }
  return base;
}

}  // namespace platform
