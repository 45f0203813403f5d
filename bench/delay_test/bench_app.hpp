#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/headless/headless_shell.hpp"

namespace bench {

// A headless shell that keeps only the "js_callback" payloads, by call id,
// and wakes whoever waits for them.
class AnsweringShell : public platform::headless::HeadlessShell {
 public:
  AnsweringShell(platform::ShellConfig config, platform::headless::Directories dirs);

  app::Result<> emit_all(const std::string& event, const std::string& payload) override;

  // Waits until every id has its payload, or the limit passes; takes what came.
  std::map<std::uint64_t, nlohmann::json> take(const std::vector<std::uint64_t>& ids,
                                               std::chrono::steady_clock::time_point limit);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::uint64_t, nlohmann::json> answers_;
  std::set<std::uint64_t> waiting_;
};

struct BridgeCall {
  std::string name;
  std::optional<nlohmann::json> param;
};

// What set-up gives the bridge methods, under a temporary root: the handle,
// the directory set, the core manager and the registry; the page's commands
// go through the shell's main thread as the web view's would.
class BenchApp {
 public:
  BenchApp();
  ~BenchApp();
  BenchApp(const BenchApp&) = delete;
  BenchApp& operator=(const BenchApp&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Sends every call at once and waits for their "js_callback" payloads, in
  // the calls' order; a call without an answer within the limit is null.
  std::vector<nlohmann::json> call_all(const std::vector<BridgeCall>& calls,
                                       std::chrono::seconds limit);
  nlohmann::json call(const std::string& name, std::optional<nlohmann::json> param = std::nullopt,
                      std::chrono::seconds limit = std::chrono::seconds(30));

 private:
  std::filesystem::path root_;
  std::unique_ptr<AnsweringShell> shell_;
  std::thread main_;
  std::uint64_t next_id_ = 1;
};

}  // namespace bench
