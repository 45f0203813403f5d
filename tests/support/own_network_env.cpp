// Linked into a test (vorabay_test ... NETNS): before its first case the
// process enters a network of its own; where that is not allowed every case
// is skipped with the reason.
#include <gtest/gtest.h>

#include "own_network.hpp"

namespace {

class OwnNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    if (auto why = test::enter_own_network()) GTEST_SKIP() << test::kNoOwnNetwork << *why;
  }
};

[[maybe_unused]] const auto* const kOwnNetwork =
    ::testing::AddGlobalTestEnvironment(new OwnNetwork);

}  // namespace
