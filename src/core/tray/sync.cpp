/*
 * Turns tray menu clicks into calls to the page, and feeds the page's query replies and state
 * events into the tray's setters. Each query reply goes through expect_reply, which yields the
 * value of the expected kind or an error text. A failed reply is logged and leaves the tray
 * unchanged. The event listeners get values that are already typed and pass them straight to the
 * same setters, so both paths update the same tray state. Server items are matched to page nodes
 * by proxy name, under the server menu's lock.
 */
#include "core/tray/sync.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "core/hybrid/js_call.hpp"
#include "core/hybrid/names.hpp"
#include "core/hybrid/page_calls.hpp"
#include "core/tray/menu.hpp"
#include "core/tray/proxy_menu.hpp"
#include "core/tray/state.hpp"
#include "core/window.hpp"
#include "platform/log.hpp"
#include "utils/app.hpp"

namespace app::core::tray {

namespace {

using core::hybrid::HybridValue;
using core::hybrid::MethodOutcome;
namespace names = core::hybrid::names;

// For example, a missing reply to a "String" query gives the same sentence, ending in "expect
// type: String, got: None".
std::string type_error(std::string_view method, std::string_view type, std::string_view got) {
  return fmt::format("Hybrid return type error. Method name: {}, expect type: {}, got: {}", method,
                     type, got);
}

// The reply's value of kind T, or the error text: the page's own, then the
// missing value, then the wrong kind.
template <class T>
Result<T> expect_reply(MethodOutcome reply, std::string_view method, std::string_view type) {
  if (!reply) return fail(std::move(reply.error()));
  if (!*reply) return fail(type_error(method, type, "None"));
  // std::get_if gives null when the value holds another alternative, so a bool sent to a String
  // query falls through to the last line and is shown in its debug form.
  if (auto* v = std::get_if<T>(&(*reply)->value)) return std::move(*v);
  return fail(type_error(method, type, core::hybrid::debug_form(**reply)));
}

// Prefix and error are written as one line, which is why every prefix ends in ". ".
void log_failure(std::string_view prefix, const std::string& error) {
  platform::log::get(kTarget)->error("{}{}", prefix, error);
}

// The auto entry activates with no node, and the page chooses. Any other name goes to the first
// item, across all groups, whose node has that proxy name.
void click_server(const ProxyMenu& menu) {
  if (menu.proxy_name == kAutoProxyName) {
    app::core::hybrid::call_app_active_server(true, std::nullopt);
    return;
  }
  // The menu stays locked through the page call. A lock that fails, or a name that no item
  // carries, makes the click do nothing.
  auto groups = lock_server_menu();
  if (!groups) return;
  for (const auto& group : **groups) {
    for (const auto& item : group.items) {
      if (item.node.proxy_name == menu.proxy_name) {
        app::core::hybrid::call_app_active_server(false, item.node);
        return;
      }
    }
  }
}

}  // namespace

// Fixed ids are checked first. Any other id is tried as a server item, and an id that is neither
// is ignored.
void on_tray_event(platform::AppHandle handle, const platform::TrayEvent& event) {
  if (event.kind != platform::TrayEvent::Kind::MenuItemClick) return;
  const std::string& id = event.id;
  if (id == "open_window") {
    core::window::show_main_window(handle, false);
  } else if (id == "proxy_state") {
    // The flag is copied out under the state lock. If the lock wait runs out, the click does
    // nothing; otherwise it asks for the opposite of the current state, stopping a started core
    // and starting a stopped one.
    auto started = TrayState::global().started.with(kTarget, [](bool s) { return s; });
    if (started) core::hybrid::call_js_method(*started ? names::kStopClash : names::kStartClash);
  } else if (id == "mode_rule") {
    app::core::hybrid::call_app_set_mode(clash::config::Mode::rule);
  } else if (id == "mode_global") {
    app::core::hybrid::call_app_set_mode(clash::config::Mode::global);
  } else if (id == "delay_test") {
    app::core::hybrid::call_app_delay_test_all();
  } else if (id == "tun") {
    // Held across the call, so two clicks ask for what the cell says, in turn.
    if (auto tun = lock_enable_tun()) app::core::hybrid::call_app_set_enable_tun(!**tun);
  } else if (id == "quit") {
    utils::app::clean_and_exit();
  } else if (auto menu = ProxyMenu::from_menu_id(id)) {
    click_server(*menu);
  }
}

void on_is_clash_started(MethodOutcome reply) {
  auto flag = expect_reply<bool>(std::move(reply), names::kIsClashStarted, "bool");
  // log_failure returns void, so returning its call ends the handler right after logging.
  if (!flag) return log_failure("is_clash_started failed. ", flag.error());
  set_started(*flag);
}

void on_get_clash_mode(MethodOutcome reply) {
  auto text = expect_reply<std::string>(std::move(reply), names::kGetMode, "String");
  if (!text) return log_failure("get_clash_mode failed. ", text.error());
  // A string that names no mode is a second failure, logged under the same prefix.
  auto mode = clash::config::Mode::from_str(*text);
  if (!mode) return log_failure("get_clash_mode failed. ", mode.error());
  set_mode(*mode);
}

void on_get_servers(MethodOutcome reply) {
  auto text = expect_reply<std::string>(std::move(reply), names::kGetServers, "String");
  if (!text) return log_failure("get_servers failed. ", text.error());
  // Only the labels of the parsed servers reach the menu.
  auto servers = app::core::hybrid::parse_servers(*text);
  if (!servers) return log_failure("get_servers failed. ", servers.error());
  build_tray_menu(std::move(servers->labels));
}

void on_get_active_server(MethodOutcome reply) {
  constexpr std::string_view kPrefix = "get_active_server failed. ";
  // A reply that succeeded but carries no value means no server is active. That clears the
  // selection here, before expect_reply would report it as a "None" type error.
  if (reply && !*reply) return set_active_server(std::nullopt);
  auto text = expect_reply<std::string>(std::move(reply), names::kGetActiveServer, "String");
  if (!text) return log_failure(kPrefix, text.error());
  auto active = app::core::hybrid::parse_active_server(*text);
  if (!active) return log_failure(kPrefix, active.error());
  set_active_server(std::move(active->proxy_name));
}

void on_get_enable_tun(MethodOutcome reply) {
  auto flag = expect_reply<bool>(std::move(reply), names::kGetEnableTun, "Boolean");
  if (!flag) return log_failure("get_enable_tun failed. ", flag.error());
  set_enable_tun(*flag);
}

void on_started_changed(const bool& started) {
  set_started(started);
}

void on_mode_changed(const clash::config::Mode& mode) {
  set_mode(mode);
}

void on_servers_changed(const app::core::hybrid::Servers& servers) {
  build_tray_menu(servers.labels);
}

void on_active_server_changed(const std::optional<app::core::hybrid::ActiveServer>& active) {
  // Only the proxy name is kept; an empty value clears the active server.
  set_active_server(active ? std::optional<std::string>(active->proxy_name) : std::nullopt);
}

void on_enable_tun_changed(const bool& enable) {
  set_enable_tun(enable);
}

void on_node_delay_changed(const app::core::hybrid::DelayTestResultParams& result) {
  // The delay is stored under the result's proxy name; the setter applies it.
  set_node_delay(result.proxy_name, result.delay);
}

}  // namespace app::core::tray
