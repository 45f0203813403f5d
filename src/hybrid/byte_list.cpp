/*
 * Converts byte lists to and from JSON array text. Reading is left to the JSON reader; writing
 * fills a buffer sized for the worst case and then trims it.
 */
#include "hybrid/byte_list.hpp"

#include "utils/json/read.hpp"

namespace app::hybrid {

Result<Bytes> read_byte_list(std::string_view json) {
  return utils::json::read<Bytes>(json);
}

std::string byte_list_json(std::span<const std::uint8_t> bytes) {
  // Written in place: a decrypted megabyte is four megabytes of text.
  std::string out(bytes.size() * 4 + 2, '\0');
  char* at = out.data();
  *at++ = '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) *at++ = ',';
    // Digits are written with no leading zeros: 205 gives 2,0,5, 42 gives 4,2 and 7 gives 7.
    const unsigned b = bytes[i];
    if (b >= 100) *at++ = static_cast<char>('0' + b / 100);
    if (b >= 10) *at++ = static_cast<char>('0' + b / 10 % 10);
    *at++ = static_cast<char>('0' + b % 10);
  }
  *at++ = ']';
  // The buffer held four characters per byte plus the brackets. This trims it to what was written,
  // so no bytes gives [].
  out.resize(static_cast<std::size_t>(at - out.data()));
  return out;
}

}  // namespace app::hybrid
