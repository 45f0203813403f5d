#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/system_info.hpp"
#include "utils/debug_text.hpp"

// "system.txt" of the log archive: the machine as the operating system
// describes it, one fact per line.
namespace app::core::log {

// The text in double quotes with the usual escapes.
using utils::debug_text::quoted;
// Some("...") when known, None when the system did not tell.
std::string some_or_none(const std::optional<std::string>& value);

std::string system_description(const platform::system_info::SystemFacts& facts);

}  // namespace app::core::log
