/*
 * Tests the page-event side of the bridge through the headless shell. Events sent by the page are
 * decoded, checked and passed to the listener lists in HybridEvents. Calls that the native side
 * makes into the page show up as emitted native_interface events. Each test registers listeners
 * that write into Heard, sends a js_interface wrapper with send(), and compares both the
 * js_callback answer and the heard lines. The fixture runs the application's own "bridge registry"
 * setup step, so the real table of event names is in place.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "bridge_harness.hpp"
#include "core/hybrid/hybrid_events.hpp"
#include "core/hybrid/js_call.hpp"
#include "core/hybrid/names.hpp"
#include "core/hybrid/page_calls.hpp"
#include "main/app_main.hpp"

namespace {

using app::clash::config::Mode;
using app::core::hybrid::HybridEvents;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the listeners heard, as text, in the order they were called.
struct Heard {
  // Listeners may run on the shell's thread while the test thread reads, so both sides take this
  // mutex.
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

class Events : public test::Bridge {
 protected:
  void SetUp() override {
    Bridge::SetUp();
    // Set-up's own step fills the registry.
    for (const auto& step : app::setup_steps()) {
      // Only this step runs; the application's other setup steps are not run here.
      if (step.name == "bridge registry") step.run(platform::AppHandle(&test::shell()));
    }
  }

  // Sends one page event and returns its "js_callback" payload.
  std::string send(const std::string& name, const std::string& param_json = "") {
    const auto before = events().size();
    // For example, send("x", "true") builds {"callbackId":1,"name":"x","param":true}. An empty
    // param_json leaves out the param key, which the bridge reports as None.
    const std::string wrapper = R"({"callbackId":1,"name":")" + name + "\"" +
                                (param_json.empty() ? std::string() : R"(,"param":)" + param_json) +
                                "}";
    // js_interface answers null. The event's outcome is read from the js_callback it emits.
    EXPECT_EQ(js_interface(wrapper).value(), nullptr);
    auto all = events();
    // The scan runs from the newest event back to those from before this call, so the latest
    // callback of this send is found.
    for (auto i = all.size(); i > before; --i) {
      if (all[i - 1].starts_with("js_callback ")) return all[i - 1];
    }
    return "no js_callback";
  }

  Heard heard_;
};

std::string error_of(const std::string& text) {
  // dump() quotes and escapes the text as a JSON string, which matches how the bridge writes its
  // error field.
  return R"(js_callback {"callbackId":1,"error":)" + nlohmann::json(text).dump() + "}";
}

// A callback with neither result nor error: the event was accepted.
const std::string kDone = R"(js_callback {"callbackId":1})";

TEST_F(Events, FlagEventsNotifyTheirListsInSubscriptionOrder) {
  auto& e = HybridEvents::global();
  ASSERT_TRUE(
      e.started.add([&](bool v) { heard_.add(std::string("started first ") + (v ? "1" : "0")); }));
  ASSERT_TRUE(
      e.started.add([&](bool v) { heard_.add(std::string("started second ") + (v ? "1" : "0")); }));
  ASSERT_TRUE(e.enable_tun.add([&](bool v) { heard_.add(std::string("tun ") + (v ? "1" : "0")); }));

  EXPECT_EQ(send("native::event::clash::startedChanged", "true"), kDone);
  EXPECT_EQ(send("native::event::clash::enableTunChanged", "false"), kDone);
  EXPECT_EQ(send("native::event::clash::startedChanged", "false"), kDone);
  // Listeners on one list run in the order they were added. Each event is handled completely
  // before the next one starts.
  EXPECT_THAT(heard_.get(), ElementsAre("started first 1", "started second 1", "tun 0",
                                        "started first 0", "started second 0"));
}

TEST_F(Events, AParameterOfTheWrongKindFailsAndNotifiesNobody) {
  auto& e = HybridEvents::global();
  ASSERT_TRUE(e.started.add([&](bool) { heard_.add("started"); }));
  ASSERT_TRUE(e.enable_tun.add([&](bool) { heard_.add("tun"); }));
  ASSERT_TRUE(e.mode.add([&](const Mode&) { heard_.add("mode"); }));
  ASSERT_TRUE(e.servers.add([&](const auto&) { heard_.add("servers"); }));
  ASSERT_TRUE(e.active.add([&](const auto&) { heard_.add("active"); }));
  ASSERT_TRUE(e.node_delay.add([&](const auto&) { heard_.add("delay"); }));

  struct Case {
    std::string name, param, error;
  };
  // A missing param reads as None, and numbers are shown in float form. String params that hold
  // JSON are parsed a second time, and those errors report a line and a column. The last case
  // fails because 12.5 is not an integer.
  const Case bad[] = {
      {"native::event::clash::startedChanged", "", "Wrong param type. Expect: bool, get: None"},
      {"native::event::clash::startedChanged", R"("true")",
       R"(Wrong param type. Expect: bool, get: String("true"))"},
      {"native::event::clash::enableTunChanged", "1",
       "Wrong param type. Expect: bool, get: Number(1.0)"},
      {"native::event::clash::modeChanged", "", "Wrong param type. Expect: String, get: None"},
      {"native::event::clash::modeChanged", R"("Rule")", "unknown mode: Rule"},
      {"native::event::server::changed", "true",
       "Wrong param type. Expect: String, get: Boolean(true)"},
      {"native::event::server::changed", R"("{}")", "missing field `labels` at line 1 column 2"},
      {"native::event::server::activeChanged", "false",
       "Wrong param type. Expect: String, get: Boolean(false)"},
      {"native::event::server::activeChanged", R"("{}")",
       "missing field `proxyName` at line 1 column 2"},
      {"native::event::core::nodeDelayChanged", "", "Wrong param type. Expect: String, get: None"},
      {"native::event::core::nodeDelayChanged", "true",
       "Wrong param type. Expect: String, get: Boolean(true)"},
      {"native::event::core::nodeDelayChanged", R"("{\"proxyName\":\"a\",\"delay\":12.5}")",
       "invalid type: floating point `12.5`, expected i64 at line 1 column 29"},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(send(c.name, c.param), error_of(c.error)) << c.name << " " << c.param;
  }
  // Each of these fails while its param is still being decoded, so no listener on any list is
  // reached.
  EXPECT_THAT(heard_.get(), IsEmpty());
}

TEST_F(Events, RecordEventsPassTheReadValue) {
  auto& e = HybridEvents::global();
  ASSERT_TRUE(e.mode.add([&](const Mode& m) { heard_.add("mode " + std::string(m.to_str())); }));
  ASSERT_TRUE(e.servers.add([&](const app::core::hybrid::Servers& s) {
    heard_.add("servers " + std::to_string(s.labels.size()) + " " +
               (s.labels.empty() ? "" : s.labels[0].filters[0].nodes[0].proxy_name));
  }));
  ASSERT_TRUE(e.active.add([&](const std::optional<app::core::hybrid::ActiveServer>& a) {
    heard_.add("active " + (a ? a->proxy_name : std::string("none")));
  }));
  ASSERT_TRUE(e.node_delay.add([&](const app::core::hybrid::DelayTestResultParams& d) {
    heard_.add("delay " + d.proxy_name + " " + (d.delay ? std::to_string(*d.delay) : "none"));
  }));

  // The servers record is JSON text. nlohmann::json(servers).dump() wraps it as a JSON string,
  // which is the form the page sends.
  const std::string servers =
      R"({"labels":[{"code":"none","name":"All","filters":[{"id":1,"name":"f","nodes":[)"
      R"({"displayName":"Tokyo","proxyName":"jp-1","nodeClass":1,"status":2}]}]}]})";
  EXPECT_EQ(send("native::event::clash::modeChanged", R"("direct")"), kDone);
  EXPECT_EQ(send("native::event::server::changed", nlohmann::json(servers).dump()), kDone);
  EXPECT_EQ(send("native::event::server::changed", R"("{\"labels\":[]}")"), kDone);
  // A missing param and null both give an empty active server. In the next case the unknown field
  // x is ignored.
  EXPECT_EQ(send("native::event::server::activeChanged"), kDone);
  EXPECT_EQ(send("native::event::server::activeChanged", "null"), kDone);
  EXPECT_EQ(send("native::event::server::activeChanged",
                 R"("{\"proxyName\":\"PROXY-url-test\",\"x\":1}")"),
            kDone);
  EXPECT_EQ(
      send("native::event::core::nodeDelayChanged", R"("{\"proxyName\":\"jp-1\",\"delay\":120}")"),
      kDone);
  // The delay record is also accepted as a [name, delay] array, where null gives no delay.
  EXPECT_EQ(send("native::event::core::nodeDelayChanged", R"("[\"jp-1\",null]")"), kDone);
  EXPECT_THAT(heard_.get(), ElementsAre("mode direct", "servers 1 jp-1", "servers 0 ",
                                        "active none", "active none", "active PROXY-url-test",
                                        "delay jp-1 120", "delay jp-1 none"));
}

TEST_F(Events, ListenersRunAfterTheLockIsReleased) {
  auto& e = HybridEvents::global();
  int late_calls = 0;
  ASSERT_TRUE(e.started.add([&](bool) {
    heard_.add("first");
    // The list's lock is free: appending here works, and the new listener
    // is first called at the next notification.
    if (late_calls == 0 && heard_.get().size() == 1) {
      EXPECT_TRUE(e.started.add([&](bool) { ++late_calls; }));
    }
    // Another list, and a call into the page, from inside a listener.
    e.enable_tun.notify(true);
    app::core::hybrid::call_js_method("app::clash::getEnableTun");
  }));
  ASSERT_TRUE(e.enable_tun.add([&](bool) { heard_.add("tun"); }));

  EXPECT_EQ(send("native::event::clash::startedChanged", "true"), kDone);
  // The listener added during the first notification is not called until the next one. After that
  // next one, late_calls is 1.
  EXPECT_EQ(late_calls, 0);
  EXPECT_EQ(send("native::event::clash::startedChanged", "true"), kDone);
  EXPECT_EQ(late_calls, 1);
  EXPECT_THAT(heard_.get(), ElementsAre("first", "tun", "first", "tun"));
}

TEST_F(Events, NamesOutsideTheRegistryAreNotFound) {
  // The page sends this one although nothing registers it.
  EXPECT_EQ(send("native::event::core::nodeDelayReset"), error_of("Method not found"));
  // Names are matched exactly, so a different letter case is not found.
  EXPECT_EQ(send("native::event::clash::StartedChanged", "true"), error_of("Method not found"));
}

TEST_F(Events, StartRunningNoticeCallsThePageOnlyOnAStart) {
  // A false start emits nothing, so only the true call appears, with callback id 1.
  app::core::hybrid::notify_app_start_running(false);
  app::core::hybrid::notify_app_start_running(true);
  EXPECT_THAT(
      events(),
      ElementsAre(
          R"(native_interface {"callbackId":1,"name":"app::event::clash::startRunning","param":null})"));
}

TEST_F(Events, TheTraysCallsIntoThePage) {
  app::core::hybrid::Node node;
  node.display_name = "Tokyo";
  node.proxy_name = "jp-1";
  node.node_class = app::core::hybrid::NodeClass::svip;
  node.status = app::core::hybrid::NodeStatus::available;
  node.delay = std::vector<std::uint64_t>{120, 80};
  // Callback ids count up from 1 in call order, since the bridge state was reset in SetUp.
  app::core::hybrid::call_app_set_mode(Mode::global);
  app::core::hybrid::call_app_active_server(false, node);
  app::core::hybrid::call_app_active_server(true, std::nullopt);
  app::core::hybrid::call_app_set_enable_tun(true);
  app::core::hybrid::call_app_delay_test_all();
  // The node travels as a JSON string. icon and nationName are null when unset, and svip and
  // available appear as the numbers 2 and 2.
  EXPECT_THAT(
      events(),
      ElementsAre(
          R"(native_interface {"callbackId":1,"name":"app::clash::feat::setMode","param":"global"})",
          R"(native_interface {"callbackId":2,"name":"app::server::activeServer","param":"{\"isAutoSelect\":false,\"node\":{\"icon\":null,\"nationName\":null,\"displayName\":\"Tokyo\",\"proxyName\":\"jp-1\",\"nodeClass\":2,\"status\":2,\"delay\":[120,80]}}"})",
          R"(native_interface {"callbackId":3,"name":"app::server::activeServer","param":"{\"isAutoSelect\":true,\"node\":null}"})",
          R"(native_interface {"callbackId":4,"name":"app::clash::setEnableTun","param":true})",
          R"(native_interface {"callbackId":5,"name":"app::core::delayTestAll","param":null})"));
}

}  // namespace
