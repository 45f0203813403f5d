#pragma once

#include <array>
#include <bitset>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "utils/json/reader.hpp"
#include "utils/record.hpp"

// Typed reading of JSON records from their member tables (utils/record.hpp):
//  - a record is an object with exact keys, or an array of all its members in
//    member order ("struct X with N elements");
//  - unknown keys are skipped with their value; any key given twice fails;
//  - a std::optional member may be missing or null, every other one must be
//    present and non-null;
//  - integers are whole JSON numbers within their width, floats round to their
//    width, texts are JSON strings only;
//  - a map of text to text keeps the later value of a repeated key.
// Other value types take part by specialising Value<T> with `expected()` and
// `read(Reader&, T&)`.
namespace app::utils::json {

template <class T>
struct Value;

template <class T>
Result<T> read(std::string_view text);

template <>
struct Value<bool> {
  static std::string expected() { return "a boolean"; }
  static Result<void> read(Reader& r, bool& out) {
    auto v = r.boolean();
    if (!v) return fail(v.error());
    out = *v;
    return {};
  }
};

template <>
struct Value<std::string> {
  static std::string expected() { return "a string"; }
  static Result<void> read(Reader& r, std::string& out) {
    auto v = r.string();
    if (!v) return fail(v.error());
    out = std::move(*v);
    return {};
  }
};

template <class T>
requires(std::integral<T> && !std::same_as<T, bool>) struct Value<T> {
  static std::string expected() {
    auto name = std::to_string(sizeof(T) * 8);
    name.insert(name.begin(), std::signed_integral<T> ? 'i' : 'u');
    return name;
  }
  static Result<void> read(Reader& r, T& out) {
    if constexpr (std::signed_integral<T>) {
      auto v = r.signed_integer(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                expected());
      if (!v) return fail(v.error());
      out = static_cast<T>(*v);
    } else {
      auto v = r.unsigned_integer(std::numeric_limits<T>::max(), expected());
      if (!v) return fail(v.error());
      out = static_cast<T>(*v);
    }
    return {};
  }
};

template <>
struct Value<double> {
  static std::string expected() { return "f64"; }
  static Result<void> read(Reader& r, double& out) {
    auto v = r.f64();
    if (!v) return fail(v.error());
    out = *v;
    return {};
  }
};

template <>
struct Value<float> {
  static std::string expected() { return "f32"; }
  static Result<void> read(Reader& r, float& out) {
    auto v = r.f32();
    if (!v) return fail(v.error());
    out = *v;
    return {};
  }
};

// Any JSON value, as the library's own document.
template <>
struct Value<nlohmann::json> {
  static std::string expected() { return "any valid JSON value"; }
  static Result<void> read(Reader& r, nlohmann::json& out) {
    auto v = r.any();
    if (!v) return fail(v.error());
    out = std::move(*v);
    return {};
  }
};

// Missing or null is absent; anything else is read by T's own rules.
template <class T>
struct Value<std::optional<T>> {
  static std::string expected() { return Value<T>::expected(); }
  static Result<void> read(Reader& r, std::optional<T>& out) {
    auto event = r.peek();
    if (!event) return fail(event.error());
    if ((*event)->kind == Kind::null) {
      (void)r.next();
      out.reset();
      return {};
    }
    // Read in place: on a failure the whole read is dropped anyway.
    return Value<T>::read(r, out.emplace());
  }
};

// As std::optional, kept on the heap.
template <class T>
struct Value<Boxed<T>> {
  static std::string expected() { return Value<T>::expected(); }
  static Result<void> read(Reader& r, Boxed<T>& out) {
    auto event = r.peek();
    if (!event) return fail(event.error());
    if ((*event)->kind == Kind::null) {
      (void)r.next();
      out.reset();
      return {};
    }
    return Value<T>::read(r, out.emplace());
  }
};

template <class T>
struct Value<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static Result<void> read(Reader& r, std::vector<T>& out) {
    auto open = r.next();
    if (!open) return fail(open.error());
    if ((*open)->kind != Kind::begin_array) return r.invalid_type(**open, expected());
    out.clear();
    out.reserve(r.reservable_items(**open, sizeof(T)));
    for (;;) {
      auto event = r.peek();
      if (!event) return fail(event.error());
      if ((*event)->kind == Kind::end_array) {
        (void)r.next();
        return {};
      }
      if (auto ok = Value<T>::read(r, out.emplace_back()); !ok) return ok;
    }
  }
};

// A map of text to text: a repeated key keeps the later value.
template <>
struct Value<std::map<std::string, std::string>> {
  static std::string expected() { return "a map"; }
  static Result<void> read(Reader& r, std::map<std::string, std::string>& out) {
    auto open = r.next();
    if (!open) return fail(open.error());
    if ((*open)->kind != Kind::begin_object) return r.invalid_type(**open, expected());
    out.clear();
    for (;;) {
      auto event = r.next();
      if (!event) return fail(event.error());
      if ((*event)->kind == Kind::end_object) return {};
      std::string key(r.text(**event));
      std::string value;
      if (auto ok = Value<std::string>::read(r, value); !ok) return ok;
      out.insert_or_assign(std::move(key), std::move(value));
    }
  }
};

namespace detail {

template <class T, std::size_t I>
Result<void> read_member(Reader& r, T& out) {
  const auto& m = std::get<I>(record::Record<T>::members);
  using M = typename std::remove_cvref_t<decltype(m)>::Type;
  return Value<M>::read(r, out.*(m.field));
}

template <class T>
using MemberReader = Result<void> (*)(Reader&, T&);

template <class T>
struct Table {
  static constexpr std::size_t size = record::member_count<T>;

  static constexpr auto keys = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, size>{std::get<I>(record::Record<T>::members).key...};
  }
  (std::make_index_sequence<size>());

  static constexpr auto required = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool, size>{!record::is_optional<
        typename std::remove_cvref_t<decltype(std::get<I>(record::Record<T>::members))>::Type>...};
  }
  (std::make_index_sequence<size>());

  static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<MemberReader<T>, size>{&read_member<T, I>...};
  }
  (std::make_index_sequence<size>());

  static std::string description() { return "struct " + std::string(record::Record<T>::name); }
  static std::string positional() {
    return description() + " with " + std::to_string(size) + (size == 1 ? " element" : " elements");
  }
};

template <class T>
Result<void> read_object(Reader& r, T& out) {
  using Table = Table<T>;
  std::bitset<Table::size> seen;
  std::vector<std::string_view> unknown;
  for (;;) {
    auto got = r.next();
    if (!got) return fail(got.error());
    const Event& event = **got;
    if (event.kind == Kind::end_object) {
      for (std::size_t i = 0; i < Table::size; ++i) {
        if (!seen[i] && Table::required[i]) return r.missing_field(event, Table::keys[i]);
      }
      return {};
    }
    auto key = r.text(event);
    std::size_t index = 0;
    while (index < Table::size && Table::keys[index] != key) ++index;
    if (index == Table::size) {
      for (auto earlier : unknown) {
        if (earlier == key) return r.duplicate_field(event, key);
      }
      unknown.push_back(key);
      if (auto ok = r.skip(); !ok) return ok;
      continue;
    }
    if (seen[index]) return r.duplicate_field(event, key);
    seen.set(index);
    if (auto ok = Table::readers[index](r, out); !ok) return ok;
  }
}

template <class T>
Result<void> read_positional(Reader& r, T& out) {
  using Table = Table<T>;
  for (std::size_t i = 0; i < Table::size; ++i) {
    auto event = r.peek();
    if (!event) return fail(event.error());
    if ((*event)->kind == Kind::end_array) {
      (void)r.next();
      return r.invalid_length(**event, i, Table::positional());
    }
    if (auto ok = Table::readers[i](r, out); !ok) return ok;
  }
  std::size_t count = Table::size;
  for (;;) {
    auto event = r.peek();
    if (!event) return fail(event.error());
    if ((*event)->kind == Kind::end_array) {
      (void)r.next();
      if (count == Table::size) return {};
      return r.invalid_length(**event, count, Table::positional());
    }
    if (auto ok = r.skip(); !ok) return ok;
    ++count;
  }
}

}  // namespace detail

template <record::IsRecord T>
struct Value<T> {
  static std::string expected() { return detail::Table<T>::description(); }
  static Result<void> read(Reader& r, T& out) {
    auto open = r.next();
    if (!open) return fail(open.error());
    switch ((*open)->kind) {
      case Kind::begin_object:
        return detail::read_object(r, out);
      case Kind::begin_array:
        return detail::read_positional(r, out);
      default:
        return r.invalid_type(**open, expected());
    }
  }
};

// Reads the whole text as one T; nothing but whitespace may surround it.
template <class T>
Result<T> read(std::string_view text) {
  Reader r(text);
  T value{};
  if (auto ok = Value<T>::read(r, value); !ok) return fail(ok.error());
  if (auto ok = r.finish(); !ok) return fail(ok.error());
  return value;
}

}  // namespace app::utils::json
