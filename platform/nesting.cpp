/*
 * Measures how deeply a JSON text, a YAML text or a parsed JSON value nests, without building a
 * deep tree. check_json counts brackets outside strings in one pass. check_yaml feeds each line to
 * YamlScan, which counts indentation blocks and flow brackets against one limit. check_value walks
 * a parsed tree with an explicit stack rather than recursion. Each fails with too_deep's message
 * at the first level past the limit.
 */
#include "platform/nesting.hpp"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace platform::nesting {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_space(char c) {
  // Newline is absent because check_yaml splits the text on it, so no line holds one.
  return c == ' ' || c == '\t' || c == '\r';
}

// "-", "?" or ":" followed by a blank or the end of the line: an indicator.
bool is_indicator(std::string_view line, std::size_t at) {
  const char c = line[at];
  if (c != '-' && c != '?' && c != ':') return false;
  return at + 1 == line.size() || is_space(line[at + 1]);
}

// The YAML scan, one line at a time.
class YamlScan {
 public:
  explicit YamlScan(std::size_t limit) : limit_(limit) {}

  bool line(std::string_view line) {
    std::size_t at = 0;
    // Only a line that begins outside a quoted scalar and outside flow brackets opens or closes
    // blocks; a continued quote or flow collection goes straight to rest.
    if (quote_ == Quote::none && flow_ == 0) {
      const auto column = line.find_first_not_of(" \r");
      if (column == npos || line[column] == '#') return true;
      // Inside a block scalar, a line indented past the holding column is text: with literal_ 2, a
      // line at column 4 is skipped and one at column 2 ends the scalar.
      if (literal_ != kNoLiteral && static_cast<long>(column) > literal_) return true;
      literal_ = kNoLiteral;
      at = column;
      // A document marker at column 0 starts afresh with no blocks, and scanning resumes after its
      // three characters.
      if (column == 0 && (line.starts_with("---") || line.starts_with("...")) &&
          (line.size() == 3 || is_space(line[3]))) {
        blocks_.clear();
        at = 3;
      } else {
        // A sequence may sit at the column of the key that holds it.
        const bool dash = line[column] == '-' && is_indicator(line, column);
        // Deeper blocks close, and so does one at the same column, unless this line's dash opens a
        // sequence under a key block there: "key:" then "- a" both at column 0 give two levels.
        while (!blocks_.empty() &&
               (blocks_.back().column > column ||
                (blocks_.back().column == column && !(dash && !blocks_.back().dash)))) {
          blocks_.pop_back();
        }
        // Each leading indicator opens its own block, so "- - x" pushes blocks at columns 0, 2 and
        // 4.
        while (at < line.size() && is_indicator(line, at)) {
          if (!push_block(at, line[at] == '-')) return false;
          at = line.find_first_not_of(" \t\r", at + 1);
          if (at == npos) at = line.size();
        }
        if (at < line.size() && line[at] != '#' && !push_block(at, false)) return false;
      }
      at_start_ = true;
    }
    return rest(line, at);
  }

 private:
  enum class Quote { none, single, twin };
  struct Block {
    std::size_t column = 0;
    bool dash = false;
  };

  bool push_block(std::size_t column, bool dash) {
    blocks_.push_back({column, dash});
    return deep_enough();
  }
  // Block levels and open flow brackets add up against the one limit.
  bool deep_enough() const { return blocks_.size() + flow_ <= limit_; }

  // The line from `at` on: quotes, comments, flow brackets, block scalars.
  bool rest(std::string_view line, std::size_t at) {
    for (; at < line.size(); ++at) {
      const char c = line[at];
      if (quote_ == Quote::single) {
        if (c == '\'') quote_ = Quote::none;  // '' inside is two toggles
        continue;
      }
      if (quote_ == Quote::twin) {
        // A backslash skips the next character, so an escaped quote does not end the scalar.
        if (c == '\\') {
          ++at;
        } else if (c == '"') {
          quote_ = Quote::none;
        }
        continue;
      }
      if (is_space(c)) continue;
      // A hash starts a comment only at the line start or after a blank, so a#b stays plain text.
      if (c == '#' && (at == 0 || is_space(line[at - 1]))) return true;
      if (at_start_ && (c == '\'' || c == '"')) {
        quote_ = c == '\'' ? Quote::single : Quote::twin;
        at_start_ = false;
        continue;
      }
      // A bracket opens flow only where a node starts or inside flow already, so a[0] in plain
      // text counts nothing.
      if ((c == '[' || c == '{') && (at_start_ || flow_ > 0)) {
        ++flow_;
        if (!deep_enough()) return false;
        at_start_ = true;
        continue;
      }
      if ((c == ']' || c == '}') && flow_ > 0) {
        --flow_;
        at_start_ = false;
        continue;
      }
      if ((c == ',' && flow_ > 0) || is_indicator(line, at)) {
        at_start_ = true;
        continue;
      }
      // The token is skipped to the next blank and at_start_ stays set, so a bracket or quote
      // after it still counts.
      if (at_start_ && (c == '&' || c == '!')) {
        // An anchor or a tag: the node itself follows.
        at = line.find_first_of(" \t", at);
        if (at == npos) return true;
        continue;
      }
      if (at_start_ && flow_ == 0 && (c == '|' || c == '>')) {
        // A block scalar: the lines indented deeper than its node are text.
        literal_ = blocks_.empty() ? -1 : static_cast<long>(blocks_.back().column);
        return true;
      }
      at_start_ = false;
    }
    return true;
  }

  std::size_t limit_;
  std::vector<Block> blocks_;
  std::size_t flow_ = 0;
  Quote quote_ = Quote::none;
  bool at_start_ = true;
  // The column a block scalar's lines must pass, -1 at the top; kNoLiteral
  // outside one. A plain value: GCC 12 at -O3 misreads an optional here.
  static constexpr long kNoLiteral = -2;
  long literal_ = kNoLiteral;
};

}  // namespace

std::string too_deep(std::size_t limit) {
  return "nesting deeper than " + std::to_string(limit) + " levels";
}

Result<> check_json(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  // Brackets inside strings never count, and closers beyond the openers are ignored, so "]]]["
  // reaches depth 1.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return fail(too_deep(limit));
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

Result<> check_yaml(std::string_view text, std::size_t limit) {
  YamlScan scan(limit);
  // Looping while from is at most the size scans the empty line after a final newline, and an
  // empty text as one empty line.
  for (std::size_t from = 0; from <= text.size();) {
    auto end = text.find('\n', from);
    if (end == npos) end = text.size();
    if (!scan.line(text.substr(from, end - from))) return fail(too_deep(limit));
    from = end + 1;
  }
  return {};
}

Result<> check_value(const nlohmann::json& value, std::size_t limit) {
  // A scalar root passes any limit; each array or object adds one level, so with limit 1, [[1]]
  // fails at the inner array.
  std::vector<std::pair<const nlohmann::json*, std::size_t>> todo{{&value, 0}};
  while (!todo.empty()) {
    const auto [at, depth] = todo.back();
    todo.pop_back();
    if (!at->is_structured()) continue;
    if (depth + 1 > limit) return fail(too_deep(limit));
    for (const auto& item : *at) todo.emplace_back(&item, depth + 1);
  }
  return {};
}

}  // namespace platform::nesting
