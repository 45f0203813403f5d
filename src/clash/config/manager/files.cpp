#include "clash/config/manager/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace app::clash::config::manager {

namespace {

Error io_error(int code) {
  return fail(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
}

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
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return io_error(errno);
  auto written = write_all(fd, text);
  if (::close(fd) != 0 && written) return io_error(errno);
  return written;
}

}  // namespace

Result<> write_file(const fs::path& path, std::string_view text) {
  return write_with(path, O_CREAT | O_TRUNC, text);
}

Result<> append_file(const fs::path& path, std::string_view text) {
  return write_with(path, O_APPEND, text);
}

Result<std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(errno);
  std::string out;
  char buffer[65536];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return io_error(code);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_utf8_file(const fs::path& path) {
  auto out = read_file(path);
  if (out && !is_utf8(*out)) return fail("stream did not contain valid UTF-8");
  return out;
}

Result<> rename_file(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return io_error(errno);
  return {};
}

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xbf;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xc2 && b <= 0xdf) {
      len = 1;
    } else if (b >= 0xe0 && b <= 0xef) {
      len = 2;
      if (b == 0xe0) lo = 0xa0;
      if (b == 0xed) hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      len = 3;
      if (b == 0xf0) lo = 0x90;
      if (b == 0xf4) hi = 0x8f;
    } else {
      return false;
    }
    if (i + len >= bytes.size()) return false;
    for (std::size_t k = 1; k <= len; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xbf;
      if (c < min || c > max) return false;
    }
    i += len + 1;
  }
  return true;
}

}  // namespace app::clash::config::manager
