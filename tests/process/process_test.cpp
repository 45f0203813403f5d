/*
 * Tests the process facility end to end by spawning the helper program and recording the events it
 * reports. Each child gets a handler built over a shared Recorder, which the facility calls from
 * its own threads with Stdout, Stderr and Error lines and a final Terminated event. Tests block on
 * the recorder's condition variable, bounded by kWait, until a given line or the termination
 * arrives, and then inspect copies of the events. A global environment kills any child still
 * running once all tests are done.
 */
#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace process = platform::process;
using process::ChildEvent;
using Kind = ChildEvent::Kind;
using testing::HasSubstr;

// Bounds every wait on a child's events; a wait that reaches it returns false and the test fails
// instead of hanging.
constexpr auto kWait = std::chrono::seconds(60);

// A test that fails half-way leaves no sleeping helper behind.
class KillChildrenAtEnd : public testing::Environment {
 public:
  // TearDown runs once after the whole test program, so a child left sleeping by a failed
  // assertion is still killed.
  void TearDown() override { process::kill_all(); }
};
[[maybe_unused]] const auto* const kill_children_at_end =
    testing::AddGlobalTestEnvironment(new KillChildrenAtEnd);

// Collects a child's events from the facility's threads.
class Recorder {
 public:
  // Recorders are always held by shared_ptr, because each handler keeps its own copy of the
  // pointer.
  static std::shared_ptr<Recorder> make() { return std::make_shared<Recorder>(); }

  // Holds the recorder itself, so a failed test never leaves a handler that
  // points at a dead object.
  static process::EventHandler handler(const std::shared_ptr<Recorder>& self) {
    // Each call makes a new closure over the same recorder, so several handlers can feed one
    // recorder.
    return [self](const ChildEvent& event) { self->on_event(event); };
  }

  bool wait_terminated() {
    std::unique_lock lock(mutex_);
    // Returns false only when kWait passes with no Terminated event recorded.
    return cv_.wait_for(lock, kWait, [&] { return terminated_; });
  }

  // The predicate rescans every event on each wake-up; the trailing check turns a termination
  // without the line into false, so a child that ends early fails at once instead of after kWait.
  bool wait_line(Kind kind, const std::string& text) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kWait, [&] {
      for (const auto& e : events_) {
        if (e.kind == kind && e.text == text) return true;
      }
      return terminated_;
    }) && !terminated_;
  }

  // Returns a copy taken under the lock, so callers can iterate while the facility's threads keep
  // appending.
  std::vector<ChildEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Keeps arrival order within the chosen kind; for Error events the text is the error message.
  std::vector<std::string> texts(Kind kind) {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      if (e.kind == kind) out.push_back(e.text);
    }
    return out;
  }

  // The last event, which must be the one termination.
  ChildEvent termination() {
    const auto all = events();
    EXPECT_FALSE(all.empty());
    // An empty list yields a default-constructed event, so callers can still read its fields after
    // the failed expectation.
    if (all.empty()) return {};
    EXPECT_EQ(all.back().kind, Kind::Terminated);
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const ChildEvent& e) { return e.kind == Kind::Terminated; }),
              1);
    return all.back();
  }

  bool overlapped() const { return overlapped_; }

 private:
  void on_event(const ChildEvent& event) {
    // fetch_add returns the count from before this call, so a nonzero value means another on_event
    // was still running; once set, the flag is never cleared.
    if (in_flight_.fetch_add(1) != 0) overlapped_ = true;
    // Widen the window in which a second, concurrent call would show.
    for (int i = 0; i < 3; ++i) std::this_thread::yield();
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      // terminated_ is set under the same mutex the wait predicates read it under, so a waiter
      // cannot miss it.
      if (event.kind == Kind::Terminated) terminated_ = true;
    }
    in_flight_.fetch_sub(1);
    // The notify comes after the lock is released; woken waiters retake the mutex and rescan the
    // events.
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<ChildEvent> events_;
  bool terminated_ = false;
  // Number of on_event calls currently running; it only leaves zero while a call is in progress.
  std::atomic<int> in_flight_{0};
  std::atomic<bool> overlapped_{false};
};

// A spawn error is reported as a test failure and yields nullptr, so callers check the result
// before using it.
std::shared_ptr<process::Child> start(const std::vector<std::string>& args,
                                      const std::shared_ptr<Recorder>& rec) {
  auto child = process::spawn(PROCESS_HELPER, args, Recorder::handler(rec));
  if (!child) ADD_FAILURE() << child.error();
  return child ? *child : nullptr;
}

// Runs the helper to its end and returns its recorder.
std::shared_ptr<Recorder> run(const std::vector<std::string>& args) {
  auto rec = Recorder::make();
  // Waits only when the spawn succeeded; otherwise the returned recorder stays empty and later
  // expectations fail on it.
  if (start(args, rec) != nullptr) {
    EXPECT_TRUE(rec->wait_terminated());
  }
  return rec;
}

using Lines = std::vector<std::string>;

TEST(ProcessOutput, LinesOfBothStreamsInOrderThenTermination) {
  auto rec =
      run({"out", "one", "err", "e-one", "out", "two", "out", "", "err", "e-two", "out", "three"});
  // Only the order within each stream is checked; how stdout and stderr lines interleave with each
  // other is not compared.
  EXPECT_EQ(rec->texts(Kind::Stdout), (Lines{"one", "two", "", "three"}));
  EXPECT_EQ(rec->texts(Kind::Stderr), (Lines{"e-one", "e-two"}));
  EXPECT_TRUE(rec->texts(Kind::Error).empty());
  const auto end = rec->termination();
  EXPECT_EQ(end.code, 0);
  EXPECT_FALSE(end.signal.has_value());
}

TEST(ProcessOutput, ManyLinesKeepTheirOrderAndTheHandlerNeverRunsTwiceAtOnce) {
  constexpr int kLines = 20000;
  auto rec = run({"flood", std::to_string(kLines)});
  Lines out;
  Lines err;
  // Rebuilds what flood writes: even k goes to stdout as "o<k>" and odd k to stderr as "e<k>", so
  // k = 0 gives "o0" and k = 19999 gives "e19999".
  for (int k = 0; k < kLines; ++k)
    (k % 2 == 0 ? out : err).push_back((k % 2 == 0 ? "o" : "e") + std::to_string(k));
  EXPECT_EQ(rec->texts(Kind::Stdout), out);
  EXPECT_EQ(rec->texts(Kind::Stderr), err);
  EXPECT_EQ(rec->termination().code, 0);
  // Lines of both streams go to the one handler, so no overlap shows that its calls are serialized
  // across the two streams.
  EXPECT_FALSE(rec->overlapped());
}

TEST(ProcessOutput, LineEndings) {
  struct Case {
    std::string raw;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"last line without end", {"last line without end"}},
      {"a\nb", {"a", "b"}},
      {"crlf\r\nnext\r\n", {"crlf", "next"}},
      {"inner\rcr\n", {"inner\rcr"}},
      {"\n\n", {"", ""}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.raw));
    // out-raw writes the text with no line break of its own, so each case's raw text is the whole
    // stdout stream.
    auto rec = run({"out-raw", c.raw});
    EXPECT_EQ(rec->texts(Kind::Stdout), c.lines);
    EXPECT_EQ(rec->termination().code, 0);
  }
}

TEST(ProcessOutput, InvalidUtf8LineIsAnErrorAndReadingGoesOn) {
  const std::string unicode =
      "gr\xC3\xBC\xC3\x9F"
      "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x89";
  auto rec = run({"out", "before", "out-invalid", "out", unicode, "err", "stderr still read"});
  const auto events = rec->events();
  std::vector<std::pair<Kind, std::string>> stdout_side;
  // Stdout and Error events are gathered together so the check also shows where the Error falls:
  // in place of the invalid line, between its neighbours.
  for (const auto& e : events) {
    if (e.kind == Kind::Stdout || e.kind == Kind::Error) stdout_side.emplace_back(e.kind, e.text);
  }
  EXPECT_EQ(stdout_side, (std::vector<std::pair<Kind, std::string>>{
                             {Kind::Stdout, "before"},
                             {Kind::Error, "stdout line is not valid UTF-8"},
                             {Kind::Stdout, unicode}}));
  EXPECT_EQ(rec->texts(Kind::Stderr), (Lines{"stderr still read"}));
  EXPECT_EQ(rec->termination().code, 0);
}

TEST(ProcessExit, ReportsTheExitCode) {
  // Covers 0 through 255, the largest value an exit status carries.
  for (const int code : {0, 1, 3, 127, 255}) {
    SCOPED_TRACE(code);
    auto rec = run({"out", "x", "exit", std::to_string(code)});
    const auto end = rec->termination();
    EXPECT_EQ(end.code, code);
    EXPECT_FALSE(end.signal.has_value());
  }
}

TEST(ProcessExit, ReportsTheSignalThatEndedIt) {
  for (const int sig : {SIGTERM, SIGUSR1, SIGABRT}) {
    SCOPED_TRACE(sig);
    // The line written before the signal must still arrive, and an exit by signal carries no code.
    auto rec = run({"out", "x", "signal", std::to_string(sig)});
    const auto end = rec->termination();
    EXPECT_EQ(end.signal, sig);
    EXPECT_FALSE(end.code.has_value());
    EXPECT_EQ(rec->texts(Kind::Stdout), (Lines{"x"}));
  }
}

// True when `pid` is no child of ours any more: reaped, not a zombie.
bool reaped(pid_t pid) {
  int status = 0;
  // With WNOHANG, waitpid fails with ECHILD only when the pid is no child of this process; a
  // running or unreaped child returns 0 or the pid instead.
  return ::waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(ProcessKill, KillEndsTheChildAndALaterKillIsAnError) {
  auto rec = Recorder::make();
  auto child = start({"out", "ready", "sleep", "600000"}, rec);
  ASSERT_NE(child, nullptr);
  // Waiting for "ready" makes sure the child has started its sleep before it is killed.
  ASSERT_TRUE(rec->wait_line(Kind::Stdout, "ready"));
  const auto killed = child->kill();
  EXPECT_TRUE(killed) << killed.error();
  ASSERT_TRUE(rec->wait_terminated());
  EXPECT_EQ(rec->termination().signal, SIGKILL);
  EXPECT_TRUE(reaped(child->pid()));

  // The second kill targets a child that is already gone, so the error must carry both the errno
  // text and the pid.
  const auto again = child->kill();
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error(), HasSubstr("No such process"));
  EXPECT_THAT(again.error(), HasSubstr(std::to_string(child->pid())));
}

TEST(ProcessKill, KillAllEndsEveryRunningChild) {
  auto done = Recorder::make();
  auto finished = start({"exit", "0"}, done);
  ASSERT_NE(finished, nullptr);
  ASSERT_TRUE(done->wait_terminated());

  std::vector<std::shared_ptr<Recorder>> recs;
  std::vector<std::shared_ptr<process::Child>> children;
  for (int i = 0; i < 4; ++i) {
    recs.push_back(Recorder::make());
    children.push_back(start({"out", "ready", "sleep", "600000"}, recs.back()));
    ASSERT_NE(children.back(), nullptr);
  }
  // Dropping a handle must not take the child out of kill_all's reach.
  children.back().reset();
  for (auto& rec : recs) ASSERT_TRUE(rec->wait_line(Kind::Stdout, "ready"));

  process::kill_all();
  for (auto& rec : recs) {
    ASSERT_TRUE(rec->wait_terminated());
    EXPECT_EQ(rec->termination().signal, SIGKILL);
  }
  // The child that had already exited keeps its exit code of 0; kill_all did not turn it into a
  // kill.
  EXPECT_EQ(done->termination().code, 0);
  process::kill_all();  // nothing left: harmless
}

// The exit's kill: what runs is killed, and a start that a task was about
// to make fails, so the ending process leaves no child behind. A death test,
// since the facility refuses every start for the rest of the process.
TEST(ProcessKill, EndAllKillsEveryChildAndRefusesNewOnes) {
  // EXPECT_EXIT runs the block in a separate process, so end_all cannot affect later tests; each
  // _Exit code from 2 to 4 marks which step failed, and the regex matches the spawn error the
  // block writes to stderr.
  EXPECT_EXIT(
      {
        auto rec = Recorder::make();
        auto child = start({"out", "ready", "sleep", "600000"}, rec);
        if (child == nullptr || !rec->wait_line(Kind::Stdout, "ready")) std::_Exit(2);
        process::end_all();
        if (!rec->wait_terminated() || rec->termination().signal != SIGKILL) std::_Exit(3);
        auto late = process::spawn(PROCESS_HELPER, {"exit", "0"}, nullptr);
        if (late) std::_Exit(4);
        std::fputs(late.error().c_str(), stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "failed to spawn .*: the application is exiting");
}

TEST(ProcessSpawn, FailureToStartIsAnErrorNotAChild) {
  const auto dir = std::filesystem::path(VORABAY_TEST_BIN_DIR) / "spawn_failures";
  std::filesystem::create_directories(dir);
  // The script has owner read and write but no execute bit, so exec fails with permission denied;
  // the directory fails the same way and the empty path as not found.
  const auto plain = dir / "not_executable";
  std::ofstream(plain) << "#!/bin/sh\necho hi\n";
  std::filesystem::permissions(
      plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {(dir / "missing").string(), "No such file or directory"},
      {plain.string(), "Permission denied"},
      {dir.string(), "Permission denied"},
      {"", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto rec = Recorder::make();
    const auto child = process::spawn(c.path, {"out", "x"}, Recorder::handler(rec));
    ASSERT_FALSE(child);
    EXPECT_THAT(child.error(), HasSubstr(c.error));
    EXPECT_THAT(child.error(), HasSubstr(c.path));
    // When spawn fails, no event ever reaches the handler, not even a termination.
    EXPECT_TRUE(rec->events().empty());
  }
}

TEST(ProcessSpawn, SidecarIsFoundBesideTheRunningExecutable) {
  auto rec = Recorder::make();
  // The name is resolved in the directory of the running test executable, where the helper is
  // built.
  auto child = process::spawn_sidecar("process_helper", {"out", "beside"}, Recorder::handler(rec));
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(rec->wait_terminated());
  EXPECT_EQ(rec->texts(Kind::Stdout), (Lines{"beside"}));

  // Reusing rec is harmless here: a failed spawn delivers no events to it.
  const auto missing = process::spawn_sidecar("no_such_sidecar", {}, Recorder::handler(rec));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("no_such_sidecar"));
  EXPECT_THAT(missing.error(), HasSubstr("No such file or directory"));
}

// Each byte becomes two lowercase hex digits, high nibble first, so "a b" gives "612062"; the
// helper's args command prints the same encoding, so bytes compare exactly even with tabs or
// newlines.
std::string hex(const std::string& text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

TEST(ProcessSpawn, PassesArgumentsExactly) {
  const Lines args = {"with space",
                      "",
                      "  lead and trail  ",
                      "\xC3\xBCn\xC3\xAF"
                      "c\xC3\xB8"
                      "de \xE2\x9C\x93",
                      "tab\there",
                      "new\nline",
                      "-d",
                      "--",
                      "'single' \"double\" $HOME * ; |"};
  // args must come first, since the helper treats every argument after it as data, including "-d"
  // and "--".
  Lines command = {"args"};
  command.insert(command.end(), args.begin(), args.end());
  auto rec = run(command);
  Lines expected;
  for (const auto& a : args) expected.push_back(hex(a));
  EXPECT_EQ(rec->texts(Kind::Stdout), expected);
}

TEST(ProcessSpawn, InheritsEnvironmentAndWorkingDirectory) {
  ::setenv("VORABAY_PROCESS_TEST", "value with space", 1);
  // The child reads the variable set here and its own working directory, both inherited from this
  // process.
  auto rec = run({"env", "VORABAY_PROCESS_TEST", "cwd"});
  EXPECT_EQ(rec->texts(Kind::Stdout),
            (Lines{"value with space", std::filesystem::current_path().string()}));
  ::unsetenv("VORABAY_PROCESS_TEST");
}

std::size_t open_fd_count() {
  std::size_t n = 0;
  // The iterator holds its own descriptor on the directory while counting, but every count
  // includes it, so comparisons before and after stay even.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

// Signals blocked on the spawning thread and an ignored SIGPIPE stay behind.
TEST(ProcessSpawn, ChildStartsWithNoBlockedSignalAndSigpipeAtItsDefault) {
  // The mask is set on a new thread, so the test thread's mask is untouched; the SIGPIPE
  // disposition is process-wide, so it is saved and restored around the run.
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved {};
  ::sigaction(SIGPIPE, &ignore, &saved);
  std::shared_ptr<Recorder> rec;
  // run waits for the termination inside the thread, so rec is set before join returns.
  std::thread([&] {
    ::pthread_sigmask(SIG_BLOCK, &block, nullptr);
    rec = run({"signals"});
  }).join();
  ::sigaction(SIGPIPE, &saved, nullptr);
  EXPECT_EQ(rec->texts(Kind::Stdout), (Lines{"blocked 0 sigpipe default"}));
}

TEST(ProcessResources, ChildGetsOnlyItsStandardStreamsAndNothingLeaks) {
  // An fd open here without close-on-exec must still not reach the child.
  const int devnull = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(devnull, 0);
  // F_DUPFD returns the lowest free descriptor at or above 10 and leaves close-on-exec unset, so
  // the child would inherit it unless the facility closes it.
  const int extra = ::fcntl(devnull, F_DUPFD, 10);
  ASSERT_GE(extra, 10);
  ::close(devnull);

  // Counted after the extra descriptor is opened, so only the children's pipes could change the
  // count.
  const std::size_t before = open_fd_count();
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) {
    auto rec = Recorder::make();
    auto child = start({"fds", "err", "x"}, rec);
    ASSERT_NE(child, nullptr);
    pids.push_back(child->pid());
    ASSERT_TRUE(rec->wait_terminated());
    // Standard input is /dev/null, whatever this process has.
    EXPECT_EQ(rec->texts(Kind::Stdout), (Lines{"0 1 2"}));
  }
  // After the termination event the pipes are closed and the child reaped.
  EXPECT_EQ(open_fd_count(), before);
  // Each pid must be reaped, not left as a zombie, once its termination event was seen.
  for (const pid_t pid : pids) EXPECT_TRUE(reaped(pid)) << pid;
  ::close(extra);
}

TEST(ProcessLifetime, DroppedHandleStillDeliversEveryEvent) {
  auto rec = Recorder::make();
  // The child writes only after a 200 ms sleep, so in a normal run its lines and its exit arrive
  // after the only handle is dropped.
  auto child = start({"sleep", "200", "out", "late", "err", "later", "exit", "4"}, rec);
  ASSERT_NE(child, nullptr);
  child.reset();
  ASSERT_TRUE(rec->wait_terminated());
  EXPECT_EQ(rec->texts(Kind::Stdout), (Lines{"late"}));
  EXPECT_EQ(rec->texts(Kind::Stderr), (Lines{"later"}));
  EXPECT_EQ(rec->termination().code, 4);
}

TEST(ProcessLifetime, HandlerMayKillItsOwnChildAndIsReleasedAfterTheEnd) {
  struct Shared {
    std::mutex mutex;
    std::shared_ptr<process::Child> child;  // the handler's own child
    std::promise<void> published;
    std::atomic<bool> kill_failed{false};
  };
  auto rec = Recorder::make();
  auto shared = std::make_shared<Shared>();
  auto published = shared->published.get_future().share();
  auto child = process::spawn(PROCESS_HELPER, {"out", "ready", "sleep", "600000"},
                              [rec, shared, published](const ChildEvent& event) {
                                if (event.kind == Kind::Stdout && event.text == "ready") {
                                  std::shared_ptr<process::Child> self;
                                  // spawn may deliver "ready" before the test has stored the
                                  // handle, so the handler waits on the future; a null handle or a
                                  // failed kill from inside the handler sets kill_failed.
                                  if (published.wait_for(kWait) == std::future_status::ready) {
                                    std::lock_guard lock(shared->mutex);
                                    self = shared->child;
                                  }
                                  if (self == nullptr || !self->kill()) shared->kill_failed = true;
                                }
                                // Every event, including "ready", is still forwarded to the
                                // recorder after the kill attempt.
                                Recorder::handler(rec)(event);
                              });
  ASSERT_TRUE(child) << child.error();
  // The weak pointer watches the handle after the only strong copy moves into shared.
  const std::weak_ptr<process::Child> weak = *child;
  {
    std::lock_guard lock(shared->mutex);
    shared->child = std::move(*child);
  }
  shared->published.set_value();
  ASSERT_TRUE(rec->wait_terminated());
  EXPECT_FALSE(shared->kill_failed);
  EXPECT_EQ(rec->termination().signal, SIGKILL);

  // Once this reference is dropped, the handler's capture of shared is the only owner left of the
  // handle.
  shared.reset();
  // The facility drops the handler after the last event, and with it the
  // last owner of the child handle.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  // Polls every 5 ms until the handle is released or kWait passes.
  while (!weak.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(weak.expired());
}

}  // namespace
