#pragma once

#include <optional>

#include "clash/config/mode.hpp"
#include "core/hybrid/servers.hpp"

// Calls into the page from the core manager and the tray; none waits for
// the page, which answers with its own events.
namespace app::core::hybrid {

// A running-state listener: each start of the main core tells the page.
void notify_app_start_running(bool running);

void call_app_set_mode(clash::config::Mode mode);
// The selection {isAutoSelect, node}; the automatic choice has no node.
void call_app_active_server(bool is_auto_select, const std::optional<Node>& node);
void call_app_set_enable_tun(bool flag);
void call_app_delay_test_all();

}  // namespace app::core::hybrid
