#include "utils/yaml/writer.hpp"

#include <charconv>

#include "platform/utf8.hpp"
#include "utils/hex.hpp"
#include "utils/yaml/scalar.hpp"

namespace app::utils::yaml {

namespace {

constexpr std::uint32_t kReplacement = 0xfffd;

// U+FDD0..U+FDEF and the last two code points of every plane.
bool is_noncharacter(std::uint32_t cp) {
  return (cp >= 0xfdd0 && cp <= 0xfdef) || (cp & 0xfffe) == 0xfffe;
}

// The code point at the front of `text` and its length in bytes; a byte that
// does not start a well-formed sequence counts as U+FFFD of length one.
std::pair<std::uint32_t, std::size_t> next_code_point(std::string_view text) {
  const auto front = platform::utf8::decode_front(text);
  if (!front.code_point) return {kReplacement, 1};
  return {*front.code_point, front.length};
}

// ASCII that stands for itself between double quotes.
bool is_plain_ascii(unsigned char c) {
  return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
}

}  // namespace

void Writer::text(std::string_view value) {
  switch (text_style(value)) {
    case TextStyle::plain:
      out_ += value;
      break;
    case TextStyle::quoted:
      quoted(value, false);
      break;
    case TextStyle::escaped:
      quoted(value, true);
      break;
  }
}

void Writer::number(std::int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
}

void Writer::number(std::uint64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
}

void Writer::line_start(int indent) {
  if (continues_) {
    continues_ = false;
    return;
  }
  out_.append(static_cast<std::size_t>(indent), ' ');
}

// Double-quoted: the YAML escapes for quotes, backslashes and control
// characters, \x escapes for C1 controls and the no-break space, and \u or
// \U escapes for the BOM, for noncharacters (which a reader may refuse raw)
// and, when asked, for everything beyond ASCII.
void Writer::quoted(std::string_view value, bool escape_non_ascii) {
  out_ += '"';
  while (!value.empty()) {
    std::size_t run = 0;
    while (run < value.size() && is_plain_ascii(static_cast<unsigned char>(value[run]))) ++run;
    out_.append(value.data(), run);
    value.remove_prefix(run);
    if (value.empty()) break;
    const auto [cp, len] = next_code_point(value);
    switch (cp) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\t':
        out_ += "\\t";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0xa0 && (escape_non_ascii || cp >= 0x80)) ||
            cp == 0xfeff || is_noncharacter(cp) || (escape_non_ascii && cp > 0x7e) ||
            (cp == kReplacement && len == 1)) {
          escape(cp);
        } else {
          out_.append(value.data(), len);
        }
    }
    value.remove_prefix(len);
  }
  out_ += '"';
}

void Writer::escape(std::uint32_t cp) {
  int digits = 8;
  if (cp < 0xff) {
    out_ += "\\x";
    digits = 2;
  } else if (cp < 0xffff) {
    out_ += "\\u";
    digits = 4;
  } else {
    out_ += "\\U";
  }
  for (int d = digits - 1; d >= 0; --d) out_ += hex::digit(cp >> (4 * d));
}

}  // namespace app::utils::yaml
