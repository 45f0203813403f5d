// The real application with the embedded stand-in page, driven in its web
// view over the engine's DevTools port by a node script (drive.mjs).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_session.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using e2e::read_file;
using ::testing::StartsWith;

namespace {

fs::path page_host() {
  return VORABAY_PAGE_HOST;
}

// One running program per suite: the real application, or the test host.
template <fs::path (*Program)()>
class RunningPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app_ = std::make_unique<e2e::AppSession>(Program());
    ASSERT_FALSE(app_->home().empty());
    ASSERT_GT(app_->devtools_port(), 0);
    ASSERT_TRUE(app_->started()) << "could not start " << Program();
  }

  // The application and the cores it started share its process group,
  // which the session ends.
  static void TearDownTestSuite() { app_.reset(); }

  void SetUp() override {
    if (!app_ || !app_->started()) GTEST_SKIP() << "the application did not start";
    ASSERT_TRUE(app_->running()) << app_->output();
  }

  void TearDown() override {
    if (app_ && app_->started()) {
      EXPECT_TRUE(app_->running()) << "the application ended during the check\n" << app_->output();
    }
  }

  // Runs one check of drive.mjs and gives its result member.
  static json run_check(const std::string& name) { return app_->run_check(name, 150s); }

  static inline std::unique_ptr<e2e::AppSession> app_;
};

class PageE2E : public RunningPage<&e2e::app_program> {};
class PageBridgeHost : public RunningPage<&page_host> {};

TEST_F(PageE2E, APageCallReachesTheNativeMethodAndReturnsItsAnswer) {
  const auto facts = run_check("page_call");
  ASSERT_TRUE(facts.contains("calls")) << facts.dump();
  const auto& calls = facts["calls"];

  // In the order the page sent them; an empty error means an answer without a value.
  struct Case {
    const char* name;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"native::event::clash::modeChanged", ""},
      {"native::event::clash::modeChanged", ""},
      {"native::event::clash::startedChanged",
       "Wrong param type. Expect: bool, get: String(\"yes\")"},
      {"native::event::clash::startedChanged", "Wrong param type. Expect: bool, get: None"},
      {"native::event::server::activeChanged", ""},
      {"native::event::clash::modeChanged", "unknown mode: Global"},
      {"native::event::clash::modeChanged", "Wrong param type. Expect: String, get: Number(12.0)"},
      {"Native::event::clash::modeChanged", "Method not found"},
      {"native::event::server::changed", ""},
  };
  ASSERT_GE(calls.size(), cases.size() + 2) << calls.dump();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& call = calls[i];
    SCOPED_TRACE(call.dump());
    EXPECT_EQ(call["name"], cases[i].name);
    if (*cases[i].error == '\0') {
      EXPECT_FALSE(call.contains("error"));
      EXPECT_EQ(call["absent"], true);
    } else {
      EXPECT_EQ(call.value("error", ""), cases[i].error);
    }
  }
  // One node of the list out of range rejects the whole list.
  EXPECT_THAT(calls[cases.size()].value("error", ""),
              StartsWith("invalid value: 3, expected one of: 0, 1, 2"))
      << calls[cases.size()].dump();

  // A method with a value, where its body has been registered.
  const auto& millis = calls[cases.size() + 1];
  if (millis.value("error", "") == "Method not found") {
    std::cout << "note: native::core::system::currentTimeMillis is not registered in this build\n";
  } else {
    ASSERT_TRUE(millis["data"].is_number()) << millis.dump();
    EXPECT_NEAR(millis["data"].get<double>(), facts["now"].get<double>(), 60000.0);
  }
}

TEST_F(PageE2E, ANativeCallIntoThePageReturnsThePagesReply) {
  const auto facts = run_check("native_call");
  ASSERT_TRUE(facts.contains("created")) << facts.dump();
  if (facts["created"].value("error", "") == "Method not found") {
    GTEST_SKIP() << "native::event::app::created is not registered in this build: the native "
                    "side makes no calls into the page yet";
  }
  ASSERT_FALSE(facts["created"].contains("error")) << facts.dump();
  const auto& state = facts["state"];
  const json expected = {
      {"app::clash::state::isClashStarted", state["started"]},
      {"app::clash::feat::getMode", state["mode"]},
      {"app::server::getServers", facts["servers"]},
      {"app::server::getActiveServer", json({{"proxyName", state["active"]}}).dump()},
      {"app::clash::getEnableTun", state["enableTun"]},
  };
  std::uint64_t last_id = 0;
  for (const auto& [name, data] : expected.items()) {
    SCOPED_TRACE(name);
    const json* answer = nullptr;
    for (const auto& entry : facts["answered"]) {
      if (entry["name"] == name) {
        answer = &entry;
        break;
      }
    }
    ASSERT_NE(answer, nullptr) << facts["answered"].dump();
    EXPECT_EQ((*answer)["accepted"], true) << answer->dump();
    EXPECT_FALSE(answer->contains("error")) << answer->dump();
    EXPECT_EQ((*answer)["data"], data);
  }
  // Calls into the page leave in id order.
  for (const auto& entry : facts["answered"]) {
    const auto id = entry["callbackId"].get<std::uint64_t>();
    EXPECT_GT(id, last_id);
    last_id = id;
  }
}

TEST_F(PageE2E, ADeferredMethodsProgressArrivesBeforeItsResultWithTheSameId) {
  const auto facts = run_check("deferred_progress");
  ASSERT_TRUE(facts.contains("events")) << facts.dump();
  const auto& events = facts["events"];
  ASSERT_FALSE(events.empty()) << facts.dump();
  if (events.back().value("error", "") == "Method not found") {
    GTEST_SKIP() << "no deferred method with progress (native::core::http::download) is "
                    "registered in this build";
  }
  // The invoke is answered at once, without a value.
  EXPECT_EQ(facts["invoke"], json({{"answer", nullptr}}));
  ASSERT_EQ(events.back()["event"], "js_callback") << events.dump();
  EXPECT_EQ(events.back()["data"], facts["sha256"]) << events.dump();
  std::size_t progress = 0;
  std::uint64_t loaded = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    SCOPED_TRACE(events[i].dump());
    EXPECT_EQ(events[i]["event"], "js_progress");
    EXPECT_EQ(events[i]["callbackId"], 800001);
    auto record = json::parse(events[i]["progress"].get<std::string>());
    EXPECT_GE(record["loaded"].get<std::uint64_t>(), loaded);
    loaded = record["loaded"].get<std::uint64_t>();
    EXPECT_EQ(record["total"], facts["size"]);
    ++progress;
  }
  EXPECT_GE(progress, 2u);
  EXPECT_EQ(loaded, facts["size"].get<std::uint64_t>());
}

// The page numbers its calls anew after a reload: the answer of a call the
// old document made never reaches the new one, whose own call of the same
// id gets its own answer alone.
TEST_F(PageE2E, AnAnswerForTheDocumentBeforeAReloadNeverReachesTheNewOne) {
  const auto facts = run_check("reload_answer");
  ASSERT_TRUE(facts.contains("events")) << facts.dump();
  const auto& events = facts["events"];
  ASSERT_EQ(events.size(), 1u) << facts.dump();
  EXPECT_EQ(events[0]["event"], "js_callback") << facts.dump();
  EXPECT_TRUE(events[0]["data"].is_number())
      << "the time of the new call, not the download's path: " << facts.dump();
}

TEST_F(PageE2E, ThePageDownloadsAndUploadsWithProgress) {
  const auto facts = run_check("transfers");
  ASSERT_TRUE(facts.contains("results")) << facts.dump();
  const auto& results = facts["results"];
  ASSERT_EQ(results.size(), 3u) << facts.dump();
  const auto size = facts["size"].get<std::uint64_t>();
  const json answers[] = {facts["sha256"], R"({"hash":"hh","key":"kk"})", "null"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(results[i].dump().substr(0, 400));
    EXPECT_EQ(results[i].value("data", json()), answers[i]);
    const auto& progress = results[i]["progress"];
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), json({{"loaded", 0}, {"total", size}}));
    EXPECT_EQ(progress.back(), json({{"loaded", size}, {"total", size}}));
  }
  const auto& received = facts["received"];
  ASSERT_EQ(received.size(), 2u) << facts.dump();
  EXPECT_THAT(received[0]["contentType"].get<std::string>(), StartsWith("multipart/form-data"));
  EXPECT_EQ(received[0]["holdsFile"], true);
  EXPECT_EQ(received[1]["url"], "/up/a%20b.bin");
  EXPECT_EQ(received[1]["contentType"], "application/x-test");
  EXPECT_EQ(received[1]["sha256"], facts["sha256"]);
  for (const auto& r : received) EXPECT_EQ(r["chunked"], true);
}

TEST_F(PageE2E, GarbageWrappersFromThePageNeverStopTheBridge) {
  const auto facts = run_check("garbage");
  ASSERT_TRUE(facts.contains("outcomes")) << facts.dump();
  for (const auto& outcome : facts["outcomes"]) {
    SCOPED_TRACE(outcome.dump());
    EXPECT_EQ(outcome["answered"], false);
    EXPECT_FALSE(outcome.value("error", "").empty());
  }
  const auto& last = facts["outcomes"].back();
  EXPECT_EQ(last["error"], "command js_interfacex not found");

  // Readable wrappers are answered at once and then by their event.
  for (const auto& answer : facts["answeredByEvent"]) {
    EXPECT_EQ(answer, json({{"answer", nullptr}}));
  }
  EXPECT_EQ(facts["stray"], json({{"answer", nullptr}}));
  EXPECT_EQ(facts["events"], json::parse(R"([
      {"callbackId": 900010, "error": "Params error"},
      {"callbackId": 900011, "error": "Params error"},
      {"callbackId": 900012, "error": "Method not found"},
      {"callbackId": 900013}])"));

  // Served as usual afterwards.
  EXPECT_EQ(
      facts["after"],
      json({{"name", "native::event::clash::modeChanged"}, {"data", nullptr}, {"absent", true}}));
  EXPECT_EQ(facts["state"]["pendingCalls"], 0);
}

TEST_F(PageE2E, TheStandInPageDrivesTheNativeSideFromItsControls) {
  const auto facts = run_check("ui");
  ASSERT_TRUE(facts.contains("state")) << facts.dump();
  EXPECT_EQ(facts["modeGlobal"], json({{"mode", "global"}, {"checked", "true"}}));
  EXPECT_EQ(facts["modeRule"], "rule");
  EXPECT_EQ(facts["selected"], json({{"active", "Aster Bay 01_0"}, {"marked", "Aster Bay 01_0"}}));
  // A locked server is refused and the choice stays.
  EXPECT_EQ(facts["locked"],
            json({{"active", "Aster Bay 01_0"}, {"message", "Corvel 02 is locked"}}));
  EXPECT_EQ(facts["auto"], "PROXY-url-test");
  EXPECT_EQ(facts["tunOn"], true);
  EXPECT_EQ(facts["tunOff"], false);
  EXPECT_EQ(facts["tabs"], json({"All servers", "Streaming", "Gaming"}));
  EXPECT_EQ(facts["servers"], 7) << "the automatic choice and the six servers of the fixture";

  // Delays: one result per server; a failed test shows its error text.
  const auto& delays = facts["delays"];
  ASSERT_EQ(delays["delays"].size(), 6u) << delays.dump();
  int failed = 0;
  for (const auto& [name, delay] : delays["delays"].items()) {
    EXPECT_TRUE(delay.is_null() || delay.is_number_integer()) << name;
    failed += delay.is_null();
  }
  const std::string delay_message = delays["message"];
  if (failed == 0) {
    EXPECT_EQ(delay_message, "Delay test done");
  } else {
    EXPECT_THAT(delay_message,
                StartsWith("Delay test: " + std::to_string(failed) + " of 6 failed: "));
  }

  // Connect: the configuration and the start, or the error text of the
  // first native method that is missing or fails.
  const auto& connect = facts["connect"];
  if (connect["started"] == true) {
    EXPECT_EQ(connect["pressed"], "true");
    EXPECT_EQ(connect["label"], "Connected");
    ASSERT_TRUE(facts.contains("disconnect")) << facts.dump();
    EXPECT_EQ(facts["disconnect"], json({{"started", false}, {"message", "Disconnected"}}));
  } else {
    EXPECT_THAT(connect["message"].get<std::string>(), StartsWith("Connect failed: "));
    EXPECT_EQ(connect["pressed"], "false");
    EXPECT_EQ(connect["label"], "Disconnected");
    if (connect["message"] == "Connect failed: Method not found") {
      std::cout << "note: native::clash::config::updateConfig is not registered in this build\n";
    }
  }
  EXPECT_EQ(facts["state"]["started"], false);
  EXPECT_EQ(facts["state"]["pendingCalls"], 0);
}

TEST_F(PageE2E, AScreenshotOfTheWindowIsSaved) {
  const auto facts = run_check("screenshot");
  ASSERT_TRUE(facts.contains("file")) << facts.dump();
  const auto png = read_file(facts["file"].get<std::string>());
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::cout << "screenshot: " << facts["file"].get<std::string>() << "\n";
}

// The page's side of calls into it, through the real bridge: the test host
// has a method that calls a page method and answers with the page's reply.
TEST_F(PageBridgeHost, NativeCallsIntoThePageAreAnsweredWithThePagesReplies) {
  const auto facts = run_check("host_native_call");
  ASSERT_TRUE(facts.contains("state")) << facts.dump();
  EXPECT_EQ(facts["started"], json({{"data", false}}));
  EXPECT_EQ(facts["mode"], json({{"data", "rule"}}));
  EXPECT_EQ(facts["servers"], json({{"data", facts["view"]}}));
  EXPECT_EQ(facts["active"], json({{"data", R"({"proxyName":"PROXY-url-test"})"}}));
  EXPECT_EQ(facts["tun"], json({{"data", false}}));
  // No delay measured: the page answers without a value.
  EXPECT_EQ(facts["delay"], json({{"data", nullptr}}));
  EXPECT_EQ(facts["delayOfNumber"], json({{"error", "the proxy name must be a string"}}));
  EXPECT_EQ(facts["setMode"], json({{"data", nullptr}}));
  EXPECT_EQ(facts["modeAfter"], json({{"data", "global"}}));
  EXPECT_EQ(facts["badMode"], json({{"error", "unknown mode: Bogus"}}));
  EXPECT_EQ(facts["pick"], json({{"data", nullptr}}));
  EXPECT_EQ(facts["activeAfter"], json({{"data", R"({"proxyName":"Corvel 01_0"})"}}));
  EXPECT_EQ(facts["unknown"], json({{"error", "Method not found"}}));
  EXPECT_EQ(facts["state"]["mode"], "global");
  EXPECT_EQ(facts["state"]["active"], "Corvel 01_0");
  EXPECT_EQ(facts["state"]["pendingCalls"], 0);
}

// Text answers are taken from their payload as they stand where they can be:
// whatever the text, the page gets what JSON.parse of the payload gives.
TEST_F(PageBridgeHost, TextAnswersReachThePageAsTheyWereSent) {
  const auto facts = run_check("host_text_answers");
  ASSERT_TRUE(facts.contains("answers")) << facts.dump();
  ASSERT_EQ(facts["answers"].size(), 15u) << facts.dump();
  for (const auto& answer : facts["answers"]) {
    EXPECT_EQ(answer["same"], true) << answer.dump();
    EXPECT_EQ(answer["parsedSame"], true) << answer.dump();
  }
  EXPECT_EQ(facts["answers"][13]["kind"], "number");
  EXPECT_EQ(facts["answers"][14]["kind"], "boolean");
  EXPECT_EQ(facts["pendingCalls"], 0);
}

// A text parameter without escapes is placed in the wrapper as it stands;
// the wrapper is the same text as JSON.stringify gives, whatever the call.
TEST_F(PageBridgeHost, CallWrappersAreTheTextsOfJsonStringify) {
  const auto facts = run_check("wrapper_texts");
  ASSERT_TRUE(facts.contains("differ")) << facts.dump();
  EXPECT_EQ(facts["compared"], 60);
  EXPECT_EQ(facts["differ"], json::array()) << facts.dump();
}

TEST_F(PageBridgeHost, ProgressOfADeferredMethodArrivesBeforeItsResultWithTheSameId) {
  const auto facts = run_check("host_progress");
  ASSERT_TRUE(facts.contains("events")) << facts.dump();
  EXPECT_EQ(facts["data"], "done");
  ASSERT_EQ(facts["steps"].size(), 5u) << facts.dump();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(json::parse(facts["steps"][i].get<std::string>()),
              json({{"step", i + 1}, {"of", 5}}));
  }
  const auto& events = facts["events"];
  ASSERT_EQ(events.size(), 4u) << events.dump();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i]["event"], "js_progress");
    EXPECT_EQ(events[i]["callbackId"], 810001);
    EXPECT_EQ(json::parse(events[i]["progress"].get<std::string>()),
              json({{"step", i + 1}, {"of", 3}}));
  }
  EXPECT_EQ(events[3], json({{"event", "js_callback"}, {"callbackId", 810001}, {"data", "done"}}));
}

}  // namespace
