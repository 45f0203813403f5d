#include "core/log_secret.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/nesting.hpp"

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

size_t skip_blanks(std::string_view text, size_t at, size_t end) {
  while (at < end && blank_char(text[at])) ++at;
  return at;
}

// Where the value begins (after the colon) when the key `secret`, in one of
// its spellings and after any anchor or tag, starts at `at`; none otherwise.
std::optional<size_t> value_start(std::string_view text, size_t at) {
  const size_t end = content_end(text, at);
  // "?" of an explicit key, "&anchor" and "!tag" before the key.
  if (at < end && text[at] == '?') at = skip_blanks(text, at + 1, end);
  while (at < end && (text[at] == '&' || text[at] == '!')) {
    while (at < end && !blank_char(text[at])) ++at;
    at = skip_blanks(text, at, end);
  }
  const std::string_view rest = text.substr(at, end - at);
  if (rest.starts_with(kKey)) {
    at += kKey.size();
  } else if (rest.size() > kKey.size() + 1 && (rest[0] == '"' || rest[0] == '\'') &&
             rest.substr(1, kKey.size()) == kKey && rest[kKey.size() + 1] == rest[0]) {
    at += kKey.size() + 2;
  } else {
    return std::nullopt;
  }
  at = skip_blanks(text, at, end);
  if (at >= end || text[at] != ':') return std::nullopt;
  ++at;
  return at;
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

// The number of blanks a line begins with.
size_t indent_of(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && blank_char(line[n])) ++n;
  return n;
}

// The end of the value that starts at `from`, of a key at column `column`:
// in a flow mapping up to its next separator; otherwise its own line, a
// quoted scalar to its closing quote, and the lines indented deeper than the
// key (or, below an empty key line, its sequence items) that continue it.
size_t value_end(std::string_view text, size_t from, size_t column, bool flow) {
  const size_t line_end = content_end(text, from);
  const size_t at = skip_blanks(text, from, line_end);
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
    const size_t closed = quoted_end(text, at);
    if (flow || closed >= text.size()) return closed;
    return content_end(text, closed);
  }
  if (flow) {
    // A plain scalar in a flow mapping may go on over lines.
    size_t end = at;
    while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']') ++end;
    return end;
  }
  size_t end = line_end;
  const bool value_below = at >= line_end || text[at] == '#';
  for (size_t next = text.find('\n', end); next != std::string_view::npos && next + 1 < text.size();
       next = text.find('\n', next + 1)) {
    const size_t line = next + 1;
    const std::string_view content = text.substr(line, content_end(text, line) - line);
    const size_t indent = indent_of(content);
    if (indent == content.size()) continue;  // blank: belongs to the value only if more follows
    const bool deeper = indent > column;
    const bool item = value_below && indent == column && content[indent] == '-' &&
                      (indent + 1 == content.size() || blank_char(content[indent + 1]));
    if (!deeper && !item) break;
    end = line + content.size();
  }
  return end;
}

// A key inside a flow mapping: what comes before it (and its "?"), over
// line ends, is "{" or ",".
bool in_flow(std::string_view text, size_t at) {
  auto space = [](char c) { return blank_char(c) || c == '\n' || c == '\r'; };
  while (at > 0 && space(text[at - 1])) --at;
  if (at > 0 && text[at - 1] == '?') --at;
  while (at > 0 && space(text[at - 1])) --at;
  return at > 0 && (text[at - 1] == '{' || text[at - 1] == ',');
}

// Every scalar of a node, for a value the text scan cannot place.
void scalars_of(const YAML::Node& node, std::vector<std::string>& out) {
  if (node.IsScalar()) {
    if (!node.Scalar().empty()) out.push_back(node.Scalar());
    return;
  }
  for (const auto& item : node) {
    if (node.IsMap()) {
      scalars_of(item.first, out);
      scalars_of(item.second, out);
    } else {
      scalars_of(item, out);
    }
  }
}

struct Key {
  size_t line = 0;
  size_t column = 0;
  std::vector<std::string> scalars;  // of its value
  std::optional<size_t> next_line;   // of the next top-level key, if any
};

// The document's top-level `secret` keys as the YAML reader sees them; none
// when the text does not read as a mapping.
std::optional<std::vector<Key>> top_level_keys(std::string_view yaml) {
  if (!platform::nesting::check_yaml(yaml)) return std::nullopt;
  try {
    const YAML::Node root = YAML::Load(std::string(yaml));
    if (!root.IsMap()) return std::nullopt;
    std::vector<Key> keys;
    bool open = false;  // the last key was `secret` and waits for the next one
    for (const auto& pair : root) {
      const auto mark = pair.first.Mark();
      const auto line = static_cast<size_t>(std::max(mark.line, 0));
      if (open && line > keys.back().line) keys.back().next_line = line;
      open = pair.first.IsScalar() && pair.first.Scalar() == kKey;
      if (!open) continue;
      Key key{line, static_cast<size_t>(std::max(mark.column, 0)), {}, std::nullopt};
      scalars_of(pair.second, key.scalars);
      keys.push_back(std::move(key));
    }
    return keys;
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

// Erases every occurrence of `text`, also one that an erase joins together
// ("aabb" less "ab" leaves "ab" again).
void erase_all(std::string& out, std::string_view text) {
  for (size_t at = out.find(text); at != std::string::npos;
       at = out.find(text, at >= text.size() ? at - text.size() + 1 : 0)) {
    out.erase(at, text.size());
  }
}

std::vector<size_t> line_starts(std::string_view text) {
  std::vector<size_t> starts = {0};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && i + 1 < text.size()) starts.push_back(i + 1);
  }
  return starts;
}

// A text whose top-level `secret` still holds something after a cut.
bool value_left(const std::string& text) {
  const auto keys = top_level_keys(text);
  if (!keys) return true;
  for (const auto& key : *keys) {
    if (!key.scalars.empty()) return true;
  }
  return false;
}

// Cuts the values out. `wide`: a value runs on to the next top-level key's
// line, for texts whose layout the narrow scan misreads (comments between
// go with it).
std::string cut(std::string_view yaml, const std::vector<Key>& keys, bool wide) {
  const auto starts = line_starts(yaml);
  std::vector<std::pair<size_t, size_t>> cuts;
  std::vector<std::string> erased;
  for (const auto& key : keys) {
    std::optional<size_t> value;
    size_t at = 0;
    if (key.line < starts.size()) {
      at = starts[key.line] + key.column;
      if (at < content_end(yaml, starts[key.line])) value = value_start(yaml, at);
    }
    const bool flow = value && in_flow(yaml, at);
    if (value && (flow || *value == content_end(yaml, *value) || blank_char(yaml[*value]))) {
      size_t end = value_end(yaml, *value, key.column, flow);
      if (wide && !flow) {
        const size_t stop =
            key.next_line && *key.next_line < starts.size() ? starts[*key.next_line] : yaml.size();
        // Up to the line feed before the next key, which stays.
        size_t before = stop;
        if (before > 0 && before <= yaml.size() && stop < yaml.size() && yaml[before - 1] == '\n') {
          --before;
          if (before > *value && yaml[before - 1] == '\r') --before;
        }
        end = std::max(end, std::min(before, yaml.size()));
      }
      // Only the value itself: the same text elsewhere (a port that holds a
      // short secret's digits, say) is another value and stays.
      cuts.emplace_back(*value, end);
    } else {
      erased.insert(erased.end(), key.scalars.begin(), key.scalars.end());
    }
  }
  std::sort(cuts.begin(), cuts.end());
  std::string out;
  out.reserve(yaml.size());
  size_t copied = 0;
  for (const auto& [from, to] : cuts) {
    if (from < copied) continue;
    out.append(yaml.substr(copied, from - copied));
    copied = to;
  }
  if (copied < yaml.size()) out.append(yaml.substr(copied));
  // A key the text scan could not place: its value's text goes wherever it
  // stands.
  for (const auto& text : erased) erase_all(out, text);
  return out;
}

}  // namespace

std::string without_secret(std::string_view yaml) {
  const auto keys = top_level_keys(yaml);
  if (!keys) {
    // Text that does not read as YAML: every "secret:" at a line's start counts.
    std::vector<Key> lines;
    for (size_t line = 0; line < line_starts(yaml).size(); ++line) {
      lines.push_back({line, 0, {}, std::nullopt});
    }
    return cut(yaml, lines, false);
  }
  if (keys->empty()) return std::string(yaml);
  auto out = cut(yaml, *keys, false);
  if (value_left(out)) out = cut(yaml, *keys, true);
  return out;
}

}  // namespace app::core::log
