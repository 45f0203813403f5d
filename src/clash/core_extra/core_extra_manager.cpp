/*
 * Keeps one process-wide extra core child alive. init kills a core left over from a previous run
 * through its pid file, then publishes the only manager. run_core spawns the child and stores it
 * in the sidecar cell, which opens the child's gate. The child's output watcher then calls
 * on_terminated, which takes the dead child out and, unless the manager is retired, schedules
 * recover_core. recover_core restarts only if nothing is held by then, and its retry path feeds
 * back into on_terminated. retired_ stops every restart path.
 */
#include "clash/core_extra/core_extra_manager.hpp"

#include "clash/core/leftover.hpp"
#include "clash/core/recovery.hpp"
#include "platform/panic.hpp"
#include "utils/path.hpp"

namespace app::clash::core_extra {

namespace {

// Set once by init through compare-exchange, and read without a lock by created and global.
std::atomic<CoreExtraManager*> instance{nullptr};

const std::string& target() {
  return core::extra_core_log().target;
}
platform::log::Logger logger() {
  return platform::log::get(target());
}

}  // namespace

CoreExtraManager::CoreExtraManager(core::CoreRun run) : run_(std::move(run)), sidecar_("sidecar") {}

void CoreExtraManager::init() {
  const auto& path = Path::global();
  // The leftover is killed before any manager exists, so a stale core from a previous run never
  // runs beside the new one.
  core::kill_leftover_core(path.clash_extra_pid_path, logger());
  auto* manager =
      new CoreExtraManager(core::CoreRun{path.clash_extra_dir, path.clash_extra_config_path,
                                         path.clash_extra_pid_path, &core::extra_core_log()});
  CoreExtraManager* expected = nullptr;
  // A second init loses the exchange, so its manager is deleted and the process panics; the first
  // manager is never replaced.
  if (!instance.compare_exchange_strong(expected, manager)) {
    delete manager;
    platform::panic("the extra core manager is already created");
  }
}

bool CoreExtraManager::created() {
  return instance.load() != nullptr;
}

CoreExtraManager& CoreExtraManager::global() {
  auto* manager = instance.load();
  if (manager == nullptr) platform::panic("the extra core manager is used before it is created");
  return *manager;
}

Result<> CoreExtraManager::run_core() {
  auto started = core::spawn_core(run_, [this](pid_t pid) { on_terminated(pid); });
  if (!started) return Error(started.error());
  return core::store_child(sidecar_, std::move(*started), target());
}

void CoreExtraManager::on_terminated(pid_t pid) {
  // An Older notice is about a child that has already been replaced, so nothing restarts.
  if (core::take_terminated(sidecar_, pid, target()) == core::Terminated::Older) return;
  if (retired_) return;
  platform::Runtime::global().spawn(recover_core(pid));
}

platform::Task<> CoreExtraManager::recover_core(pid_t pid) {
  return core::recover_later(
      target(),
      [this]() -> std::optional<Result<>> {
        if (retired_) return std::nullopt;
        auto held = core::held_pid(sidecar_, target());
        if (!held) return Error(std::move(held.error()));
        // A child stored in the meantime, by another start, makes this restart unneeded.
        if (*held) return std::nullopt;
        return core::recover_start(target(), [this] { return run_core(); });
      },
      [this, pid] { on_terminated(pid); });
}

bool CoreExtraManager::is_running() {
  return sidecar_pid().has_value();
}

std::optional<pid_t> CoreExtraManager::sidecar_pid() {
  return core::held_pid(sidecar_, target()).value_or(std::nullopt);
}

std::string CoreExtraManager::debug_string() {
  return core::debug_form("CoreExtraManager", sidecar_pid());
}

void CoreExtraManager::retire_for_test() {
  retired_ = true;
  auto held = sidecar_.lock(target());
  if (!held || !**held) return;
  (void)(**held)->kill();
  (*held)->reset();
}

}  // namespace app::clash::core_extra
