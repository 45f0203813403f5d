#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 as the Unicode standard defines it (no overlong forms, no surrogates,
// nothing above U+10FFFF), for every reader of outside bytes.
namespace platform::utf8 {

// The first fault of a byte string: where the valid prefix ends and how many
// bytes the bad sequence has; no length when the input ends inside a sequence
// that was valid so far.
struct Fault {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;
};

std::optional<Fault> check(std::string_view bytes);
bool is_valid(std::string_view bytes);

// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::string fault_text(const Fault& fault);

// The bytes as text, each maximal invalid subpart replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// The code point at the front of non-empty bytes and its length; no code
// point when the bytes there are not well-formed (`length` is then the
// maximal invalid subpart).
struct Front {
  std::optional<std::uint32_t> code_point;
  std::size_t length = 0;
};
Front decode_front(std::string_view bytes);

}  // namespace platform::utf8
