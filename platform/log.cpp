/*
 * Keeps one never-destroyed registry of named spdlog loggers that all write to a single
 * distributing sink set; get() builds a target's logger on first request and returns that same
 * logger afterwards.
 */
#include "platform/log.hpp"

#include <map>
#include <mutex>
#include <string>

namespace platform::log {

namespace {

struct Registry {
  std::mutex mutex;
  // The transparent comparator lets find take the string_view target without building a string.
  std::map<std::string, Logger, std::less<>> loggers;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
};

// Never destroyed: tasks and child readers still log while the process exits.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

}  // namespace

Logger get(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sinks);
  // New loggers start at info level, so their debug and trace records are dropped.
  logger->set_level(spdlog::level::info);
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks() {
  return registry().sinks;
}

void flush() {
  registry().sinks->flush();
}

}  // namespace platform::log
