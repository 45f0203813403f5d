/*
 * Turns a value into nlohmann::ordered_json by choosing a form from its type at compile time and
 * recursing into its parts: records become objects through their member tables, optionals their
 * value or null, containers of pairs objects, other iterable containers arrays, and anything else
 * goes to nlohmann's own conversion.
 */
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "utils/record.hpp"

// JSON forms of records from their member tables: members in member order,
// an absent optional member left out. The text is compact (`dump()`).
namespace app::utils::json {

template <class T>
nlohmann::ordered_json to_json(const T& value);

namespace detail {

template <class T>
nlohmann::ordered_json value_json(const T& value) {
  if constexpr (record::IsRecord<T>) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    record::for_each_member<T>([&](const auto& m) {
      const auto& field = value.*(m.field);
      // An empty optional member is left out of the object entirely rather than written as null.
      if constexpr (record::is_optional<std::remove_cvref_t<decltype(field)>>) {
        if (field) out[m.key] = value_json(*field);
      } else {
        out[m.key] = value_json(field);
      }
    });
    return out;
  } else if constexpr (record::is_optional<T>) {
    // An optional that is not a record member, such as an item of a vector, becomes null when
    // empty.
    return value ? value_json(*value) : nlohmann::ordered_json();
  } else if constexpr (requires { value.begin()->first; }) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [k, v] : value) out[k] = value_json(v);
    return out;
  } else if constexpr (requires { value.begin(); } && !std::is_same_v<T, std::string>) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : value) out.push_back(value_json(item));
    return out;
  } else {
    return nlohmann::ordered_json(value);
  }
}

}  // namespace detail

template <class T>
nlohmann::ordered_json to_json(const T& value) {
  return detail::value_json(value);
}

}  // namespace app::utils::json
