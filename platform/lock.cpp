/*
 * Writes Cell's lock-timeout lines: the final give-up at error level, a first ongoing wait at
 * warning level.
 */
#include "platform/lock.hpp"

#include "platform/log.hpp"

namespace platform {

void log_lock_timeout(std::string_view target, std::string_view cell) {
  log::get(target)->error("lock timeout: {}", cell);
}

void log_lock_wait(std::string_view target, std::string_view cell) {
  log::get(target)->warn("lock timeout: {}", cell);
}

}  // namespace platform
