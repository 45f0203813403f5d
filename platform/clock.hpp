#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/runtime.hpp"

namespace platform {

using Duration = std::chrono::steady_clock::duration;

// How waiting work waits: the runtime's own timers, unless a test has put
// its clock in their place.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Task<> sleep_for(Duration delay) = 0;
};

// Waits `delay` on the process's clock.
Task<> sleep_for(Duration delay);

// Tests only: every wait from now on goes to `clock`; none gives the
// runtime's timers back.
void set_clock_for_tests(std::shared_ptr<Clock> clock);

// A clock that moves only when a test moves it, so that a test sees how
// long each wait is and ends it without sleeping.
class ManualClock : public Clock {
 public:
  Task<> sleep_for(Duration delay) override;

  // Moves the time on; every wait then due ends, in the order it began.
  void advance(Duration by);
  // The delays the pending waits asked for, in the order they began.
  std::vector<Duration> pending();
  // Blocks until `count` waits are pending; false when `limit` runs out.
  bool wait_pending(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  struct Wait {
    Duration due;
    Duration delay;
    std::move_only_function<void()> wake;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  Duration now_{};
  std::vector<Wait> waits_;
};

}  // namespace platform
