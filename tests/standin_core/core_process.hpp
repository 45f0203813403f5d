#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Starting the real stand-in core as a child, for the tests.
namespace standin_test {

std::string core_path();

// A port that was free a moment ago on 127.0.0.1 (bound to 0, then released).
std::uint16_t free_port();

// A fresh directory under the test's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

struct RunOptions {
  std::vector<std::string> env;  // "NAME=value", added to the inherited environment
  std::optional<std::filesystem::path> cwd;
};

class CoreProcess {
 public:
  CoreProcess(const std::vector<std::string>& args, const RunOptions& options = {});
  ~CoreProcess();
  CoreProcess(const CoreProcess&) = delete;
  CoreProcess& operator=(const CoreProcess&) = delete;

  pid_t pid() const { return pid_; }
  // True once a TCP connection to 127.0.0.1:port succeeds.
  bool wait_listening(std::uint16_t port,
                      std::chrono::milliseconds limit = std::chrono::seconds(15)) const;
  // The exit code, -signal for a signal, none when still running after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  void terminate();
  // Everything the child wrote to standard output so far.
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_file_;
};

struct RunResult {
  int exit_code = -1;
  std::string out;
};

// Runs the core to its end (test runs).
RunResult run_core(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace standin_test
