/*
 * Checks calls from native code into the page. call_js_method and call_js_method_each emit
 * native_interface events with ids counted from 1. A reply callback waits in BridgeState's pending
 * store under "test" until native_callback brings the page's answer for that id. Replies records
 * each outcome as text, marked when it ran on the main thread, and pending_count shows how many
 * replies still wait. A failure to write a param or to emit runs the reply at once with the error,
 * yet the id is still used up.
 */
#include "core/hybrid/js_call.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <thread>

#include "bridge_harness.hpp"
#include "core/hybrid/bridge_state.hpp"

namespace {

using app::core::hybrid::BridgeState;
using app::core::hybrid::call_js_method;
using app::core::hybrid::call_js_method_each;
using app::core::hybrid::HybridValue;
using app::core::hybrid::MethodOutcome;
using app::core::hybrid::ReplyCallback;
using ::testing::ElementsAre;

// The outcomes a reply received, in order, and whether each ran on the main thread.
struct Replies {
  // Replies may run on a thread other than the test's, so seen is read and written under this
  // lock.
  std::mutex mutex;
  std::vector<std::string> seen;

  ReplyCallback callback() {
    // Writes an error as "error: " plus its text, a missing value as none, and anything else in
    // its debug form, then appends (main) when the reply ran on the main thread.
    return [this](MethodOutcome outcome) {
      std::string text = !outcome           ? "error: " + outcome.error()
                         : !outcome.value() ? std::string("none")
                                            : app::core::hybrid::debug_form(**outcome);
      if (test::shell().on_main_thread()) text += " (main)";
      std::lock_guard lock(mutex);
      seen.push_back(std::move(text));
    };
  }
  // Returns a copy taken under the lock, so callers can read it while replies still arrive.
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// Counts replies still waiting for an answer; calls made without a reply never add to it.
std::size_t pending_count() {
  return BridgeState::global().pending.with("test", [](auto& p) { return p.size(); }).value();
}

class JsCall : public test::Bridge {};

TEST_F(JsCall, IdsStartAtOneAndEveryCallUsesOneWithOrWithoutAReply) {
  // Each call takes the next id, but only the call with a reply stays pending; a missing param is
  // written as null.
  Replies replies;
  call_js_method("app::clash::feat::getMode");
  call_js_method("app::server::getServers", std::nullopt, replies.callback());
  call_js_method("app::clash::feat::setMode", HybridValue::string("rule"));
  EXPECT_THAT(
      events(),
      ElementsAre(
          R"(native_interface {"callbackId":1,"name":"app::clash::feat::getMode","param":null})",
          R"(native_interface {"callbackId":2,"name":"app::server::getServers","param":null})",
          R"(native_interface {"callbackId":3,"name":"app::clash::feat::setMode","param":"rule"})"));
  EXPECT_EQ(pending_count(), 1u);
}

TEST_F(JsCall, ParamsAreWrittenAsJsonValues) {
  // NaN has no JSON form and is written as null; the JSON-looking string is sent as an escaped
  // string, not parsed.
  call_js_method("app::a", HybridValue::number(5));
  call_js_method("app::a", HybridValue::number(std::numeric_limits<double>::quiet_NaN()));
  call_js_method("app::a", HybridValue::boolean(true));
  call_js_method("app::a", HybridValue::string("{\"x\":1}"));
  EXPECT_THAT(
      events(),
      ElementsAre(R"(native_interface {"callbackId":1,"name":"app::a","param":5.0})",
                  R"(native_interface {"callbackId":2,"name":"app::a","param":null})",
                  R"(native_interface {"callbackId":3,"name":"app::a","param":true})",
                  R"(native_interface {"callbackId":4,"name":"app::a","param":"{\"x\":1}"})"));
}

TEST_F(JsCall, ThePagesAnswerRunsTheReplyOnceOnTheCommandThread) {
  // The answers cover data present, data null, data missing, data together with an error, and the
  // array form with array data. Null and missing both give none, an error wins over data, and
  // array data gives Data error.
  Replies replies;
  for (int i = 0; i < 6; ++i) call_js_method("app::x", std::nullopt, replies.callback());
  EXPECT_EQ(native_callback(R"({"callbackId":1,"data":"rule"})").value(), nullptr);
  EXPECT_EQ(native_callback(R"({"callbackId":2,"data":5})").value(), nullptr);
  EXPECT_EQ(native_callback(R"({"callbackId":3,"data":null})").value(), nullptr);
  EXPECT_EQ(native_callback(R"({"callbackId":4})").value(), nullptr);
  EXPECT_EQ(native_callback(R"({"callbackId":5,"data":true,"error":"page failed"})").value(),
            nullptr);
  EXPECT_EQ(native_callback(R"([6,[1,2],null])").value(), nullptr);
  EXPECT_THAT(replies.get(),
              ElementsAre(R"(String("rule") (main))", "Number(5.0) (main)", "none (main)",
                          "none (main)", "error: page failed (main)", "error: Data error (main)"));
  EXPECT_EQ(pending_count(), 0u);

  // An id answered before, and one never used, do nothing.
  EXPECT_EQ(native_callback(R"({"callbackId":1,"data":"again"})").value(), nullptr);
  EXPECT_EQ(native_callback(R"({"callbackId":99,"data":1})").value(), nullptr);
  EXPECT_EQ(replies.get().size(), 6u);
}

TEST_F(JsCall, AnUnreadableAnswerIsRejectedAndRunsNoReply) {
  // A repeated field and a negative id fail to read, so the reply stays pending and a later valid
  // answer still runs it.
  Replies replies;
  call_js_method("app::x", std::nullopt, replies.callback());
  auto answer = native_callback(R"({"callbackId":1,"data":1,"data":2})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "duplicate field `data` at line 1 column 31");
  auto negative = native_callback(R"({"callbackId":-1})");
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error(), "invalid value: integer `-1`, expected u64 at line 1 column 16");
  EXPECT_TRUE(replies.get().empty());
  EXPECT_EQ(pending_count(), 1u);

  EXPECT_EQ(native_callback(R"({"callbackId":1,"data":"ok"})").value(), nullptr);
  EXPECT_THAT(replies.get(), ElementsAre(R"(String("ok") (main))"));
}

TEST_F(JsCall, ThePagesIdsAndTheNativeIdsAreSeparate) {
  // The page's own call with id 1 goes through js_interface and does not settle the native call
  // that also has id 1.
  Replies replies;
  call_js_method("app::x", std::nullopt, replies.callback());
  EXPECT_EQ(js_interface(R"({"callbackId":1,"name":"native::nothing"})").value(), nullptr);
  EXPECT_TRUE(replies.get().empty());
  EXPECT_EQ(pending_count(), 1u);
}

TEST_F(JsCall, AFailedSendRunsTheReplyWithTheErrorAfterTheLocksAreReleased) {
  // With emits failing, the reply runs with the error, and inside it the test turns emits back on
  // and makes a new call. The failed call used id 1, so that call gets 2 and the reply-less call
  // after it gets 3.
  Replies replies;
  std::vector<std::string> inner;
  test::shell().set_failing("emit_all", true);
  call_js_method("app::x", std::nullopt, [&](MethodOutcome outcome) {
    inner.push_back(outcome ? "value" : outcome.error());
    test::shell().set_failing("emit_all", false);
    // Both locks are free again: a reply may call into the page itself.
    call_js_method("app::y", std::nullopt, replies.callback());
  });
  call_js_method("app::no_reply");  // dropped silently
  EXPECT_THAT(inner, ElementsAre("emit_all failed"));
  EXPECT_THAT(
      events(),
      ElementsAre(R"(native_interface {"callbackId":2,"name":"app::y","param":null})",
                  R"(native_interface {"callbackId":3,"name":"app::no_reply","param":null})"));
  EXPECT_EQ(pending_count(), 1u) << "only app::y waits";
  // Id 1 never became pending, so answering it runs nothing more.
  EXPECT_EQ(native_callback(R"({"callbackId":1,"data":1})").value(), nullptr);
  EXPECT_EQ(inner.size(), 1u) << "the failed call's reply ran once";
}

TEST_F(JsCall, ATextThatCannotBeWrittenFailsTheCall) {
  // A string that is not valid UTF-8 cannot be written as JSON; the reply gets the writer's error
  // at once, and no event or pending entry is made.
  std::vector<std::string> inner;
  call_js_method("app::x", HybridValue::string("\xff"), [&](MethodOutcome outcome) {
    inner.push_back(outcome ? "value" : outcome.error());
  });
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_THAT(inner[0], ::testing::HasSubstr("invalid UTF-8 byte"));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(pending_count(), 0u);
}

// The tray's many delay asks: one event per call, ids in a row after the
// calls before, each answer to its own reply.
TEST_F(JsCall, CallsSentTogetherAreOneEventEachWithTheirOwnReplies) {
  Replies replies;
  call_js_method("app::x");
  call_js_method_each(
      "app::core::getNodeDelay",
      {HybridValue::string("a"), HybridValue::string("b\"c"), HybridValue::number(2)},
      [&](std::size_t) { return replies.callback(); });
  call_js_method("app::y");
  EXPECT_THAT(
      events(),
      ElementsAre(
          R"(native_interface {"callbackId":1,"name":"app::x","param":null})",
          R"(native_interface {"callbackId":2,"name":"app::core::getNodeDelay","param":"a"})",
          R"(native_interface {"callbackId":3,"name":"app::core::getNodeDelay","param":"b\"c"})",
          R"(native_interface {"callbackId":4,"name":"app::core::getNodeDelay","param":2.0})",
          R"(native_interface {"callbackId":5,"name":"app::y","param":null})"));
  EXPECT_EQ(pending_count(), 3u);
  EXPECT_EQ(native_callback(R"({"callbackId":4,"data":7})").value(), nullptr);
  EXPECT_EQ(native_callback(R"({"callbackId":2,"error":"no"})").value(), nullptr);
  EXPECT_THAT(replies.get(), ElementsAre("Number(7.0) (main)", "error: no (main)"));
  EXPECT_EQ(pending_count(), 1u);
}

TEST_F(JsCall, ACallSentTogetherThatCannotBeWrittenFailsAloneAndTheRestGo) {
  // The unwritable middle value fails only its own reply; the other two are sent and wait, their
  // outcome slots still empty.
  std::vector<std::string> outcomes(3);
  call_js_method_each(
      "app::x",
      {HybridValue::string("ok"), HybridValue::string("\xff"), HybridValue::boolean(true)},
      [&](std::size_t i) -> ReplyCallback {
        return [&outcomes, i](MethodOutcome outcome) {
          outcomes[i] = outcome ? "value" : outcome.error();
        };
      });
  EXPECT_THAT(outcomes[1], ::testing::HasSubstr("invalid UTF-8 byte"));
  EXPECT_EQ(outcomes[0], "");
  EXPECT_EQ(outcomes[2], "");
  // The failed call keeps its id: the others are 1 and 3.
  EXPECT_THAT(events(),
              ElementsAre(R"(native_interface {"callbackId":1,"name":"app::x","param":"ok"})",
                          R"(native_interface {"callbackId":3,"name":"app::x","param":true})"));
  EXPECT_EQ(pending_count(), 2u);
}

TEST_F(JsCall, CallsSentTogetherThatTheShellRefusesRunEveryReplyWithItsError) {
  // When the shell refuses the batch, each reply runs with the emit error before
  // call_js_method_each returns; ids 1 and 2 are spent, so the next call gets 3.
  Replies replies;
  test::shell().set_failing("emit_all", true);
  call_js_method_each("app::x", {HybridValue::number(1), HybridValue::number(2)},
                      [&](std::size_t) { return replies.callback(); });
  test::shell().set_failing("emit_all", false);
  // They run at once, on the calling thread.
  EXPECT_THAT(replies.get(), ElementsAre("error: emit_all failed", "error: emit_all failed"));
  // No event was recorded and no reply is left waiting.
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(pending_count(), 0u);
  // The ids were used all the same.
  call_js_method("app::y");
  EXPECT_THAT(events(),
              ElementsAre(R"(native_interface {"callbackId":3,"name":"app::y","param":null})"));
}

TEST_F(JsCall, CallsFromManyThreadsLeaveInIdOrder) {
  // Four threads make 50 calls each, and the 200 events must carry ids 1 to 200 in the order they
  // appear, so no id is ever emitted after a higher one.
  constexpr int kThreads = 4;
  constexpr int kCalls = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kCalls; ++i) call_js_method("app::core::getNodeDelay");
    });
  }
  for (auto& t : threads) t.join();
  auto all = events();
  ASSERT_EQ(all.size(), std::size_t{kThreads * kCalls});
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Drops the event name up to the first space and parses the payload after it.
    auto payload = nlohmann::json::parse(all[i].substr(all[i].find(' ') + 1));
    EXPECT_EQ(payload["callbackId"], i + 1);
  }
}

}  // namespace
