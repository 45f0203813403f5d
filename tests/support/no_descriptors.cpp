/*
 * Takes every descriptor the process may open and measures CPU time. The constructor sets the soft
 * limit just above a new duplicate of standard error and fills all free slots below it; the
 * destructor closes them and restores the old limit.
 */
#include "no_descriptors.hpp"

#include <unistd.h>

namespace test_support {

DescriptorsTaken::DescriptorsTaken() {
  if (getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
  const int first = ::dup(STDERR_FILENO);
  if (first < 0) return;
  taken_.push_back(first);
  rlimit low = old_;
  // dup returns the lowest free number, so a limit of first + 1 allows no higher descriptor.
  low.rlim_cur = static_cast<rlim_t>(first + 1);
  if (setrlimit(RLIMIT_NOFILE, &low) != 0) return;
  // Every descriptor below the limit is taken now.
  for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) taken_.push_back(fd);
  ok_ = true;
}

DescriptorsTaken::~DescriptorsTaken() {
  for (int fd : taken_) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &old_);
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace test_support
