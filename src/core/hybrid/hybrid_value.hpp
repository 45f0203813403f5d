#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "platform/result.hpp"

namespace app::core::hybrid {

// A value crossing the bridge. Structured data crosses as a String holding
// JSON text; "no value" is an empty optional, never a variant.
struct HybridValue {
  std::variant<double, bool, std::string> value;

  static HybridValue number(double n) { return {n}; }
  static HybridValue boolean(bool b) { return {b}; }
  static HybridValue string(std::string s) { return {std::move(s)}; }

  bool operator==(const HybridValue&) const = default;
};

// The form used in error texts: Number(1.5), Number(3.0), Boolean(true),
// String("a \"quoted\" text").
std::string debug_form(const HybridValue& value);
void PrintTo(const HybridValue& value, std::ostream* out);

// JSON of an optional value: null without one, and for a Number that is
// not finite.
nlohmann::ordered_json value_json(const std::optional<HybridValue>& value);

// The value of a JSON value from the page: null gives none, a boolean,
// number or string its variant; an array or object fails with `error`.
// A string is moved out of `json`.
Result<std::optional<HybridValue>> value_from_json(nlohmann::json&& json, const std::string& error);

// Parameter checks of the methods: "Wrong param type. Expect: String, get: "
// followed by "None" or the value's debug form.
Result<std::string> expect_string(std::optional<HybridValue> param);
Result<bool> expect_bool(const std::optional<HybridValue>& param);
// A String naming a file: as expect_string, and refused with "path holds a
// NUL byte" when it has one, since the file system would take it cut short.
Result<std::string> expect_path(std::optional<HybridValue> param);

}  // namespace app::core::hybrid
