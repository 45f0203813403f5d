#pragma once

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.hpp"

namespace test {

// The levels the tests expect records at.
inline constexpr auto kErr = spdlog::level::err;
inline constexpr auto kInfo = spdlog::level::info;

struct Record {
  spdlog::level::level_enum level;
  std::string target;
  std::string text;
  bool operator==(const Record&) const = default;
};

// A short label of a table row for test names: letters and digits only.
inline std::string label(std::string_view text) {
  std::string out;
  for (const unsigned char c : text.substr(0, 24)) out += std::isalnum(c) ? char(c) : '_';
  return out.empty() ? "empty" : out;
}

// Keeps every record logged through the process sinks while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { platform::log::sinks()->add_sink(sink_); }
  ~LogCapture() { platform::log::sinks()->remove_sink(sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> records() const {
    std::lock_guard lock(sink_->records_mutex);
    return sink_->records;
  }

  // The texts of one target, in order.
  std::vector<std::string> texts(const std::string& target) const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      if (r.target == target) out.push_back(r.text);
    }
    return out;
  }

  std::size_t count(const Record& wanted) const {
    const auto all = records();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), wanted));
  }

  // Waits until the record has been logged `times` times.
  bool wait_for(const Record& wanted, std::size_t times = 1,
                std::chrono::seconds limit = std::chrono::seconds(60)) const {
    std::unique_lock lock(sink_->records_mutex);
    return sink_->cv.wait_for(lock, limit, [&] {
      return static_cast<std::size_t>(
                 std::count(sink_->records.begin(), sink_->records.end(), wanted)) >= times;
    });
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex records_mutex;
    std::condition_variable cv;
    std::vector<Record> records;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      {
        std::lock_guard lock(records_mutex);
        records.push_back(Record{msg.level,
                                 std::string(msg.logger_name.begin(), msg.logger_name.end()),
                                 std::string(msg.payload.begin(), msg.payload.end())});
      }
      cv.notify_all();
    }
    void flush_() override {}
  };

  std::shared_ptr<Sink> sink_;
};

}  // namespace test
