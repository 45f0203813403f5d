/*
 * Answers the page's created event: it asks the page for five of its states and hooks the tray to
 * the page's later change events and to the traffic feed. Each answer comes back later through its
 * own tray handler, and the subscriptions keep the tray in step afterwards.
 */
#include "hybrid/app_created.hpp"

#include "clash/traffic/traffic.hpp"
#include "core/hybrid/hybrid_events.hpp"
#include "core/hybrid/js_call.hpp"
#include "core/hybrid/names.hpp"
#include "core/tray/menu.hpp"
#include "core/tray/state.hpp"
#include "core/tray/sync.hpp"

namespace app::hybrid {

namespace tray = core::tray;
namespace names = core::hybrid::names;
using core::hybrid::call_js_method;

Result<core::hybrid::MethodReturn> app_created(std::optional<core::hybrid::HybridValue>,
                                               core::hybrid::ProgressCallback) {
  (void)tray::TrayState::global();

  // Each ask sends no parameter. The page's answer arrives later at the named tray handler, not in
  // this function.
  call_js_method(names::kIsClashStarted, std::nullopt, tray::on_is_clash_started);
  call_js_method(names::kGetMode, std::nullopt, tray::on_get_clash_mode);
  call_js_method(names::kGetServers, std::nullopt, tray::on_get_servers);
  call_js_method(names::kGetActiveServer, std::nullopt, tray::on_get_active_server);
  call_js_method(names::kGetEnableTun, std::nullopt, tray::on_get_enable_tun);

  // A list that cannot be had within its lock wait has logged it; the others still subscribe.
  auto& events = core::hybrid::HybridEvents::global();
  (void)events.started.add(tray::on_started_changed);
  (void)events.mode.add(tray::on_mode_changed);
  (void)events.servers.add(tray::on_servers_changed);
  (void)events.active.add(tray::on_active_server_changed);
  (void)events.enable_tun.add(tray::on_enable_tun_changed);
  (void)events.node_delay.add(tray::on_node_delay_changed);
  // Traffic reaches the tray through its own listener, apart from the page events.
  clash::traffic::add_listener(tray::update_traffic);
  // Answers at once with no value while the asks are still outstanding.
  return core::hybrid::MethodReturn::immediate();
}

}  // namespace app::hybrid
