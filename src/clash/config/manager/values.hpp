#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clash/config/config.hpp"
#include "clash/config/params.hpp"
#include "clash/servers.hpp"
#include "enhance/port/clash_info.hpp"

// The values the two cores' configuration documents are built from.
namespace app::clash::config::manager {

// Name servers of the outbound route (route 0) and of every other route.
inline const std::vector<std::string> kOutboundNameservers = {"114.114.114.114", "223.5.5.5",
                                                              "119.29.29.29", "8.8.8.8"};
inline const std::vector<std::string> kInboundNameservers = {"8.8.8.8", "8.8.8.4", "1.1.1.1"};

const std::vector<std::string>& nameservers(bool inbound);

// Hosts whose answers must be real addresses (STUN, console NAT tests,
// connectivity checks, a video CDN, the local workgroup).
inline constexpr std::array<std::string_view, 13> kFakeIpFilterHead = {
    "+.stun.*.*",
    "+.stun.*.*.*",
    "+.stun.*.*.*.*",
    "+.stun.*.*.*.*.*",
    "lens.l.google.com",
    "*.n.n.srv.nintendo.net",
    "+.stun.playstation.net",
    "xbox.*.*.microsoft.com",
    "*.*.xboxlive.com",
    "*.msftncsi.com",
    "*.msftconnecttest.com",
    "*.mcdn.bilivideo.cn",
    "WORKGROUP",
};

inline constexpr std::string_view kFakeIpRange = "198.18.0.1/16";
inline constexpr std::string_view kDefaultTestUrl = "http://www.gstatic.com/generate_204";
inline constexpr std::uint64_t kDefaultTestInterval = 300;
inline constexpr std::string_view kUrlTestGroup = "PROXY-url-test";
inline constexpr std::string_view kSelectGroup = "PROXY";
inline constexpr std::string_view kReject = "REJECT";

// The extra core's only rule, appended after its document.
inline constexpr std::string_view kExtraRules = "rules:\n- MATCH,DIRECT";

// One proxy per node, in node order; none without a node.
std::optional<std::vector<Proxy>> build_proxies(const std::optional<Servers>& servers);

// The same proxies as the documents write them, straight from the nodes.
std::optional<NodeProxies> node_proxies(const std::optional<Servers>& servers);

// Whether a document lists at least one proxy.
bool has_proxies(const Config& config);

// The fixed head, then every node server that is a name, once, in order.
std::vector<std::string> fake_ip_filter(const std::optional<Servers>& servers);

// "PROXY-url-test" and "PROXY"; none without a node.
std::optional<std::vector<ProxyGroup>> build_proxy_groups(const UpdateConfigParams& params);

// The main core's document, without rules. Its long lists start in the room
// that keep_list_rooms() kept.
Config main_config(const UpdateConfigParams& params, const enhance::port::ClashInfo& info);

// Empties the lists of a written document that are as long as the node list
// (the fake-ip filter, the groups' members) and keeps their room for the next
// one: at 100,000 nodes each is megabytes, fresh pages each time otherwise.
void keep_list_rooms(Config& config);

// The extra core's document, without its rule.
Config extra_config(const std::optional<Servers>& servers, bool inbound,
                    const enhance::port::ClashInfo& info);

}  // namespace app::clash::config::manager
