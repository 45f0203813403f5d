#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "utils/boxed.hpp"

// Member tables: each record lists its members once, in member order, and the
// JSON reader and the YAML and JSON writers all work from that one table.
namespace app::utils::record {

template <class C, class T>
struct Member {
  using Type = T;
  std::string_view key;
  T C::*field;
};

template <class C, class T>
constexpr Member<C, T> member(std::string_view key, T C::*field) {
  return {key, field};
}

// Specialised per record type with:
//   static constexpr std::string_view name;  // as failure texts name it: "struct " + name
//   static constexpr auto members;           // std::tuple of Member, in member order
// A member of type std::optional<...> or Boxed<...> is optional; every other
// member is required.
template <class T>
struct Record;

template <class T>
concept IsRecord = requires {
  { Record<T>::name } -> std::convertible_to<std::string_view>;
  std::tuple_size<std::remove_cvref_t<decltype(Record<T>::members)>>::value;
};

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_optional<Boxed<T>> = true;

template <IsRecord T>
inline constexpr std::size_t member_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::members)>>;

// Calls fn(member) for every member of T, in member order.
template <IsRecord T, class Fn>
constexpr void for_each_member(Fn&& fn) {
  std::apply([&](const auto&... m) { (fn(m), ...); }, Record<T>::members);
}

}  // namespace app::utils::record
