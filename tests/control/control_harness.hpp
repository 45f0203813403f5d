#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless/headless_shell.hpp"

namespace test {

// One headless shell per process with what set-up gives the methods: the
// handle, the directory set under a temporary root, the core manager and the
// registry.
platform::headless::HeadlessShell& control_shell();
const std::filesystem::path& control_root();

// Log lines since the last take: "level|target|text".
std::vector<std::string> take_log_lines();

class Control : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Calls the method through "js_interface" and returns its "js_callback" payload.
  nlohmann::json call(const std::string& name, std::optional<nlohmann::json> param = std::nullopt,
                      std::chrono::seconds limit = std::chrono::seconds(30));
  std::string error_of(const std::string& name, std::optional<nlohmann::json> param = std::nullopt);
  // The `data` of a successful call; null when it has none.
  nlohmann::json data_of(const std::string& name,
                         std::optional<nlohmann::json> param = std::nullopt);
};

}  // namespace test
