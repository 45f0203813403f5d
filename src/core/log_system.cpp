/*
 * Turns the system facts into the text of the archive's system.txt. It writes the four named facts
 * as Some/None, then the memory and swap counts in bytes, then one line per volume with its quoted
 * name, file system, kind, removable flag, I/O counts, mount point and available/total bytes.
 */
#include "core/log_system.hpp"

#include <fmt/format.h>

#include "utils/debug_text.hpp"

namespace app::core::log {

namespace {

namespace si = platform::system_info;
// Named in full: with <iomanip> in sight, std::quoted is the closer match for a std::string.
namespace debug_text = utils::debug_text;

// A kind that is neither Hdd nor Ssd is read as UnknownKind and shows its code, so code 7 gives
// "Unknown(7)".
std::string kind_text(const si::DiskKind& kind) {
  if (std::holds_alternative<si::Hdd>(kind)) return "HDD";
  if (std::holds_alternative<si::Ssd>(kind)) return "SSD";
  return fmt::format("Unknown({})", std::get<si::UnknownKind>(kind).code);
}

}  // namespace

std::string some_or_none(const std::optional<std::string>& value) {
  if (!value) return "None";
  return "Some(" + debug_text::quoted(*value) + ")";
}

std::string system_description(const si::SystemFacts& facts) {
  std::string out;
  // Every fact ends with a line feed, so the whole text ends with one too.
  auto line = [&out](std::string text) {
    out += text;
    out += '\n';
  };
  line("System name: " + some_or_none(facts.system_name));
  line("System kernel version: " + some_or_none(facts.kernel_version));
  line("System OS version: " + some_or_none(facts.os_version));
  line("System host name: " + some_or_none(facts.host_name));
  line(fmt::format("total memory: {} bytes", facts.total_memory));
  line(fmt::format("used memory: {} bytes", facts.used_memory));
  line(fmt::format("total swap: {} bytes", facts.total_swap));
  line(fmt::format("used swap: {} bytes", facts.used_swap));
  for (const auto& v : facts.volumes) {
    line(
        fmt::format("Disk({})[FS: {}][Type: {}][removable: {}][I/O: read {} B, written {} B] "
                    "mounted on {}: {}/{} B",
                    debug_text::quoted(v.name), debug_text::quoted(v.file_system),
                    kind_text(v.kind), v.removable ? "yes" : "no", v.read_bytes, v.written_bytes,
                    debug_text::quoted(v.mount_point), v.available_bytes, v.total_bytes));
  }
  return out;
}

}  // namespace app::core::log
