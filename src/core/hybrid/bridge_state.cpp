/*
 * Sends each progress call to the page document that made the call, and holds the one process-wide
 * bridge state.
 */
#include "core/hybrid/bridge_state.hpp"

#include "core/hybrid/emit.hpp"

namespace app::core::hybrid {

void ProgressCallback::operator()(std::optional<HybridValue> progress) const {
  emit_js_progress(callback_id_, progress, document_);
}

BridgeState& BridgeState::global() {
  // Created on first use and never deleted, so it is still alive while other statics are
  // destroyed.
  static auto* state = new BridgeState;
  return *state;
}

void BridgeState::reset_for_tests() {
  auto& s = global();
  (void)s.next_callback_id.with(kTarget, [](auto& id) { id = 1; });
  (void)s.methods.with(kTarget, [](auto& m) { m.clear(); });
  (void)s.pending.with(kTarget, [](auto& p) { p.clear(); });
}

}  // namespace app::core::hybrid
