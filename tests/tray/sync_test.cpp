// "native::event::app::created", the replies to its five queries, the page's
// events reaching the tray, and the clicks that become page calls.
#include "core/tray/sync.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clash/traffic/traffic.hpp"
#include "core/hybrid/hybrid_value.hpp"
#include "core/hybrid/servers.hpp"
#include "core/tray/menu.hpp"
#include "core/tray/proxy_menu.hpp"
#include "core/tray/state.hpp"
#include "tray_harness.hpp"

namespace {

namespace tray = app::core::tray;
using app::clash::config::Mode;
using app::core::hybrid::HybridValue;
using app::core::hybrid::MethodOutcome;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using test::id;

// Fixture helpers that play the page's side of the app-created exchange and list the page calls
// made since a given point.
class TraySync : public test::Tray {
 protected:
  // The page's answers to the five queries of one "app created".
  void created(const nlohmann::json& started, const nlohmann::json& mode,
               const nlohmann::json& servers, const nlohmann::json& active,
               const nlohmann::json& tun) {
    // The event's own reply must carry neither an error nor data. The five queries are then
    // answered by position, in the order AppCreatedAsksTheFiveStatesInOrder checks.
    const auto before = page_calls().size();
    auto done = page_event("native::event::app::created", "ignored");
    EXPECT_FALSE(done.contains("error")) << done;
    EXPECT_FALSE(done.contains("data")) << done;
    auto calls = page_calls();
    ASSERT_EQ(calls.size(), before + 5);
    const nlohmann::json answers[] = {started, mode, servers, active, tun};
    for (std::size_t i = 0; i < 5; ++i) answer(calls[before + i].id, answers[i]);
  }
  // Formats each call as its name and its JSON-dumped parameter, so a whole list can be compared
  // against strings.
  std::vector<std::string> calls_since(std::size_t from) {
    std::vector<std::string> out;
    auto calls = page_calls();
    for (std::size_t i = from; i < calls.size(); ++i) {
      out.push_back(calls[i].name + " " + calls[i].param.dump());
    }
    return out;
  }
};

// Sent without a parameter, the event's reply carries a callbackId. The five queries follow in a
// fixed order, each with a null parameter.
TEST_F(TraySync, AppCreatedAsksTheFiveStatesInOrder) {
  EXPECT_TRUE(page_event("native::event::app::created").contains("callbackId"));
  std::vector<std::string> asked;
  for (const auto& call : page_calls()) asked.push_back(call.name + " " + call.param.dump());
  EXPECT_THAT(
      asked, ElementsAre("app::clash::state::isClashStarted null", "app::clash::feat::getMode null",
                         "app::server::getServers null", "app::server::getActiveServer null",
                         "app::clash::getEnableTun null"));
}

TEST_F(TraySync, TheRepliesDrawTheMenuAndTheEventsKeepItInStep) {
  // The active server comes as a JSON text naming the proxy, and it marks "b" under "none" once
  // the servers reply has built the menu.
  created(true, "global", test::three_labels(), R"({"proxyName":"b"})", true);
  EXPECT_EQ(title("proxy_state"), "Tap to disconnect");
  EXPECT_TRUE(marked("mode_global"));
  EXPECT_TRUE(marked("tun"));
  EXPECT_TRUE(marked(id("none", "b")));
  EXPECT_THAT(tray_logs(), IsEmpty());

  // Each event after that updates just its own cell, with no new query to the page.
  page_event("native::event::clash::startedChanged", false);
  EXPECT_EQ(title("proxy_state"), "Tap to connect");
  page_event("native::event::clash::modeChanged", "rule");
  EXPECT_TRUE(marked("mode_rule"));
  EXPECT_FALSE(marked("mode_global"));
  page_event("native::event::clash::enableTunChanged", false);
  EXPECT_FALSE(marked("tun"));
  page_event("native::event::server::activeChanged", R"({"proxyName":"PROXY-url-test"})");
  EXPECT_TRUE(marked(id("none", "PROXY-url-test")));
  EXPECT_FALSE(marked(id("none", "b")));
  page_event("native::event::core::nodeDelayChanged", R"({"proxyName":"d","delay":120})");
  EXPECT_EQ(title(id("stream", "d")), "120ms \tD");
  // A null delay clears the column back to six blanks.
  page_event("native::event::core::nodeDelayChanged", R"({"proxyName":"d","delay":null})");
  EXPECT_EQ(title(id("stream", "d")), "      \tD");
  // Traffic reaches the tray from the stream, not from a page event. 2048 shows as 2KB, and 1000
  // stays in bytes because it is below 1024.
  app::clash::traffic::publish(2048, 1000);
  EXPECT_EQ(title("traffic"), "Upload: 2KB/s Download: 1000B/s");
  // activeChanged with no payload means no active server and clears the mark.
  page_event("native::event::server::activeChanged");
  EXPECT_FALSE(marked(id("none", "PROXY-url-test")));

  // A new server list rebuilds the menu and keeps the stored started and mode state.
  page_event("native::event::server::changed",
             test::servers({test::label("game", "Gaming", {{test::node("E", "e")}})}));
  EXPECT_THAT(menu(), ::testing::Contains("        \tE"));
  EXPECT_EQ(title("proxy_state"), "Tap to connect");
  EXPECT_TRUE(marked("mode_rule"));
}

TEST_F(TraySync, EveryFurtherAppCreatedSubscribesAgain) {
  // Each app-created adds one more set of listeners, so the later server change is heard twice.
  created(false, "rule", test::servers({}), nullptr, false);
  created(false, "rule", test::servers({}), nullptr, false);
  const auto before = page_calls().size();
  page_event("native::event::server::changed",
             test::servers({test::label("x", "X", {{test::node("A", "a")}})}));
  // Two listeners: two builds, each asking for the one delay.
  EXPECT_EQ(page_calls("app::core::getNodeDelay").size(), 2u);
  // Each of the two builds asks for the delay of its one node "a", and nothing else is called.
  EXPECT_EQ(page_calls().size(), before + 2);
  EXPECT_THAT(menu(), ::testing::Contains("        \tA"));
}

TEST_F(TraySync, RepliesThatFailAreLoggedAndChangeNothing) {
  using app::core::hybrid::HybridValue;
  // none is a reply with no value, value wraps a HybridValue, and error is a failed call carrying
  // the page's message.
  const auto none = MethodOutcome(std::nullopt);
  auto value = [](HybridValue v) { return MethodOutcome(std::optional<HybridValue>(v)); };
  const auto error = MethodOutcome(std::unexpected<std::string>("the page broke"));
  struct Case {
    void (*handler)(MethodOutcome);
    MethodOutcome reply;
    const char* log;
  };
  // Each row feeds one handler a bad reply and gives the exact log line expected. Mode names are
  // matched exactly, so "Global" is unknown.
  const Case cases[] = {
      {tray::on_is_clash_started, error, "is_clash_started failed. the page broke"},
      {tray::on_is_clash_started, none,
       "is_clash_started failed. Hybrid return type error. Method name: "
       "app::clash::state::isClashStarted, expect type: bool, got: None"},
      {tray::on_is_clash_started, value(HybridValue::number(1)),
       "is_clash_started failed. Hybrid return type error. Method name: "
       "app::clash::state::isClashStarted, expect type: bool, got: Number(1.0)"},
      {tray::on_get_clash_mode, none,
       "get_clash_mode failed. Hybrid return type error. Method name: "
       "app::clash::feat::getMode, expect type: String, got: None"},
      {tray::on_get_clash_mode, value(HybridValue::boolean(true)),
       "get_clash_mode failed. Hybrid return type error. Method name: "
       "app::clash::feat::getMode, expect type: String, got: Boolean(true)"},
      {tray::on_get_clash_mode, value(HybridValue::string("Global")),
       "get_clash_mode failed. unknown mode: Global"},
      {tray::on_get_servers, none,
       "get_servers failed. Hybrid return type error. Method name: "
       "app::server::getServers, expect type: String, got: None"},
      {tray::on_get_servers, value(HybridValue::number(2.5)),
       "get_servers failed. Hybrid return type error. Method name: "
       "app::server::getServers, expect type: String, got: Number(2.5)"},
      {tray::on_get_servers, error, "get_servers failed. the page broke"},
      {tray::on_get_active_server, value(HybridValue::boolean(false)),
       "get_active_server failed. Hybrid return type error. Method name: "
       "app::server::getActiveServer, expect type: String, got: Boolean(false)"},
      {tray::on_get_active_server, error, "get_active_server failed. the page broke"},
      {tray::on_get_enable_tun, none,
       "get_enable_tun failed. Hybrid return type error. Method name: "
       "app::clash::getEnableTun, expect type: Boolean, got: None"},
      {tray::on_get_enable_tun, value(HybridValue::string("true")),
       "get_enable_tun failed. Hybrid return type error. Method name: "
       "app::clash::getEnableTun, expect type: Boolean, got: String(\"true\")"},
  };
  created(true, "global", test::three_labels(), R"({"proxyName":"b"})", true);
  const auto before = menu();
  for (const Case& c : cases) {
    // The handler takes its reply by value; a copy is moved in.
    auto copy = c.reply;
    c.handler(std::move(copy));
    auto logs = tray_logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), std::string("error|") + c.log);
  }
  // created() logged nothing, and each case logged exactly one line, so the two counts match.
  EXPECT_EQ(tray_logs().size(), std::size(cases));
  // No failing reply touched the menu drawn from the good replies.
  EXPECT_EQ(menu(), before);
}

TEST_F(TraySync, ServerTextsThatDoNotReadLeaveTheMenuAsItWas) {
  created(false, "rule", test::three_labels(), nullptr, false);
  const auto before = menu();
  // Each text is checked first to be one parse_servers rejects. The log must carry the parser's
  // own error after the "get_servers failed. " prefix.
  for (const char* text : {"not json", R"({"labels":[{"code":"x"}]})", R"({"labels":[]} x)",
                           R"([[{"code":"c","name":"n","filters":[{"id":1,"name":"f","nodes":[
                              {"displayName":"A","proxyName":"a","nodeClass":3,"status":0}]}]}]])"}) {
    auto expected = app::core::hybrid::parse_servers(text);
    ASSERT_FALSE(expected) << text;
    tray::on_get_servers(MethodOutcome(HybridValue::string(text)));
    EXPECT_EQ(tray_logs().back(), "error|get_servers failed. " + expected.error());
    // The same texts fail as an active-server reply too, though only the prefix of that log is
    // checked.
    tray::on_get_active_server(MethodOutcome(HybridValue::string(text)));
    EXPECT_TRUE(tray_logs().back().starts_with("error|get_active_server failed. "));
  }
  EXPECT_EQ(menu(), before);
  // A page event with a bad text is refused by the bridge; the tray hears nothing.
  auto answer = page_event("native::event::clash::modeChanged", "Rule");
  EXPECT_EQ(answer["error"], "unknown mode: Rule");
  EXPECT_EQ(menu(), before);
}

TEST_F(TraySync, AnActiveServerReplyWithoutAValueClearsTheMarks) {
  created(false, "rule", test::three_labels(), "{\"proxyName\":\"PROXY-url-test\"}", false);
  EXPECT_TRUE(marked(id("none", "PROXY-url-test")));
  // A reply with no value clears the active server, and with it every mark.
  tray::on_get_active_server(MethodOutcome(std::nullopt));
  EXPECT_FALSE(marked(id("none", "PROXY-url-test")));
  for (const char* p : {"a", "b", "c"}) EXPECT_FALSE(marked(id("none", p)));
}

TEST_F(TraySync, ClicksBecomePageCalls) {
  created(false, "rule", test::three_labels(), nullptr, false);
  struct Case {
    std::string id;
    std::vector<std::string> calls;
  };
  // The node JSON a click on "b" sends: the fields of b's first item, with a null delay.
  const std::string b =
      R"({"icon":null,"nationName":null,"displayName":"B","proxyName":"b","nodeClass":1,"status":2,"delay":null})";
  // Each id is clicked once, in order, and must produce exactly these calls. proxy_state starts
  // Clash because started is still false.
  const Case cases[] = {
      {"proxy_state", {"app::clash::state::startClash null"}},
      {"mode_rule", {"app::clash::feat::setMode \"rule\""}},
      {"mode_global", {"app::clash::feat::setMode \"global\""}},
      {"delay_test", {"app::core::delayTestAll null"}},
      // The page has not answered the first: the same value is asked for again.
      {"tun", {"app::clash::setEnableTun true"}},
      {"tun", {"app::clash::setEnableTun true"}},
      {id("none", "PROXY-url-test"),
       {R"(app::server::activeServer "{\"isAutoSelect\":true,\"node\":null}")"}},
      {id("game", "PROXY-url-test"),
       {R"(app::server::activeServer "{\"isAutoSelect\":true,\"node\":null}")"}},
      // The label plays no part: the first item named b in group order.
      {id("stream", "b"),
       {"app::server::activeServer " +
        nlohmann::json(R"({"isAutoSelect":false,"node":)" + b + "}").dump()}},
      {id("elsewhere", "b"),
       {"app::server::activeServer " +
        nlohmann::json(R"({"isAutoSelect":false,"node":)" + b + "}").dump()}},
      {id("none", "gone"), {}},
      {"traffic", {}},
      {"proxy_", {}},
      {"proxy_{\"label_code\":\"none\"}", {}},
      {"something else", {}},
  };
  for (const Case& c : cases) {
    const auto before = page_calls().size();
    click(c.id);
    // The id is streamed so a failing case names the click.
    EXPECT_EQ(calls_since(before), c.calls) << c.id;
  }
  // The automatic item while it is already the active one still asks.
  tray::set_active_server("PROXY-url-test");
  auto asked = page_calls().size();
  click(id("none", "PROXY-url-test"));
  EXPECT_THAT(calls_since(asked),
              ElementsAre(R"(app::server::activeServer "{\"isAutoSelect\":true,\"node\":null}")"));

  // Once started, the same proxy_state item asks to stop instead.
  tray::set_started(true);
  const auto before = page_calls().size();
  click("proxy_state");
  EXPECT_THAT(calls_since(before), ElementsAre("app::clash::state::stopClash null"));
  // Clicks ask; the tray's own cells wait for the page.
  EXPECT_FALSE(marked("tun"));
  EXPECT_TRUE(marked("mode_rule"));
}

TEST_F(TraySync, OnlyMenuClicksCount) {
  created(false, "rule", test::three_labels(), nullptr, false);
  const auto before = page_calls().size();
  auto& s = test::shell();
  // Left, right and double clicks on the icon, even one carrying a menu id, are run on the main
  // thread and must call nothing.
  s.run_on_main([&] {
    for (auto kind : {platform::TrayEvent::Kind::LeftClick, platform::TrayEvent::Kind::RightClick,
                      platform::TrayEvent::Kind::DoubleClick}) {
      tray::on_tray_event(platform::AppHandle(&s), platform::TrayEvent{kind, "proxy_state"});
    }
  });
  EXPECT_EQ(page_calls().size(), before);
}

TEST_F(TraySync, OpenWindowShowsTheHiddenWindowWithoutFittingIt) {
  auto& s = test::shell();
  // Any "main" window is removed first so this test builds its own, and it is removed again at the
  // end.
  s.remove_window("main");
  platform::WindowConfig config;
  ASSERT_TRUE(s.build_window(config));
  auto window = s.window("main");
  // The window starts hidden with no recorded calls, so only what the click does is checked.
  window->update([](auto& w) {
    w.visible = false;
    w.calls.clear();
  });
  click("open_window");
  EXPECT_TRUE(window->state().visible);
  // The click only shows the window: no centring or resizing is recorded.
  for (const auto& call : window->state().calls) {
    EXPECT_NE(call, "center");
    EXPECT_NE(call, "set_size");
  }
  s.remove_window("main");
}

}  // namespace
