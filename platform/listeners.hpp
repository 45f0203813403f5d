#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/lock.hpp"

namespace platform {

// A list of shared listeners in subscription order; they are appended and
// never removed. A notification copies the list under its lock and calls
// the copies after releasing it, so a listener may subscribe, take other
// locks or notify another list.
template <class T>
class ListenerList {
 public:
  using Listener = std::function<void(const T&)>;

  // `target` names the caller's module in a lock-timeout line.
  ListenerList(std::string name, std::string target)
      : target_(std::move(target)), listeners_(std::move(name)) {}

  Result<> add(Listener listener) {
    auto shared = std::make_shared<const Listener>(std::move(listener));
    return listeners_.with(target_, [&](auto& list) { list.push_back(std::move(shared)); });
  }

  void notify(const T& value) {
    auto copy = listeners_.with(target_, [](auto& list) { return list; });
    if (!copy) return;
    for (const auto& listener : *copy) (*listener)(value);
  }

  // Tests only.
  void clear_for_tests() {
    (void)listeners_.with(target_, [](auto& list) { list.clear(); });
  }

 private:
  std::string target_;
  Cell<std::vector<std::shared_ptr<const Listener>>> listeners_;
};

// Notices of a state that changes under another lock, for a list whose
// listeners are slow (they run system commands). A notice is queued while
// that lock is held, so notices keep the order of the changes; it is
// delivered after the lock is released, one notice at a time, so a later
// state never overtakes an earlier one and no lock of the state is held
// while listeners run. The queue's own mutex guards a few fields and is
// never held while a listener runs.
template <class T>
class NoticeQueue {
 public:
  using Ticket = std::uint64_t;

  // Runs work on a thread of its own, later.
  using HandOff = std::function<void(std::function<void()>)>;

  // With `hand_off`, a caller of deliver() goes no further than its own
  // notice: what others queued after it goes to `hand_off`, so that notices
  // that keep coming (a core that dies at once, recovered again and again)
  // never hold that caller. Without it, the caller delivers them too.
  explicit NoticeQueue(ListenerList<T>& listeners, HandOff hand_off = {})
      : listeners_(listeners), hand_off_(std::move(hand_off)) {}

  // Under the state's lock: the notice's place in line.
  Ticket queue(T value) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(value));
    return ++queued_;
  }

  // After the state's lock is released: returns once every notice up to
  // `ticket` has reached every listener. Unless another thread is at it, the
  // caller delivers them itself, and then everything queued meanwhile too
  // (or hands that on, see the constructor): whoever delivers goes on until
  // the queue is empty, so a notice whose owner found a delivery under way
  // is never left behind. Called from a listener, it returns at once: the
  // notice follows when that listener returns.
  void deliver(Ticket ticket) {
    std::unique_lock lock(mutex_);
    if (delivering_ && deliverer_ == std::this_thread::get_id()) return;
    for (;;) {
      if (delivering_) {
        if (delivered_ >= ticket) return;
        done_.wait(lock);
      } else if (delivered_ < queued_) {
        if (delivered_ >= ticket && hand_off_) {
          lock.unlock();
          hand_off_([this] { deliver_queued(); });
          return;
        }
        deliver_next(lock);
      } else {
        return;
      }
    }
  }

  // Delivers what is queued unless another thread is at it, which then
  // delivers it; never waits.
  void deliver_queued() {
    std::unique_lock lock(mutex_);
    while (!delivering_ && delivered_ < queued_) deliver_next(lock);
  }

 private:
  void deliver_next(std::unique_lock<std::mutex>& lock) {
    delivering_ = true;
    deliverer_ = std::this_thread::get_id();
    T value = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    listeners_.notify(value);
    lock.lock();
    ++delivered_;
    delivering_ = false;
    deliverer_ = {};
    done_.notify_all();
  }

  ListenerList<T>& listeners_;
  HandOff hand_off_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<T> pending_;
  Ticket queued_ = 0;
  Ticket delivered_ = 0;
  bool delivering_ = false;
  std::thread::id deliverer_;
};

}  // namespace platform
