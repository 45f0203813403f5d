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

bool TimedMutex::try_lock_until(std::chrono::steady_clock::time_point deadline) {
  before_lock(this);
  bool locked = false;
  {
    std::unique_lock lock(mutex_);
    locked = !held_ || wait_for_release(lock, deadline);
    if (locked) held_ = true;
  }
  after_lock(this, locked);
  return locked;
}

bool TimedMutex::lock_within(std::chrono::steady_clock::duration wait) {
  before_lock(this);
  bool locked = false;
  {
    std::unique_lock lock(mutex_);
    locked = !held_ || wait_for_release(lock, std::chrono::steady_clock::now() + wait);
    if (locked) held_ = true;
  }
  after_lock(this, locked);
  return locked;
}

bool TimedMutex::wait_for_release(std::unique_lock<std::mutex>& lock,
                                  std::chrono::steady_clock::time_point deadline) {
  ++waiters_;
  const bool released = released_.wait_until(lock, deadline, [this] { return !held_; });
  --waiters_;
  return released;
}

// Notified under the lock: a woken waiter may destroy this mutex as soon as
// it has it.
void TimedMutex::unlock() {
  before_unlock(this);
  {
    std::lock_guard lock(mutex_);
    held_ = false;
    // A release nobody waits for wakes nobody.
    if (waiters_ > 0) released_.notify_one();
  }
  after_unlock(this);
}

}  // namespace platform
