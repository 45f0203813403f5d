// libFuzzer entry: what `route -n get default` and
// `networksetup -listnetworkserviceorder` print, read as the system proxy
// reads them to find its network service. The input is split at its first
// NUL byte: the route output before it, the service listing after it. The
// service found is always one the listing named for the interface found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "netrelay/command.hpp"
#include "netrelay/network_service.hpp"

namespace {

std::string_view route_output;
std::string_view listing;

}  // namespace

// The commands' outputs come from the input, not from running them.
namespace netrelay {
Result<std::string> run_command(const std::string& program, const std::vector<std::string>&) {
  return std::string(program == "route" ? route_output : listing);
}
}  // namespace netrelay

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\0');
  route_output = input.substr(0, split);
  listing = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  const auto service = netrelay::get_network_service();
  const auto interface = netrelay::parse_default_interface(route_output);
  const auto entries = netrelay::parse_service_order(listing);
  for (const auto& e : entries) {
    if (e.name.empty() && e.device.empty() && e.hardware_port.empty()) continue;
  }
  if (!service) {
    (void)service.error().text();
    return 0;
  }
  if (!interface) std::abort();
  const auto found = netrelay::find_service(entries, *interface);
  if (!found || *found != *service) std::abort();
  return 0;
}
