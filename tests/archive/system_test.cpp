/*
 * Checks system_description, which writes system facts as fixed lines of text. The first test
 * feeds hand-made SystemFacts and compares the whole output, which pins down every format.
 * Optional strings appear as Some("...") with escapes, or as None; memory appears as byte counts;
 * each volume gets one Disk line. The second test reads the live facts with si::read and compares
 * them with uname, /etc/os-release, /proc/meminfo and df. That test therefore needs those tools
 * and files on the host.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "archive_reader.hpp"
#include "core/log_system.hpp"

namespace {

namespace si = platform::system_info;
using app::core::log::system_description;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string first_line(const std::string& command) {
  auto out = test::run_command(command).out;
  // When the output has no line feed, find returns npos and the whole output is kept.
  return out.substr(0, out.find('\n'));
}

TEST(SystemDescription, WritesEveryLineInItsFormWithNoneForWhatIsNotKnown) {
  si::SystemFacts f;
  f.system_name = "Linux";
  f.kernel_version = "6.1.0";
  f.host_name = "a \"b\"\\c\n\td\x01\x7f";
  // 16 GiB, printed as a plain integer with no unit scaling.
  f.total_memory = 17179869184;
  f.used_memory = 1;
  f.total_swap = 0;
  f.used_swap = 0;
  f.volumes.push_back({"/dev/sda1", "ext4", "/", si::Hdd{}, false, 512, 1024, 10, 20});
  f.volumes.push_back({"/dev/sdb", "vfat", "/media/u s\"b", si::Ssd{}, true, 0, 0, 0, 4096});
  // A volume of unknown kind is printed as Unknown(-1). The last four numbers of each volume
  // appear as read bytes, written bytes, and the pair joined by "/".
  f.volumes.push_back({"/dev/sdc", "xfs", "/x", si::UnknownKind{}, false, 1, 2, 3, 4});
  EXPECT_EQ(system_description(f),
            "System name: Some(\"Linux\")\n"
            "System kernel version: Some(\"6.1.0\")\n"
            "System OS version: None\n"
            "System host name: Some(\"a \\\"b\\\"\\\\c\\n\\td\\u{1}\\u{7f}\")\n"
            "total memory: 17179869184 bytes\n"
            "used memory: 1 bytes\n"
            "total swap: 0 bytes\n"
            "used swap: 0 bytes\n"
            "Disk(\"/dev/sda1\")[FS: \"ext4\"][Type: HDD][removable: no][I/O: read 512 B, written "
            "1024 B] mounted on \"/\": 10/20 B\n"
            "Disk(\"/dev/sdb\")[FS: \"vfat\"][Type: SSD][removable: yes][I/O: read 0 B, written 0 "
            "B] mounted on \"/media/u s\\\"b\": 0/4096 B\n"
            "Disk(\"/dev/sdc\")[FS: \"xfs\"][Type: Unknown(-1)][removable: no][I/O: read 1 B, "
            "written 2 B] mounted on \"/x\": 3/4 B\n");
}

TEST(SystemDescription, TellsWhatUnameTheReleaseFileTheMemoryCountersAndDfTell) {
  const auto facts = si::read();
  const auto lines = lines_of(system_description(facts));
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "System name: Some(\"" + first_line("uname -s") + "\")");
  EXPECT_EQ(lines[1], "System kernel version: Some(\"" + first_line("uname -r") + "\")");
  // Sourcing os-release in a shell reads VERSION_ID. When the value is unset or empty, the line
  // must be None.
  const auto version = first_line(". /etc/os-release 2>/dev/null && echo \"${VERSION_ID-}\"");
  EXPECT_EQ(lines[2], version.empty() ? "System OS version: None"
                                      : "System OS version: Some(\"" + version + "\")");
  EXPECT_EQ(lines[3], "System host name: Some(\"" + first_line("uname -n") + "\")");
  const auto kib = [](const char* key) {
    // meminfo counts in kB, so the value is multiplied by 1024. %.0f keeps awk from printing large
    // products in exponent form.
    return first_line(std::string("awk '/^") + key +
                      ":/ {printf \"%.0f\", $2 * 1024}' /proc/meminfo");
  };
  EXPECT_EQ(lines[4], "total memory: " + kib("MemTotal") + " bytes");
  // The used memory and used swap lines change between reads, so they are checked against bounds
  // instead of being compared as text.
  EXPECT_EQ(lines[6], "total swap: " + kib("SwapTotal") + " bytes");
  EXPECT_GT(facts.used_memory, 0u);
  EXPECT_LE(facts.used_memory, facts.total_memory);
  EXPECT_LE(facts.used_swap, facts.total_swap);

  // Every volume is one that df calls local, with df's size and type.
  for (const auto& v : facts.volumes) {
    // -l keeps df to local file systems, and -B1 gives sizes in bytes, so they can equal
    // total_bytes exactly.
    const auto df = lines_of(
        test::run_command("df -l -B1 --output=size,fstype " + test::shell_quoted(v.mount_point))
            .out);
    // A header plus one row. A mount point that df does not count as local gives only the header.
    ASSERT_EQ(df.size(), 2u) << v.mount_point;
    std::istringstream row(df[1]);
    uint64_t size = 0;
    std::string type;
    row >> size >> type;
    EXPECT_EQ(v.total_bytes, size) << v.mount_point;
    EXPECT_EQ(v.file_system, type) << v.mount_point;
    EXPECT_LE(v.available_bytes, v.total_bytes);
  }
  // And df's device-backed local file systems are all there.
  const auto df = lines_of(test::run_command("df -l --output=source,target").out);
  for (size_t i = 1; i < df.size(); ++i) {
    std::istringstream row(df[i]);
    std::string source, target;
    row >> source >> target;
    // Only device-backed sources count, and mounts under /dev and /run are left out of the
    // comparison.
    if (!source.starts_with("/dev/") || target.starts_with("/dev") || target.starts_with("/run"))
      continue;
    const bool listed = std::any_of(facts.volumes.begin(), facts.volumes.end(),
                                    [&](const si::Volume& v) { return v.name == source; });
    EXPECT_TRUE(listed) << source << " on " << target;
  }
  // Pseudo file systems never count.
  for (const auto& v : facts.volumes) {
    EXPECT_THAT(v.file_system, ::testing::Not(::testing::AnyOf("proc", "sysfs", "tmpfs", "devtmpfs",
                                                               "cgroup", "cgroup2", "overlay")));
  }
}

}  // namespace
