/*
 * For its lifetime, collects "<level> <message>" for each record logged under one logger name. It
 * adds a filtering spdlog sink to the shared process sinks and sets that logger to debug. The
 * destructor removes the sink and sets the logger to info. lines returns a copy taken under the
 * sink's own mutex.
 */
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.hpp"

namespace test {

// "<level> <message>" of every record of one target logged
// through the process sinks while it lives; the target logs at debug.
class LogLines {
 public:
  explicit LogLines(std::string target)
      : sink_(std::make_shared<Sink>(target)), logger_(platform::log::get(target)) {
    logger_->set_level(spdlog::level::debug);
    platform::log::sinks()->add_sink(sink_);
  }
  ~LogLines() {
    platform::log::sinks()->remove_sink(sink_);
    logger_->set_level(spdlog::level::info);
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    explicit Sink(std::string t) : target(std::move(t)) {}
    std::string target;
    // lines() cannot take base_sink's protected mutex, so the vector has a mutex of its own.
    mutable std::mutex lines_mutex;
    std::vector<std::string> lines;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      // Records of every other logger pass through the shared sinks too and are skipped here.
      if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) != target) return;
      const auto level = spdlog::level::to_string_view(msg.level);
      std::lock_guard lock(lines_mutex);
      lines.push_back(std::string(level.data(), level.size()) + " " +
                      std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
  };

  std::shared_ptr<Sink> sink_;
  platform::log::Logger logger_;
};

}  // namespace test
