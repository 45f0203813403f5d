// The real application binary, started with a fresh HOME under the test's display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <regex>
#include <thread>

#include "../fakes/fake_commands.hpp"
#include "temp_dir.hpp"
#include "wait_until.hpp"

// The parent's environment, copied and altered for each child.
extern char** environ;
namespace fs = std::filesystem;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

const fs::path kBinary = fs::path(VORABAY_BIN_DIR) / "vorabay";

// A spawned application: its pid and the files its standard output and error go to.
struct Launch {
  pid_t pid = -1;
  fs::path out;
  fs::path err;
};

// A fresh HOME, and the fake macOS commands first on PATH with their state
// kept under it, so that the system proxy never reaches a real command.
std::vector<std::string> env_with_home(const fs::path& home) {
  // Drops HOME, the XDG data and cache homes, PATH and the fake state variable, so none of the
  // parent's values points the child elsewhere.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (v.starts_with("HOME=") || v.starts_with("XDG_DATA_HOME=") ||
        v.starts_with("XDG_CACHE_HOME=") || v.starts_with("PATH=") ||
        v.starts_with(std::string(test::FakeCommands::kStateVar) + "=")) {
      continue;
    }
    env.push_back(v);
  }
  env.push_back("HOME=" + home.string());
  // path_with_fakes reads this process's PATH, so the child keeps the parent's search path behind
  // the fakes.
  env.push_back("PATH=" + test::path_with_fakes());
  // The state lives under the home, so a FakeCommands on that folder reads what the child
  // recorded.
  env.push_back(std::string(test::FakeCommands::kStateVar) + "=" + (home / "fake-state").string());
  return env;
}

Launch start(const fs::path& home, const std::string& tag) {
  Launch l;
  l.out = home / (tag + ".out");
  l.err = home / (tag + ".err");
  auto env = env_with_home(home);
  std::vector<char*> envp;
  // envp points into env's strings, so env must outlive the posix_spawn call.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard output and error go to per-tag files under the home, truncated for each launch.
  posix_spawn_file_actions_addopen(&fa, 1, l.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, l.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string bin = kBinary.string();
  char* argv[] = {bin.data(), nullptr};
  // posix_spawn reports failure through its return value, not errno.
  EXPECT_EQ(posix_spawn(&l.pid, bin.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  return l;
}

// Waits for the process to end on its own; kills it after the limit.
std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit) {
  int status = 0;
  // Polls with WNOHANG every 20 ms until the child is reaped.
  if (test::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit, 20ms)) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A signal death is reported as 128 plus the signal, as shells do; SIGKILL (9) gives 137.
    return 128 + WTERMSIG(status);
  }
  // Past the limit the child is killed and reaped, so no zombie remains; nullopt tells the caller
  // it did not end by itself.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return std::nullopt;
}

// The quit signal: the application stops its cores and ends with status 0,
// so no core of the test outlives it.
void stop(pid_t pid) {
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 60s), 0);
}

fs::path data_dir(const fs::path& home) {
  return home / ".local/share/net.vorabay.desktop";
}

// The log file's text once it holds `needle`.
std::string wait_for_log(const fs::path& home, const std::string& needle) {
  std::string found;
  test::wait_until(
      [&] {
        std::error_code ec;
        // The error_code overload yields nothing while the log directory is absent, so polling
        // goes on.
        for (auto& e : fs::directory_iterator(data_dir(home) / "log", ec)) {
          auto text = test::read_file(e.path());
          // Returns the first log file holding the needle; empty when none does within 30 s.
          if (text.find(needle) == std::string::npos) continue;
          found = std::move(text);
          return true;
        }
        return false;
      },
      30s, 20ms);
  return found;
}

bool route_answers(uint16_t port) {
  net::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({net::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return false;
  net::write(s,
             net::buffer(std::string("GET /singleton/exist HTTP/1.1\r\nHost: x\r\n"
                                     "Connection: close\r\n\r\n")),
             ec);
  std::string all;
  // Reads until the server closes the connection; the end-of-file error is expected and ignored.
  net::read(s, net::dynamic_buffer(all), ec);
  return all.starts_with("HTTP/1.1 200");
}

void wait_for_route() {
  // The result is not checked; a later assertion shows a route that never answered.
  test::wait_until([] { return route_answers(12351); }, 30s, 20ms);
}

}  // namespace

TEST(Launch, FreshHomeSecondLaunchAndVersionLine) {
  test::TempDir home;
  auto first = start(home.path(), "first");
  // The log line and the answering route show the first instance is up before its folders are
  // listed.
  const auto log = wait_for_log(home.path(), "AppVersion");
  wait_for_route();

  std::vector<std::string> made;
  for (auto& e : fs::recursive_directory_iterator(data_dir(home.path()))) {
    if (e.is_directory()) made.push_back(fs::relative(e.path(), data_dir(home.path())).string());
  }
  std::sort(made.begin(), made.end());
  // The five directories, and the dashboard that set-up copies into the core's.
  EXPECT_EQ(made, (std::vector<std::string>{"app", "app/download", "app/temp", "clash", "clash/ui",
                                            "clashExtra", "log"}));
  // No settings file is written at first launch.
  EXPECT_FALSE(fs::exists(data_dir(home.path()) / "setting.yaml"));
  EXPECT_TRUE(std::regex_search(
      log,
      std::regex(
          R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO \[app::core::log\] - AppVersion: 2\.1\.3\n)")))
      << log;
  for (auto& e : fs::directory_iterator(data_dir(home.path()) / "log")) {
    EXPECT_TRUE(std::regex_match(e.path().filename().string(),
                                 std::regex(R"(\d{4}-\d\d-\d\d-\d\d-\d\d\.log)")));
  }

  // Set-up's system proxy step ran the fake commands.
  const test::FakeCommands fakes(home.path() / "fake-state");
  // Waits for at least eight networksetup calls before the recorded proxy state is read.
  test::wait_until([&] { return fakes.calls_of("networksetup").size() >= 8; }, 30s, 20ms);
  EXPECT_FALSE(fakes.calls_of("route").empty());
  const auto web = fakes.proxy("Wi-Fi", "webproxy");
  ASSERT_TRUE(web.has_value());
  // Wi-Fi's web proxy is recorded but left disabled.
  EXPECT_FALSE(web->enabled);

  auto second = start(home.path(), "second");
  // A second launch finds the route answering, prints "app exists" and ends with 0.
  EXPECT_EQ(wait_exit(second.pid, 60s), 0);
  EXPECT_EQ(test::read_file(second.out), "app exists\n");
  stop(first.pid);
}

// Another server holds port 12351 and answers one request with 200 and a body; the application
// still runs on, so that answer is not taken for a running instance.
TEST(Launch, APortHeldByAnotherHttpServerOnlyCostsTheServer) {
  net::io_context io;
  tcp::acceptor other(io);
  other.open(tcp::v4());
  other.set_option(tcp::acceptor::reuse_address(true));
  other.bind({net::ip::make_address("127.0.0.1"), 12351});
  other.listen();
  std::thread answer([&] {
    tcp::socket s(io);
    other.accept(s);
    std::string buf;
    net::read_until(s, net::dynamic_buffer(buf), "\r\n\r\n");
    net::write(s, net::buffer(std::string(
                      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello")));
  });

  test::TempDir home;
  auto l = start(home.path(), "held");
  // The join shows the application sent its check request.
  answer.join();
  const auto log = wait_for_log(home.path(), "singleton server");
  EXPECT_NE(log.find("ERROR [app::core::server] - failed to bind singleton server: "),
            std::string::npos)
      << log;
  // WNOHANG returns 0 while the child is still running.
  EXPECT_EQ(waitpid(l.pid, nullptr, WNOHANG), 0) << "the application runs on";
  stop(l.pid);
}

TEST(Launch, ALogDirectoryThatCannotBeCreatedStopsStartUp) {
  test::TempDir home;
  // A file at the log path makes creating the log directory fail.
  test::write_file(data_dir(home.path()) / "log", "a file in the way");
  auto l = start(home.path(), "nolog");
  auto code = wait_exit(l.pid, 60s);
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  // The file-system error, naming the directory, on standard error.
  const auto err = test::read_file(l.err);
  EXPECT_NE(err.find("Not a directory: " + (data_dir(home.path()) / "log").string()),
            std::string::npos)
      << err;
}
