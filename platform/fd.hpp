#pragma once

#include <utility>

namespace platform {

// An owned file descriptor, closed when the owner goes; -1 owns nothing.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();
  // Gives the descriptor up to a new owner; this one then owns nothing.
  int release() { return std::exchange(fd_, -1); }
  // Closes now: 0, or the system's error number of the close (where a
  // written file reports a failed write).
  int close();

 private:
  int fd_ = -1;
};

}  // namespace platform
