/*
 * Tests the log module: which directory entries count as log files by their two name forms,
 * reading the date from a name, and the clean-up that keeps the newest twenty. It also checks how
 * a listing step or a deletion that fails is logged and skipped, and the installed file logger's
 * name, target filter, line pattern and panic lines. The free tests each build their own temporary
 * directory and call the clean-up pieces directly. The LogFile fixture installs logging once for
 * the whole process, so its cases append to one shared file, and contents() expects that file to
 * be the only entry in dir_.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/log_listing.hpp"
#include "log_capture.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "temp_dir.hpp"
#include "utils/log_panics.hpp"

namespace fs = std::filesystem;
using namespace app::core::log;

namespace {

// The kernel's name of the process, as ps and pgrep read it.
std::string process_name() {
  // /proc/self/comm ends in a newline. Dropping it lets the name match the executable name cut to
  // 15 bytes in the panic case.
  auto name = test::read_file("/proc/self/comm");
  if (name.ends_with('\n')) name.pop_back();
  return name;
}

// The entries are sorted so that comparisons do not depend on the order in which the directory is
// listed.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// "2024-01-DD-10-00.log" for day 1..n.
std::vector<std::string> daily_logs(int n) {
  std::vector<std::string> names;
  // All files share the time 10:00, so date order is day order and day 1 is the oldest; n=3 gives
  // 2024-01-01-10-00.log, 2024-01-02-10-00.log and 2024-01-03-10-00.log.
  for (int d = 1; d <= n; ++d) names.push_back(fmt::format("2024-01-{:02}-10-00.log", d));
  return names;
}

}  // namespace

TEST(LogFileName, OnlyTheTwoFormsOfRegularFilesCount) {
  test::TempDir tmp;
  const std::pair<const char*, bool> files[] = {
      {"2024-03-03-09-05.log", true},
      {"2024-03-03-0905.log", true},
      {"app.log", false},
      {"2024-03-03-09-05.txt", false},
      {"2024-03-03-09-05xlog", false},
      {"2024-3-03-09-05.log", false},
      {"2024-03-03-09-05.log.1", false},
      {"x2024-03-03-09-05.log", false},
      {"2024-03-03-090.log", false},
      {"2024-03-03-09-0a.log", false},
  };
  // Each name is written as a regular file. Only the exact dashed and undashed forms count; a
  // wrong digit count, a non-digit, a prefix or an extra suffix all fail.
  for (auto [name, counts] : files) {
    test::write_file(tmp.path() / name, "x");
    EXPECT_EQ(is_log_file(fs::directory_entry(tmp.path() / name)), counts) << name;
  }
  // A directory with a log name is rejected, while a symlink to a log file is accepted, so the
  // check goes by what the link points to.
  fs::create_directory(tmp.path() / "2024-03-04-09-05.log");
  EXPECT_FALSE(is_log_file(fs::directory_entry(tmp.path() / "2024-03-04-09-05.log")));
  fs::create_symlink(tmp.path() / "2024-03-03-09-05.log", tmp.path() / "2024-03-05-09-05.log");
  EXPECT_TRUE(is_log_file(fs::directory_entry(tmp.path() / "2024-03-05-09-05.log")));
}

TEST(LogFileName, BothFormsCarryTheSameDate) {
  test::TempDir tmp;
  for (auto name : {"2024-03-03-0905.log", "2024-03-03-09-05.log"}) {
    test::write_file(tmp.path() / name, "");
    auto d = log_file_date(fs::directory_entry(tmp.path() / name));
    // Minute 05 is read the same from "0905" and from "09-05".
    EXPECT_EQ(std::tuple(d.year, d.month, d.day, d.hour, d.minute),
              std::tuple(uint16_t{2024}, uint8_t{3}, uint8_t{3}, uint8_t{9}, uint8_t{5}))
        << name;
  }
}

TEST(CleanOldLogs, KeepsTheNewestTwentyByTheDateInTheirNames) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> deleted;
  };
  auto twenty = daily_logs(20);
  auto twenty_one = daily_logs(21);
  std::vector<std::string> with_others = twenty;
  // Twenty logs plus three non-log names: nothing is deleted, because the other names never count
  // toward the twenty.
  for (auto n : {"app.log", "2023-01-01-10-00.txt", "notes"}) with_others.push_back(n);
  // Older form files sort among the current form by their date alone.
  std::vector<std::string> mixed = daily_logs(20);
  // This gives 22 files in date order: 2023-12-31 oldest, then January 1 to 20, then 2024-02-01
  // newest. The two oldest, 2023-12-31 and 2024-01-01, must go.
  mixed.push_back("2023-12-31-2359.log");
  mixed.push_back("2024-02-01-0000.log");

  const Case cases[] = {
      {"twenty files", twenty, {}},
      {"twenty-one files", twenty_one, {"2024-01-01-10-00.log"}},
      {"other names never count", with_others, {}},
      {"both forms", mixed, {"2023-12-31-2359.log", "2024-01-01-10-00.log"}},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    for (const auto& f : c.files) test::write_file(tmp.path() / f, "");
    clean_old_logs_in(tmp.path());
    // The expected listing is the files written minus the deleted ones, sorted the same way
    // names_in sorts.
    auto expected = c.files;
    std::erase_if(expected, [&](auto& f) {
      return std::find(c.deleted.begin(), c.deleted.end(), f) != c.deleted.end();
    });
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(tmp.path()), expected) << c.what;
  }
}

TEST(CleanOldLogs, ADirectoryWithALogNameIsNeverDeleted) {
  test::TempDir tmp;
  for (const auto& f : daily_logs(20)) test::write_file(tmp.path() / f, "");
  // The directory's date is older than every file, so it would be the one removed if it counted;
  // all 21 entries must remain.
  fs::create_directory(tmp.path() / "2000-01-01-00-00.log");
  clean_old_logs_in(tmp.path());
  EXPECT_EQ(names_in(tmp.path()).size(), 21u);
}

TEST(CleanOldLogs, SameDateOnTheBoundaryDeletesTheOneListedFirst) {
  test::TempDir tmp;
  // 19 files plus the two 2023 names make 21 log files, so exactly one is deleted. Both 2023 names
  // carry one date, older than the rest.
  for (const auto& f : daily_logs(19)) test::write_file(tmp.path() / f, "");
  // Two names for one date, older than every other file.
  test::write_file(tmp.path() / "2023-06-01-0905.log", "");
  test::write_file(tmp.path() / "2023-06-01-09-05.log", "");
  std::string first;
  // This records which 2023 name the directory listing yields first. The clean-up is expected to
  // list in that same order and treat the first as older on a tie.
  for (auto& e : fs::directory_iterator(tmp.path())) {
    auto n = e.path().filename().string();
    if (n.starts_with("2023")) {
      first = n;
      break;
    }
  }
  clean_old_logs_in(tmp.path());
  auto left = names_in(tmp.path());
  EXPECT_EQ(left.size(), 20u);
  EXPECT_EQ(std::count(left.begin(), left.end(), first), 0) << "listed first counts as older";
}

TEST(LogFileName, TheScannerAcceptsExactlyTheTwoForms) {
  // The two regexes state the forms on their own terms. The scanner must agree with them on every
  // name, including a full-width digit, a wrong case, empty input and a stray dash.
  const std::regex older(R"([0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{4}\.log)");
  const std::regex current(R"([0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}\.log)");
  const std::string names[] = {
      "2024-03-03-09-05.log",
      "2024-03-03-0905.log",
      "9999-99-99-99-99.log",
      "0000-00-00-0000.log",
      "2024-03-03-09-05.lo",
      "2024-03-03-09-05.logg",
      "2024-03-03-09_05.log",
      "2024-03-03-0-905.log",
      "2024-03-0309-05.log",
      "2024-03-03-09-05.LOG",
      "２024-03-03-09-05.log",
      "2024-03-03-09-05\0.log",
      "",
      "-",
      "2024-03-03-09-05-.log",
      "2024-03-03-09905.log",
  };
  for (const auto& name : names) {
    const bool form = std::regex_match(name, older) || std::regex_match(name, current);
    EXPECT_EQ(read_log_name(name).has_value(), form) << name;
  }
  // The scanner checks digits only, not ranges, so a month of 99 and a day of 98 come through as
  // read.
  const auto d = read_log_name("9999-99-98-97-96.log");
  ASSERT_TRUE(d);
  EXPECT_EQ(std::tuple(d->year, d->month, d->day, d->hour, d->minute),
            std::tuple(uint16_t{9999}, uint8_t{99}, uint8_t{98}, uint8_t{97}, uint8_t{96}));
}

TEST(CleanOldLogs, AnEntryThatCannotBeReadIsSkippedAndTheListingGoesOn) {
  test::TempDir tmp;
  for (auto name : {"2024-01-01-10-00.log", "2024-01-02-10-00.log"}) {
    test::write_file(tmp.path() / name, "");
  }
  // The system's listing with a read failure between its two entries.
  auto real = list_directory(tmp.path());
  ASSERT_TRUE(real);
  int step = 0;
  // The first call passes the real first entry, the second returns an error (step is 1), and the
  // third passes the real second entry. Both files are still collected, so a failing step is
  // skipped rather than ending the listing.
  Listing failing_once = [&]() -> ListingStep {
    if (step++ == 1) return app::Result<fs::directory_entry>(app::fail("Input/output error"));
    return (*real)();
  };
  const auto files = collect_log_files(failing_once);
  EXPECT_EQ(files.size(), 2u);
}

TEST(CleanOldLogs, AFileThatCannotBeDeletedIsLoggedAndTheNextOneIsDeleted) {
  test::TempDir tmp;
  for (const auto& f : daily_logs(22)) test::write_file(tmp.path() / f, "");
  auto listing = list_directory(tmp.path());
  ASSERT_TRUE(listing);
  auto files = collect_log_files(*listing);
  // The oldest became a directory with something in it since it was listed.
  const auto oldest = tmp.path() / "2024-01-01-10-00.log";
  fs::remove(oldest);
  test::write_file(oldest / "inside", "");
  test::LogCapture capture;
  // With 22 files, two are old enough to go. The first fails and is logged under app::core::log,
  // the next (day 2) is still deleted, and 21 entries remain.
  delete_old_logs(files);
  EXPECT_EQ(capture.texts("app::core::log"), std::vector<std::string>{"Directory not empty"});
  EXPECT_TRUE(fs::exists(oldest));
  EXPECT_FALSE(fs::exists(tmp.path() / "2024-01-02-10-00.log"));
  EXPECT_EQ(names_in(tmp.path()).size(), 21u);
}

TEST(CleanOldLogs, AMissingDirectoryIsLoggedWithTheSystemsText) {
  test::TempDir tmp;
  test::LogCapture capture;
  // Listing a directory that does not exist is not fatal: the system's error text is logged under
  // the module's target.
  clean_old_logs_in(tmp.path() / "missing");
  EXPECT_EQ(capture.texts("app::core::log"), std::vector<std::string>{"No such file or directory"});
}

// Logging is installed once per process; these cases share it.
class LogFile : public ::testing::Test {
 protected:
  // The log directory sits two levels below a fresh temporary directory, so the first case also
  // shows that init_logging creates the missing directories.
  static void SetUpTestSuite() {
    tmp_ = new test::TempDir;
    dir_ = tmp_->path() / "made" / "log";
    // Logging can be installed only once per process (see ASecondInstallFails), so this runs once
    // for the suite rather than per case.
    ASSERT_TRUE(init_logging(dir_));
  }
  static std::string contents() {
    auto names = names_in(dir_);
    // Every case shares the one file named by the start minute; a second file would mean a second
    // install or a rotation.
    EXPECT_EQ(names.size(), 1u);
    return test::read_file(dir_ / names.at(0));
  }
  static inline test::TempDir* tmp_ = nullptr;
  static inline fs::path dir_;
};

TEST_F(LogFile, IsNamedByTheStartMinuteAndCreatedWithItsDirectory) {
  auto names = names_in(dir_);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\d{4}-\d\d-\d\d-\d\d-\d\d\.log)")));
}

TEST_F(LogFile, WritesAppTargetsAtInfoAndAboveInTheLinePattern) {
  // Only the target "app" and targets under "app::" at info or above reach the file. "application"
  // shows that the match is on whole path segments, not on a bare prefix.
  platform::log::get("app::core::log")->info("AppVersion: {}", "2.1.3");
  platform::log::get("app")->warn("a warning");
  platform::log::get("app::clash::core")->error("an error");
  platform::log::get("app::clash::core")->debug("debug never reaches the file");
  platform::log::get("netrelay::macos")->info("other targets never reach the file");
  platform::log::get("application")->error("nor does a target that only starts with app");
  platform::log::get("boost")->error("nor a library's");

  const std::string text = contents();
  const std::regex line(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (INFO|WARN|ERROR) \[[a-z:_]+\] - [^\n]*\n)");
  std::vector<std::string> lines;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    // The first 20 characters are "YYYY-MM-DD HH:MM:SS " (19 for the stamp plus the space), which
    // are dropped so the rest can be compared exactly.
    lines.push_back(it->str().substr(20));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"INFO [app::core::log] - AppVersion: 2.1.3\n",
                                             "WARN [app] - a warning\n",
                                             "ERROR [app::clash::core] - an error\n"}));
  // The file's size must equal the three matched lines plus a 20-character stamp each, so no
  // unmatched or partial text sits anywhere in the file.
  EXPECT_EQ(text.size(), 3 * 20 + lines[0].size() + lines[1].size() + lines[2].size())
      << "nothing but whole lines: " << text;
}

TEST_F(LogFile, ASecondInstallFails) {
  // The logger is already installed by SetUpTestSuite, so a second call on the same directory
  // returns an error.
  EXPECT_FALSE(init_logging(dir_).has_value());
}

TEST_F(LogFile, APanicIsLoggedBeforeTheProcessEnds) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    std::string line;
  };
  const Case cases[] = {
      {"named thread, text",
       [] {
         std::thread([] {
           platform::set_thread_name("core-reader");
           platform::panic(fmt::format("bad value {}", 42));
         }).join();
       },
       "thread 'core-reader' panicked at 'bad value 42': "},
      // The process's first thread: the log names it, the process keeps the
      // program's name.
      {"the process's first thread",
       [] {
         platform::set_thread_name("main");
         // set_thread_name on the first thread must not rename the process. The kernel's name
         // therefore stays the executable's file name, cut to the kernel's 15-byte limit.
         platform::panic("process named " + process_name());
       },
       "thread 'main' panicked at 'process named " +
           fs::canonical("/proc/self/exe").filename().string().substr(0, 15) + "': "},
      {"unnamed thread, not text", [] { std::thread([] { platform::panic_opaque(); }).join(); },
       "thread '<unnamed>' panicked at 'Box<Any>': "},
      {"uncaught exception",
       [] {
         platform::install_terminate_handler();
         std::thread([] {
           platform::set_thread_name("worker");
           throw std::runtime_error("escaped");
         }).join();
       },
       "thread 'worker' panicked at 'escaped': "},
  };
  for (const auto& c : cases) {
    // Each case runs in a child process. The child sets the panic hook and raises, and the line
    // must reach the shared file before the child dies, because the parent reads it afterwards.
    EXPECT_DEATH(
        {
          platform::set_panic_hook(app::utils::log_panics::panic_hook);
          c.raise();
        },
        "")
        << c.what;
    const auto text = contents();
    // Lines from earlier cases stay in the file, so each case looks for its own line rather than
    // comparing the whole text.
    auto at = text.find("ERROR [app::utils::log_panics] - " + c.line);
    EXPECT_NE(at, std::string::npos) << c.what << "\n" << text;
  }
}
