// The tray's text table, the choice of its locale and the lookup.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui_language.hpp"
#include "utils/i18n.hpp"
#include "utils/locale.hpp"

namespace {

using app::utils::i18n::load_translations;
using app::utils::i18n::replace_placeholders;
using app::utils::i18n::translate;
using app::utils::locale::locale_for;

// There are four locales with 14 texts each, and every English key must be present in every one.
TEST(TrayTexts, EveryKeyIsInAllFourLocales) {
  const auto& table = load_translations();
  ASSERT_EQ(table.size(), 4u);
  for (const auto& [locale, texts] : table) {
    EXPECT_EQ(texts.size(), 14u) << locale;
    for (const auto& [key, text] : table.at("en")) {
      EXPECT_TRUE(texts.contains(key)) << locale << " lacks " << key;
    }
  }
}

// The whole table, cell by cell.
TEST(TrayTexts, TheFullTable) {
  struct Row {
    const char* key;
    const char* en;
    const char* zh;
    const char* zh_hk;
    const char* zh_tw;
  };
  const Row rows[] = {
      {"open_window", "Dashboard", "打开面板", "打開面板", "打開面板"},
      {"start_proxy", "Tap to connect", "一键连接", "一鍵連接", "一鍵連接"},
      {"stop_proxy", "Tap to disconnect", "断开连接", "斷開連接", "斷開連接"},
      {"mode_rule", "Smart Mode", "智能模式", "智能模式", "智慧模式"},
      {"mode_global", "Global Mode", "全局模式", "全局模式", "全局模式"},
      {"server_list", "Servers", "选择线路", "選擇線路", "選擇線路"},
      {"server_name_url_test", "Auto Match", "自动匹配", "自動匹配", "自動匹配"},
      {"server_label_none", "All Servers", "所有线路", "所有線路", "所有線路"},
      {"server_list_lock", "(Locked)", "(待解锁)", "(待解鎖)", "(待解鎖)"},
      {"delay_test", "Delay Check", "延迟测试", "延遲測試", "延遲測試"},
      {"tun", "TUN Mode", "Tun模式", "Tun模式", "Tun模式"},
      {"traffic", "Upload: %{up}/s Download: %{down}/s", "上传%{up}/s 下载%{down}/s",
       "上傳%{up}/s 下載%{down}/s", "上傳%{up}/s 下載%{down}/s"},
      {"quit", "Quit", "退出", "退出", "退出"},
      {"auto_launch", "Auto Launch", "开机自启", "開機自啟", "開機自啟"},
  };
  // Each of a row's four cells is checked in its own locale, so a missing locale or key fails with
  // its name.
  const auto& table = load_translations();
  for (const Row& row : rows) {
    const std::pair<const char*, const char*> cells[] = {
        {"en", row.en}, {"zh", row.zh}, {"zh-HK", row.zh_hk}, {"zh-TW", row.zh_tw}};
    for (const auto& [locale, text] : cells) {
      ASSERT_TRUE(table.contains(locale)) << locale;
      const auto& texts = table.at(locale);
      auto found = texts.find(row.key);
      ASSERT_NE(found, texts.end()) << locale << " lacks " << row.key;
      EXPECT_EQ(found->second, text) << locale << " " << row.key;
    }
  }
}

// Per this table, zh-HK and zh-TW differ only in the rule-mode text, 智能模式 against 智慧模式.
TEST(TrayTexts, HongKongAndTaiwanDifferOnlyInTheRuleMode) {
  const auto& table = load_translations();
  for (const auto& [key, text] : table.at("zh-HK")) {
    if (key == "mode_rule") {
      EXPECT_NE(text, table.at("zh-TW").at(key));
    } else {
      EXPECT_EQ(text, table.at("zh-TW").at(key)) << key;
    }
  }
}

TEST(TrayLocale, ChoiceFromTheSystemLocale) {
  struct Case {
    std::optional<std::string> system;
    const char* locale;
  };
  // A region of HK or TW picks that locale, with a script subtag or an underscore alike. Any other
  // zh tag, zh-Hant included, falls to "zh". Matching is case-sensitive, so "ZH-HK" gives "en", as
  // do other languages, an empty tag and no tag.
  for (const Case& c : {
           Case{"zh-Hant-HK", "zh-HK"},
           Case{"zh_HK", "zh-HK"},
           Case{"zh-Hant-TW", "zh-TW"},
           Case{"zh_TW", "zh-TW"},
           Case{"zh-Hans-CN", "zh"},
           Case{"zh-Hant", "zh"},
           Case{"zh", "zh"},
           Case{"en-US", "en"},
           Case{"fr-FR", "en"},
           Case{"ZH-HK", "en"},
           Case{"z", "en"},
           Case{"", "en"},
           Case{std::nullopt, "en"},
       }) {
    EXPECT_EQ(locale_for(c.system), c.locale) << c.system.value_or("<none>");
  }
}

TEST(TrayLocale, ChosenOnceAndKept) {
  // reset_for_tests returns the locale to its unchosen state, where the current locale is "en".
  app::utils::locale::reset_for_tests();
  EXPECT_EQ(app::utils::locale::current_locale(), "en");
  app::utils::locale::choose_locale("zh-Hant-TW");
  // Only the first choice counts: this call changes nothing, and system_locale keeps the raw tag
  // of the first.
  app::utils::locale::choose_locale("en-US");
  EXPECT_EQ(app::utils::locale::current_locale(), "zh-TW");
  EXPECT_EQ(app::utils::locale::system_locale(), "zh-Hant-TW");
  EXPECT_EQ(app::utils::i18n::text("quit"), "退出");
  // A key missing from the table comes back as the key itself.
  EXPECT_EQ(app::utils::i18n::text("no_such_key"), "no_such_key");
  // Reset again, so no later test inherits the zh-TW choice.
  app::utils::locale::reset_for_tests();
  EXPECT_EQ(app::utils::i18n::text("quit"), "Quit");
}

TEST(TrayLookup, FallsBackThroughParentsThenEnglish) {
  // "zh-Hant-TW" is not in the table: "zh-Hant", then "zh".
  EXPECT_EQ(translate("zh-Hant-TW", "quit"), "退出");
  EXPECT_EQ(translate("zh-Hant-TW", "open_window"), "打开面板");
  // Subtags are dropped from the end until a locale matches: "zh-TW-x-x-a" loses three to reach
  // "zh-TW". "zh-Hant-TW" never meets a zh-TW entry and reaches "zh", so it gets the mainland
  // texts.
  EXPECT_EQ(translate("zh-TW-x", "mode_rule"), "智慧模式");
  EXPECT_EQ(translate("zh-TW-x-x-a", "mode_rule"), "智慧模式");
  EXPECT_EQ(translate("fr-FR", "quit"), "Quit");
  // An unknown or empty locale falls back to English.
  EXPECT_EQ(translate("", "quit"), "Quit");
  // A key missing everywhere gives no text, not the key.
  EXPECT_EQ(translate("zh", "missing"), std::nullopt);
}

TEST(TrayLookup, OnlyNamedPlaceholdersAreReplaced) {
  struct Case {
    const char* text;
    const char* out;
  };
  // Only an exact, closed %{name} with a known name is replaced. Unknown names, wrong case, a bare
  // %up and an unclosed %{up stay as they are. In "%{a%{up}}" only the inner one is replaced, and
  // "%%{down}" keeps one percent sign before 0B.
  for (const Case& c : {
           Case{"Upload: %{up}/s Download: %{down}/s", "Upload: 1.5KB/s Download: 0B/s"},
           Case{"%{up}%{up}", "1.5KB1.5KB"},
           Case{"%{other} %{up}", "%{other} 1.5KB"},
           Case{"%{UP} %up %{up", "%{UP} %up %{up"},
           Case{"%{a%{up}}", "%{a1.5KB}"},
           Case{"100% {up} %%{down}", "100% {up} %0B"},
           Case{"", ""},
       }) {
    EXPECT_EQ(replace_placeholders(c.text, {{"up", "1.5KB"}, {"down", "0B"}}), c.out) << c.text;
  }
}

// The environment of a Linux session decides the user's first language, in
// the order every program of the session reads it.
TEST(TrayLocale, SessionLocaleVariables) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::optional<std::string> tag;
  };
  // LANGUAGE is read first, skipping empty entries of its colon list, and then beats even LC_ALL
  // "C". Then LC_ALL, LC_MESSAGES and LANG, skipping empty values. A C or POSIX value ends the
  // search with no tag. The encoding after "." and a modifier after "@" are dropped, and "_"
  // becomes "-", so "zh_TW.UTF-8" gives "zh-TW".
  for (const Case& c : {
           Case{nullptr, nullptr, nullptr, "zh_TW.UTF-8", "zh-TW"},
           Case{nullptr, nullptr, nullptr, "zh_HK.UTF-8@x", "zh-HK"},
           Case{nullptr, nullptr, "zh_CN.UTF-8", "en_US.UTF-8", "zh-CN"},
           Case{nullptr, "fr_FR.UTF-8", "zh_CN.UTF-8", "zh_TW.UTF-8", "fr-FR"},
           Case{"zh_TW:en", nullptr, nullptr, "en_US.UTF-8", "zh-TW"},
           Case{"zh_TW:en", nullptr, nullptr, "C", "zh-TW"},
           Case{"zh_TW", "C", nullptr, nullptr, "zh-TW"},
           Case{":zh_HK", nullptr, nullptr, "en_US.UTF-8", "zh-HK"},
           Case{"", nullptr, nullptr, "zh_TW.UTF-8", "zh-TW"},
           Case{":", nullptr, "zh_CN", nullptr, "zh-CN"},
           Case{nullptr, "C", "zh_CN.UTF-8", "zh_TW.UTF-8", std::nullopt},
           Case{nullptr, "", "POSIX", "zh_TW.UTF-8", std::nullopt},
           Case{"C", nullptr, nullptr, "zh_TW.UTF-8", std::nullopt},
           Case{nullptr, nullptr, nullptr, "C.UTF-8", std::nullopt},
           Case{nullptr, nullptr, nullptr, "POSIX", std::nullopt},
           Case{nullptr, nullptr, nullptr, ".UTF-8", std::nullopt},
           Case{nullptr, nullptr, nullptr, nullptr, std::nullopt},
       }) {
    // A null value unsets the variable, so no case sees what the case before it left.
    auto set = [](const char* name, const char* value) {
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    };
    set("LANGUAGE", c.language);
    set("LC_ALL", c.lc_all);
    set("LC_MESSAGES", c.lc_messages);
    set("LANG", c.lang);
    auto name = [](const char* v) { return v ? std::string("\"") + v + "\"" : std::string("-"); };
    EXPECT_EQ(platform::ui_language(), c.tag)
        << "LANGUAGE " << name(c.language) << " LC_ALL " << name(c.lc_all) << " LC_MESSAGES "
        << name(c.lc_messages) << " LANG " << name(c.lang);
  }
  // All four variables end unset, not restored, for whatever runs after.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
}

}  // namespace
