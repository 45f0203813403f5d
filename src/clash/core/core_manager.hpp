#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "clash/core/sidecar.hpp"
#include "platform/listeners.hpp"
#include "platform/lock.hpp"
#include "platform/runtime.hpp"

namespace app::clash::core {

// The owner of the main core child: runs while the page wants the
// connection, comes back 6 seconds after an unexpected exit, and tells its
// listeners the running state.
//
// Lock order: should_running, then sidecar, then the notice queue. The
// running state changes under the sidecar lock, where its notice is queued;
// the listeners run system commands, so they are told only after every
// manager lock is released, one notice at a time and in order.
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
  // Spawns the core, writes the pid file, stores the child, tells the
  // listeners; returns once they have been told.
  Result<> run_core();
  // Kills and releases the held child, if any, then tells the listeners.
  void stop_core_by_sidecar();
  // When the core is wanted: kills the held child and no longer wants it,
  // then tells the listeners. Fails, changing nothing, when a lock wait runs
  // out.
  Result<> stop();
  // Nothing when the core is wanted already; otherwise a fresh start.
  // Returns once the listeners have been told.
  Result<> start_core();

  // "restartCoreIfRunning": a held child is killed and a new one started,
  // with should_running held so that a stop cannot come in between; nothing
  // when no child is held. The wanted flag stays as it is.
  Result<> restart_if_running();

  void add_running_listener(std::function<void(bool)> listener);
  // Tells the listeners, in subscription order, after any notice before it.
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
  using Ticket = platform::NoticeQueue<bool>::Ticket;

  // Spawns and stores a child; the ticket of its notice.
  Result<Ticket> start_child();
  // Kills and releases the held child; the ticket of its notice, none when
  // no child was held.
  Result<std::optional<Ticket>> take_child();
  // Under the should_running lock: a start when none is held.
  std::optional<Result<>> recover_attempt(std::optional<Ticket>& ticket);

  CoreRun run_;
  platform::ListenerList<bool> running_listeners_;
  platform::NoticeQueue<bool> notices_;
  Sidecar sidecar_;
  platform::Cell<bool> should_running_;
};

// Body of "native::clash::core::start".
Result<> start_core();
// Body of "native::clash::core::stop"; a lock wait that runs out fails it.
Result<> stop_core();

}  // namespace app::clash::core
