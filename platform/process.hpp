#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace platform::process {

// What a child reports, in order: output lines as they come, then one
// termination. Events arrive on the child's own reader and waiter threads.
// Lines are split on "\n"; a "\r\n" line break loses its "\r" too; a last
// line without a break is still delivered. A line that is not valid UTF-8
// comes as an Error event with a reader-error text in its place.
struct ChildEvent {
  enum class Kind { Stdout, Stderr, Error, Terminated };
  Kind kind = Kind::Stdout;
  std::string text;            // the line (no line break), or the error text
  std::optional<int> code;     // Terminated: exit status
  std::optional<int> signal;   // Terminated: signal that ended it
  Kind stream = Kind::Stdout;  // Error: the output stream it concerns
};

// Called on the child's reader and waiter threads, never twice at once for
// one child, and released after Terminated. Must not throw; may call kill().
using EventHandler = std::function<void(const ChildEvent&)>;

class Child {
 public:
  virtual ~Child() = default;
  virtual pid_t pid() const = 0;
  // SIGKILL; the termination event follows from the waiter thread. After the
  // child was reaped this fails ("No such process") and signals nothing.
  // Dropping the handle neither kills the child nor stops its events.
  virtual Result<> kill() = 0;
};

// Starts `program` from the directory of the running executable with exactly
// `args`, the environment and working directory inherited.
// Fails with "Could not evaluate executable dir" when that directory is unknown.
Result<std::shared_ptr<Child>> spawn_sidecar(const std::string& program,
                                             const std::vector<std::string>& args,
                                             EventHandler on_event);

// The same for an explicit executable path.
Result<std::shared_ptr<Child>> spawn(const std::string& executable,
                                     const std::vector<std::string>& args, EventHandler on_event);

// Kills every child started through this facility that is still running.
void kill_all();

// The same for the process's exit: from now on every start fails, so a task
// that was about to start a child leaves none behind the ending process.
void end_all();

}  // namespace platform::process
