#pragma once

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace test {

// Ends the cores a program's tests leave running once all its tests are done,
// so none outlives the program. Registered once a program, by whichever
// source includes this first.
class KillChildrenAtEnd : public testing::Environment {
 public:
  void TearDown() override { platform::process::kill_all(); }
};
[[maybe_unused]] inline const auto* const kill_children_at_end =
    testing::AddGlobalTestEnvironment(new KillChildrenAtEnd);

}  // namespace test
