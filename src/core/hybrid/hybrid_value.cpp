/*
 * Converts bridge values to JSON, from JSON and to a debug text, and checks method parameters
 * against the type a method expects. Numbers print as the shortest text that reads back, in fixed
 * or exponent form chosen by magnitude. That text feeds debug_form, which the wrong-type errors of
 * the expect checks and test printing both use. value_from_json accepts only scalar JSON.
 */
#include "core/hybrid/hybrid_value.hpp"

#include <charconv>
#include <cmath>

#include "utils/debug_text.hpp"
#include "utils/page_file.hpp"

namespace app::core::hybrid {

namespace {

// Shortest text that reads back as the same number; a whole number keeps a
// ".0", very large and very small magnitudes use an exponent.
std::string number_text(double n) {
  if (std::isnan(n)) return "NaN";
  if (std::isinf(n)) return n < 0 ? "-inf" : "inf";
  char buffer[64];
  const double magnitude = std::fabs(n);
  // Zero stays fixed. 123.0 prints "123" and then gets ".0"; 1e16 and 0.00009 take the exponent
  // form.
  const bool exponent = magnitude != 0 && (magnitude >= 1e16 || magnitude < 1e-4);
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, n,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  // On a conversion error the text is left empty rather than holding partial output.
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (exponent) {
    // "1e+21" reads "1e21", "1.5e-05" reads "1.5e-5".
    auto e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string power = text.substr(e + 1);
    bool negative = !power.empty() && power[0] == '-';
    if (!power.empty() && (power[0] == '+' || power[0] == '-')) power.erase(0, 1);
    // Leading zeros go but one digit always stays. Trace 1.5e-05: mantissa "1.5", sign noted,
    // power "05" becomes "5", giving "1.5e-5"; a power of "00" keeps "0".
    power.erase(0, std::min(power.find_first_not_of('0'), power.size() - 1));
    return mantissa + "e" + (negative ? "-" : "") + power;
  }
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string wrong_type(const char* expected, const std::optional<HybridValue>& param) {
  return std::string("Wrong param type. Expect: ") + expected +
         ", get: " + (param ? debug_form(*param) : "None");
}

}  // namespace

std::string debug_form(const HybridValue& value) {
  // The variant has only three alternatives, so anything neither number nor boolean is the string.
  if (const auto* n = std::get_if<double>(&value.value)) return "Number(" + number_text(*n) + ")";
  if (const auto* b = std::get_if<bool>(&value.value)) {
    return *b ? "Boolean(true)" : "Boolean(false)";
  }
  return "String(" + utils::debug_text::quoted(std::get<std::string>(value.value)) + ")";
}

void PrintTo(const HybridValue& value, std::ostream* out) {
  *out << debug_form(value);
}

nlohmann::ordered_json value_json(const std::optional<HybridValue>& value) {
  if (!value) return nullptr;
  if (const auto* n = std::get_if<double>(&value->value)) {
    // JSON has no NaN or infinity, so such numbers become null.
    if (!std::isfinite(*n)) return nullptr;
    return *n;
  }
  if (const auto* b = std::get_if<bool>(&value->value)) return *b;
  return std::get<std::string>(value->value);
}

Result<std::optional<HybridValue>> value_from_json(nlohmann::json&& json,
                                                   const std::string& error) {
  switch (json.type()) {
    case nlohmann::json::value_t::null:
    // A discarded value counts as no value, the same as null.
    case nlohmann::json::value_t::discarded:
      return std::nullopt;
    case nlohmann::json::value_t::boolean:
      return HybridValue::boolean(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      // Integer, unsigned and float JSON numbers all become a double.
      return HybridValue::number(json.get<double>());
    case nlohmann::json::value_t::string:
      // The text is moved out through a reference, which leaves the caller's json holding an
      // emptied string.
      return HybridValue::string(std::move(json.get_ref<std::string&>()));
    default:
      return fail(error);
  }
}

Result<std::string> expect_string(std::optional<HybridValue> param) {
  if (param) {
    // The string is moved out, since param is taken by value.
    if (auto* s = std::get_if<std::string>(&param->value)) return std::move(*s);
  }
  return fail(wrong_type("String", param));
}

Result<std::string> expect_path(std::optional<HybridValue> param) {
  auto path = expect_string(std::move(param));
  // A value of the wrong type fails here with the wrong-type text, before the NUL check runs.
  if (!path) return path;
  if (auto ok = utils::page_file::check_no_nul(*path, "path"); !ok)
    return fail(std::move(ok.error()));
  return path;
}

Result<bool> expect_bool(const std::optional<HybridValue>& param) {
  if (param) {
    if (const auto* b = std::get_if<bool>(&param->value)) return *b;
  }
  return fail(wrong_type("bool", param));
}

}  // namespace app::core::hybrid
