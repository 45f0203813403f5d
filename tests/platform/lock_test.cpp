/*
 * Tests for platform::Cell under contention. A `Holder` keeps a cell's lock on its own thread so
 * that other callers must wait. The tests check that a wait running out fails with the cell's name
 * after at least one second, and that a release within the wait hands the lock over. They also
 * check that `with` passes results through and that the counter stays exact across threads. The
 * last test checks that a waiter which timed out does not delay the next one.
 */
#include "platform/lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::Cell;

constexpr const char* kTarget = "platform::lock_test";

// Holds a cell's lock on a thread of its own until released.
class Holder {
 public:
  explicit Holder(Cell<int>& cell)
      : thread_([&cell, this] {
          // The guard lives until `release_` is fulfilled, so the lock stays held for that whole
          // time.
          auto guard = cell.lock(kTarget);
          held_.set_value(guard.has_value());
          release_.get_future().wait();
        }) {
    // The constructor blocks until the thread has tried the lock, so each test starts with the
    // cell already held.
    EXPECT_TRUE(held_.get_future().get());
  }
  ~Holder() {
    release();
    thread_.join();
  }
  void release() {
    // The flag stops the destructor from fulfilling a promise a second time after an explicit
    // release, which std::promise would reject with an exception.
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  std::promise<bool> held_;
  std::promise<void> release_;
  bool released_ = false;
  // This is declared last so that both promises and the flag are built before the thread's lambda
  // can touch them.
  std::thread thread_;
};

TEST(Cell, WaitThatRunsOutFailsWithTheCellsNameAfterOneSecond) {
  Cell<int> cell("the cell");
  Holder holder(cell);
  const auto start = std::chrono::steady_clock::now();
  auto result = cell.with(kTarget, [](int& v) { return v; });
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "lock timeout: the cell");
  EXPECT_GE(waited, 1s);
  // The holder still has the cell, so a second attempt runs out too.
  EXPECT_FALSE(cell.lock(kTarget)) << "still held";
}

TEST(Cell, WaiterGetsTheLockWhenReleasedWithinTheWait) {
  Cell<int> cell("cell", 7);
  Holder holder(cell);
  auto waiter =
      std::async(std::launch::async, [&] { return cell.with(kTarget, [](int& v) { return v; }); });
  // The pause lets the waiter start waiting before the release, well inside its one-second wait.
  std::this_thread::sleep_for(100ms);
  holder.release();
  const auto got = waiter.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, 7);
}

TEST(Cell, WithPassesResultsThrough) {
  Cell<std::string> cell("text", "a");
  // A lambda that returns nothing yields an empty Result<>, and the "b" it appends persists into
  // the last check ("a" + "b" = "ab").
  EXPECT_EQ(cell.with(kTarget, [](std::string& s) { s += "b"; }), platform::Result<>{});
  const platform::Result<int> failed = cell.with(
      kTarget, [](std::string&) -> platform::Result<int> { return platform::fail("no"); });
  EXPECT_EQ(failed.error(), "no");
  EXPECT_EQ(*cell.with(kTarget, [](std::string& s) { return s; }), "ab");
}

// A plain int behind the cell: under ThreadSanitizer a lock it could not see
// would show up here as a race.
TEST(Cell, GuardsItsValueAcrossThreads) {
  Cell<int> cell("counter");
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto guard = cell.lock(kTarget);
        // A failed assertion here returns only from this thread's lambda, not from the test.
        ASSERT_TRUE(guard);
        **guard += 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  // The counter must reach exactly 4 × 2000 = 8000 increments.
  EXPECT_EQ(*cell.with(kTarget, [](int& v) { return v; }), kThreads * kRounds);
}

// A waiter that gave up leaves no trace: the holder's release still wakes the
// waiter queued after it, and the cell is free again afterwards.
TEST(Cell, AWaiterThatGaveUpDoesNotKeepTheNextOneWaiting) {
  Cell<int> cell("cell", 3);
  Holder holder(cell);
  // This waiter gives up after its one-second wait while the holder still has the cell.
  EXPECT_FALSE(cell.lock(kTarget)) << "still held";
  auto waiter =
      std::async(std::launch::async, [&] { return cell.with(kTarget, [](int& v) { return v; }); });
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  holder.release();
  const auto got = waiter.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, 3);
  // This bound is below the one-second wait, so a pass shows the waiter was woken by the release
  // rather than by its own timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms) << "woken by the release";
  EXPECT_TRUE(cell.lock(kTarget));
}

}  // namespace
