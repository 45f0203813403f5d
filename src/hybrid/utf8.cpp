/*
 * Validates UTF-8 one sequence at a time with step, which check_utf8 and utf8_lossy share.
 * check_utf8 stops at the first fault, while utf8_lossy replaces each fault and resumes after it.
 */
#include "hybrid/utf8.hpp"

#include <fmt/format.h>

namespace app::hybrid {

namespace {

// The outcome of one sequence at the start of `bytes`: its length when it is
// valid, or the fault.
struct Step {
  std::size_t length = 0;
  bool valid = false;
  bool incomplete = false;
};

Step step(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  // Bytes below 0x80 are a complete one-byte sequence.
  if (lead < 0x80) return {1, true, false};
  std::size_t width = 0;
  // C0 and C1 could only start overlong two-byte forms, so the two-byte range starts at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
  } else {
    // Stray continuation bytes 80 to BF and leads F5 to FF fail with length 1.
    return {1, false, false};
  }
  for (std::size_t k = 1; k < width; ++k) {
    // Input that ends mid-sequence is incomplete, with the k bytes seen so far; E2 82 at the end
    // gives length 2.
    if (k >= bytes.size()) return {k, false, true};
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (k == 1) {
      // The second byte rules out overlong forms, surrogates and values
      // above U+10FFFF.
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    const unsigned char b = at(k);
    // The length counts only the valid prefix, so the caller resumes at the bad byte: E2 41 gives
    // length 1, and 41 is then read as ASCII.
    if (b < lo || b > hi) return {k, false, false};
  }
  return {width, true, false};
}

}  // namespace

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Step s = step(bytes.substr(i));
    if (!s.valid) {
      if (s.incomplete) return Utf8Error{i, std::nullopt};
      return Utf8Error{i, s.length};
    }
    i += s.length;
  }
  return std::nullopt;
}

bool is_utf8(std::string_view bytes) {
  return !check_utf8(bytes).has_value();
}

std::string utf8_error_text(const Utf8Error& error) {
  if (error.error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error.error_len,
                       error.valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", error.valid_up_to);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Step s = step(bytes.substr(i));
    if (s.valid) {
      out.append(bytes.substr(i, s.length));
    } else {
      // One U+FFFD for each failed step; an incomplete tail counts as one bad sequence.
      out += "\xEF\xBF\xBD";
    }
    i += s.length;
  }
  return out;
}

}  // namespace app::hybrid
