#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/standin_core/core_process.hpp"
#include "tests/standin_core/local_server.hpp"

namespace standin_test {

// A running core with a controller, a mixed port, a dashboard folder and
// proxies that point at local listeners: "HK 01_2" at one that accepts,
// "dead" at a closed port.
class CoreFixture : public ::testing::Test {
 protected:
  static constexpr const char* kSecret = "0123456789abcdefABCDEF0123456789";

  void SetUp() override;
  void start(const std::vector<std::string>& env = {});
  std::string config_text(std::uint16_t mixed_port, const std::string& mode = "rule") const;

  TempDir dir_;
  LocalServer accepting_{LocalServer::Mode::silent};
  std::uint16_t closed_port_ = free_port();
  std::uint16_t api_port_ = free_port();
  std::uint16_t mixed_port_ = free_port();
  std::unique_ptr<CoreProcess> core_;
};

}  // namespace standin_test
