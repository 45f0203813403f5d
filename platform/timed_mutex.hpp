#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// The timed mutex of every cell, built on a plain mutex and a condition
// variable. std::timed_mutex waits in pthread_mutex_clocklock, which
// ThreadSanitizer does not intercept, so it would see none of the program's
// locking; this one it sees, and under ThreadSanitizer it is announced as a
// mutex of its own, so lock-order inversions between cells are reported too.
// Waits are measured on the steady clock. Not recursive; there is no
// unbounded lock().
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
  // Waits on the inner lock until the mutex is released or the deadline passes.
  bool wait_for_release(std::unique_lock<std::mutex>& lock,
                        std::chrono::steady_clock::time_point deadline);

  // First, so that the address ThreadSanitizer knows this mutex by is not
  // also the inner mutex's.
  bool held_ = false;
  std::mutex mutex_;
  std::condition_variable released_;
  // Threads waiting in released_, counted under mutex_.
  int waiters_ = 0;
};

}  // namespace platform
