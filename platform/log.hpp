#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include <memory>
#include <string_view>

namespace platform::log {

using Logger = std::shared_ptr<spdlog::logger>;

// The logger of a target (a module path). Every logger writes to the one
// process sink set, which holds nothing until logging starts, so records
// logged before that are dropped.
Logger get(std::string_view target);

// The process sink set shared by every logger.
std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks();

// Writes out whatever the sinks hold.
void flush();

}  // namespace platform::log
