/*
 * Tests the traffic stream end to end against a local WsServer listening on the port of the main
 * core's controller address. on_core_running_changed(true) starts a reader that connects with the
 * secret as the token, and each text frame it parses becomes a sample for the subscribed
 * listeners. The fixture sets a limit of 4 reconnects with a short delay before each test, then
 * stops the stream and restores the defaults after it. The cases cover parse failures that keep
 * the connection and failed reads that reconnect. They also cover the single error line, with the
 * token value removed, logged after the last attempt, and the zero sample published then. The
 * final test swaps in a manual clock to check each delay to the millisecond.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "clash/traffic/traffic.hpp"
#include "enhance/port/clash_info.hpp"
#include "log_capture.hpp"
#include "platform/clock.hpp"
#include "traffic_env.hpp"
#include "ws_server.hpp"

namespace {

namespace traffic = app::clash::traffic;
using app::enhance::port::CLASH_INFO;
using test::Traffic;
using test::WsServer;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

using test::kTrafficTarget;
// A 20 ms delay keeps the reconnect tests fast; the normal-close test sleeps 50 of these, 1000 ms,
// to show no attempt follows.
constexpr std::uint64_t kShortDelayMs = 20;

// The traffic stream against a WebSocket server on the main core's
// controller address, with a short reconnect delay.
class TrafficStream : public testing::Test {
 protected:
  // Stream settings are global to the traffic module, so each test starts from 4 reconnects 20 ms
  // apart unless it sets its own.
  void SetUp() override { traffic::set_stream_settings({4, kShortDelayMs}); }
  void TearDown() override {
    // Stopping first ends any reader still running, so it cannot reach the next test's server; the
    // empty settings then restore the defaults, which the real-delay test reads back as {4, 2500}.
    traffic::on_core_running_changed(false);
    traffic::set_stream_settings({});
  }

  // The URL as the stream's log lines show it: only "token=" stays, so an expected line built from
  // it never holds the secret.
  std::string redacted_url() const { return "ws://" + CLASH_INFO->controller + "/traffic?token="; }

  // Nothing of the secret in any record.
  void expect_no_secret() const {
    // Every captured record of any target is checked; a failure names the target of the record
    // that holds the secret.
    for (const auto& r : logs_.records()) {
      EXPECT_THAT(r.text, Not(HasSubstr(CLASH_INFO->secret))) << r.target;
    }
  }

  // Captures log records from the fixture's construction onward.
  test::LogCapture logs_;
  // Records only samples published after this subscription; the recorder is held by its listener,
  // so it outlives the fixture.
  std::shared_ptr<test::Samples> samples_ = test::Samples::subscribe();
};

// The expected final record: error level, under the traffic target, with the given text.
test::Record give_up_line(const std::string& text) {
  return {spdlog::level::err, kTrafficTarget, text};
}

TEST_F(TrafficStream, SamplesReachTheListenersAndStayAfterTheStop) {
  WsServer server(test::controller_port(), WsServer::Mode::Serve);
  traffic::on_core_running_changed(true);
  ASSERT_TRUE(server.wait_open(1));
  EXPECT_THAT(server.targets(), ElementsAre("/traffic?token=" + CLASH_INFO->secret));

  server.send_text(R"({"up":10,"down":20})");
  server.send_text(R"({"up":30,"down":40})");
  ASSERT_TRUE(samples_->wait_count(2));
  EXPECT_THAT(samples_->all(), ElementsAre(Traffic{10, 20}, Traffic{30, 40}));

  // After the stop, the reader still waits on its read; the next message wakes it, and it drops
  // that message and closes instead of publishing.
  traffic::on_core_running_changed(false);
  // The reader notices at its next message and drops the connection.
  server.send_text(R"({"up":50,"down":60})");
  ASSERT_TRUE(server.wait_open(0));
  EXPECT_EQ(samples_->all().size(), 2u);
  // The latest sample survives the stop, and a stop by itself logs nothing.
  EXPECT_EQ(traffic::latest(), (Traffic{30, 40}));
  EXPECT_TRUE(logs_.texts(kTrafficTarget).empty());
  EXPECT_EQ(server.accepted(), 1u);
}

TEST_F(TrafficStream, MalformedMessagesAreLoggedOneByOneAndTheConnectionStays) {
  WsServer server(test::controller_port(), WsServer::Mode::Serve);
  traffic::on_core_running_changed(true);
  ASSERT_TRUE(server.wait_open(1));

  // Of the four messages, the first three fail to parse (a fraction, text that is not JSON, a
  // missing `down`). Only the fourth, with its keys in reverse order, gives a sample.
  server.send_text(R"({"up":1.5,"down":-1})");
  server.send_text("not json");
  server.send_text(R"({"up":1})");
  server.send_text(R"({"down":8,"up":7})");
  // One sample is enough to wait for: messages on one connection are handled in order, so the
  // three error lines are already logged when the fourth's sample arrives.
  ASSERT_TRUE(samples_->wait_count(1));

  const auto errors = logs_.texts(kTrafficTarget);
  ASSERT_EQ(errors.size(), 3u);
  for (const auto& e : errors) EXPECT_THAT(e, StartsWith("Receive unknown text msg. "));
  // `down` is -1 here too, but only the first fault found, the one in `up`, is named.
  EXPECT_EQ(errors[0],
            "Receive unknown text msg. invalid type for `up`: 1.5, expected an unsigned integer");
  EXPECT_EQ(errors[2], "Receive unknown text msg. missing field `down`");
  EXPECT_THAT(samples_->all(), ElementsAre(Traffic{7, 8}));
  EXPECT_EQ(server.accepted(), 1u);
  EXPECT_EQ(server.open(), 1u);
}

TEST_F(TrafficStream, ADeepSampleIsLoggedAndTheConnectionStays) {
  WsServer server(test::controller_port(), WsServer::Mode::Serve);
  traffic::on_core_running_changed(true);
  ASSERT_TRUE(server.wait_open(1));

  // Within the message bound, far beyond the nesting bound.
  const std::size_t levels = 100'000;
  // 100000 opening and 100000 closing brackets come to about 200 KB, below the 1 MiB message bound
  // but past 128 levels of nesting.
  server.send_text(R"({"up":)" + std::string(levels, '[') + std::string(levels, ']') +
                   R"(,"down":0})");
  server.send_text(R"({"up":3,"down":4})");
  ASSERT_TRUE(samples_->wait_count(1));
  EXPECT_THAT(logs_.texts(kTrafficTarget),
              ElementsAre("Receive unknown text msg. nesting deeper than 128 levels"));
  EXPECT_THAT(samples_->all(), ElementsAre(Traffic{3, 4}));
  EXPECT_EQ(server.open(), 1u);
}

TEST_F(TrafficStream, AMessageBeyondTheBoundEndsTheConnectionAndReconnects) {
  WsServer server(test::controller_port(), WsServer::Mode::Serve);
  traffic::on_core_running_changed(true);
  ASSERT_TRUE(server.wait_open(1));
  // 1024 * 1024 + 1 = 1048577 bytes, one byte over the bound: the read fails, the connection ends
  // and a reconnect follows after the 20 ms delay.
  server.send_text(std::string(1024 * 1024 + 1, ' '));
  ASSERT_TRUE(server.wait_accepted(2)) << "a reconnect follows the failed read";
  ASSERT_TRUE(server.wait_open(1));
  server.send_text(R"({"up":5,"down":6})");
  ASSERT_TRUE(samples_->wait_count(1));
  EXPECT_THAT(samples_->all(), ElementsAre(Traffic{5, 6}));
  // Only the failure that exhausts the reconnects is logged; this one still had attempts left.
  EXPECT_TRUE(logs_.texts(kTrafficTarget).empty()) << "a failure before the last is not logged";
}

TEST_F(TrafficStream, NonTextMessagesGiveNeitherASampleNorALogLine) {
  WsServer server(test::controller_port(), WsServer::Mode::Serve);
  traffic::on_core_running_changed(true);
  ASSERT_TRUE(server.wait_open(1));

  // Binary, ping and pong frames carry valid JSON here, yet none of them is parsed.
  server.send_binary(R"({"up":1,"down":2})");
  server.send_ping(R"({"up":3,"down":4})");
  server.send_pong(R"({"up":5,"down":6})");
  server.send_text(R"({"up":7,"down":8})");
  ASSERT_TRUE(samples_->wait_count(1));
  EXPECT_THAT(samples_->all(), ElementsAre(Traffic{7, 8}));
  // No record of any target at all, not just of the traffic target.
  EXPECT_TRUE(logs_.records().empty());
  EXPECT_EQ(server.open(), 1u);
}

TEST_F(TrafficStream, TwoChangesToTrueLeaveExactlyOneReader) {
  WsServer server(test::controller_port(), WsServer::Mode::Serve);
  traffic::on_core_running_changed(true);
  ASSERT_TRUE(server.wait_open(1));
  // A second start while one reader is connected opens a second connection; the first stays open
  // until its next message.
  traffic::on_core_running_changed(true);
  ASSERT_TRUE(server.wait_accepted(2));
  ASSERT_TRUE(server.wait_open(2));

  // Both readers get it; the replaced one drops it and its connection.
  server.send_text(R"({"up":1,"down":1})");
  // The old reader drops the first message and closes, so one session stays open and only one
  // sample arrives.
  ASSERT_TRUE(server.wait_open(1));
  ASSERT_TRUE(samples_->wait_count(1));
  server.send_text(R"({"up":2,"down":2})");
  ASSERT_TRUE(samples_->wait_count(2));
  server.send_text(R"({"up":3,"down":3})");
  ASSERT_TRUE(samples_->wait_count(3));
  EXPECT_THAT(samples_->all(), ElementsAre(Traffic{1, 1}, Traffic{2, 2}, Traffic{3, 3}));
  EXPECT_EQ(server.open(), 1u);
  EXPECT_EQ(server.accepted(), 2u) << "the replaced reader does not reconnect";
  EXPECT_TRUE(logs_.texts(kTrafficTarget).empty());
}

TEST_F(TrafficStream, FourReconnectsThenOneLineWithoutTheSecretAndAZeroSample) {
  // The server reads each upgrade request and closes the socket, so every handshake fails with
  // "end of stream".
  WsServer server(test::controller_port(), WsServer::Mode::DropAfterRequest);
  // A non-zero latest sample first, so the zero sample published on giving up can be told apart
  // from it.
  traffic::publish(9, 9);
  traffic::on_core_running_changed(true);

  const std::string line =
      "Connect websocket error. url: " + redacted_url() + ", err: end of stream";
  ASSERT_TRUE(logs_.wait_for(give_up_line(line)));
  // The zero sample follows the give-up line; the wait looks for it anywhere in the record.
  ASSERT_TRUE(samples_->wait_for([](const Traffic& t) { return t == Traffic{0, 0}; }));
  // The line comes after the fifth connection: nothing follows it.
  EXPECT_EQ(server.accepted(), 5u);
  // Five connections in all: the first attempt and 4 reconnects, then exactly one line.
  EXPECT_THAT(logs_.texts(kTrafficTarget), ElementsAre(line));
  EXPECT_EQ(samples_->all().back(), (Traffic{0, 0}));
  EXPECT_EQ(traffic::latest(), (Traffic{0, 0}));
  for (const auto& target : server.targets()) {
    EXPECT_EQ(target, "/traffic?token=" + CLASH_INFO->secret) << "every attempt presents it";
  }
  expect_no_secret();
}

TEST_F(TrafficStream, AFreshRunningPeriodBringsFreshAttempts) {
  WsServer server(test::controller_port(), WsServer::Mode::DropAfterRequest);
  const std::string line =
      "Connect websocket error. url: " + redacted_url() + ", err: end of stream";
  // The first running period ends with the give-up line after 5 attempts.
  traffic::on_core_running_changed(true);
  ASSERT_TRUE(logs_.wait_for(give_up_line(line)));
  traffic::on_core_running_changed(false);
  // Going from stopped to running resets the attempt count, so the new period gets its own 5
  // attempts.
  traffic::on_core_running_changed(true);
  ASSERT_TRUE(logs_.wait_for(give_up_line(line), 2));
  // 10 = 2 running periods of 1 attempt plus 4 reconnects each.
  EXPECT_EQ(server.accepted(), 10u);
}

TEST_F(TrafficStream, NothingListeningGivesUpWithTheConnectFailure) {
  // Without a server on the port, every attempt is refused; after the fifth, one line is logged
  // and the zero sample is the only one.
  traffic::on_core_running_changed(true);
  const std::string line =
      "Connect websocket error. url: " + redacted_url() + ", err: Connection refused";
  ASSERT_TRUE(logs_.wait_for(give_up_line(line)));
  ASSERT_TRUE(samples_->wait_count(1));
  EXPECT_THAT(samples_->all(), ElementsAre(Traffic{0, 0}));
  expect_no_secret();
}

// Each connection here succeeds and delivers a sample before its read fails, yet each failure
// still counts toward the period's 4 reconnects.
TEST_F(TrafficStream, ACountedFailureAfterSamplesStillCounts) {
  // One running period allows 4 reconnects in all, also after long connections.
  WsServer server(test::controller_port(), WsServer::Mode::Serve);
  traffic::on_core_running_changed(true);
  for (std::size_t i = 1; i <= 5; ++i) {
    ASSERT_TRUE(server.wait_accepted(i));
    ASSERT_TRUE(server.wait_open(1));
    server.send_text(R"({"up":1,"down":1})");
    ASSERT_TRUE(samples_->wait_count(i));
    // Closing the socket without a close frame makes the client's read fail, which counts as a
    // failure.
    server.drop_all();  // the read fails
    ASSERT_TRUE(server.wait_open(0));
  }
  // Five samples from five connections, then the zero sample as the sixth.
  ASSERT_TRUE(samples_->wait_count(6));
  const auto lines = logs_.texts(kTrafficTarget);
  ASSERT_EQ(lines.size(), 1u);
  // The last failure was a read, so the line names a read error; only the prefix is checked, not
  // the error's own text.
  EXPECT_THAT(lines[0],
              StartsWith("Read from websocket error. url: " + redacted_url() + ", err: "));
  EXPECT_EQ(samples_->all().back(), (Traffic{0, 0}));
  EXPECT_EQ(server.accepted(), 5u);
  expect_no_secret();
}

// A closing handshake from the server ends the reader as a normal end: no reconnect is scheduled,
// and no line or zero sample follows.
TEST_F(TrafficStream, ANormalCloseEndsWithoutReconnectOrLogLine) {
  WsServer server(test::controller_port(), WsServer::Mode::Serve);
  traffic::on_core_running_changed(true);
  ASSERT_TRUE(server.wait_open(1));
  server.send_text(R"({"up":4,"down":5})");
  ASSERT_TRUE(samples_->wait_count(1));
  server.close_all();
  ASSERT_TRUE(server.wait_open(0));
  // Many reconnect delays long: no attempt follows.
  std::this_thread::sleep_for(std::chrono::milliseconds(50 * kShortDelayMs));
  // Still one connection after 1000 ms, which is 50 reconnect delays.
  EXPECT_EQ(server.accepted(), 1u);
  EXPECT_TRUE(logs_.texts(kTrafficTarget).empty());
  EXPECT_EQ(traffic::latest(), (Traffic{4, 5}));
}

TEST_F(TrafficStream, AStopWhileAReconnectWaitsAttemptsNothing) {
  // A 300 ms delay leaves time to stop while the first reconnect waits.
  traffic::set_stream_settings({4, 300});
  WsServer server(test::controller_port(), WsServer::Mode::DropAfterRequest);
  traffic::on_core_running_changed(true);
  ASSERT_TRUE(server.wait_accepted(1));
  traffic::on_core_running_changed(false);
  // 1500 ms is five delays of 300 ms: long enough for any reconnect that had not been cancelled.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(server.accepted(), 1u);
  EXPECT_TRUE(logs_.texts(kTrafficTarget).empty());
  // A stop during the wait gives neither a line nor the zero sample.
  EXPECT_TRUE(samples_->all().empty());
}

// The delay of a real run: four reconnects 2500 ms apart. The gaps are
// recorded, not asserted.
TEST_F(TrafficStream, RealDelayFourReconnects) {
  traffic::set_stream_settings({});
  // The defaults: 4 reconnects, 2500 ms apart, so this test runs for about 4 * 2500 = 10 s.
  ASSERT_EQ(traffic::stream_settings(), (traffic::StreamSettings{4, 2500}));
  WsServer server(test::controller_port(), WsServer::Mode::DropAfterRequest);
  std::vector<std::chrono::steady_clock::time_point> seen;
  traffic::on_core_running_changed(true);
  for (std::size_t i = 1; i <= 5; ++i) {
    ASSERT_TRUE(server.wait_accepted(i));
    seen.push_back(std::chrono::steady_clock::now());
  }
  const std::string line =
      "Connect websocket error. url: " + redacted_url() + ", err: end of stream";
  ASSERT_TRUE(logs_.wait_for(give_up_line(line)));
  EXPECT_EQ(server.accepted(), 5u);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(seen[i] - seen[i - 1]).count();
    // Each gap is written as a property in the test report, so the timing is recorded without
    // making the test depend on it.
    RecordProperty("gap_ms_" + std::to_string(i), std::to_string(ms));
  }
  expect_no_secret();
}

}  // namespace

namespace {

// On a clock the test moves: each reconnect waits exactly 2500 ms after the
// end of the connection before it, and not a moment less.
TEST_F(TrafficStream, EachReconnectWaitsItsDelay) {
  auto clock = std::make_shared<platform::ManualClock>();
  // The reconnect delays now wait on this clock, which only moves when the test advances it;
  // pending() lists the waits not yet due.
  platform::set_clock_for_tests(clock);
  traffic::set_stream_settings({});
  WsServer server(test::controller_port(), WsServer::Mode::DropAfterRequest);
  traffic::on_core_running_changed(true);
  for (std::size_t i = 1; i <= 4; ++i) {
    ASSERT_TRUE(server.wait_accepted(i));
    // Waits until the reader has started its delay, so the advances below apply to that wait.
    ASSERT_TRUE(clock->wait_pending(1));
    EXPECT_EQ(clock->pending(), std::vector<platform::Duration>{std::chrono::milliseconds(2500)});
    // 2499 ms leaves the wait pending and brings no new connection.
    clock->advance(std::chrono::milliseconds(2499));
    EXPECT_EQ(clock->pending().size(), 1u);
    EXPECT_EQ(server.accepted(), i);
    // The last millisecond makes the wait due, and connection i + 1 follows.
    clock->advance(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(server.wait_accepted(5));
  ASSERT_TRUE(logs_.wait_for(
      give_up_line("Connect websocket error. url: " + redacted_url() + ", err: end of stream")));
  // After the fifth failure, with no reconnects left, no wait is scheduled.
  EXPECT_TRUE(clock->pending().empty()) << "no fifth reconnect";
  platform::set_clock_for_tests(nullptr);
}

}  // namespace
