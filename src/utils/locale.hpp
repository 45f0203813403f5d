#pragma once

#include <optional>
#include <string>
#include <string_view>

// The language of the tray texts: chosen once at start from the system
// locale and kept for the life of the process.
namespace app::utils::locale {

// "zh-HK", "zh-TW" or "zh" for a system locale that begins with "zh" (by its
// last two bytes), "en" for any other or none.
std::string_view locale_for(const std::optional<std::string>& system_locale);

// Keeps the system locale (the user's first preferred language as the shell
// reports it, such as zh-Hant-TW) and makes locale_for of it the current
// locale. Called once by the start before the shell runs; a later call is
// ignored, so the texts never change while the process runs.
void choose_locale(std::optional<std::string> system_locale);

// "en" until choose_locale ran.
std::string_view current_locale();
std::optional<std::string> system_locale();

// Tests only: forgets the choice, so the next choose_locale counts again.
void reset_for_tests();

}  // namespace app::utils::locale
