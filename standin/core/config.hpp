#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The part of the configuration file that this core acts on. Everything the
// file may hold besides is checked for its kind (config_check) and dropped.
namespace standin::core {

enum class Mode { rule, global, direct };

std::string_view mode_text(Mode mode);
std::optional<Mode> mode_from_text(std::string_view text);

struct ProxyEntry {
  std::string name;
  std::string type;
  std::string server;
  std::uint16_t port = 0;
};

struct GroupEntry {
  std::string name;
  std::string type;  // "select", "url-test", ...
  std::vector<std::string> members;
};

struct TunSection {
  bool enable = false;
  std::string stack = "gvisor";
  std::vector<std::string> dns_hijack;
  bool auto_route = false;
  bool auto_detect_interface = false;
};

struct Config {
  std::optional<std::uint16_t> port;
  std::optional<std::uint16_t> socks_port;
  std::optional<std::uint16_t> mixed_port;
  Mode mode = Mode::rule;
  std::string log_level = "info";
  bool allow_lan = false;
  std::string external_controller;  // "host:port", empty: no controller
  std::string secret;
  std::optional<std::filesystem::path> external_ui;  // absolute, checked to exist
  std::optional<TunSection> tun;
  std::vector<ProxyEntry> proxies;
  std::vector<GroupEntry> groups;
  std::vector<std::string> rules;

  const ProxyEntry* find_proxy(std::string_view name) const;
  const GroupEntry* find_group(std::string_view name) const;
};

// The names every configuration knows without defining them.
inline constexpr std::string_view kDirect = "DIRECT";
inline constexpr std::string_view kReject = "REJECT";

}  // namespace standin::core
