/*
 * Reads a configuration file into a Config, checking it as it goes and stopping at the first fault
 * with a message that names the place. load_config rejects a missing, unreadable or blank file,
 * parse_config turns yaml-cpp exceptions into messages with line numbers, and Checker::run walks
 * the sections in a fixed order. The sections share two pieces of state: config_, which collects
 * what is kept, and names_, which holds every proxy and group name claimed so far. Rules and group
 * members can be checked only after proxies and groups are collected. Many keys (dns, proxy
 * options, group timing) are checked for their kind and then dropped.
 */
#include "standin/core/config_check.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

#include "standin/core/log.hpp"
#include "standin/core/yaml_values.hpp"

namespace standin::core {

namespace fs = std::filesystem;
using platform::fail;
using platform::Result;

namespace {

// Proxy type words that are accepted; any other type fails in proxies().
constexpr std::array kProxyTypes = {"ss",       "ssr",       "vmess", "vless",
                                    "trojan",   "socks5",    "http",  "snell",
                                    "hysteria", "hysteria2", "tuic",  "wireguard"};
constexpr std::array kGroupTypes = {"select", "url-test", "fallback", "load-balance", "relay"};
constexpr std::array kRuleTypes = {
    "DOMAIN",   "DOMAIN-SUFFIX", "DOMAIN-KEYWORD", "DOMAIN-REGEX", "GEOSITE",
    "GEOIP",    "IP-CIDR",       "IP-CIDR6",       "SRC-IP-CIDR",  "SRC-PORT",
    "DST-PORT", "IN-PORT",       "PROCESS-NAME",   "PROCESS-PATH", "NETWORK"};
// Proxy keys that are only checked for their kind by proxy_options; ProxyEntry keeps only name,
// type, server and port.
constexpr std::array kProxyTextKeys = {
    "cipher",  "username", "password", "psk",      "uuid",       "interface-name", "servername",
    "network", "sni",      "obfs",     "protocol", "obfs-param", "protocol-param", "plugin"};
constexpr std::array kProxyIntKeys = {"alterId", "routing-mark", "version"};
constexpr std::array kProxyBoolKeys = {"udp", "tls", "skip-cert-verify"};
constexpr std::array kProxyMapKeys = {"plugin-opts", "h2-opts",   "http-opts",
                                      "ws-opts",     "grpc-opts", "obfs-opts"};

// Each const char* element is compared with the string_view by content, not by pointer.
template <class List>
bool contains(const List& list, std::string_view word) {
  return std::ranges::find(list, word) != std::end(list);
}

// Strips spaces and tabs from both ends; an all-blank input gives an empty string. Example: "
// DIRECT\t" becomes "DIRECT".
std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// Turns the YAML tree into a `Config`, stopping at the first fault.
class Checker {
 public:
  // home_dir_ is the base for a relative external-ui path.
  explicit Checker(fs::path home_dir) : home_dir_(std::move(home_dir)) {}

  // The order matters: groups() needs the proxies already in config_ and names_, and rules() needs
  // both proxies and groups for known_target. config_ is moved out, so a Checker is meant to run
  // only once.
  Result<Config> run(const YAML::Node& root) {
    if (!root.IsMap()) return fail("configuration is not a mapping");
    if (auto r = unique_keys(root, "configuration"); !r) return fail(r.error());
    if (auto r = general(root); !r) return fail(r.error());
    if (auto r = dns(root["dns"]); !r) return fail(r.error());
    if (auto r = tun(root["tun"]); !r) return fail(r.error());
    if (auto r = proxies(root["proxies"]); !r) return fail(r.error());
    if (auto r = groups(root["proxy-groups"]); !r) return fail(r.error());
    if (auto r = rules(root["rules"]); !r) return fail(r.error());
    return std::move(config_);
  }

 private:
  Result<void> general(const YAML::Node& root) {
    // Pointers into config_, so that one loop reads and stores all three ports.
    const std::pair<const char*, std::optional<std::uint16_t>*> ports[] = {
        {"port", &config_.port},
        {"socks-port", &config_.socks_port},
        {"mixed-port", &config_.mixed_port}};
    for (auto [key, slot] : ports) {
      if (absent(root[key])) continue;
      auto p = read_port(root[key], fmt::format("'{}'", key), 0);
      if (!p) return fail(p.error());
      // A port of 0 leaves the field unset, just as if the key were absent.
      if (*p != 0) *slot = *p;
    }
    if (!absent(root["mode"])) {
      auto text = read_text(root["mode"], "'mode'");
      if (!text) return fail(text.error());
      auto mode = mode_from_text(*text);
      if (!mode) return fail(fmt::format("unknown mode '{}' (rule, global or direct)", *text));
      config_.mode = *mode;
    }
    if (!absent(root["log-level"])) {
      auto text = read_text(root["log-level"], "'log-level'");
      if (!text) return fail(text.error());
      if (!log::level_from_text(*text)) {
        return fail(fmt::format("unknown log-level '{}'", *text));
      }
      config_.log_level = *text;
    }
    // ipv6 must be a boolean, but only allow-lan is stored.
    for (const char* key : {"allow-lan", "ipv6"}) {
      if (absent(root[key])) continue;
      auto b = read_bool(root[key], fmt::format("'{}'", key));
      if (!b) return fail(b.error());
      if (std::string_view(key) == "allow-lan") config_.allow_lan = *b;
    }
    if (!absent(root["external-controller"])) {
      auto text = read_text(root["external-controller"], "'external-controller'");
      if (!text) return fail(text.error());
      const auto colon = text->rfind(':');
      long long port = 0;
      const bool ok =
          colon != std::string::npos &&
          std::from_chars(text->data() + colon + 1, text->data() + text->size(), port).ptr ==
              text->data() + text->size() &&
          colon + 1 < text->size() && port >= 1 && port <= 65535;
      if (!ok) return fail(fmt::format("'external-controller' must be host:port, not '{}'", *text));
      config_.external_controller = *text;
    }
    if (!absent(root["secret"])) {
      auto text = read_text(root["secret"], "'secret'");
      if (!text) return fail(text.error());
      config_.secret = *text;
    }
    if (!absent(root["external-ui"])) {
      auto text = read_text(root["external-ui"], "'external-ui'");
      if (!text) return fail(text.error());
      // A relative path is joined to home_dir_ and then normalised: "ui/../dash" under "/home/x"
      // becomes "/home/x/dash". Because the error_code overload is used, a path that cannot be
      // examined counts as missing.
      fs::path ui = fs::path(*text).is_absolute() ? fs::path(*text) : home_dir_ / *text;
      ui = fs::absolute(ui).lexically_normal();
      std::error_code ec;
      if (!fs::is_directory(ui, ec)) {
        return fail(fmt::format("external-ui directory {} does not exist", ui.string()));
      }
      config_.external_ui = ui;
    }
    return {};
  }

  // Nothing from dns is stored. The only link between keys is that an enabled dns fails when
  // nameserver is missing or is an empty list.
  Result<void> dns(const YAML::Node& n) {
    if (absent(n)) return {};
    if (!n.IsMap()) return fail("'dns' must be a mapping");
    if (auto r = unique_keys(n, "dns"); !r) return r;
    bool enable = false;
    for (const char* key : {"enable", "use-hosts", "ipv6"}) {
      if (absent(n[key])) continue;
      auto b = read_bool(n[key], fmt::format("dns: '{}'", key));
      if (!b) return fail(b.error());
      // The last value read for enable wins; use-hosts and ipv6 are only type-checked.
      if (std::string_view(key) == "enable") enable = *b;
    }
    std::size_t name_servers = 0;
    for (const char* key : {"default-nameserver", "nameserver", "fallback", "fake-ip-filter"}) {
      if (absent(n[key])) continue;
      auto list = read_text_list(n[key], fmt::format("dns: '{}'", key));
      if (!list) return fail(list.error());
      if (std::string_view(key) == "nameserver") name_servers = list->size();
    }
    if (!absent(n["enhanced-mode"])) {
      auto text = read_text(n["enhanced-mode"], "dns: 'enhanced-mode'");
      if (!text) return fail(text.error());
      if (*text != "normal" && *text != "fake-ip" && *text != "redir-host") {
        return fail(fmt::format("dns: unknown enhanced-mode '{}'", *text));
      }
    }
    if (!absent(n["fake-ip-range"])) {
      auto text = read_text(n["fake-ip-range"], "dns: 'fake-ip-range'");
      if (!text) return fail(text.error());
      if (!valid_cidr(*text)) return fail(fmt::format("dns: invalid fake-ip-range '{}'", *text));
    }
    if (enable && name_servers == 0) return fail("dns: an enabled dns needs a nameserver");
    return {};
  }

  // A tun mapping that is present sets config_.tun even when enable is false. The stack word is
  // compared without regard to case but kept as written, so "GVisor" is accepted and stored as
  // "GVisor".
  Result<void> tun(const YAML::Node& n) {
    if (absent(n)) return {};
    if (!n.IsMap()) return fail("'tun' must be a mapping");
    if (auto r = unique_keys(n, "tun"); !r) return r;
    TunSection t;
    const std::pair<const char*, bool*> flags[] = {
        {"enable", &t.enable},
        {"auto-route", &t.auto_route},
        {"auto-detect-interface", &t.auto_detect_interface}};
    for (auto [key, slot] : flags) {
      if (absent(n[key])) continue;
      auto b = read_bool(n[key], fmt::format("tun: '{}'", key));
      if (!b) return fail(b.error());
      *slot = *b;
    }
    if (!absent(n["stack"])) {
      auto text = read_text(n["stack"], "tun: 'stack'");
      if (!text) return fail(text.error());
      std::string lower = *text;
      // The lambda takes unsigned char, so a byte above 0x7f reaches tolower as a non-negative
      // value.
      std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower != "system" && lower != "gvisor" && lower != "mixed") {
        return fail(fmt::format("tun: unknown stack '{}'", *text));
      }
      t.stack = *text;
    }
    if (!absent(n["dns-hijack"])) {
      auto list = read_text_list(n["dns-hijack"], "tun: 'dns-hijack'");
      if (!list) return fail(list.error());
      t.dns_hijack = std::move(*list);
    }
    config_.tun = std::move(t);
    return {};
  }

  // Proxies and groups share one namespace: a group cannot reuse a proxy's name, and DIRECT and
  // REJECT are reserved. A reserved name is also reported as a duplicate.
  Result<void> claim_name(const std::string& name, std::string_view what) {
    if (name == kDirect || name == kReject || !names_.insert(name).second) {
      return fail(fmt::format("duplicate {} name '{}'", what, name));
    }
    return {};
  }

  // The name is claimed only after every other check of the entry has passed. A faulty proxy is
  // therefore reported for its own fault, and a later proxy with the same name still counts as the
  // duplicate.
  Result<void> proxies(const YAML::Node& n) {
    if (absent(n)) return {};
    if (!n.IsSequence()) return fail("'proxies' must be a list");
    for (std::size_t i = 0; i < n.size(); ++i) {
      const YAML::Node p = n[i];
      // at labels the entry by its position; named adds the name once it is known, for example
      // "proxies[2] 'hk': 'port'".
      const std::string at = fmt::format("proxies[{}]", i);
      if (!p.IsMap()) return fail(fmt::format("{} must be a mapping", at));
      if (auto r = unique_keys(p, at); !r) return r;
      ProxyEntry entry;
      for (const char* key : {"name", "type", "server"}) {
        if (absent(p[key])) return fail(fmt::format("{}: missing '{}'", at, key));
      }
      auto name = read_text(p["name"], at + ": 'name'");
      if (!name) return fail(name.error());
      entry.name = *name;
      const std::string named = fmt::format("{} '{}'", at, entry.name);
      auto type = read_text(p["type"], named + ": 'type'");
      if (!type) return fail(type.error());
      if (!contains(kProxyTypes, *type)) {
        return fail(fmt::format("{}: unsupported proxy type '{}'", named, *type));
      }
      entry.type = *type;
      auto server = read_text(p["server"], named + ": 'server'");
      if (!server) return fail(server.error());
      // An empty server string is reported as if the key were missing.
      if (server->empty()) return fail(fmt::format("{}: missing 'server'", named));
      entry.server = *server;
      if (absent(p["port"])) return fail(fmt::format("{}: missing 'port'", named));
      auto port = read_port(p["port"], named + ": 'port'", 1);
      if (!port) return fail(port.error());
      entry.port = *port;
      if (auto r = proxy_options(p, named); !r) return r;
      if (auto r = claim_name(entry.name, "proxy"); !r) return r;
      config_.proxies.push_back(std::move(entry));
    }
    return {};
  }

  // Checks the optional keys' kinds only; their values are never kept. alpn must be a list of
  // texts, and each of the *-opts keys must be a mapping, whatever it holds.
  static Result<void> proxy_options(const YAML::Node& p, const std::string& named) {
    for (const char* key : kProxyTextKeys) {
      if (absent(p[key])) continue;
      if (auto r = read_text(p[key], fmt::format("{}: '{}'", named, key)); !r)
        return fail(r.error());
    }
    for (const char* key : kProxyIntKeys) {
      if (absent(p[key])) continue;
      if (auto r = read_int(p[key], fmt::format("{}: '{}'", named, key), INT64_MIN, INT64_MAX,
                            "an integer");
          !r) {
        return fail(r.error());
      }
    }
    for (const char* key : kProxyBoolKeys) {
      if (absent(p[key])) continue;
      if (auto r = read_bool(p[key], fmt::format("{}: '{}'", named, key)); !r)
        return fail(r.error());
    }
    if (!absent(p["alpn"])) {
      if (auto r = read_text_list(p["alpn"], named + ": 'alpn'"); !r) return fail(r.error());
    }
    for (const char* key : kProxyMapKeys) {
      if (absent(p[key])) continue;
      if (!p[key].IsMap()) return fail(fmt::format("{}: '{}' must be a mapping", named, key));
    }
    return {};
  }

  // Runs in two passes: the first checks and collects every group and claims its name, and the
  // later loops check members and loops.
  Result<void> groups(const YAML::Node& n) {
    if (absent(n)) return {};
    if (!n.IsSequence()) return fail("'proxy-groups' must be a list");
    for (std::size_t i = 0; i < n.size(); ++i) {
      const YAML::Node g = n[i];
      const std::string at = fmt::format("proxy-groups[{}]", i);
      if (!g.IsMap()) return fail(fmt::format("{} must be a mapping", at));
      if (auto r = unique_keys(g, at); !r) return r;
      for (const char* key : {"name", "type", "proxies"}) {
        if (absent(g[key])) return fail(fmt::format("{}: missing '{}'", at, key));
      }
      GroupEntry entry;
      auto name = read_text(g["name"], at + ": 'name'");
      if (!name) return fail(name.error());
      entry.name = *name;
      const std::string named = fmt::format("{} '{}'", at, entry.name);
      auto type = read_text(g["type"], named + ": 'type'");
      if (!type) return fail(type.error());
      if (!contains(kGroupTypes, *type)) {
        return fail(fmt::format("{}: unsupported group type '{}'", named, *type));
      }
      entry.type = *type;
      auto members = read_text_list(g["proxies"], named + ": 'proxies'");
      if (!members) return fail(members.error());
      // A group must list at least one member.
      if (members->empty()) return fail(fmt::format("{}: 'proxies' must not be empty", named));
      entry.members = std::move(*members);
      if (!absent(g["url"])) {
        if (auto r = read_text(g["url"], named + ": 'url'"); !r) return fail(r.error());
      }
      if (!absent(g["interval"])) {
        if (auto r = read_int(g["interval"], named + ": 'interval'", 0, INT64_MAX,
                              "an unsigned integer");
            !r) {
          return fail(r.error());
        }
      }
      if (!absent(g["tolerance"])) {
        if (auto r = read_int(g["tolerance"], named + ": 'tolerance'", INT32_MIN, INT32_MAX,
                              "an integer");
            !r) {
          return fail(r.error());
        }
      }
      if (!absent(g["auto-select-percent"])) {
        if (auto r = check_number(g["auto-select-percent"], named + ": 'auto-select-percent'");
            !r) {
          return r;
        }
      }
      if (auto r = claim_name(entry.name, "proxy group"); !r) return r;
      config_.groups.push_back(std::move(entry));
    }
    // Members may name groups defined later, so they are checked once all are known.
    for (std::size_t i = 0; i < config_.groups.size(); ++i) {
      const auto& g = config_.groups[i];
      for (const auto& member : g.members) {
        if (!known_target(member)) {
          return fail(fmt::format("proxy-groups[{}] '{}': unknown member '{}'", i, g.name, member));
        }
      }
    }
    // Each group starts with a fresh trail, so every group is checked as a root.
    for (const auto& g : config_.groups) {
      std::vector<std::string> trail;
      if (auto r = no_loop(g, trail); !r) return r;
    }
    return {};
  }

  // Depth-first walk that keeps the names on the current path. Meeting a name already on the path
  // means a cycle: if A lists B and B lists A, the trail reaches [A, B] and A is reported. A group
  // reached by two separate paths is not a loop, because it is popped on the way back. Members
  // that are proxies, DIRECT or REJECT have no group and are skipped.
  Result<void> no_loop(const GroupEntry& g, std::vector<std::string>& trail) const {
    if (std::ranges::find(trail, g.name) != trail.end()) {
      return fail(fmt::format("proxy group '{}' contains itself", g.name));
    }
    trail.push_back(g.name);
    for (const auto& member : g.members) {
      if (const GroupEntry* inner = config_.find_group(member)) {
        if (auto r = no_loop(*inner, trail); !r) return r;
      }
    }
    trail.pop_back();
    return {};
  }

  // Valid targets are DIRECT, REJECT or any collected proxy or group; the match is exact, with
  // case.
  bool known_target(std::string_view name) const {
    return name == kDirect || name == kReject || config_.find_proxy(name) ||
           config_.find_group(name);
  }

  // Each rule is split on commas and the fields are trimmed, but the rule itself is stored as it
  // was written. For "DOMAIN-SUFFIX,example.com,Proxy" the target is "Proxy". Fields after the
  // third, such as an option word, are allowed and not checked.
  Result<void> rules(const YAML::Node& n) {
    if (absent(n)) return {};
    auto list = read_text_list(n, "'rules'");
    if (!list) return fail(list.error());
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string& rule = (*list)[i];
      const std::string at = fmt::format("rules[{}] '{}'", i, rule);
      std::vector<std::string> fields;
      std::stringstream in(rule);
      for (std::string field; std::getline(in, field, ',');) fields.push_back(trim(field));
      // getline yields no field after a trailing comma, so one is added: "MATCH," gives ["MATCH",
      // ""], and the empty target then fails as unknown.
      if (!rule.empty() && rule.back() == ',') fields.emplace_back();
      // Only an empty rule produces no fields.
      if (fields.empty()) return fail(fmt::format("{}: format invalid", at));
      const std::string& type = fields[0];
      std::string target;
      // A MATCH rule takes exactly one argument, its target. Other types need a non-empty value
      // and a target.
      if (type == "MATCH") {
        if (fields.size() != 2) return fail(fmt::format("{}: format invalid", at));
        target = fields[1];
      } else {
        if (fields.size() < 3 || fields[1].empty())
          return fail(fmt::format("{}: format invalid", at));
        if (!contains(kRuleTypes, type)) {
          return fail(fmt::format("{}: unsupported rule type '{}'", at, type));
        }
        // Only these three types carry an address range to check.
        if ((type == "IP-CIDR" || type == "IP-CIDR6" || type == "SRC-IP-CIDR") &&
            !valid_cidr(fields[1])) {
          return fail(fmt::format("{}: invalid CIDR '{}'", at, fields[1]));
        }
        target = fields[2];
      }
      if (!known_target(target)) return fail(fmt::format("{}: unknown target '{}'", at, target));
      config_.rules.push_back(rule);
    }
    return {};
  }

  fs::path home_dir_;
  Config config_;
  // Every proxy and group name claimed so far, used by claim_name to find duplicates.
  std::set<std::string> names_;
};

}  // namespace

// Only YAML::Exception is caught and turned into a message. The mark's line counts from zero, so
// one is added.
Result<Config> parse_config(std::string_view text, const fs::path& home_dir) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return fail(fmt::format("yaml: line {}: {}", e.mark.line + 1, e.msg));
  }
  return Checker(home_dir).run(root);
}

// The checks run in order so that each case gets its own message: missing, then a directory or
// unopenable file, then blank.
Result<Config> load_config(const fs::path& file, const fs::path& home_dir) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    return fail(fmt::format("configuration file {} does not exist", file.string()));
  }
  std::ifstream in(file, std::ios::binary);
  if (fs::is_directory(file, ec) || !in.is_open()) {
    return fail(fmt::format("configuration file {} cannot be read", file.string()));
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::string body = text.str();
  // Text of only spaces, tabs and line breaks is rejected here. Without this check, yaml-cpp would
  // load it as a non-map and the user would see "configuration is not a mapping".
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
    return fail(fmt::format("configuration file {} is empty", file.string()));
  }
  return parse_config(body, home_dir);
}

}  // namespace standin::core
