/*
 * Exercises the archive writer at its edges: logs far larger than its memory use, log folders
 * holding links, pipes and device nodes, and names that are not UTF-8. It also covers folders that
 * cannot be listed, a full disk, and targets that are pipes or symbolic links. Results are checked
 * with outside readers, either unzip or the fixture's Python reader. Work that needs its own
 * process runs through in_child, which hands back the child's text over a pipe. That covers
 * measuring peak memory and mounting a small tmpfs in a private mount namespace.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>

#include "archive_fixture.hpp"
#include "archive_reader.hpp"
#include "utils/zip.hpp"

namespace {

namespace fs = std::filesystem;
using app::core::log::zip_logs_from;
using ::testing::HasSubstr;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted, so comparisons do not depend on the order in which the directory lists its entries.
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `body` in a forked child and hands back what it wrote; "exit N" when
// it ended otherwise.
std::string in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  // The child writes the body's text and ends with _exit. That way the test runner's exit handlers
  // do not run a second time in the copy of the process.
  if (child == 0) {
    ::close(fds[0]);
    const std::string text = body();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The raw waitpid status is returned, not the exit code. For example, a child that exits with 3
  // gives "exit 768" on Linux, because the code sits in the second byte.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "exit " + std::to_string(status);
  return text;
}

// A line of /proc/self/status, in KiB.
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // Status lines look like "VmHWM:   12345 kB". stol skips the leading spaces and stops at "
    // kB". A key that is not found gives -1.
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

class ArchiveEdges : public ::testing::Test, public test::ArchiveDirs {};

TEST_F(ArchiveEdges, LargeLogsAreStreamedWithMemoryThatDoesNotGrowWithThem) {
  // Sparse: 512 MiB of logs that cost no disk, and read as zeros.
  constexpr off_t kLog = off_t{128} << 20;
  // The four logs are dated the first to the fourth of the month. Each holds a 5-byte head
  // followed by a hole up to 128 << 20 = 134217728 bytes, which makes 512 MiB in all.
  for (int day = 1; day <= 4; ++day) {
    const auto file = log_dir() / fmt::format("2024-01-0{}-10-00.log", day);
    test::write_file(file, "head\n");
    ASSERT_EQ(::truncate(file.c_str(), kLog), 0);
  }
  const auto grown = in_child([&] {
    // The high-water mark starts again at what is in use now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmHWM");
    const auto zipped = zip_logs_from(sources(), zip());
    if (!zipped) return "failed: " + zipped.error();
    // The growth of the peak in whole MiB: the KiB difference divided by 1024, rounded down.
    return std::to_string((status_kib("VmHWM") - before) / 1024);
  });
  // Any text other than digits means one of three things: the archive failed, the child ended
  // abnormally, or the status line was missing.
  ASSERT_THAT(grown, ::testing::ContainsRegex("^[0-9]+$")) << grown;
  // A writer that held even one 128 MiB log whole in memory would go past this limit.
  EXPECT_LT(std::stol(grown), 64) << "MiB more at the peak for 512 MiB of logs";
  const auto unzip = test::run_command("unzip -t " + test::shell_quoted(zip().string()));
  EXPECT_EQ(unzip.status, 0) << unzip.out;
  const auto listed = test::run_command("unzip -l " + test::shell_quoted(zip().string()));
  // unzip -l lists each entry's uncompressed size, so a log cut short would not show the full
  // 134217728.
  EXPECT_THAT(listed.out, HasSubstr(std::to_string(kLog) + "  ")) << listed.out;
  // Seven entries: the four logs plus the three non-log entries that the other tests list
  // (system.txt and the two config files).
  EXPECT_THAT(listed.out, HasSubstr(" 7 files")) << listed.out;
}

TEST_F(ArchiveEdges, OnlyRegularFilesOfTheLogFolderGoIn) {
  add_log("2024-01-01-10-00.log", "the one real log\n");
  const auto outside = root() / "outside.txt";
  test::write_file(outside, "not a log of this folder\n");
  // A link to a regular file outside the folder is left out as well. The test therefore checks the
  // kind of the entry itself, not the kind of what it points to.
  fs::create_symlink(outside, log_dir() / "2024-01-02-10-00.log");
  fs::create_symlink("/dev/zero", log_dir() / "2024-01-03-10-00.log");
  ASSERT_EQ(::mkfifo((log_dir() / "2024-01-04-10-00.log").c_str(), 0644), 0);
  // Making a device node needs privilege. Without it, a second link to a device takes its place.
  if (::mknod((log_dir() / "2024-01-05-10-00.log").c_str(), S_IFCHR | 0644, ::makedev(1, 5)) != 0) {
    // Without the right to make a device the other kinds still count.
    fs::create_symlink("/dev/null", log_dir() / "2024-01-05-10-00.log");
  }
  const auto zipped = zip_logs_from(sources(), zip());
  ASSERT_TRUE(zipped) << zipped.error();
  const auto read = test::read_with_python(zip());
  ASSERT_TRUE(read.readable) << read.failure;
  // The fixed entries come first, in this order, and then the one regular log.
  EXPECT_EQ(read.names(), (std::vector<std::string>{"system.txt", "config.yaml",
                                                    "extra_config.yaml", "2024-01-01-10-00.log"}));
}

std::size_t open_descriptors() {
  // The iterator's own open descriptor is counted too. It is counted the same way on both calls,
  // so the before and after numbers stay comparable.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// Every way out of adding a file, and of a writer dropped unfinished, closes
// what it opened.
TEST_F(ArchiveEdges, AddingFilesLeavesNoDescriptorOpen) {
  using app::utils::zip::add_file;
  using app::utils::zip::ZipWriter;
  const auto fifo = root() / "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const auto real = root() / "real.log";
  test::write_file(real, "kept\n");
  const struct {
    fs::path source;
    std::string error;
  } cases[] = {
      {fifo, fifo.string() + " is not a file"},
      {root(), root().string() + " is not a file"},
      {root() / "missing.log", "No such file or directory"},
      {real, ""},
  };
  const auto before = open_descriptors();
  // One pass finishes the writer and one drops it unfinished. Both the error paths of add_file and
  // the writer's destruction must close whatever they opened.
  for (const bool finish : {true, false}) {
    auto writer = ZipWriter::create(zip());
    ASSERT_TRUE(writer) << writer.error();
    for (const auto& c : cases) {
      const auto added = add_file(*writer, c.source, c.source.filename().string(), {});
      // Success is compared as an empty string, so one expectation covers both outcomes.
      EXPECT_EQ(added ? std::string() : added.error(), c.error) << c.source;
    }
    if (finish) {
      ASSERT_TRUE(writer->finish());
    }
  }
  EXPECT_EQ(open_descriptors(), before);
  const auto read = test::read_with_python(zip());
  ASSERT_TRUE(read.readable) << read.failure;
  EXPECT_EQ(read.names().size(), 4u);
}

TEST_F(ArchiveEdges, NamesThatAreNotUtf8AreSkipped) {
  add_log("2024-01-01-10-00.log", "kept\n");
  // Two log names carry bytes that are not valid UTF-8. Only the well-formed name may follow the
  // three fixed entries.
  add_log("2024-01-02-10-00\xff.log", "skipped\n");
  add_log("\xc3\x28", "skipped\n");
  const auto zipped = zip_logs_from(sources(), zip());
  ASSERT_TRUE(zipped) << zipped.error();
  const auto read = test::read_with_python(zip());
  ASSERT_TRUE(read.readable) << read.failure;
  EXPECT_EQ(read.names().back(), "2024-01-01-10-00.log");
  EXPECT_EQ(read.names().size(), 4u);
}

TEST_F(ArchiveEdges, ALogFolderThatCannotBeListedFailsWithTheSystemsTextAndNoFile) {
  auto missing = sources();
  missing.log_dir = root() / "no-such-folder";
  auto a_file = sources();
  // The main config file is a regular file, so listing it as a folder gives the ENOTDIR text.
  a_file.log_dir = main_config();
  const std::pair<app::core::log::ArchiveSources, std::string> cases[] = {
      {missing, "No such file or directory"},
      {a_file, "Not a directory"},
  };
  for (const auto& [s, text] : cases) {
    const auto zipped = zip_logs_from(s, zip());
    ASSERT_FALSE(zipped) << text;
    EXPECT_EQ(zipped.error(), text);
    // A failed listing must not leave even a partial archive in the output folder.
    EXPECT_TRUE(fs::is_empty(out_dir())) << text;
  }
}

// A full disk: a tiny tmpfs of our own, mounted in a mount namespace of a
// child process, so nothing outside sees it.
TEST_F(ArchiveEdges, AFullDiskFailsTheArchiveAndLeavesTheTargetAsItWas) {
  std::string noise;
  std::mt19937 random(7);
  while (noise.size() < (1u << 20)) noise += static_cast<char>(random());
  add_log("2024-01-01-10-00.log", noise);
  const auto small = root() / "small";
  fs::create_directories(small);
  const auto outcome = in_child([&]() -> std::string {
    // Without the right to make a mount namespace, the test is skipped rather than failed.
    if (::unshare(CLONE_NEWNS) != 0) return "skip";
    // Marking / recursively private stops the tmpfs mount from propagating to the parent's
    // namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "skip";
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) return "skip";
    // An older archive already sits at the target and must survive the failed write byte for byte.
    test::write_file(small / "logs.zip", "the archive of yesterday");
    const auto zipped = zip_logs_from(sources(), small / "logs.zip");
    std::string names;
    for (const auto& n : names_in(small)) names += n + ";";
    // The call's result, the target's content and the folder listing are joined with "|". A
    // listing of only "logs.zip;" shows that no temporary file was left behind.
    return (zipped ? std::string("ok") : zipped.error()) + "|" +
           test::read_file(small / "logs.zip") + "|" + names;
  });
  if (outcome == "skip") GTEST_SKIP() << "no mount namespace here";
  EXPECT_THAT(outcome, HasSubstr("No space left on device"));
  EXPECT_THAT(outcome, ::testing::EndsWith("|the archive of yesterday|logs.zip;"));
}

TEST_F(ArchiveEdges, ATargetThatIsNoRegularFileIsNotReplaced) {
  add_log("2024-01-01-10-00.log", "x\n");
  const auto fifo = out_dir() / "fifo.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const auto zipped = zip_logs_from(sources(), fifo);
  ASSERT_FALSE(zipped);
  // A non-regular target is rejected by name, in the form "<path> is not a file".
  EXPECT_EQ(zipped.error(), fifo.string() + " is not a file");
  EXPECT_TRUE(fs::is_fifo(fifo));
  // No other file may appear next to the pipe.
  EXPECT_EQ(names_in(out_dir()), std::vector<std::string>{"fifo.zip"});
}

TEST_F(ArchiveEdges, ALinkAtTheTargetHasTheFileItNamesReplaced) {
  add_log("2024-01-01-10-00.log", "x\n");
  const auto real = out_dir() / "real.zip";
  test::write_file(real, "old");
  // The link target is relative, so it resolves inside the output folder.
  fs::create_symlink("real.zip", zip());
  ASSERT_TRUE(zip_logs_from(sources(), zip()));
  // The link stays a link. The new archive is written to the file it names.
  EXPECT_TRUE(fs::is_symlink(zip()));
  const auto read = test::read_with_python(real);
  ASSERT_TRUE(read.readable) << read.failure;
  EXPECT_EQ(read.names().size(), 4u);
  EXPECT_EQ(names_in(out_dir()), (std::vector<std::string>{"logs.zip", "real.zip"}));
}

}  // namespace
