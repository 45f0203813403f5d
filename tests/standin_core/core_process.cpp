/*
 * Runs the core binary as a child process for tests, with helpers for a throwaway port, a
 * temporary directory, waiting for a port, waiting for exit and reading what the child printed.
 * CoreProcess sends the child's standard output to a temp file, so output() can be read at any
 * time, even while it runs. status_ records the exit once wait_exit reaps the child; terminate and
 * the destructor check it so a reaped pid is not signalled. run_core ties these together for runs
 * that end by themselves.
 */
#include "tests/standin_core/core_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace standin_test {

namespace fs = std::filesystem;
namespace net = boost::asio;
using tcp = net::ip::tcp;

std::string core_path() {
  return std::string(VORABAY_BIN_DIR) + "/core";
}

std::uint16_t free_port() {
  net::io_context io;
  // Binding port 0 lets the system choose; the acceptor closes on return, so the caller gets a
  // number, not a reservation.
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

TempDir::TempDir() {
  // The pid, a process-wide counter and a random number keep names apart between fixtures in one
  // process and between test processes running at once.
  static std::atomic<int> counter{0};
  std::random_device rd;
  path_ = fs::temp_directory_path() / ("standin-core-" + std::to_string(getpid()) + "-" +
                                       std::to_string(counter++) + "-" + std::to_string(rd()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& name, const std::string& text) const {
  const fs::path file = path_ / name;
  // Creates intermediate folders, so names such as "ui/assets/app.js" work.
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

CoreProcess::CoreProcess(const std::vector<std::string>& args, const RunOptions& options) {
  static std::atomic<int> counter{0};
  out_file_ = fs::temp_directory_path() /
              ("standin-core-out-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  const std::string exe = core_path();
  std::vector<std::string> argv_text = {exe};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into argv_text's strings, so argv_text must outlive the posix_spawn call below.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  // The child gets the parent's environment with options.env appended after it.
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), options.env.begin(), options.env.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output goes to the file; standard error stays the parent's.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
  const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno, so rc is checked.
  if (rc != 0) throw std::runtime_error("cannot start " + exe);
}

CoreProcess::~CoreProcess() {
  // Only a child not yet reaped is killed and waited for, so no zombie is left.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  fs::remove(out_file_, ec);
}

bool CoreProcess::wait_listening(std::uint16_t port, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  net::io_context io;
  while (std::chrono::steady_clock::now() < end) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), port), ec);
    // A successful connect shows the listener is up; the socket closes at the end of each pass.
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<int> CoreProcess::wait_exit(std::chrono::milliseconds limit) {
  if (status_) return status_;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The exit code as is, or the signal negated, e.g. -9 after SIGKILL.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void CoreProcess::terminate() {
  if (!status_) ::kill(pid_, SIGTERM);
}

std::string CoreProcess::output() const {
  std::ifstream in(out_file_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

RunResult run_core(const std::vector<std::string>& args, const RunOptions& options) {
  CoreProcess core(args, options);
  RunResult result;
  // -1000 marks a child still running after 30 seconds; the destructor then kills it.
  result.exit_code = core.wait_exit(std::chrono::seconds(30)).value_or(-1000);
  result.out = core.output();
  return result;
}

}  // namespace standin_test
