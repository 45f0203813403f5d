#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// The timed mutex of every cell: a word taken and released with one atomic
// step while nobody waits, and a plain mutex with a condition variable for
// those who do. std::timed_mutex waits in pthread_mutex_clocklock, which
// ThreadSanitizer does not intercept, so it would see none of the program's
// locking; under ThreadSanitizer this one is announced as a mutex of its own,
// so lock-order inversions between cells are reported too. Waits are
// measured on the steady clock. Not recursive; there is no unbounded lock().
class TimedMutex {
 public:
  TimedMutex();
  ~TimedMutex();
  TimedMutex(const TimedMutex&) = delete;
  TimedMutex& operator=(const TimedMutex&) = delete;

  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
    return lock_within(std::chrono::ceil<std::chrono::steady_clock::duration>(wait));
  }
  bool try_lock_until(std::chrono::steady_clock::time_point deadline);
  void unlock();

 private:
  // A free mutex is taken without reading the clock: the deadline is only
  // worked out when there is something to wait for.
  bool lock_within(std::chrono::steady_clock::duration wait);
  bool take_free();
  bool wait_until(std::chrono::steady_clock::time_point deadline);

  enum State : int { kFree = 0, kHeld = 1, kWaitedFor = 2 };

  // First, so that the address ThreadSanitizer knows this mutex by is not
  // also the inner mutex's. kWaitedFor: held, and someone may be asleep on
  // released_, so the unlock goes through the inner mutex to wake them.
  std::atomic<int> state_{kFree};
  std::mutex mutex_;
  std::condition_variable released_;
};

}  // namespace platform
