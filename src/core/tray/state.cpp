#include "core/tray/state.hpp"

namespace app::core::tray {

TrayState& TrayState::global() {
  static auto* state = new TrayState;
  return *state;
}

// GCC 12 at -O2 takes the error text of a failed lock, inlined here, for a
// member of the heap-allocated state and warns that deleting it frees no heap
// object; the text is a std::string of its own.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
void TrayState::reset_for_tests() {
  auto& s = global();
  (void)s.servers.with(kTarget, [](auto& v) { v.reset(); });
  (void)s.active_server.with(kTarget, [](auto& v) { v.reset(); });
  (void)s.server_menu.with(kTarget, [](auto& v) { v.clear(); });
  (void)s.started.with(kTarget, [](auto& v) { v = false; });
  (void)s.mode.with(kTarget, [](auto& v) { v.reset(); });
  (void)s.enable_tun.with(kTarget, [](auto& v) { v = false; });
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic pop
#endif

Result<platform::Cell<bool>::Guard> lock_enable_tun() {
  return TrayState::global().enable_tun.lock(kTarget);
}

Result<platform::Cell<std::vector<TrayServerGroup>>::Guard> lock_server_menu() {
  return TrayState::global().server_menu.lock(kTarget);
}

}  // namespace app::core::tray
