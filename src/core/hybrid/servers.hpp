#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/result.hpp"
#include "utils/json/reader.hpp"
#include "utils/record.hpp"

// The server list as the page shows it, its active server and its node
// delay results: read from the page's JSON texts, and a node written back.
namespace app::core::hybrid {

enum class NodeClass : std::uint8_t { free = 0, vip = 1, svip = 2 };
enum class NodeStatus : std::uint8_t { locked = 0, unavailable = 1, available = 2 };

struct Node {
  std::optional<std::string> icon;
  std::optional<std::string> nation_name;
  std::string display_name;
  // The proxy's name in the core configuration; servers are matched by it.
  std::string proxy_name;
  NodeClass node_class = NodeClass::free;
  NodeStatus status = NodeStatus::locked;
  std::optional<std::vector<std::uint64_t>> delay;
  bool operator==(const Node&) const = default;
};

struct Filter {
  std::int64_t id = 0;
  std::string name;
  std::vector<Node> nodes;
  bool operator==(const Filter&) const = default;
};

struct Label {
  // "none" marks the label of all servers.
  std::string code;
  std::string name;
  std::optional<std::string> icon;
  std::optional<std::string> icon_url;
  std::vector<Filter> filters;
  bool operator==(const Label&) const = default;
};

struct Servers {
  std::vector<Label> labels;
  bool operator==(const Servers&) const = default;
};

// "PROXY-url-test" is the automatic choice.
struct ActiveServer {
  std::string proxy_name;
  bool operator==(const ActiveServer&) const = default;
};

struct DelayTestResultParams {
  std::string proxy_name;
  std::optional<std::int64_t> delay;
  bool operator==(const DelayTestResultParams&) const = default;
};

// The reader's error text when the text is not one such record.
Result<Servers> parse_servers(std::string_view text);
Result<ActiveServer> parse_active_server(std::string_view text);
Result<DelayTestResultParams> parse_delay_test_result(std::string_view text);

// All seven keys in field order; an absent optional field is null.
nlohmann::ordered_json node_json(const Node& node);

}  // namespace app::core::hybrid

namespace app::utils::json {

template <class T>
struct Value;

// 0, 1 or 2; another byte fails with "invalid value: 3, expected one of: 0, 1, 2".
template <>
struct Value<core::hybrid::NodeClass> {
  static std::string expected() { return "u8"; }
  static Result<void> read(Reader& r, core::hybrid::NodeClass& out);
};

template <>
struct Value<core::hybrid::NodeStatus> {
  static std::string expected() { return "u8"; }
  static Result<void> read(Reader& r, core::hybrid::NodeStatus& out);
};

}  // namespace app::utils::json

namespace app::utils::record {

template <>
struct Record<core::hybrid::Node> {
  using T = core::hybrid::Node;
  static constexpr std::string_view name = "Node";
  static constexpr auto members = std::tuple{member("icon", &T::icon),
                                             member("nationName", &T::nation_name),
                                             member("displayName", &T::display_name),
                                             member("proxyName", &T::proxy_name),
                                             member("nodeClass", &T::node_class),
                                             member("status", &T::status),
                                             member("delay", &T::delay)};
};

template <>
struct Record<core::hybrid::Filter> {
  using T = core::hybrid::Filter;
  static constexpr std::string_view name = "Filter";
  static constexpr auto members =
      std::tuple{member("id", &T::id), member("name", &T::name), member("nodes", &T::nodes)};
};

template <>
struct Record<core::hybrid::Label> {
  using T = core::hybrid::Label;
  static constexpr std::string_view name = "Label";
  static constexpr auto members =
      std::tuple{member("code", &T::code), member("name", &T::name), member("icon", &T::icon),
                 member("iconUrl", &T::icon_url), member("filters", &T::filters)};
};

template <>
struct Record<core::hybrid::Servers> {
  static constexpr std::string_view name = "Servers";
  static constexpr auto members = std::tuple{member("labels", &core::hybrid::Servers::labels)};
};

template <>
struct Record<core::hybrid::ActiveServer> {
  static constexpr std::string_view name = "ActiveServer";
  static constexpr auto members =
      std::tuple{member("proxyName", &core::hybrid::ActiveServer::proxy_name)};
};

template <>
struct Record<core::hybrid::DelayTestResultParams> {
  using T = core::hybrid::DelayTestResultParams;
  static constexpr std::string_view name = "DelayTestResultParams";
  static constexpr auto members =
      std::tuple{member("proxyName", &T::proxy_name), member("delay", &T::delay)};
};

}  // namespace app::utils::record
