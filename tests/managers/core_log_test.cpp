/*
 * Checks how a core's child events reach the log and the manager. clean_core_log_line trims each
 * stdout line, watch_output turns events into records under the log's target with a "[clash]: " or
 * "[clash extra]: " prefix, and a termination is passed on through the shared TerminationGate. The
 * Watcher fixture builds a handler over its gate and runs events through it on the calling thread.
 * LogCapture keeps the records for comparison.
 */
#include "clash/core/core_log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "clash/core/sidecar.hpp"
#include "log_capture.hpp"

namespace {

namespace core = app::clash::core;
using platform::process::ChildEvent;
using Kind = ChildEvent::Kind;
using test::kErr;
using test::kInfo;

struct CleanCase {
  std::string line;
  std::string cleaned;
};

void PrintTo(const CleanCase& c, std::ostream* os) {
  *os << test::label(c.line);
}

class CleanCoreLogLine : public testing::TestWithParam<CleanCase> {};

// A line of 9 bytes or fewer stays whole, and "1234567890" (10 bytes) becomes "0". The 33-byte
// stamp alone is still cut by only 9 bytes, but k33 + "x" loses the whole stamp. Line feeds at the
// end go after the cut, so "123456789abc\n" gives "abc".
TEST_P(CleanCoreLogLine, DropsTheStampOrNineBytesThenTrailingLineFeeds) {
  EXPECT_EQ(core::clean_core_log_line(GetParam().line), GetParam().cleaned);
}

const std::string k33 = "time=\"2024-03-03T09:05:17+08:00\" ";  // exactly 33 bytes

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanCoreLogLine,
    testing::Values(CleanCase{"time=\"2024-03-03T09:05:17+08:00\" level=info msg=\"Start\"",
                              "level=info msg=\"Start\""},
                    CleanCase{"time=", "time="}, CleanCase{"12345678", "12345678"},
                    CleanCase{"123456789", "123456789"}, CleanCase{"1234567890", "0"},
                    CleanCase{k33, "4-03-03T09:05:17+08:00\" "},  // 33 bytes: the 9-byte cut
                    CleanCase{k33 + "x", "x"}, CleanCase{"abc\n\n", "abc"},
                    CleanCase{"123456789abc\n", "abc"}, CleanCase{"", ""},
                    CleanCase{"\n\n\n", ""}));

// Feeds events to a watcher the way the child's threads do.
class Watcher : public testing::Test {
 protected:
  // A fresh handler is built over the fixture's gate on each call, and events run through it in
  // order. feed returns only after the last event is handled, so a handler blocked on the gate
  // blocks feed too.
  void feed(const core::CoreLog& log, std::vector<ChildEvent> events) {
    auto handler = core::watch_output(log, gate_, [this](pid_t pid) {
      terminated_.push_back(pid);
      // Only the first pid fulfils the promise, because a second std::promise::set_value throws.
      if (terminated_.size() == 1) reported_.set_value();
    });
    for (const auto& e : events) handler(e);
  }
  static ChildEvent line(Kind kind, std::string text) {
    return ChildEvent{kind, std::move(text), {}, {}};
  }

  test::LogCapture logs_;
  std::shared_ptr<core::TerminationGate> gate_ = std::make_shared<core::TerminationGate>();
  std::vector<pid_t> terminated_;
  std::promise<void> reported_;
};

struct LevelCase {
  bool extra;
  Kind kind;
  std::string line;
  spdlog::level::level_enum level;
  std::string text;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
  *os << (c.extra ? "extra_" : "main_") << int(c.kind) << "_" << test::label(c.line);
}

class OutputLevels : public Watcher, public testing::WithParamInterface<LevelCase> {};

// Each case needs exactly one record with the level, the log's own target and the prefixed text.
// The main core logs every kind at error. The extra core logs stdout "ERR boom" at error, but a
// bare "ERR" and a stamped level=error line at info. Stderr lines keep their first 9 bytes.
TEST_P(OutputLevels, EachLineWithThePrefixAtItsLevel) {
  const auto& c = GetParam();
  const auto& log = c.extra ? core::extra_core_log() : core::main_core_log();
  feed(log, {line(c.kind, c.line)});
  EXPECT_THAT(logs_.records(), testing::ElementsAre(test::Record{c.level, log.target, c.text}));
}

const std::string kStamp = "time=\"2024-03-03T09:05:17+08:00\" ";

INSTANTIATE_TEST_SUITE_P(
    BothCores, OutputLevels,
    testing::Values(
        LevelCase{false, Kind::Stdout, kStamp + "level=info msg=\"x\"", kErr,
                  "[clash]: level=info msg=\"x\""},
        LevelCase{false, Kind::Stdout, "123456789ERR boom", kErr, "[clash]: ERR boom"},
        LevelCase{false, Kind::Stdout, "123456789INF fine", kErr, "[clash]: INF fine"},
        LevelCase{false, Kind::Stderr, "123456789 raw", kErr, "[clash]: 123456789 raw"},
        LevelCase{false, Kind::Error, "stdout line is not valid UTF-8", kErr,
                  "[clash]: stdout line is not valid UTF-8"},
        LevelCase{true, Kind::Stdout, "123456789ERR boom", kErr, "[clash extra]: ERR boom"},
        LevelCase{true, Kind::Stdout, "123456789INF fine", kInfo, "[clash extra]: INF fine"},
        LevelCase{true, Kind::Stdout, "123456789ERR", kInfo, "[clash extra]: ERR"},
        LevelCase{true, Kind::Stdout, kStamp + "level=error msg=\"x\"", kInfo,
                  "[clash extra]: level=error msg=\"x\""},
        LevelCase{true, Kind::Stderr, "ERR is not looked at", kErr,
                  "[clash extra]: ERR is not looked at"},
        LevelCase{true, Kind::Error, "failed to read stdout: EIO", kErr,
                  "[clash extra]: failed to read stdout: EIO"}));

// Cutting 9 bytes leaves a lone continuation byte, "\xA9 after". It comes out as "\xEF\xBF\xBD
// after", and the next line is still read.
TEST_F(Watcher, CutInsideACharacterIsLoggedAsValidTextAndReadingGoesOn) {
  // "é" is two bytes at offsets 8 and 9: the 9-byte cut lands between them.
  feed(core::main_core_log(),
       {line(Kind::Stdout, "12345678\xC3\xA9 after"), line(Kind::Stdout, "123456789next line")});
  EXPECT_THAT(logs_.texts("app::clash::core"),
              testing::ElementsAre("[clash]: \xEF\xBF\xBD after", "[clash]: next line"));
}

// feed runs on its own thread because the Terminated event logs first and then waits on the gate.
TEST_F(Watcher, TerminationWaitsForTheGateThenReachesTheManagerWithThePid) {
  std::atomic<bool> fed{false};
  std::thread waiter([&] {
    feed(core::main_core_log(), {line(Kind::Terminated, "")});
    fed = true;
  });
  ASSERT_TRUE(logs_.wait_for({kInfo, "app::clash::core", "clash core terminated"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fed) << "held back until the handle is stored";
  gate_->open(4242);
  waiter.join();
  // The promise is waited on so that terminated_ is read only after the callback has run. The
  // callback gets the pid given to open.
  ASSERT_EQ(reported_.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(terminated_, std::vector<pid_t>{4242});
}

TEST_F(Watcher, TerminationOfAGivenUpChildGoesNoFurther) {
  // The gate is given up before the event. The end is still logged once under the extra target,
  // but the callback never runs.
  gate_->drop();
  feed(core::extra_core_log(), {line(Kind::Terminated, "")});
  EXPECT_EQ(logs_.count({kInfo, "app::clash::core_extra", "clash extra core terminated"}), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(terminated_.empty());
}

}  // namespace
