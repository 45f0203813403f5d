// The tray menu built from the shell's model, its items found by id, the
// clicks, and the window's shortcut table.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QShortcut>

#include "qtshell_harness.hpp"

namespace qtshell_test {
namespace {

using platform::MenuEntry;
using platform::TrayEvent;

// Looks among the application's top-level widgets for the one whose object name marks it as the
// tray menu, and returns null if none matches or it is not a QMenu. The shown code calls it only
// inside on_main, because widgets are read on the main thread.
QMenu* tray_menu() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == "vorabay-tray-menu") {
      if (auto* menu = qobject_cast<QMenu*>(widget)) return menu;
    }
  }
  return nullptr;
}

// The menu as text: "title[*][ (keys)]", "-" for separators, ">title" before a submenu.
std::vector<std::string> describe(QMenu* menu) {
  std::vector<std::string> out;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) {
      out.push_back("-");
    } else if (action->menu() != nullptr) {
      out.push_back(">" + action->text().toStdString());
      for (auto& line : describe(action->menu())) out.push_back("  " + line);
    } else {
      std::string line = action->text().toStdString();
      if (action->isChecked()) line += "*";
      if (!action->shortcut().isEmpty()) {
        line += " (" + action->shortcut().toString(QKeySequence::PortableText).toStdString() + ")";
      }
      out.push_back(line);
    }
  }
  return out;
}

// Reads the menu on the main thread and waits for the text. A missing menu becomes the single line
// "<no menu>", so a comparison fails with a readable value instead of dereferencing null.
std::vector<std::string> current_menu() {
  return on_main([] {
    QMenu* menu = tray_menu();
    return menu ? describe(menu) : std::vector<std::string>{"<no menu>"};
  });
}

// Searches depth first, entering each submenu before comparing the title of the action that holds
// it, and triggers only the first action whose text matches exactly. The match uses the displayed
// text, so doubled ampersands must be passed as displayed. If no title matches, nothing happens,
// and the callers notice through the recorded event count.
void click(const std::string& title) {
  on_main([title] {
    // A std::function is needed so the lambda can call itself. It captures by reference, which is
    // sound because it only runs within this on_main call.
    std::function<bool(QMenu*)> find = [&](QMenu* menu) {
      for (QAction* action : menu->actions()) {
        if (action->menu() != nullptr && find(action->menu())) return true;
        if (action->text().toStdString() == title) {
          action->trigger();
          return true;
        }
      }
      return false;
    };
    if (QMenu* menu = tray_menu()) find(menu);
  });
}

// The shared model: "Rule" and "Server 2" start checked, "Servers" is a submenu, and "Quit"
// carries an accelerator. The third argument shows up as the check mark and the fourth as the keys
// in describe's output.
std::vector<MenuEntry> model() {
  return {MenuEntry::item("open_window", "Open"),
          MenuEntry::separator(),
          MenuEntry::item("mode_rule", "Rule", true),
          MenuEntry::item("mode_global", "Global"),
          MenuEntry::submenu("Servers", {MenuEntry::item("s1", "Server 1"),
                                         MenuEntry::item("s2", "Server 2", true)}),
          MenuEntry::item("quit", "Quit", false, "CmdOrControl+Q")};
}

// Item handles are looked up by id, and changes made through them show in the menu at once. Once a
// new model replaces the menu, a handle from the old one reports an error instead of changing
// anything.
TEST(TrayTest, MenuFollowsTheModelAndItemsAreFoundById) {
  ASSERT_TRUE(harness().shell->tray_set_menu(model()));
  EXPECT_EQ(current_menu(),
            (std::vector<std::string>{"Open", "-", "Rule*", "Global", ">Servers", "  Server 1",
                                      "  Server 2*", "Quit (Ctrl+Q)"}));
  auto s2 = harness().shell->tray_item("s2");
  auto global = harness().shell->tray_item("mode_global");
  ASSERT_TRUE(s2 && global);
  EXPECT_EQ(s2->id(), "s2");
  EXPECT_TRUE(s2->set_selected(false));
  EXPECT_TRUE(s2->set_title("Server Two 120ms"));
  EXPECT_TRUE(global->set_selected(true));
  EXPECT_EQ(current_menu(),
            (std::vector<std::string>{"Open", "-", "Rule*", "Global*", ">Servers", "  Server 1",
                                      "  Server Two 120ms", "Quit (Ctrl+Q)"}));
  EXPECT_FALSE(harness().shell->tray_item("missing"));
  EXPECT_TRUE(harness().shell->tray_set_title("up 1 KB/s"));

  // A new model drops the old items.
  ASSERT_TRUE(harness().shell->tray_set_menu({MenuEntry::item("open_window", "Open")}));
  // s2 was taken from the previous menu, and its id is not in the new one, so the call fails and
  // names the id.
  auto stale = s2->set_title("again");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "tray item not found: s2");
}

// The id-based setters return true or false, and false means no item in the current menu has that
// id.
TEST(TrayTest, AnItemIsFoundAndChangedInOneStepOrReportedMissing) {
  auto& shell = *harness().shell;
  ASSERT_TRUE(shell.tray_set_menu(model()));
  EXPECT_EQ(shell.tray_set_item_title("s1", "Server 1 42ms"), true);
  EXPECT_EQ(shell.tray_set_item_selected("mode_rule", false), true);
  EXPECT_EQ(shell.tray_set_item_selected("s1", true), true);
  EXPECT_EQ(shell.tray_set_item_title("missing", "x"), false);
  EXPECT_EQ(shell.tray_set_item_selected("missing", true), false);
  // Checking s1 leaves s2 checked, so the items do not act as a radio group and each mark is set
  // on its own.
  EXPECT_EQ(current_menu(),
            (std::vector<std::string>{"Open", "-", "Rule", "Global", ">Servers", "  Server 1 42ms*",
                                      "  Server 2*", "Quit (Ctrl+Q)"}));
  // The marks stay the model's after a click, and the old menu's ids are gone.
  harness().clear_events();
  // The title was changed, but the click still reports the id "s1", because ids do not follow
  // titles.
  click("Server 1 42ms");
  ASSERT_EQ(harness().tray_events().size(), 1u);
  EXPECT_EQ(harness().tray_events()[0].id, "s1");
  ASSERT_TRUE(shell.tray_set_menu({MenuEntry::item("open_window", "Open")}));
  EXPECT_EQ(shell.tray_set_item_title("s1", "again"), false);
}

// Redraws in menu order, out of it, and of an id that is in the menu twice:
// that one always reaches its first item, even right after the item before
// its second.
TEST(TrayTest, ARepeatedIdReachesItsFirstItemInEveryOrder) {
  // In the menu "a", "b", "a", "c", only the first "a" is ever redrawn. Tracing the redraws, A1,
  // A2 and A3 all land on position 0, B1 and B2 on position 1, and C1 and C2 on position 3. That
  // leaves "A again" untouched.
  auto& shell = *harness().shell;
  ASSERT_TRUE(shell.tray_set_menu({MenuEntry::item("a", "A"), MenuEntry::item("b", "B"),
                                   MenuEntry::item("a", "A again"), MenuEntry::item("c", "C")}));
  const std::vector<std::pair<std::string, std::string>> redraws = {
      {"a", "A1"}, {"b", "B1"}, {"a", "A2"}, {"c", "C1"}, {"b", "B2"}, {"c", "C2"}, {"a", "A3"}};
  for (const auto& [id, title] : redraws) EXPECT_EQ(shell.tray_set_item_title(id, title), true);
  EXPECT_EQ(current_menu(), (std::vector<std::string>{"A3", "B2", "A again", "C2"}));
}

// Clicks are reported in order as MenuItemClick with the item's id. The marks afterwards still
// match the model ("Rule*", "Server 2*", "Global" unchecked), so a click does not toggle a check.
TEST(TrayTest, ClicksReportTheIdAndLeaveTheMarksToTheModel) {
  ASSERT_TRUE(harness().shell->tray_set_menu(model()));
  harness().clear_events();
  click("Rule");
  click("Global");
  click("Server 1");
  ASSERT_EQ(harness().tray_events().size(), 3u);
  std::vector<std::string> ids;
  for (const auto& event : harness().tray_events()) {
    EXPECT_EQ(event.kind, TrayEvent::Kind::MenuItemClick);
    ids.push_back(event.id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"mode_rule", "mode_global", "s1"}));
  EXPECT_EQ(current_menu(),
            (std::vector<std::string>{"Open", "-", "Rule*", "Global", ">Servers", "  Server 1",
                                      "  Server 2*", "Quit (Ctrl+Q)"}));
}

// The on_tray hook in main answers "rebuild" by setting a new menu while that same click is being
// handled. The test checks that the replacement shows and that its item can be found by id.
TEST(TrayTest, AClickMayReplaceTheMenuItCameFrom) {
  ASSERT_TRUE(harness().shell->tray_set_menu({MenuEntry::item("rebuild", "Rebuild")}));
  click("Rebuild");
  EXPECT_EQ(current_menu(), (std::vector<std::string>{"Fresh"}));
  EXPECT_TRUE(harness().shell->tray_item("fresh"));
}

// One menu for the process's life, refilled by every build: a panel keeps
// the menu it found when the icon appeared. A widget menu takes "&" as its
// mark, so each one of a title is doubled; the Quit keys stay.
TEST(TrayTest, EveryBuildRefillsTheOneMenuWithTitlesAsGiven) {
  // The menu pointer is captured before any build, and compared after two builds to show that
  // builds reuse this one object.
  auto& shell = *harness().shell;
  QMenu* const first = on_main([] { return tray_menu(); });
  ASSERT_NE(first, nullptr) << "the menu is there before any build";
  ASSERT_TRUE(shell.tray_set_menu(model()));
  ASSERT_TRUE(shell.tray_set_menu(
      {MenuEntry::submenu("R&D_Labels",
                          {MenuEntry::item("t", "Tom & Jerry_1"), MenuEntry::item("x", "__x")}),
       MenuEntry::separator(), MenuEntry::item("quit", "Quit", false, "CmdOrControl+Q")}));
  EXPECT_EQ(on_main([] { return tray_menu(); }), first);
  // Counts the widgets that carry the tray menu's object name, to show that builds never add a
  // second one.
  EXPECT_EQ(on_main([] {
              int menus = 0;
              for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == "vorabay-tray-menu") ++menus;
              }
              return menus;
            }),
            1);
  // Each "&" in a given title is doubled in the action text: "R&D_Labels" becomes "R&&D_Labels"
  // and "Tom & Jerry_1" becomes "Tom && Jerry_1". Underscores are left as they are.
  EXPECT_EQ(current_menu(), (std::vector<std::string>{">R&&D_Labels", "  Tom && Jerry_1", "  __x",
                                                      "-", "Quit (Ctrl+Q)"}));
  // The same doubling applies to later title changes: "A&&B", with two ampersands, is shown with
  // four.
  EXPECT_EQ(shell.tray_set_item_title("x", "A&&B"), true);
  EXPECT_EQ(current_menu(), (std::vector<std::string>{">R&&D_Labels", "  Tom && Jerry_1",
                                                      "  A&&&&B", "-", "Quit (Ctrl+Q)"}));
  harness().clear_events();
  // The click matches on the displayed, doubled title, and the event still carries the model's id
  // "t".
  click("Tom && Jerry_1");
  ASSERT_EQ(harness().tray_events().size(), 1u);
  EXPECT_EQ(harness().tray_events()[0].id, "t");
}

// Registration is keyed by the parsed keys, so "Ctrl+Q" counts as registered after
// "CmdOrControl+Q", and a second registration of the same keys fails.
TEST(ShortcutTest, RegisterQueryTriggerAndUnregister) {
  auto& shell = *harness().shell;
  EXPECT_EQ(shell.shortcut_is_registered("CmdOrControl+Q"), false);
  // fired is atomic because the callback runs on the main thread while this driver thread reads
  // it.
  std::atomic<int> fired{0};
  ASSERT_TRUE(shell.shortcut_register("CmdOrControl+Q", [&] { ++fired; }));
  EXPECT_EQ(shell.shortcut_is_registered("CmdOrControl+Q"), true);
  EXPECT_EQ(shell.shortcut_is_registered("Ctrl+Q"), true) << "the same keys";
  EXPECT_FALSE(shell.shortcut_register("CmdOrControl+Q", [] {}));
  // Finds enabled Ctrl+Q QShortcut children of the main window and fires each by emitting its
  // activated signal directly. The test expects exactly one, and one call of the callback.
  const int shortcuts = on_main([] {
    int found = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() != "main") continue;
      for (QShortcut* shortcut : widget->findChildren<QShortcut*>()) {
        if (shortcut->key() == QKeySequence("Ctrl+Q") && shortcut->isEnabled()) {
          ++found;
          emit shortcut->activated();
        }
      }
    }
    return found;
  });
  EXPECT_EQ(shortcuts, 1);
  EXPECT_EQ(fired, 1);
  ASSERT_TRUE(shell.shortcut_unregister("CmdOrControl+Q"));
  EXPECT_EQ(shell.shortcut_is_registered("CmdOrControl+Q"), false);
  // Unregistering keys that are no longer registered still succeeds.
  EXPECT_TRUE(shell.shortcut_unregister("CmdOrControl+Q")) << "nothing left to remove";
  // An accelerator that ends in "+" with no key fails to parse, and the error repeats the text as
  // given.
  auto bad = shell.shortcut_register("CmdOrControl+", [] {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid accelerator: CmdOrControl+");
}

}  // namespace
}  // namespace qtshell_test
