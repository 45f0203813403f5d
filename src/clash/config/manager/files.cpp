/*
 * Reads, writes and renames files through POSIX calls, turning errno into an Error whose text is
 * the system message followed by "(os error N)". write_file creates or truncates the file and
 * writes the whole text. read_file reads 64 KiB chunks until end of file. Both retry when a call
 * is interrupted.
 */
#include "clash/config/manager/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/fd.hpp"

namespace app::clash::config::manager {

namespace {

Error io_error(int code) {
  return fail(std::error_code(code, std::system_category()).message() + " (os error " +
              std::to_string(code) + ")");
}

// Short writes are continued: if 4 of 10 bytes are written, the loop writes the remaining 6.
Result<> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<> write_with(const fs::path& path, int flags, std::string_view text) {
  // O_CLOEXEC keeps the descriptor out of child processes, and the 0666 mode is narrowed by the
  // process umask.
  platform::Fd fd(::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666));
  if (!fd.valid()) return io_error(errno);
  auto written = write_all(fd.get(), text);
  // A failed close can be the write's own failure, reported late.
  if (const int code = fd.close(); code != 0 && written) return io_error(code);
  return written;
}

}  // namespace

Result<> write_file(const fs::path& path, std::string_view text) {
  return write_with(path, O_CREAT | O_TRUNC, text);
}

Result<std::string> read_file(const fs::path& path) {
  const platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return io_error(errno);
  std::string out;
  char buffer[65536];
  for (;;) {
    const auto n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    // A read of zero bytes is end of file, so an empty file yields an empty string.
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

Result<> rename_file(const fs::path& from, const fs::path& to) {
  // On POSIX an existing target is replaced.
  if (std::rename(from.c_str(), to.c_str()) != 0) return io_error(errno);
  return {};
}

}  // namespace app::clash::config::manager
