#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/command.hpp"
#include "platform/spawn_linux.hpp"

extern char** environ;

namespace platform::command {

namespace {

using process::detail::errno_text;
using process::detail::Fd;

// Reads both pipes to their end; the first read error is returned.
Result<> collect(Fd& out_fd, Fd& err_fd, Output& output) {
  struct Stream {
    Fd& fd;
    std::string& text;
  };
  Stream streams[] = {{out_fd, output.out}, {err_fd, output.err}};
  char buffer[16 * 1024];
  while (out_fd.get() >= 0 || err_fd.get() >= 0) {
    pollfd fds[2];
    for (int i = 0; i < 2; ++i) fds[i] = {streams[i].fd.get(), POLLIN, 0};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        streams[i].text.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        streams[i].fd.reset();
      } else if (errno != EINTR) {
        return fail(errno_text(errno));
      }
    }
  }
  return {};
}

// Waits for the child and reaps it, whatever happened before.
Result<> reap(pid_t pid, Output& output) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errno_text(errno));
  }
  if (WIFEXITED(status)) output.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) output.signal = WTERMSIG(status);
  return {};
}

// Beside the arguments and the environment the kernel puts the program's
// path and a few words on the new stack; leave room for them.
constexpr std::size_t kArgumentHeadroom = 4096;

std::size_t word_size(std::string_view text) {
  return text.size() + 1 + sizeof(char*);
}

}  // namespace

Result<> check_argument_size(const std::string& program, const std::vector<std::string>& args) {
  // One argument is copied by the kernel in one piece of at most 32 pages.
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t longest = 32 * page;
  std::size_t total = word_size(program);
  for (const auto& arg : args) {
    if (arg.size() + 1 > longest) {
      return fail("an argument of " + program + " is " + std::to_string(arg.size()) +
                  " bytes, more than the system takes (" + std::to_string(longest - 1) + ")");
    }
    total += word_size(arg);
  }
  for (char** env = environ; *env != nullptr; ++env) total += word_size(*env);
  const long max = ::sysconf(_SC_ARG_MAX);
  const std::size_t limit = max > static_cast<long>(kArgumentHeadroom)
                                ? static_cast<std::size_t>(max) - kArgumentHeadroom
                                : 0;
  if (max > 0 && total > limit) {
    return fail("the argument list of " + program + " is " + std::to_string(total) +
                " bytes, more than the system takes (" + std::to_string(limit) + ")");
  }
  return {};
}

Result<Output> run(const std::string& program, const std::vector<std::string>& args) {
  auto out = process::detail::make_pipe();
  if (!out) return fail(out.error());
  auto err = process::detail::make_pipe();
  if (!err) return fail(err.error());

  auto argv = process::detail::spawn_argv(program, args);

  pid_t pid = 0;
  int spawned = 0;
  {
    process::detail::SpawnSetup setup(out->write.get(), err->write.get());
    // glibc reports a failed exec (missing or not executable) here.
    spawned =
        ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  }
  out->write.reset();
  err->write.reset();
  if (spawned != 0) return fail(errno_text(spawned));

  Output output;
  const auto collected = collect(out->read, err->read, output);
  // Closed before the wait: a child that still writes after a read error
  // ends on SIGPIPE rather than blocking the wait.
  out->read.reset();
  err->read.reset();
  const auto reaped = reap(pid, output);
  if (!collected) return fail(collected.error());
  if (!reaped) return fail(reaped.error());
  return output;
}

}  // namespace platform::command
