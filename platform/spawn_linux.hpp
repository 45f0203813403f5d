#pragma once

#include <spawn.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/fd.hpp"
#include "platform/result.hpp"

// Private to the child-process facility and the command runner: how every
// child of this program is started.
namespace platform::process::detail {

std::string errno_text(int err);

using platform::Fd;

struct Pipe {
  Fd read;
  Fd write;
};

// Both ends close on exec, so children started meanwhile by other threads do
// not inherit them, and neither sits on 0, 1 or 2.
Result<Pipe> make_pipe();

// The argument vector of posix_spawn: the program, the arguments, a null.
// It points into both, which must outlive it.
std::vector<char*> spawn_argv(const std::string& program, const std::vector<std::string>& args);

// Standard input from /dev/null, standard output and error onto the given
// descriptors, nothing else open; no signal blocked, and SIGPIPE at its
// default even when this process ignores it.
class SpawnSetup {
 public:
  SpawnSetup(int out_fd, int err_fd);
  ~SpawnSetup();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace platform::process::detail
