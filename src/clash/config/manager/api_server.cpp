/*
 * Takes the host of an absolute URL as the URL Standard serialises it, and turns it into a direct
 * routing rule. url_host trims the entry, drops tabs and line breaks and checks the scheme. For
 * special schemes it also turns backslashes into slashes and evens out the leading slashes, then
 * lets Boost.URL parse the percent-encoded text. Special hosts are then read by hand in
 * special_host: port check, percent decoding, domain_to_ascii through libidn2, forbidden-character
 * check, and IPv4 number forms rewritten as dotted decimals. IPv6 hosts go through inet_pton and
 * are written compressed. api_server_rule sorts the result into an IP-CIDR or a DOMAIN rule.
 */
#include "clash/config/manager/api_server.hpp"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <charconv>
#include <cstdint>
#include <vector>

#include "utils/hex.hpp"
#include "utils/percent.hpp"

namespace app::clash::config::manager {

namespace {

// C0 controls and space are the bytes stripped from both ends of an entry.
bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_forbidden_domain_code_point(unsigned char b) {
  switch (b) {
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
    case '%':
    case 0x7f:
      return true;
    default:
      return b <= 0x20;
  }
}

// A trailing empty label is dropped, and at least one part always remains: "a.b." gives ["a",
// "b"], "." gives [""], and "" gives [""]. This is why parts.back() is always present.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

// One part of an IPv4 number form: "0x" hexadecimal, a leading "0" octal,
// else decimal. None when it is not a number; values past 2^32 are capped.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  // A lone "0" stays decimal. "0x" alone leaves an empty part, the loop does not run, and the
  // value is 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    const int value_of_digit = utils::hex::value(c);
    if (value_of_digit < 0) return std::nullopt;
    const auto digit = static_cast<unsigned>(value_of_digit);
    // Rejects a digit too large for the radix, such as '9' in "09" or 'a' in decimal.
    if (digit >= radix) return std::nullopt;
    // Capping at 2^33 keeps long inputs from overflowing while staying above every limit
    // parse_ipv4 checks, the largest of which is 2^32.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 33);
  }
  return value;
}

// True for a last label of only decimal digits, or a "0x" hexadecimal one. "foo.09" counts as a
// number, and parse_ipv4 then rejects it because 9 is not octal.
bool ends_in_number(std::string_view host) {
  const auto parts = split_dots(host);
  const auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

Result<std::string> parse_ipv4(std::string_view host) {
  const auto parts = split_dots(host);
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  // Every part but the last must fit in one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  // The last part fills the remaining bytes, so with n parts it may hold 5 − n bytes. For
  // "0x7f.1", n = 2, the limit is 2^24, and the address is (127 << 24) + 1, written 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// Lower-case hexadecimal pieces, the first longest run of two or more zero
// pieces written "::".
Result<std::string> serialize_ipv6(const std::string& text) {
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return fail("invalid IPv6 address");
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  // best = 8 means no run. Starting best_len at 1 means only runs of two or more count, and the
  // strict comparison keeps the first of equal runs.
  std::size_t best = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    // Jumps past a zero run, or moves on by one piece.
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      // At index 0 the run writes "::". Elsewhere the piece before it already wrote its ':', so
      // one more is enough: pieces 1,0,…,0 give "[1::]", and 0,…,0,1 give "[::1]".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string piece;
    // A zero piece still writes "0", and leading zeros are dropped.
    for (unsigned v = pieces[i]; v != 0 || piece.empty(); v >>= 4)
      piece.insert(0, 1, utils::hex::digit(v));
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// An ASCII name with an "xn--" label still goes to libidn2, which checks that the Punycode
// decodes.
bool has_punycode_label(std::string_view name) {
  for (const auto label : split_dots(name)) {
    if (label.starts_with("xn--")) return true;
  }
  return false;
}

// Domain to ASCII: a lower-cased ASCII name without an "xn--" label stays as
// it is; any other goes through UTS 46 non-transitional processing.
Result<std::string> domain_to_ascii(const std::string& domain) {
  const std::string lowered = lower(domain);
  const bool ascii = std::ranges::all_of(domain, [](char c) { return (c & 0x80) == 0; });
  // Plain ASCII names are returned lower-cased. libidn2 receives the name as it was given.
  if (ascii && !has_punycode_label(lowered)) return lowered;
  // The library reads a C string: a NUL would cut the name short.
  if (domain.find('\0') != std::string::npos) return fail("invalid domain character");
  char* out = nullptr;
  // Non-transitional processing keeps deviation characters such as "ß" instead of mapping them.
  const int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) return fail(std::string("invalid domain name: ") + idn2_strerror(rc));
  std::string result(out);
  // The library allocated the output, so it is copied before being freed.
  idn2_free(out);
  if (result.empty()) return fail("empty host");
  return result;
}

// The authority of a special URL, taken by hand: Boost.URL reads
// "1.2.3.4.5" as the address 1.2.3.4 followed by a path.
Result<std::optional<std::string>> special_host(std::string_view rest, std::string_view scheme) {
  // This is only reached after Boost.URL found an authority, so rest starts with "//".
  rest.remove_prefix(2);  // "//"
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' ends the userinfo, so "a@b@host" leaves "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
    // In a bracketed form the port must follow ']' directly, as ':' and digits.
    if (!port.empty() && !port.starts_with(':')) return fail("invalid port number");
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon);
  }
  if (!port.empty()) {
    port.remove_prefix(1);
    if (port.find_first_not_of("0123456789") != std::string_view::npos) {
      return fail("invalid port number");
    }
    // Leading zeros are allowed; the value itself is at most 65535.
    const auto digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
    unsigned value = 0;
    if (!digits.empty() &&
        (digits.size() > 5 ||
         std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc{} ||
         value > 65535)) {
      return fail("invalid port number");
    }
  }
  if (host.starts_with('[')) {
    // Strips the brackets. inet_pton then decides validity.
    return serialize_ipv6(std::string(host.substr(1, host.size() - 2)));
  }
  const std::string decoded = utils::percent::decode(host);
  // Only a file URL may have an empty host; it then has none.
  if (decoded.empty()) {
    if (scheme == "file") return std::optional<std::string>();
    return fail("empty host");
  }
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return fail(std::move(ascii.error()));
  const std::string& name = *ascii;
  // Checked on the ASCII result, after mapping and percent decoding.
  for (const char c : name) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return fail("invalid domain character");
    }
  }
  if (scheme == "file" && name == "localhost") return std::optional<std::string>();
  if (ends_in_number(name)) return parse_ipv4(name);
  return name;
}

}  // namespace

Result<std::optional<std::string>> url_host(std::string_view entry) {
  while (!entry.empty() && is_c0_or_space(entry.front())) entry.remove_prefix(1);
  while (!entry.empty() && is_c0_or_space(entry.back())) entry.remove_suffix(1);
  std::string input;
  for (const char c : entry) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  // The scheme is a letter followed by letters, digits, '+', '-' or '.' up to the first colon. An
  // entry without such a prefix fails as relative.
  const auto colon = input.find(':');
  const bool has_scheme =
      colon != std::string::npos && colon > 0 &&
      ((input[0] >= 'a' && input[0] <= 'z') || (input[0] >= 'A' && input[0] <= 'Z')) &&
      input.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") >= colon;
  if (!has_scheme) return fail("relative URL without a base");
  const std::string scheme = lower(std::string_view(input).substr(0, colon));
  std::string rest = input.substr(colon + 1);

  if (is_special(scheme)) {
    // Special schemes take any run of slashes, either way, before the host.
    for (auto& c : rest) {
      if (c == '\\') c = '/';
    }
    if (scheme != "file") {
      const auto first = rest.find_first_not_of('/');
      rest = "//" + (first == std::string::npos ? std::string() : rest.substr(first));
    }
  }

  // Boost.URL only validates the encoded text and reports whether there is an authority. For
  // special schemes the host is then read from the unencoded rest.
  const std::string text = scheme + ":" + utils::percent::encode_rfc3986(rest);
  auto url = boost::urls::parse_absolute_uri(text);
  if (!url) return fail("invalid URL: " + url.error().message());
  if (!url->has_authority()) return std::optional<std::string>();
  if (is_special(scheme)) return special_host(rest, scheme);
  using boost::urls::host_type;
  // Non-special URLs keep Boost.URL's host text, except that IPv6 is compressed and an empty host
  // gives none.
  if (url->host_type() == host_type::ipv6) return serialize_ipv6(std::string(url->host_address()));
  if (url->encoded_host().empty()) return std::optional<std::string>();
  return std::string(url->encoded_host_address());
}

Result<std::optional<std::string>> api_server_rule(std::string_view entry) {
  auto host = url_host(entry);
  if (!host) return fail(std::move(host.error()));
  if (!*host) return std::optional<std::string>();
  unsigned char buffer[4];
  // Only the four-part dotted form passes AF_INET, which is what parse_ipv4 writes. Bracketed IPv6
  // hosts fall through to the DOMAIN form.
  if (inet_pton(AF_INET, (*host)->c_str(), buffer) == 1) {
    return "IP-CIDR," + **host + "/32,DIRECT,no-resolve";
  }
  return "DOMAIN," + **host + ",DIRECT";
}

}  // namespace app::clash::config::manager
