#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Strict UTF-8 checks for bytes from the page and the system, with the
// failure texts the page is shown.
namespace app::hybrid {

// The first fault of a byte string: where the valid prefix ends and how many
// bytes the bad sequence has; no length when the input ends inside a sequence
// that was valid so far.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;
};

// No overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<Utf8Error> check_utf8(std::string_view bytes);
bool is_utf8(std::string_view bytes);

// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::string utf8_error_text(const Utf8Error& error);

// The bytes as text, each maximal bad sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace app::hybrid
