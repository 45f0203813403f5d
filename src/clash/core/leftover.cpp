/*
 * Kills a core process left over from an earlier run. It reads the pid file, parses the pid, and
 * looks the process up in the process table. The process is killed only when its executable path
 * or its name contains the core's program name. Each failure to read or parse is logged and ends
 * the step.
 */
#include "clash/core/leftover.hpp"

#include <system_error>

#include "clash/config/manager/files.hpp"
#include "clash/core_program.hpp"
#include "platform/process_table.hpp"

namespace app::clash::core {

namespace {

// Invalid UTF-8 only ever makes the text fail as a number or a name, so the
// bytes are compared as they are.
bool mentions_core(std::string_view text) {
  return text.find(core_program::kProgram) != text.npos;
}

}  // namespace

Result<uint32_t> parse_pid(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return fail("cannot parse integer from empty string");
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value never exceeds 10 × UINT32_MAX + 9.
    // "4294967296" fails on its last digit.
    if (value > UINT32_MAX) return fail("number too large to fit in target type");
  }
  return static_cast<uint32_t>(value);
}

void kill_leftover_core(const std::filesystem::path& pid_path, const platform::log::Logger& log) {
  std::error_code ec;
  // An error while checking the file is treated the same as a missing file.
  if (!std::filesystem::exists(pid_path, ec) || ec) return;

  auto bytes = config::manager::read_file(pid_path);
  if (!bytes) {
    log->error("{}", bytes.error());
    return;
  }
  auto pid = parse_pid(*bytes);
  if (!pid) {
    log->error("{}", pid.error());
    return;
  }

  const auto process = platform::process_table::lookup(*pid);
  // A process that cannot be found, or has no executable path, is left alone, even when its name
  // matches.
  if (!process || !process->exe) return;
  if (mentions_core(process->exe->native()) || mentions_core(process->name)) {
    log->info("kill old clash process");
    platform::process_table::kill_process(*pid);
  }
}

}  // namespace app::clash::core
