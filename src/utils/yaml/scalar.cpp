/*
 * Decides how a text must be written as a YAML scalar and what a plain scalar means when read
 * back. text_style runs its checks from strongest to weakest: escapes, then indicators, blanks and
 * markers, then reserved words, then anything a YAML 1.1 or 1.2 resolver could take for a number
 * or date. core_scalar follows the YAML 1.2 core schema alone, and float_text writes floats so
 * that they read back exactly.
 */
#include "utils/yaml/scalar.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "utils/hex.hpp"

namespace app::utils::yaml {

namespace {

// A text starting with any of these could open a sequence, mapping, flow collection, comment,
// anchor, alias, tag, block scalar, quote or directive, so text_style quotes it.
bool is_indicator(char c) {
  return std::string_view("-?:,[]{}#&*!|>'\"%@`").find(c) != std::string_view::npos;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex(char c) {
  return hex::value(c) >= 0;
}

template <class Test>
bool all(std::string_view text, Test test) {
  return std::all_of(text.begin(), text.end(), test);
}

bool digits(std::string_view text) {
  return !text.empty() && all(text, is_digit);
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

std::string_view without_sign(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  return text;
}

// Bytes that a plain or unescaped quoted scalar does not keep: C0 controls,
// DEL, C1 controls, the Unicode line and paragraph separators and the BOM.
bool needs_escape(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // Past the end these read as 0, which none of the multi-byte tests below matches.
    auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    // C2 80 to C2 9F is the UTF-8 of U+0080 to U+009F, E2 80 A8 and A9 are U+2028 and U+2029, and
    // EF BB BF is the BOM.
    if (c == 0xc2 && next >= 0x80 && next <= 0x9f) return true;
    if (c == 0xe2 && next == 0x80 && (third == 0xa8 || third == 0xa9)) return true;
    if (c == 0xef && next == 0xbb && third == 0xbf) return true;
  }
  return false;
}

// A prefix test only: four digits, a dash, a digit and at least eight bytes. "1234-5xyz" counts
// too, which only costs extra quoting.
bool is_date(std::string_view text) {
  return text.size() >= 8 && is_digit(text[0]) && is_digit(text[1]) && is_digit(text[2]) &&
         is_digit(text[3]) && text[4] == '-' && is_digit(text[5]);
}

// "[eE][-+]?[0-9]+"
bool exponent(std::string_view text) {
  if (text.empty() || (text[0] != 'e' && text[0] != 'E')) return false;
  return digits(without_sign(text.substr(1)));
}

// "(:[0-5]?[0-9])+"
bool base60_groups(std::string_view text) {
  if (text.empty()) return false;
  while (!text.empty()) {
    if (text[0] != ':') return false;
    text.remove_prefix(1);
    std::size_t n = 0;
    while (n < text.size() && is_digit(text[n])) ++n;
    // One or two digits per group, and two only when the first is at most 5: ":59" and ":7" pass,
    // while ":60" and ":123" fail.
    if (n == 0 || n > 2 || (n == 2 && text[0] > '5')) return false;
    text.remove_prefix(n);
  }
  return true;
}

bool digit_or_underscore(char c) {
  return is_digit(c) || c == '_';
}

// "[0-9][0-9_]*"
bool integer_head(std::string_view text) {
  return !text.empty() && is_digit(text[0]) && all(text.substr(1), digit_or_underscore);
}

// The number forms of YAML 1.1 and 1.2 after an optional sign: binary, octal,
// decimal, hexadecimal and sexagesimal integers, and floats with underscores,
// sexagesimal parts and exponents.
bool yaml11_number(std::string_view t) {
  if (t.empty()) return false;
  const auto rest = [&](std::size_t from) { return t.substr(std::min(from, t.size())); };
  if (t.starts_with("0b")) {
    return t.size() > 2 && all(rest(2), [](char c) { return c == '0' || c == '1' || c == '_'; });
  }
  if (t.starts_with("0x")) {
    return t.size() > 2 && all(rest(2), [](char c) { return is_hex(c) || c == '_'; });
  }
  const auto octal = [](char c) { return (c >= '0' && c <= '7') || c == '_'; };
  if (t.starts_with("0o") && t.size() > 2 && all(rest(2), octal)) return true;
  // rest(1) is empty for "0", and all over an empty range is true.
  if (t[0] == '0' && all(rest(1), octal)) return true;  // "0" and "0[0-7_]+"
  if (t[0] >= '1' && t[0] <= '9' && all(rest(1), digit_or_underscore)) return true;

  const auto colon = t.find(':');
  const auto dot = t.find('.');
  if (colon != std::string_view::npos) {
    if (!integer_head(t.substr(0, colon))) return false;
    // Without a dot, a sexagesimal integer such as "190:20:30" must not start with 0, so "0:30" is
    // not a number here.
    if (dot == std::string_view::npos) return t[0] != '0' && base60_groups(rest(colon));
    return colon < dot && base60_groups(t.substr(colon, dot - colon)) &&
           all(rest(dot + 1), digit_or_underscore);
  }
  const auto e = t.find_first_of("eE");
  const auto mantissa = t.substr(0, e);
  const bool has_exponent = e != std::string_view::npos;
  // For "1.5e3" the mantissa is "1.5" and "e3" must be a full exponent, so "1.5e" fails.
  if (has_exponent && !exponent(rest(e))) return false;
  if (dot == std::string_view::npos) return digits(mantissa);
  if (dot > e) return false;
  const auto whole = mantissa.substr(0, dot);
  // The fraction may hold further dots, so "1.2.3" and ".5" both count as numbers; erring this way
  // only quotes more.
  return (whole.empty() || integer_head(whole)) &&
         all(mantissa.substr(dot + 1), [](char c) { return is_digit(c) || c == '.' || c == '_'; });
}

// Whether a YAML 1.1 or 1.2 resolver takes the text for a number, in any of
// their forms, or for a date.
bool looks_numeric(std::string_view text) {
  if (is_date(text)) return true;
  auto body = without_sign(text);
  if (one_of(body, {".inf", ".Inf", ".INF"}) || one_of(text, {".nan", ".NaN", ".NAN"})) {
    return true;
  }
  // Every number form starts with a digit or a dot and holds only these.
  if (body.empty() || !(is_digit(body[0]) || body[0] == '.')) return false;
  if (!all(body, [](char c) {
        return is_hex(c) || std::string_view("xXoO_.:+-").find(c) != std::string_view::npos;
      })) {
    return false;
  }
  return yaml11_number(body);
}

// "[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?"
bool core_real(std::string_view text) {
  auto t = without_sign(text);
  const auto e = t.find_first_of("eE");
  // Example: "1." has an empty fraction and passes, ".5" passes, and "." fails because it has no
  // digits. Plain integers pass too, but core_scalar tests them earlier.
  if (e != std::string_view::npos && !exponent(t.substr(e))) return false;
  const auto mantissa = t.substr(0, e);
  const auto dot = mantissa.find('.');
  if (dot == std::string_view::npos) return digits(mantissa);
  const auto fraction = mantissa.substr(dot + 1);
  if (dot == 0) return digits(fraction);
  return digits(mantissa.substr(0, dot)) && (fraction.empty() || digits(fraction));
}

}  // namespace

TextStyle text_style(std::string_view text) {
  // Escaping is tested first because those bytes need escapes even inside quotes.
  if (needs_escape(text)) return TextStyle::escaped;
  if (text.empty() || is_indicator(text.front()) || text.front() == ' ' || text.back() == ' ' ||
      text.back() == ':') {
    return TextStyle::quoted;
  }
  // "a: b" would read as a mapping and "a #b" would lose its comment, so both are quoted.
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

CoreScalar core_scalar(std::string_view plain) {
  // The empty text is null, as the core schema reads an empty plain scalar.
  if (one_of(plain, {"", "~", "null", "Null", "NULL"})) return CoreScalar::null;
  if (one_of(plain, {"true", "True", "TRUE", "false", "False", "FALSE"})) {
    return CoreScalar::boolean;
  }
  if (digits(without_sign(plain))) return CoreScalar::integer;
  // "0o17" is octal. "0o" alone fails digits, and "0o8" fails the <= '7' test and ends as text.
  if (plain.starts_with("0o") && digits(plain.substr(2)) &&
      all(plain.substr(2), [](char c) { return c <= '7'; })) {
    return CoreScalar::octal;
  }
  if (plain.starts_with("0x") && plain.size() > 2 && all(plain.substr(2), is_hex)) {
    return CoreScalar::hex;
  }
  if (core_real(plain)) return CoreScalar::real;
  if (one_of(without_sign(plain), {".inf", ".Inf", ".INF"})) return CoreScalar::infinity;
  if (one_of(plain, {".nan", ".NaN", ".NAN"})) return CoreScalar::not_a_number;
  return CoreScalar::text;
}

bool plain_is_non_text(std::string_view text) {
  return core_scalar(text) != CoreScalar::text;
}

std::string float_text(float value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
  std::array<char, 32> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  // to_chars without a format gives the shortest text that round-trips; on failure the result is
  // an empty text.
  return std::string(buffer.data(), ec == std::errc() ? end : buffer.data());
}

}  // namespace app::utils::yaml
