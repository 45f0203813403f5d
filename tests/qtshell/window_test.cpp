// Window calls from a worker thread against the real widget, and the run
// events of closing and focusing it.
#include "core/window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "qtshell_harness.hpp"

namespace qtshell_test {
namespace {

using platform::RunEvent;

// Finds a top-level widget whose object name equals the window label. It reads widgets, so it is
// called only on the main thread, and it returns null if no widget matches.
QWidget* top_level(const std::string& label) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QString::fromStdString(label)) return widget;
  }
  return nullptr;
}

// Scans a snapshot of the recorded run events once, without waiting. Callers that expect an event
// to arrive later wrap it in wait_until.
bool saw_window_event(const std::string& label, RunEvent::WindowKind kind) {
  for (const auto& event : harness().run_events()) {
    if (event.kind == RunEvent::Kind::Window && event.window_label == label &&
        event.window_kind == kind) {
      return true;
    }
  }
  return false;
}

// Each test fetches the "main" window handle and its scale factor. The scale converts the logical
// sizes that are set into the physical sizes that are read back.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = harness().shell->get_window("main");
    ASSERT_TRUE(window);
    auto scale = window->scale_factor();
    ASSERT_TRUE(scale);
    this->scale = *scale;
  }

  std::shared_ptr<platform::Window> window;
  double scale = 1;
};

// The configured main window starts hidden, carries the product name as its title, and has equal
// minimum and maximum sizes, so it cannot be resized.
TEST_F(WindowTest, ConfiguredWindowIsHiddenFixedAndTitled) {
  EXPECT_EQ(window->label(), "main");
  EXPECT_EQ(window->is_visible(), false);
  EXPECT_EQ(on_main([] {
              QWidget* w = top_level("main");
              return w ? w->windowTitle().toStdString() : std::string();
            }),
            "Vorabay");
  EXPECT_TRUE(on_main([] {
    QWidget* w = top_level("main");
    return w != nullptr && w->minimumSize() == w->maximumSize();
  }));
  EXPECT_FALSE(harness().shell->get_window("absent"));
  platform::WindowConfig again;
  EXPECT_FALSE(harness().shell->build_window(again)) << "a second window labelled main";
}

// Setters take logical units and getters report physical ones. At scale 2, setting 300×500 gives
// an outer size of at least 600×1000, allowing for a frame, and setting position 40,60 reads back
// exactly as 80,120. Zero, NaN and out-of-range values are rejected.
TEST_F(WindowTest, SizeAndPositionAreLogicalInPhysicalOut) {
  ASSERT_TRUE(window->set_size({300, 500}));
  ASSERT_TRUE(window->set_position({40, 60}));
  auto size = window->outer_size();
  auto position = window->outer_position();
  ASSERT_TRUE(size);
  ASSERT_TRUE(position);
  EXPECT_GE(size->width, static_cast<uint32_t>(300 * scale));
  EXPECT_GE(size->height, static_cast<uint32_t>(500 * scale));
  EXPECT_EQ(position->x, static_cast<int32_t>(40 * scale));
  EXPECT_EQ(position->y, static_cast<int32_t>(60 * scale));
  EXPECT_FALSE(window->set_size({0, 500}));
  EXPECT_FALSE(window->set_size({std::numeric_limits<double>::quiet_NaN(), 500}));
  EXPECT_FALSE(window->set_position({1e300, 0}));
}

// The expected position is the monitor's origin plus half the leftover space. For a monitor at x 0
// that is 1920 wide and a window 750 wide, x is (1920 − 750) / 2 = 585. The tolerance of 1 absorbs
// rounding.
TEST_F(WindowTest, CenterPlacesTheWindowInTheMiddleOfItsMonitor) {
  ASSERT_TRUE(window->set_size({375, 400}));
  auto monitor = window->current_monitor();
  ASSERT_TRUE(monitor);
  ASSERT_TRUE(monitor->has_value());
  EXPECT_GT((*monitor)->size.width, 0u);
  EXPECT_DOUBLE_EQ((*monitor)->scale_factor, scale);
  ASSERT_TRUE(window->center());
  auto size = window->outer_size();
  auto position = window->outer_position();
  ASSERT_TRUE(size && position);
  const auto& m = **monitor;
  EXPECT_NEAR(position->x,
              m.position.x + (static_cast<int>(m.size.width) - static_cast<int>(size->width)) / 2,
              1);
  EXPECT_NEAR(position->y,
              m.position.y + (static_cast<int>(m.size.height) - static_cast<int>(size->height)) / 2,
              1);
}

// set_shadow always fails on this platform with a fixed error. hide_application hides the window
// as well.
TEST_F(WindowTest, ShowHideAndShadow) {
  ASSERT_TRUE(window->show());
  EXPECT_EQ(window->is_visible(), true);
  EXPECT_TRUE(window->unminimize());
  ASSERT_TRUE(window->hide());
  EXPECT_EQ(window->is_visible(), false);
  auto shadow = window->set_shadow(true);
  ASSERT_FALSE(shadow);
  EXPECT_EQ(shadow.error(), "the window has no native macOS window");
  ASSERT_TRUE(window->show());
  ASSERT_TRUE(harness().shell->hide_application());
  EXPECT_EQ(window->is_visible(), false);
}

TEST_F(WindowTest, CallsOnTheMainThreadRunInPlace) {
  // A blocking hop from the main thread onto itself would never return.
  auto size = on_main([this] { return window->outer_size(); });
  EXPECT_TRUE(size);
  // Inside on_main the shell reports the main thread, and on the driver thread it does not.
  EXPECT_TRUE(on_main([] { return harness().shell->on_main_thread(); }));
  EXPECT_FALSE(harness().shell->on_main_thread());
}

// Focus changes arrive through the event loop after the call returns, so the test polls for up to
// 10 seconds.
TEST_F(WindowTest, FocusIsReportedAsRunEvents) {
  harness().clear_events();
  ASSERT_TRUE(window->show());
  ASSERT_TRUE(window->set_focus());
  EXPECT_TRUE(
      harness().wait_until([] { return saw_window_event("main", RunEvent::WindowKind::Focused); },
                           std::chrono::seconds(10)));
  ASSERT_TRUE(window->hide());
  EXPECT_TRUE(
      harness().wait_until([] { return saw_window_event("main", RunEvent::WindowKind::Unfocused); },
                           std::chrono::seconds(10)));
}

TEST_F(WindowTest, PreventedCloseKeepsTheWindowAndAnAllowedOneLosesIt) {
  ASSERT_TRUE(window->show());
  harness().clear_events();
  // "main" is in the harness's prevent-close list from the start. The hook records CloseRequested
  // during close(), and on_main waits for that, so the event can be checked at once without
  // waiting.
  on_main([] { top_level("main")->close(); });
  EXPECT_TRUE(saw_window_event("main", RunEvent::WindowKind::CloseRequested));
  EXPECT_EQ(window->is_visible(), true);
  ASSERT_TRUE(harness().shell->get_window("main"));
  ASSERT_TRUE(window->hide());

  platform::WindowConfig config;
  config.label = "closing";
  config.url = "index.html?w=closing";
  config.resizable = true;
  // A second, resizable window labelled "closing", built so an allowed close can be watched
  // without losing "main".
  auto built = harness().shell->build_window(config);
  ASSERT_TRUE(built);
  auto closing = *built;
  ASSERT_TRUE(closing->show());
  harness().set_prevent_close("closing", false);
  on_main([] { top_level("closing")->close(); });
  EXPECT_TRUE(saw_window_event("closing", RunEvent::WindowKind::CloseRequested));
  // Removal of an allowed window is asynchronous, so the test waits until the shell no longer
  // finds it.
  ASSERT_TRUE(harness().wait_until([] { return !harness().shell->get_window("closing"); }));
  // The handle outlives its window, and calls through it fail and name the label.
  auto gone = closing->show();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "window not found: closing");

  // A lost window is built again from its configuration.
  auto rebuilt = harness().shell->build_window(config);
  ASSERT_TRUE(rebuilt);
  EXPECT_TRUE(harness().shell->get_window("closing"));
  EXPECT_TRUE(wait_page_ready("closing"));
}

// The tray's "open_window" and a second launch call show_main_window on a
// minimised window: it counts as hidden, so it is restored and focused.
// Last of the window tests: under Xvfb, with no window manager, a window
// once minimised no longer reports its focus changes.
TEST_F(WindowTest, AMinimisedMainWindowIsRestoredAndFocused) {
  ASSERT_TRUE(window->show());
  // Minimising is done directly on the widget on the main thread. After that, is_visible reports
  // false, as the message says.
  on_main([] { top_level("main")->showMinimized(); });
  EXPECT_EQ(window->is_visible(), false) << "minimised is not in view";

  app::core::window::show_main_window(platform::AppHandle(harness().shell), false);
  EXPECT_EQ(window->is_visible(), true);
  EXPECT_FALSE(on_main([] { return top_level("main")->isMinimized(); }));
  // Activation is polled, and each check of isActiveWindow hops to the main thread.
  EXPECT_TRUE(harness().wait_until(
      [] { return on_main([] { return top_level("main")->isActiveWindow(); }); },
      std::chrono::seconds(10)));
  ASSERT_TRUE(window->hide());
}

}  // namespace
}  // namespace qtshell_test
