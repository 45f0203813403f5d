#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clash/config/mode.hpp"
#include "clash/traffic/traffic.hpp"
#include "core/hybrid/bridge_state.hpp"
#include "core/hybrid/servers.hpp"
#include "core/tray/state.hpp"
#include "platform/shell.hpp"

// The tray menu drawn from the tray's cells. Every operation may run on any
// thread; the shell carries the menu work out on its event loop.
namespace app::core::tray {

// Stores the labels, rebuilds the server model (asking the page for every
// node's delay), installs the whole menu and draws the state items.
void build_tray_menu(std::vector<app::core::hybrid::Label>&& labels);
// The same with a list the caller keeps: it is copied over the stored one,
// whose room the copy reuses (the page sends its whole list on each change).
void build_tray_menu(const std::vector<app::core::hybrid::Label>& labels);

void set_started(bool started);
void set_mode(clash::config::Mode mode);
void set_enable_tun(bool enable);
// Stores the active server's name and redraws every server check mark.
void set_active_server(std::optional<std::string> proxy_name);
// The first item of each group with that proxyName takes the delay (-3
// without one) and its new title.
void set_node_delay(const std::string& proxy_name, std::optional<std::int64_t> delay);

// The connect item's title and the mode and TUN check marks.
void update_state_items();
// A traffic listener: redraws the traffic line.
void update_traffic(const clash::traffic::Traffic& traffic);

// The page's reply to "app::core::getNodeDelay" for proxy_name: a Number
// sets the delay, no value clears it, an error or another kind is ignored.
void on_get_node_delay(const std::string& proxy_name, core::hybrid::MethodOutcome reply);
// Truncated toward zero, saturated at the limits; NaN gives 0.
std::int64_t delay_from_number(double x);

// The parts of the build, without state or shell.
std::vector<TrayServerGroup> server_groups(const std::vector<app::core::hybrid::Label>& labels,
                                           std::string_view active_name);
// The same written over `groups`, whose items and lookups keep their room.
void write_server_groups(std::vector<TrayServerGroup>& groups,
                         const std::vector<app::core::hybrid::Label>& labels,
                         std::string_view active_name);
std::vector<platform::MenuEntry> server_entries(const std::vector<TrayServerGroup>& groups,
                                                std::string_view active_name);
std::vector<platform::MenuEntry> menu_model(std::vector<platform::MenuEntry> servers,
                                            const clash::traffic::Traffic& traffic);

}  // namespace app::core::tray
