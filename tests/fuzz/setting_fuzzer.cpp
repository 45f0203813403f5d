// libFuzzer entry: "setting.yaml". Every input gives a record or nothing (the
// defaults); a record written in the file form reads back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "enhance/setting.hpp"

namespace {

using app::enhance::setting::Setting;

bool same_coordinate(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (std::isnan(*a) ? std::isnan(*b) : *a == *b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto setting = Setting::parse(text);
  if (!setting) return 0;
  const auto again = Setting::parse(setting->to_yaml());
  if (!again || again->system_proxy_bypass != setting->system_proxy_bypass ||
      again->enable_auto_launch != setting->enable_auto_launch ||
      again->enable_silent_start != setting->enable_silent_start ||
      !same_coordinate(again->window_position.x, setting->window_position.x) ||
      !same_coordinate(again->window_position.y, setting->window_position.y)) {
    std::abort();
  }
  return 0;
}
