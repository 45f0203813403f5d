// Test-only child program. Runs its arguments as a list of commands, in order:
//   out TEXT        TEXT and "\n" on stdout
//   err TEXT        TEXT and "\n" on stderr
//   out-raw TEXT    TEXT on stdout, no line break
//   out-invalid     a line that is not valid UTF-8 on stdout
//   flood N         N numbered lines, alternating stdout ("o<i>") and stderr ("e<i>")
//   args            each remaining argument as hex on its own stdout line, then stops
//   fds             the open file descriptors on one stdout line, e.g. "0 1 2"
//   signals         the signal state on one stdout line: "blocked N sigpipe default|ignored"
//   stdin           reads stdin to its end, then "stdin N" with the byte count on stdout
//   env NAME        the value of NAME (or "<unset>") on stdout
//   cwd             the working directory on stdout
//   sleep MS        sleeps MS milliseconds
//   exit CODE       exits with CODE
//   signal N        raises signal N
// Output is unbuffered so the two streams interleave as written.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) std::_Exit(90);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string hex(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

std::string open_fds() {
  std::string out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return "?";
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || std::stoi(name) == own) continue;
    if (!out.empty()) out += ' ';
    out += name;
  }
  ::closedir(dir);
  return out;
}

std::string signal_state() {
  sigset_t blocked;
  sigemptyset(&blocked);
  ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
  int count = 0;
  for (int sig = 1; sig < NSIG; ++sig) count += sigismember(&blocked, sig) == 1 ? 1 : 0;
  struct sigaction pipe_action {};
  ::sigaction(SIGPIPE, nullptr, &pipe_action);
  return "blocked " + std::to_string(count) + " sigpipe " +
         (pipe_action.sa_handler == SIG_IGN ? "ignored" : "default");
}

long read_stdin() {
  long total = 0;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) return n == 0 ? total : -1;
    total += n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto next = [&](int& i) -> std::string {
    if (i + 1 >= argc) std::_Exit(91);
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view cmd = argv[i];
    if (cmd == "out") {
      write_all(1, next(i) + "\n");
    } else if (cmd == "err") {
      write_all(2, next(i) + "\n");
    } else if (cmd == "out-raw") {
      write_all(1, next(i));
    } else if (cmd == "out-invalid") {
      write_all(1, "bad \xff\xfe byte\n");
    } else if (cmd == "flood") {
      const int n = std::stoi(next(i));
      for (int k = 0; k < n; ++k) {
        if (k % 2 == 0) {
          write_all(1, "o" + std::to_string(k) + "\n");
        } else {
          write_all(2, "e" + std::to_string(k) + "\n");
        }
      }
    } else if (cmd == "args") {
      for (++i; i < argc; ++i) write_all(1, hex(argv[i]) + "\n");
      return 0;
    } else if (cmd == "fds") {
      write_all(1, open_fds() + "\n");
    } else if (cmd == "signals") {
      write_all(1, signal_state() + "\n");
    } else if (cmd == "stdin") {
      write_all(1, "stdin " + std::to_string(read_stdin()) + "\n");
    } else if (cmd == "env") {
      const char* value = std::getenv(next(i).c_str());
      write_all(1, std::string(value != nullptr ? value : "<unset>") + "\n");
    } else if (cmd == "cwd") {
      char buf[4096];
      write_all(1, std::string(::getcwd(buf, sizeof buf) != nullptr ? buf : "?") + "\n");
    } else if (cmd == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(next(i))));
    } else if (cmd == "exit") {
      return std::stoi(next(i));
    } else if (cmd == "signal") {
      ::raise(std::stoi(next(i)));
      return 92;
    } else {
      write_all(2, "unknown command\n");
      return 93;
    }
  }
  return 0;
}
