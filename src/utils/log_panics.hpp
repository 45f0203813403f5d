#pragma once

#include <boost/stacktrace/frame.hpp>
#include <cstddef>
#include <string>

#include "platform/panic.hpp"

namespace app::utils::log_panics {

// Logs a fatal error with its thread, message, place and stack trace, then
// flushes; the process ends after it returns.
void panic_hook(const platform::PanicInfo& info);

// The line the hook logs, without the stack trace.
std::string panic_line(const platform::PanicInfo& info, const std::string& thread);

// One frame of the trace: its index, the module and the offset in it, then
// the symbol and the source place where they are known.
std::string frame_line(std::size_t index, const boost::stacktrace::frame& frame);

}  // namespace app::utils::log_panics
