#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace app::core::hybrid {

// The text argument `key` of a page command, or the shell's argument error:
// "invalid args `wrapper` for command `js_interface`: missing required key wrapper"
// or "...: invalid type: integer `5`, expected a string".
// The text stays in `args`.
Result<std::string_view> string_arg(std::string_view command, const nlohmann::json& args,
                                    std::string_view key);

}  // namespace app::core::hybrid
