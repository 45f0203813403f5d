// libFuzzer entry: the page's configuration options, read as the bridge reads
// them. Every input must give a record or a reader error with its position;
// a record with finite numbers must write back to JSON and read again as
// the same record.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "clash/config/params.hpp"
#include "utils/json/write.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto params = app::clash::config::read_update_config_params(text);
  if (!params) {
    if (params.error().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  // JSON has no infinity: a 32-bit percent beyond its range has no JSON form.
  const auto& test = params->test_config;
  if (test && test->auto_test_percent && !std::isfinite(*test->auto_test_percent)) return 0;
  const auto json = app::utils::json::to_json(*params).dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  const auto again = app::clash::config::read_update_config_params(json);
  if (!again || !(*again == *params)) std::abort();
  return 0;
}
