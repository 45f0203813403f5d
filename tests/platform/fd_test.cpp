#include "platform/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace {

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

// Both ends of a fresh pipe, each owned.
std::pair<platform::Fd, platform::Fd> pipe_ends() {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  return {platform::Fd(fds[0]), platform::Fd(fds[1])};
}

TEST(Fd, ClosesWhatItOwnsOnceAndOnlyThat) {
  auto [read, write] = pipe_ends();
  const int raw = read.get();
  {
    platform::Fd moved = std::move(read);
    EXPECT_FALSE(read.valid());
    EXPECT_TRUE(is_open(raw));
    // Taking over another descriptor closes the one held before.
    moved = std::move(write);
    EXPECT_FALSE(is_open(raw));
  }
  EXPECT_FALSE(write.valid());
}

TEST(Fd, ReleaseHandsTheDescriptorOver) {
  auto [read, write] = pipe_ends();
  const int raw = read.release();
  EXPECT_FALSE(read.valid());
  read.reset();
  EXPECT_TRUE(is_open(raw));
  ::close(raw);
}

TEST(Fd, CloseReportsAndLeavesNothingOwned) {
  auto [read, write] = pipe_ends();
  const int raw = write.get();
  EXPECT_EQ(write.close(), 0);
  EXPECT_FALSE(write.valid());
  EXPECT_FALSE(is_open(raw));
  // Nothing owned: nothing to close, nothing to fail.
  EXPECT_EQ(write.close(), 0);
}

}  // namespace
