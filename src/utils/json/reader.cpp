/*
 * Reads one JSON text as a flat list of events parsed up front, with `index_` as the cursor that
 * next, peek and skip move. Each typed reader takes one event through next, checks its kind and
 * range, and returns the value or a failure text placed where that event ended. Positions are
 * found lazily: when the first parse left them out, end_of parses the input again with positions
 * once, keeps that in `positioned_`, and looks up the same event by index. any rebuilds a whole
 * value as nlohmann::json, and finish checks that nothing is left.
 */
#include "utils/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace app::utils::json {

// The whole input is parsed here; a parse failure is kept in `events_.failure` and is only
// reported once a reader runs past the events that were produced.
Reader::Reader(std::string_view input) : events_(Events::parse(input)) {}

Error Reader::input_failure() const {
  if (events_.failure) {
    return fail(events_.failure->message + position_text(events_.input, events_.failure->end));
  }
  // With no recorded failure, running out of events means the text ended inside a value, so the
  // position given is the end of the input.
  return fail("EOF while parsing a value" + position_text(events_.input, events_.input.size()));
}

std::size_t Reader::end_of(const Event& event) const {
  if (events_.positioned) return event.end;
  if (!positioned_) positioned_ = Events::parse_positioned(events_.input);
  // `event` must be an element of `events_.events`: its index is its offset in that vector, and
  // the entry at the same index in the positioned parse gives its end, or 0 past that parse's
  // count.
  const auto index = static_cast<std::size_t>(&event - events_.events.data());
  return index < positioned_->events.size() ? positioned_->events[index].end : 0;
}

Result<const Event*> Reader::next() {
  if (index_ >= events_.events.size()) return input_failure();
  // The cursor moves before the range check, so a rejected out-of-range float still counts as
  // read.
  const Event& event = events_.events[index_++];
  // Only a value that is taken must fit a 64-bit float; a skipped one may not.
  if (event.kind == Kind::floating && !std::isfinite(event.floating)) {
    return fail_at(event, "number out of range");
  }
  return &event;
}

Result<const Event*> Reader::peek() {
  if (index_ >= events_.events.size()) return input_failure();
  return &events_.events[index_];
}

std::size_t Reader::reservable_items(const Event& begin, std::size_t item_size) const {
  constexpr std::size_t kBytesPerInputByte = 8;
  // For example, a 1000-byte input with 24-byte items gives most = 8000 / 24 = 333, so an array
  // claiming a million items reserves 333; an item_size of 0 counts as 1.
  const std::size_t most =
      events_.input.size() * kBytesPerInputByte / std::max<std::size_t>(item_size, 1);
  // Only an array's opening event carries an item count; any other event reserves nothing.
  if (begin.kind != Kind::begin_array) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(begin.unsigned_integer, most));
}

Result<void> Reader::finish() {
  // Fails both when a parse failure was recorded and when events are left unread after the value.
  if (events_.failure || index_ < events_.events.size()) return input_failure();
  return {};
}

Result<void> Reader::skip() {
  // Skips exactly one value: a scalar leaves depth at 0 and stops after one event, a container
  // runs to its matching end. [1,[2]] takes six events, depth going 1, 1, 2, 2, 1, 0. Events are
  // read directly rather than through next, so an out-of-range float inside a skipped value is no
  // error.
  std::size_t depth = 0;
  do {
    if (index_ >= events_.events.size()) return input_failure();
    switch (events_.events[index_++].kind) {
      case Kind::begin_object:
      case Kind::begin_array:
        ++depth;
        break;
      case Kind::end_object:
      case Kind::end_array:
        --depth;
        break;
      default:
        break;
    }
  } while (depth > 0);
  return {};
}

Result<nlohmann::json> Reader::any() {
  // Built without recursion: `open` holds the containers being filled and,
  // for objects, the key of the value that comes next.
  nlohmann::json root;
  std::vector<std::pair<nlohmann::json*, std::string>> open;
  for (;;) {
    auto got = next();
    if (!got) return fail(got.error());
    const Event& event = **got;
    nlohmann::json value;
    switch (event.kind) {
      case Kind::key:
        // A key names the next value of the innermost open object; the empty name pushed with the
        // object is always replaced before use.
        open.back().second = std::string(text(event));
        continue;
      case Kind::end_object:
      case Kind::end_array:
        // Closing the outermost container completes the value.
        open.pop_back();
        if (open.empty()) return root;
        continue;
      case Kind::null:
        break;
      case Kind::boolean:
        value = event.boolean;
        break;
      case Kind::integer:
        value = event.integer;
        break;
      case Kind::unsigned_integer:
        value = event.unsigned_integer;
        break;
      case Kind::floating:
        value = event.floating;
        break;
      case Kind::string:
        value = events_.take_text(event);
        break;
      case Kind::begin_object:
        value = nlohmann::json::object();
        break;
      case Kind::begin_array:
        value = nlohmann::json::array();
        break;
    }
    // `placed` points at where the value now lives, so a container just stored can be filled in
    // place; its parent gets no new elements while it is open, so the pointer stays valid until it
    // is popped.
    nlohmann::json* placed = &root;
    if (open.empty()) {
      root = std::move(value);
    } else if (open.back().first->is_array()) {
      open.back().first->push_back(std::move(value));
      placed = &open.back().first->back();
    } else {
      // A repeated key replaces the earlier value under that key.
      auto& slot = (*open.back().first)[open.back().second];
      slot = std::move(value);
      placed = &slot;
    }
    if (event.kind == Kind::begin_object || event.kind == Kind::begin_array) {
      open.emplace_back(placed, std::string());
    } else if (open.empty()) {
      return root;
    }
  }
}

Result<bool> Reader::boolean() {
  auto event = next();
  if (!event) return fail(event.error());
  if ((*event)->kind != Kind::boolean) return invalid_type(**event, "a boolean");
  return (*event)->boolean;
}

Result<std::string> Reader::string() {
  auto event = next();
  if (!event) return fail(event.error());
  if ((*event)->kind != Kind::string) return invalid_type(**event, "a string");
  return events_.take_text(**event);
}

// A number too large for 64 bits reaches us as floating, with its raw text.
static bool is_integer_literal(std::string_view raw) {
  // Text without '.', 'e' or 'E' is an integer literal, so 18446744073709551616 (2^64) is reported
  // as an integer value out of range rather than as a wrong type.
  return raw.find_first_of(".eE") == std::string_view::npos;
}

Result<std::int64_t> Reader::signed_integer(std::int64_t min, std::int64_t max,
                                            std::string_view expected) {
  auto got = next();
  if (!got) return fail(got.error());
  const Event& event = **got;
  switch (event.kind) {
    case Kind::integer:
      if (event.integer < min || event.integer > max) return invalid_value(event, expected);
      return event.integer;
    case Kind::unsigned_integer:
      // The unsigned value is compared with `max` as unsigned; with max 2147483647, an event
      // holding 3000000000 fails as an invalid value.
      if (event.unsigned_integer > static_cast<std::uint64_t>(max)) {
        return invalid_value(event, expected);
      }
      return static_cast<std::int64_t>(event.unsigned_integer);
    case Kind::floating:
      // 1e3 fails as a wrong type, while a 20-digit integer too large for 64 bits fails as an
      // invalid value.
      if (is_integer_literal(text(event))) return invalid_value(event, expected);
      return invalid_type(event, expected);
    default:
      return invalid_type(event, expected);
  }
}

Result<std::uint64_t> Reader::unsigned_integer(std::uint64_t max, std::string_view expected) {
  auto got = next();
  if (!got) return fail(got.error());
  const Event& event = **got;
  switch (event.kind) {
    case Kind::integer:
      // A negative integer is refused before the cast, which would turn -1 into 2^64 - 1.
      if (event.integer < 0 || static_cast<std::uint64_t>(event.integer) > max) {
        return invalid_value(event, expected);
      }
      return static_cast<std::uint64_t>(event.integer);
    case Kind::unsigned_integer:
      if (event.unsigned_integer > max) return invalid_value(event, expected);
      return event.unsigned_integer;
    case Kind::floating:
      if (is_integer_literal(text(event))) return invalid_value(event, expected);
      return invalid_type(event, expected);
    default:
      return invalid_type(event, expected);
  }
}

Result<double> Reader::f64() {
  auto got = next();
  if (!got) return fail(got.error());
  const Event& event = **got;
  switch (event.kind) {
    case Kind::integer:
      // Integers beyond 2^53 are rounded to the nearest double.
      return static_cast<double>(event.integer);
    case Kind::unsigned_integer:
      return static_cast<double>(event.unsigned_integer);
    case Kind::floating:
      return event.floating;
    default:
      return invalid_type(event, "f64");
  }
}

Result<float> Reader::f32() {
  auto got = next();
  if (!got) return fail(got.error());
  const Event& event = **got;
  switch (event.kind) {
    case Kind::integer:
      return static_cast<float>(event.integer);
    case Kind::unsigned_integer:
      return static_cast<float>(event.unsigned_integer);
    case Kind::floating: {
      // Rounded once, from the text, to the nearest 32-bit value; beyond the
      // 32-bit range that is an infinity, below it a zero.
      auto raw = text(event);
      float value = 0;
      // Reading the text straight into a float avoids rounding it first to double and then again
      // to float.
      auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
      if (ec == std::errc::result_out_of_range) {
        // Whether it overflowed or underflowed is told by the double's magnitude, and the sign
        // comes from the text, so -1e-50 gives -0.0f and 1e50 gives +infinity.
        float magnitude =
            std::fabs(event.floating) >= 1 ? std::numeric_limits<float>::infinity() : 0.0f;
        return std::copysign(magnitude, static_cast<float>(raw.starts_with('-') ? -1 : 1));
      }
      // When the text does not parse fully, the double is narrowed instead.
      if (ec != std::errc() || end != raw.data() + raw.size()) {
        return static_cast<float>(event.floating);
      }
      return value;
    }
    default:
      return invalid_type(event, "f32");
  }
}

Error Reader::fail_at(const Event& event, std::string_view message) const {
  // end_of may parse the whole input again with positions the first time any failure needs one.
  return fail(std::string(message) + position_text(events_.input, end_of(event)));
}

Error Reader::invalid_type(const Event& event, std::string_view expected) const {
  return fail_at(event,
                 "invalid type: " + unexpected(event) + ", expected " + std::string(expected));
}

Error Reader::invalid_value(const Event& event, std::string_view expected) const {
  return fail_at(event,
                 "invalid value: " + unexpected(event) + ", expected " + std::string(expected));
}

Error Reader::invalid_length(const Event& event, std::size_t length,
                             std::string_view expected) const {
  return fail_at(
      event, "invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Error Reader::missing_field(const Event& event, std::string_view key) const {
  return fail_at(event, "missing field `" + std::string(key) + "`");
}

Error Reader::duplicate_field(const Event& event, std::string_view key) const {
  return fail_at(event, "duplicate field `" + std::string(key) + "`");
}

std::string Reader::unexpected(const Event& event) const {
  switch (event.kind) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return event.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::integer:
      return "integer `" + std::to_string(event.integer) + "`";
    case Kind::unsigned_integer:
      return "integer `" + std::to_string(event.unsigned_integer) + "`";
    case Kind::floating:
      // An integer-looking float is named as an integer, matching the text of the integer readers'
      // invalid-value failures.
      if (is_integer_literal(text(event))) return "integer `" + std::string(text(event)) + "`";
      return "floating point `" + std::string(text(event)) + "`";
    case Kind::string:
    case Kind::key:
      // dump quotes and escapes the text, so a"b is named as "a\"b".
      return "string " + nlohmann::json(std::string(text(event))).dump();
    case Kind::begin_object:
    case Kind::end_object:
      return "map";
    case Kind::begin_array:
    case Kind::end_array:
      return "sequence";
  }
  // Reached only for a kind outside the enumerators.
  return "value";
}

}  // namespace app::utils::json
