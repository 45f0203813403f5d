#pragma once

#include <functional>
#include <optional>
#include <source_location>
#include <string>

namespace platform {

struct PanicInfo {
  std::optional<std::string> message;  // absent when the payload is not text
  std::string file;
  unsigned line = 0;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Replaces the process's panic hook. Until then a panic is reported on stderr.
void set_panic_hook(PanicHook hook);

// A fatal internal error: runs the hook on this thread, then aborts.
[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());
// The same for a payload that is not text.
[[noreturn]] void panic_opaque(std::source_location where = std::source_location::current());

// Sends uncaught exceptions through the panic path.
void install_terminate_handler();

// Names the calling thread for the panic log; threads never named report no
// name. Threads other than the process's first also get it as their kernel
// name; the first keeps the program's name.
void set_thread_name(const std::string& name);
std::optional<std::string> thread_name();

}  // namespace platform
