// The core as a process: its log line form, its exit codes, signals and the
// fault switches that make it misbehave on purpose.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/standin_core/core_fixture.hpp"

namespace standin_test {
namespace {

using namespace std::chrono_literals;

// Splits at newlines. A trailing newline adds no empty last line, because getline finds nothing
// after it.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class StandinCoreProcess : public CoreFixture {};

TEST_F(StandinCoreProcess, LogsEveryLineInTheTimeLevelMessageForm) {
  // In POSIX TZ syntax "UTC-8" is eight hours east of UTC, so every timestamp must carry +08:00.
  start({"TZ=UTC-8"});
  core_->terminate();
  // A clean terminate must give exit code 0. The output is read only after exit, so it is
  // complete.
  ASSERT_EQ(core_->wait_exit(10s), 0);
  const auto lines = lines_of(core_->output());
  ASSERT_GE(lines.size(), 3u);
  static const std::regex form(
      R"re(time="(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+08:00)" level=(debug|info|warning|error) msg="(.*)")re");
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    // 25 characters: 19 for the date and time plus 6 for the offset.
    EXPECT_EQ(m[1].length(), 25) << line;
    // The application strips exactly that much: "time=" + quoted stamp + blank.
    EXPECT_TRUE(line.substr(33).starts_with("level=")) << line;
  }
  // This also ties the API port the fixture picked to the one the core reports.
  EXPECT_NE(core_->output().find("level=info msg=\"RESTful API listening at: 127.0.0.1:" +
                                 std::to_string(api_port_) + "\""),
            std::string::npos);
  // The secret never shows in the log.
  EXPECT_EQ(core_->output().find(kSecret), std::string::npos);
}

TEST_F(StandinCoreProcess, TimeStampHasAZeroOffsetInUtc) {
  start({"TZ=UTC"});
  const auto lines = lines_of(core_->output());
  ASSERT_FALSE(lines.empty());
  // "time=" and the opening quote take columns 0 to 5, so the 25-character stamp covers columns 6
  // to 30 and its offset columns 25 to 30. The closing quote and a blank follow, 8 characters in
  // all.
  EXPECT_EQ(lines[0].substr(25, 8), "+00:00\" ") << lines[0];
}

TEST_F(StandinCoreProcess, RunsUntilKilled) {
  start();
  // No exit code within 1500 ms shows the core keeps running on its own.
  EXPECT_FALSE(core_->wait_exit(1500ms));
  core_->terminate();
  EXPECT_EQ(core_->wait_exit(10s), 0);
}

TEST_F(StandinCoreProcess, ExitsAfterTheDelayOfTheSwitch) {
  // The core should exit after 500 ms with code 3. The 10 s limit only gives room to slow
  // machines.
  start({"VORABAY_STANDIN_CORE_EXIT_AFTER_MS=500", "VORABAY_STANDIN_CORE_EXIT_CODE=3"});
  EXPECT_EQ(core_->wait_exit(10s), 3);
  EXPECT_NE(core_->output().find("level=warning msg=\"exiting with code 3"), std::string::npos);
}

// One start that must fail: environment switches, a config text that replaces the fixture's file,
// the expected exit code and a piece of the log.
struct Refusal {
  const char* label;
  std::vector<std::string> env;
  std::string config;  // empty: the fixture's valid file
  int exit_code;
  std::string line;  // a piece of the output
};

class StandinCoreRefusals : public CoreFixture, public ::testing::WithParamInterface<Refusal> {};

TEST_P(StandinCoreRefusals, EndAtOnceWithALogLine) {
  const Refusal& r = GetParam();
  // Only a non-empty config text replaces the fixture's valid file.
  if (!r.config.empty()) dir_.write("config.yaml", r.config);
  // Started directly with the fixture's folder, its config file and the case's environment, with
  // no working folder given.
  CoreProcess core({"-d", dir_.path().string(), "-f", (dir_.path() / "config.yaml").string()},
                   {.env = r.env, .cwd = {}});
  EXPECT_EQ(core.wait_exit(10s), r.exit_code);
  EXPECT_NE(core.output().find(r.line), std::string::npos) << core.output();
  // The API port must stay closed. 100 ms is enough, since the process has already exited.
  EXPECT_FALSE(core.wait_listening(api_port_, 100ms));
}

// The label names each instance, so a failure reports refuse_start, bad_switch or bad_config.
INSTANTIATE_TEST_SUITE_P(
    StandinCore, StandinCoreRefusals,
    ::testing::Values(
        Refusal{"refuse_start",
                {"VORABAY_STANDIN_CORE_REFUSE_START=1"},
                "",
                1,
                "level=error msg=\"refusing to start: VORABAY_STANDIN_CORE_REFUSE_START is set\""},
        Refusal{"bad_switch",
                {"VORABAY_STANDIN_CORE_FAIL_REST=lots"},
                "",
                1,
                "level=error msg=\"bad fault switch VORABAY_STANDIN_CORE_FAIL_REST: 'lots'\""},
        Refusal{"bad_config",
                {},
                "mode: upside-down\n",
                1,
                "level=error msg=\"Parse config error: unknown mode 'upside-down' (rule, global or "
                "direct)\""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(StandinCommandLine, RefusesAnUnknownArgument) {
  // An unknown flag must give exit code 2 and an empty captured output.
  const RunResult run = run_core({"-x"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace standin_test
