#include "utils/log_panics.hpp"

#include <boost/stacktrace.hpp>
#include <sstream>

#include "platform/log.hpp"

namespace app::utils::log_panics {

std::string panic_line(const platform::PanicInfo& info, const std::string& thread) {
  return "thread '" + thread + "' panicked at '" + info.message.value_or("Box<Any>") +
         "': " + info.file + ":" + std::to_string(info.line);
}

void panic_hook(const platform::PanicInfo& info) {
  const auto trace = boost::stacktrace::stacktrace();
  const auto thread = platform::thread_name().value_or("<unnamed>");
  auto log = platform::log::get("app::utils::log_panics");
  if (log->should_log(spdlog::level::err)) {
    auto text = panic_line(info, thread);
    if (!trace.empty()) {
      std::ostringstream frames;
      frames << trace;
      text += "\n" + frames.str();
    }
    log->error("{}", text);
  }
  platform::log::flush();
}

}  // namespace app::utils::log_panics
