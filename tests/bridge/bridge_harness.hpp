#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/headless/headless_shell.hpp"
#include "platform/result.hpp"

namespace test {

// One headless shell per process, its event loop on its own thread standing
// in for the main thread, with the bridge installed as its invoke handler.
platform::headless::HeadlessShell& shell();

// Log lines of the bridge's targets since the fixture started: "level|target|text".
std::vector<std::string> log_lines();

// Fresh bridge state, listener lists and log for each test; events are
// counted from the start of the test.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Invokes a page command and waits for its answer.
  platform::Result<nlohmann::json> invoke(const std::string& command, nlohmann::json args);
  platform::Result<nlohmann::json> js_interface(const std::string& wrapper);
  platform::Result<nlohmann::json> native_callback(const std::string& wrapper);

  // Events emitted since the test began, as "event payload".
  std::vector<std::string> events() const;
  // Waits until at least `count` events were emitted since the test began.
  std::vector<std::string> wait_for_events(std::size_t count,
                                           std::chrono::seconds limit = std::chrono::seconds(10));

 private:
  std::size_t first_event_ = 0;
};

}  // namespace test
