#include "utils/log_panics.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <boost/stacktrace.hpp>
#include <cstdint>
#include <cstdio>

#include "platform/log.hpp"

namespace app::utils::log_panics {

namespace {

std::string hex(std::uintptr_t value) {
  char text[2 + 2 * sizeof value + 1];
  std::snprintf(text, sizeof text, "0x%zx", static_cast<std::size_t>(value));
  return text;
}

// The loader names the program as it was started, which may be a path
// relative to a directory it has left since.
std::string module_path(const char* name) {
  if (name[0] == '/') return name;
  char exe[4096];
  const auto n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return name;
  return std::string(exe, static_cast<std::size_t>(n));
}

}  // namespace

std::string panic_line(const platform::PanicInfo& info, const std::string& thread) {
  return "thread '" + thread + "' panicked at '" + info.message.value_or("Box<Any>") +
         "': " + info.file + ":" + std::to_string(info.line);
}

std::string frame_line(std::size_t index, const boost::stacktrace::frame& frame) {
  const auto address = reinterpret_cast<std::uintptr_t>(frame.address());
  std::string out = (index < 10 ? " " : "") + std::to_string(index) + "# ";
  // Module and offset stay resolvable afterwards (addr2line -e module
  // offset), whatever the running process had loaded where.
  Dl_info found{};
  if (::dladdr(frame.address(), &found) != 0 && found.dli_fname != nullptr) {
    out += module_path(found.dli_fname);
    out += "+" + hex(address - reinterpret_cast<std::uintptr_t>(found.dli_fbase));
  } else {
    out += hex(address);
  }
  if (auto name = frame.name(); !name.empty()) out += " in " + name;
  if (auto file = frame.source_file(); !file.empty()) {
    out += " at " + file + ":" + std::to_string(frame.source_line());
  }
  return out;
}

void panic_hook(const platform::PanicInfo& info) {
  const auto trace = boost::stacktrace::stacktrace();
  const auto thread = platform::thread_name().value_or("<unnamed>");
  auto log = platform::log::get("app::utils::log_panics");
  if (log->should_log(spdlog::level::err)) {
    auto text = panic_line(info, thread);
    for (std::size_t i = 0; i < trace.size(); ++i) text += "\n" + frame_line(i, trace[i]);
    log->error("{}", text);
  }
  platform::log::flush();
}

}  // namespace app::utils::log_panics
