/*
 * Converts between bytes and hex text: append and encode write two digits per byte through digit,
 * and value maps one digit back.
 */
#include "utils/hex.hpp"

namespace app::utils::hex {

char digit(unsigned value, Case letters) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  // Masking keeps the low four bits, so digit(0x3c) is 'c'.
  return (letters == Case::lower ? kLower : kUpper)[value & 0xf];
}

void append(std::string& out, std::span<const unsigned char> bytes, Case letters) {
  out.reserve(out.size() + bytes.size() * 2);
  for (const unsigned char b : bytes) {
    // High half first, so 0xa5 becomes "a5".
    out += digit(b >> 4, letters);
    out += digit(b, letters);
  }
}

std::string encode(std::span<const unsigned char> bytes, Case letters) {
  std::string out;
  append(out, bytes, letters);
  return out;
}

int value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace app::utils::hex
