/*
 * Converts Mode values to and from their configuration words, and finds a proxy or a group in a
 * Config by its name.
 */
#include "standin/core/config.hpp"

#include <algorithm>

namespace standin::core {

std::string_view mode_text(Mode mode) {
  switch (mode) {
    case Mode::rule:
      return "rule";
    case Mode::global:
      return "global";
    case Mode::direct:
      return "direct";
  }
  // Reached only by a value outside the three enumerators, which falls back to the default word.
  return "rule";
}

std::optional<Mode> mode_from_text(std::string_view text) {
  if (text == "rule") return Mode::rule;
  if (text == "global") return Mode::global;
  if (text == "direct") return Mode::direct;
  return std::nullopt;
}

// Linear search by exact name; the first match wins, and null means there is none.
const ProxyEntry* Config::find_proxy(std::string_view name) const {
  auto it = std::ranges::find(proxies, name, &ProxyEntry::name);
  return it == proxies.end() ? nullptr : &*it;
}

const GroupEntry* Config::find_group(std::string_view name) const {
  auto it = std::ranges::find(groups, name, &GroupEntry::name);
  return it == groups.end() ? nullptr : &*it;
}

}  // namespace standin::core
