#include "core/log_secret.hpp"

#include <yaml-cpp/yaml.h>

#include <optional>
#include <set>
#include <vector>

namespace app::core::log {

namespace {

constexpr std::string_view kKey = "secret";

bool blank_char(char c) {
  return c == ' ' || c == '\t';
}

// The end of the line that holds `at` (its line feed or the end of the text),
// without a carriage return that ends it.
size_t content_end(std::string_view text, size_t at) {
  size_t end = text.find('\n', at);
  if (end == std::string_view::npos) end = text.size();
  if (end > at && text[end - 1] == '\r') --end;
  return end;
}

// Where the value begins when the line at `start` is "secret:" in one of the
// key's spellings at column 0 (after the colon); none otherwise.
std::optional<size_t> value_start(std::string_view text, size_t start) {
  const std::string_view line = text.substr(start, content_end(text, start) - start);
  size_t at = 0;
  if (line.starts_with(kKey)) {
    at = kKey.size();
  } else if (line.size() > kKey.size() + 1 && (line[0] == '"' || line[0] == '\'') &&
             line.substr(1, kKey.size()) == kKey && line[kKey.size() + 1] == line[0]) {
    at = kKey.size() + 2;
  } else {
    return std::nullopt;
  }
  while (at < line.size() && blank_char(line[at])) ++at;
  if (at >= line.size() || line[at] != ':') return std::nullopt;
  ++at;
  if (at < line.size() && !blank_char(line[at])) return std::nullopt;
  return start + at;
}

// The end of a quoted scalar that opens at `open`; the end of the text when
// it never closes, so nothing of it is left behind.
size_t quoted_end(std::string_view text, size_t open) {
  const char quote = text[open];
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (quote == '"' && text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      if (quote == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
        ++i;
        continue;
      }
      return i + 1;
    }
  }
  return text.size();
}

// The end of the value that starts at `from`: its own line, a quoted scalar
// to its closing quote, and the indented lines that continue it.
size_t value_end(std::string_view text, size_t from) {
  size_t at = from;
  while (at < text.size() && blank_char(text[at])) ++at;
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
    const size_t closed = quoted_end(text, at);
    return closed >= text.size() ? text.size() : content_end(text, closed);
  }
  size_t end = content_end(text, from);
  // Indented lines (and blank lines between them) belong to the value.
  size_t next = text.find('\n', end);
  while (next != std::string_view::npos && next + 1 < text.size()) {
    const size_t line = next + 1;
    const size_t line_end = content_end(text, line);
    const std::string_view content = text.substr(line, line_end - line);
    if (content.find_first_not_of(" \t") == std::string_view::npos) {
      next = text.find('\n', line);
      continue;
    }
    if (!blank_char(content[0])) break;
    end = line_end;
    next = text.find('\n', line);
  }
  return end;
}

// Line numbers (from 0) of the document's top-level `secret` keys at column
// 0, as the YAML reader sees them; none when the text does not read as a
// mapping, and then every such line counts.
std::optional<std::set<int>> top_level_key_lines(std::string_view yaml,
                                                 std::vector<std::string>& other_values) {
  try {
    const YAML::Node root = YAML::Load(std::string(yaml));
    if (!root.IsMap()) return std::nullopt;
    std::set<int> lines;
    for (const auto& pair : root) {
      if (!pair.first.IsScalar() || pair.first.Scalar() != kKey) continue;
      const auto mark = pair.first.Mark();
      if (mark.column == 0) {
        lines.insert(mark.line);
      } else if (pair.second.IsScalar() && !pair.second.Scalar().empty()) {
        other_values.push_back(pair.second.Scalar());
      }
    }
    return lines;
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string without_secret(std::string_view yaml) {
  std::vector<std::string> other_values;
  const auto keys = top_level_key_lines(yaml, other_values);
  std::string out;
  out.reserve(yaml.size());
  size_t copied = 0;
  int line_number = 0;
  for (size_t start = 0; start < yaml.size();) {
    const auto value = value_start(yaml, start);
    if (value && (!keys || keys->contains(line_number))) {
      const size_t end = value_end(yaml, *value);
      out.append(yaml.substr(copied, *value - copied));
      copied = end;
      // The cut may span lines: count them to stay in step with the reader.
      for (size_t i = start; i < end; ++i) line_number += yaml[i] == '\n';
      start = end;
    }
    const size_t feed = yaml.find('\n', start);
    if (feed == std::string_view::npos) break;
    start = feed + 1;
    ++line_number;
  }
  out.append(yaml.substr(copied));
  // A key the text scan cannot place (a flow mapping, a key not at column 0):
  // its value's text goes wherever it stands.
  for (const auto& secret : other_values) {
    for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at)) {
      out.erase(at, secret.size());
    }
  }
  return out;
}

}  // namespace app::core::log
