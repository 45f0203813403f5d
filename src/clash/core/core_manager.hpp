#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clash/core/sidecar.hpp"
#include "platform/lock.hpp"
#include "platform/runtime.hpp"

namespace app::clash::core {

using RunningListener = std::shared_ptr<const std::function<void(bool)>>;

// The owner of the main core child: runs while the page wants the
// connection, comes back 6 seconds after an unexpected exit, and tells its
// listeners the running state. Lock order: should_running before sidecar.
class CoreManager {
 public:
  // A manager for the core described by `run`; set-up makes the process-wide
  // one through init().
  explicit CoreManager(CoreRun run);
  CoreManager(const CoreManager&) = delete;
  CoreManager& operator=(const CoreManager&) = delete;

  // Kills a main core left over from a previous run (its pid file in `Path`),
  // then creates the process-wide manager; a second call is fatal.
  static void init();
  static bool created();
  static CoreManager& global();

  // A child handle is held.
  bool is_running();
  // Spawns the core, writes the pid file, stores the child, tells the listeners.
  Result<> run_core();
  // Kills and releases the held child, if any, then tells the listeners.
  void stop_core_by_sidecar();
  // When the core is wanted: stop_core_by_sidecar, then no longer wanted.
  void stop();
  // Nothing when the core is wanted already; otherwise a fresh start.
  Result<> start_core();

  void add_running_listener(std::function<void(bool)> listener);
  // Calls a copy of the listener list, in subscription order, unlocked.
  void notify_running(bool running);

  // The exit of child `pid`, from its output watcher.
  void on_terminated(pid_t pid);
  // After 6 seconds: a new start while the core is wanted and none is held.
  platform::Task<> recover_core(pid_t pid);

  bool should_running();
  std::optional<pid_t> sidecar_pid();
  // "CoreManager { sidecar: ..., should_running: ... }"; no listeners.
  std::string debug_string();

 private:
  CoreRun run_;
  platform::Cell<std::vector<RunningListener>> running_listeners_;
  Sidecar sidecar_;
  platform::Cell<bool> should_running_;
};

// Body of "native::clash::core::start".
Result<> start_core();
// Body of "native::clash::core::stop".
Result<> stop_core();

}  // namespace app::clash::core
