// The tray menu built from the page's server lists, and what each setter redraws.
#include "core/tray/menu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "clash/traffic/traffic.hpp"
#include "core/hybrid/hybrid_value.hpp"
#include "core/hybrid/servers.hpp"
#include "core/tray/proxy_menu.hpp"
#include "core/tray/state.hpp"
#include "core/tray/title.hpp"
#include "tray_harness.hpp"

namespace {

namespace tray = app::core::tray;
using app::clash::config::Mode;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using test::id;
// Id of the automatic item under the "none" label; "PROXY-url-test" is also the name
// set_active_server takes to mark it.
const std::string kAuto = id("none", "PROXY-url-test");

// Only the parsed labels reach the builder, and value() is taken unchecked, so every list a test
// passes here must parse.
void build(const std::string& servers_json) {
  tray::build_tray_menu(app::core::hybrid::parse_servers(servers_json).value().labels);
}

// The fixture from the harness gives menu(), title(), marked(), page_calls() and answer(); these
// tests add no setup of their own.
class TrayMenu : public test::Tray {};

// three_labels() lists A, B-VIP and C-SVIP(Locked) under "none", B-VIP and D under "stream", and E
// under "game". In menu(), ">" opens a submenu, "-" is a separator, and each depth adds two
// spaces. A node line is its indent, then the six-character delay column, a tab and the name. So
// "A" under All Servers is 4 + 6 = 10 spaces before the tab.
TEST_F(TrayMenu, ThreeLabelsTopToBottomWithOneDelayCallPerNode) {
  build(test::three_labels());
  EXPECT_THAT(menu(), ElementsAreArray<std::string>({
                          "Dashboard",
                          "-",
                          "Tap to connect",
                          "-",
                          "Smart Mode",
                          "Global Mode",
                          "-",
                          ">Servers",
                          "  Auto Match",
                          "  >All Servers",
                          "          \tA",
                          "          \tB-VIP",
                          "          \tC-SVIP(Locked)",
                          "  >Streaming",
                          "          \tB-VIP",
                          "          \tD",
                          "  >Gaming",
                          "          \tE",
                          "Delay Check",
                          "-",
                          "TUN Mode",
                          "-",
                          "Upload: 0B/s Download: 0B/s",
                          "-",
                          "Quit (CmdOrControl+Q)",
                      }));
  // Building asks the page for one delay per item, label by label and node by node, so "b" is
  // asked once for each of its two labels.
  std::vector<std::string> asked;
  for (const auto& call : page_calls()) {
    EXPECT_EQ(call.name, "app::core::getNodeDelay");
    asked.push_back(call.param.get<std::string>());
  }
  EXPECT_THAT(asked, ElementsAre("a", "b", "c", "b", "d", "e"));
  // title() has no indentation: a node with no delay yet shows six blanks before the tab.
  EXPECT_EQ(title(id("stream", "d")), "      \tD");
  EXPECT_EQ(title(kAuto), "Auto Match");
}

// With a single label its nodes sit directly under Servers at depth one (2 + 6 = 8 spaces) with no
// submenu of their own; Auto Match stays first.
TEST_F(TrayMenu, OneLabelFollowsTheAutomaticItemAndNoneLeavesItAlone) {
  build(test::servers(
      {test::label("vip", "VIP only", {{test::node("A", "a")}, {test::node("B", "b")}})}));
  auto lines = menu();
  auto at = std::find(lines.begin(), lines.end(), ">Servers");
  ASSERT_NE(at, lines.end());
  EXPECT_THAT(std::vector<std::string>(at, at + 5),
              ElementsAre(">Servers", "  Auto Match", "        \tA", "        \tB", "Delay Check"));

  // With no labels at all, Servers holds only the automatic item.
  build(test::servers({}));
  lines = menu();
  at = std::find(lines.begin(), lines.end(), ">Servers");
  ASSERT_NE(at, lines.end());
  EXPECT_THAT(std::vector<std::string>(at, at + 3),
              ElementsAre(">Servers", "  Auto Match", "Delay Check"));
}

// Only the exact code "none" takes the "All Servers" title, whatever its name; "None" differs in
// case and keeps its own name, and a label whose only group has no nodes still gets a submenu.
TEST_F(TrayMenu, ALabelCodedNoneIsTitledAllServers) {
  build(test::servers({test::label("none", "whatever", {{test::node("A", "a")}}),
                       test::label("None", "Kept", {{}})}));
  EXPECT_THAT(menu(), ::testing::Contains("  >All Servers"));
  EXPECT_THAT(menu(), ::testing::Contains("  >Kept"));
}

// With no menu built yet, menu() reports "<no menu>": each setter stores its value, and the first
// build draws every stored value, marking "b" under both labels it appears in.
TEST_F(TrayMenu, SettersBeforeTheFirstListOnlyStoreAndTheBuildDrawsThem) {
  tray::set_started(true);
  tray::set_mode(Mode::global);
  tray::set_enable_tun(true);
  tray::set_active_server("b");
  tray::update_traffic({1536, 0});
  EXPECT_THAT(menu(), ElementsAre("<no menu>"));

  build(test::three_labels());
  EXPECT_EQ(title("proxy_state"), "Tap to disconnect");
  EXPECT_FALSE(marked("mode_rule"));
  EXPECT_TRUE(marked("mode_global"));
  EXPECT_TRUE(marked("tun"));
  EXPECT_TRUE(marked(id("none", "b")));
  EXPECT_TRUE(marked(id("stream", "b")));
  EXPECT_FALSE(marked(id("none", "a")));
  EXPECT_FALSE(marked(kAuto));
}

// The steps run in order on one menu, so each row checks the state left by all the setters before
// it. Setting TUN on twice keeps it on, and direct mode clears both mode marks.
TEST_F(TrayMenu, StateItemsAfterEverySetter) {
  build(test::three_labels());
  struct Step {
    std::function<void()> set;
    const char* proxy_state;
    bool rule, global, tun;
  };
  for (const Step& s : {
           Step{[] {}, "Tap to connect", false, false, false},
           Step{[] { tray::set_mode(Mode::rule); }, "Tap to connect", true, false, false},
           Step{[] { tray::set_started(true); }, "Tap to disconnect", true, false, false},
           Step{[] { tray::set_mode(Mode::global); }, "Tap to disconnect", false, true, false},
           Step{[] { tray::set_enable_tun(true); }, "Tap to disconnect", false, true, true},
           Step{[] { tray::set_enable_tun(true); }, "Tap to disconnect", false, true, true},
           Step{[] { tray::set_mode(Mode::direct); }, "Tap to disconnect", false, false, true},
           Step{[] { tray::set_started(false); }, "Tap to connect", false, false, true},
           Step{[] { tray::set_enable_tun(false); }, "Tap to connect", false, false, false},
       }) {
    s.set();
    EXPECT_EQ(title("proxy_state"), s.proxy_state);
    EXPECT_EQ(marked("mode_rule"), s.rule);
    EXPECT_EQ(marked("mode_global"), s.global);
    EXPECT_EQ(marked("tun"), s.tun);
  }
}

TEST_F(TrayMenu, ActiveServerMarks) {
  build(test::three_labels());
  // Reads the six marks in a fixed order, as "*" for marked and "." for not, to show one whole
  // column per step.
  auto marks = [&] {
    std::vector<std::string> out;
    for (const auto& i : {kAuto, id("none", "a"), id("none", "b"), id("stream", "b"),
                          id("stream", "d"), id("game", "e")}) {
      out.push_back(marked(i) ? "*" : ".");
    }
    return out;
  };
  EXPECT_THAT(marks(), ElementsAre(".", ".", ".", ".", ".", "."));
  // A proxy name marks every item of that name in every label, and it clears the mark of whatever
  // was active before.
  tray::set_active_server("b");
  EXPECT_THAT(marks(), ElementsAre(".", ".", "*", "*", ".", "."));
  tray::set_active_server("PROXY-url-test");
  EXPECT_THAT(marks(), ElementsAre("*", ".", ".", ".", ".", "."));
  tray::set_active_server("e");
  EXPECT_THAT(marks(), ElementsAre(".", ".", ".", ".", ".", "*"));
  // Both no server and a name no item carries leave every item unmarked.
  tray::set_active_server(std::nullopt);
  EXPECT_THAT(marks(), ElementsAre(".", ".", ".", ".", ".", "."));
  tray::set_active_server("not listed");
  EXPECT_THAT(marks(), ElementsAre(".", ".", ".", ".", ".", "."));
}

// The six calls come in build order a, b, c, b, d, e, so calls[3] is the second request for b. 42
// shows as " 42ms ", and 1234.9 is cut to 1234 rather than rounded. A string reply or an error
// changes nothing, and 1e30 ends as 9223372036854775807, which overruns the six-character column
// unpadded.
TEST_F(TrayMenu, DelayRepliesFillTheColumns) {
  build(test::three_labels());
  auto calls = page_calls("app::core::getNodeDelay");
  ASSERT_EQ(calls.size(), 6u);
  answer(calls[0].id, 42);          // a
  answer(calls[1].id, 1234.9);      // b, both labels
  answer(calls[2].id, "12");        // c: a String is no delay
  answer_error(calls[4].id, "no");  // d: an error changes nothing
  answer(calls[5].id, 1e30);        // e
  EXPECT_EQ(title(id("none", "a")), " 42ms \tA");
  EXPECT_EQ(title(id("none", "b")), "1234ms\tB-VIP");
  EXPECT_EQ(title(id("stream", "b")), "1234ms\tB-VIP");
  EXPECT_EQ(title(id("none", "c")), "      \tC-SVIP(Locked)");
  EXPECT_EQ(title(id("stream", "d")), "      \tD");
  EXPECT_EQ(title(id("game", "e")), "9223372036854775807ms\tE");
  // A reply without a value clears the delay again.
  answer(calls[3].id, nullptr);
  EXPECT_EQ(title(id("none", "b")), "      \tB-VIP");
  EXPECT_EQ(title(id("stream", "b")), "      \tB-VIP");
  // None of these replies, the string and the error included, writes a log line.
  EXPECT_THAT(tray_logs(), IsEmpty());
}

// Within one group only the first item of a proxy name takes its delay: the second "a" in X stays
// at -3. The first "a" of group Y also takes the 7.
TEST_F(TrayMenu, OnlyTheFirstItemOfAGroupTakesTheDelay) {
  build(test::servers({test::label("x", "X", {{test::node("A1", "a"), test::node("A2", "a")}}),
                       test::label("y", "Y", {{test::node("A3", "a")}})}));
  tray::set_node_delay("a", 7);
  // lock_server_menu hands back the model while holding its lock. The test checks it is there,
  // then dereferences it twice to reach the groups.
  auto groups = tray::lock_server_menu();
  ASSERT_TRUE(groups);
  EXPECT_EQ((**groups)[0].items[0].delay, 7);
  EXPECT_EQ((**groups)[0].items[1].delay, -3);
  EXPECT_EQ((**groups)[1].items[0].delay, 7);
}

// The model is written over the last one: a changed list leaves nothing of
// the old one behind, neither items, ids, delays nor lookups.
TEST_F(TrayMenu, ARebuildOverAnotherListKeepsNothingOfIt) {
  // In the second list, b comes first in X, and c and a change groups.
  build(test::servers({test::label("x", "X", {{test::node("A", "a"), test::node("B", "b")}}),
                       test::label("y", "Y", {{test::node("C", "c")}}),
                       test::label("w", "W", {{test::node("D", "d")}})}));
  tray::set_node_delay("a", 5);
  tray::set_node_delay("c", 6);
  build(test::servers({test::label("x", "X", {{test::node("B", "b"), test::node("C", "c")}}),
                       test::label("z", "Z", {{test::node("A", "a")}})}));
  // Only delays set after the rebuild show: a's 5 and c's 6 belong to the old model.
  tray::set_node_delay("c", 7);
  tray::set_node_delay("a", 8);
  {
    auto groups = tray::lock_server_menu();
    ASSERT_TRUE(groups);
    ASSERT_EQ((*groups)->size(), 2u);
    const auto& x = (**groups)[0].items;
    const auto& z = (**groups)[1].items;
    ASSERT_EQ(x.size(), 2u);
    ASSERT_EQ(z.size(), 1u);
    EXPECT_EQ(x[0].node.proxy_name, "b");
    EXPECT_EQ(x[0].delay, -3);
    EXPECT_EQ(x[1].node.proxy_name, "c");
    EXPECT_EQ(x[1].delay, 7);
    EXPECT_EQ(z[0].delay, 8);
    // first_item of X no longer knows "a", which has moved to Z.
    EXPECT_EQ((**groups)[0].first_item.count("a"), 0u);
  }
  EXPECT_EQ(title(id("x", "b")), "      \tB");
  // Short delays are padded to six characters with the extra blank on the right: "7ms" becomes "
  // 7ms  ", "42ms" becomes " 42ms ", and "120ms" becomes "120ms ".
  EXPECT_EQ(title(id("x", "c")), " 7ms  \tC");
  EXPECT_EQ(title(id("z", "a")), " 8ms  \tA");
  // Ids of the old list that the new one lacks resolve to no item at all.
  EXPECT_EQ(title(id("x", "a")), "<missing>");
  EXPECT_EQ(title(id("y", "c")), "<missing>");

  // The same list again: every item is found by its id as before.
  build(test::servers({test::label("x", "X", {{test::node("B", "b"), test::node("C", "c")}}),
                       test::label("z", "Z", {{test::node("A", "a")}})}));
  tray::set_node_delay("c", 9);
  EXPECT_EQ(title(id("x", "c")), " 9ms  \tC");
  EXPECT_EQ(title(id("x", "b")), "      \tB");
}

// Started, mode, TUN and the active server come from the stored state and survive the rebuild;
// node delays do not.
TEST_F(TrayMenu, ARebuildKeepsWhatThePageReported) {
  build(test::three_labels());
  tray::set_started(true);
  tray::set_mode(Mode::rule);
  tray::set_enable_tun(true);
  tray::set_active_server("d");
  tray::set_node_delay("d", 80);
  EXPECT_EQ(title(id("stream", "d")), " 80ms \tD");

  build(test::servers({test::label("stream", "Streaming", {{test::node("D", "d")}}),
                       test::label("game", "Gaming", {{test::node("E", "e")}})}));
  EXPECT_EQ(title("proxy_state"), "Tap to disconnect");
  EXPECT_TRUE(marked("mode_rule"));
  EXPECT_TRUE(marked("tun"));
  EXPECT_TRUE(marked(id("stream", "d")));
  // Delays start over and come from the new round of replies.
  EXPECT_EQ(title(id("stream", "d")), "      \tD");
  // The first build asked six delays and the second asks for d and e: 6 + 2.
  EXPECT_EQ(page_calls("app::core::getNodeDelay").size(), 6u + 2u);
}

TEST_F(TrayMenu, TheTrafficLine) {
  // Building draws the traffic line from the stream's latest sample through traffic_line(), not
  // from this earlier update.
  tray::update_traffic({1, 2});
  build(test::three_labels());
  // Before the first sample of the stream, or its latest.
  const auto latest = app::clash::traffic::latest();
  EXPECT_EQ(title("traffic"), tray::traffic_line(latest));
  tray::update_traffic({1536, 0});
  // Units step by 1024 with one decimal, and a trailing ".0" is dropped: 1536 gives 1.5KB and
  // 1048576 gives 1MB. 12345678 / 1048576 = 11.77 gives 11.8MB.
  EXPECT_EQ(title("traffic"), "Upload: 1.5KB/s Download: 0B/s");
  tray::update_traffic({12345678, 1048576});
  EXPECT_EQ(title("traffic"), "Upload: 11.8MB/s Download: 1MB/s");
}

TEST_F(TrayMenu, AFailedInstallIsLoggedAndDrawsNoStateItems) {
  // When installing the menu fails, there is one error log and no menu, but the server model is
  // still replaced with the three groups.
  test::shell().set_failing("tray_set_menu", true);
  build(test::three_labels());
  EXPECT_THAT(menu(), ElementsAre("<no menu>"));
  EXPECT_THAT(tray_logs(), ElementsAre("error|tray_set_menu failed"));
  // The model is replaced all the same.
  auto groups = tray::lock_server_menu();
  ASSERT_TRUE(groups);
  EXPECT_EQ((*groups)->size(), 3u);
}

// held makes sure the other thread owns the mode lock before set_started runs. release is only set
// after set_started returns, so its whole wait finds the lock taken and times out.
TEST_F(TrayMenu, ALockThatRunsOutSkipsTheRedrawAndIsLogged) {
  build(test::three_labels());
  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    auto guard = tray::TrayState::global().mode.lock("test");
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  tray::set_started(true);
  release.set_value();
  holder.join();
  // The value is stored; only its redraw was skipped.
  EXPECT_EQ(title("proxy_state"), "Tap to connect");
  EXPECT_THAT(tray_logs(), ElementsAre("error|lock timeout: tray::MODE"));
  tray::update_state_items();
  EXPECT_EQ(title("proxy_state"), "Tap to disconnect");
}

}  // namespace
