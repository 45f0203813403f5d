#pragma once

// One run of the application (or a test host around its entry) under a
// fresh HOME, with the fake macOS commands first on PATH and the web
// engine's DevTools port open, driven by drive.mjs. A test built with
// NETNS runs it in a network of its own; any other first checks that the
// single-instance port is free.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wait_until.hpp"

namespace e2e {

namespace fs = std::filesystem;

// The built application.
fs::path app_program();

class AppSession {
 public:
  // `path_first`: folders put before the fake commands on PATH; `extra_env`:
  // NAME=value entries added to its environment (the cores inherit them).
  explicit AppSession(const fs::path& program, const std::vector<fs::path>& path_first = {},
                      const std::vector<std::string>& extra_env = {});
  ~AppSession();
  AppSession(const AppSession&) = delete;
  AppSession& operator=(const AppSession&) = delete;

  // The program was started; its pid is also its process group.
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Not ended yet (an ended one is reaped and its status kept).
  bool running();
  // The exit status once it ended within the limit; it is killed otherwise.
  std::optional<int> wait_exit(std::chrono::seconds limit);
  std::optional<int> exit_status() const { return status_; }

  const fs::path& home() const { return home_; }
  fs::path data_dir() const;
  fs::path log_dir() const { return data_dir() / "log"; }
  fs::path main_config() const { return data_dir() / "clash" / "config.yaml"; }
  fs::path extra_config() const { return data_dir() / "clashExtra" / "config.yaml"; }
  fs::path fake_state() const { return home_ / "fake-state"; }
  fs::path stdout_path() const { return home_ / "app.out"; }
  fs::path stderr_path() const { return home_ / "app.err"; }

  // Standard output and the tail of standard error, for failure messages.
  std::string output() const;

  // The web engine's DevTools port; not positive when none was free.
  int devtools_port() const { return devtools_port_; }

  // Runs one check of drive.mjs and gives its result member; a failing
  // check, or one still running after `limit`, is a test failure and gives null.
  nlohmann::json run_check(const std::string& name,
                           std::chrono::seconds limit = std::chrono::seconds(180));

 private:
  fs::path home_;
  int devtools_port_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A core process, found in the process table.
struct CoreProcess {
  pid_t pid = -1;
  std::vector<std::string> args;
  bool operator==(const CoreProcess&) const = default;
};

// Live (not zombie) processes of the built `core` in process group `group`.
std::vector<CoreProcess> core_processes(pid_t group);
// The one of them started on `config` ("-f"); none when there is none.
std::optional<CoreProcess> core_on(pid_t group, const fs::path& config);
// Live processes of any kind in process group `group`.
std::vector<pid_t> group_processes(pid_t group);

// What the application wrote for one core.
struct CoreConfig {
  int mixed_port = 0;
  std::string controller;
  std::string secret;
};
std::optional<CoreConfig> read_core_config(const fs::path& file);

// The pid the application wrote for the main or the extra core.
std::optional<pid_t> read_pid_file(const fs::path& file);
fs::path main_pid_file();
fs::path extra_pid_file();

std::string read_file(const fs::path& path);

void sleep_briefly();

// Polls `done` until it holds or the limit passes; a last look at the end.
template <class Pred>
bool eventually(Pred done, std::chrono::seconds limit) {
  return test::wait_until(std::move(done), limit);
}

}  // namespace e2e
