#pragma once

#include <optional>
#include <string>

#include "clash/config/mode.hpp"
#include "core/hybrid/bridge_state.hpp"
#include "core/hybrid/servers.hpp"
#include "platform/listeners.hpp"

namespace app::core::hybrid {

// The page's state as its events report it, to the tray's listeners.
struct HybridEvents {
  platform::ListenerList<clash::config::Mode> mode{"HybridEvents mode", kTarget};
  platform::ListenerList<app::core::hybrid::Servers> servers{"HybridEvents servers", kTarget};
  platform::ListenerList<std::optional<app::core::hybrid::ActiveServer>> active{
      "HybridEvents active", kTarget};
  platform::ListenerList<bool> started{"HybridEvents started", kTarget};
  platform::ListenerList<bool> enable_tun{"HybridEvents enableTun", kTarget};
  platform::ListenerList<app::core::hybrid::DelayTestResultParams> node_delay{
      "HybridEvents nodeDelay", kTarget};

  static HybridEvents& global();

  // Tests only: every list empty again.
  static void reset_for_tests();
};

}  // namespace app::core::hybrid
