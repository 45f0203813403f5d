#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "clash/config/proxy.hpp"
#include "clash/servers.hpp"
#include "platform/result.hpp"
#include "utils/record.hpp"

// One core's configuration document, written as YAML under the core's keys.
namespace app::clash::config {

struct Dns {
  bool enable = false;
  std::optional<bool> use_hosts;
  std::optional<std::vector<std::string>> default_nameserver;
  std::vector<std::string> nameserver;
  std::optional<std::vector<std::string>> fallback;
  std::optional<std::string> enhanced_mode;
  std::optional<std::string> fake_ip_range;
  std::optional<std::vector<std::string>> fake_ip_filter;
  bool operator==(const Dns&) const = default;
};

// Written to the document, and read back from the running core's configuration.
struct Tun {
  bool enable = false;
  std::string stack;
  std::optional<std::vector<std::string>> dns_hijack;
  bool auto_route = false;
  bool auto_detect_interface = false;
  bool operator==(const Tun&) const = default;
};

enum class ProxyGroupType { select, url_test };

// "select" or "url-test".
std::string_view to_str(ProxyGroupType type);

struct ProxyGroup {
  std::string name;
  ProxyGroupType type = ProxyGroupType::select;
  std::vector<std::string> proxies;
  std::optional<std::string> url;
  std::optional<std::uint64_t> interval;
  std::optional<float> auto_select_percent;
  std::optional<std::int32_t> tolerance;
  bool operator==(const ProxyGroup&) const = default;
};

struct Config {
  std::optional<std::uint16_t> port;
  std::optional<std::uint16_t> socks_port;
  std::optional<std::uint16_t> mixed_port;
  std::string mode;
  std::string external_controller;
  std::string secret;
  std::optional<std::string> external_ui;
  std::optional<Dns> dns;
  std::optional<Tun> tun;
  std::optional<std::vector<Proxy>> proxies;
  // The same list written from a node list in place of `proxies`; a
  // document has one of the two.
  std::optional<NodeProxies> node_proxies;
  std::optional<std::vector<ProxyGroup>> proxy_groups;
  bool operator==(const Config&) const = default;
};

// The read form of the running core's configuration: its `tun` alone.
struct RunningConfig {
  std::optional<Tun> tun;
  bool operator==(const RunningConfig&) const = default;
};

// The document as one top-level block mapping, no document marker, ending
// with a line break so that appended top-level keys continue the mapping.
// Written into the room a previous document left with keep_config_room().
std::string write_config_yaml(const Config& config);

// Empties a written document and keeps its room for the next one: the main
// document of a long node list is megabytes, fresh pages each time otherwise.
void keep_config_room(std::string& document);

// The running configuration from the core's JSON reply: every key but `tun`
// is skipped; `tun` missing or null is absent.
Result<std::optional<Tun>> read_running_config(std::string_view json);

// Compact JSON for the page: {"tun":{...}} when present, {} otherwise;
// `dns-hijack` only when present.
std::string write_running_config_json(const RunningConfig& config);
std::string write_tun_json(const Tun& tun);

}  // namespace app::clash::config

namespace app::utils::record {

template <>
struct Record<clash::config::Dns> {
  using T = clash::config::Dns;
  static constexpr std::string_view name = "Dns";
  static constexpr auto members = std::tuple{
      member("enable", &T::enable),
      member("use-hosts", &T::use_hosts),
      member("default-nameserver", &T::default_nameserver),
      member("nameserver", &T::nameserver),
      member("fallback", &T::fallback),
      member("enhanced-mode", &T::enhanced_mode),
      member("fake-ip-range", &T::fake_ip_range),
      member("fake-ip-filter", &T::fake_ip_filter),
  };
};

template <>
struct Record<clash::config::Tun> {
  using T = clash::config::Tun;
  static constexpr std::string_view name = "Tun";
  static constexpr auto members = std::tuple{
      member("enable", &T::enable),
      member("stack", &T::stack),
      member("dns-hijack", &T::dns_hijack),
      member("auto-route", &T::auto_route),
      member("auto-detect-interface", &T::auto_detect_interface),
  };
};

template <>
struct Record<clash::config::ProxyGroup> {
  using T = clash::config::ProxyGroup;
  static constexpr std::string_view name = "ProxyGroup";
  static constexpr auto members = std::tuple{
      member("name", &T::name),           member("type", &T::type),
      member("proxies", &T::proxies),     member("url", &T::url),
      member("interval", &T::interval),   member("auto-select-percent", &T::auto_select_percent),
      member("tolerance", &T::tolerance),
  };
};

template <>
struct Record<clash::config::Config> {
  using T = clash::config::Config;
  static constexpr std::string_view name = "Config";
  static constexpr auto members = std::tuple{
      member("port", &T::port),
      member("socks-port", &T::socks_port),
      member("mixed-port", &T::mixed_port),
      member("mode", &T::mode),
      member("external-controller", &T::external_controller),
      member("secret", &T::secret),
      member("external-ui", &T::external_ui),
      member("dns", &T::dns),
      member("tun", &T::tun),
      member("proxies", &T::proxies),
      member("proxies", &T::node_proxies),
      member("proxy-groups", &T::proxy_groups),
  };
};

template <>
struct Record<clash::config::RunningConfig> {
  static constexpr std::string_view name = "Config";
  static constexpr auto members = std::tuple{member("tun", &clash::config::RunningConfig::tun)};
};

}  // namespace app::utils::record
