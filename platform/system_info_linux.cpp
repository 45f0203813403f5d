#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

#include "platform/system_info.hpp"

// Off macOS there are no sysctl names or volume lists: uname, the OS release
// file, the kernel's memory counters, the mount table and the block-device
// statistics tell the same facts.
namespace platform::system_info {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

std::optional<uint64_t> number(std::string_view text) {
  const auto t = trimmed(text);
  if (t.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// A value of the OS release file: quoted or bare, shell-style escapes.
std::string release_value(std::string_view raw) {
  std::string value = trimmed(raw);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    const char quote = value.front();
    std::string out;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
      if (quote == '"' && value[i] == '\\' && i + 2 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return value;
}

std::optional<std::string> os_release_version() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = read_text(path);
    if (!text) continue;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("VERSION_ID=")) return release_value(line.substr(11));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// "Key:   123 kB" lines of /proc/meminfo, in bytes.
struct Meminfo {
  std::optional<uint64_t> total, available, free, buffers, cached, swap_total, swap_free;
};

Meminfo read_meminfo() {
  Meminfo m;
  auto text = read_text("/proc/meminfo");
  if (!text) return m;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view key(line.data(), colon);
    std::string_view rest = std::string_view(line).substr(colon + 1);
    uint64_t unit = 1;
    if (rest.ends_with(" kB")) {
      rest.remove_suffix(3);
      unit = 1024;
    }
    auto value = number(rest);
    if (!value) continue;
    const uint64_t bytes = *value * unit;
    if (key == "MemTotal")
      m.total = bytes;
    else if (key == "MemAvailable")
      m.available = bytes;
    else if (key == "MemFree")
      m.free = bytes;
    else if (key == "Buffers")
      m.buffers = bytes;
    else if (key == "Cached")
      m.cached = bytes;
    else if (key == "SwapTotal")
      m.swap_total = bytes;
    else if (key == "SwapFree")
      m.swap_free = bytes;
  }
  return m;
}

uint64_t minus(uint64_t a, uint64_t b) {
  return a > b ? a - b : 0;
}

// The mount table escapes space, tab, line feed and backslash as octal.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && field.size() - i > 3) {
      const auto a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// File systems that live on another machine.
bool network_file_system(std::string_view type) {
  static const std::set<std::string_view> kinds = {
      "nfs",   "nfs4",  "cifs",       "smb3",           "smbfs",    "ncpfs",
      "afs",   "9p",    "ceph",       "glusterfs",      "lustre",   "gfs2",
      "ocfs2", "davfs", "fuse.sshfs", "fuse.glusterfs", "fuse.s3fs"};
  return kinds.contains(type);
}

// Trees the kernel and the init system fill, not the user's files.
bool system_tree(std::string_view mount_point) {
  for (std::string_view tree : {"/proc", "/sys", "/dev", "/run"}) {
    if (mount_point == tree || (mount_point.starts_with(tree) && mount_point.size() > tree.size() &&
                                mount_point[tree.size()] == '/')) {
      return true;
    }
  }
  return false;
}

struct BlockFacts {
  DiskKind kind = UnknownKind{};
  bool removable = false;
  uint64_t read_bytes = 0;
  uint64_t written_bytes = 0;
};

// The kernel's statistics of the block device behind a device node; a
// partition takes the medium facts of its disk.
BlockFacts block_facts(const std::string& device) {
  BlockFacts facts;
  std::error_code ec;
  const auto node = fs::canonical(device, ec);
  if (ec) return facts;
  const auto block = fs::canonical(fs::path("/sys/class/block") / node.filename(), ec);
  if (ec) return facts;
  const auto disk = fs::exists(block / "partition", ec) ? block.parent_path() : block;
  if (auto rotational = read_text(disk / "queue" / "rotational")) {
    auto value = number(*rotational);
    if (value == 1u)
      facts.kind = Hdd{};
    else if (value == 0u)
      facts.kind = Ssd{};
  }
  if (auto removable = read_text(disk / "removable")) facts.removable = number(*removable) == 1u;
  // Not internal: a disk on a USB bus counts as removable too.
  if (disk.string().find("/usb") != std::string::npos) facts.removable = true;
  if (auto stat = read_text(block / "stat")) {
    // Fields 3 and 7: sectors read and written, in units of 512 bytes.
    std::istringstream fields(*stat);
    std::array<uint64_t, 7> values{};
    for (auto& v : values) fields >> v;
    if (fields) {
      facts.read_bytes = values[2] * 512;
      facts.written_bytes = values[6] * 512;
    }
  }
  return facts;
}

std::vector<Volume> local_volumes() {
  std::vector<Volume> out;
  auto table = read_text("/proc/self/mounts");
  if (!table) return out;
  std::set<std::string> devices;
  std::istringstream lines(*table);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string source, target, type;
    if (!(fields >> source >> target >> type)) continue;
    source = unescape_mount_field(source);
    target = unescape_mount_field(target);
    // Local means backed by a block device here; pseudo file systems have none.
    if (!source.starts_with("/dev/") || network_file_system(type) || system_tree(target)) continue;
    // A file bound over another (containers do so with /etc/hosts) is no volume.
    std::error_code ec;
    if (!fs::is_directory(target, ec)) continue;
    // A device mounted again (bind mounts) is one volume, at its first mount.
    if (!devices.insert(source).second) continue;
    struct statvfs space {};
    if (::statvfs(target.c_str(), &space) != 0) continue;
    Volume v;
    v.name = source;
    v.file_system = type;
    v.mount_point = target;
    v.available_bytes = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
    v.total_bytes = static_cast<uint64_t>(space.f_blocks) * space.f_frsize;
    auto facts = block_facts(source);
    v.kind = facts.kind;
    v.removable = facts.removable;
    v.read_bytes = facts.read_bytes;
    v.written_bytes = facts.written_bytes;
    out.push_back(std::move(v));
  }
  return out;
}

template <std::size_t N>
std::string field_text(const char (&field)[N]) {
  return std::string(field, ::strnlen(field, N));
}

}  // namespace

SystemFacts read() {
  SystemFacts facts;
  utsname names{};
  if (::uname(&names) == 0) {
    facts.system_name = field_text(names.sysname);
    facts.kernel_version = field_text(names.release);
  }
  facts.os_version = os_release_version();
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) == 0) facts.host_name = std::string(host);

  const auto m = read_meminfo();
  facts.total_memory = m.total.value_or(0);
  // In use: what is not available to new work; older kernels lack the estimate.
  const uint64_t available =
      m.available.value_or(m.free.value_or(0) + m.buffers.value_or(0) + m.cached.value_or(0));
  facts.used_memory = minus(facts.total_memory, available);
  facts.total_swap = m.swap_total.value_or(0);
  facts.used_swap = minus(facts.total_swap, m.swap_free.value_or(0));
  facts.volumes = local_volumes();
  return facts;
}

}  // namespace platform::system_info
