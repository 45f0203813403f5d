/*
 * Provides shared helpers for the HTTP tests. Recorder keeps progress records under a mutex, so
 * transfers on other threads can report while the test reads snapshots. TempDir gives each test a
 * folder named after the process and the test, removed on destruction. random_bytes makes
 * repeatable data, run blocks on a platform task, and listing returns a folder's names sorted.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/http/params.hpp"
#include "platform/runtime.hpp"

namespace http_test {

namespace fs = std::filesystem;

// The progress records of one transfer, in the order reported.
class Recorder {
 public:
  app::core::http::Progress callback() {
    return [this](std::optional<app::core::hybrid::HybridValue> value) {
      std::lock_guard lock(mutex_);
      records_.push_back(value ? std::get<std::string>(value->value) : "<none>");
    };
  }
  // Returns a copy, so a test can compare snapshots taken at different times.
  std::vector<std::string> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<nlohmann::json> parsed() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : records()) out.push_back(nlohmann::json::parse(r));
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> records_;
};

// A fresh folder per test.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            ("http-test-" + std::to_string(::getpid()) + "-" + (info ? info->name() : "x"));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string random_bytes(std::size_t size, unsigned seed = 7) {
  // Equal seeds give equal bytes, so two files of one size differ only if their seeds do.
  std::mt19937 engine(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(engine());
  return out;
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

template <class T>
T run(platform::Task<T> task) {
  // Blocks the calling thread until the task completes.
  return platform::Runtime::global().block_on(std::move(task));
}

// Names in the folder, sorted.
inline std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Sorted because directory_iterator's order is unspecified.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace http_test
