/*
 * Tests the settings record: how text parses into it, how it writes back, and how it loads from a
 * file, falling back to the defaults. The last two tests share one headless shell and a temporary
 * data directory, set up once for the suite. Through that shell they save the main window's
 * position. Parse results are compared as optional records, so an expected nullopt means the text
 * must be rejected. A wrong value that still parses fails the comparison.
 */
#include "enhance/setting.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/headless/headless_shell.hpp"
#include "temp_dir.hpp"
#include "utils/path.hpp"

using app::enhance::setting::Position;
using app::enhance::setting::Setting;

namespace {

// Builds a default record with only the position set, so a test changes just the fields it checks.
Setting with_position(std::optional<double> x, std::optional<double> y) {
  Setting s;
  s.window_position = Position{x, y};
  return s;
}

// Holds every key with a non-default value: a bypass text, both flags true, and a fractional and
// an integral coordinate.
const char* kFull =
    "system_proxy_bypass: 10.0.0.1,<local>\n"
    "enable_auto_launch: true\n"
    "enable_silent_start: true\n"
    "window_position:\n"
    "  x: 12.5\n"
    "  y: 40\n";

}  // namespace

TEST(SettingParse, FileCases) {
  Setting full;
  full.system_proxy_bypass = "10.0.0.1,<local>";
  full.enable_auto_launch = true;
  full.enable_silent_start = true;
  full.window_position = Position{12.5, 40};

  // Supplies the three scalar keys that every valid file must carry, so each case can vary only
  // window_position or add keys around it.
  const std::string head =
      "system_proxy_bypass: a\nenable_auto_launch: false\nenable_silent_start: false\n";
  Setting base;
  base.system_proxy_bypass = "a";
  // Builds the expected record for head followed by a position: base has the bypass "a", both
  // flags false, and the given coordinates.
  auto at = [&](std::optional<double> x, std::optional<double> y) {
    Setting s = base;
    s.window_position = Position{x, y};
    return s;
  };

  struct Case {
    const char* what;
    std::string text;
    std::optional<Setting> expected;  // nothing: the file is invalid
  };
  // These cases show that window_position must be present but may be empty or an empty mapping,
  // leaving both coordinates unset. An explicit null, ~ or null on the next line is rejected.
  // Duplicate keys are rejected at either level. Booleans must be bare true or false. Hex and
  // octal coordinates are read with one rounding: 0x1F is 31 and 0o17 is 15. Nineteen-digit hex 1
  // followed by seventeen F's is 2^69 minus 1, which rounds to 2^69.
  const Case cases[] = {
      {"every key", kFull, full},
      {"unknown keys at both levels are ignored",
       head + "other: 1\nwindow_position:\n  x: 1\n  z: 3\n  y: 2\n", at(1, 2)},
      {"window_position without a value", head + "window_position:\n", at({}, {})},
      {"window_position without a value before another key", "window_position:\n" + head,
       at({}, {})},
      {"window_position spelled out null", head + "window_position: null\n", std::nullopt},
      {"window_position tilde", head + "window_position: ~\n", std::nullopt},
      {"window_position null on the next line", head + "window_position:\n  null\n", std::nullopt},
      {"only x", head + "window_position:\n  x: 3\n", at(3, {})},
      {"x null", head + "window_position:\n  x: null\n  y: 4\n", at({}, 4)},
      {"empty mapping", head + "window_position: {}\n", at({}, {})},
      {"missing window_position", head, std::nullopt},
      {"missing bypass",
       "enable_auto_launch: false\nenable_silent_start: false\nwindow_position:\n", std::nullopt},
      {"duplicate top-level key", head + "enable_silent_start: true\nwindow_position:\n",
       std::nullopt},
      {"duplicate coordinate", head + "window_position:\n  x: 1\n  x: 2\n", std::nullopt},
      {"string where a boolean is expected",
       "system_proxy_bypass: a\nenable_auto_launch: \"true\"\nenable_silent_start: false\n"
       "window_position:\n",
       std::nullopt},
      {"yes is not a boolean",
       "system_proxy_bypass: a\nenable_auto_launch: yes\nenable_silent_start: false\n"
       "window_position:\n",
       std::nullopt},
      {"quoted number coordinate", head + "window_position:\n  x: \"1\"\n", std::nullopt},
      {"sequence as position", head + "window_position: [1, 2]\n", std::nullopt},
      {"mapping as bypass",
       "system_proxy_bypass: {a: 1}\nenable_auto_launch: false\nenable_silent_start: false\n"
       "window_position:\n",
       std::nullopt},
      {"not YAML", "system_proxy_bypass: [unclosed\n", std::nullopt},
      {"empty file", "", std::nullopt},
      {"two documents", std::string(kFull) + "---\n" + kFull, std::nullopt},
      {"top level is a list", "- a\n- b\n", std::nullopt},
      {"a lone flow indicator", ",wn", std::nullopt},
      {"a flow indicator before a mapping", ", other: {x: [2, 2]}}\n", std::nullopt},
      {"flow mapping, window_position without a value",
       "{system_proxy_bypass: a, enable_auto_launch: false, enable_silent_start: false, "
       "window_position: }",
       at({}, {})},
      {"flow mapping, window_position without a value before another key",
       "{window_position: , system_proxy_bypass: a, enable_auto_launch: false,\n"
       " enable_silent_start: false}",
       at({}, {})},
      {"flow mapping, window_position as a bare key",
       "{system_proxy_bypass: a, enable_auto_launch: false, enable_silent_start: false, "
       "window_position}",
       at({}, {})},
      {"flow mapping, window_position spelled out null",
       "{system_proxy_bypass: a, enable_auto_launch: false, enable_silent_start: false, "
       "window_position:\n  null}",
       std::nullopt},
      {"flow mapping, window_position ~",
       "{system_proxy_bypass: a, enable_auto_launch: false, enable_silent_start: false, "
       "window_position: ~}",
       std::nullopt},
      {"hexadecimal coordinates", head + "window_position:\n  x: 0x1F\n  y: 0o17\n", at(31, 15)},
      {"hexadecimal beyond 64 bits",
       head + "window_position:\n  x: 0x100000000000000000000\n  y: 0x1FFFFFFFFFFFFFFFFF\n",
       at(0x1p80, 0x1p69)},
      {"octal beyond 64 bits, rounded once",
       head + "window_position:\n  x: 0o1" + std::string(30, '0') +
           "\n  y: 0o4000000000000000000001\n",
       at(0x1p90, 0x1p65)},
      {"a signed hexadecimal number is not a number", head + "window_position:\n  x: -0x1\n",
       std::nullopt},
  };
  // EXPECT_EQ on optionals also fails when a case meant to be rejected parses, or when a valid one
  // is rejected.
  for (const auto& c : cases) {
    EXPECT_EQ(Setting::parse(c.text), c.expected) << c.what;
  }
}

// Numbers of any length are read in linear time: the nearest double, or
// infinity past its range.
TEST(SettingParse, LongNumbersReadWithoutRecursion) {
  const std::string head =
      "system_proxy_bypass: a\nenable_auto_launch: false\nenable_silent_start: false\n";
  // Returns nullopt when the text is rejected, so the EXPECT_EQ after it fails instead of reading
  // an empty optional.
  const auto x_of = [&](const std::string& number) {
    auto s = Setting::parse(head + "window_position:\n  x: " + number + "\n");
    EXPECT_TRUE(s) << number.substr(0, 16);
    return s ? s->window_position.x : std::nullopt;
  };
  // Thirty thousand digits are far beyond a double's range, so the nearest value is infinity.
  EXPECT_EQ(x_of(std::string(30000, '1')), HUGE_VAL);
  // The single 1 lies far below the smallest double, so it rounds to zero.
  EXPECT_EQ(x_of("0." + std::string(30000, '0') + "1"), 0.0);
  EXPECT_EQ(x_of("0x" + std::string(30000, 'f')), HUGE_VAL);
  EXPECT_EQ(x_of("0o" + std::string(30000, '7')), HUGE_VAL);
  // The leading zeros add nothing: 0x2a is 42.
  EXPECT_EQ(x_of("0x" + std::string(30000, '0') + "2a"), 42.0);
  // A trailing letter makes the long run a string, which a coordinate does not accept.
  EXPECT_FALSE(Setting::parse(head + "window_position:\n  x: " + std::string(30000, '1') + "z\n"));
}

// Only UTF-8 text is a settings file: anything else gives the defaults.
TEST(SettingLoad, TextThatIsNotUtf8GivesTheDefaults) {
  test::TempDir tmp;
  std::string text = kFull;
  // Replaces the comma in the bypass value with byte 0xff, which never appears in UTF-8. The file
  // then fails as text, and load gives the defaults.
  text.replace(text.find(','), 1, "\xff");
  test::write_file(tmp.path() / "latin1.yaml", text);
  EXPECT_EQ(Setting::load(tmp.path() / "latin1.yaml"), Setting{});
  EXPECT_FALSE(
      Setting::parse("system_proxy_bypass: \xe9\nenable_auto_launch: false\n"
                     "enable_silent_start: true\nwindow_position:\n"));
  EXPECT_TRUE(
      Setting::parse("system_proxy_bypass: \xc3\xa9\nenable_auto_launch: false\n"
                     "enable_silent_start: true\nwindow_position:\n"));
  // YAML has no NUL; yaml-cpp would read it and the next byte as a broken
  // character that no longer writes back as the same text.
  EXPECT_FALSE(
      Setting::parse(std::string("system_proxy_bypass: a\0_b\nenable_auto_launch: false\n"
                                 "enable_silent_start: true\nwindow_position:\n",
                                 95)));
}

// The writer puts keys in a fixed order and writes the whole number 100 as 100.0. The expected
// text relies on both.
TEST(SettingParse, WrittenFormReadsBackAndMatchesTheExactText) {
  Setting s = with_position(100, 50.25);
  s.enable_silent_start = true;
  const std::string text = s.to_yaml();
  EXPECT_EQ(text,
            "system_proxy_bypass: 127.0.0.1,localhost,<local>\n"
            "enable_auto_launch: false\n"
            "enable_silent_start: true\n"
            "window_position:\n"
            "  x: 100.0\n"
            "  y: 50.25\n");
  EXPECT_EQ(Setting::parse(text), s);
}

TEST(SettingParse, BypassTextsThatLookLikeOtherValuesStayTexts) {
  // Each bypass would read as a boolean, null, a number, a mapping, a comment or nothing if
  // written bare. The writer must keep each one a string for the round trip to match.
  for (const char* bypass : {"true", "null", "12", "a: b", "#x", ""}) {
    Setting s;
    s.system_proxy_bypass = bypass;
    s.window_position = Position{1, 2};
    EXPECT_EQ(Setting::parse(s.to_yaml()), s) << bypass;
  }
}

// A missing file, a directory, or text that does not parse all give the default record instead of
// an error. A valid file still loads.
TEST(SettingLoad, MissingOrUnreadableFilesGiveTheDefaults) {
  test::TempDir tmp;
  EXPECT_EQ(Setting::load(tmp.path() / "none.yaml"), Setting{});
  EXPECT_EQ(Setting::load(tmp.path()), Setting{}) << "a directory";
  test::write_file(tmp.path() / "bad.yaml", "enable_auto_launch: [");
  EXPECT_EQ(Setting::load(tmp.path() / "bad.yaml"), Setting{});
  test::write_file(tmp.path() / "good.yaml", kFull);
  EXPECT_TRUE(Setting::load(tmp.path() / "good.yaml").enable_silent_start);
}

// The process-wide record and its file, with a headless main window.
class SaveWindowPosition : public ::testing::Test {
 protected:
  // Stores the resolved paths process-wide, so app::Path::global() points into the temporary
  // directory. These objects live for the whole suite, and the tests see each other's state.
  static void SetUpTestSuite() {
    tmp_ = new test::TempDir;
    shell_ = new platform::headless::HeadlessShell(
        platform::ShellConfig{},
        {tmp_->path() / "data", tmp_->path() / "cache", tmp_->path() / "Resources"});
    auto p = app::Path::resolve(*shell_).value();
    ASSERT_TRUE(p.create_dirs());
    app::Path::store(p);
  }
  static platform::AppHandle handle() { return platform::AppHandle(shell_); }
  static const std::filesystem::path& file() { return app::Path::global().setting_path; }

  static inline test::TempDir* tmp_ = nullptr;
  static inline platform::headless::HeadlessShell* shell_ = nullptr;
};

// The scale factor 2 turns physical position 200,100 into logical 100,50. Deleting the file and
// saving again shows the comparison is made against the in-memory record, not the file. Moving by
// 2 physical pixels changes x to 101 and writes again.
TEST_F(SaveWindowPosition, StoresLogicalPixelsAndWritesOnlyOnChange) {
  EXPECT_FALSE(std::filesystem::exists(file())) << "never written before a save";
  shell_->window()->update([](auto& s) {
    s.scale_factor = 2;
    s.position = {200, 100};
  });
  ASSERT_TRUE(app::enhance::setting::save_window_position(handle()));
  EXPECT_EQ(test::read_file(file()),
            "system_proxy_bypass: 127.0.0.1,localhost,<local>\n"
            "enable_auto_launch: false\n"
            "enable_silent_start: false\n"
            "window_position:\n"
            "  x: 100.0\n"
            "  y: 50.0\n");

  std::filesystem::remove(file());
  ASSERT_TRUE(app::enhance::setting::save_window_position(handle()));
  EXPECT_FALSE(std::filesystem::exists(file())) << "an unchanged position writes nothing";

  shell_->window()->update([](auto& s) { s.position = {202, 100}; });
  ASSERT_TRUE(app::enhance::setting::save_window_position(handle()));
  EXPECT_NE(test::read_file(file()).find("  x: 101.0\n"), std::string::npos);
}

TEST_F(SaveWindowPosition, ShellFailuresAreReported) {
  // Clears the failure before any ASSERT can return early, so the shared shell is not left failing
  // for later tests.
  shell_->window()->update([](auto& s) { s.failing = {"outer_position"}; });
  auto r = app::enhance::setting::save_window_position(handle());
  shell_->window()->update([](auto& s) { s.failing.clear(); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "outer_position failed");

  // Uses a separate shell with its main window removed, so the save cannot find a window to read.
  platform::headless::HeadlessShell empty({}, {});
  empty.remove_window("main");
  r = app::enhance::setting::save_window_position(platform::AppHandle(&empty));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to get window");
}
