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
#include <regex>

#include "platform/log.hpp"
#include "utils/path.hpp"

namespace app::core::log {

namespace {

constexpr std::string_view kTarget = "app::core::log";

bool is_app_target(std::string_view name) {
  return name == "app" || name.starts_with("app::");
}

// Level names as the file shows them.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = "INFO"; break;
      case spdlog::level::warn: name = "WARN"; break;
      default: name = "ERROR"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

// Appends the program's own records at Info and above to one open file;
// every other target is dropped.
class AppFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit AppFileSink(int fd) : fd_(fd) {}
  ~AppFileSink() override { ::close(fd_); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level < spdlog::level::info || msg.level == spdlog::level::off) return;
    if (!is_app_target(std::string_view(msg.logger_name.data(), msg.logger_name.size()))) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // One write per line keeps lines whole; a failed write is not retried.
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      auto n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  // Every line is written out when logged.
  void flush_() override {}

 private:
  int fd_;
};

std::atomic<bool> installed{false};

// Built once and never destroyed: the clean-up task may still run while the
// process exits.
const std::regex& older_form() {
  static const auto* r = new std::regex(R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{4}\.log$)");
  return *r;
}

const std::regex& current_form() {
  static const auto* r =
      new std::regex(R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}\.log$)");
  return *r;
}

}  // namespace

bool LogFileDate::operator<(const LogFileDate& o) const {
  return std::tie(year, month, day, hour, minute) <
         std::tie(o.year, o.month, o.day, o.hour, o.minute);
}

Result<> init_logging(const fs::path& log_dir) {
  if (installed.load()) return fail("attempted to set a logger after the logging system was already initialized");
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%d-%H-%M.log", &local);

  std::error_code ec;
  fs::create_directories(log_dir, ec);
  if (ec) return fail(ec.message());
  const auto file = log_dir / name;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return fail(std::strerror(errno));

  if (installed.exchange(true)) {
    ::close(fd);
    return fail("attempted to set a logger after the logging system was already initialized");
  }
  auto sink = std::make_shared<AppFileSink>(fd);
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<LevelFlag>('L').set_pattern("%Y-%m-%d %H:%M:%S %L [%n] - %v");
  sink->set_formatter(std::move(formatter));
  platform::log::sinks()->add_sink(sink);
  return {};
}

bool is_log_file(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_regular_file(ec) || ec) return false;
  auto name = utils::path::path_to_str(entry.path().filename());
  if (!name) return false;
  return std::regex_match(*name, older_form()) || std::regex_match(*name, current_form());
}

LogFileDate log_file_date(const fs::directory_entry& entry) {
  const auto stem = entry.path().stem().string();
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    auto dash = stem.find('-', start);
    parts.push_back(stem.substr(start, dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  auto num = [](const std::string& s) { return static_cast<unsigned>(std::stoul(s)); };
  LogFileDate d;
  d.path = entry.path();
  d.year = static_cast<uint16_t>(num(parts.at(0)));
  d.month = static_cast<uint8_t>(num(parts.at(1)));
  d.day = static_cast<uint8_t>(num(parts.at(2)));
  if (parts.size() == 4) {
    d.hour = static_cast<uint8_t>(num(parts[3].substr(0, 2)));
    d.minute = static_cast<uint8_t>(num(parts[3].substr(2)));
  } else {
    d.hour = static_cast<uint8_t>(num(parts.at(3)));
    d.minute = static_cast<uint8_t>(num(parts.at(4)));
  }
  return d;
}

void clean_old_logs_in(const fs::path& log_dir) {
  constexpr size_t kKeep = 20;
  auto log = platform::log::get(kTarget);
  std::error_code ec;
  fs::directory_iterator it(log_dir, ec);
  if (ec) {
    log->error("{}", ec.message());
    return;
  }
  std::vector<LogFileDate> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_log_file(*it)) files.push_back(log_file_date(*it));
  }
  if (files.size() <= kKeep) return;
  std::stable_sort(files.begin(), files.end());
  for (size_t i = 0; i + kKeep < files.size(); ++i) {
    if (!fs::remove(files[i].path, ec) && ec) log->error("{}", ec.message());
  }
}

platform::Task<> clean_old_logs() {
  auto work = [dir = Path::global().log_dir] { clean_old_logs_in(dir); };
  auto cleaned = platform::Runtime::global().run_blocking(std::move(work));
  co_await std::move(cleaned);
}

}  // namespace app::core::log
