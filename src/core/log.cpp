/*
 * Sets up the program's file log and prunes old log files. init_logging makes the log directory
 * and opens a file named for the local minute. It then adds an AppFileSink with its own pattern to
 * the platform's shared sinks, and only once per process, guarded by the installed flag. The sink
 * keeps only "app" targets at info and above and writes each formatted line straight to the file
 * descriptor. clean_old_logs runs clean_old_logs_in on a blocking runtime thread: it lists the
 * directory, collects dated log files, and delete_old_logs keeps the last twenty in LogFileDate
 * order.
 */
#include "core/log.hpp"

#include <fcntl.h>
#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

#include "core/log_listing.hpp"
#include "platform/fd.hpp"
#include "platform/log.hpp"
#include "utils/path.hpp"

namespace app::core::log {

namespace {

constexpr std::string_view kTarget = "app::core::log";

bool is_app_target(std::string_view name) {
  // Matches "app" and "app::x" but not a name such as "application".
  return name == "app" || name.starts_with("app::");
}

// Level names as the file shows them.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name;
    // critical and off fall to the default and print as "ERROR".
    switch (msg.level) {
      case spdlog::level::trace:
        name = "TRACE";
        break;
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = "INFO";
        break;
      case spdlog::level::warn:
        name = "WARN";
        break;
      default:
        name = "ERROR";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog's pattern_formatter clones its custom flags whenever it is cloned itself, so each copy
  // needs its own LevelFlag.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

// Appends the program's own records at Info and above to one open file;
// every other target is dropped.
class AppFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit AppFileSink(platform::Fd fd) : fd_(std::move(fd)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // off is ruled out by name because it is numerically above every real level.
    if (msg.level < spdlog::level::info || msg.level == spdlog::level::off) return;
    if (!is_app_target(std::string_view(msg.logger_name.data(), msg.logger_name.size()))) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // One write per line keeps lines whole; a failed write is not retried.
    const char* p = line.data();
    size_t left = line.size();
    // A short write continues from where it stopped and EINTR restarts the same write; a zero
    // return or another error abandons the rest of the line.
    while (left > 0) {
      auto n = ::write(fd_.get(), p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  // Every line is written out when logged.
  void flush_() override {}

 private:
  platform::Fd fd_;
};

// The check at 887 only spares creating the directory and file; the exchange at 902 decides when
// two callers race, and the loser returns the same error.
std::atomic<bool> installed{false};

}  // namespace

Result<> init_logging(const fs::path& log_dir) {
  if (installed.load())
    return fail("attempted to set a logger after the logging system was already initialized");
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[32];
  // Names have the form "YYYY-MM-DD-HH-MM.log", so runs started in the same minute append to one
  // file through O_APPEND.
  std::strftime(name, sizeof name, "%Y-%m-%d-%H-%M.log", &local);

  std::error_code ec;
  fs::create_directories(log_dir, ec);
  if (ec) return fail(ec.message());
  const auto file = log_dir / name;
  platform::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail(std::error_code(errno, std::system_category()).message());

  if (installed.exchange(true)) {
    return fail("attempted to set a logger after the logging system was already initialized");
  }
  auto sink = std::make_shared<AppFileSink>(std::move(fd));
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The 'L' flag replaces spdlog's own level text, so a line reads like "... INFO [app::core::log]
  // - text".
  formatter->add_flag<LevelFlag>('L').set_pattern("%Y-%m-%d %H:%M:%S %L [%n] - %v");
  sink->set_formatter(std::move(formatter));
  platform::log::sinks()->add_sink(sink);
  return {};
}

void clean_old_logs_in(const fs::path& log_dir) {
  auto listing = list_directory(log_dir);
  if (!listing) {
    platform::log::get(kTarget)->error("{}", listing.error());
    return;
  }
  delete_old_logs(collect_log_files(*listing));
}

void delete_old_logs(std::vector<LogFileDate> files) {
  constexpr size_t kKeep = 20;
  // With 25 files the loop runs while i + 20 < 25, removing indices 0 to 4; stable_sort keeps
  // listing order among equal dates.
  if (files.size() <= kKeep) return;
  std::stable_sort(files.begin(), files.end());
  for (size_t i = 0; i + kKeep < files.size(); ++i) {
    std::error_code ec;
    // remove returns false without an error code when the file is already gone, and only real
    // errors are logged.
    if (!fs::remove(files[i].path, ec) && ec)
      platform::log::get(kTarget)->error("{}", ec.message());
  }
}

platform::Task<> clean_old_logs() {
  // log_dir is copied into the lambda, so the blocking thread reads the path captured when the
  // task started.
  auto work = [dir = Path::global().log_dir] { clean_old_logs_in(dir); };
  auto cleaned = platform::Runtime::global().run_blocking(std::move(work));
  co_await std::move(cleaned);
}

}  // namespace app::core::log
