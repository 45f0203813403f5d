/*
 * Test fixture that lays out a fresh temporary tree with a log directory, two core configuration
 * files and an output directory, and hands zip_logs_from its inputs through sources. The two
 * configurations differ only in secret and port, so each archive entry can be matched to its file.
 * System facts and the clock come from fixed functions, and a test may swap either for its own
 * lambda in the returned ArchiveSources.
 */
#pragma once

// A log directory, both core configurations and a target folder in a fresh
// temporary directory, with fixed system facts and a fixed clock.

#include <chrono>
#include <filesystem>
#include <string>

#include "core/log_archive.hpp"
#include "core/log_system.hpp"
#include "temp_dir.hpp"

namespace test {

inline constexpr const char* kSecret = "Zx9Qw3Er5Ty7Ui1Op2As4Df6Gh8Jk0Lm";
inline constexpr const char* kExtraSecret = "Mn8Bv6Cx4Zl2Kj0Hg9Fd7Sa5Po3Iu1Yt";

// The secret sits on its own line between the controller and the proxies, the same place where
// redacted_config leaves "secret:" empty.
inline std::string core_config(const std::string& secret, const std::string& port) {
  return "mixed-port: " + port + "\nexternal-controller: 127.0.0.1:9090\nsecret: " + secret +
         "\nproxies:\n  - name: \"a\"\n    type: ss\n";
}

// The same with the secret's value cut out.
inline std::string redacted_config(const std::string& port) {
  // Tests compare archive entries with this byte for byte, so it must match core_config exactly
  // apart from the secret's value.
  return "mixed-port: " + port +
         "\nexternal-controller: 127.0.0.1:9090\nsecret:\nproxies:\n  - name: \"a\"\n    type: "
         "ss\n";
}

// The archive's system.txt is compared with the description built from these facts, so changing a
// field changes that expectation.
inline platform::system_info::SystemFacts fixed_facts() {
  platform::system_info::SystemFacts f;
  f.system_name = "Linux";
  f.kernel_version = "6.1.0-test";
  f.host_name = "box \"one\"";
  f.total_memory = 8u << 30;
  f.used_memory = 3u << 30;
  f.volumes.push_back(
      {"/dev/vda", "ext4", "/", platform::system_info::Ssd{}, false, 1024, 2048, 100, 200});
  return f;
}

// 2024-03-03 09:05:17 UTC.
inline std::chrono::system_clock::time_point fixed_now() {
  return std::chrono::system_clock::from_time_t(1709456717);
}

class ArchiveDirs {
 public:
  // Both configuration files are written at construction, so a test that wants one missing removes
  // it afterwards.
  ArchiveDirs() {
    std::filesystem::create_directories(log_dir());
    std::filesystem::create_directories(out_dir());
    write_file(main_config(), core_config(kSecret, "7890"));
    write_file(extra_config(), core_config(kExtraSecret, "7891"));
  }
  const std::filesystem::path& root() const { return tmp_.path(); }
  std::filesystem::path log_dir() const { return root() / "log"; }
  std::filesystem::path main_config() const { return root() / "clash" / "config.yaml"; }
  std::filesystem::path extra_config() const { return root() / "clashExtra" / "config.yaml"; }
  std::filesystem::path out_dir() const { return root() / "out"; }
  std::filesystem::path zip() const { return out_dir() / "logs.zip"; }

  // fixed_facts and fixed_now go in as plain functions; tests replace these members to run code at
  // the moment the archive asks for facts or time.
  app::core::log::ArchiveSources sources() const {
    app::core::log::ArchiveSources s;
    s.log_dir = log_dir();
    s.clash_config_path = main_config();
    s.clash_extra_config_path = extra_config();
    s.system_facts = fixed_facts;
    s.now = fixed_now;
    return s;
  }

  void add_log(const std::string& name, const std::string& text) {
    write_file(log_dir() / name, text);
  }

 private:
  TempDir tmp_;
};

}  // namespace test
