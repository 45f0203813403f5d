// Child processes on Linux: posix_spawn with stdout and stderr on pipes
// (spawn_linux.hpp), one reader thread per pipe and one waiter thread per child.
//
// Threads and ownership: the threads share a ChildState through shared_ptr, so
// the Child handle can be dropped at any time; dropping it neither kills the
// child nor stops its events. The waiter joins both readers before it sends
// Terminated, which is therefore always the last event.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/process.hpp"
#include "platform/process_lines.hpp"
#include "platform/spawn_linux.hpp"
#include "platform/utf8.hpp"

extern char** environ;

namespace platform::process {
namespace {

constexpr const char* kTarget = "platform::process";

using detail::errno_text;
using detail::Fd;

struct ChildState {
  pid_t pid = 0;

  // Guards `reaped`. The waiter reaps under it, so a kill never reaches a pid
  // that the kernel may already have handed to another process.
  std::mutex mutex;
  bool reaped = false;

  // Events go out one at a time, so a handler never runs twice at once for
  // the same child.
  std::mutex deliver_mutex;
  EventHandler on_event;

  // Set by spawn before the waiter starts; joined by the waiter.
  std::thread stdout_reader;
  std::thread stderr_reader;

  Result<> kill() {
    std::lock_guard lock(mutex);
    if (reaped) return kill_failure(ESRCH);
    return send_kill();
  }

  // For kill_all: a child that is already reaped is simply gone.
  Result<> kill_if_running() {
    std::lock_guard lock(mutex);
    if (reaped) return {};
    return send_kill();
  }

  void deliver(const ChildEvent& event) {
    std::lock_guard lock(deliver_mutex);
    if (on_event) on_event(event);
  }

  // Drops the handler after the last event; a handler that holds the Child
  // would otherwise keep this state alive for good.
  void release_handler() {
    EventHandler dropped;
    {
      std::lock_guard lock(deliver_mutex);
      dropped = std::move(on_event);
      on_event = nullptr;
    }
  }

 private:
  Result<> kill_failure(int err) const {
    return fail("failed to kill child " + std::to_string(pid) + ": " + errno_text(err));
  }
  // Under `mutex`, with the child not yet reaped.
  Result<> send_kill() {
    if (::kill(pid, SIGKILL) != 0) return kill_failure(errno);
    return {};
  }
};

// Children started here and not yet reaped.
struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<ChildState>> live;
  // Set by end_all: the process is ending and starts no child any more.
  bool ended = false;
};

// Never destroyed: detached waiter threads may still use it while the
// process exits.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

void unregister(const std::shared_ptr<ChildState>& state) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  std::erase(reg.live, state);
}

class ChildHandle final : public Child {
 public:
  explicit ChildHandle(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}
  pid_t pid() const override { return state_->pid; }
  Result<> kill() override { return state_->kill(); }

 private:
  std::shared_ptr<ChildState> state_;
};

ChildEvent make_event(ChildEvent::Kind kind, std::string text) {
  ChildEvent event;
  event.kind = kind;
  event.text = std::move(text);
  return event;
}

// Reader thread: one pipe, line by line, until end of file or a read error.
void read_lines(const std::shared_ptr<ChildState>& state, Fd fd, ChildEvent::Kind kind) {
  const std::string stream = kind == ChildEvent::Kind::Stdout ? "stdout" : "stderr";
  set_thread_name(stream + "-" + std::to_string(state->pid));
  const detail::LineSplitter::Emit emit = [&](std::string line) {
    if (utf8::is_valid(line)) {
      state->deliver(make_event(kind, std::move(line)));
    } else {
      auto event = make_event(ChildEvent::Kind::Error, stream + " line is not valid UTF-8");
      event.stream = kind;
      state->deliver(event);
    }
  };
  detail::LineSplitter splitter;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)), emit);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int err = errno;
      splitter.finish(emit);
      auto event =
          make_event(ChildEvent::Kind::Error, "failed to read " + stream + ": " + errno_text(err));
      event.stream = kind;
      state->deliver(event);
      return;
    }
  }
  splitter.finish(emit);
}

void join_readers(ChildState& state) {
  if (state.stdout_reader.joinable()) state.stdout_reader.join();
  if (state.stderr_reader.joinable()) state.stderr_reader.join();
}

// Reaps the child under the state lock and returns how it ended.
ChildEvent reap(ChildState& state) {
  ChildEvent event = make_event(ChildEvent::Kind::Terminated, {});
  std::lock_guard lock(state.mutex);
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(state.pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  // A failure here (ECHILD: reaped by someone else) leaves code and signal empty.
  if (done == state.pid) {
    if (WIFEXITED(status)) event.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) event.signal = WTERMSIG(status);
  }
  state.reaped = true;
  return event;
}

// Waiter thread: waits for the exit without reaping, so that kill() stays
// safe until the reap, then reaps, waits for the readers and reports.
void wait_child(const std::shared_ptr<ChildState>& state) {
  set_thread_name("waiter-" + std::to_string(state->pid));
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  const ChildEvent terminated = reap(*state);
  unregister(state);
  join_readers(*state);
  state->deliver(terminated);
  state->release_handler();
}

// A child whose threads could not all be started: no events after this, the
// child is killed and reaped, the readers that did start are joined.
void abandon(const std::shared_ptr<ChildState>& state) {
  state->release_handler();
  {
    std::lock_guard lock(state->mutex);
    ::kill(state->pid, SIGKILL);
  }
  reap(*state);
  unregister(state);
  join_readers(*state);
}

}  // namespace

Result<std::shared_ptr<Child>> spawn(const std::string& executable,
                                     const std::vector<std::string>& args, EventHandler on_event) {
  auto out = detail::make_pipe();
  if (!out) return fail(out.error());
  auto err = detail::make_pipe();
  if (!err) return fail(err.error());

  auto argv = detail::spawn_argv(executable, args);

  auto state = std::make_shared<ChildState>();
  state->on_event = std::move(on_event);
  int rc = 0;
  bool ended = false;
  {
    detail::SpawnSetup setup(out->write.get(), err->write.get());
    // Spawn and registration are one step for kill_all: a child is either
    // registered before kill_all looks, or started after it.
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    pid_t pid = 0;
    ended = reg.ended;
    // glibc reports a failed exec (missing or not executable) here, not as
    // a child that exits with 127.
    if (!ended) {
      rc = ::posix_spawn(&pid, executable.c_str(), setup.actions(), setup.attr(), argv.data(),
                         environ);
    }
    if (!ended && rc == 0) {
      state->pid = pid;
      reg.live.push_back(state);
    }
  }
  out->write.reset();
  err->write.reset();
  if (ended) return fail("failed to spawn " + executable + ": the application is exiting");
  if (rc != 0) return fail("failed to spawn " + executable + ": " + errno_text(rc));

  try {
    state->stdout_reader =
        std::thread(read_lines, state, std::move(out->read), ChildEvent::Kind::Stdout);
    state->stderr_reader =
        std::thread(read_lines, state, std::move(err->read), ChildEvent::Kind::Stderr);
    std::thread(wait_child, state).detach();
  } catch (const std::system_error& e) {
    abandon(state);
    return fail("failed to start the threads of child " + std::to_string(state->pid) + ": " +
                e.what());
  }
  return std::make_shared<ChildHandle>(state);
}

Result<std::shared_ptr<Child>> spawn_sidecar(const std::string& program,
                                             const std::vector<std::string>& args,
                                             EventHandler on_event) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.is_absolute()) return fail("Could not evaluate executable dir");
  return spawn((exe.parent_path() / program).string(), args, std::move(on_event));
}

namespace {

void kill_registered(bool end) {
  std::vector<std::shared_ptr<ChildState>> live;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.ended = reg.ended || end;
    live = reg.live;
  }
  for (const auto& state : live) {
    if (auto killed = state->kill_if_running(); !killed)
      log::get(kTarget)->error("{}", killed.error());
  }
}

}  // namespace

void kill_all() {
  kill_registered(false);
}

void end_all() {
  kill_registered(true);
}

}  // namespace platform::process
