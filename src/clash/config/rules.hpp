#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace app::clash::config {

// The rule list of a rule file: one core rule per text, in order.
struct Rules {
  std::vector<std::string> rules;
  bool operator==(const Rules&) const = default;
};

// Any YAML mapping holding a `rules` list of texts; other keys are skipped.
Result<Rules> read_rules(std::string_view yaml);

// "rules:" with one block-sequence item per rule ("rules: []" when empty) and
// a final line break, to be appended to a configuration document.
std::string write_rules_yaml(const std::vector<std::string>& rules);

}  // namespace app::clash::config
