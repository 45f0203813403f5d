#include "core/hybrid/page_calls.hpp"

#include <string>

#include "core/hybrid/bridge_state.hpp"
#include "core/hybrid/emit.hpp"
#include "core/hybrid/js_call.hpp"
#include "core/hybrid/names.hpp"
#include "platform/log.hpp"

namespace app::core::hybrid {

void notify_app_start_running(bool running) {
  if (running) call_js_method(names::kStartRunning);
}

void call_app_set_mode(clash::config::Mode mode) {
  call_js_method(names::kSetMode, HybridValue::string(std::string(mode.to_str())));
}

void call_app_active_server(bool is_auto_select, const std::optional<Node>& node) {
  nlohmann::ordered_json selection = nlohmann::ordered_json::object();
  selection["isAutoSelect"] = is_auto_select;
  selection["node"] = node ? node_json(*node) : nlohmann::ordered_json();
  // Node texts came from the page as JSON, so they write back; one that
  // does not is logged rather than sent half-written.
  auto text = compact_json(selection);
  if (!text) {
    platform::log::get(kTarget)->error("{}", text.error());
    return;
  }
  call_js_method(names::kActiveServer, HybridValue::string(std::move(*text)));
}

void call_app_set_enable_tun(bool flag) {
  call_js_method(names::kSetEnableTun, HybridValue::boolean(flag));
}

void call_app_delay_test_all() {
  call_js_method(names::kDelayTestAll);
}

}  // namespace app::core::hybrid
