/*
 * Starts the built application as a child in its own process group, under a fresh temporary HOME
 * with the fake commands first on PATH and a free DevTools port, and lets tests watch it, run
 * drive.mjs checks against it, and inspect what it leaves in /proc and on disk. An AppSession owns
 * the child and its HOME: the constructor creates both, running() and wait_exit() reap the child
 * and cache its status in status_, and the destructor kills the whole group and removes HOME
 * unless the run has failed. The /proc scans filter by process group, so tests pass
 * AppSession::pid() as the group id.
 */
#include "app_session.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>

#include "own_network.hpp"

extern char** environ;

namespace e2e {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Directory of fake commands; app_env puts it on PATH after `path_first` and before the inherited
// PATH.
const fs::path kFakes = fs::path(VORABAY_SOURCE_DIR) / "tests" / "fakes" / "bin";
constexpr uint16_t kSingletonPort = 12351;

// A free TCP port on the loopback address, as the system hands it out.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero so bind asks the kernel for any free port, and getsockname then reads
  // which one it chose.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Any failure gives -1, which the constructor treats as no port.
    if (fd >= 0) ::close(fd);
    return -1;
  }
  ::close(fd);
  // The socket is closed before returning, so the port is only likely to stay free until the
  // application binds it.
  return ntohs(addr.sin_port);
}

// Starts argv with env, output into the two files; in a process group of
// its own when `group` is set, so that its children end with it.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& out, const fs::path& err, bool group) {
  // Both arrays point into the caller's strings, which must outlive posix_spawn, and end with the
  // null entry exec requires.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Standard input reads /dev/null; stdout and stderr are truncated, so a later spawn with the
  // same paths overwrites earlier output.
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (group) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose id equals its pid, which the
    // destructor's kill(-pid) and the /proc group filters rely on.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  pid_t pid = -1;
  // posix_spawn does no PATH search, so args[0] must be a path to the program; any failure gives
  // -1.
  if (posix_spawn(&pid, args[0], &files, &attr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

// Maps a waitpid status to a shell-style code: the exit status for a normal exit, otherwise 128
// plus the signal, e.g. SIGKILL (9) gives 137. It always holds a value.
std::optional<int> decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// The exit status of a child once it ended within the limit; killed otherwise.
std::optional<int> wait_child(pid_t pid, std::chrono::seconds limit) {
  // Polls with WNOHANG every 50 ms instead of blocking, so the limit can be enforced.
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return decode(status);
    sleep_briefly();
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  // Reached only after the kill and a blocking wait have reaped the child, so a timeout leaves no
  // zombie.
  return std::nullopt;
}

// Copies this process's environment, minus PATH and the entries the session sets itself, and minus
// every VORABAY_STANDIN_CORE_ variable, so only those passed in `extra` reach the child.
std::vector<std::string> app_env(const fs::path& home, int devtools_port,
                                 const std::vector<fs::path>& path_first,
                                 const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  // Used only when the parent has no PATH entry.
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (v.starts_with("PATH=")) {
      path = v.substr(5);
      continue;
    }
    if (v.starts_with("HOME=") || v.starts_with("XDG_DATA_HOME=") ||
        v.starts_with("XDG_CACHE_HOME=") || v.starts_with("QTWEBENGINE_REMOTE_DEBUGGING=") ||
        v.starts_with("VORABAY_FAKE_STATE=") || v.starts_with("VORABAY_STANDIN_CORE_")) {
      continue;
    }
    env.push_back(v);
  }
  std::string first;
  for (const auto& dir : path_first) first += dir.string() + ":";
  // Example: path_first {/a, /b} gives PATH=/a:/b:<fakes>:<inherited PATH>.
  env.push_back("PATH=" + first + kFakes.string() + ":" + path);
  env.push_back("HOME=" + home.string());
  env.push_back("VORABAY_FAKE_STATE=" + (home / "fake-state").string());
  env.push_back("QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:" + std::to_string(devtools_port));
  // `extra` is appended last; a name already set above is added as a second entry, not replaced.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// A session kept for a whole suite ends outside any test: then any failure
// of the run so far keeps its HOME.
bool failed_so_far() {
  const auto* unit = ::testing::UnitTest::GetInstance();
  // Inside a test only that test's failure counts; with no current test, as at suite teardown, any
  // failure of the run counts.
  return ::testing::Test::HasFailure() || (unit->current_test_info() == nullptr && unit->Failed());
}

std::string tail(const std::string& text, std::size_t n) {
  return text.size() <= n ? text : text.substr(text.size() - n);
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, ...
std::vector<std::string> stat_fields(pid_t pid) {
  const auto text = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  // The command name sits in parentheses and may contain spaces or ')', so the last ')' marks its
  // end; an unreadable stat gives no fields.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream in(text.substr(close + 1));
  std::vector<std::string> out;
  // Only the first three fields are kept: state, parent pid, process group.
  for (std::string field; in >> field && out.size() < 3;) out.push_back(field);
  return out;
}

std::vector<std::string> cmdline(pid_t pid) {
  const auto text = read_file(fs::path("/proc") / std::to_string(pid) / "cmdline");
  std::vector<std::string> out;
  std::size_t begin = 0;
  // Splits the NUL-separated argument list; the trailing NUL ends the loop without an empty entry,
  // e.g. core NUL -f NUL x NUL gives {core, -f, x}.
  while (begin < text.size()) {
    auto end = text.find('\0', begin);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return out;
}

}  // namespace

void sleep_briefly() {
  std::this_thread::sleep_for(50ms);
}

std::string read_file(const fs::path& path) {
  // Reads the whole file as bytes; a missing file gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

fs::path app_program() {
  return fs::path(VORABAY_BIN_DIR) / "vorabay";
}

AppSession::AppSession(const fs::path& program, const std::vector<fs::path>& path_first,
                       const std::vector<std::string>& extra_env) {
  // On the shared network another instance would answer the second-launch
  // probe and this one would only print "app exists".
  if (!test::in_own_network()) {
    // The failure is recorded and pid_ stays -1, so started() is false and the destructor kills
    // nothing.
    if (auto taken = test::port_taken(kSingletonPort)) {
      ADD_FAILURE() << *taken << ": the application cannot start beside it";
      return;
    }
  }
  // mkdtemp fills in the X's in place; on failure home_ stays empty, so the destructor removes
  // nothing.
  char pattern[] = "/tmp/vorabay-e2e-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  home_ = pattern;
  devtools_port_ = free_port();
  // No program is started without a DevTools port, since run_check drives it through that port.
  if (devtools_port_ <= 0) return;
  // stdout_path() and stderr_path() lie under home_, which must be set first; `true` makes the pid
  // a process group id.
  pid_ = spawn({program.string()}, app_env(home_, devtools_port_, path_first, extra_env),
               stdout_path(), stderr_path(), true);
}

AppSession::~AppSession() {
  if (pid_ > 0) {
    // The application, its web engine and the cores share its process group.
    ::kill(-pid_, SIGKILL);
    // A child already reaped by running() or wait_exit() is not waited for again.
    if (!status_) ::waitpid(pid_, nullptr, 0);
  }
  // HOME is kept when this test, or outside a test any test so far, has failed, and its path is
  // printed for inspection.
  if (!home_.empty() && !failed_so_far()) {
    std::error_code ec;
    fs::remove_all(home_, ec);
  } else if (!home_.empty()) {
    std::cout << "kept for inspection: " << home_ << "\n";
  }
}

bool AppSession::running() {
  // Reaps at most once: once status_ holds a value, no further waitpid is made.
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  // waitpid gives 0 while the child runs and -1 on error; both count as still running.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  status_ = decode(status);
  return false;
}

std::optional<int> AppSession::wait_exit(std::chrono::seconds limit) {
  if (pid_ <= 0) return std::nullopt;
  // A known status is returned at once; on a timeout the child is killed and the result is empty.
  if (!status_) status_ = wait_child(pid_, limit);
  return status_;
}

fs::path AppSession::data_dir() const {
  // The XDG default data location under the fresh HOME, since XDG_DATA_HOME is removed from the
  // child's environment.
  return home_ / ".local" / "share" / VORABAY_BUNDLE_ID;
}

std::string AppSession::output() const {
  // The last 6000 bytes of stdout and 4000 of stderr keep failure messages bounded.
  return "stdout (tail):\n" + tail(read_file(stdout_path()), 6000) + "\nstderr (tail):\n" +
         tail(read_file(stderr_path()), 4000);
}

json AppSession::run_check(const std::string& name, std::chrono::seconds limit) {
  // Output files are per check name, so a check run twice overwrites its earlier files.
  const auto out = home_ / ("drive-" + name + ".out");
  const auto err = home_ / ("drive-" + name + ".err");
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // Node gets the DevTools port, check name, test binary directory and HOME, inherits this
  // process's environment unchanged, and stays in this process's group.
  const auto node =
      spawn({VORABAY_NODE, (fs::path(VORABAY_PAGE_E2E_NODE_DIR) / "drive.mjs").string(),
             std::to_string(devtools_port_), name, VORABAY_TEST_BIN_DIR, home_.string()},
            env, out, err, false);
  if (node <= 0) {
    ADD_FAILURE() << "could not start node for " << name;
    return json();
  }
  const auto code = wait_child(node, limit);
  const auto text = read_file(out);
  // Only the last RESULT marker counts, so earlier output of the script is ignored.
  const auto at = text.rfind("RESULT ");
  // A timeout, a non-zero exit or a missing marker is a failure, reported with the script's and
  // the application's output.
  if (!code || *code != 0 || at == std::string::npos) {
    ADD_FAILURE() << "check " << name << " failed (exit "
                  << (code ? std::to_string(*code) : "timeout") << ")\n"
                  << text << "\n"
                  << read_file(err) << "\n"
                  << output();
    return json();
  }
  // 7 skips "RESULT "; the rest of that line is parsed without exceptions, e.g. RESULT
  // {"result":{"started":true}} gives {"started":true}.
  auto line = text.substr(at + 7);
  line = line.substr(0, line.find('\n'));
  auto result = json::parse(line, nullptr, false);
  if (result.is_discarded() || !result.contains("result")) {
    ADD_FAILURE() << "unreadable result of " << name << ": " << line;
    return json();
  }
  return result["result"];
}

std::vector<CoreProcess> core_processes(pid_t group) {
  std::error_code ec;
  // weakly_canonical resolves symlinks in the build path so it compares equal to the resolved exe
  // link of each process.
  const auto core = fs::weakly_canonical(fs::path(VORABAY_BIN_DIR) / "core", ec);
  std::vector<CoreProcess> out;
  // Entries that cannot be read, such as a process that ended during the scan, are skipped; a
  // failing directory iterator yields an empty list.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
    const auto fields = stat_fields(pid);
    // Keeps live processes whose third field, the process group, equals `group`; zombies ('Z') are
    // dropped.
    if (fields.size() < 3 || fields[0] == "Z" || fields[2] != std::to_string(group)) continue;
    std::error_code link_ec;
    const auto exe = fs::read_symlink(entry.path() / "exe", link_ec);
    if (link_ec || exe != core) continue;
    out.push_back(CoreProcess{pid, cmdline(pid)});
  }
  return out;
}

// Same /proc scan as core_processes, without the executable check.
std::vector<pid_t> group_processes(pid_t group) {
  std::error_code ec;
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
    const auto fields = stat_fields(pid);
    if (fields.size() >= 3 && fields[0] != "Z" && fields[2] == std::to_string(group)) {
      out.push_back(pid);
    }
  }
  return out;
}

std::optional<CoreProcess> core_on(pid_t group, const fs::path& config) {
  for (auto& process : core_processes(group)) {
    const auto& args = process.args;
    // `i + 1 < size` keeps a trailing -f from reading past the end; the path must match as
    // written, with no canonicalization.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "-f" && args[i + 1] == config.string()) return process;
    }
  }
  return std::nullopt;
}

std::optional<CoreConfig> read_core_config(const fs::path& file) {
  try {
    // A missing file, missing key or wrong type throws and gives nullopt.
    const auto doc = YAML::LoadFile(file.string());
    CoreConfig config;
    config.mixed_port = doc["mixed-port"].as<int>();
    config.controller = doc["external-controller"].as<std::string>();
    config.secret = doc["secret"].as<std::string>();
    return config;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<pid_t> read_pid_file(const fs::path& file) {
  const auto text = read_file(file);
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // The whole text must be one integer: a trailing newline or any other byte, or an empty or
  // missing file, gives nullopt.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

fs::path main_pid_file() {
  return fs::path(VORABAY_RESOURCES_DIR) / "clash.pid";
}

fs::path extra_pid_file() {
  return fs::path(VORABAY_RESOURCES_DIR) / "clash_extra.pid";
}

}  // namespace e2e
