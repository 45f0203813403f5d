#include "utils/yaml/scalar.hpp"

#include <yaml-cpp/yaml.h>

#include <array>
#include <charconv>
#include <cmath>
#include <regex>

namespace app::utils::yaml {

namespace {

bool is_indicator(char c) {
  return std::string_view("-?:,[]{}#&*!|>'\"%@`").find(c) != std::string_view::npos;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto word : words) {
    if (text == word) return true;
  }
  return false;
}

// Bytes that a plain or unescaped quoted scalar does not keep: C0 controls,
// DEL, C1 controls, the Unicode line and paragraph separators and the BOM.
bool needs_escape(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    if (c == 0xc2 && next >= 0x80 && next <= 0x9f) return true;
    if (c == 0xe2 && next == 0x80 && (third == 0xa8 || third == 0xa9)) return true;
    if (c == 0xef && next == 0xbb && third == 0xbf) return true;
  }
  return false;
}

bool is_date(std::string_view text) {
  return text.size() >= 8 && is_digit(text[0]) && is_digit(text[1]) && is_digit(text[2]) &&
         is_digit(text[3]) && text[4] == '-' && is_digit(text[5]);
}

// Whether a YAML 1.1 or 1.2 resolver takes the text for a number, in any of
// their forms (octal, hex, binary, sexagesimal, underscored, special floats),
// or for a date. A cheap character test keeps most texts away from the regex.
bool looks_numeric(std::string_view text) {
  if (is_date(text)) return true;
  auto body = text;
  if (!body.empty() && (body.front() == '-' || body.front() == '+')) body.remove_prefix(1);
  if (one_of(body, {".inf", ".Inf", ".INF"}) || one_of(text, {".nan", ".NaN", ".NAN"})) {
    return true;
  }
  if (body.empty() || !(is_digit(body[0]) || body[0] == '.')) return false;
  for (char c : body) {
    bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!is_digit(c) && !hex && std::string_view("xXoO_.:+-").find(c) == std::string_view::npos) {
      return false;
    }
  }
  static const std::regex number(
      "[-+]?("
      "0b[01_]+|0o?[0-7_]+|0|[1-9][0-9_]*|0x[0-9a-fA-F_]+|[1-9][0-9_]*(:[0-5]?[0-9])+"
      "|([0-9][0-9_]*)?\\.[0-9._]*([eE][-+]?[0-9]+)?|[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*"
      "|[0-9]+([eE][-+]?[0-9]+)?"
      ")",
      std::regex::ECMAScript | std::regex::optimize);
  return std::regex_match(text.begin(), text.end(), number);
}

}  // namespace

TextStyle text_style(std::string_view text) {
  if (needs_escape(text)) return TextStyle::escaped;
  if (text.empty() || is_indicator(text.front()) || text.front() == ' ' || text.back() == ' ' ||
      text.back() == ':') {
    return TextStyle::quoted;
  }
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) {
    return TextStyle::quoted;
  }
  if (one_of(text, {"~",  "null", "Null", "NULL", "y",    "Y",    "yes",  "Yes",   "YES",   "n",
                    "N",  "no",   "No",   "NO",   "true", "True", "TRUE", "false", "False", "FALSE",
                    "on", "On",   "ON",   "off",  "Off",  "OFF",  "<<",   "="})) {
    return TextStyle::quoted;
  }
  if (looks_numeric(text)) return TextStyle::quoted;
  return TextStyle::plain;
}

bool plain_is_non_text(std::string_view text) {
  static const std::regex core_schema(
      "|~|null|Null|NULL|true|True|TRUE|false|False|FALSE"
      "|[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+"
      "|[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?"
      "|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)",
      std::regex::ECMAScript | std::regex::optimize);
  return std::regex_match(text.begin(), text.end(), core_schema);
}

std::string float_text(float value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
  std::array<char, 32> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), ec == std::errc() ? end : buffer.data());
}

void write_text(YAML::Emitter& out, std::string_view text) {
  std::string value(text);
  switch (text_style(text)) {
    case TextStyle::plain:
      out << value;
      break;
    case TextStyle::quoted:
      out << YAML::DoubleQuoted << value;
      break;
    case TextStyle::escaped:
      out << YAML::DoubleQuoted << YAML::EscapeNonAscii << value;
      break;
  }
}

}  // namespace app::utils::yaml
