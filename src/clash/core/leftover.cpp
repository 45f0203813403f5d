#include "clash/core/leftover.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "clash/core_program.hpp"
#include "platform/process_table.hpp"

namespace app::clash::core {

namespace {

// Invalid UTF-8 only ever makes the text fail as a number or a name, so the
// bytes are compared as they are.
bool mentions_core(std::string_view text) {
  return text.find(core_program::kProgram) != text.npos;
}

}  // namespace

Result<std::string> read_pid_file(const std::filesystem::path& path) {
  const auto io_error = [](int code) {
    return fail(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(errno);
  std::string bytes;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return io_error(code);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Result<uint32_t> parse_pid(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return fail("cannot parse integer from empty string");
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return fail("number too large to fit in target type");
  }
  return static_cast<uint32_t>(value);
}

void kill_leftover_core(const std::filesystem::path& pid_path, const platform::log::Logger& log) {
  std::error_code ec;
  if (!std::filesystem::exists(pid_path, ec) || ec) return;

  auto bytes = read_pid_file(pid_path);
  if (!bytes) {
    log->error("{}", bytes.error());
    return;
  }
  auto pid = parse_pid(*bytes);
  if (!pid) {
    log->error("{}", pid.error());
    return;
  }

  const auto process = platform::process_table::lookup(*pid);
  if (!process || !process->exe) return;
  if (mentions_core(process->exe->native()) || mentions_core(process->name)) {
    log->info("kill old clash process");
    platform::process_table::kill_process(*pid);
  }
}

}  // namespace app::clash::core
