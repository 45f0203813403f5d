#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// The arguments of a page command as the page sends them, as text: a JSON
// value no deeper than the nesting bound. Fails with "<command>: nesting
// deeper than N levels" or "invoke arguments are not valid JSON".
Result<nlohmann::json> read_invoke_args(const std::string& command, std::string_view text);

}  // namespace platform
