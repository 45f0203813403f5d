// The process table on Linux: /proc/<pid>/comm for the name, the /proc/<pid>/exe
// link for the executable path (absent for zombies and other users' processes).

#include <signal.h>

#include <climits>
#include <fstream>
#include <system_error>

#include "platform/process_table.hpp"

namespace platform::process_table {

namespace fs = std::filesystem;

std::optional<ProcessInfo> lookup(uint32_t pid) {
  // 0 and ids beyond pid_t would name process groups for kill(); no process has them.
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return std::nullopt;
  const fs::path dir = fs::path("/proc") / std::to_string(pid);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;

  ProcessInfo info;
  std::ifstream comm(dir / "comm", std::ios::binary);
  if (!comm) return std::nullopt;
  std::getline(comm, info.name);
  auto exe = fs::read_symlink(dir / "exe", ec);
  if (!ec && !exe.empty()) info.exe = std::move(exe);
  return info;
}

void kill_process(uint32_t pid) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return;
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace platform::process_table
