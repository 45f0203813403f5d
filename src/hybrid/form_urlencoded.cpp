#include "hybrid/form_urlencoded.hpp"

#include "platform/utf8.hpp"

namespace app::hybrid {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" as a space, then percent-decoding; a "%" that is not followed by two
// hexadecimal digits stays as it is.
std::string decode(std::string_view part) {
  std::string bytes;
  bytes.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (c == '+') {
      bytes += ' ';
      continue;
    }
    if (c == '%' && i + 2 < part.size()) {
      const int hi = hex_digit(part[i + 1]);
      const int lo = hex_digit(part[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += c;
  }
  return platform::utf8::lossy(bytes);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view data) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= data.size()) {
    std::size_t end = data.find('&', start);
    if (end == std::string_view::npos) end = data.size();
    const std::string_view pair = data.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      const std::string_view name = pair.substr(0, eq);
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      out.emplace_back(decode(name), decode(value));
    }
    start = end + 1;
  }
  return out;
}

std::optional<std::string> first_form_value(std::string_view data, std::string_view name) {
  for (auto& [n, v] : parse_form_urlencoded(data)) {
    if (n == name) return std::move(v);
  }
  return std::nullopt;
}

}  // namespace app::hybrid
