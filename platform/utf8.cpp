#include "platform/utf8.hpp"

#include <cstring>

namespace platform::utf8 {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One sequence at the start of `bytes`: its length when valid; otherwise the
// length of its maximal invalid subpart (at least 1).
struct Step {
  std::size_t length = 0;
  bool valid = false;
  bool incomplete = false;
};

Step step(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return {1, true, false};
  std::size_t width = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
  } else {
    return {1, false, false};
  }
  for (std::size_t k = 1; k < width; ++k) {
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
    if (b < lo || b > hi) return {k, false, false};
  }
  return {width, true, false};
}

// Length of the ASCII run at the start, 32 bytes and then eight at a time:
// texts of megabytes are checked whole.
std::size_t ascii_prefix(std::string_view bytes) {
  std::size_t i = 0;
  constexpr unsigned long long kHigh = 0x8080808080808080ULL;
  while (i + 32 <= bytes.size()) {
    unsigned long long words[4] = {};
    std::memcpy(words, bytes.data() + i, sizeof words);
    if ((words[0] | words[1] | words[2] | words[3]) & kHigh) break;
    i += 32;
  }
  while (i + 8 <= bytes.size()) {
    unsigned long long word = 0;
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & kHigh) break;
    i += 8;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

}  // namespace

std::optional<Fault> check(std::string_view bytes) {
  std::size_t i = ascii_prefix(bytes);
  while (i < bytes.size()) {
    const Step s = step(bytes.substr(i));
    if (!s.valid) {
      if (s.incomplete) return Fault{i, std::nullopt};
      return Fault{i, s.length};
    }
    i += s.length;
    if (s.length == 1) i += ascii_prefix(bytes.substr(i));
  }
  return std::nullopt;
}

bool is_valid(std::string_view bytes) {
  return !check(bytes).has_value();
}

std::string fault_text(const Fault& fault) {
  const auto index = std::to_string(fault.valid_up_to);
  if (fault.error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*fault.error_len) + " bytes from index " +
           index;
  }
  return "incomplete utf-8 byte sequence from index " + index;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Valid stretches are copied whole.
    const std::size_t start = i;
    Step s;
    while (i < bytes.size() && (s = step(bytes.substr(i))).valid) i += s.length;
    out.append(bytes.substr(start, i - start));
    if (i < bytes.size()) {
      out.append(kReplacement);
      i += s.length;
    }
  }
  return out;
}

Front decode_front(std::string_view bytes) {
  const Step s = step(bytes);
  if (!s.valid) return {std::nullopt, s.length};
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (s.length == 1) return {lead, 1};
  // The lead's payload bits: 5, 4 or 3 for two, three or four bytes.
  std::uint32_t cp = lead & (0x7fU >> s.length);
  for (std::size_t k = 1; k < s.length; ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3fU);
  }
  return {cp, s.length};
}

}  // namespace platform::utf8
