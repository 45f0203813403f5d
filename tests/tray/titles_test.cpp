// Byte counts, the server item's title, item ids and the delay reply's number.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/tray/menu.hpp"
#include "core/tray/proxy_menu.hpp"
#include "core/tray/title.hpp"
#include "utils/locale.hpp"

namespace {

using app::core::tray::delay_column;
using app::core::tray::delay_from_number;
using app::core::tray::format_bytes;
using app::core::tray::ProxyMenu;
using app::core::tray::server_item_title;
using app::core::tray::TrayServerItem;

TEST(TrayBytes, FormatBytes) {
  struct Case {
    std::uint64_t n;
    const char* text;
  };
  for (const Case& c : {
           Case{0, "0B"},
           Case{999, "999B"},
           Case{1000, "1000B"},
           Case{1023, "1023B"},
           Case{1024, "1KB"},
           Case{1536, "1.5KB"},
           Case{10000, "9.77KB"},
           Case{12641, "12.3KB"},
           Case{12642, "12.4KB"},
           Case{123456, "121KB"},
           Case{1048000, "1023KB"},
           Case{1048575, "1023KB"},
           Case{1048576, "1MB"},
           Case{1234567, "1.18MB"},
           Case{12345678, "11.8MB"},
           Case{1073741824, "1GB"},
           Case{1099511627776ull * 1000, "1000TB"},
           Case{std::numeric_limits<std::uint64_t>::max(), "16EB"},
       }) {
    EXPECT_EQ(format_bytes(c.n), c.text) << c.n;
  }
}

TEST(TrayTitle, DelayColumn) {
  struct Case {
    std::int64_t d;
    const char* column;
  };
  for (const Case& c : {
           Case{-3, "      "},
           Case{-2, "      "},
           Case{-1, " -1ms "},
           Case{-7, " -7ms  "},
           Case{0, " 0ms  "},
           Case{9, " 9ms  "},
           Case{10, " 10ms "},
           Case{99, " 99ms "},
           Case{100, "100ms "},
           Case{999, "999ms "},
           Case{1000, "1000ms"},
           Case{9999, "9999ms"},
           Case{12345, "12345ms"},
       }) {
    EXPECT_EQ(delay_column(c.d), c.column) << c.d;
  }
  for (std::int64_t d = -3; d <= 9999; ++d) ASSERT_EQ(delay_column(d).size(), 6u) << d;
}

TrayServerItem item(const char* name, std::uint8_t node_class, std::uint8_t status,
                    std::int64_t delay) {
  TrayServerItem out;
  out.node.display_name = name;
  out.node.proxy_name = std::string(name) + "_p";
  out.node.node_class = static_cast<app::core::hybrid::NodeClass>(node_class);
  out.node.status = static_cast<app::core::hybrid::NodeStatus>(status);
  out.delay = delay;
  return out;
}

TEST(TrayTitle, ServerItemTitle) {
  app::utils::locale::reset_for_tests();
  EXPECT_EQ(server_item_title(item("Tokyo 01", 1, 0, 42)), " 42ms \tTokyo 01-VIP(Locked)");
  EXPECT_EQ(server_item_title(item("Seoul", 0, 2, -3)), "      \tSeoul");
  EXPECT_EQ(server_item_title(item("Paris", 2, 1, 1500)), "1500ms\tParis-SVIP");
  app::utils::locale::choose_locale("zh-Hant-TW");
  EXPECT_EQ(server_item_title(item("東京", 2, 0, -1)), " -1ms \t東京-SVIP(待解鎖)");
  app::utils::locale::reset_for_tests();
}

TEST(TrayIds, ServerItemIdsBothWays) {
  EXPECT_EQ(ProxyMenu::to_menu_id("none", "PROXY-url-test"),
            R"(proxy_{"label_code":"none","proxy_name":"PROXY-url-test"})");
  EXPECT_EQ(ProxyMenu::to_menu_id("a\"b", "c\\d\n東"),
            R"(proxy_{"label_code":"a\"b","proxy_name":"c\\d\n東"})");
  for (auto [code, name] : {std::pair{"none", "Tokyo_1"}, std::pair{"", ""},
                            std::pair{"x\"\\\t", "{\"label_code\":1}"}}) {
    auto back = ProxyMenu::from_menu_id(ProxyMenu::to_menu_id(code, name));
    ASSERT_TRUE(back) << code << " " << name;
    EXPECT_EQ(*back, (ProxyMenu{code, name}));
  }
}

TEST(TrayIds, WhatCountsAsAServerItem) {
  struct Case {
    const char* id;
    std::optional<ProxyMenu> menu;
  };
  for (const Case& c : {
           Case{R"(proxy_{"proxy_name":"b","label_code":"a"})", ProxyMenu{"a", "b"}},
           Case{R"(proxy_["a","b"])", ProxyMenu{"a", "b"}},
           Case{R"(proxy_{"label_code":"a","proxy_name":"b","x":[1]} )", ProxyMenu{"a", "b"}},
           Case{"proxy_[\"a\",\"b\"]\n\t ", ProxyMenu{"a", "b"}},
           Case{"proxy_", std::nullopt},
           Case{"proxy", std::nullopt},
           Case{"", std::nullopt},
           Case{"traffic", std::nullopt},
           Case{"open_window", std::nullopt},
           Case{R"(proxy_{"label_code":"a"})", std::nullopt},
           Case{R"(proxy_{"label_code":"a","proxy_name":"b","proxy_name":"c"})", std::nullopt},
           Case{R"(proxy_["a"])", std::nullopt},
           Case{R"(proxy_["a","b","c"])", std::nullopt},
           Case{R"(proxy_["a",1])", std::nullopt},
           Case{R"(proxy_{"label_code":"a","proxy_name":"b"}x)", std::nullopt},
           Case{R"(proxy_{"label_code":"a","proxy_name":"b"}{})", std::nullopt},
           Case{R"(Proxy_["a","b"])", std::nullopt},
           Case{"proxy_not json", std::nullopt},
       }) {
    EXPECT_EQ(ProxyMenu::from_menu_id(c.id), c.menu) << c.id;
  }
}

TEST(TrayDelay, ReplyNumberToDelay) {
  using Limits = std::numeric_limits<std::int64_t>;
  struct Case {
    double x;
    std::int64_t delay;
  };
  for (const Case& c : {
           Case{42, 42},
           Case{42.9, 42},
           Case{-0.7, 0},
           Case{-1.9, -1},
           Case{1e30, Limits::max()},
           Case{-1e30, Limits::min()},
           Case{9223372036854775808.0, Limits::max()},
           Case{-9223372036854775808.0, Limits::min()},
           Case{std::numeric_limits<double>::infinity(), Limits::max()},
           Case{-std::numeric_limits<double>::infinity(), Limits::min()},
           Case{std::nan(""), 0},
       }) {
    EXPECT_EQ(delay_from_number(c.x), c.delay) << c.x;
  }
}

}  // namespace
