/*
 * Checks that the log-archive entry points reject bad input and leave the disk as it was.
 * zip_logs_method must fail before doing any work when its parameter is missing or is not a
 * string. zip_logs_from must fail with the operating system's error text for target paths it
 * cannot use. A snapshot of every file under the fixture's root is taken before each call and
 * compared with one taken afterwards. The permission case runs in a forked child so that a test
 * run as root still meets a write denial.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "archive_fixture.hpp"
#include "archive_reader.hpp"
#include "hybrid/log_methods.hpp"

namespace {

namespace fs = std::filesystem;
using app::core::hybrid::HybridValue;
using app::core::hybrid::ProgressCallback;
using app::hybrid::zip_logs_method;

// Every file below the root with its size and modification time.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> tree(const fs::path& root) {
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Keyed by full path, so two snapshots are equal only when the same entries exist with the
    // same size and time. Entries that are not regular files record size 0, because file_size
    // applies only to regular files.
    out[e.path().string()] = {e.is_regular_file() ? e.file_size() : 0, e.last_write_time()};
  }
  return out;
}

TEST(ZipLogsMethod, AParameterThatIsNoTextFailsAtOnce) {
  const std::pair<std::optional<HybridValue>, std::string> cases[] = {
      {std::nullopt, "Wrong param type. Expect: String, get: None"},
      {HybridValue::number(12), "Wrong param type. Expect: String, get: Number(12.0)"},
      {HybridValue::boolean(true), "Wrong param type. Expect: String, get: Boolean(true)"},
  };
  for (const auto& [param, text] : cases) {
    // The error text names the type that arrived, with numbers shown in float form. For example,
    // 12 is reported as Number(12.0).
    const auto answer = zip_logs_method(param, ProgressCallback(1));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), text);
  }
}

class BadTarget : public ::testing::Test, public test::ArchiveDirs {
 protected:
  void SetUp() override { add_log("2024-01-01-10-00.log", "x\n"); }
};

TEST_F(BadTarget, EachFailsWithTheSystemsTextAndChangesNoOtherFile) {
  fs::create_directories(out_dir() / "a-directory");
  // An empty path and a missing parent both give the ENOENT text. A path that treats a regular log
  // file as a folder gives the ENOTDIR text.
  const std::pair<fs::path, std::string> cases[] = {
      {"", "No such file or directory"},
      {out_dir() / "a-directory", "Is a directory"},
      {out_dir() / "missing" / "x.zip", "No such file or directory"},
      {log_dir() / "2024-01-01-10-00.log" / "x.zip", "Not a directory"},
  };
  for (const auto& [target, text] : cases) {
    // The snapshot is taken again for each case, so each comparison checks only what that one call
    // changed.
    const auto before = tree(root());
    const auto zipped = app::core::log::zip_logs_from(sources(), target);
    ASSERT_FALSE(zipped) << target;
    EXPECT_EQ(zipped.error(), text) << target;
    EXPECT_EQ(tree(root()), before) << target;
  }
}

// A directory this user may not write into. Root may write anywhere, so the
// request runs in a child process that gave up root first.
TEST_F(BadTarget, ADirectoryWithoutWritePermissionFailsAndStaysEmpty) {
  const auto locked = out_dir() / "locked";
  fs::create_directories(locked);
  ::chmod(locked.c_str(), 0555);
  for (auto dir : {root(), log_dir(), out_dir()}) ::chmod(dir.c_str(), 0755);
  const auto before = tree(root());

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group is changed before the user, since a process that is no longer root may not change
    // its group. Exit code 3 marks a failed switch, and the parent then fails on the exit status
    // instead of on the text.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const auto zipped = app::core::log::zip_logs_from(sources(), locked / "x.zip");
    const std::string text = zipped ? "ok" : zipped.error();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  // The loop reads until end of file, which arrives only once every write end is closed. That is
  // why the parent closes its own write end before reading.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "could not run as another user";
  EXPECT_EQ(text, "Permission denied");
  EXPECT_TRUE(fs::is_empty(locked));
  EXPECT_EQ(tree(root()), before);
}

}  // namespace
