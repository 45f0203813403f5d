/*
 * Drives the bridge's js_interface and native_callback commands through the test::Bridge harness
 * and checks the exact events the shell emits for each call. SetUp registers test::record and
 * test::fail. test::record stores what it received in a shared Seen and echoes its param back.
 * test::fail returns an error. Tests then feed wrapper JSON and compare events() with the expected
 * js_callback or js_progress payloads. Deferred methods return coroutines that poll a Gate on the
 * runtime's executor, so the test decides when progress and results go out, then blocks in
 * wait_for_events or a sleep loop until they arrive.
 */
#include "core/hybrid/invoke.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <limits>
#include <memory>
#include <mutex>

#include "bridge_harness.hpp"

namespace {

using app::core::hybrid::DeferredResult;
using app::core::hybrid::HybridValue;
using app::core::hybrid::MethodOutcome;
using app::core::hybrid::MethodReturn;
using app::core::hybrid::ProgressCallback;
using app::core::hybrid::register_bridge_method;
using nlohmann::json;
using platform::Result;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Opened by the test; a deferred method waits for it on the runtime.
struct Gate {
  // Written by the test thread and read by wait_for on the runtime, hence atomic; it starts
  // closed.
  std::atomic<bool> open{false};
};

// Polls every 5 ms on the coroutine's own executor and gives up after 2000 rounds, about 10
// seconds, so a test that never opens the gate still ends; it returns the same way whether the
// gate opened or the limit ran out.
platform::Task<> wait_for(std::shared_ptr<Gate> gate) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (int i = 0; i < 2000 && !gate->open; ++i) {
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// Waits for the gate, then hands each step to the progress callback in order, then finishes with
// the given outcome, which may be a value, no value or an error. A nullopt step sends a progress
// event without a progress key.
DeferredResult gated(std::shared_ptr<Gate> gate, ProgressCallback progress,
                     std::vector<std::optional<HybridValue>> steps, MethodOutcome outcome) {
  co_await wait_for(gate);
  for (auto& step : steps) progress(step);
  co_return outcome;
}

// What the last call of a recording method received, and on which thread.
struct Seen {
  // Guards the fields below, which the method writes and the test reads through calls() and the
  // params test.
  std::mutex mutex;
  int calls = 0;
  std::optional<HybridValue> param;
  bool on_main = false;
};

class Invoke : public test::Bridge {
 protected:
  void SetUp() override {
    Bridge::SetUp();
    // Each test gets a fresh Seen, so counts never carry over; the lambda holds its own
    // shared_ptr, keeping the record alive for as long as the method stays registered.
    seen_ = std::make_shared<Seen>();
    register_bridge_method(
        "test::record",
        [seen = seen_](std::optional<HybridValue> param, ProgressCallback) -> Result<MethodReturn> {
          std::lock_guard lock(seen->mutex);
          ++seen->calls;
          seen->param = param;
          // The params test requires this to be true for immediate methods.
          seen->on_main = test::shell().on_main_thread();
          // Echoes the param unchanged, so the answer's data shows how the value was converted
          // back.
          return MethodReturn::immediate(std::move(param));
        });
    register_bridge_method("test::fail", [](auto, ProgressCallback) -> Result<MethodReturn> {
      // Fails whatever the param, giving the exact error text the page should receive.
      return platform::fail("the disk is full");
    });
  }

  // Counts runs of test::record since SetUp; tests that expect a call to be refused early check
  // that it stays 0.
  int calls() {
    std::lock_guard lock(seen_->mutex);
    return seen_->calls;
  }

  // Calls test::record with `text`: its answer carries the text as the
  // library writes it.
  void expect_text_answered(int id, const std::string& text) {
    // ordered_json keeps the keys in this order, and dump() uses the library's own escaping, so
    // the expected answer below is written the same way.
    const auto wrapper =
        nlohmann::ordered_json({{"callbackId", id}, {"name", "test::record"}, {"param", text}});
    // js_interface returns null once the wrapper is read; the method's answer arrives only as an
    // event.
    ASSERT_EQ(js_interface(wrapper.dump()).value(), nullptr);
    EXPECT_EQ(events().back(),
              "js_callback " + nlohmann::ordered_json({{"callbackId", id}, {"data", text}}).dump());
  }

  std::shared_ptr<Seen> seen_;
};

TEST_F(Invoke, OtherCommandsAreNotFound) {
  // A near miss, another case, a truncation and the empty name all fail before any wrapper is
  // read, and the error names the command.
  for (const char* command : {"js_interfacex", "JS_INTERFACE", "native_callbac", ""}) {
    auto answer = invoke(command, {{"wrapper", R"({"callbackId":1,"name":"test::record"})"}});
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error(), std::string("command ") + command + " not found");
  }
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_EQ(calls(), 0);
}

TEST_F(Invoke, AWrapperArgumentThatIsMissingOrNotATextIsTheShellsArgumentError) {
  // The wrapper must be a JSON string holding the call. A missing key, a number or an inline
  // object fails with the shell's argument error for either command.
  for (const char* command : {"js_interface", "native_callback"}) {
    const std::string prefix =
        std::string("invalid args `wrapper` for command `") + command + "`: ";
    auto missing = invoke(command, json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), prefix + "missing required key wrapper");
    auto number = invoke(command, {{"wrapper", 3}});
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error(), prefix + "invalid type: integer `3`, expected a string");
    auto object = invoke(command, {{"wrapper", {{"callbackId", 1}, {"name", "test::record"}}}});
    ASSERT_FALSE(object);
    EXPECT_EQ(object.error(), prefix + "invalid type: map, expected a string");
  }
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_EQ(calls(), 0);
}

TEST_F(Invoke, AnUnreadableWrapperIsRejectedWithTheReaderTextAndSendsNothing) {
  // A wrapper may be an object or a three-element array. A short array, a repeated field and bytes
  // that are not JSON are all refused with the reader's message and position.
  auto two = js_interface(R"([7,"test::record"])");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error(),
            "invalid length 2, expected struct CallWrapper with 3 elements at line 1 column 18");
  auto repeated = js_interface(R"({"callbackId":7,"name":"test::record","name":"x"})");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), "duplicate field `name` at line 1 column 44");
  auto garbage = js_interface("\x01\xff{not json");
  ASSERT_FALSE(garbage);
  EXPECT_THAT(garbage.error(), ::testing::HasSubstr(" at line 1 column "));
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_EQ(calls(), 0);

  // Nothing of that stops the bridge.
  EXPECT_EQ(js_interface(R"({"callbackId":8,"name":"test::record","param":1})").value(), nullptr);
  // The integer param comes back as 1.0 because numbers cross the bridge as doubles.
  EXPECT_THAT(events(), ElementsAre(R"(js_callback {"callbackId":8,"data":1.0})"));
}

TEST_F(Invoke, ANameThatIsNotRegisteredIsAnsweredMethodNotFound) {
  // Names match case-sensitively. An unknown name is still answered through its callback rather
  // than making the invoke fail.
  EXPECT_EQ(js_interface(R"({"callbackId":7,"name":"test::Record"})").value(), nullptr);
  EXPECT_EQ(
      js_interface(R"({"callbackId":8,"name":"native::event::core::nodeDelayReset"})").value(),
      nullptr);
  EXPECT_THAT(events(), ElementsAre(R"(js_callback {"callbackId":7,"error":"Method not found"})",
                                    R"(js_callback {"callbackId":8,"error":"Method not found"})"));
  EXPECT_EQ(calls(), 0);
}

TEST_F(Invoke, AnArrayOrObjectParamIsAParamsErrorAndTheMethodDoesNotRun) {
  // Only null, numbers, booleans and strings are accepted as params; the second call uses the
  // array wrapper form to show that the check covers both forms.
  EXPECT_EQ(js_interface(R"({"callbackId":3,"name":"test::record","param":[1]})").value(), nullptr);
  EXPECT_EQ(js_interface(R"([4,"test::record",{"a":1}])").value(), nullptr);
  EXPECT_THAT(events(), ElementsAre(R"(js_callback {"callbackId":3,"error":"Params error"})",
                                    R"(js_callback {"callbackId":4,"error":"Params error"})"));
  EXPECT_EQ(calls(), 0);
}

TEST_F(Invoke, AMethodErrorIsTheCallbacksError) {
  // The method's error text reaches the page unchanged as the callback's error.
  EXPECT_EQ(js_interface(R"({"callbackId":5,"name":"test::fail","param":true})").value(), nullptr);
  EXPECT_THAT(events(), ElementsAre(R"(js_callback {"callbackId":5,"error":"the disk is full"})"));
}

// One row of the conversion table: the param's JSON, the value the method should get, and the
// whole callback payload expected.
struct ParamCase {
  std::string param;  // the JSON of `param`, or empty for no key
  // nullopt for both a missing key and JSON null, and then the answer carries no data key.
  std::optional<HybridValue> passed;
  std::string payload;
};

TEST_F(Invoke, ParamsReachTheMethodConvertedAndTheResultComesBackCompact) {
  // 12 comes back as 12.0, and the largest integer row is rounded to a double and written in
  // exponent form. The escaped string reaches the method decoded and is written back with only its
  // quotes escaped.
  const ParamCase cases[] = {
      {"", std::nullopt, R"({"callbackId":7})"},
      {"null", std::nullopt, R"({"callbackId":7})"},
      {"12", HybridValue::number(12.0), R"({"callbackId":7,"data":12.0})"},
      {"-2.5", HybridValue::number(-2.5), R"({"callbackId":7,"data":-2.5})"},
      {"18446744073709551615", HybridValue::number(18446744073709551615.0),
       R"({"callbackId":7,"data":1.8446744073709552e+19})"},
      {"true", HybridValue::boolean(true), R"({"callbackId":7,"data":true})"},
      {"false", HybridValue::boolean(false), R"({"callbackId":7,"data":false})"},
      {R"("a \"b\" \u00e9")", HybridValue::string("a \"b\" é"),
       R"({"callbackId":7,"data":"a \"b\" é"})"},
  };
  for (const auto& c : cases) {
    // An empty param row builds a wrapper without the param key.
    const auto wrapper = c.param.empty()
                             ? std::string(R"({"callbackId":7,"name":"test::record"})")
                             : R"({"callbackId":7,"name":"test::record","param":)" + c.param + "}";
    // Measuring from the size before lets each row check that exactly one event was added.
    const auto before = events().size();
    EXPECT_EQ(js_interface(wrapper).value(), nullptr) << wrapper;
    {
      std::lock_guard lock(seen_->mutex);
      EXPECT_EQ(seen_->param, c.passed) << wrapper;
      EXPECT_TRUE(seen_->on_main) << "immediate methods run on the invoke's thread";
    }
    auto all = events();
    ASSERT_EQ(all.size(), before + 1) << wrapper;
    EXPECT_EQ(all.back(), "js_callback " + c.payload) << wrapper;
  }
}

// Answers are passed over 32 bytes at a time: every byte that needs an
// escape, at every place in and across those blocks and in the tail, comes
// back as the library writes it, and bytes beyond ASCII are left as they are.
TEST_F(Invoke, ATextAnswerIsEscapedAsTheLibraryWritesItWhereverTheByteFalls) {
  std::string specials;
  // Every control byte below 0x20, then quote, backslash, DEL and slash; the expected output comes
  // from the library, so each byte is checked against what it writes.
  for (int c = 0; c < 0x20; ++c) specials += static_cast<char>(c);
  specials += "\"\\\x7f/";
  int id = 0;
  for (const char special : specials) {
    // 70 bytes are two full 32-byte blocks plus a 6-byte tail, so over the loop the byte lands at
    // each place in both blocks and in the tail.
    for (std::size_t at = 0; at < 70; ++at) {
      std::string text(70, 'a');
      text[at] = special;
      // A second one further on, and a text beyond ASCII, in the same answer.
      text.insert(at < 40 ? 50 : 20, "\xC3\xA9 b");
      // Appending the byte again puts one at the very end of the answer.
      text += special;
      SCOPED_TRACE("byte " + std::to_string(special) + " at " + std::to_string(at));
      expect_text_answered(++id, text);
      // Stops at the first fatal failure so that one bad byte does not report thousands of
      // failures.
      if (HasFatalFailure()) return;
    }
  }
}

// Texts shorter than 32 bytes are tested in one step: a byte of each kind
// that needs an escape, and DEL that does not, at every place.
TEST_F(Invoke, AShortTextAnswerIsEscapedWhereverTheByteFalls) {
  int id = 0;
  // The explicit length of 6 keeps the leading NUL, which would otherwise end the literal.
  for (const char special : std::string_view("\0\x1f\n\"\\\x7f", 6)) {
    // Every size stays below 32, so no text fills a whole block.
    for (const std::size_t size : {1u, 2u, 15u, 16u, 17u, 31u}) {
      for (std::size_t at = 0; at < size; ++at) {
        std::string text(size, 'a');
        text[at] = special;
        SCOPED_TRACE("byte " + std::to_string(special) + " at " + std::to_string(at) + " of " +
                     std::to_string(size));
        expect_text_answered(++id, text);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST_F(Invoke, ANumberThatIsNotFiniteReachesThePageAsNull) {
  // Infinity has no JSON form, so the page gets null data rather than an error.
  register_bridge_method("test::inf", [](auto, ProgressCallback) -> Result<MethodReturn> {
    return MethodReturn::immediate(HybridValue::number(std::numeric_limits<double>::infinity()));
  });
  EXPECT_EQ(js_interface(R"({"callbackId":1,"name":"test::inf"})").value(), nullptr);
  EXPECT_THAT(events(), ElementsAre(R"(js_callback {"callbackId":1,"data":null})"));
}

TEST_F(Invoke, RegisteringANameAgainReplacesItsMethod) {
  // The replacement answers, and the recording method from SetUp never runs.
  register_bridge_method("test::record", [](auto, ProgressCallback) -> Result<MethodReturn> {
    return MethodReturn::immediate(HybridValue::string("second"));
  });
  EXPECT_EQ(js_interface(R"({"callbackId":1,"name":"test::record"})").value(), nullptr);
  EXPECT_THAT(events(), ElementsAre(R"(js_callback {"callbackId":1,"data":"second"})"));
  EXPECT_EQ(calls(), 0);
}

TEST_F(Invoke, AFailedEmitOnTheDirectRoadRejectsTheInvoke) {
  // While the shell cannot emit, each answer sent straight from the invoke becomes the invoke's
  // own error: a result, not found, a params error and a method error. Once emits work again, the
  // next call is answered normally.
  test::shell().set_failing("emit_all", true);
  for (const char* wrapper : {R"({"callbackId":1,"name":"test::record","param":1})",
                              R"({"callbackId":2,"name":"test::none"})",
                              R"({"callbackId":3,"name":"test::record","param":[]})",
                              R"({"callbackId":4,"name":"test::fail"})"}) {
    auto answer = js_interface(wrapper);
    ASSERT_FALSE(answer) << wrapper;
    EXPECT_EQ(answer.error(), "emit_all failed") << wrapper;
  }
  test::shell().set_failing("emit_all", false);
  EXPECT_EQ(js_interface(R"({"callbackId":5,"name":"test::record"})").value(), nullptr);
  EXPECT_THAT(events(), ElementsAre(R"(js_callback {"callbackId":5})"));
}

TEST_F(Invoke, ADeferredMethodIsAnsweredAtOnceAndSendsProgressThenItsResult) {
  auto gate = std::make_shared<Gate>();
  register_bridge_method(
      "test::deferred",
      [gate](std::optional<HybridValue>, ProgressCallback progress) -> Result<MethodReturn> {
        return MethodReturn::deferred(gated(
            gate, progress,
            {HybridValue::string(R"({"done":1,"total":2})"), std::nullopt, HybridValue::number(2)},
            HybridValue::string("/tmp/file")));
      });
  // The invoke returns before the gate opens, so the task finishes after it. The steps are a JSON
  // text, which is sent as a string, no value, and a number, and each becomes js_progress before
  // the final js_callback.
  EXPECT_EQ(js_interface(R"({"callbackId":9,"name":"test::deferred"})").value(), nullptr);
  EXPECT_THAT(events(), IsEmpty()) << "nothing is sent before the task ends";
  gate->open = true;
  EXPECT_THAT(wait_for_events(4),
              ElementsAre(R"(js_progress {"callbackId":9,"progress":"{\"done\":1,\"total\":2}"})",
                          R"(js_progress {"callbackId":9})",
                          R"(js_progress {"callbackId":9,"progress":2.0})",
                          R"(js_callback {"callbackId":9,"data":"/tmp/file"})"));
}

TEST_F(Invoke, ADeferredErrorOrNoValueIsSentWhenTheTaskEnds) {
  auto gate = std::make_shared<Gate>();
  // The gate starts open so each task ends soon; the test waits for the first answer before the
  // second call so the two events arrive in a known order.
  gate->open = true;
  register_bridge_method(
      "test::later_fail", [gate](auto, ProgressCallback p) -> Result<MethodReturn> {
        return MethodReturn::deferred(gated(gate, p, {}, platform::fail("core not running")));
      });
  register_bridge_method("test::later_none",
                         [gate](auto, ProgressCallback p) -> Result<MethodReturn> {
                           return MethodReturn::deferred(gated(gate, p, {}, std::nullopt));
                         });
  EXPECT_EQ(js_interface(R"({"callbackId":1,"name":"test::later_fail"})").value(), nullptr);
  wait_for_events(1);
  EXPECT_EQ(js_interface(R"({"callbackId":2,"name":"test::later_none"})").value(), nullptr);
  EXPECT_THAT(wait_for_events(2),
              ElementsAre(R"(js_callback {"callbackId":1,"error":"core not running"})",
                          R"(js_callback {"callbackId":2})"));
}

// The page numbers its calls from 1 again after a reload: an answer to the
// old document must not settle the new document's call of the same id.
TEST_F(Invoke, AnswersOfACallMadeBeforeAReloadNeverReachTheNewDocument) {
  auto gate = std::make_shared<Gate>();
  register_bridge_method(
      "test::deferred", [gate](auto, ProgressCallback p) -> Result<MethodReturn> {
        return MethodReturn::deferred(
            gated(gate, p, {HybridValue::number(1)}, HybridValue::string("for the old page")));
      });
  EXPECT_EQ(js_interface(R"({"callbackId":1,"name":"test::deferred"})").value(), nullptr);
  // The shell counts the events it drops; taking the count before the reload measures only this
  // test's drops.
  const auto dropped = test::shell().dropped_events();
  test::shell().reload();
  EXPECT_EQ(js_interface(R"({"callbackId":1,"name":"test::record","param":"new"})").value(),
            nullptr);
  gate->open = true;
  // The old task sends one progress and one answer, and both must be dropped; this polls for up to
  // about 10 seconds for them.
  for (int i = 0; i < 2000 && test::shell().dropped_events() < dropped + 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(test::shell().dropped_events(), dropped + 2) << "the progress and the answer";
  // Only the new document's immediate call reached the page.
  EXPECT_THAT(events(), ElementsAre(R"(js_callback {"callbackId":1,"data":"new"})"));

  // The new document's own deferred calls are answered as usual.
  EXPECT_EQ(js_interface(R"({"callbackId":2,"name":"test::deferred"})").value(), nullptr);
  // wait_for_events(3) returns the whole list, the earlier answer included.
  EXPECT_THAT(wait_for_events(3),
              ElementsAre(R"(js_callback {"callbackId":1,"data":"new"})",
                          R"(js_progress {"callbackId":2,"progress":1.0})",
                          R"(js_callback {"callbackId":2,"data":"for the old page"})"));
}

// Texts from outside (a core's answer, a file) may not be UTF-8; the page
// still gets its answer, each bad sequence replaced.
TEST_F(Invoke, AnAnswerThatIsNotUtf8IsSentWithItsBadBytesReplaced) {
  // An error text, a progress text and a result text all carry byte sequences that are not valid
  // UTF-8; each arrives with a replacement character for each bad sequence.
  register_bridge_method("test::bad_error", [](auto, ProgressCallback) -> Result<MethodReturn> {
    return platform::fail("status 500, text: \xFF\xFEoops");
  });
  register_bridge_method("test::bad_later", [](auto, ProgressCallback p) -> Result<MethodReturn> {
    auto gate = std::make_shared<Gate>();
    gate->open = true;
    return MethodReturn::deferred(
        gated(gate, p, {HybridValue::string("half \xE2\x82")}, HybridValue::string("a\xC3(b")));
  });
  EXPECT_EQ(js_interface(R"({"callbackId":1,"name":"test::bad_error"})").value(), nullptr);
  EXPECT_EQ(js_interface(R"({"callbackId":2,"name":"test::bad_later"})").value(), nullptr);
  EXPECT_THAT(wait_for_events(3),
              ElementsAre("js_callback {\"callbackId\":1,\"error\":\"status 500, text: "
                          "\uFFFD\uFFFDoops\"}",
                          "js_progress {\"callbackId\":2,\"progress\":\"half \uFFFD\"}",
                          "js_callback {\"callbackId\":2,\"data\":\"a\uFFFD(b\"}"));
}

TEST_F(Invoke, FailedEmitsOfADeferredMethodAreLoggedAndTheMethodGoesOn) {
  // The extra gates let the test turn emits off before the progress is sent and learn when it was
  // sent. With emits failing, both the progress and the final answer are logged as errors and
  // nothing reaches events().
  auto progress_gate = std::make_shared<Gate>();
  auto final_gate = std::make_shared<Gate>();
  auto sent_progress = std::make_shared<Gate>();
  register_bridge_method(
      "test::deferred", [=](auto, ProgressCallback progress) -> Result<MethodReturn> {
        return MethodReturn::deferred([](std::shared_ptr<Gate> first, std::shared_ptr<Gate> sent,
                                         std::shared_ptr<Gate> last,
                                         ProgressCallback p) -> DeferredResult {
          co_await wait_for(first);
          p(HybridValue::number(50));
          sent->open = true;
          co_await wait_for(last);
          co_return HybridValue::boolean(true);
        }(progress_gate, sent_progress, final_gate, progress));
      });
  EXPECT_EQ(js_interface(R"({"callbackId":3,"name":"test::deferred"})").value(), nullptr);

  // The progress event fails, then the final one.
  test::shell().set_failing("emit_all", true);
  progress_gate->open = true;
  // Waits until the task has called progress, so the final gate opens only after the first failing
  // emit.
  for (int i = 0; i < 2000 && !sent_progress->open; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  final_gate->open = true;
  // Expects two log lines: one for the progress and one for the final answer.
  for (int i = 0; i < 2000 && test::log_lines().size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_THAT(test::log_lines(), ElementsAre("error|app::core::hybrid|emit_all failed",
                                             "error|app::core::hybrid|emit_all failed"));
  // Emits are turned back on only after both failures are logged, so neither emit could succeed.
  test::shell().set_failing("emit_all", false);
  EXPECT_THAT(events(), IsEmpty());

  // Later calls are served as usual.
  EXPECT_EQ(js_interface(R"({"callbackId":4,"name":"test::record"})").value(), nullptr);
  EXPECT_THAT(events(), ElementsAre(R"(js_callback {"callbackId":4})"));
}

}  // namespace
