// Menu titles show exactly as the page gave them, in a widget menu and in
// a menu exported over D-Bus.
#include <gtest/gtest.h>

#include <string>

#include "platform/qt/qt_tray.hpp"

namespace {

using platform::qt::menu_text;
using platform::qt::MenuMarks;

// What Qt hands on of an exported title: its first "&", unless last, as "_".
std::string exported(std::string text) {
  const auto at = text.find('&');
  if (at != std::string::npos && at + 1 < text.size()) text[at] = '_';
  return text;
}

// What a menu client draws of a label: "__" is one "_", "_x" marks x.
std::string drawn(const std::string& label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_' && i + 1 < label.size()) ++i;
    out += label[i];
  }
  return out;
}

TEST(MenuText, MarksAreEscapedForEachKindOfMenu) {
  struct Case {
    const char* title;
    const char* widget;
    const char* exported;
  };
  for (const Case& c : {
           Case{"Dashboard", "Dashboard", "Dashboard"},
           Case{"R&D_Labels", "R&&D_Labels", "R&&D__Labels"},
           Case{"Tom & Jerry_1", "Tom && Jerry_1", "Tom && Jerry__1"},
           Case{"A&&B", "A&&&&B", "A&&&B"},
           Case{"__x", "__x", "____x"},
           Case{"&", "&&", "&&"},
           Case{" 42ms \tTokyo_01-VIP(Locked)", " 42ms \tTokyo_01-VIP(Locked)",
                " 42ms \tTokyo__01-VIP(Locked)"},
           Case{"打開&面板_", "打開&&面板_", "打開&&面板__"},
           Case{"", "", ""},
       }) {
    EXPECT_EQ(menu_text(c.title, MenuMarks::Widget).toStdString(), c.widget) << c.title;
    EXPECT_EQ(menu_text(c.title, MenuMarks::Exported).toStdString(), c.exported) << c.title;
  }
}

TEST(MenuText, AnExportedTitleReachesAMenuClientUnchanged) {
  for (const char* title : {"R&D_Labels", "Tom & Jerry_1", "A&&B", "__x", "R&D_1", "&", "x&", "&&&",
                            "_&_", "_", "a_", "&_&_", "Upload: 1.5KB/s Download: 0B/s"}) {
    const std::string text = menu_text(title, MenuMarks::Exported).toStdString();
    EXPECT_EQ(drawn(exported(text)), title) << text;
  }
}

}  // namespace
