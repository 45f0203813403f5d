// The command runner: both outputs and the exit of a program that is run to
// its end, with the same start state as every child.

#include "platform/command.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace command = platform::command;

command::Output run_helper(const std::vector<std::string>& args) {
  auto ran = command::run(PROCESS_HELPER, args);
  EXPECT_TRUE(ran) << ran.error();
  return ran ? *ran : command::Output{};
}

TEST(Command, CollectsBothOutputsAndTheExit) {
  const auto done = run_helper({"out", "one", "err", "two", "out-raw", "three", "exit", "3"});
  EXPECT_EQ(done.out, "one\nthree");
  EXPECT_EQ(done.err, "two\n");
  EXPECT_EQ(done.code, 3);
  EXPECT_EQ(done.signal, std::nullopt);
  EXPECT_FALSE(done.succeeded());
  EXPECT_TRUE(run_helper({}).succeeded());
}

TEST(Command, ReportsTheSignalThatEndedIt) {
  const auto done = run_helper({"out", "before", "signal", std::to_string(SIGTERM)});
  EXPECT_EQ(done.out, "before\n");
  EXPECT_EQ(done.code, std::nullopt);
  EXPECT_EQ(done.signal, SIGTERM);
}

// More than a pipe holds on both streams at once: neither may stall the other.
TEST(Command, ReadsLargeOutputOnBothStreams) {
  const auto done = run_helper({"flood", "40000"});
  EXPECT_TRUE(done.succeeded());
  EXPECT_EQ(std::count(done.out.begin(), done.out.end(), '\n'), 20000);
  EXPECT_EQ(std::count(done.err.begin(), done.err.end(), '\n'), 20000);
  EXPECT_TRUE(done.out.ends_with("o39998\n"));
  EXPECT_TRUE(done.err.ends_with("e39999\n"));
}

TEST(Command, PassesArgumentsExactly) {
  const auto done = run_helper({"args", "", "a b", "$(x)", "\"'"});
  EXPECT_EQ(done.out, "\n612062\n24287829\n2227\n");
}

// Blocked signals and an ignored SIGPIPE of the caller stay behind; stdin is
// empty; only the three standard streams are open.
TEST(Command, ChildStartsInACleanState) {
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved {};
  ::sigaction(SIGPIPE, &ignore, &saved);
  command::Output done;
  std::thread([&] {
    ::pthread_sigmask(SIG_BLOCK, &block, nullptr);
    done = run_helper({"signals", "stdin", "fds"});
  }).join();
  ::sigaction(SIGPIPE, &saved, nullptr);
  EXPECT_EQ(done.out, "blocked 0 sigpipe default\nstdin 0\n0 1 2\n");
}

TEST(Command, ProgramIsLookedUpThroughPathUnlessItHoldsASlash) {
  auto found = command::run("sh", {"-c", "echo found"});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->out, "found\n");

  auto missing = command::run("vorabay-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto relative = command::run("./vorabay-no-such-program", {});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "No such file or directory");
}

}  // namespace
