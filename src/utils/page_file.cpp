/*
 * Opens and reads regular files by path within a byte limit. open_regular refuses a path holding
 * NUL, opens without waiting on a FIFO, checks the opened descriptor's type with fstat, then
 * clears non-blocking mode; read_regular builds on it, refusing by the reported size first and
 * then by the bytes actually read. System failures keep the system's text, with the errno number
 * appended when `form` asks for it.
 */
#include "utils/page_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace app::utils::page_file {

namespace {

Error os_error(int code, ErrorText form) {
  auto text = std::system_category().message(code);
  // For example, ENOENT with with_code reads "No such file or directory (os error 2)".
  if (form == ErrorText::with_code) text += " (os error " + std::to_string(code) + ")";
  return fail(std::move(text));
}

Error too_large(const std::string& path, std::size_t cap) {
  return fail(path + " is larger than " + std::to_string(cap) + " bytes");
}

}  // namespace

Result<> check_no_nul(std::string_view text, std::string_view what) {
  if (text.find('\0') != std::string_view::npos)
    return fail(std::string(what) + " holds a NUL byte");
  return {};
}

Result<platform::Fd> open_regular(const std::string& path, ErrorText form) {
  if (auto ok = check_no_nul(path, "path"); !ok) return fail(std::move(ok.error()));
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
  platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return os_error(errno, form);
  struct stat st {};
  // fstat on the descriptor checks the file actually opened, not whatever the path names by the
  // time of a later call.
  if (::fstat(fd.get(), &st) != 0) return os_error(errno, form);
  if (!S_ISREG(st.st_mode)) return fail(path + " is not a file");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Only O_NONBLOCK is cleared; the other status flags are written back unchanged.
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0)
    return os_error(errno, form);
  return fd;
}

Result<std::string> read_regular(const std::string& path, std::size_t cap, ErrorText form) {
  auto opened = open_regular(path, form);
  if (!opened) return fail(std::move(opened.error()));
  const int fd = opened->get();
  struct stat st {};
  // When fstat fails the size check is skipped and `st` stays zeroed, so nothing is reserved and
  // the cap check in the read loop alone applies.
  if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > cap)
    return too_large(path, cap);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      return os_error(errno, form);
    }
    if (n == 0) break;
    // A file that grows while it is read (or reports no size) still stops here.
    if (out.size() + static_cast<std::size_t>(n) > cap) return too_large(path, cap);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace app::utils::page_file
