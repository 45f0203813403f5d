#include "utils/json/events.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <nlohmann/json.hpp>

namespace app::utils::json {

namespace {

// An input iterator that records how far the JSON library's lexer has read.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, std::size_t* count) : at_(at), count_(count) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*count_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  std::size_t* count_;
};

class Collector {
 public:
  using json = nlohmann::json;

  Collector(Events& out, const std::size_t& consumed) : out_(out), consumed_(consumed) {}

  bool null() {
    push(Kind::null);
    return true;
  }
  bool boolean(bool value) {
    push(Kind::boolean).boolean = value;
    return true;
  }
  bool number_integer(json::number_integer_t value) {
    push_number(Kind::integer).integer = value;
    return true;
  }
  bool number_unsigned(json::number_unsigned_t value) {
    push_number(Kind::unsigned_integer).unsigned_integer = value;
    return true;
  }
  bool number_float(json::number_float_t value, const json::string_t& raw) {
    auto& event = push_number(Kind::floating);
    event.floating = value;
    store_text(event, raw);
    return true;
  }
  bool string(json::string_t& value) {
    store_text(push(Kind::string), value);
    return true;
  }
  bool binary(json::binary_t&) { return fail("unexpected binary value"); }
  bool key(json::string_t& value) {
    store_text(push(Kind::key), value);
    return true;
  }
  bool start_object(std::size_t) { return open(Kind::begin_object); }
  bool end_object() { return close(Kind::end_object); }
  bool start_array(std::size_t) { return open(Kind::begin_array); }
  bool end_array() { return close(Kind::end_array); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    out_.failure = Events::Failure{position, library_message(e)};
    return false;
  }

 private:
  Event& push(Kind kind) {
    auto& event = out_.events.emplace_back();
    event.kind = kind;
    event.end = static_cast<std::uint32_t>(consumed_);
    event.integer = 0;
    return event;
  }

  // The lexer reads one byte past a number to find its end; a number always
  // ends with a digit, so a last byte that is not one is that look-ahead.
  Event& push_number(Kind kind) {
    auto& event = push(kind);
    if (event.end > 0 && !std::isdigit(static_cast<unsigned char>(out_.input[event.end - 1]))) {
      --event.end;
    }
    return event;
  }

  bool open(Kind kind) {
    push(kind);
    if (++depth_ > Events::max_depth) return fail("recursion limit exceeded");
    return true;
  }

  bool close(Kind kind) {
    push(kind);
    --depth_;
    return true;
  }

  bool fail(std::string message) {
    out_.failure = Events::Failure{consumed_, std::move(message)};
    return false;
  }

  void store_text(Event& event, const std::string& text) {
    event.text = static_cast<std::uint32_t>(out_.texts.size());
    event.size = static_cast<std::uint32_t>(text.size());
    out_.texts += text;
  }

  // The library's message without its own "[json.exception...] parse error at
  // line x, column y: " prefix, since the position is appended in one form.
  static std::string library_message(const nlohmann::detail::exception& e) {
    if (e.id == 406) return "number out of range";
    std::string_view text = e.what();
    if (auto colon = text.find(": ");
        text.find("parse error") != std::string_view::npos && colon != std::string_view::npos) {
      text.remove_prefix(colon + 2);
    } else if (auto bracket = text.find("] "); bracket != std::string_view::npos) {
      text.remove_prefix(bracket + 2);
    }
    // The lexer's "last read" echo is dropped: it may hold much of the input.
    std::string message(text);
    if (auto last = message.find("; last read: '"); last != std::string::npos) {
      auto expected = message.rfind("'; expected ");
      message.erase(last, expected == std::string::npos || expected < last ? std::string::npos
                                                                           : expected + 1 - last);
    }
    return message;
  }

  Events& out_;
  const std::size_t& consumed_;
  std::size_t depth_ = 0;
};

}  // namespace

Events Events::parse(std::string_view input) {
  Events out;
  out.input = input;
  if (input.size() > max_size) {
    out.failure = Failure{0, "input too large"};
    return out;
  }
  std::size_t consumed = 0;
  Collector collector(out, consumed);
  CountingIterator first(input.data(), &consumed);
  CountingIterator last(input.data() + input.size(), &consumed);
  nlohmann::json::sax_parse(first, last, &collector, nlohmann::json::input_format_t::json, true,
                            false);
  return out;
}

std::string position_text(std::string_view input, std::size_t end) {
  end = std::min(end, input.size());
  auto consumed = input.substr(0, end);
  std::size_t line =
      1 + static_cast<std::size_t>(std::count(consumed.begin(), consumed.end(), '\n'));
  auto last_break = consumed.rfind('\n');
  std::size_t column = last_break == std::string_view::npos ? end : end - last_break - 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace app::utils::json
