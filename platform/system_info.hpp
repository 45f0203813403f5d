#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// What the operating system tells about the machine: names, memory and the
// local volumes. Each platform reads it from its own places.
namespace platform::system_info {

// The medium behind a volume: rotating, solid state, or what the system
// reported when it is neither (-1 when it reported nothing).
struct Hdd {};
struct Ssd {};
struct UnknownKind {
  int64_t code = -1;
};
using DiskKind = std::variant<Hdd, Ssd, UnknownKind>;

struct Volume {
  std::string name;
  std::string file_system;
  std::string mount_point;
  DiskKind kind = UnknownKind{};
  bool removable = false;
  uint64_t read_bytes = 0;
  uint64_t written_bytes = 0;
  uint64_t available_bytes = 0;
  uint64_t total_bytes = 0;
};

struct SystemFacts {
  std::optional<std::string> system_name;     // kernel type
  std::optional<std::string> kernel_version;  // kernel release
  std::optional<std::string> os_version;      // product version
  std::optional<std::string> host_name;
  uint64_t total_memory = 0;
  uint64_t used_memory = 0;
  uint64_t total_swap = 0;
  uint64_t used_swap = 0;
  // The mounted local volumes a user can browse, in mount order.
  std::vector<Volume> volumes;
};

// Read anew on every call; what the system does not tell stays empty or zero.
SystemFacts read();

}  // namespace platform::system_info
