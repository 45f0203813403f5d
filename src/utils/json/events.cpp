#include "utils/json/events.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "utils/kept_room.hpp"

namespace app::utils::json {

namespace {

struct TextsRoom {};
using KeptEvents = KeptRoom<std::vector<Event>>;
using KeptTexts = KeptRoom<std::string, TextsRoom>;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// An input iterator over up to two pieces of text, the first of which is not
// counted: a resumed run reads a made-up opening (`lead`) and then the rest
// of the input. `count` is how many input bytes the lexer has read.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(std::string_view lead, const char* at, std::size_t* count)
      : lead_(lead.data()), lead_end_(lead.data() + lead.size()), at_(at), count_(count) {}

  reference operator*() const { return lead_ != lead_end_ ? *lead_ : *at_; }
  CountingIterator& operator++() {
    if (lead_ != lead_end_) {
      ++lead_;
    } else {
      ++at_;
      ++*count_;
    }
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const CountingIterator& other) const {
    return at_ == other.at_ && lead_ == other.lead_;
  }

 private:
  const char* lead_;
  const char* lead_end_;
  const char* at_;
  std::size_t* count_;
};

class Collector {
 public:
  using json = nlohmann::json;

  Collector(Events& out, const std::size_t& consumed) : out_(out), consumed_(consumed) {}

  bool null() {
    if (replaying()) return true;
    push(Kind::null);
    return true;
  }
  bool boolean(bool value) {
    if (replaying()) return true;
    push(Kind::boolean).boolean = value;
    return true;
  }
  bool number_integer(json::number_integer_t value) {
    if (replaying()) return true;
    push_number(Kind::integer).integer = value;
    return true;
  }
  bool number_unsigned(json::number_unsigned_t value) {
    if (replaying()) return true;
    push_number(Kind::unsigned_integer).unsigned_integer = value;
    return true;
  }
  bool number_float(json::number_float_t value, const json::string_t& raw) {
    if (replaying()) return true;
    auto& event = push_number(Kind::floating);
    event.floating = value;
    store_text(event, raw);
    return true;
  }
  bool string(json::string_t& value) {
    if (replaying()) return true;
    auto& event = push(Kind::string);
    if (value.size() >= Events::owned_size) {
      // Long texts are kept as the lexer made them, not copied again.
      event.source = Source::owned;
      event.text = static_cast<std::uint32_t>(out_.owned.size());
      event.size = static_cast<std::uint32_t>(value.size());
      out_.owned.push_back(std::move(value));
    } else {
      store_text(event, value);
    }
    return true;
  }
  bool binary(json::binary_t&) { return fail("unexpected binary value"); }
  bool key(json::string_t& value) {
    if (replaying()) return true;
    store_text(push(Kind::key), value);
    return true;
  }
  bool start_object(std::size_t) { return open(Kind::begin_object); }
  bool end_object() { return close(Kind::end_object); }
  bool start_array(std::size_t) { return open(Kind::begin_array); }
  bool end_array() { return close(Kind::end_array); }

  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    if (e.id == 406 && !replaying()) {
      // A number beyond the float range: kept as an infinity, and the rest
      // of the text is read on, so that a skipped value is only skipped.
      auto& event = push_number(Kind::floating);
      event.floating = token.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
      store_text(event, token);
      resume_at_ = event.end;
      return false;
    }
    // The library counts the made-up opening of a resumed run too.
    out_.failure =
        Events::Failure{base_ + (at > lead_size_ ? at - lead_size_ : 0), library_message(e)};
    return false;
  }

  // Where the next run starts after an overflowing number, if one is due.
  std::optional<std::size_t> take_resume() { return std::exchange(resume_at_, std::nullopt); }

  // The opening of a resumed run: the containers open at the number, each
  // with a stand-in member, and a stand-in value where the number was. The
  // events these give are not recorded.
  std::string resume_lead() {
    std::string lead;
    for (Kind kind : open_) lead += kind == Kind::begin_object ? "{\"\":" : "[";
    lead += '0';
    skip_ = open_.size() + 1;
    for (Kind kind : open_) skip_ += kind == Kind::begin_object ? 1 : 0;
    return lead;
  }

  void start_run(std::size_t base, std::size_t lead_size) {
    base_ = base;
    lead_size_ = lead_size;
  }

 private:
  // True while the stand-in events of a resumed run's opening come in.
  bool replaying() {
    if (skip_ == 0) return false;
    --skip_;
    return true;
  }

  std::size_t position() const { return base_ + consumed_; }

  Event& push(Kind kind) {
    auto& event = out_.events.emplace_back();
    event.kind = kind;
    event.end = static_cast<std::uint32_t>(position());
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
    if (replaying()) return true;
    push(kind);
    open_.push_back(kind);
    if (++depth_ > Events::max_depth) return fail(platform::nesting::too_deep());
    return true;
  }

  bool close(Kind kind) {
    push(kind);
    if (!open_.empty()) open_.pop_back();
    --depth_;
    return true;
  }

  bool fail(std::string message) {
    out_.failure = Events::Failure{position(), std::move(message)};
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
  // Input bytes before the current run.
  std::size_t base_ = 0;
  std::size_t lead_size_ = 0;
  std::size_t depth_ = 0;
  std::vector<Kind> open_;
  std::size_t skip_ = 0;
  std::optional<std::size_t> resume_at_;
};

}  // namespace

Events::Events() : events(KeptEvents::take()), texts(KeptTexts::take()) {}

Events::~Events() {
  KeptEvents::give(events);
  KeptTexts::give(texts);
}

Events Events::parse(std::string_view input) {
  if (input.size() <= max_size && !input.starts_with(kByteOrderMark)) {
    Events fast;
    fast.input = input;
    fast.positioned = false;
    if (parse_fast(input, fast)) return fast;
  }
  return parse_positioned(input);
}

Events Events::parse_positioned(std::string_view input) {
  Events out;
  out.input = input;
  if (input.size() > max_size) {
    out.failure = Failure{0, "input too large"};
    return out;
  }
  // The library passes over a byte-order mark; JSON text has none.
  if (input.starts_with(kByteOrderMark)) {
    out.failure = Failure{1, "syntax error while parsing value - invalid literal"};
    return out;
  }
  std::size_t consumed = 0;
  Collector collector(out, consumed);
  std::string lead;
  std::size_t from = 0;
  for (;;) {
    consumed = 0;
    collector.start_run(from, lead.size());
    CountingIterator first(lead, input.data() + from, &consumed);
    CountingIterator last(std::string_view(lead).substr(lead.size()), input.data() + input.size(),
                          &consumed);
    nlohmann::json::sax_parse(first, last, &collector, nlohmann::json::input_format_t::json, true,
                              false);
    const auto resume = collector.take_resume();
    if (!resume) return out;
    from = *resume;
    lead = collector.resume_lead();
  }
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
