#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace platform {

// Failures are values: the error is the system's own fixed text, or the
// library's message where no fixed text exists. A dropped result is a lost
// failure, so the type is [[nodiscard]]: a caller that truly does not care
// says so with a cast to void and a comment.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, std::string> {
 public:
  using Base = std::expected<T, std::string>;
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

// Comparisons exact for the derived type: through the base, the ones with a
// value, with an error and with another Result would be equally good (and
// libstdc++'s value comparison recurses). Both sides are deduced, so a value
// never converts to a Result here.
template <class T, class U>
bool operator==(const Result<T>& a, const Result<U>& b) {
  return static_cast<const typename Result<T>::Base&>(a) ==
         static_cast<const typename Result<U>::Base&>(b);
}
template <class T, class E>
bool operator==(const Result<T>& result, const std::unexpected<E>& error) {
  return static_cast<const typename Result<T>::Base&>(result) == error;
}

template <class T, class V>
requires(!std::is_base_of_v<std::expected<T, std::string>, V>) bool operator==(
    const Result<T>& result, const V& value) {
  return static_cast<const typename Result<T>::Base&>(result) == value;
}

using Error = std::unexpected<std::string>;

inline Error fail(std::string text) {
  return Error(std::move(text));
}

}  // namespace platform

namespace app {
using platform::Error;
using platform::fail;
using platform::Result;
}  // namespace app
