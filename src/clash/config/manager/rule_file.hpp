#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "clash/config/rules.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace app::clash::config::manager {

// A rule file holds a few hundred thousand rules at most; a larger file (or
// a device that never ends) is refused before it is held in memory.
inline constexpr std::size_t kRuleFileLimit = 16 * 1024 * 1024;

// The text as one YAML document holding a `rules` list.
Result<Rules> parse_rules_blocking(std::string_view text);

// The rules of the file at `path`, read and parsed on the blocking threads:
// a regular UTF-8 file of at most kRuleFileLimit bytes.
platform::Task<Result<Rules>> read_rule_file(std::string path);

// True when the file reads as a rule list; never false: an invalid file is
// the reader's error text.
platform::Task<Result<bool>> is_rule_valid(std::string path);

}  // namespace app::clash::config::manager
