/*
 * Spawns a core child and watches its output. It stores the child's handle in a Sidecar and
 * removes the handle again when the child exits. Each spawn gets a TerminationGate shared with its
 * output handler. The handler's exit event waits on that gate until store_child opens it with the
 * pid, or drops it when the child could not be stored. So the exit reaches on_terminated only
 * after the handle is held, and never for a child that was never stored. held_pid, take_terminated
 * and store_child all work under the Sidecar lock.
 */
#include "clash/core/sidecar.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <string>

#include "clash/core_program.hpp"
#include "platform/fd.hpp"
#include "platform/runtime.hpp"
#include "utils/path.hpp"

namespace app::clash::core {

namespace process = platform::process;
using Kind = process::ChildEvent::Kind;

void TerminationGate::open(pid_t pid) {
  {
    std::lock_guard lock(mutex_);
    state_ = State::Open;
    pid_ = pid;
  }
  // Notified after the mutex is released, so woken waiters do not block on it again.
  cv_.notify_all();
}

void TerminationGate::drop() {
  {
    std::lock_guard lock(mutex_);
    state_ = State::Dropped;
  }
  cv_.notify_all();
}

// Blocks with no timeout until open() or drop() is called. It returns the stored pid only when the
// gate was opened.
std::optional<pid_t> TerminationGate::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return state_ != State::Pending; });
  if (state_ != State::Open) return std::nullopt;
  return pid_;
}

process::EventHandler watch_output(const CoreLog& log, std::shared_ptr<TerminationGate> gate,
                                   TerminatedFn on_terminated) {
  // Runs on the child's reader and waiter threads, one event at a time.
  return [log, gate = std::move(gate), on_terminated = std::move(on_terminated),
          logger = platform::log::get(log.target)](const process::ChildEvent& event) {
    // A Stdout line first has its time stamp and level cut off. That cleaned text sets the level
    // and is then logged as valid UTF-8. Stderr and Error texts are logged raw at error level.
    switch (event.kind) {
      case Kind::Stdout: {
        const auto cleaned = clean_core_log_line(event.text);
        logger->log(log.stdout_level(cleaned), "{}{}", log.prefix,
                    printable_core_log_line(cleaned));
        break;
      }
      case Kind::Stderr:
      case Kind::Error:
        logger->error("{}{}", log.prefix, event.text);
        break;
      case Kind::Terminated: {
        logger->info("{}", log.terminated_text);
        // The exit can arrive before store_child has stored the handle. Waiting here means
        // take_terminated then finds this child rather than an empty Sidecar. A dropped gate ends
        // the event here.
        const auto pid = gate->wait();
        if (!pid) break;
        // The waiter thread hands the exit to the runtime, where the
        // manager's locks and listeners are served.
        boost::asio::post(platform::Runtime::global().io(),
                          [on_terminated, pid = *pid] { on_terminated(pid); });
        break;
      }
    }
  };
}

Result<StartedCore> spawn_core(const CoreRun& run, TerminatedFn on_terminated) {
  auto dir = utils::path::path_to_str(run.dir);
  if (!dir) return Error(dir.error());
  auto config = utils::path::path_to_str(run.config);
  if (!config) return Error(config.error());

  auto gate = std::make_shared<TerminationGate>();
  auto child = process::spawn_sidecar(std::string(core_program::kProgram),
                                      core_program::run_args(*dir, *config),
                                      watch_output(*run.log, gate, std::move(on_terminated)));
  if (!child) return Error(child.error());
  // Written before the child is stored. A write failure is only logged and does not undo the
  // spawn.
  write_pid_file(run.pid_path, (*child)->pid(), platform::log::get(run.log->target));
  return StartedCore{std::move(*child), std::move(gate)};
}

Result<> store_child(Sidecar& sidecar, StartedCore started, std::string_view target,
                     const ChangedFn& stored) {
  const pid_t pid = started.child->pid();
  auto held = sidecar.lock(target);
  if (!held) {
    // When the lock cannot be taken, the new child is killed and its gate is dropped, so its exit
    // never reaches on_terminated.
    if (auto r = started.child->kill(); !r) platform::log::get(target)->error("{}", r.error());
    started.gate->drop();
    return Error(held.error());
  }
  **held = std::move(started.child);
  // Runs while the Sidecar lock is held, so whatever it queues comes in order with the stored
  // handle.
  if (stored) stored();
  // Opened only after the handle is stored, so a pending exit event sees this child held.
  started.gate->open(pid);
  return {};
}

Terminated take_terminated(Sidecar& sidecar, pid_t pid, std::string_view target,
                           const ChangedFn& taken_out) {
  auto held = sidecar.lock(target);
  // Not knowing which child is held, the notice is left alone.
  if (!held) return Terminated::Older;
  auto& child = **held;
  if (!child) return Terminated::None;
  // A different pid means the exit belongs to a child that a later start has already replaced. The
  // held child is kept.
  if (child->pid() != pid) return Terminated::Older;
  const auto taken = std::move(child);
  // Moving out of an optional leaves it engaged, so the handle is reset explicitly to mark the
  // Sidecar empty.
  child.reset();
  // It has normally exited already, so this usually reports "No such process".
  if (auto r = taken->kill(); !r) platform::log::get(target)->error("{}", r.error());
  if (taken_out) taken_out();
  return Terminated::Taken;
}

Result<std::optional<pid_t>> held_pid(Sidecar& sidecar, std::string_view target) {
  return sidecar.with(target, [](auto& child) -> std::optional<pid_t> {
    if (!child) return std::nullopt;
    return child->pid();
  });
}

std::string debug_form(std::string_view type, std::optional<pid_t> pid, std::string_view more) {
  std::string out(type);
  out += " { sidecar: ";
  // Gives, for example, "CoreManager { sidecar: pid 42, should_running: true }", or "sidecar:
  // none" when no child is held.
  out += pid ? "pid " + std::to_string(*pid) : std::string("none");
  if (!more.empty()) {
    out += ", ";
    out += more;
  }
  return out + " }";
}

void write_pid_file(const fs::path& path, pid_t pid, const platform::log::Logger& log) {
  // O_TRUNC clears an older, longer pid, so writing 99 over 12345 leaves "99". The 0666 mode is
  // reduced by the process umask.
  const platform::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    log->error("failed to create the pid file");
    return;
  }
  const std::string text = std::to_string(pid);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    // An interrupted write is retried. A zero-byte write counts as failure, so the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      log->error("failed to write pid to the file");
      break;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace app::clash::core
