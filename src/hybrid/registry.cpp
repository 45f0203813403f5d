#include "hybrid/registry.hpp"

#include <map>
#include <string_view>

#include "core/hybrid/invoke.hpp"
#include "core/hybrid/names.hpp"
#include "hybrid/events.hpp"

namespace app::hybrid {

namespace {

using core::hybrid::NativeMethod;
namespace names = core::hybrid::names;

// The bodies that exist so far, by name.
std::map<std::string_view, NativeMethod> bodies() {
  return {
      {names::kModeChanged, clash_mode_changed},
      {names::kServerChanged, server_changed},
      {names::kActiveServerChanged, server_active_changed},
      {names::kStartedChanged, clash_started_changed},
      {names::kEnableTunChanged, clash_enable_tun_changed},
      {names::kNodeDelayChanged, core_node_delay_changed},
  };
}

}  // namespace

void register_bridge_names() {
  auto known = bodies();
  for (auto name : names::kNativeNames) {
    auto it = known.find(name);
    if (it != known.end()) core::hybrid::register_bridge_method(name, it->second);
  }
}

}  // namespace app::hybrid
