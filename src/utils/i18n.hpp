#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The tray's texts in "en", "zh", "zh-HK" and "zh-TW", compiled in.
namespace app::utils::i18n {

// locale → (key → text), built on first use and kept.
using Table = std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;
const Table& load_translations();

// The text of key under locale, else under its parents ("zh-Hant-TW",
// "zh-Hant", "zh"), else under "en"; nothing when no locale has it.
std::optional<std::string> translate(std::string_view locale, std::string_view key);

// Named values of a text's "%{name}" placeholders.
using Values = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Replaces each placeholder whose name is one of values; every other
// placeholder and character stays as written.
std::string replace_placeholders(std::string_view text, Values values);

// The key's text in the current locale, or the key itself when there is none.
std::string text(std::string_view key);
std::string text(std::string_view key, Values values);

}  // namespace app::utils::i18n
