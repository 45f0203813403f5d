#pragma once

#include <chrono>
#include <optional>

#include "platform/result.hpp"

// Fault switches for tests, read once from the environment the core
// inherits. Every name starts with "VORABAY_STANDIN_CORE_" (see README.md).
namespace standin::core {

struct Faults {
  std::optional<std::chrono::milliseconds> exit_after;  // EXIT_AFTER_MS
  int exit_code = 1;                                    // EXIT_CODE
  int fail_rest_count = 0;                              // FAIL_REST="count:status"
  unsigned fail_rest_status = 500;
  bool bad_traffic = false;    // BAD_TRAFFIC=1
  long long deep_traffic = 0;  // DEEP_TRAFFIC=<levels>
  bool refuse_start = false;   // REFUSE_START=1
};

// An unreadable value is an error: a test that set a switch wants it in force.
platform::Result<Faults> read_faults_from_env();

}  // namespace standin::core
