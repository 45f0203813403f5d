// The order and delivery of running-state notices, without a core.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/listeners.hpp"
#include "tests/support/wait_until.hpp"

namespace {

using namespace std::chrono_literals;

struct Recorder {
  std::mutex mutex;
  std::vector<int> seen;
  std::vector<int> all() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// A notice queued while another thread delivers, whose owner does not wait,
// is delivered by that thread before it returns.
TEST(NoticeQueue, ANoticeQueuedDuringADeliveryIsNotLeftBehind) {
  platform::ListenerList<int> listeners("test listeners", "app::test");
  platform::NoticeQueue<int> queue(listeners);
  Recorder recorder;
  std::promise<void> first_running;
  std::atomic<bool> signalled{false};
  (void)listeners.add([&](const int& value) {
    if (!signalled.exchange(true)) first_running.set_value();
    std::this_thread::sleep_for(200ms);
    std::lock_guard lock(recorder.mutex);
    recorder.seen.push_back(value);
  });

  std::thread deliverer([&] { queue.deliver(queue.queue(1)); });
  first_running.get_future().wait();
  (void)queue.queue(2);
  queue.deliver_queued();  // a delivery is under way: returns at once
  EXPECT_EQ(recorder.all(), std::vector<int>{});
  deliverer.join();
  EXPECT_EQ(recorder.all(), (std::vector<int>{1, 2}));
}

// A waiter whose notice another thread delivers returns once it has been
// delivered, after every earlier notice; a listener that queues a notice
// does not wait for itself.
TEST(NoticeQueue, WaitersReturnInOrderAndAListenerMayQueue) {
  platform::ListenerList<int> listeners("test listeners", "app::test");
  platform::NoticeQueue<int> queue(listeners);
  Recorder recorder;
  (void)listeners.add([&](const int& value) {
    if (value == 1) queue.deliver(queue.queue(10));
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(recorder.mutex);
    recorder.seen.push_back(value);
  });
  std::vector<std::thread> threads;
  std::vector<platform::NoticeQueue<int>::Ticket> tickets(3);
  for (int i = 0; i < 3; ++i) tickets[static_cast<std::size_t>(i)] = queue.queue(i + 1);
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      queue.deliver(tickets[static_cast<std::size_t>(i)]);
      const auto seen = recorder.all();
      EXPECT_GE(seen.size(), static_cast<std::size_t>(i + 1));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(recorder.all(), (std::vector<int>{1, 2, 3, 10}));
}

// Notices queued during a delivery by owners that do not wait, again and
// again (a core that dies at once, recovered each time), do not hold a
// waiter: it delivers no further than its own notice, the hand-off delivers
// the rest, in order. Here the listener itself queues the next notice.
TEST(NoticeQueue, AWaiterIsNotHeldByNoticesThatKeepComing) {
  constexpr int kNotices = 200;
  platform::ListenerList<int> listeners("test listeners", "app::test");
  std::mutex handed_mutex;
  std::vector<std::thread> handed;
  platform::NoticeQueue<int> queue(listeners, [&](std::function<void()> work) {
    std::lock_guard lock(handed_mutex);
    handed.emplace_back(std::move(work));
  });
  Recorder recorder;
  std::atomic<int> on_waiter{0};
  const auto waiter = std::this_thread::get_id();
  (void)listeners.add([&](const int& value) {
    if (std::this_thread::get_id() == waiter) ++on_waiter;
    {
      std::lock_guard lock(recorder.mutex);
      recorder.seen.push_back(value);
    }
    if (value + 1 < kNotices) {
      (void)queue.queue(value + 1);
      queue.deliver_queued();  // a delivery is under way: returns at once
    }
  });

  queue.deliver(queue.queue(0));
  EXPECT_EQ(on_waiter.load(), 1) << "the waiter delivered notices queued after its own";
  ASSERT_TRUE(test::wait_until([&] { return recorder.all().size() == kNotices; }, 10000ms));
  {
    std::lock_guard lock(handed_mutex);
    for (auto& t : handed) t.join();
  }
  std::vector<int> want(kNotices);
  for (int i = 0; i < kNotices; ++i) want[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(recorder.all(), want);
}

}  // namespace
