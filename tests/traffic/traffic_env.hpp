/*
 * Helpers shared by the traffic tests: the traffic log target, the port of the controller address,
 * a recorder of the samples that listeners receive, and a printer for Traffic in gtest messages.
 * The recorder waits up to 60 s, so a missing sample fails an assertion instead of hanging the
 * test.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clash/traffic/traffic.hpp"
#include "enhance/port/clash_info.hpp"

namespace test {

using app::clash::traffic::Traffic;

// The traffic stream's log target.
inline constexpr const char* kTrafficTarget = "app::clash::traffic";

inline std::uint16_t controller_port() {
  const auto& controller = app::enhance::port::CLASH_INFO->controller;
  return static_cast<std::uint16_t>(std::stoi(controller.substr(controller.rfind(':') + 1)));
}

// The samples the traffic listeners are given, from any thread. Held by its
// listener, so a late call never meets a dead recorder.
class Samples : public std::enable_shared_from_this<Samples> {
 public:
  static std::shared_ptr<Samples> subscribe() {
    auto samples = std::make_shared<Samples>();
    // The listener captures the shared pointer, so the recorder lives as long as the listener
    // does, whatever the test does with its own copy.
    app::clash::traffic::add_listener([samples](const Traffic& t) { samples->add(t); });
    return samples;
  }

  std::vector<Traffic> all() const {
    std::lock_guard lock(mutex_);
    return samples_;
  }

  bool wait_count(std::size_t n) const {
    std::unique_lock lock(mutex_);
    // Returns false when 60 s pass without n samples, so the ASSERT_TRUE around it fails.
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return samples_.size() >= n; });
  }

  template <class Pred>
  bool wait_for(Pred pred) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& s : samples_) {
        if (pred(s)) return true;
      }
      return false;
    });
  }

 private:
  void add(const Traffic& t) {
    {
      std::lock_guard lock(mutex_);
      samples_.push_back(t);
    }
    // Notifies after the lock is released, so woken waiters do not block on it again.
    cv_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Traffic> samples_;
};

}  // namespace test

namespace app::clash::traffic {
// Declared in Traffic's own namespace, so gtest finds it by argument-dependent lookup when it
// prints a Traffic.
inline void PrintTo(const Traffic& t, std::ostream* os) {
  *os << "{up " << t.up << ", down " << t.down << "}";
}
}  // namespace app::clash::traffic
