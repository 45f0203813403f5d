#include "hybrid/grant_permission.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/utf8.hpp"
#include "platform/log.hpp"
#include "platform/shell.hpp"

extern char** environ;

namespace app::hybrid {

namespace {

constexpr const char* kFeatTarget = "app::clash::feat";

std::string errno_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void close_write() {
    ::close(fds[1]);
    fds[1] = -1;
  }
};

struct Actions {
  posix_spawn_file_actions_t value;
  Actions() { ::posix_spawn_file_actions_init(&value); }
  ~Actions() { ::posix_spawn_file_actions_destroy(&value); }
};

// Runs osascript (through PATH) with "-e" and the statement, waits for it to
// end and answers its standard error when it fails.
Result<> run_osascript(const std::string& statement) {
  Pipe err;
  // Close-on-exec, so that children started meanwhile elsewhere do not keep it open.
  if (::pipe2(err.fds, O_CLOEXEC) != 0) return fail(errno_text(errno));
  Actions actions;
  ::posix_spawn_file_actions_addopen(&actions.value, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions.value, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions.value, err.fds[1], STDERR_FILENO);

  std::string program = "osascript";
  std::string option = "-e";
  std::string text = statement;
  std::vector<char*> argv = {program.data(), option.data(), text.data(), nullptr};
  pid_t pid = 0;
  const int spawned =
      ::posix_spawnp(&pid, program.c_str(), &actions.value, nullptr, argv.data(), environ);
  err.close_write();
  if (spawned != 0) return fail(errno_text(spawned));

  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(err.fds[0], buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errno_text(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (!platform::utf8::is_valid(output)) return fail(std::string());
  return fail(std::move(output));
}

}  // namespace

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string applescript_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string grant_permission_script(std::string_view path) {
  const auto quoted = shell_quote(path);
  return "chown root:admin " + quoted + "\nchmod +sx " + quoted;
}

std::string grant_permission_statement(std::string_view path) {
  return "do shell script \"" + applescript_escape(grant_permission_script(path)) +
         "\" with administrator privileges";
}

Result<> grant_permission_in(const fs::path& exe_dir) {
  std::error_code ec;
  const auto target = fs::canonical(exe_dir / "core", ec);
  if (ec) return fail(ec.message());
  const auto path = target.string();
  platform::log::get(kFeatTarget)->info("grant_permission path: {}", path);
  return run_osascript(grant_permission_statement(path));
}

Result<> grant_permission() {
  auto dir = platform::executable_dir();
  if (!dir) return fail(std::move(dir.error()));
  return grant_permission_in(*dir);
}

}  // namespace app::hybrid
