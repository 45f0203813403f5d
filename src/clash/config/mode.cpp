/*
 * Converts between the core's mode texts and Mode values, matching the text exactly, including
 * case.
 */
#include "clash/config/mode.hpp"

#include <string>

namespace app::clash::config {

Result<Mode> Mode::from_str(std::string_view text) {
  if (text == "rule") return Mode(rule);
  if (text == "global") return Mode(global);
  if (text == "direct") return Mode(direct);
  return fail("unknown mode: " + std::string(text));
}

std::string_view Mode::to_str() const {
  switch (value_) {
    case global:
      return "global";
    case direct:
      return "direct";
    case rule:
      break;
  }
  // Any value not matched above, rule included, reads as "rule".
  return "rule";
}

}  // namespace app::clash::config
