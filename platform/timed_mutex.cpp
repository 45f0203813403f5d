#include "platform/timed_mutex.hpp"

#if defined(__SANITIZE_THREAD__)
#define VORABAY_TSAN_ANNOTATE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORABAY_TSAN_ANNOTATE 1
#endif
#endif

#if defined(VORABAY_TSAN_ANNOTATE)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

namespace {

// Under ThreadSanitizer the steps between before and after are hidden from
// it, and the TimedMutex itself is what it sees locked and unlocked. A timed
// wait counts as a blocking lock for its lock-order checks: a cycle of them
// stalls for the whole wait and then fails.
#if defined(VORABAY_TSAN_ANNOTATE)
void announce_create(void* m) {
  __tsan_mutex_create(m, __tsan_mutex_not_static);
}
void announce_destroy(void* m) {
  __tsan_mutex_destroy(m, __tsan_mutex_not_static);
}
void before_lock(void* m) {
  __tsan_mutex_pre_lock(m, 0);
}
void after_lock(void* m, bool locked) {
  __tsan_mutex_post_lock(m, locked ? 0 : __tsan_mutex_try_lock_failed, 0);
}
void before_unlock(void* m) {
  __tsan_mutex_pre_unlock(m, 0);
}
void after_unlock(void* m) {
  __tsan_mutex_post_unlock(m, 0);
}
#else
void announce_create(void*) {}
void announce_destroy(void*) {}
void before_lock(void*) {}
void after_lock(void*, bool) {}
void before_unlock(void*) {}
void after_unlock(void*) {}
#endif

}  // namespace

TimedMutex::TimedMutex() {
  announce_create(this);
}

TimedMutex::~TimedMutex() {
  announce_destroy(this);
}

bool TimedMutex::take_free() {
  int expected = kFree;
  return state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed);
}

// Under the inner mutex, the word is marked as waited for before each sleep,
// so the holder's unlock, which then needs that mutex to wake anyone, cannot
// slip in between the look and the sleep.
bool TimedMutex::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return released_.wait_until(lock, deadline, [this] {
    return state_.exchange(kWaitedFor, std::memory_order_acquire) == kFree;
  });
}

bool TimedMutex::try_lock_until(std::chrono::steady_clock::time_point deadline) {
  before_lock(this);
  const bool locked = take_free() || wait_until(deadline);
  after_lock(this, locked);
  return locked;
}

bool TimedMutex::lock_within(std::chrono::steady_clock::duration wait) {
  before_lock(this);
  const bool locked = take_free() || wait_until(std::chrono::steady_clock::now() + wait);
  after_lock(this, locked);
  return locked;
}

// With nobody waiting, one atomic step. Otherwise released and notified under
// the inner mutex: a woken waiter takes the word only once it has that mutex
// back, so it may destroy this mutex as soon as it has it.
void TimedMutex::unlock() {
  before_unlock(this);
  int expected = kHeld;
  if (!state_.compare_exchange_strong(expected, kFree, std::memory_order_release,
                                      std::memory_order_relaxed)) {
    std::lock_guard lock(mutex_);
    state_.store(kFree, std::memory_order_release);
    released_.notify_one();
  }
  after_unlock(this);
}

}  // namespace platform
