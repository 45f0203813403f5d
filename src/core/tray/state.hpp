#pragma once

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clash/config/mode.hpp"
#include "core/hybrid/servers.hpp"
#include "platform/lock.hpp"

// The tray's copy of what the page reports, and the server part of the menu
// as last built. Locks are taken in two orders only: SERVERS, ACTIVE_SERVER,
// SERVER_MENU; and STARTED, MODE, ENABLE_TUN. No cell of one order is held
// while a cell of the other is taken.
namespace app::core::tray {

inline constexpr const char* kTarget = "app::core::tray";

// The active server's name for the automatic choice.
inline constexpr std::string_view kAutoProxyName = "PROXY-url-test";
// A delay not measured yet.
inline constexpr std::int64_t kDelayUnknown = -3;

struct TrayServerItem {
  app::core::hybrid::Node node;
  // Milliseconds; -3 not measured, -2 blank, -1 failed.
  std::int64_t delay = kDelayUnknown;
  bool selected = false;
  // Its id in the installed menu, written once per build: every delay reply
  // and every change of the active server addresses the item by it.
  std::string menu_id;
  bool operator==(const TrayServerItem&) const = default;
};

// A proxyName with its hash worked out once: a delay reply looks it up in
// every group.
struct HashedName {
  std::string_view name;
  std::size_t hash = 0;
};

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    return boost::hash<std::string_view>()(name);
  }
  std::size_t operator()(const HashedName& name) const { return name.hash; }
};

struct NameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  bool operator()(const HashedName& a, std::string_view b) const { return a.name == b; }
  bool operator()(std::string_view a, const HashedName& b) const { return a == b.name; }
};

inline HashedName hashed_name(std::string_view name) {
  return {name, NameHash()(name)};
}

// One label of the server list.
struct TrayServerGroup {
  std::string title;
  std::string label_code;
  std::vector<TrayServerItem> items;
  // proxyName → index of its first item, so a delay reply finds it at once.
  boost::unordered_flat_map<std::string, std::size_t, NameHash, NameEqual> first_item;
  bool operator==(const TrayServerGroup&) const = default;
};

struct TrayState {
  platform::Cell<std::optional<std::vector<app::core::hybrid::Label>>> servers{"tray::SERVERS"};
  platform::Cell<std::optional<std::string>> active_server{"tray::ACTIVE_SERVER"};
  platform::Cell<std::vector<TrayServerGroup>> server_menu{"tray::SERVER_MENU"};
  platform::Cell<bool> started{"tray::STARTED", false};
  platform::Cell<std::optional<clash::config::Mode>> mode{"tray::MODE"};
  platform::Cell<bool> enable_tun{"tray::ENABLE_TUN", false};

  // Created together on first use.
  static TrayState& global();
  // Tests only: every cell at its initial value.
  static void reset_for_tests();
};

// The held cell, for a click that reads it across a page call.
Result<platform::Cell<bool>::Guard> lock_enable_tun();
Result<platform::Cell<std::vector<TrayServerGroup>>::Guard> lock_server_menu();

}  // namespace app::core::tray
