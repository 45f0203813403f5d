/*
 * Recycles node-list storage and turns nodes into named proxies for JSON. A default-made Servers
 * starts from KeptNodes::take(), and every destructor hands its vector to KeptNodes::give(),
 * moved-from ones included.
 */
#include "clash/servers.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "utils/json/write.hpp"
#include "utils/kept_room.hpp"

namespace app::clash {

namespace {

using KeptNodes = utils::KeptRoom<std::vector<Node>>;

}  // namespace

Servers::Servers() : nodes(KeptNodes::take()) {}

Servers::Servers(std::vector<Node> nodes) : nodes(std::move(nodes)) {}

Servers::~Servers() {
  KeptNodes::give(nodes);
}

config::Proxy to_proxy(const Node& node, std::string name) {
  config::Proxy proxy;
  // Assigning through the ProxyParams base copies only the proxy parameters; id, availability,
  // class, name and nation stay out.
  static_cast<config::ProxyParams&>(proxy) = node;
  proxy.name = std::move(name);
  return proxy;
}

std::string proxy_name(const Node& node) {
  // Example: name "HK" with class 2 gives "HK_2".
  return node.name + "_" + std::to_string(node.node_class);
}

bool NodeProxies::operator==(const NodeProxies& other) const {
  return std::ranges::equal(nodes, other.nodes);
}

void to_json(nlohmann::ordered_json& out, const NodeProxies& proxies) {
  out = nlohmann::ordered_json::array();
  for (const auto& node : proxies.nodes) {
    out.push_back(utils::json::to_json(to_proxy(node, proxy_name(node))));
  }
}

}  // namespace app::clash
