/*
 * Writes values to YAML through a YAML::Emitter. Each Value<T> specialization handles one kind of
 * value, records recurse member by member, and document() runs one write and returns the emitter's
 * text plus a newline. Text scalars get their style from app::utils::yaml::text_style. The
 * text_style defined here reaches a plain, quoted or escaped choice through ordered character
 * checks and, last, the regex_number pattern. Both regex helpers build their pattern once as a
 * function-local static and match it against the whole text.
 */
#pragma once

// The configuration writer as it was before it emitted its documents itself:
// yaml-cpp's emitter, and scalar classification by std::regex. Kept only as
// the reference that the direct writer and the linear classifier are compared
// with, on generated texts of bounded length (the regex recurses per
// character, so it never sees outside input).
#include <yaml-cpp/yaml.h>

#include <concepts>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "clash/servers.hpp"
#include "utils/record.hpp"
#include "utils/yaml/scalar.hpp"
#include "utils/yaml/write.hpp"

namespace legacy {

// regex_match requires the whole text to match, so "12:30" is a number through the colon
// alternative and "1_000" through the underscore digits.
inline bool regex_number(std::string_view text) {
  static const std::regex number(
      "[-+]?("
      "0b[01_]+|0o?[0-7_]+|0|[1-9][0-9_]*|0x[0-9a-fA-F_]+|[1-9][0-9_]*(:[0-5]?[0-9])+"
      "|([0-9][0-9_]*)?\\.[0-9._]*([eE][-+]?[0-9]+)?|[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*"
      "|[0-9]+([eE][-+]?[0-9]+)?"
      ")",
      std::regex::ECMAScript | std::regex::optimize);
  return std::regex_match(text.begin(), text.end(), number);
}

// The leading empty alternative makes the empty text count as non-text. Underscores appear in no
// alternative, so "1_000" is text here.
inline bool regex_core_non_text(std::string_view text) {
  static const std::regex core_schema(
      "|~|null|Null|NULL|true|True|TRUE|false|False|FALSE"
      "|[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+"
      "|[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?"
      "|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)",
      std::regex::ECMAScript | std::regex::optimize);
  return std::regex_match(text.begin(), text.end(), core_schema);
}

// The quoting rule with the regex number test.
inline app::utils::yaml::TextStyle text_style(std::string_view text) {
  using app::utils::yaml::TextStyle;
  // Exact, case-sensitive comparison against each listed word.
  const auto one_of = [&](std::initializer_list<std::string_view> words) {
    for (auto w : words) {
      if (text == w) return true;
    }
    return false;
  };
  // C0 controls, DEL, C1 controls, U+2028, U+2029 and the BOM.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Past the end, next and third read as 0. Every multi-byte test compares against values of
    // 0x80 or more, so a sequence cut short never matches.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    if (c < 0x20 || c == 0x7f || (c == 0xc2 && next >= 0x80 && next <= 0x9f) ||
        (c == 0xe2 && next == 0x80 && (third == 0xa8 || third == 0xa9)) ||
        (c == 0xef && next == 0xbb && third == 0xbf)) {
      return TextStyle::escaped;
    }
  }
  // Runs only when no escape is needed. An empty text is quoted, as is any text with a leading
  // indicator, edge spaces, a trailing colon, or ": " or " #" inside.
  if (text.empty() ||
      std::string_view("-?:,[]{}#&*!|>'\"%@`").find(text.front()) != std::string_view::npos ||
      text.front() == ' ' || text.back() == ' ' || text.back() == ':' ||
      text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos ||
      one_of({"~",  "null", "Null", "NULL", "y",    "Y",    "yes",  "Yes",   "YES",   "n",
              "N",  "no",   "No",   "NO",   "true", "True", "TRUE", "false", "False", "FALSE",
              "on", "On",   "ON",   "off",  "Off",  "OFF",  "<<",   "="})) {
    return TextStyle::quoted;
  }
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Four digits, a dash and a digit in at least 8 characters: "2001-12-14" is quoted, while
  // "2001-" is too short.
  const bool date = text.size() >= 8 && digit(text[0]) && digit(text[1]) && digit(text[2]) &&
                    digit(text[3]) && text[4] == '-' && digit(text[5]);
  auto body = text;
  // The sign is dropped only from body. The .inf spellings may be signed, but the .nan spellings
  // are compared against the whole text.
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
  const bool special = body == ".inf" || body == ".Inf" || body == ".INF" || text == ".nan" ||
                       text == ".NaN" || text == ".NAN";
  if (date || special) return TextStyle::quoted;
  // The cheap character test that kept most texts away from the regex.
  if (body.empty() || !(digit(body[0]) || body[0] == '.')) return TextStyle::plain;
  for (const char c : body) {
    const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit(c) && !hex && std::string_view("xXoO_.:+-").find(c) == std::string_view::npos) {
      return TextStyle::plain;
    }
  }
  // The regex takes its own optional sign, so the full text is passed, not body.
  return regex_number(text) ? TextStyle::quoted : TextStyle::plain;
}

inline void write_text(YAML::Emitter& out, const std::string& text) {
  using app::utils::yaml::TextStyle;
  // The style comes from the library classifier, not from legacy::text_style, so emitter output
  // and the direct writer output rest on the same decision.
  switch (app::utils::yaml::text_style(text)) {
    case TextStyle::plain:
      out << text;
      break;
    case TextStyle::quoted:
      out << YAML::DoubleQuoted << text;
      break;
    case TextStyle::escaped:
      // EscapeNonAscii turns every non-ASCII character into an escape, so é followed by a newline
      // is written as "\xe9\n".
      out << YAML::DoubleQuoted << YAML::EscapeNonAscii << text;
      break;
  }
}

// Only declared, so a type with no specialization fails to compile.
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
  // Uses the same shortest-form text as the direct writer, so float bytes agree.
  static void write(YAML::Emitter& out, float value) { out << app::utils::yaml::float_text(value); }
};

template <class E>
requires std::is_enum_v<E>
struct Value<E> {
  // Proxy group types: 0 select, 1 url-test.
  static void write(YAML::Emitter& out, E value) {
    out << (static_cast<int>(value) == 0 ? "select" : "url-test");
  }
};

template <class T>
struct Value<std::vector<T>> {
  static void write(YAML::Emitter& out, const std::vector<T>& value) {
    // An empty list is written in flow style as [], and a non-empty one as a block sequence.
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
  // std::map iterates in key order, and keys and values both go through the text quoting rule.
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

template <app::utils::record::IsRecord T>
struct Value<T> {
  static void write(YAML::Emitter& out, const T& value) {
    namespace record = app::utils::record;
    // When block() is false the record is written as an empty flow map {}.
    if (!app::utils::yaml::Value<T>::block(value)) {
      out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
      return;
    }
    out << YAML::BeginMap;
    record::for_each_member<T>([&](const auto& m) {
      const auto& field = value.*(m.field);
      using F = std::remove_cvref_t<decltype(field)>;
      // An empty optional member writes neither key nor value.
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

// A node list's proxies, as the list of Proxy records they stand for.
template <>
struct Value<app::clash::NodeProxies> {
  // Each node is converted with to_proxy under its proxy_name, and the result is written as an
  // ordinary list of Proxy records.
  static void write(YAML::Emitter& out, const app::clash::NodeProxies& proxies) {
    std::vector<app::clash::config::Proxy> list;
    for (const auto& node : proxies.nodes) {
      list.push_back(app::clash::to_proxy(node, app::clash::proxy_name(node)));
    }
    Value<std::vector<app::clash::config::Proxy>>::write(out, list);
  }
};

// A whole document as the emitter wrote it, with the final line break.
template <class T>
std::string document(const T& value) {
  YAML::Emitter out;
  Value<T>::write(out, value);
  // out.size() bounds the copy; the newline is added here, not by the emitter.
  return std::string(out.c_str(), out.size()) + "\n";
}

}  // namespace legacy
