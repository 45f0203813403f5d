#pragma once

#include <yaml-cpp/yaml.h>

#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utils/record.hpp"
#include "utils/yaml/scalar.hpp"

// YAML forms of records from their member tables: block mappings in member
// order, absent optional members left out, texts quoted where a plain scalar
// would not read back as the same text, lists as block sequences and empty
// lists and maps as [] and {}. Other value types take part by specialising
// Value<T> with `write(YAML::Emitter&, const T&)`.
namespace app::utils::yaml {

template <class T>
struct Value;

template <>
struct Value<std::string> {
  static void write(YAML::Emitter& out, const std::string& value) { write_text(out, value); }
};

template <>
struct Value<bool> {
  static void write(YAML::Emitter& out, bool value) { out << (value ? "true" : "false"); }
};

template <class T>
requires(std::integral<T> && !std::same_as<T, bool>) struct Value<T> {
  static void write(YAML::Emitter& out, T value) {
    if constexpr (std::signed_integral<T>) {
      out << static_cast<long long>(value);
    } else {
      out << static_cast<unsigned long long>(value);
    }
  }
};

template <>
struct Value<float> {
  static void write(YAML::Emitter& out, float value) { out << float_text(value); }
};

template <class T>
struct Value<std::vector<T>> {
  static void write(YAML::Emitter& out, const std::vector<T>& value) {
    if (value.empty()) {
      out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
      return;
    }
    out << YAML::BeginSeq;
    for (const auto& item : value) Value<T>::write(out, item);
    out << YAML::EndSeq;
  }
};

template <>
struct Value<std::map<std::string, std::string>> {
  static void write(YAML::Emitter& out, const std::map<std::string, std::string>& value) {
    if (value.empty()) {
      out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
      return;
    }
    out << YAML::BeginMap;
    for (const auto& [key, text] : value) {
      out << YAML::Key;
      write_text(out, key);
      out << YAML::Value;
      write_text(out, text);
    }
    out << YAML::EndMap;
  }
};

template <record::IsRecord T>
struct Value<T> {
  static void write(YAML::Emitter& out, const T& value) {
    bool any = false;
    record::for_each_member<T>([&](const auto& m) {
      const auto& field = value.*(m.field);
      if constexpr (record::is_optional<std::remove_cvref_t<decltype(field)>>) {
        any = any || field.has_value();
      } else {
        any = true;
      }
    });
    if (!any) {
      out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
      return;
    }
    out << YAML::BeginMap;
    record::for_each_member<T>([&](const auto& m) {
      const auto& field = value.*(m.field);
      using F = std::remove_cvref_t<decltype(field)>;
      if constexpr (record::is_optional<F>) {
        if (!field) return;
        out << YAML::Key << std::string(m.key) << YAML::Value;
        Value<typename F::value_type>::write(out, *field);
      } else {
        out << YAML::Key << std::string(m.key) << YAML::Value;
        Value<F>::write(out, field);
      }
    });
    out << YAML::EndMap;
  }
};

}  // namespace app::utils::yaml
