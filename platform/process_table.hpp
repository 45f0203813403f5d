#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The operating system's process table, looked up by process id.
namespace platform::process_table {

struct ProcessInfo {
  std::string name;                          // the process name, as the system keeps it
  std::optional<std::filesystem::path> exe;  // none when the table does not give it
};

// The process with this id, refreshed for that id only; none when no such
// process exists.
std::optional<ProcessInfo> lookup(uint32_t pid);

// SIGKILL to that process id; whether it arrived is not reported.
void kill_process(uint32_t pid);

}  // namespace platform::process_table
