#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nesting.hpp"

namespace app::utils::json {

enum class Kind : std::uint8_t {
  null,
  boolean,
  integer,
  unsigned_integer,
  floating,
  string,
  key,
  begin_object,
  end_object,
  begin_array,
  end_array,
};

// Where the text of an event is kept.
enum class Source : std::uint8_t {
  // Copied into Events::texts.
  texts,
  // A long string value as the lexer made it (Events::owned[text]), so that
  // a reader can take it without a copy.
  owned,
  // The input itself, where the text stands there as it is (no escapes):
  // nothing is copied or written for it.
  input,
};

// One token of the input. `end` is the number of input bytes consumed when the
// token ended, which is what positions in failure texts are computed from.
struct Event {
  Kind kind = Kind::null;
  Source source = Source::texts;
  std::uint32_t size = 0;  // text length (string, key, or the raw text of a floating number)
  std::uint32_t text = 0;  // text offset in the texts or the input, or index in Events::owned
  std::uint32_t end = 0;
  // A begin_array event holds its number of items in `unsigned_integer`
  // when the reading counted them (the fast one does), and 0 otherwise.
  union {
    bool boolean;
    std::int64_t integer;
    std::uint64_t unsigned_integer;
    double floating;
  };
};

// The token stream of a JSON text, read with the JSON library's event
// interface so that repeated keys and positions stay visible. When the text is
// malformed the stream holds the events before the fault and `failure`
// describes it, so that a reader reports whichever fault comes first. A
// number beyond the 64-bit float range is an infinite floating event: only
// a reader that takes its value refuses it.
struct Events {
  struct Failure {
    std::size_t end = 0;
    std::string message;
  };

  // The lists start in the room the previous stream left: a long text's
  // events are many megabytes, which would otherwise be fresh pages each time.
  Events();
  Events(Events&&) noexcept = default;
  Events& operator=(Events&&) noexcept = default;
  Events(const Events&) = default;
  Events& operator=(const Events&) = default;
  ~Events();

  std::string_view input;
  std::vector<Event> events;
  std::string texts;
  std::vector<std::string> owned;
  std::optional<Failure> failure;
  // False when the events were read without their positions (`end` is 0).
  bool positioned = true;

  // Deeper nesting than this is refused rather than followed.
  static constexpr std::size_t max_depth = platform::nesting::max_depth;
  // Offsets are kept in 32 bits; a longer text is refused.
  static constexpr std::size_t max_size = 0xffffffffu;

  // A well-formed text is read fast and without positions; any other text
  // is read with them, up to its fault.
  static Events parse(std::string_view input);
  // The same events, always with their positions.
  static Events parse_positioned(std::string_view input);

  // Strings at least this long are kept whole rather than copied into `texts`.
  static constexpr std::size_t owned_size = 256;

  std::string_view text(const Event& event) const {
    switch (event.source) {
      case Source::owned:
        return owned[event.text];
      case Source::input:
        return input.substr(event.text, event.size);
      case Source::texts:
        break;
    }
    return {texts.data() + event.text, event.size};
  }
  // The string of an event, moved out when it is owned; read once.
  std::string take_text(const Event& event) {
    if (event.source == Source::owned) return std::move(owned[event.text]);
    return std::string(text(event));
  }

 private:
  // Fills `out` and succeeds when the whole input is one well-formed value.
  static bool parse_fast(std::string_view input, Events& out);
};

// " at line L column C" for the position after `end` bytes of `input`: the
// line and column of the last byte consumed, column 0 right after a line break.
std::string position_text(std::string_view input, std::size_t end);

}  // namespace app::utils::json
