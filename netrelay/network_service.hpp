#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netrelay/error.hpp"

namespace netrelay {

inline constexpr const char* kTarget = "netrelay::macos";

// One entry of `networksetup -listnetworkserviceorder`.
struct ServiceEntry {
  std::string name;
  std::string hardware_port;
  std::string device;
  bool operator==(const ServiceEntry&) const = default;
};

// The interface named by the first "interface:" line of `route -n get
// default` (lines trimmed); NetworkInterface when there is none.
Result<std::string> parse_default_interface(std::string_view output);

// The listing's entries in order; disabled services, marked (*), included.
std::vector<ServiceEntry> parse_service_order(std::string_view output);

// The name of the first entry whose device is `interface`; NetworkInterface
// when no entry has it.
Result<std::string> find_service(const std::vector<ServiceEntry>& entries,
                                 std::string_view interface);

// The service of the default route's interface, asking `route` and then
// `networksetup`.
Result<std::string> get_network_service();

}  // namespace netrelay
