#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/result.hpp"
#include "platform/timed_mutex.hpp"

namespace platform {

// Logs "lock timeout: <cell>" under the caller's target.
void log_lock_timeout(std::string_view target, std::string_view cell);
// The same at warning level: a wait that goes on.
void log_lock_wait(std::string_view target, std::string_view cell);

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

// A process-wide cell with its own mutex, taken with a one-second wait.
// A wait that runs out is logged and the operation fails with
// "lock timeout: " + the cell's name.
template <class T>
class Cell {
 public:
  class Guard {
   public:
    Guard(std::unique_lock<TimedMutex> lock, T& value) : lock_(std::move(lock)), value_(&value) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<TimedMutex> lock_;
    T* value_;
  };

  explicit Cell(std::string name, T value = T{})
      : name_(std::move(name)), value_(std::move(value)) {}

  const std::string& name() const { return name_; }

  Result<Guard> lock(std::string_view target) {
    std::unique_lock lock(mutex_, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::seconds(1))) {
      log_lock_timeout(target, name_);
      return fail("lock timeout: " + name_);
    }
    return Guard(std::move(lock), value_);
  }

  // For a caller that waits for work under way behind the lock (external
  // commands that can outlast one wait): up to `waits` one-second waits. The
  // first that runs out is logged once as a warning; only a caller that
  // finally gives up logs the error and fails.
  Result<Guard> lock_waiting(std::string_view target, int waits) {
    std::unique_lock lock(mutex_, std::defer_lock);
    for (int wait = 1; !lock.try_lock_for(std::chrono::seconds(1)); ++wait) {
      if (wait >= waits) {
        log_lock_timeout(target, name_);
        return fail("lock timeout: " + name_);
      }
      if (wait == 1) log_lock_wait(target, name_);
    }
    return Guard(std::move(lock), value_);
  }

  // Runs fn on the value under the lock. A Result from fn is passed through.
  template <class F>
  auto with(std::string_view target, F&& fn) {
    using R = std::invoke_result_t<F, T&>;
    using Out = std::conditional_t<is_result<R>::value, R, Result<R>>;
    auto guard = lock(target);
    if (!guard) return Out(Error(std::move(guard.error())));
    if constexpr (std::is_void_v<R>) {
      fn(**guard);
      return Out{};
    } else {
      return Out(fn(**guard));
    }
  }

 private:
  std::string name_;
  TimedMutex mutex_;
  T value_;
};

}  // namespace platform
