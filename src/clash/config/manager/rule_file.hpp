#pragma once

#include <string>
#include <string_view>

#include "clash/config/rules.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace app::clash::config::manager {

// The text as one YAML document holding a `rules` list.
Result<Rules> parse_rules_blocking(std::string_view text);

// The rules of the file at `path`, read and parsed on the blocking threads.
platform::Task<Result<Rules>> read_rule_file(std::string path);

// True when the file reads as a rule list; never false: an invalid file is
// the reader's error text.
platform::Task<Result<bool>> is_rule_valid(std::string path);

}  // namespace app::clash::config::manager
