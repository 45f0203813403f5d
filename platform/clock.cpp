/*
 * Sends every wait in the process either to a clock installed for tests or to an asio
 * steady_timer, and provides ManualClock, which moves only when advance is called. The installed
 * clock sits behind a mutex, so it can be swapped while other threads sleep; sleep_for reads it
 * once per wait. ManualClock keeps its pending waits, with their due times, under its own mutex.
 * advance moves the time on and wakes the waits that fell due after releasing that lock, and
 * wait_pending lets a test block until enough waits have begun.
 */
#include "platform/clock.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace platform {

namespace {

std::mutex clock_mutex;
std::shared_ptr<Clock> test_clock;

std::shared_ptr<Clock> current_clock() {
  std::lock_guard lock(clock_mutex);
  // Returns a copy of the pointer, taken under the lock, so a swap during the wait cannot free the
  // clock before its wait starts.
  return test_clock;
}

}  // namespace

Task<> sleep_for(Duration delay) {
  if (auto clock = current_clock()) {
    // A pending wait lives in its clock, so it must not keep the clock alive.
    auto waiting = clock->sleep_for(delay);
    clock.reset();
    co_await std::move(waiting);
    co_return;
  }
  // With no clock installed, the wait is a timer on the coroutine's own executor.
  net::steady_timer timer(co_await net::this_coro::executor, delay);
  co_await timer.async_wait(net::use_awaitable);
}

void set_clock_for_tests(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(clock_mutex);
  test_clock = std::move(clock);
}

Task<> ManualClock::sleep_for(Duration delay) {
  // async_initiate hands the completion handler to the lambda, which either stores it in a Wait
  // for advance to call later or calls it at once.
  co_await net::async_initiate<decltype(net::use_awaitable), void()>(
      [this, delay](auto handler) {
        // The waiter resumes on its own executor, never inside advance().
        auto wake = [handler = std::move(handler)]() mutable {
          auto executor = net::get_associated_executor(handler);
          net::post(executor, std::move(handler));
        };
        {
          std::lock_guard lock(mutex_);
          // A zero or negative delay is never stored: it wakes at once, outside the lock, and is
          // still posted like any other wake.
          if (delay > Duration::zero()) {
            waits_.push_back(Wait{now_ + delay, delay, std::move(wake)});
            // Wakes wait_pending so it can recount the pending waits.
            changed_.notify_all();
            return;
          }
        }
        wake();
      },
      net::use_awaitable);
}

void ManualClock::advance(Duration by) {
  std::vector<Wait> due;
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    // Waits stay in the order they began, and erase keeps the rest in order. Example: with now_ at
    // 0 and waits due at 5 and 10, advance(7) wakes only the first.
    for (auto it = waits_.begin(); it != waits_.end();) {
      if (it->due <= now_) {
        due.push_back(std::move(*it));
        it = waits_.erase(it);
      } else {
        ++it;
      }
    }
    changed_.notify_all();
  }
  // Wakes run after the lock is released; each one only posts its handler.
  for (auto& wait : due) wait.wake();
}

std::vector<Duration> ManualClock::pending() {
  std::lock_guard lock(mutex_);
  std::vector<Duration> out;
  out.reserve(waits_.size());
  for (const auto& wait : waits_) out.push_back(wait.delay);
  return out;
}

bool ManualClock::wait_pending(std::size_t count, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  // Gives the predicate's value, which is already true when count waits are pending on entry.
  return changed_.wait_for(lock, limit, [&] { return waits_.size() >= count; });
}

}  // namespace platform
