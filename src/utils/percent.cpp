#include "utils/percent.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace app::utils::percent {

namespace {

namespace urls = boost::urls;
namespace grammar = boost::urls::grammar;

// "%" stays too, but the encoder never keeps it: encode_path splits at it.
constexpr grammar::lut_chars kPathChars =
    grammar::lut_chars([](char c) { return c > 0x20 && c < 0x7f; }) - "\"#<>?`{}%";

constexpr grammar::lut_chars kFormChars =
    grammar::lut_chars([](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }) +
    "*-._";

}  // namespace

std::string encode_unreserved(std::string_view text) {
  return urls::encode(urls::string_view(text.data(), text.size()), urls::unreserved_chars);
}

std::string encode_path(std::string_view text) {
  std::string out;
  for (;;) {
    const auto percent = text.find('%');
    const auto piece = text.substr(0, percent);
    out += urls::encode(urls::string_view(piece.data(), piece.size()), kPathChars);
    if (percent == std::string_view::npos) return out;
    out += '%';
    text.remove_prefix(percent + 1);
  }
}

std::string encode_form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  urls::encoding_opts opts;
  opts.space_as_plus = true;
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += urls::encode(name, kFormChars, opts);
    out += '=';
    out += urls::encode(value, kFormChars, opts);
  }
  return out;
}

}  // namespace app::utils::percent
