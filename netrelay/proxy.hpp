#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "netrelay/error.hpp"

namespace netrelay {

// One system proxy setting.
struct SystemProxy {
  std::string host;
  std::string bypass;  // entries separated by ","
  uint16_t port = 0;
  bool enable = false;
  bool operator==(const SystemProxy&) const = default;
};

enum class ProxyKind { Web, SecureWeb, Socks };

// The word `networksetup` uses: "webproxy", "securewebproxy", "socksfirewallproxy".
std::string_view proxy_word(ProxyKind kind);

// The bypass text split at every ",", pieces untrimmed; "" gives one empty piece.
std::vector<std::string> split_bypass(std::string_view bypass);

// "-set<word>" service host port, then "-set<word>state" service on|off.
// Switching off still writes host and port first.
Result<> set_proxy_kind(const SystemProxy& setting, const std::string& service, ProxyKind kind);

// Applies the setting to the service of the default route's interface: the
// SOCKS, web and secure web kinds in this order, then the bypass domains.
// The first failure ends it; kinds applied before stay as they are.
Result<> apply_proxy(const SystemProxy& setting);

}  // namespace netrelay
