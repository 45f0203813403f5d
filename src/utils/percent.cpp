/*
 * Percent-encodes text for URL paths, whole URLs and form bodies with boost::url's encoder, using
 * one table of kept characters per flavour, and decodes such text again. The path and RFC 3986
 * flavours go through encode_keeping_percent, so escapes already present stay intact.
 */
#include "utils/percent.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "utils/hex.hpp"

namespace app::utils::percent {

namespace {

namespace urls = boost::urls;
namespace grammar = boost::urls::grammar;

// "%" stays too, but the encoder never keeps it: encode_path splits at it.
constexpr grammar::lut_chars kPathChars =
    grammar::lut_chars([](char c) { return c > 0x20 && c < 0x7f; }) - "\"#<>?`{}%";

constexpr grammar::lut_chars kRfc3986Chars =
    grammar::lut_chars([](char c) { return c > 0x20 && c < 0x7f; }) - "\"<>\\^`{|}%";

// Only ASCII letters, digits and "*-._" are kept. The blank is not in the table, so encode_form's
// space_as_plus turns it into "+".
constexpr grammar::lut_chars kFormChars =
    grammar::lut_chars([](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }) +
    "*-._";

// Every "%" kept as it is, the pieces between encoded.
std::string encode_keeping_percent(std::string_view text, const grammar::lut_chars& kept) {
  std::string out;
  for (;;) {
    const auto percent = text.find('%');
    const auto piece = text.substr(0, percent);
    // Example: "a b%20c" encodes "a b" to "a%20b", appends "%", then continues with "20c", giving
    // "a%20b%20c". A trailing "%" leaves an empty last piece.
    out += urls::encode(urls::string_view(piece.data(), piece.size()), kept);
    if (percent == std::string_view::npos) return out;
    out += '%';
    text.remove_prefix(percent + 1);
  }
}

}  // namespace

std::string encode_unreserved(std::string_view text) {
  return urls::encode(urls::string_view(text.data(), text.size()), urls::unreserved_chars);
}

std::string encode_path(std::string_view text) {
  return encode_keeping_percent(text, kPathChars);
}

std::string encode_rfc3986(std::string_view text) {
  return encode_keeping_percent(text, kRfc3986Chars);
}

std::string decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Checked before the escape branch, so "%2B" decodes to a literal "+" rather than a blank.
    if (plus_as_space && c == '+') {
      out += ' ';
      continue;
    }
    // The bound requires both digit positions to exist: "%41" becomes "A", while "%4" at the end
    // or "%4g" is copied byte by byte.
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex::value(text[i + 1]);
      const int lo = hex::value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string encode_form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  urls::encoding_opts opts;
  opts.space_as_plus = true;
  std::string out;
  for (const auto& [name, value] : pairs) {
    // An empty list yields an empty text.
    if (!out.empty()) out += '&';
    out += urls::encode(name, kFormChars, opts);
    out += '=';
    out += urls::encode(value, kFormChars, opts);
  }
  return out;
}

}  // namespace app::utils::percent
