#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "clash/core/core_log.hpp"
#include "platform/lock.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"

// The start of one core child, shared by the main and the extra core.
namespace app::clash::core {

namespace fs = std::filesystem;

// What one core runs with.
struct CoreRun {
  fs::path dir;       // "-d"
  fs::path config;    // "-f"
  fs::path pid_path;  // written after every spawn
  const CoreLog* log = nullptr;
};

using TerminatedFn = std::function<void(pid_t)>;

// Holds a child's termination back until its manager has stored the handle
// (or given the child up), so that the manager never misses the end of a
// child that dies at once.
class TerminationGate {
 public:
  // The termination of child `pid` reaches the manager from now on.
  void open(pid_t pid);
  // The child was given up: its termination is logged and goes no further.
  void drop();
  // Blocks until open or drop; the child's id when open.
  std::optional<pid_t> wait();

 private:
  enum class State { Pending, Open, Dropped };
  std::mutex mutex_;
  std::condition_variable cv_;
  State state_ = State::Pending;
  pid_t pid_ = 0;
};

struct StartedCore {
  std::shared_ptr<platform::process::Child> child;
  std::shared_ptr<TerminationGate> gate;
};

// The output watcher of one child: logs each line with the core's prefix and
// level; on the termination logs the termination text and, once the gate is
// open, runs `on_terminated` with the child's id as a task on the runtime.
platform::process::EventHandler watch_output(const CoreLog& log,
                                             std::shared_ptr<TerminationGate> gate,
                                             TerminatedFn on_terminated);

// Spawns `core` beside the executable with "-d" dir "-f" config (nothing
// else happened when this fails), then writes the pid file. The caller must
// open or drop the gate.
Result<StartedCore> spawn_core(const CoreRun& run, TerminatedFn on_terminated);

using Sidecar = platform::Cell<std::shared_ptr<platform::process::Child>>;

// Runs under the sidecar lock right after the held child changed.
using ChangedFn = std::function<void()>;

// Stores the new child under the sidecar lock (a child still held there is
// released without a kill), runs `stored` and opens its gate. When the lock
// is not obtained the new child is killed and given up.
Result<> store_child(Sidecar& sidecar, StartedCore started, std::string_view target,
                     const ChangedFn& stored = {});

// What a termination notice found under the sidecar lock.
enum class Terminated {
  Older,  // another child is held: the notice is about an older one
  Taken,  // the held child was this one: taken out and killed
  None,   // no child was held
};
// `taken` runs under the lock when the held child was taken out.
Terminated take_terminated(Sidecar& sidecar, pid_t pid, std::string_view target,
                           const ChangedFn& taken = {});

// The held child's id; none when no child is held.
Result<std::optional<pid_t>> held_pid(Sidecar& sidecar, std::string_view target);

// "<type> { sidecar: pid N" or "none", then ", " + more when given, then " }".
std::string debug_form(std::string_view type, std::optional<pid_t> pid, std::string_view more = {});

// The id in decimal, no line end; failures are logged and passed over.
void write_pid_file(const fs::path& path, pid_t pid, const platform::log::Logger& log);

}  // namespace app::clash::core
