// libFuzzer entry: a rule file as isRuleValid reads it. Every input gives the
// rule list or an error text; a rule list written again reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "clash/config/rules.hpp"
#include "platform/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The file reader refuses what is not UTF-8 before the YAML reader sees it.
  if (!platform::utf8::is_valid(text)) return 0;
  const auto rules = app::clash::config::read_rules(text);
  if (!rules) {
    if (rules.error().empty()) std::abort();
    return 0;
  }
  const auto again =
      app::clash::config::read_rules(app::clash::config::write_rules_yaml(rules->rules));
  if (!again || *again != *rules) std::abort();
  return 0;
}
