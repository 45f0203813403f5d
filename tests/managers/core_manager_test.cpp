/*
 * Runs a real core child under CoreManager and checks start, stop, running-state notices and
 * recovery after an unexpected end. SetUp installs a ManualClock before building the manager, so a
 * recovery's kRecoverDelay wait passes only when a test advances clock_. It then registers two
 * listeners that States records as "traffic:…" then "sysopt:…", in registration order. Notices,
 * records and scheduled waits come from other threads, so tests poll with wait_for, wait_count and
 * wait_pending. settle gives work started by an advance time to finish before an absence is
 * asserted.
 */
#include "clash/core/core_manager.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <iostream>

#include "clash/core/recovery.hpp"
#include "core_env.hpp"
#include "kill_children.hpp"
#include "log_capture.hpp"
#include "platform/clock.hpp"

namespace {

namespace core = app::clash::core;
using test::kErr;
using test::kInfo;
using testing::ElementsAre;

using test::kCoreTarget;

// Managers are never destroyed (their children's watchers point at them);
// kept here they stay reachable.
std::vector<core::CoreManager*>& managers() {
  // The list is allocated with new and never deleted, so no destructor runs on it when the program
  // exits.
  static auto* all = new std::vector<core::CoreManager*>;
  return *all;
}

// The recovery's wait is on a clock the test moves. Each test runs in a
// process of its own.
class MainCore : public testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock_for_tests(clock_);
    manager_ = new core::CoreManager(home_.run(core::main_core_log()));
    managers().push_back(manager_);
    manager_->add_running_listener(states_->listener("traffic"));
    manager_->add_running_listener(states_->listener("sysopt"));
  }
  void TearDown() override {
    (void)manager_->stop();
    platform::set_clock_for_tests(nullptr);
  }

  // A failed start or an absent pid fails the test without aborting it, and 0 is returned.
  pid_t start() {
    auto r = manager_->start_core();
    EXPECT_TRUE(r) << r.error();
    const auto pid = manager_->sidecar_pid();
    EXPECT_TRUE(pid);
    return pid.value_or(0);
  }

  // Lets the runtime carry out what a moved clock set going.
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  test::TempDir tmp_;
  test::CoreHome home_{tmp_.path(), "clash"};
  test::LogCapture logs_;
  std::shared_ptr<test::States> states_ = std::make_shared<test::States>();
  core::CoreManager* manager_ = nullptr;
};

// This listener runs after the fixture's two, and from inside a notice it reads is_running and
// adds a listener. No "lock timeout" record may follow.
TEST_F(MainCore, StartWritesThePidFileAndTellsTheListenersInOrder) {
  // A listener may ask for the state and even subscribe: no lock is held.
  auto running_seen = std::make_shared<bool>(false);
  manager_->add_running_listener([manager = manager_, running_seen](bool running) {
    if (running) *running_seen = manager->is_running();
    manager->add_running_listener([](bool) {});
  });
  const pid_t pid = start();
  // The pid file holds just the decimal pid. stop leaves it in place.
  EXPECT_EQ(test::read_file(home_.pid_path), std::to_string(pid));
  EXPECT_TRUE(test::process_alive(pid));
  EXPECT_TRUE(manager_->is_running());
  EXPECT_TRUE(manager_->should_running());
  EXPECT_TRUE(*running_seen);
  EXPECT_EQ(manager_->debug_string(),
            "CoreManager { sidecar: pid " + std::to_string(pid) + ", should_running: true }");
  EXPECT_THAT(states_->calls(), ElementsAre("traffic:true", "sysopt:true"));
  EXPECT_EQ(logs_.count({kErr, kCoreTarget, "lock timeout: running_listeners"}), 0u);

  EXPECT_TRUE(manager_->stop());
  EXPECT_FALSE(manager_->is_running());
  EXPECT_FALSE(manager_->should_running());
  EXPECT_THAT(states_->calls(),
              ElementsAre("traffic:true", "sysopt:true", "traffic:false", "sysopt:false"));
  EXPECT_TRUE(logs_.wait_for({kInfo, kCoreTarget, "stop the core by sidecar"}));
  EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(pid); }));
  EXPECT_EQ(test::read_file(home_.pid_path), std::to_string(pid)) << "never deleted";
}

// A second start_core while the core is wanted succeeds without a new child or new notices.
TEST_F(MainCore, StartWhileWantedChangesNothing) {
  const pid_t pid = start();
  EXPECT_TRUE(manager_->start_core());
  EXPECT_EQ(manager_->sidecar_pid(), pid);
  EXPECT_THAT(states_->calls(), ElementsAre("traffic:true", "sysopt:true"));
}

// Main core output is logged at error with its stamp removed. The kill afterwards lets the test
// see the end logged.
TEST_F(MainCore, OutputIsLoggedWithThePrefixAtErrorLevel) {
  const pid_t pid = start();
  EXPECT_TRUE(logs_.wait_for(
      {kErr, kCoreTarget, "[clash]: level=info msg=\"Start initial configuration in progress\""}));
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(logs_.wait_for({kInfo, kCoreTarget, "clash core terminated"}));
}

// A requested stop schedules no recovery. Once the child is gone, clock_ has nothing pending.
TEST_F(MainCore, AStopRestartsNothing) {
  const pid_t pid = start();
  EXPECT_TRUE(manager_->stop());
  ASSERT_TRUE(logs_.wait_for({kInfo, kCoreTarget, "clash core terminated"}));
  ASSERT_TRUE(test::wait_until([&] { return !test::process_alive(pid); }));
  settle();
  EXPECT_TRUE(clock_->pending().empty()) << "no recovery is due";
  EXPECT_FALSE(manager_->is_running());
  EXPECT_EQ(logs_.count({kInfo, kCoreTarget, "recover clash core"}), 0u);
  EXPECT_THAT(states_->calls(),
              ElementsAre("traffic:true", "sysopt:true", "traffic:false", "sysopt:false"));
}

// A killed child is reported false at once while should_running stays true. Exactly one
// kRecoverDelay wait is scheduled. Advancing 1 ms short of it starts nothing, and the last 1 ms
// spawns a new child, sends true again and rewrites the pid file.
TEST_F(MainCore, AKilledCoreIsReportedAtOnceAndStartedAgain) {
  const pid_t first = start();
  ::kill(first, SIGKILL);
  ASSERT_TRUE(states_->wait_count(4));
  EXPECT_THAT(states_->calls(),
              ElementsAre("traffic:true", "sysopt:true", "traffic:false", "sysopt:false"));
  EXPECT_FALSE(manager_->is_running());
  EXPECT_TRUE(manager_->should_running());

  // Not a moment before 6 seconds.
  ASSERT_TRUE(clock_->wait_pending(1));
  EXPECT_EQ(clock_->pending(), std::vector<platform::Duration>{core::kRecoverDelay});
  clock_->advance(core::kRecoverDelay - std::chrono::milliseconds(1));
  settle();
  EXPECT_EQ(logs_.count({kInfo, kCoreTarget, "recover clash core"}), 0u);
  EXPECT_EQ(states_->calls().size(), 4u);
  clock_->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(states_->wait_count(6));
  EXPECT_THAT(states_->calls(), ElementsAre("traffic:true", "sysopt:true", "traffic:false",
                                            "sysopt:false", "traffic:true", "sysopt:true"));
  EXPECT_EQ(logs_.count({kInfo, kCoreTarget, "recover clash core"}), 1u);
  const auto second = manager_->sidecar_pid();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, first);
  EXPECT_TRUE(test::process_alive(*second));
  EXPECT_EQ(test::read_file(home_.pid_path), std::to_string(*second));
}

// stop while the wait is pending clears should_running. When the wait expires later, no child is
// started and no notice is sent.
TEST_F(MainCore, AStopDuringRecoveryRestartsNothing) {
  const pid_t pid = start();
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(states_->wait_count(4));
  ASSERT_TRUE(clock_->wait_pending(1));
  EXPECT_TRUE(manager_->stop());
  EXPECT_FALSE(manager_->should_running());
  clock_->advance(core::kRecoverDelay);
  settle();
  EXPECT_FALSE(manager_->is_running());
  EXPECT_EQ(logs_.count({kInfo, kCoreTarget, "recover clash core"}), 0u);
  EXPECT_EQ(states_->calls().size(), 4u);
}

// restart_if_running replaces the child and sends false then true. The old pid's on_terminated,
// and any recovery it leaves due, must keep the new child and start nothing.
TEST_F(MainCore, ARestartKeepsTheNewChildWhenTheOldOneReportsLate) {
  const pid_t old_pid = start();
  ASSERT_TRUE(manager_->restart_if_running());
  const auto new_pid = manager_->sidecar_pid();
  ASSERT_TRUE(new_pid);
  ASSERT_NE(*new_pid, old_pid);
  // The old child's notice, however late it comes, is about an older child.
  manager_->on_terminated(old_pid);
  ASSERT_TRUE(logs_.wait_for({kInfo, kCoreTarget, "clash core terminated"}));
  // Its real end may have come between the kill and the new start: a
  // recovery then due finds the new child held.
  settle();
  clock_->advance(core::kRecoverDelay);
  settle();
  EXPECT_EQ(logs_.count({kInfo, kCoreTarget, "recover clash core"}), 0u);
  EXPECT_EQ(manager_->sidecar_pid(), new_pid);
  EXPECT_TRUE(manager_->is_running());
  EXPECT_TRUE(test::process_alive(*new_pid));
  EXPECT_THAT(states_->calls(), ElementsAre("traffic:true", "sysopt:true", "traffic:false",
                                            "sysopt:false", "traffic:true", "sysopt:true"));
}

TEST_F(MainCore, ACoreThatDiesAtOnceIsStillRecovered) {
  // The core refuses to start: every child ends right after its spawn, so
  // its end races with the store of its handle.
  ::setenv("VORABAY_STANDIN_CORE_REFUSE_START", "1", 1);
  const pid_t pid = start();
  ::unsetenv("VORABAY_STANDIN_CORE_REFUSE_START");
  ASSERT_TRUE(states_->wait_count(4));
  ASSERT_TRUE(clock_->wait_pending(1));
  clock_->advance(core::kRecoverDelay);
  EXPECT_TRUE(logs_.wait_for({kInfo, kCoreTarget, "recover clash core"}));
  ASSERT_TRUE(states_->wait_count(6));
  const auto second = manager_->sidecar_pid();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, pid);
  EXPECT_TRUE(test::process_alive(*second));
}

// How long the stand-in's controller takes to answer after a start.
bool controller_answers(uint16_t port, const std::string& secret) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request =
        "GET /configs HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + secret +
        "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      // One byte is held back so the buffer stays zero-terminated for the string_view below.
      char buffer[64] = {};
      ok = ::recv(fd, buffer, sizeof buffer - 1, 0) > 12 &&
           std::string_view(buffer).starts_with("HTTP/1.1 200");
    }
  }
  ::close(fd);
  return ok;
}

TEST_F(MainCore, TimeUntilTheControllerAnswers) {
#ifndef VORABAY_REAL_CORE
  GTEST_SKIP() << "the stand-in core is not built";
#endif
  // Five timed runs. Each one stops the core and waits for its process to end before the next
  // start_core.
  for (int run = 0; run < 5; ++run) {
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(manager_->start_core());
    ASSERT_TRUE(
        test::wait_until([&] { return controller_answers(home_.controller_port, home_.secret); }));
    const auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin);
    std::cout << "controller answered " << ms.count() << " ms after start_core\n";
    // Each timing is also stored as a test property, run0_ms to run4_ms.
    RecordProperty("run" + std::to_string(run) + "_ms", std::to_string(ms.count()));
    const auto pid = manager_->sidecar_pid();
    EXPECT_TRUE(manager_->stop());
    ASSERT_TRUE(test::wait_until([&] { return !test::process_alive(*pid); }));
  }
}

}  // namespace
