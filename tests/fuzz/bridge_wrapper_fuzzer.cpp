// libFuzzer entry: the page's bridge wrappers and the values they carry.
// Every input gives a wrapper or a reader error with its position; a
// wrapper's value converts to a HybridValue or the bridge's own error, has a
// debug form, and its JSON reads back as the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/hybrid/hybrid_value.hpp"
#include "core/hybrid/wrapper.hpp"
#include "require.hpp"
#include "utils/json/events.hpp"

namespace {

using app::core::hybrid::HybridValue;

void check_value(std::optional<nlohmann::json> json) {
  const bool structured = json && (json->is_array() || json->is_object());
  auto value = app::core::hybrid::value_from_json(json ? std::move(*json) : nlohmann::json(),
                                                  "Params error");
  if (!value) {
    require(structured && value.error() == "Params error");
    return;
  }
  require(!structured);
  if (!*value) return;
  require(!app::core::hybrid::debug_form(**value).empty());
  // What the bridge writes reads back: finite numbers and texts exactly.
  const auto written = app::core::hybrid::value_json(*value).dump();
  auto again = app::core::hybrid::value_from_json(nlohmann::json::parse(written), "x");
  require(again.has_value());
  const auto* n = std::get_if<double>(&(*value)->value);
  if (n && !std::isfinite(*n)) {
    require(!*again);
  } else {
    require(*again == *value);
  }
}

// The number of values directly inside the array that events[begin] opens.
std::uint64_t items(const app::utils::json::Events& events, std::size_t begin) {
  using app::utils::json::Kind;
  std::uint64_t count = 0;
  std::size_t depth = 0;
  for (std::size_t i = begin + 1; i < events.events.size(); ++i) {
    const auto kind = events.events[i].kind;
    if (kind == Kind::key) continue;
    if (depth == 0 && kind != Kind::end_array) ++count;
    if (kind == Kind::begin_array || kind == Kind::begin_object) ++depth;
    if (kind == Kind::end_array || kind == Kind::end_object) {
      if (depth == 0) break;
      --depth;
    }
  }
  return count;
}

// The fast reading of a well-formed text gives the events the positioned
// reading gives, value for value, and counts the items of every array.
void check_events(std::string_view text) {
  using app::utils::json::Events;
  auto fast = Events::parse(text);
  if (fast.positioned) return;
  auto slow = Events::parse_positioned(text);
  require(!fast.failure && !slow.failure && fast.events.size() == slow.events.size());
  for (std::size_t i = 0; i < fast.events.size(); ++i) {
    const auto& a = fast.events[i];
    const auto& b = slow.events[i];
    require(a.kind == b.kind && fast.text(a) == slow.text(b));
    using app::utils::json::Kind;
    if (a.kind == Kind::integer) require(a.integer == b.integer);
    if (a.kind == Kind::unsigned_integer) require(a.unsigned_integer == b.unsigned_integer);
    if (a.kind == Kind::boolean) require(a.boolean == b.boolean);
    if (a.kind == Kind::floating) {
      require(a.floating == b.floating && std::signbit(a.floating) == std::signbit(b.floating));
    }
    if (a.kind == Kind::begin_array) require(a.unsigned_integer == items(slow, i));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_events(text);
  auto call = app::core::hybrid::read_call_wrapper(text);
  if (call) {
    check_value(std::move(call->param));
  } else {
    require(call.error().find(" at line ") != std::string::npos);
  }
  auto answer = app::core::hybrid::read_data_wrapper(text);
  if (answer) {
    check_value(std::move(answer->data));
  } else {
    require(answer.error().find(" at line ") != std::string::npos);
  }
  return 0;
}
