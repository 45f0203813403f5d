#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clash/core/sidecar.hpp"
#include "core/server.hpp"
#include "enhance/port/clash_info.hpp"
#include "enhance/port/port.hpp"
#include "platform/process.hpp"
#include "temp_dir.hpp"

namespace test {

namespace fs = std::filesystem;

// The main core manager's log target.
inline constexpr const char* kCoreTarget = "app::clash::core";

// Generous: these wait for real processes and a 6-second recovery.
constexpr auto kLimit = std::chrono::seconds(60);

inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = kLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Running, and not a zombie.
inline bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A core's working directory with a configuration the stand-in core runs
// with: its own mixed and controller ports and a secret.
struct CoreHome {
  fs::path dir;
  fs::path config;
  fs::path pid_path;
  uint16_t controller_port = 0;
  std::string secret;

  CoreHome(const fs::path& root, const std::string& name) {
    dir = root / name;
    config = dir / "config.yaml";
    pid_path = root / "Resources" / (name + ".pid");
    fs::create_directories(dir);
    fs::create_directories(pid_path.parent_path());
    namespace port = app::enhance::port;
    const auto mixed =
        port::pick_free_port(std::vector<uint16_t>{app::core::server::kSingletonPort});
    controller_port =
        *port::pick_free_port(std::vector<uint16_t>{app::core::server::kSingletonPort, *mixed});
    secret = port::random_string();
    write_file(config, "mixed-port: " + std::to_string(*mixed) +
                           "\nexternal-controller: 127.0.0.1:" + std::to_string(controller_port) +
                           "\nsecret: " + secret + "\n");
  }

  app::clash::core::CoreRun run(const app::clash::core::CoreLog& log) const {
    return {dir, config, pid_path, &log};
  }
};

// Records what the running-state listeners are told, from any thread.
// Held by its listeners, so a late call never meets a dead recorder.
class States : public std::enable_shared_from_this<States> {
 public:
  std::function<void(bool)> listener(std::string name) {
    return [self = shared_from_this(), name](bool running) {
      {
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back(name + (running ? ":true" : ":false"));
      }
      self->cv_.notify_all();
    };
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool wait_count(std::size_t n, std::chrono::seconds limit = kLimit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return calls_.size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

}  // namespace test
