#pragma once

#include "platform/panic.hpp"

namespace app::utils::log_panics {

// Logs a fatal error with its thread, message, place and stack trace, then
// flushes; the process ends after it returns.
void panic_hook(const platform::PanicInfo& info);

// The line the hook logs, without the stack trace.
std::string panic_line(const platform::PanicInfo& info, const std::string& thread);

}  // namespace app::utils::log_panics
