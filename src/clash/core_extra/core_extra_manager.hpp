#pragma once

#include <sys/types.h>

#include <atomic>
#include <optional>
#include <string>

#include "clash/core/sidecar.hpp"
#include "platform/runtime.hpp"

namespace app::clash::core_extra {

// The owner of the extra core child, which runs from set-up to exit and is
// started again 6 seconds after every exit.
class CoreExtraManager {
 public:
  explicit CoreExtraManager(core::CoreRun run);
  CoreExtraManager(const CoreExtraManager&) = delete;
  CoreExtraManager& operator=(const CoreExtraManager&) = delete;

  // Kills an extra core left over from a previous run (its pid file in
  // `Path`), then creates the process-wide manager; a second call is fatal.
  static void init();
  static bool created();
  static CoreExtraManager& global();

  // The start-up task: writes the extra core's configuration without servers
  // for the outbound route, then starts the core on whatever file is on disk.
  static platform::Task<> start();

  // Spawns the core, writes the pid file and stores the child.
  Result<> run_core();
  // The exit of child `pid`, from its output watcher.
  void on_terminated(pid_t pid);
  // After 6 seconds: a new start when no child is held.
  platform::Task<> recover_core(pid_t pid);

  bool is_running();
  std::optional<pid_t> sidecar_pid();
  // "CoreExtraManager { sidecar: ... }"
  std::string debug_string();

  // Tests only: kills the held child and starts nothing again.
  void retire_for_test();

 private:
  core::CoreRun run_;
  core::Sidecar sidecar_;
  std::atomic<bool> retired_{false};
};

}  // namespace app::clash::core_extra
