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

namespace {

using app::core::hybrid::HybridValue;

void require(bool ok) {
  if (!ok) std::abort();
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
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
