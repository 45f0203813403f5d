/*
 * Holds the one process-wide set of listener lists for the page's reported state, and empties
 * every list for tests.
 */
#include "core/hybrid/hybrid_events.hpp"

namespace app::core::hybrid {

HybridEvents& HybridEvents::global() {
  static auto* events = new HybridEvents;
  return *events;
}

void HybridEvents::reset_for_tests() {
  auto& e = global();
  e.mode.clear_for_tests();
  e.servers.clear_for_tests();
  e.active.clear_for_tests();
  e.started.clear_for_tests();
  e.enable_tun.clear_for_tests();
  e.node_delay.clear_for_tests();
}

}  // namespace app::core::hybrid
