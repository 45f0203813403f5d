// libFuzzer entry: the core's traffic messages. Every text gives a sample or
// an error text; a sample written back as the core writes it reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "clash/traffic/traffic.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto sample = app::clash::traffic::parse_traffic(text);
  if (!sample) {
    if (sample.error().empty()) std::abort();
    return 0;
  }
  const auto again = app::clash::traffic::parse_traffic(
      "{\"up\":" + std::to_string(sample->up) + ",\"down\":" + std::to_string(sample->down) + "}");
  if (!again || again->up != sample->up || again->down != sample->down) std::abort();
  return 0;
}
