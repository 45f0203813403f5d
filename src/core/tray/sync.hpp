#pragma once

#include <optional>

#include "clash/config/mode.hpp"
#include "core/hybrid/bridge_state.hpp"
#include "core/hybrid/servers.hpp"
#include "platform/shell.hpp"

// The tray's half of the conversation with the page: clicks become page
// calls, and the page's replies and events come back into the setters.
namespace app::core::tray {

// The shell's tray handler: menu clicks only, on the event loop.
void on_tray_event(platform::AppHandle handle, const platform::TrayEvent& event);

// Replies to the five state queries; a failed one is logged and changes nothing.
void on_is_clash_started(core::hybrid::MethodOutcome reply);
void on_get_clash_mode(core::hybrid::MethodOutcome reply);
void on_get_servers(core::hybrid::MethodOutcome reply);
void on_get_active_server(core::hybrid::MethodOutcome reply);
void on_get_enable_tun(core::hybrid::MethodOutcome reply);

// Listeners of the page's state events.
void on_started_changed(const bool& started);
void on_mode_changed(const clash::config::Mode& mode);
void on_servers_changed(const app::core::hybrid::Servers& servers);
void on_active_server_changed(const std::optional<app::core::hybrid::ActiveServer>& active);
void on_enable_tun_changed(const bool& enable);
void on_node_delay_changed(const app::core::hybrid::DelayTestResultParams& result);

}  // namespace app::core::tray
