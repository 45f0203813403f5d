/*
 * Tests the parsing and publishing side without a network. Each parameterized case passes one text
 * to on_text and expects either one sample that becomes the latest, or one log line that leaves
 * the latest as it was. Other tests check parse_traffic's error texts, the order in which
 * listeners are called, and the URL helpers that put the secret into the token query and take its
 * value out of texts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clash/traffic/traffic.hpp"
#include "log_capture.hpp"
#include "traffic_env.hpp"

namespace {

namespace traffic = app::clash::traffic;
using app::utils::websocket::Message;
using test::Traffic;
using testing::ElementsAre;
using testing::StartsWith;

using test::kTrafficTarget;

struct Case {
  const char* text;
  std::optional<Traffic> sample;  // none: a parse error
};

// Only the input text is printed, so a failing case shows what was parsed.
void PrintTo(const Case& c, std::ostream* os) {
  *os << "text " << testing::PrintToString(c.text);
}

class TrafficText : public testing::TestWithParam<Case> {};

TEST_P(TrafficText, PublishesASampleOrLogsOneLine) {
  test::LogCapture logs;
  const auto samples = test::Samples::subscribe();
  // Sets a known latest sample, so a rejected case can check that it is still {3, 3}; the recorder
  // counts this sample too, hence the count taken after it.
  traffic::publish(3, 3);
  const auto before = samples->all().size();

  traffic::on_text(Message{Message::Kind::Text, GetParam().text});

  const auto errors = logs.texts(kTrafficTarget);
  const auto all = samples->all();
  if (GetParam().sample) {
    // The streamed message is built only when the check fails, so front() is called only on a
    // non-empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back(), *GetParam().sample);
    EXPECT_EQ(traffic::latest(), *GetParam().sample);
  } else {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], StartsWith("Receive unknown text msg. "));
    EXPECT_GT(errors[0].size(), std::string("Receive unknown text msg. ").size());
    EXPECT_EQ(all.size(), before) << "no sample";
    EXPECT_EQ(traffic::latest(), (Traffic{3, 3}));
  }
}

// The accepted forms are an object with `up` and `down` in any order (other fields are ignored)
// and a two-element array; values run from 0 to 18446744073709551615. The rejected inputs include
// a negative, a fraction, a string or null value, 18446744073709551616, a duplicate key, a wrong
// array length, a bare scalar, empty text and trailing text. Cases are named by index, since the
// texts are not valid test names.
INSTANTIATE_TEST_SUITE_P(
    Messages, TrafficText,
    testing::Values(
        Case{R"({"up":1,"down":2})", Traffic{1, 2}},
        Case{R"({"down":20,"up":10})", Traffic{10, 20}},
        Case{R"({"up":1,"down":2,"total":9,"nested":{"up":5}})", Traffic{1, 2}},
        Case{R"([7,8])", Traffic{7, 8}}, Case{R"({"up":0,"down":0})", Traffic{0, 0}},
        Case{R"({"up":18446744073709551615,"down":1})", Traffic{18446744073709551615ull, 1}},
        Case{R"({"up":-1,"down":2})", std::nullopt}, Case{R"({"up":1.5,"down":2})", std::nullopt},
        Case{R"({"up":1.5,"down":-1})", std::nullopt}, Case{R"({"down":2})", std::nullopt},
        Case{R"({"up":1})", std::nullopt}, Case{R"({"up":1,"up":2,"down":3})", std::nullopt},
        Case{R"({"up":"1","down":2})", std::nullopt}, Case{R"({"up":null,"down":2})", std::nullopt},
        Case{R"({"up":18446744073709551616,"down":1})", std::nullopt}, Case{R"([1])", std::nullopt},
        Case{R"([1,2,3])", std::nullopt}, Case{R"([1,-2])", std::nullopt},
        Case{R"("up")", std::nullopt}, Case{"42", std::nullopt}, Case{"", std::nullopt},
        Case{"not json", std::nullopt}, Case{R"({"up":1,"down":2} trailing)", std::nullopt},
        Case{"{\"up\":1,\"down\":2,\"x\":\"\xff\"}", std::nullopt}),
    [](const testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

// Only text messages are parsed: the other kinds are ignored even when their payload would parse.
TEST(TrafficMessages, OtherKindsThanTextAreDroppedSilently) {
  test::LogCapture logs;
  const auto samples = test::Samples::subscribe();
  for (auto kind :
       {Message::Kind::Binary, Message::Kind::Ping, Message::Kind::Pong, Message::Kind::Close}) {
    traffic::on_text(Message{kind, R"({"up":1,"down":2})"});
    traffic::on_text(Message{kind, "garbage"});
  }
  EXPECT_TRUE(samples->all().empty());
  EXPECT_TRUE(logs.texts(kTrafficTarget).empty());
}

// Each error names the field, and the first fault is reported; in the last case that is `up`,
// although `down` is negative too.
TEST(TrafficMessages, ParseErrorsNameTheFault) {
  EXPECT_EQ(traffic::parse_traffic(R"({"down":2})").error(), "missing field `up`");
  EXPECT_EQ(traffic::parse_traffic(R"({"up":1,"down":2,"down":3})").error(),
            "duplicate field `down`");
  EXPECT_EQ(traffic::parse_traffic(R"({"up":1.5,"down":-1})").error(),
            "invalid type for `up`: 1.5, expected an unsigned integer");
}

// The listeners added here are never removed, so later tests in the process also call them.
TEST(TrafficListeners, EveryListenerGetsEverySampleInOrder) {
  // Listeners stay for the life of the process: they own what they touch.
  auto calls = std::make_shared<std::vector<std::string>>();
  traffic::add_listener(
      [calls](const Traffic& t) { calls->push_back("a" + std::to_string(t.up)); });
  // A listener may read the latest sample and subscribe: no lock is held.
  traffic::add_listener([calls](const Traffic& t) {
    // "b22" and "b44" show that latest() already returns the new sample when listeners are called.
    calls->push_back("b" + std::to_string(traffic::latest().down) + std::to_string(t.down));
    // Subscribing from inside a listener returns without blocking.
    traffic::add_listener([](const Traffic&) {});
  });
  traffic::publish(1, 2);
  traffic::publish(3, 4);
  // Per sample, every listener runs in the order of subscription before the next sample starts.
  EXPECT_THAT(*calls, ElementsAre("a1", "b22", "a3", "b44"));
  EXPECT_EQ(traffic::latest(), (Traffic{3, 4}));
}

// The secret is percent-encoded: the space, '&', '/' and the two UTF-8 bytes of 'é' are escaped,
// and the unreserved characters "-._~" are kept.
TEST(TrafficUrl, CarriesTheSecretAsTheTokenQuery) {
  EXPECT_EQ(traffic::traffic_url("127.0.0.1:9102", "AbC09"),
            "ws://127.0.0.1:9102/traffic?token=AbC09");
  EXPECT_EQ(traffic::traffic_url("127.0.0.1:9102", "a b&c/é-._~"),
            "ws://127.0.0.1:9102/traffic?token=a%20b%26c%2F%C3%A9-._~");
}

// Removes the token's value wherever it occurs in the text and keeps the rest of the URL,
// including the other query parameters; a text without the URL comes back unchanged.
TEST(TrafficUrl, TextsLoseTheTokenValueOnly) {
  const std::string url = "ws://127.0.0.1:9102/traffic?token=SECRETsecret0123";
  EXPECT_EQ(traffic::without_token("Connect websocket error. url: " + url + ", err: refused", url),
            "Connect websocket error. url: ws://127.0.0.1:9102/traffic?token=, err: refused");
  const std::string two = "ws://h:1/traffic?a=1&token=XyZ123456789&b=2";
  EXPECT_EQ(traffic::without_token("url: " + two + " again XyZ123456789", two),
            "url: ws://h:1/traffic?a=1&token=&b=2 again ");
  EXPECT_EQ(traffic::without_token("nothing to hide", "ws://h:1/traffic"), "nothing to hide");
}

}  // namespace
