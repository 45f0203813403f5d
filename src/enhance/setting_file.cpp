#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>

#include "enhance/setting.hpp"
#include "platform/utf8.hpp"
#include "utils/hex.hpp"
#include "utils/yaml/read.hpp"
#include "utils/yaml/scalar.hpp"
#include "utils/yaml/writer.hpp"

// The file form of the settings: read by the rules of "setting.yaml", written
// as save_window_position writes it.
namespace app::enhance::setting {

namespace {

bool is_null_word(std::string_view s) {
  return s == "null" || s == "Null" || s == "NULL" || s == "~" || s.empty();
}

// Plain scalars that the YAML core schema reads as booleans and numbers.
std::optional<bool> read_bool(const YAML::Node& node) {
  if (!node.IsScalar() || node.Tag() != "?") return std::nullopt;
  const auto& s = node.Scalar();
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// The digits of an octal or hexadecimal integer as the nearest double: the
// top 64 bits with a sticky bit for the rest, rounded once. Values past the
// double range give infinity.
double power_of_two_radix_value(std::string_view digits, int bits_per_digit) {
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  std::uint64_t top = 0;
  int exponent = 0;
  bool sticky = false;
  for (const char c : digits) {
    const int d = utils::hex::value(c);
    if (exponent == 0 && (top >> (64 - bits_per_digit)) == 0) {
      top = (top << bits_per_digit) | static_cast<std::uint64_t>(d);
      continue;
    }
    // The digit straddles the 64-bit window only at the first overflow.
    const int room = std::countl_zero(top);
    if (exponent == 0 && room > 0) {
      top = (top << room) | (static_cast<std::uint64_t>(d) >> (bits_per_digit - room));
      sticky = sticky || (d & ((1 << (bits_per_digit - room)) - 1)) != 0;
      exponent = bits_per_digit - room;
      continue;
    }
    sticky = sticky || d != 0;
    if (exponent > 2048) return HUGE_VAL;
    exponent += bits_per_digit;
  }
  return std::ldexp(static_cast<double>(top | (sticky ? 1u : 0u)), exponent);
}

// Plain scalars that the YAML core schema reads as numbers, in linear time
// whatever their length.
std::optional<double> read_number(const YAML::Node& node) {
  if (!node.IsScalar() || node.Tag() != "?") return std::nullopt;
  const auto& s = node.Scalar();
  switch (utils::yaml::core_scalar(s)) {
    case utils::yaml::CoreScalar::integer:
    case utils::yaml::CoreScalar::real:
      return std::strtod(s.c_str(), nullptr);
    case utils::yaml::CoreScalar::octal:
      return power_of_two_radix_value(std::string_view(s).substr(2), 3);
    case utils::yaml::CoreScalar::hex:
      return power_of_two_radix_value(std::string_view(s).substr(2), 4);
    case utils::yaml::CoreScalar::infinity:
      return s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    case utils::yaml::CoreScalar::not_a_number:
      return std::nan("");
    default:
      return std::nullopt;
  }
}

bool starts_with_null_word(std::string_view text) {
  for (std::string_view word : {"~", "null", "Null", "NULL"}) {
    if (!text.starts_with(word)) continue;
    if (text.size() == word.size()) return true;
    if (std::string_view(" \t\r\n,]}#").find(text[word.size()]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// A value left out ("key:" and nothing) rather than a null spelled out. The
// reader gives both as null; an empty value's mark is the next token.
bool is_missing_value(const std::string& text, const YAML::Node& map, const YAML::Node& key,
                      const YAML::Node& value) {
  if (!value.IsNull()) return false;
  const auto m = value.Mark();
  if (m.pos < 0 || static_cast<size_t>(m.pos) >= text.size()) return true;
  const std::string_view at = std::string_view(text).substr(static_cast<size_t>(m.pos));
  // In a flow mapping that token is "," or "}" unless a null is written.
  if (map.Style() == YAML::EmitterStyle::Flow) return !starts_with_null_word(at);
  // In a block mapping it is on a later line, at most as deep as the key; a
  // spelled-out null sits beside the key or deeper below it.
  if (m.line == key.Mark().line) return false;
  return m.column <= key.Mark().column;
}

bool has_duplicate_keys(const YAML::Node& map) {
  std::set<std::string> seen;
  for (const auto& kv : map) {
    if (!kv.first.IsScalar() || !seen.insert(kv.first.Scalar()).second) return true;
  }
  return false;
}

std::optional<Position> read_position(const std::string& text, const YAML::Node& map,
                                      const YAML::Node& key, const YAML::Node& value) {
  if (is_missing_value(text, map, key, value)) return Position{};
  if (!value.IsMap() || has_duplicate_keys(value)) return std::nullopt;
  Position p;
  for (const auto& kv : value) {
    const auto& name = kv.first.Scalar();
    if (name != "x" && name != "y") continue;
    std::optional<double> coordinate;
    if (!(kv.second.IsNull() ||
          (kv.second.IsScalar() && kv.second.Tag() == "?" && is_null_word(kv.second.Scalar())))) {
      coordinate = read_number(kv.second);
      if (!coordinate) return std::nullopt;
    }
    (name == "x" ? p.x : p.y) = coordinate;
  }
  return p;
}

// Shortest text that reads back as the same 64-bit float, always with a
// fraction or exponent so that it stays a float.
std::string float_text(double v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v < 0 ? "-.inf" : ".inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::optional<Setting> Setting::parse(const std::string& text) {
  if (!platform::utf8::is_valid(text)) return std::nullopt;
  const auto document = utils::yaml::load_one_document(text);
  if (!document || !document->IsMap() || has_duplicate_keys(*document)) return std::nullopt;
  const YAML::Node& root = *document;

  Setting s;
  bool bypass = false, auto_launch = false, silent = false, position = false;
  for (const auto& kv : root) {
    const auto& name = kv.first.Scalar();
    const auto& v = kv.second;
    if (name == "system_proxy_bypass") {
      if (!v.IsScalar()) return std::nullopt;
      auto text = utils::yaml::scalar_text(v);
      if (!text) return std::nullopt;
      s.system_proxy_bypass = std::move(*text);
      bypass = true;
    } else if (name == "enable_auto_launch" || name == "enable_silent_start") {
      auto b = read_bool(v);
      if (!b) return std::nullopt;
      (name == "enable_auto_launch" ? s.enable_auto_launch : s.enable_silent_start) = *b;
      (name == "enable_auto_launch" ? auto_launch : silent) = true;
    } else if (name == "window_position") {
      auto p = read_position(text, root, kv.first, v);
      if (!p) return std::nullopt;
      s.window_position = *p;
      position = true;
    }
  }
  if (!(bypass && auto_launch && silent && position)) return std::nullopt;
  return s;
}

std::string Setting::to_yaml() const {
  utils::yaml::Writer bypass;
  bypass.text(system_proxy_bypass);
  std::string out;
  out += "system_proxy_bypass: " + bypass.take() + "\n";
  out += std::string("enable_auto_launch: ") + (enable_auto_launch ? "true" : "false") + "\n";
  out += std::string("enable_silent_start: ") + (enable_silent_start ? "true" : "false") + "\n";
  out += "window_position:\n";
  out += "  x: " + (window_position.x ? float_text(*window_position.x) : "null") + "\n";
  out += "  y: " + (window_position.y ? float_text(*window_position.y) : "null") + "\n";
  return out;
}

}  // namespace app::enhance::setting
