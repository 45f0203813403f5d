// libFuzzer entry: the page's server list, active server and node delay
// records. Every input gives a record or a reader error with its position; a
// server list writes back to JSON that reads as the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/hybrid/servers.hpp"
#include "require.hpp"
#include "utils/json/write.hpp"

namespace {

template <class T>
bool failed_cleanly(const app::Result<T>& got) {
  return !got && got.error().find(" at line ") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto servers = app::core::hybrid::parse_servers(text);
  if (servers) {
    // Nodes as the tray writes them back to the page, nulls included.
    auto json = app::utils::json::to_json(*servers);
    for (std::size_t l = 0; l < servers->labels.size(); ++l) {
      const auto& filters = servers->labels[l].filters;
      for (std::size_t f = 0; f < filters.size(); ++f) {
        for (std::size_t n = 0; n < filters[f].nodes.size(); ++n) {
          json["labels"][l]["filters"][f]["nodes"][n] =
              app::core::hybrid::node_json(filters[f].nodes[n]);
        }
      }
    }
    const auto again = app::core::hybrid::parse_servers(json.dump());
    require(again && *again == *servers);
  } else {
    require(failed_cleanly(servers));
  }
  const auto active = app::core::hybrid::parse_active_server(text);
  require(active || failed_cleanly(active));
  const auto delay = app::core::hybrid::parse_delay_test_result(text);
  require(delay || failed_cleanly(delay));
  return 0;
}
