#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// The YAML text of the documents this system writes, emitted directly: block
// mappings and sequences indented by two, "- " items, [] and {} for empty
// ones, and texts plain where they read back unchanged, double-quoted
// otherwise. The layout is yaml-cpp's emitter's, so documents stay byte for
// byte what they were; yaml-cpp reads every written document back in tests.
namespace app::utils::yaml {

class Writer {
 public:
  Writer() = default;
  // Writes into `room`'s memory, emptied first.
  explicit Writer(std::string room) : out_(std::move(room)) { out_.clear(); }

  // A text as a scalar in the quoting of text_style().
  void text(std::string_view value);
  // Text that is plain by construction: keys, booleans, numbers, "[]", "{}".
  void raw(std::string_view value) { out_ += value; }
  void raw(char value) { out_ += value; }
  void number(std::int64_t value);
  void number(std::uint64_t value);

  // Starts a line at `indent`, unless it continues the line of a "- " item.
  void line_start(int indent);
  // The next line_start() continues the current line (after "- ").
  void continue_line() { continues_ = true; }

  // Room for about this many bytes, so that a long document is not copied
  // as it grows.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void quoted(std::string_view value, bool escape_non_ascii);
  void escape(std::uint32_t code_point);

  std::string out_;
  bool continues_ = false;
};

// Mapping keys longer than this are written as explicit "? " keys, since
// YAML reads an implicit key of at most 1024 characters.
inline constexpr std::size_t kLongKey = 1024;

}  // namespace app::utils::yaml
