/*
 * Builds the configuration values for the two cores. The main core gets DNS with a fake-ip filter,
 * an optional tun section, node proxies and two proxy groups. The extra core gets only DNS and
 * node proxies. The filter and group member lists grow with the node count, so they start from
 * kept lists taken here, and keep_list_rooms hands them back once the document is written.
 */
#include "clash/config/manager/values.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include "utils/kept_room.hpp"

namespace app::clash::config::manager {

namespace {

bool is_ip_address(const std::string& text) {
  // The parser reads a C string: a NUL would hide what follows it.
  if (text.find('\0') != std::string::npos) return false;
  // Sixteen bytes hold either an IPv4 or an IPv6 address.
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// A node's server text, a view of the node's own, and the node's place.
struct ServerName {
  std::string_view text;
  // The node's index breaks ties between equal names and later restores node order once duplicates
  // are gone.
  std::size_t at = 0;
};
struct ServerNamesRoom {};
using KeptNames = utils::KeptRoom<std::vector<ServerName>, ServerNamesRoom>;

struct FilterRoom {};
struct MembersRoom {};
struct SelectRoom {};
using KeptFilter = utils::KeptRoom<std::vector<std::string>, FilterRoom>;
using KeptMembers = utils::KeptRoom<std::vector<std::string>, MembersRoom>;
using KeptSelect = utils::KeptRoom<std::vector<std::string>, SelectRoom>;

bool has_nodes(const std::optional<Servers>& servers) {
  return servers && !servers->nodes.empty();
}

}  // namespace

const std::vector<std::string>& nameservers(bool inbound) {
  return inbound ? kInboundNameservers : kOutboundNameservers;
}

std::optional<std::vector<Proxy>> build_proxies(const std::optional<Servers>& servers) {
  // A missing server list and an empty node list both give no proxies rather than an empty list.
  if (!has_nodes(servers)) return std::nullopt;
  std::vector<Proxy> proxies;
  proxies.reserve(servers->nodes.size());
  for (const auto& node : servers->nodes) proxies.push_back(to_proxy(node, proxy_name(node)));
  return proxies;
}

std::optional<NodeProxies> node_proxies(const std::optional<Servers>& servers) {
  if (!has_nodes(servers)) return std::nullopt;
  return NodeProxies{servers->nodes};
}

bool has_proxies(const Config& config) {
  return (config.proxies && !config.proxies->empty()) ||
         (config.node_proxies && !config.node_proxies->nodes.empty());
}

std::vector<std::string> fake_ip_filter(const std::optional<Servers>& servers) {
  // Starts from the kept list and overwrites it with the fixed head, so the head always comes
  // first.
  auto filter = KeptFilter::take();
  filter.assign(kFakeIpFilterHead.begin(), kFakeIpFilterHead.end());
  // Without a server list the filter holds only the 13 head entries.
  if (!servers) return filter;
  // The servers that are names, each with its node's place, sorted so that
  // equal names lie together with the first met first: one list kept from
  // call to call, where a hash set took a heap block per node each time.
  auto names = KeptNames::take();
  const auto& nodes = servers->nodes;
  names.reserve(nodes.size());
  for (std::size_t at = 0; at < nodes.size(); ++at) {
    // IP literals need no filter entry; only names are collected.
    if (!is_ip_address(nodes[at].server)) names.push_back({nodes[at].server, at});
  }
  std::ranges::sort(names, [](const ServerName& a, const ServerName& b) {
    return a.text != b.text ? a.text < b.text : a.at < b.at;
  });
  auto kept = names.begin();
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (it != names.begin() && it->text == std::prev(it)->text) continue;
    // A name already in the head is not added a second time.
    if (std::ranges::find(kFakeIpFilterHead, it->text) != kFakeIpFilterHead.end()) continue;
    *kept++ = *it;
  }
  names.erase(kept, names.end());
  // Node indexes are unique, so this sort restores node order: the example ends as a.com, b.com
  // after the head.
  std::ranges::sort(names, {}, &ServerName::at);
  filter.reserve(filter.size() + names.size());
  // Each view is copied into an owned string before the names list is handed back.
  for (const auto& name : names) filter.emplace_back(name.text);
  KeptNames::give(names);
  return filter;
}

std::optional<std::vector<ProxyGroup>> build_proxy_groups(const UpdateConfigParams& params) {
  if (!has_nodes(params.servers)) return std::nullopt;
  const auto& nodes = params.servers->nodes;
  const auto& test = params.test_config;

  const std::vector<std::string>* nations = nullptr;
  // The nation list comes from the test config for this route; without a test config every node
  // joins.
  if (test) nations = &test->auto_test_nation.for_route(params.route);
  auto members = KeptMembers::take();
  members.reserve(nodes.size());
  for (const auto& node : nodes) {
    // A node joins when there is no nation list, the list is empty, or its nation is on the list.
    // With nations {JP}, a JP node joins, while a US node and a node with no nation do not.
    const bool joins = nations == nullptr || nations->empty() ||
                       (node.nation && std::ranges::find(*nations, *node.nation) != nations->end());
    if (joins) members.push_back(proxy_name(node));
  }

  ProxyGroup auto_group;
  auto_group.name = kUrlTestGroup;
  if (members.empty()) {
    // The empty list goes back at once, since this group holds REJECT instead.
    KeptMembers::give(members);
    auto_group.type = ProxyGroupType::select;
    auto_group.proxies = {std::string(kReject)};
  } else {
    auto_group.type = ProxyGroupType::url_test;
    auto_group.proxies = std::move(members);
    if (test) {
      auto_group.url = test->test_url.for_route(params.route);
      auto_group.interval = test->auto_test_interval;
      auto_group.auto_select_percent = test->auto_test_percent;
      auto_group.tolerance = test->auto_test_deviation;
    } else {
      // Without a test config only the default URL and interval are set; the percent and tolerance
      // stay unset.
      auto_group.url = kDefaultTestUrl;
      auto_group.interval = kDefaultTestInterval;
    }
  }

  ProxyGroup select;
  select.name = kSelectGroup;
  select.type = ProxyGroupType::select;
  select.proxies = KeptSelect::take();
  select.proxies.reserve(nodes.size() + 1);
  // The select group lists the url-test group first, then every node regardless of nation, hence
  // room for one more than the node count.
  select.proxies.emplace_back(kUrlTestGroup);
  for (const auto& node : nodes) select.proxies.push_back(proxy_name(node));

  std::vector<ProxyGroup> groups;
  groups.push_back(std::move(auto_group));
  groups.push_back(std::move(select));
  return groups;
}

Config main_config(const UpdateConfigParams& params, const enhance::port::ClashInfo& info) {
  Config config;
  config.mixed_port = info.mixed_port;
  config.mode = "rule";
  config.external_controller = info.controller;
  config.secret = info.secret;
  config.external_ui = "ui";

  Dns dns;
  dns.enable = true;
  dns.use_hosts = true;
  // Any route other than the out route counts as inbound.
  dns.nameserver = nameservers(!is_out_route(params.route));
  // An empty enhanced mode leaves the DNS field at its default.
  if (!params.enhanced_mode.empty()) dns.enhanced_mode = params.enhanced_mode;
  dns.fake_ip_range = kFakeIpRange;
  dns.fake_ip_filter = fake_ip_filter(params.servers);
  config.dns = std::move(dns);

  if (params.enable_tun) {
    config.tun = Tun{.enable = true,
                     .stack = "gvisor",
                     .dns_hijack = std::vector<std::string>{"any:53"},
                     .auto_route = true,
                     .auto_detect_interface = true};
  }
  config.node_proxies = node_proxies(params.servers);
  config.proxy_groups = build_proxy_groups(params);
  return config;
}

void keep_list_rooms(Config& config) {
  if (config.dns && config.dns->fake_ip_filter) KeptFilter::give(*config.dns->fake_ip_filter);
  // Two groups is the shape that build_proxy_groups returns, so the first group's members and the
  // second group's list each go back to their own room.
  if (config.proxy_groups && config.proxy_groups->size() == 2) {
    KeptMembers::give((*config.proxy_groups)[0].proxies);
    KeptSelect::give((*config.proxy_groups)[1].proxies);
  }
}

Config extra_config(const std::optional<Servers>& servers, bool inbound,
                    const enhance::port::ClashInfo& info) {
  Config config;
  config.mixed_port = info.mixed_port;
  config.mode = "rule";
  config.external_controller = info.controller;
  config.secret = info.secret;

  Dns dns;
  dns.enable = true;
  // Unlike the main core, the extra core sets no hosts use, fake-ip filter, groups or external UI.
  dns.use_hosts = false;
  dns.nameserver = nameservers(inbound);
  config.dns = std::move(dns);

  config.node_proxies = node_proxies(servers);
  return config;
}

}  // namespace app::clash::config::manager
