// The common case of a well-formed text, read by Boost.JSON's parser, which
// takes runs of plain text at once where the other reader goes byte by byte:
// a page's call may carry megabytes. Positions are left out; a reader that
// needs one for a failure text reads the text again the slow way.
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>
#include <charconv>
#include <cmath>
#include <functional>

#include "utils/json/events.hpp"

namespace app::utils::json {

namespace {

class FastCollector {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  explicit FastCollector(Events* out) : out_(out) {}

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) {
    arrays_.push_back(out_->events.size());
    push(Kind::begin_array);
    return true;
  }
  bool on_array_end(std::size_t items, error_code&) {
    // The opening event learns its number of items, for readers that reserve.
    out_->events[arrays_.back()].unsigned_integer = items;
    arrays_.pop_back();
    push(Kind::end_array);
    return true;
  }
  bool on_object_begin(error_code&) { return push(Kind::begin_object), true; }
  bool on_object_end(std::size_t, error_code&) { return push(Kind::end_object), true; }

  bool on_string_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    auto& event = push(Kind::string);
    if (refer(event, s)) return true;
    if (text_.size() + s.size() >= Events::owned_size) {
      // Long texts are built once and handed on whole.
      text_.append(s.data(), s.size());
      event.source = Source::owned;
      event.text = static_cast<std::uint32_t>(out_->owned.size());
      event.size = static_cast<std::uint32_t>(text_.size());
      out_->owned.push_back(std::move(text_));
      text_ = std::string();
    } else {
      text_.append(s.data(), s.size());
      store(event, text_);
      text_.clear();
    }
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    auto& event = push(Kind::key);
    if (refer(event, s)) return true;
    text_.append(s.data(), s.size());
    store(event, text_);
    text_.clear();
    return true;
  }

  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view s, error_code&) {
    // As the other reader has it: a number without a sign is unsigned.
    const bool negative = number_.empty() ? s.starts_with('-') : number_.starts_with('-');
    number_.clear();
    if (negative) {
      push(Kind::integer).integer = i;
    } else {
      push(Kind::unsigned_integer).unsigned_integer = static_cast<std::uint64_t>(i);
    }
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    number_.clear();
    push(Kind::unsigned_integer).unsigned_integer = u;
    return true;
  }
  bool on_double(double d, string_view s, error_code&) {
    number_.append(s.data(), s.size());
    auto& event = push(Kind::floating);
    // Rounded from the text as the other reader rounds it; beyond the range
    // an infinity, below it a zero.
    double value = 0;
    const auto [end, ec] = std::from_chars(number_.data(), number_.data() + number_.size(), value);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
      const bool large = std::isinf(d) || std::fabs(d) >= 1;
      value = std::copysign(large ? HUGE_VAL : 0.0, number_.starts_with('-') ? -1.0 : 1.0);
    } else if (ec != std::errc()) {
      value = d;
    }
    event.floating = value;
    store(event, number_);
    number_.clear();
    return true;
  }
  bool on_bool(bool b, error_code&) {
    push(Kind::boolean).boolean = b;
    return true;
  }
  bool on_null(error_code&) {
    push(Kind::null);
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  Event& push(Kind kind) {
    auto& event = out_->events.emplace_back();
    event.kind = kind;
    event.integer = 0;
    return event;
  }

  // A text that the parser hands over whole from the input, as it stands
  // there, is read from the input later rather than copied now. A text with
  // escapes comes in parts or from the parser's own buffer.
  bool refer(Event& event, string_view s) const {
    if (!text_.empty()) return false;
    const char* begin = out_->input.data();
    const char* end = begin + out_->input.size();
    const std::less_equal<const char*> at_or_before;
    if (!at_or_before(begin, s.data()) || !at_or_before(s.data() + s.size(), end)) return false;
    event.source = Source::input;
    event.text = static_cast<std::uint32_t>(s.data() - begin);
    event.size = static_cast<std::uint32_t>(s.size());
    return true;
  }

  void store(Event& event, const std::string& text) {
    event.text = static_cast<std::uint32_t>(out_->texts.size());
    event.size = static_cast<std::uint32_t>(text.size());
    out_->texts += text;
  }

  Events* out_;
  std::string text_;
  std::string number_;
  // Indexes of the begin_array events of the arrays being read.
  std::vector<std::size_t> arrays_;
};

}  // namespace

bool Events::parse_fast(std::string_view input, Events& out) {
  boost::json::parse_options options;
  options.max_depth = Events::max_depth;
  // Room for a typical text, reserved before it is read (a string's text is
  // never longer than its JSON form): the lists fill pages they touch once,
  // rather than being copied into new ones each time they double.
  out.events.reserve(input.size() / 6 + 16);
  out.texts.reserve(input.size());
  boost::json::basic_parser<FastCollector> parser(options, &out);
  boost::json::error_code ec;
  const auto used = parser.write_some(false, input.data(), input.size(), ec);
  return !ec && used == input.size();
}

}  // namespace app::utils::json
