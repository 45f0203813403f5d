#include "core/log_system.hpp"

#include <fmt/format.h>

#include "platform/utf8.hpp"

namespace app::core::log {

namespace {

namespace si = platform::system_info;

std::string kind_text(const si::DiskKind& kind) {
  if (std::holds_alternative<si::Hdd>(kind)) return "HDD";
  if (std::holds_alternative<si::Ssd>(kind)) return "SSD";
  return fmt::format("Unknown({})", std::get<si::UnknownKind>(kind).code);
}

}  // namespace

std::string quoted(std::string_view text) {
  const std::string valid = platform::utf8::lossy(text);
  std::string out = "\"";
  for (size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xc2 && i + 1 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) < 0xa0) {
      // U+0080 to U+009F, the second control block.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(valid[++i]));
    } else {
      out += valid[i];
    }
  }
  out += '"';
  return out;
}

std::string some_or_none(const std::optional<std::string>& value) {
  if (!value) return "None";
  return "Some(" + quoted(*value) + ")";
}

std::string system_description(const si::SystemFacts& facts) {
  std::string out;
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
    line(fmt::format(
        "Disk({})[FS: {}][Type: {}][removable: {}][I/O: read {} B, written {} B] "
        "mounted on {}: {}/{} B",
        quoted(v.name), quoted(v.file_system), kind_text(v.kind), v.removable ? "yes" : "no",
        v.read_bytes, v.written_bytes, quoted(v.mount_point), v.available_bytes, v.total_bytes));
  }
  return out;
}

}  // namespace app::core::log
