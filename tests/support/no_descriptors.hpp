#pragma once

#include <sys/resource.h>

#include <vector>

namespace test_support {

// Every descriptor the process may open is taken while this lives: the soft
// limit is lowered to just above the open ones and the rest filled with
// duplicates. Descriptors and limit come back on destruction.
class DescriptorsTaken {
 public:
  DescriptorsTaken();
  ~DescriptorsTaken();
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  std::vector<int> taken_;
  bool ok_ = false;
};

// CPU time the process has used so far, user and system, in seconds.
double cpu_seconds();

}  // namespace test_support
