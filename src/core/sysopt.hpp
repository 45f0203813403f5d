#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "netrelay/proxy.hpp"
#include "platform/lock.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

// The macOS system proxy: points web, secure web and SOCKS traffic of the
// active network service at the main core's mixed port while it runs.
namespace app::core::sysopt {

inline constexpr const char* kTarget = "app::core::sysopt";
inline constexpr const char* kProxyHost = "127.0.0.1";
inline constexpr std::chrono::seconds kGuardPeriod{10};

using SystemProxy = netrelay::SystemProxy;

// Whether a guard task runs. Held only for a test-and-set, never across a
// wait, so it is waited for without a time limit.
struct GuardRunning {
  std::mutex mutex;
  bool running = false;
};

struct SysoptState {
  // The last setting applied completely; none at start and after a failure.
  platform::Cell<std::optional<SystemProxy>> applied_proxy{"applied_proxy"};
  // Set by start-up when it starts the guard, cleared by the exit step.
  platform::Cell<bool> guard_enabled{"guard_enabled", false};
  GuardRunning guard_running;
};

// The process-wide state, created on first use.
SysoptState& init_state();

// Applies enable and bypass to the active network service, keeping the host
// and port of the last applied setting, or 127.0.0.1 and the main mixed port
// when there is none. Holds the applied_proxy lock throughout, and waits for
// an application under way, whose commands can outlast one lock wait; on any
// failure nothing counts as applied.
Result<> set_system_proxy(bool enable, std::string bypass);

// On while the main core runs (as it is once the applied_proxy lock is
// held), with the bypass list of the settings.
Result<> update_system_proxy();

// Running-state listener of the main core; logs a failure.
void on_core_running_changed(bool running);

// Re-applies the setting every 10 seconds while guard_enabled is set; a
// second guard started while one runs ends at once.
platform::Task<> guard();
// The same with another period (tests).
platform::Task<> guard_every(std::chrono::steady_clock::duration period);

// Start-up: sets guard_enabled and starts the guard, unless it is set already.
void enable_guard();
// Exit: clears guard_enabled; the guard ends at its next tick.
void disable_guard();

}  // namespace app::core::sysopt
