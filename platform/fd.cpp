#include "platform/fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace platform {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int Fd::close() {
  const int fd = release();
  if (fd < 0) return 0;
  // On Linux the descriptor is gone even when the close was interrupted.
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

}  // namespace platform
