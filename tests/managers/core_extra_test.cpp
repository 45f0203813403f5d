/*
 * Drives a CoreExtraManager through exits and recoveries of a real child process, with a
 * ManualClock installed so the recovery delay passes only when the test advances it. Each test
 * builds a new manager on a fresh core home and retires it in TearDown; the managers are kept in a
 * static list and never deleted. next_child polls sidecar_pid until a process other than the one
 * given is held.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clash/core/recovery.hpp"
#include "clash/core_extra/core_extra_manager.hpp"
#include "core_env.hpp"
#include "kill_children.hpp"
#include "log_capture.hpp"
#include "platform/clock.hpp"

namespace {

namespace core = app::clash::core;
using app::clash::core_extra::CoreExtraManager;
using test::kInfo;

constexpr const char* kExtraTarget = "app::clash::core_extra";

std::vector<CoreExtraManager*>& extra_managers() {
  // The vector is never destroyed, so it stays valid through static destruction.
  static auto* all = new std::vector<CoreExtraManager*>;
  return *all;
}

// The recovery's wait is on a clock the test moves.
class ExtraCore : public testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock_for_tests(clock_);
    manager_ = new CoreExtraManager(home_.run(core::extra_core_log()));
    extra_managers().push_back(manager_);
  }
  void TearDown() override {
    // The manager is retired before the real clock is restored.
    manager_->retire_for_test();
    platform::set_clock_for_tests(nullptr);
  }

  // Waits for a child other than `previous` and returns it.
  pid_t next_child(std::optional<pid_t> previous) {
    std::optional<pid_t> pid;
    EXPECT_TRUE(test::wait_until([&] {
      pid = manager_->sidecar_pid();
      return pid && pid != previous;
    }));
    // 0 when the wait timed out, after the EXPECT above has already failed.
    return pid.value_or(0);
  }

  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  test::TempDir tmp_;
  test::CoreHome home_{tmp_.path(), "clashExtra"};
  test::LogCapture logs_;
  CoreExtraManager* manager_ = nullptr;
};

TEST_F(ExtraCore, StartsAgainAfterEveryExit) {
  ASSERT_TRUE(manager_->run_core());
  const pid_t first = next_child(std::nullopt);
  EXPECT_EQ(test::read_file(home_.pid_path), std::to_string(first));
  EXPECT_EQ(manager_->debug_string(),
            "CoreExtraManager { sidecar: pid " + std::to_string(first) + " }");

  pid_t previous = first;
  // Two kills check that recovery repeats: the terminated and recover log counts must equal the
  // number of kills so far.
  for (int exit = 1; exit <= 2; ++exit) {
    ::kill(previous, SIGKILL);
    ASSERT_TRUE(logs_.wait_for({kInfo, kExtraTarget, "clash extra core terminated"}, exit));
    // Waits until the recovery's single timer is pending, checks its duration, then advances past
    // it to let the new child start.
    ASSERT_TRUE(clock_->wait_pending(1));
    EXPECT_EQ(clock_->pending(), std::vector<platform::Duration>{core::kRecoverDelay});
    clock_->advance(core::kRecoverDelay);
    const pid_t next = next_child(previous);
    EXPECT_TRUE(test::process_alive(next));
    EXPECT_EQ(test::read_file(home_.pid_path), std::to_string(next));
    EXPECT_EQ(logs_.count({kInfo, kExtraTarget, "recover clash core"}),
              static_cast<std::size_t>(exit));
    previous = next;
  }
}

TEST_F(ExtraCore, OutputIsLoggedWithThePrefixAtInfoLevel) {
  ASSERT_TRUE(manager_->run_core());
  EXPECT_TRUE(logs_.wait_for(
      {kInfo, kExtraTarget,
       "[clash extra]: level=info msg=\"Start initial configuration in progress\""}));
}

TEST_F(ExtraCore, AnOlderChildsNoticeLeavesTheHeldOneAlone) {
  ASSERT_TRUE(manager_->run_core());
  const pid_t held = next_child(std::nullopt);
  // A pid 100000 above the held child stands for a child that is not held: no timer may be
  // scheduled and the held child stays.
  manager_->on_terminated(held + 100000);
  EXPECT_TRUE(clock_->pending().empty()) << "no recovery is due";
  EXPECT_EQ(manager_->sidecar_pid(), held);
  EXPECT_EQ(logs_.count({kInfo, kExtraTarget, "recover clash core"}), 0u);
}

}  // namespace
