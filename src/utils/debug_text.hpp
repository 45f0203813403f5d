#pragma once

#include <string>
#include <string_view>

// Texts in error messages and in the log archive's system description.
namespace app::utils::debug_text {

// The text in double quotes with the usual escapes (\" \\ \n \r \t \0 and
// \u{..} for the other control characters, C1 too); bytes that are not
// UTF-8 become U+FFFD.
std::string quoted(std::string_view text);

}  // namespace app::utils::debug_text
