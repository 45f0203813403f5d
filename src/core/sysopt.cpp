#include "core/sysopt.hpp"

#include <functional>
#include <utility>

#include "clash/core/core_manager.hpp"
#include "enhance/port/port.hpp"
#include "enhance/setting.hpp"
#include "platform/clock.hpp"
#include "platform/log.hpp"

namespace app::core::sysopt {

namespace {

platform::log::Logger logger() {
  return platform::log::get(kTarget);
}

constexpr int kApplyWaits = 30;

void log_failure(const Result<>& r) {
  if (!r) logger()->error("{}", r.error());
}

// One tick: re-applies while guard_enabled is set, holding its lock so that
// the exit step waits for a running application. False when the guard is to
// end. A tick whose lock wait runs out is skipped.
bool guard_tick(SysoptState& state) {
  auto enabled = state.guard_enabled.lock(kTarget);
  if (!enabled) return true;
  if (!**enabled) return false;
  log_failure(update_system_proxy());
  return true;
}

// An application runs the external commands under the applied_proxy lock,
// which can take longer than one lock wait: a caller waits for the one
// under way (up to kApplyWaits waits) rather than drop its own, so that a
// start, a stop or the exit is not lost beside a guard tick.
Result<> apply_setting(const std::function<bool()>& enable, std::string bypass) {
  auto held = init_state().applied_proxy.lock_waiting(kTarget, kApplyWaits);
  if (!held) return Error(std::move(held.error()));
  auto& applied = **held;
  const auto previous = std::exchange(applied, std::nullopt);
  SystemProxy next;
  if (previous) {
    next = *previous;
  } else {
    next.host = kProxyHost;
    next.port = enhance::port::get_mixed_port();
  }
  next.enable = enable();
  next.bypass = std::move(bypass);
  if (auto r = netrelay::apply_proxy(next); !r) return fail(r.error().text());
  applied = std::move(next);
  return {};
}

}  // namespace

SysoptState& init_state() {
  static auto* state = new SysoptState;
  return *state;
}

Result<> set_system_proxy(bool enable, std::string bypass) {
  return apply_setting([enable] { return enable; }, std::move(bypass));
}

Result<> update_system_proxy() {
  auto bypass = enhance::setting::Setting::global().with(
      kTarget, [](const enhance::setting::Setting& s) { return s.system_proxy_bypass; });
  if (!bypass) return Error(std::move(bypass.error()));
  // Read under the applied_proxy lock: a caller that waited for another
  // application applies the running state as it is then, not as it was.
  return apply_setting([] { return clash::core::CoreManager::global().is_running(); },
                       std::move(*bypass));
}

void on_core_running_changed(bool /*running*/) {
  log_failure(update_system_proxy());
}

platform::Task<> guard() {
  return guard_every(kGuardPeriod);
}

platform::Task<> guard_every(std::chrono::steady_clock::duration period) {
  auto& state = init_state();
  {
    std::lock_guard lock(state.guard_running.mutex);
    if (state.guard_running.running) co_return;
    state.guard_running.running = true;
  }
  for (;;) {
    co_await platform::sleep_for(period);
    // The tick runs the external commands: off the runtime's workers, and on
    // one thread from lock to unlock.
    const bool go_on =
        co_await platform::Runtime::global().run_blocking([&state] { return guard_tick(state); });
    if (!go_on) break;
  }
  std::lock_guard lock(state.guard_running.mutex);
  state.guard_running.running = false;
}

void enable_guard() {
  auto enabled = init_state().guard_enabled.lock(kTarget);
  if (!enabled || **enabled) return;
  **enabled = true;
  platform::Runtime::global().spawn(guard());
}

void disable_guard() {
  // A guard tick holds the flag while it applies, and that application may
  // itself wait for another: the exit waits for both.
  if (auto enabled = init_state().guard_enabled.lock_waiting(kTarget, 2 * kApplyWaits)) {
    **enabled = false;
  }
}

}  // namespace app::core::sysopt
