#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "clash/config/proxy.hpp"
#include "utils/record.hpp"

// The server list that the page hands over for the core configuration.
namespace app::clash {

// One server of the service: its own five members and the proxy parameters.
struct Node : config::ProxyParams {
  std::int64_t id = 0;
  bool available = false;
  std::int32_t node_class = 0;
  std::string name;
  std::optional<std::string> nation;
  bool operator==(const Node&) const = default;
};

// A list of many thousand nodes is tens of megabytes in one piece, which
// would be fresh pages on every update: an ended list leaves its room to the
// next one read.
struct Servers {
  Servers();
  explicit Servers(std::vector<Node> nodes);
  Servers(const Servers&) = default;
  Servers(Servers&&) noexcept = default;
  Servers& operator=(const Servers&) = default;
  Servers& operator=(Servers&&) noexcept = default;
  ~Servers();

  std::vector<Node> nodes;
  bool operator==(const Servers&) const = default;
};

// The node's proxy under the given name: every proxy parameter copied as it is.
config::Proxy to_proxy(const Node& node, std::string name);

// A node's proxy name: its name, "_" and its class.
std::string proxy_name(const Node& node);

// The proxies of a node list, each named by proxy_name(), written straight
// from the nodes: one list rather than a copy of it. The nodes outlive it.
struct NodeProxies {
  std::span<const Node> nodes;
  bool operator==(const NodeProxies& other) const;
};

// The JSON form of the proxies, as the list of Proxy records they stand for.
void to_json(nlohmann::ordered_json& out, const NodeProxies& proxies);

}  // namespace app::clash

namespace app::utils::record {

template <>
struct Record<clash::Node> {
  using T = clash::Node;
  static constexpr std::string_view name = "Node";
  static constexpr auto members =
      std::tuple_cat(std::tuple{member("id", &T::id), member("available", &T::available),
                                member("node_class", &T::node_class), member("name", &T::name),
                                member("nation", &T::nation)},
                     clash::config::proxy_param_members);
};

template <>
struct Record<clash::Servers> {
  static constexpr std::string_view name = "Servers";
  static constexpr auto members = std::tuple{member("nodes", &clash::Servers::nodes)};
};

}  // namespace app::utils::record
