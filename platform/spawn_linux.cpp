#include "platform/spawn_linux.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform::process::detail {

std::string errno_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

std::vector<char*> spawn_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// An end on 0, 1 or 2 (possible when this process runs with a standard
// stream closed) would clash with the dup2 onto the child's streams.
Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("failed to create a pipe: " + errno_text(errno));
  Pipe pipe{Fd(fds[0]), Fd(fds[1])};
  for (Fd* end : {&pipe.read, &pipe.write}) {
    if (end->get() > 2) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return fail("failed to create a pipe: " + errno_text(errno));
    *end = Fd(moved);
  }
  return pipe;
}

SpawnSetup::SpawnSetup(int out_fd, int err_fd) {
  ::posix_spawn_file_actions_init(&actions_);
  ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copy.
  ::posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO);
  // Only stdin, stdout and stderr reach the child, whatever else is open
  // here without close-on-exec.
  ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);

  ::posix_spawnattr_init(&attr_);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attr_, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attr_, &defaults);
  ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

SpawnSetup::~SpawnSetup() {
  ::posix_spawn_file_actions_destroy(&actions_);
  ::posix_spawnattr_destroy(&attr_);
}

}  // namespace platform::process::detail
