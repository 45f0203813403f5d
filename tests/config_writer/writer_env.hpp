/*
 * Test support shared by the writer tests: a gtest environment that lays out every app path under
 * one temporary root and stores it as the global Path, plus the main core's record used when
 * writing documents. It also has helpers to read the global paths, block on a platform task, read
 * a fixture from the source tree and poll a condition with a time limit.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "enhance/port/clash_info.hpp"
#include "platform/process.hpp"
#include "platform/runtime.hpp"
#include "temp_dir.hpp"
#include "utils/path.hpp"

namespace test {

namespace fs = std::filesystem;

// The directory set of the test process, under one temporary root: the
// cores' directories with the dashboard folder that "external-ui" names.
class WriterEnvironment : public testing::Environment {
 public:
  // Only the clash ui folder and the extra directory are created; the other paths are only set.
  // Path::store makes this set what paths() returns afterwards.
  void SetUp() override {
    const auto root = root_.path();
    app::Path path;
    path.data_dir = root;
    path.cache_dir = root / "cache";
    path.assets_dir = root / "assets";
    path.temp_dir = root / "app" / "temp";
    path.download_dir = root / "app" / "download";
    path.install_dir = root / "app";
    path.log_dir = root / "log";
    path.setting_path = root / "setting.yaml";
    path.clash_dir = root / "clash";
    path.clash_config_path = path.clash_dir / "config.yaml";
    path.clash_pid_path = root / "clash.pid";
    path.clash_extra_dir = root / "clashExtra";
    path.clash_extra_config_path = path.clash_extra_dir / "config.yaml";
    path.clash_extra_pid_path = root / "clash_extra.pid";
    fs::create_directories(path.clash_dir / "ui");
    fs::create_directories(path.clash_extra_dir);
    app::Path::store(std::move(path));
  }
  // Kills every process started through platform::process once the tests are finished.
  void TearDown() override { platform::process::kill_all(); }

 private:
  TempDir root_;
};

// The main core's record that the writer's tests without a running core
// write into its configuration.
inline const app::enhance::port::ClashInfo kCoreInfo{7890, "127.0.0.1:9090", "secret"};

inline const app::Path& paths() {
  return app::Path::global();
}

template <class T>
T run(platform::Task<T> task) {
  // Blocks the calling thread on the global runtime until the task finishes and returns its value.
  return platform::Runtime::global().block_on(std::move(task));
}

inline std::string fixture_text(const std::string& name) {
  // Reads the named fixture from tests/config_writer under VORABAY_SOURCE_DIR.
  return read_file(fs::path(VORABAY_SOURCE_DIR) / "tests/config_writer" / name);
}

inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  // Polls done every 20 ms on the steady clock and returns true as soon as it holds. It returns
  // false once the limit, 60 s by default, has passed.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace test
