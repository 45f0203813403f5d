// SIGTERM, SIGINT and SIGHUP are the platform's quit request: the headless
// shell turns the first one into the exit request and the exit event, on its
// loop, once set-up is done, as the Qt shell does.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "main/app_main.hpp"
#include "platform/headless/headless_shell.hpp"
#include "temp_dir.hpp"
#include "tests/support/sanitizers.hpp"

namespace {

using platform::RunEvent;

struct Case {
  const char* name;
  std::vector<int> signals;
  // Sent during set-up, or from another thread while the loop runs.
  bool during_setup;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class QuitSignal : public ::testing::TestWithParam<Case> {};

std::string kind_name(RunEvent::Kind kind) {
  switch (kind) {
    case RunEvent::Kind::Ready:
      return "ready";
    case RunEvent::Kind::ExitRequested:
      return "exit requested";
    case RunEvent::Kind::Exit:
      return "exit";
    default:
      return "other";
  }
}

TEST_P(QuitSignal, BecomesTheExitEventsOnTheLoopOnce) {
  const auto& c = GetParam();
#if VORABAY_TEST_TSAN
  // ThreadSanitizer's own handler holds back a signal that reaches a thread
  // running plain code, and now and then never passes it on: the kernel
  // delivers it, the loop's handler is never called. The other builds run it.
  if (!c.during_setup) GTEST_SKIP() << "ThreadSanitizer can lose a signal sent from another thread";
#endif
  test::TempDir tmp;
  platform::headless::HeadlessShell shell(
      app::shell_config(), {tmp.path() / "data", tmp.path() / "cache", tmp.path() / "res"});
  const auto main = std::this_thread::get_id();
  std::vector<std::string> seen;
  bool off_main = false;
  platform::ShellHooks hooks;
  hooks.setup = [&](platform::AppHandle) {
    seen.push_back("set-up");
    if (c.during_setup) {
      for (int s : c.signals) ::raise(s);
      // Set-up goes on to its end before any exit.
      seen.push_back("set-up done");
    }
  };
  hooks.on_run_event = [&](platform::AppHandle, RunEvent& e) {
    off_main = off_main || std::this_thread::get_id() != main;
    seen.push_back(kind_name(e.kind));
  };
  std::thread sender;
  if (!c.during_setup) {
    sender = std::thread([&] {
      // Posted work runs after the loop has started serving.
      std::promise<void> serving;
      shell.post([&] { serving.set_value(); });
      serving.get_future().wait();
      for (int s : c.signals) ::kill(::getpid(), s);
    });
  }
  EXPECT_EQ(shell.run(hooks), 0);
  if (sender.joinable()) sender.join();
  EXPECT_FALSE(off_main);
  std::vector<std::string> wanted = {"set-up"};
  if (c.during_setup) wanted.push_back("set-up done");
  wanted.insert(wanted.end(), {"ready", "exit requested", "exit"});
  EXPECT_EQ(seen, wanted);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal,
                         ::testing::Values(Case{"SigtermWhileRunning", {SIGTERM}, false},
                                           Case{"SigintWhileRunning", {SIGINT}, false},
                                           Case{"SighupWhileRunning", {SIGHUP}, false},
                                           Case{"SigtermDuringSetUp", {SIGTERM}, true},
                                           Case{"TwoSignalsDuringSetUp", {SIGTERM, SIGHUP}, true},
                                           Case{
                                               "TwoSignalsWhileRunning", {SIGINT, SIGTERM}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
