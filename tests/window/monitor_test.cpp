/*
 * Checks the two window-placement functions against a HeadlessWindow, which records each call by
 * name, keeps its size and position in physical pixels and can be told to fail a given call.
 * fit_to_monitor allows a height of the monitor's logical height minus 108 (for example 900 gives
 * 792). Only when the configured height is larger does it shrink both sides in proportion, and it
 * sizes the window to the configured or shrunk size. keep_on_monitor holds the logical left edge
 * at 0 or more, the top at 24 or more, the bottom 84 above the lower edge and the right edge on
 * the monitor's, then converts back to physical. The monitor's origin plays no part in either
 * function.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/window.hpp"
#include "platform/headless/headless_shell.hpp"

using platform::Monitor;
using platform::headless::HeadlessWindow;
using platform::headless::WindowState;
namespace window = app::core::window;

namespace {

// The position defaults to the origin; fit_to_monitor's cases leave it there.
WindowState window_on(Monitor monitor, platform::PhysicalSize size, double scale,
                      platform::PhysicalPosition position = {}) {
  WindowState s;
  s.monitor = monitor;
  s.size = size;
  s.scale_factor = scale;
  s.position = position;
  return s;
}

// Only the width and height of the window config are set; the other fields keep their defaults.
platform::ShellConfig config_of(double width, double height) {
  platform::ShellConfig c;
  c.window.width = width;
  c.window.height = height;
  return c;
}

}  // namespace

// Worked case "500 x 1000": 1000 exceeds 792, so the width becomes 500 / 1000 × 792 = 396.
TEST(FitToMonitor, SizeFollowsTheMonitorHeight) {
  struct Case {
    const char* what;
    Monitor monitor;
    double window_scale;
    double config_width, config_height;
    // Logical content size asked of the shell.
    double width, height;
  };
  const Case cases[] = {
      {"900 high: room for 792, the configured size stays",
       {{0, 0}, {1440, 900}, 1},
       1,
       375,
       778,
       375,
       778},
      {"800 high: 692 available, the aspect ratio kept",
       {{0, 0}, {1440, 800}, 1},
       1,
       375,
       778,
       375.0 / 778 * 692,
       692},
      {"monitor scale 2, 800 logical",
       {{0, 0}, {2880, 1600}, 2},
       2,
       375,
       778,
       375.0 / 778 * 692,
       692},
      {"monitor scale 2, window scale 1: the monitor's own factor counts",
       {{0, 0}, {2880, 1600}, 2},
       1,
       375,
       778,
       375.0 / 778 * 692,
       692},
      {"exactly 778 available: not larger, so unchanged",
       {{0, 0}, {1440, 886}, 1},
       1,
       375,
       778,
       375,
       778},
      {"the configured size is read, not assumed",
       {{0, 0}, {1440, 900}, 1},
       1,
       500,
       1000,
       396,
       792},
      {"monitor origin plays no part",
       {{-1440, -300}, {1440, 800}, 1},
       1,
       375,
       778,
       375.0 / 778 * 692,
       692},
  };
  for (const auto& c : cases) {
    // The window starts at 10 × 10, so the expected sizes can only come from set_size.
    HeadlessWindow w("main", window_on(c.monitor, {10, 10}, c.window_scale));
    ASSERT_TRUE(window::fit_to_monitor(config_of(c.config_width, c.config_height), w)) << c.what;
    const auto s = w.state();
    // Exactly one monitor query and one resize are made, with no separate scale query.
    EXPECT_EQ(s.calls, (std::vector<std::string>{"current_monitor", "set_size"})) << c.what;
    // The headless window keeps physical pixels: logical size times its scale, rounded.
    EXPECT_EQ(s.size.width, static_cast<uint32_t>(std::lround(c.width * c.window_scale))) << c.what;
    EXPECT_EQ(s.size.height, static_cast<uint32_t>(std::lround(c.height * c.window_scale)))
        << c.what;
  }
}

// With no monitor, or a failed monitor query, the function succeeds and leaves the window as it
// was. Only a failed set_size returns an error, and its text is the shell's own.
TEST(FitToMonitor, UnknownMonitorChangesNothingAndSizeFailureIsReported) {
  {
    HeadlessWindow w("main", window_on({}, {200, 300}, 1));
    w.update([](WindowState& s) { s.monitor.reset(); });
    EXPECT_TRUE(window::fit_to_monitor(config_of(375, 778), w));
    EXPECT_EQ(w.state().calls, std::vector<std::string>{"current_monitor"});
    EXPECT_EQ(w.state().size.height, 300u);
  }
  {
    HeadlessWindow w("main", window_on({{0, 0}, {1440, 800}, 1}, {200, 300}, 1));
    w.update([](WindowState& s) { s.failing = {"current_monitor"}; });
    EXPECT_TRUE(window::fit_to_monitor(config_of(375, 778), w)) << "a failed query is no error";
    EXPECT_EQ(w.state().size.height, 300u);
  }
  {
    HeadlessWindow w("main", window_on({{0, 0}, {1440, 800}, 1}, {200, 300}, 1));
    w.update([](WindowState& s) { s.failing = {"set_size"}; });
    auto r = window::fit_to_monitor(config_of(375, 778), w);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "set_size failed");
  }
}

// Worked cases. For "top at 10", 10 < 24 gives 24. For "bottom in the last 84", 250 + 600 = 850 >
// 900 − 84 = 816 gives 216. For the scale 2 case, the 750 × 1200 physical window is 375 × 600
// logical, y 20 physical is 10 logical, it is raised to 24 logical and becomes 48 physical. When
// the window is larger than the room, the far-edge limit is applied last, so it wins and the
// result goes negative (700 − 84 − 778 = −162).
TEST(KeepOnMonitor, PositionIsHeldInsideTheLimits) {
  const Monitor fhd{{0, 0}, {1440, 900}, 1};
  struct Case {
    const char* what;
    WindowState state;
    platform::PhysicalPosition expected;
  };
  const Case cases[] = {
      {"inside: unchanged", window_on(fhd, {375, 600}, 1, {100, 30}), {100, 30}},
      {"40 left of the monitor: left edge at 0", window_on(fhd, {375, 600}, 1, {-40, 30}), {0, 30}},
      {"top at 10: top at 24", window_on(fhd, {375, 600}, 1, {100, 10}), {100, 24}},
      {"bottom in the last 84: lifted to end 84 above the lower edge",
       window_on(fhd, {375, 600}, 1, {100, 250}),
       {100, 900 - 84 - 600}},
      {"past the right edge: right edge on the monitor's",
       window_on(fhd, {375, 600}, 1, {1300, 30}),
       {1440 - 375, 30}},
      {"scale 2 everywhere: logical limits, physical result",
       window_on({{0, 0}, {2880, 1800}, 2}, {750, 1200}, 2, {-80, 20}),
       {0, 48}},
      {"monitor scale 2, window scale 1: each size by its own factor",
       window_on({{0, 0}, {2880, 1800}, 2}, {375, 600}, 1, {2000, 500}),
       {1440 - 375, 216}},
      {"window taller than the room: the upper limit wins, negative top",
       window_on({{0, 0}, {1440, 700}, 1}, {375, 778}, 1, {100, 100}),
       {100, 700 - 84 - 778}},
      {"window wider than the monitor: negative left",
       window_on({{0, 0}, {300, 900}, 1}, {375, 600}, 1, {50, 30}),
       {-75, 30}},
      {"the monitor's origin takes no part",
       window_on({{1440, 0}, {1440, 900}, 1}, {375, 600}, 1, {1600, 100}),
       {1065, 100}},
  };
  for (const auto& c : cases) {
    HeadlessWindow w("main", c.state);
    ASSERT_TRUE(window::keep_on_monitor(w)) << c.what;
    const auto s = w.state();
    EXPECT_EQ(s.position.x, c.expected.x) << c.what;
    EXPECT_EQ(s.position.y, c.expected.y) << c.what;
    // The scale factor is queried twice, once after the size and once after the position, and
    // set_position is always called even when nothing moves.
    EXPECT_EQ(s.calls, (std::vector<std::string>{"current_monitor", "outer_size", "scale_factor",
                                                 "outer_position", "scale_factor", "set_position"}))
        << c.what;
  }
}

// If any of the four steps fails, its error is returned as "<op> failed" and the window stays at x
// −40, so no partial move is made.
TEST(KeepOnMonitor, FailuresOfTheQueriesAndTheMove) {
  const Monitor fhd{{0, 0}, {1440, 900}, 1};
  for (const std::string op : {"outer_size", "scale_factor", "outer_position", "set_position"}) {
    HeadlessWindow w("main", window_on(fhd, {375, 600}, 1, {-40, 10}));
    w.update([&](WindowState& s) { s.failing = {op}; });
    auto r = window::keep_on_monitor(w);
    ASSERT_FALSE(r) << op;
    EXPECT_EQ(r.error(), op + " failed");
    EXPECT_EQ(w.state().position.x, -40) << op;
  }
  for (bool query_fails : {false, true}) {
    HeadlessWindow w("main", window_on(fhd, {375, 600}, 1, {-40, 10}));
    w.update([&](WindowState& s) {
      if (query_fails) {
        s.failing = {"current_monitor"};
      } else {
        s.monitor.reset();
      }
    });
    // A missing monitor and a failed monitor query are treated the same way: success, with nothing
    // queried after current_monitor.
    EXPECT_TRUE(window::keep_on_monitor(w)) << "no monitor known: nothing to hold it to";
    EXPECT_EQ(w.state().calls, std::vector<std::string>{"current_monitor"});
    EXPECT_EQ(w.state().position.x, -40);
  }
}
