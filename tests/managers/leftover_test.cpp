#include "clash/core/leftover.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core_env.hpp"
#include "log_capture.hpp"

namespace {

namespace core = app::clash::core;
namespace fs = std::filesystem;
using test::kErr;
using test::kInfo;

using test::kCoreTarget;

struct ParseCase {
  std::string text;
  std::optional<uint32_t> pid;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << test::label(c.text);
}

class ParsePid : public testing::TestWithParam<ParseCase> {};

// Decimal digits with an optional leading + pass, leading zeros included, so "007" is 7.
// 4294967295 is the largest accepted value and 4294967296 fails. Whitespace, "-", empty text, a
// lone "+", a letter or a stray byte are errors.
TEST_P(ParsePid, DecimalOnlyWithAnOptionalPlus) {
  const auto r = core::parse_pid(GetParam().text);
  if (GetParam().pid) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, *GetParam().pid);
  } else {
    EXPECT_FALSE(r);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParsePid,
                         testing::Values(ParseCase{"1234", 1234}, ParseCase{"+1234", 1234},
                                         ParseCase{"007", 7}, ParseCase{"4294967295", 4294967295u},
                                         ParseCase{"4294967296", {}}, ParseCase{"1234\n", {}},
                                         ParseCase{" 1234", {}}, ParseCase{"-1", {}},
                                         ParseCase{"", {}}, ParseCase{"+", {}},
                                         ParseCase{"12a", {}}, ParseCase{"\xFF", {}}));

// A child that sleeps until it is killed, started from `exe`.
struct Sleeper {
  std::shared_ptr<platform::process::Child> child;
  explicit Sleeper(const fs::path& exe, std::vector<std::string> args = {"300"}) {
    // The child's output is discarded. A failed spawn fails the test and leaves child null, so
    // pid() gives 0.
    auto c = platform::process::spawn(exe.string(), args, [](const auto&) {});
    EXPECT_TRUE(c) << c.error();
    if (c) child = *c;
  }
  ~Sleeper() {
    // The kill's result is ignored, since kill_leftover_core may already have ended the child.
    if (child) (void)child->kill();
  }
  pid_t pid() const { return child ? child->pid() : 0; }
};

enum class Start { StandInCore, Sleep, SleepNamedCore, SleepInCoreDir };

struct LeftoverCase {
  std::string name;
  Start start;
  std::string prefix;  // before the pid in the file
  std::string suffix;  // after it
  bool killed;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) {
  *os << c.name;
}

class LeftoverBase : public testing::Test {
 protected:
  fs::path exe_for(Start start) {
    const fs::path sleep = "/usr/bin/sleep";
    switch (start) {
      case Start::StandInCore:
        return fs::path(VORABAY_TEST_BIN_DIR) / "core";
      case Start::Sleep:
        return sleep;
      case Start::SleepNamedCore: {
        // The process name is "core"; its executable path is sleep's.
        const auto link = tmp_.path() / "named" / "core";
        fs::create_directories(link.parent_path());
        fs::create_symlink(sleep, link);
        return link;
      }
      // The copy, unlike a link, makes the executable path itself contain "coredir". owner_all
      // makes the copy executable.
      case Start::SleepInCoreDir: {
        // The process name is "napper"; its executable path holds "core".
        const auto copy = tmp_.path() / "coredir" / "napper";
        fs::create_directories(copy.parent_path());
        fs::copy_file(sleep, copy);
        fs::permissions(copy, fs::perms::owner_all);
        return copy;
      }
    }
    // Reached only for a value outside the enum. It yields an empty path.
    return {};
  }

  std::vector<std::string> args_for(Start start) {
    if (start != Start::StandInCore) return {"300"};
    home_ = std::make_unique<test::CoreHome>(tmp_.path(), "clash");
    return {"-d", home_->dir.string(), "-f", home_->config.string()};
  }

  test::TempDir tmp_;
  test::LogCapture logs_;
  std::unique_ptr<test::CoreHome> home_;
};

class Leftover : public LeftoverBase, public testing::WithParamInterface<LeftoverCase> {};

TEST_P(Leftover, KilledOnlyWhenItsNameOrPathMentionsTheCore) {
  const auto& c = GetParam();
  Sleeper sleeper(exe_for(c.start), args_for(c.start));
  ASSERT_TRUE(test::wait_until([&] { return test::process_alive(sleeper.pid()); }));
  const auto pid_file = tmp_.path() / "clash.pid";
  // The case's prefix and suffix go around the pid. "+" still parses and the process is killed,
  // while "\n" fails to parse and nothing is killed.
  test::write_file(pid_file, c.prefix + std::to_string(sleeper.pid()) + c.suffix);

  core::kill_leftover_core(pid_file, platform::log::get(kCoreTarget));
  if (c.killed) {
    EXPECT_EQ(logs_.count({kInfo, kCoreTarget, "kill old clash process"}), 1u);
    EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(sleeper.pid()); }));
  } else {
    EXPECT_EQ(logs_.count({kInfo, kCoreTarget, "kill old clash process"}), 0u);
    // Gives any stray kill time to take effect before the process is checked alive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(test::process_alive(sleeper.pid()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Processes, Leftover,
    testing::Values(LeftoverCase{"StandInCore", Start::StandInCore, "", "", true},
                    LeftoverCase{"NameIsCore", Start::SleepNamedCore, "", "", true},
                    LeftoverCase{"PathHoldsCore", Start::SleepInCoreDir, "", "", true},
                    LeftoverCase{"WithPlus", Start::SleepNamedCore, "+", "", true},
                    LeftoverCase{"OtherProgram", Start::Sleep, "", "", false},
                    LeftoverCase{"LineEnd", Start::SleepNamedCore, "", "\n", false}),
    [](const auto& info) { return info.param.name; });

// Parsing fails on the line feed, and only the parse error's text is logged at error.
TEST_F(LeftoverBase, ALineEndIsAParseErrorAndNoProcessNeeded) {
  const auto pid_file = tmp_.path() / "clash.pid";
  test::write_file(pid_file, "1\n");
  core::kill_leftover_core(pid_file, platform::log::get(kCoreTarget));
  EXPECT_THAT(logs_.records(), testing::ElementsAre(test::Record{kErr, kCoreTarget,
                                                                 "invalid digit found in string"}));
}

// Reading a directory fails, and the logged text is the OS error's message exactly.
TEST_F(LeftoverBase, AnUnreadableFileIsLoggedWithTheErrorsText) {
  // A directory exists but cannot be read as a file.
  const auto pid_dir = tmp_.path() / "clash.pid";
  fs::create_directories(pid_dir);
  core::kill_leftover_core(pid_dir, platform::log::get(kCoreTarget));
  EXPECT_THAT(logs_.records(), testing::ElementsAre(test::Record{kErr, kCoreTarget,
                                                                 "Is a directory (os error 21)"}));
}

TEST_F(LeftoverBase, NothingForAMissingFileOrAGoneProcess) {
  core::kill_leftover_core(tmp_.path() / "none.pid", platform::log::get(kCoreTarget));
  pid_t gone = 0;
  {
    // The sleeper is killed when this scope closes and then awaited, so its pid names no live
    // process. That pid, 0 and 4294967295 all produce no record.
    Sleeper sleeper(exe_for(Start::SleepNamedCore));
    gone = sleeper.pid();
  }
  ASSERT_TRUE(test::wait_until([&] { return !test::process_alive(gone); }));
  const auto pid_file = tmp_.path() / "clash.pid";
  for (const std::string& text :
       {std::to_string(gone), std::string("0"), std::string("4294967295")}) {
    test::write_file(pid_file, text);
    core::kill_leftover_core(pid_file, platform::log::get(kCoreTarget));
  }
  EXPECT_TRUE(logs_.records().empty());
}

}  // namespace
