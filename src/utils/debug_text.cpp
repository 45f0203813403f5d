#include "utils/debug_text.hpp"

#include <charconv>

#include "platform/utf8.hpp"

namespace app::utils::debug_text {

namespace {

void append_code(std::string& out, unsigned code) {
  char digits[8];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, code, 16);
  out += "\\u{";
  out.append(digits, end);
  out += '}';
}

}  // namespace

std::string quoted(std::string_view text) {
  const std::string valid = platform::utf8::lossy(text);
  std::string out = "\"";
  for (size_t i = 0; i < valid.size(); ++i) {
    // The cast to unsigned char makes bytes from 0x80 up compare as 128 to 255.
    const auto c = static_cast<unsigned char>(valid[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      append_code(out, c);
    } else if (c == 0xc2 && i + 1 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) < 0xa0) {
      // U+0080 to U+009F, the second control block.
      append_code(out, static_cast<unsigned char>(valid[++i]));
    } else {
      out += valid[i];
    }
  }
  out += '"';
  return out;
}

}  // namespace app::utils::debug_text
