#include "clash/servers.hpp"

#include <utility>

namespace app::clash {

config::Proxy to_proxy(const Node& node, std::string name) {
  config::Proxy proxy;
  static_cast<config::ProxyParams&>(proxy) = node;
  proxy.name = std::move(name);
  return proxy;
}

}  // namespace app::clash
