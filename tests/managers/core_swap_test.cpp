// Runs from a directory of its own, where each test decides whether `core`
// is there beside the executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clash/core/core_manager.hpp"
#include "clash/core/recovery.hpp"
#include "core_env.hpp"
#include "kill_children.hpp"
#include "log_capture.hpp"
#include "platform/clock.hpp"

namespace {

namespace core = app::clash::core;
namespace fs = std::filesystem;
using test::kErr;

constexpr const char* kTarget = "app::clash::core";

std::vector<core::CoreManager*>& managers() {
  static auto* all = new std::vector<core::CoreManager*>;
  return *all;
}

// Resolves the test executable through /proc/self/exe and names the "core" entry beside it, whose
// presence each test controls.
fs::path beside_me() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "core";
}

// The error_code overload makes removing an absent file a no-op instead of a throw.
void remove_core() {
  std::error_code ec;
  fs::remove(beside_me(), ec);
}

// The old entry is removed first because create_symlink throws if the path already exists.
void place_core() {
  remove_core();
  fs::create_symlink(VORABAY_CORE_EXE, beside_me());
}

class SwappedCore : public testing::Test {
 protected:
  void SetUp() override {
    // The recovery's wait is on a clock the test moves.
    platform::set_clock_for_tests(clock_);
    manager_ = new core::CoreManager(home_.run(core::main_core_log()));
    managers().push_back(manager_);
    manager_->add_running_listener(states_->listener("traffic"));
  }
  void TearDown() override {
    (void)manager_->stop();
    remove_core();
    platform::set_clock_for_tests(nullptr);
  }

  // The next recovery attempt is due in exactly 6 seconds; it is made.
  void next_attempt() {
    ASSERT_TRUE(clock_->wait_pending(1));
    EXPECT_EQ(clock_->pending(), std::vector<platform::Duration>{core::kRecoverDelay});
    clock_->advance(core::kRecoverDelay);
  }

  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  test::TempDir tmp_;
  test::CoreHome home_{tmp_.path(), "clash"};
  test::LogCapture logs_;
  std::shared_ptr<test::States> states_ = std::make_shared<test::States>();
  core::CoreManager* manager_ = nullptr;
};

// A failed spawn changes no state. The error names the spawn, should_running stays false, the pid
// file keeps "12345" and no notice is sent. After the core is placed, the very next start
// succeeds.
TEST_F(SwappedCore, AMissingCoreChangesNothing) {
  remove_core();
  test::write_file(home_.pid_path, "12345");
  const auto r = manager_->start_core();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), testing::HasSubstr("failed to spawn"));
  EXPECT_FALSE(manager_->should_running());
  EXPECT_FALSE(manager_->is_running());
  EXPECT_EQ(test::read_file(home_.pid_path), "12345");
  EXPECT_TRUE(states_->calls().empty());
  // The next request tries again.
  place_core();
  EXPECT_TRUE(manager_->start_core());
  EXPECT_TRUE(manager_->is_running());
}

// With the core gone, each attempt fails and another kRecoverDelay wait follows, while
// should_running stays true. On the second pass, wait_for needs the failure record twice. Once the
// core is back, one more attempt starts a child and sends the third notice.
TEST_F(SwappedCore, RecoveryRetriesEverySixSecondsUntilTheCoreIsBack) {
  place_core();
  ASSERT_TRUE(manager_->start_core());
  const auto first = manager_->sidecar_pid();
  remove_core();
  ::kill(*first, SIGKILL);
  ASSERT_TRUE(states_->wait_count(2));
  for (int failed = 1; failed <= 2; ++failed) {
    next_attempt();
    ASSERT_TRUE(logs_.wait_for({kErr, kTarget, "failed to recover clash core"}, failed));
  }
  EXPECT_FALSE(manager_->is_running());
  EXPECT_TRUE(manager_->should_running());
  // Each failure is logged twice: the fixed text, then the reason.
  const auto records = logs_.records();
  const auto at = std::find(records.begin(), records.end(),
                            test::Record{kErr, kTarget, "failed to recover clash core"});
  // The record right after the first fixed failure text must exist and carry the spawn error.
  ASSERT_NE(at + 1, records.end());
  EXPECT_EQ((at + 1)->level, kErr);
  EXPECT_THAT((at + 1)->text, testing::HasSubstr("failed to spawn"));

  place_core();
  next_attempt();
  ASSERT_TRUE(states_->wait_count(3));
  EXPECT_THAT(states_->calls(),
              testing::ElementsAre("traffic:true", "traffic:false", "traffic:true"));
  EXPECT_TRUE(manager_->is_running());
  EXPECT_NE(manager_->sidecar_pid(), first);
}

}  // namespace
