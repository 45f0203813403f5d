#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/system_info.hpp"

// "system.txt" of the log archive: the machine as the operating system
// describes it, one fact per line.
namespace app::core::log {

// The text in double quotes with the usual escapes (\" \\ \n \r \t \0 and
// \u{..} for other control characters); bytes that are not UTF-8 become U+FFFD.
std::string quoted(std::string_view text);
// Some("...") when known, None when the system did not tell.
std::string some_or_none(const std::optional<std::string>& value);

std::string system_description(const platform::system_info::SystemFacts& facts);

}  // namespace app::core::log
