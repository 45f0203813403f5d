#pragma once

#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utils/record.hpp"
#include "utils/yaml/scalar.hpp"
#include "utils/yaml/writer.hpp"

// YAML forms of records from their member tables: block mappings in member
// order, absent optional members left out, texts quoted where a plain scalar
// would not read back as the same text, lists as block sequences and empty
// lists and maps as [] and {}. Other value types take part by specialising
// Value<T> with:
//   static bool block(const T&);                    // a nested block, not one scalar
//   static void write_inline(Writer&, const T&);    // when not a block
//   static void write_block(Writer&, const T&, int indent);
namespace app::utils::yaml {

template <class T>
struct Value;

// A scalar value: never a block.
struct Scalar {
  template <class T>
  static bool block(const T&) {
    return false;
  }
  template <class T>
  static void write_block(Writer&, const T&, int) {}
};

// "key: value", or "key:" and the block below it.
template <class T>
void write_entry(Writer& out, int indent, std::string_view key, const T& value) {
  out.line_start(indent);
  out.raw(key);
  if (Value<T>::block(value)) {
    out.raw(":\n");
    Value<T>::write_block(out, value, indent + 2);
  } else {
    out.raw(": ");
    Value<T>::write_inline(out, value);
    out.raw('\n');
  }
}

// "- value", a block's first line continuing the item's line.
template <class T>
void write_item(Writer& out, int indent, const T& value) {
  out.line_start(indent);
  out.raw("- ");
  if (Value<T>::block(value)) {
    out.continue_line();
    Value<T>::write_block(out, value, indent + 2);
  } else {
    Value<T>::write_inline(out, value);
    out.raw('\n');
  }
}

// A whole document: the value's block at the first column, every line ending
// with a line break.
template <class T>
void write_document(Writer& out, const T& value) {
  if (Value<T>::block(value)) {
    Value<T>::write_block(out, value, 0);
  } else {
    Value<T>::write_inline(out, value);
    out.raw('\n');
  }
}

template <>
struct Value<std::string> : Scalar {
  static void write_inline(Writer& out, const std::string& value) { out.text(value); }
};

template <>
struct Value<bool> : Scalar {
  static void write_inline(Writer& out, bool value) { out.raw(value ? "true" : "false"); }
};

template <class T>
requires(std::integral<T> && !std::same_as<T, bool>) struct Value<T> : Scalar {
  static void write_inline(Writer& out, T value) {
    if constexpr (std::signed_integral<T>) {
      out.number(static_cast<std::int64_t>(value));
    } else {
      out.number(static_cast<std::uint64_t>(value));
    }
  }
};

template <>
struct Value<float> : Scalar {
  static void write_inline(Writer& out, float value) { out.raw(float_text(value)); }
};

template <class T>
struct Value<std::vector<T>> {
  static bool block(const std::vector<T>& value) { return !value.empty(); }
  static void write_inline(Writer& out, const std::vector<T>&) { out.raw("[]"); }
  static void write_block(Writer& out, const std::vector<T>& value, int indent) {
    for (const auto& item : value) write_item(out, indent, item);
  }
};

template <>
struct Value<std::map<std::string, std::string>> {
  using Map = std::map<std::string, std::string>;
  static bool block(const Map& value) { return !value.empty(); }
  static void write_inline(Writer& out, const Map&) { out.raw("{}"); }
  static void write_block(Writer& out, const Map& value, int indent) {
    for (const auto& [key, text] : value) {
      out.line_start(indent);
      if (key.size() > kLongKey) {
        out.raw("? ");
        out.text(key);
        out.raw('\n');
        out.line_start(indent);
      } else {
        out.text(key);
      }
      out.raw(": ");
      out.text(text);
      out.raw('\n');
    }
  }
};

template <record::IsRecord T>
struct Value<T> {
  static bool block(const T& value) {
    bool any = false;
    record::for_each_member<T>([&](const auto& m) {
      const auto& field = value.*(m.field);
      if constexpr (record::is_optional<std::remove_cvref_t<decltype(field)>>) {
        any = any || field.has_value();
      } else {
        any = true;
      }
    });
    return any;
  }
  static void write_inline(Writer& out, const T&) { out.raw("{}"); }
  static void write_block(Writer& out, const T& value, int indent) {
    record::for_each_member<T>([&](const auto& m) {
      const auto& field = value.*(m.field);
      using F = std::remove_cvref_t<decltype(field)>;
      if constexpr (record::is_optional<F>) {
        if (field) write_entry(out, indent, m.key, *field);
      } else {
        write_entry(out, indent, m.key, field);
      }
    });
  }
};

}  // namespace app::utils::yaml
