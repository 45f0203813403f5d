/*
 * Splits form data into decoded pairs by walking it from one "&" to the next; first_form_value
 * runs the full parse and returns the first pair with a matching name.
 */
#include "hybrid/form_urlencoded.hpp"

#include "platform/utf8.hpp"
#include "utils/percent.hpp"

namespace app::hybrid {

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view data) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  // The loop runs while start is at most the size, so the piece after a final "&" is still
  // visited. For "a=1&&b" the pieces are "a=1", "" and "b", giving ("a","1") and ("b",""), and an
  // empty text gives no pair.
  while (start <= data.size()) {
    std::size_t end = data.find('&', start);
    if (end == std::string_view::npos) end = data.size();
    const std::string_view pair = data.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      const std::string_view name = pair.substr(0, eq);
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      // "+" as a space, then percent-decoding; what is not UTF-8 afterwards
      // gets U+FFFD.
      out.emplace_back(platform::utf8::lossy(utils::percent::decode(name, true)),
                       platform::utf8::lossy(utils::percent::decode(value, true)));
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
