/*
 * Tests show_main_window, finish_main_window and the "main window" set-up step against a single
 * process-wide TestShell whose run loop runs on its own thread, which plays the part of the main
 * thread. Before each test, "main" is reset to a hidden, minimised 375 × 778 window, the saved
 * position is cleared and the captured error records are drained. Each test then compares the
 * window's recorded calls with sequences built from kFit, kKeep, kToFront and kFinish, and checks
 * its final state and the error records of the app::core::window logger. Rebuilding a lost window
 * is finished without blocking show_main_window, so rebuild_and_finish polls until the finishing
 * calls have all been recorded.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "../frame/temp_dir.hpp"
#include "core/handle.hpp"
#include "core/window.hpp"
#include "enhance/setting.hpp"
#include "main/app_main.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/runtime.hpp"
#include "utils/path.hpp"

using app::enhance::setting::Position;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::WindowConfig;
using platform::headless::HeadlessShell;
using platform::headless::WindowState;
using Calls = std::vector<std::string>;
namespace window = app::core::window;

namespace {

// Keeps the error records of one target.
class ErrorSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // The records are taken out and the store is left empty under the sink's mutex, so each call
  // returns only records made since the previous call.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(messages_, {});
  }

 protected:
  // Records below error level and records from other loggers are dropped; only the message text is
  // kept.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level != spdlog::level::err) return;
    if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) != "app::core::window") {
      return;
    }
    messages_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> messages_;
};

// A headless shell that records the windows it is asked to build and lets a
// test prepare the state a rebuilt window starts in.
class TestShell : public HeadlessShell {
 public:
  using HeadlessShell::HeadlessShell;

  // The config is recorded and the prepare function copied under the lock, and the window is built
  // outside it. The prepare function is applied to a newly built window before its first call, so
  // a test can make steps fail from the start.
  platform::Result<std::shared_ptr<platform::Window>> build_window(
      const WindowConfig& config) override {
    std::function<void(WindowState&)> prepare;
    {
      std::lock_guard lock(mutex_);
      built_.push_back(config);
      prepare = prepare_;
    }
    auto w = HeadlessShell::build_window(config);
    if (w && prepare) window(config.label)->update(prepare);
    return w;
  }

  // A window "main" in the given state, as the shell created it at start.
  void reset_main(const WindowState& state) {
    // Removing the old window first makes build_window create a new one, and the whole state is
    // then replaced, recorded calls included.
    remove_window("main");
    (void)HeadlessShell::build_window(config().window);
    window()->update([&](WindowState& s) { s = state; });
  }

  // Clearing built_ here makes built() report only the windows built after this call.
  void prepare_rebuilt(std::function<void(WindowState&)> prepare) {
    std::lock_guard lock(mutex_);
    prepare_ = std::move(prepare);
    built_.clear();
  }

  std::vector<WindowConfig> built() {
    std::lock_guard lock(mutex_);
    return built_;
  }

 private:
  std::mutex mutex_;
  std::function<void(WindowState&)> prepare_;
  std::vector<WindowConfig> built_;
};

// One application per process: the handle and the directory set are stored
// once, and the shell's loop runs on its own thread, which is the main thread.
struct App {
  test::TempDir tmp;
  TestShell* shell = nullptr;
  std::thread main;
  // The sink is added to the log sinks once, when App is created, and stays for the rest of the
  // process.
  std::shared_ptr<ErrorSink> sink = std::make_shared<ErrorSink>();
};

// The App is created on first use and never freed; StopMainLoop ends its loop after all tests.
// .value() throws if the directories cannot be resolved.
App& app_state() {
  static App* a = [] {
    auto* a = new App;
    auto config = app::shell_config();
    // Differs from a window config's default, so a rebuild shows where it took it from.
    config.window.resizable = true;
    a->shell = new TestShell(
        config, {a->tmp.path() / "data", a->tmp.path() / "cache", a->tmp.path() / "Resources"});
    app::Handle::store(platform::AppHandle(a->shell));
    app::Path::store(app::Path::resolve(*a->shell).value());
    platform::log::sinks()->add_sink(a->sink);
    // The setup hook fulfils the promise from the main thread, so app_state returns only after the
    // loop is running.
    std::promise<void> ready;
    platform::ShellHooks hooks;
    hooks.setup = [&ready](platform::AppHandle) { ready.set_value(); };
    a->main = std::thread([a, hooks] {
      platform::set_thread_name("main");
      a->shell->run(hooks);
    });
    ready.get_future().wait();
    return a;
  }();
  return *a;
}

class StopMainLoop : public ::testing::Environment {
 public:
  // Quits the loop, then joins the thread that was running it.
  void TearDown() override {
    auto& a = app_state();
    a.shell->quit(0);
    a.main.join();
  }
};
// Registered during static initialisation, so gtest runs this tear-down once after all tests.
const auto* const kStopMainLoop = ::testing::AddGlobalTestEnvironment(new StopMainLoop);

const platform::Monitor kMonitor900{{0, 0}, {1440, 900}, 1};

// The window is both invisible and minimised. With kMonitor900, centring and then keeping on the
// monitor gives x 532, y 38.
WindowState hidden_window(platform::Monitor monitor = kMonitor900,
                          PhysicalPosition position = {100, 30}) {
  WindowState s;
  s.visible = false;
  s.minimized = true;
  s.url = "index.html";
  s.size = {375, 778};
  s.position = position;
  s.monitor = monitor;
  return s;
}

Calls concat(std::initializer_list<Calls> parts) {
  Calls out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Calls kFit{"current_monitor", "set_size"};
// In the order keep_on_monitor makes its calls, with the scale queried twice.
const Calls kKeep{"current_monitor", "outer_size",   "scale_factor",
                  "outer_position",  "scale_factor", "set_position"};
const Calls kToFront{"unminimize", "show", "set_focus"};
// The order in which finish_main_window completes a rebuilt window, as it appears in the recorded
// calls.
const Calls kFinish{"set_shadow", "show", "unminimize", "set_focus"};

// Checks every 10 ms and gives up after 20 seconds, returning false.
bool wait_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

class MainWindow : public ::testing::Test {
 protected:
  // Resetting "main" comes after the saved position is cleared. Draining the sink last drops
  // records from earlier tests and from the reset itself.
  void SetUp() override {
    shell().set_failing("build_window", false);
    shell().prepare_rebuilt({});
    set_saved({});
    shell().reset_main(hidden_window());
    app_state().sink->take();
  }

  static TestShell& shell() { return *app_state().shell; }
  static platform::AppHandle handle() { return platform::AppHandle(&shell()); }
  static std::vector<std::string> logged() { return app_state().sink->take(); }
  static WindowState main_state() { return shell().window()->state(); }

  // ASSERT_TRUE returns from this void function only; the calling test carries on.
  static void set_saved(Position p) {
    ASSERT_TRUE(
        app::Setting::global().with("test", [&](app::Setting& s) { s.window_position = p; }));
  }

  // Rebuilds the lost window and waits for finish_main_window to complete it.
  static WindowState rebuild_and_finish() {
    shell().remove_window("main");
    // With fit false, a rebuilt window is still sized by kFit, as the rebuild test's expected
    // calls show.
    window::show_main_window(handle(), false);
    EXPECT_NE(shell().window(), nullptr) << "rebuilt before show_main_window returns";
    EXPECT_TRUE(wait_until([] {
      auto w = shell().window();
      if (!w) return false;
      // The finishing steps start with the shadow.
      const auto calls = w->state().calls;
      auto shadow = std::find(calls.begin(), calls.end(), "set_shadow");
      // If there is no shadow call yet, `shadow` equals end and the difference is 0, so polling
      // goes on.
      return calls.end() - shadow >= static_cast<std::ptrdiff_t>(kFinish.size());
    })) << "the finishing steps ran";
    return main_state();
  }
};

// Worked case for 800 high: 375 / 778 × 692 ≈ 333.5, which rounds to 334. Centring gives y = (800
// − 692) / 2 = 54, but the bottom at 746 lies past 716, so the window is raised to 24. For 900
// high, the centred y of 61 becomes 900 − 84 − 778 = 38.
TEST_F(MainWindow, FitShowsAHiddenWindowSizedAndCentredOnItsMonitor) {
  struct Case {
    const char* what;
    platform::Monitor monitor;
    PhysicalSize size;
    // Centred, then held above the last 84 pixels.
    PhysicalPosition position;
  };
  const Case cases[] = {
      {"900 high: 792 available, 375 x 778 kept",
       kMonitor900,
       {375, 778},
       {(1440 - 375) / 2, 900 - 84 - 778}},
      {"800 high: 692 available, about 333.5 x 692",
       {{0, 0}, {1440, 800}, 1},
       {334, 692},
       {(1440 - 334) / 2, 24}},
      {"1100 high: centred and left there",
       {{0, 0}, {1440, 1100}, 1},
       {375, 778},
       {(1440 - 375) / 2, (1100 - 778) / 2}},
  };
  for (const auto& c : cases) {
    shell().reset_main(hidden_window(c.monitor));
    window::show_main_window(handle(), true);
    const auto s = main_state();
    EXPECT_EQ(s.calls, concat({kFit, {"center", "is_visible"}, kKeep, kToFront})) << c.what;
    EXPECT_EQ(s.size.width, c.size.width) << c.what;
    EXPECT_EQ(s.size.height, c.size.height) << c.what;
    EXPECT_EQ(s.position.x, c.position.x) << c.what;
    EXPECT_EQ(s.position.y, c.position.y) << c.what;
    EXPECT_TRUE(s.visible && s.focused && !s.minimized) << c.what;
    EXPECT_EQ(logged(), std::vector<std::string>{}) << c.what;
  }
}

TEST_F(MainWindow, AVisibleWindowIsLeftAsItIs) {
  for (bool fit : {false, true}) {
    auto state = hidden_window(kMonitor900, {-40, 10});
    state.visible = true;
    state.focused = false;
    state.minimized = false;
    state.size = {300, 500};
    shell().reset_main(state);
    window::show_main_window(handle(), fit);
    const auto s = main_state();
    // A visible window gets no keep-on-monitor calls and no front calls. With fit it is still
    // resized and centred.
    if (fit) {
      // Sized and centred, but neither kept on the monitor nor focused.
      EXPECT_EQ(s.calls, concat({kFit, {"center", "is_visible"}}));
    } else {
      EXPECT_EQ(s.calls, Calls{"is_visible"}) << "tray and second launch touch nothing";
      EXPECT_EQ(s.position.x, -40);
      EXPECT_EQ(s.size.width, 300u);
    }
    EXPECT_FALSE(s.focused) << "not even the focus changes";
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(logged(), std::vector<std::string>{});
  }
}

// Visible but minimised counts as hidden, so it is kept on the monitor and brought to the front.
TEST_F(MainWindow, AMinimisedWindowCountsAsHiddenAndIsRestored) {
  // The tray's "open_window" and a second launch.
  auto state = hidden_window();
  state.visible = true;
  state.focused = false;
  shell().reset_main(state);
  window::show_main_window(handle(), false);
  const auto s = main_state();
  EXPECT_EQ(s.calls, concat({{"is_visible"}, kKeep, kToFront}));
  EXPECT_TRUE(s.visible && s.focused && !s.minimized);
  EXPECT_EQ(logged(), std::vector<std::string>{});
}

TEST_F(MainWindow, WithoutFitAHiddenWindowIsKeptOnTheMonitorNotRefitted) {
  shell().reset_main(hidden_window(kMonitor900, {-40, 10}));
  window::show_main_window(handle(), false);
  const auto s = main_state();
  EXPECT_EQ(s.calls, concat({{"is_visible"}, kKeep, kToFront}));
  EXPECT_EQ(s.position.x, 0);
  EXPECT_EQ(s.position.y, 24);
  EXPECT_TRUE(s.visible && s.focused && !s.minimized);
}

// The log texts differ by step: set_size and set_position log the shell's "<op> failed", while
// center, unminimize, show and set_focus log "set win …" texts. A failed outer_position stops
// keep_on_monitor before set_position, but the window is still brought to the front. A failed
// is_visible stops everything after it.
TEST_F(MainWindow, EveryFailureIsLoggedAndTheRemainingStepsStillRun) {
  const Calls all = concat({kFit, {"center", "is_visible"}, kKeep, kToFront});
  struct Case {
    std::set<std::string> failing;
    std::vector<std::string> logs;
    Calls calls;
    bool shown;
  };
  const Case cases[] = {
      {{"set_size"}, {"set_size failed"}, all, true},
      {{"center"}, {"set win center"}, all, true},
      {{"set_position"}, {"set_position failed"}, all, true},
      {{"outer_position"},
       {"outer_position failed"},
       concat({kFit,
               {"center", "is_visible", "current_monitor", "outer_size", "scale_factor",
                "outer_position"},
               kToFront}),
       true},
      {{"unminimize"}, {"set win unminimize"}, all, true},
      {{"show"}, {"set win visible"}, all, false},
      {{"set_focus"}, {"set win focus"}, all, true},
      {{"unminimize", "show", "set_focus"},
       {"set win unminimize", "set win visible", "set win focus"},
       all,
       false},
      {{"set_size", "center", "set_position", "show"},
       {"set_size failed", "set win center", "set_position failed", "set win visible"},
       all,
       false},
      // No monitor known is no failure: size and position stay.
      {{"current_monitor"},
       {},
       concat({{"current_monitor", "center", "is_visible", "current_monitor"}, kToFront}),
       true},
      // Without knowing the visibility nothing more is done.
      {{"is_visible"}, {"is_visible failed"}, concat({kFit, {"center", "is_visible"}}), false},
  };
  for (const auto& c : cases) {
    auto state = hidden_window();
    state.failing = c.failing;
    shell().reset_main(state);
    window::show_main_window(handle(), true);
    const auto what = ::testing::PrintToString(c.failing);
    const auto s = main_state();
    EXPECT_EQ(logged(), c.logs) << what;
    EXPECT_EQ(s.calls, c.calls) << what;
    EXPECT_EQ(s.visible, c.shown) << what;
  }
}

// set_position is used only when both coordinates are saved; otherwise the window is centred, at
// (2560 − 375) / 2 = 1092 and (1440 − 778) / 2 = 331. A saved (−500, 5) is then held to (0, 24) by
// keep_on_monitor.
TEST_F(MainWindow, ALostWindowIsRebuiltAtTheSavedPositionAndShownLater) {
  const platform::Monitor large{{0, 0}, {2560, 1440}, 1};
  const PhysicalPosition centred{(2560 - 375) / 2, (1440 - 778) / 2};
  struct Case {
    const char* what;
    Position saved;
    std::string placing;
    PhysicalPosition position;
  };
  const Case cases[] = {
      {"both coordinates saved", {100.0, 200.0}, "set_position", {100, 200}},
      {"only x saved: centred", {100.0, std::nullopt}, "center", centred},
      {"only y saved: centred", {std::nullopt, 200.0}, "center", centred},
      {"nothing saved: centred", {}, "center", centred},
      {"saved off the monitor: kept on it", {-500.0, 5.0}, "set_position", {0, 24}},
  };
  for (const auto& c : cases) {
    shell().prepare_rebuilt([&](WindowState& s) { s.monitor = large; });
    set_saved(c.saved);
    const auto s = rebuild_and_finish();

    // The rebuilt window's config takes its label and URL from the main window and resizable from
    // the shell config, is built hidden, and keeps the shell's default empty title.
    const auto built = shell().built();
    ASSERT_EQ(built.size(), 1u) << c.what;
    EXPECT_EQ(built[0].label, "main");
    EXPECT_EQ(built[0].url, "index.html");
    EXPECT_FALSE(built[0].visible) << "built hidden";
    EXPECT_TRUE(built[0].resizable) << "the configured flag";
    EXPECT_EQ(built[0].title, "") << "the shell's default";

    EXPECT_EQ(s.calls, concat({kFit, {c.placing}, kKeep, kFinish})) << c.what;
    EXPECT_EQ(s.size.width, 375u) << c.what;
    EXPECT_EQ(s.position.x, c.position.x) << c.what;
    EXPECT_EQ(s.position.y, c.position.y) << c.what;
    EXPECT_TRUE(s.visible && s.focused) << c.what;
    EXPECT_EQ(logged(), std::vector<std::string>{"set win shadow"})
        << c.what << ": off macOS there is no native window to give a shadow";
  }
}

// When the position is saved and set_position fails, "set_position failed" is logged twice: once
// when placing the window and once in keep_on_monitor.
TEST_F(MainWindow, FailuresWhileRebuildingAreLogged) {
  struct Case {
    Position saved;
    std::set<std::string> failing;
    std::vector<std::string> logs;
    bool shown;
  };
  const Case cases[] = {
      // Placing a rebuilt window logs the shell's own text, not "set win center".
      {{}, {"center"}, {"center failed", "set win shadow"}, true},
      {{100.0, 200.0},
       {"set_size", "set_position"},
       {"set_size failed", "set_position failed", "set_position failed", "set win shadow"},
       true},
      {{},
       {"show", "unminimize"},
       {"set win shadow", "set win visible", "set win unminimize"},
       false},
      {{}, {"set_shadow", "set_focus"}, {"set win shadow", "set win focus"}, true},
  };
  for (const auto& c : cases) {
    const auto what = ::testing::PrintToString(c.failing);
    shell().prepare_rebuilt([&](WindowState& s) { s.failing = c.failing; });
    set_saved(c.saved);
    const auto s = rebuild_and_finish();
    EXPECT_EQ(logged(), c.logs) << what;
    EXPECT_EQ(s.visible, c.shown) << what;
  }

  // With build_window failing, nothing can be rebuilt: the shell's error is logged and "main"
  // stays absent.
  shell().set_failing("build_window", true);
  shell().remove_window("main");
  window::show_main_window(handle(), true);
  EXPECT_EQ(logged(), std::vector<std::string>{"failed to create window, build_window failed"});
  EXPECT_EQ(shell().window(), nullptr);
}

TEST_F(MainWindow, FinishWithoutAWindowLogsIt) {
  shell().remove_window("main");
  // Run to completion on the runtime. With no "main" window, finish_main_window logs the error and
  // does nothing else.
  platform::Runtime::global().block_on(window::finish_main_window());
  EXPECT_EQ(logged(), std::vector<std::string>{"failed to create window, get_window is None"});
}

TEST_F(MainWindow, WorkFromAnotherThreadRunsOnTheMainThreadAndIsWaitedFor) {
  // Hold the main thread, so that work handed to it cannot run yet.
  std::promise<void> release, holding;
  // The posted task blocks the main thread until `release` is set.
  shell().post([&] {
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();

  auto done = std::async(std::launch::async, [] { window::show_main_window(handle(), false); });
  // After 200 ms the caller is still waiting and no call has reached the window, which shows that
  // the work was handed to the main thread and waited for.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the caller waits for the main thread";
  EXPECT_EQ(main_state().calls, Calls{}) << "no window work off the main thread";
  release.set_value();
  done.get();
  EXPECT_TRUE(main_state().visible) << "done when the call returns";

  // The single-instance route's case: a runtime worker.
  shell().reset_main(hidden_window());
  // Called from a runtime worker, the work is still done before show_main_window returns.
  platform::Runtime::global().block_on([]() -> platform::Task<> {
    window::show_main_window(handle(), false);
    co_return;
  }());
  EXPECT_TRUE(main_state().visible && main_state().focused);
}

TEST_F(MainWindow, SetUpShowsTheWindowUnlessSilentStartIsSet) {
  const auto steps = app::setup_steps();
  const auto step = std::find_if(steps.begin(), steps.end(),
                                 [](const auto& s) { return s.name == "main window"; });
  ASSERT_NE(step, steps.end());
  for (bool silent : {true, false}) {
    shell().reset_main(hidden_window());
    ASSERT_TRUE(app::Setting::global().with(
        "test", [&](app::Setting& s) { s.enable_silent_start = silent; }));
    // Set-up runs on the main thread.
    shell().run_on_main([&] { step->run(handle()); });
    const auto s = main_state();
    if (silent) {
      EXPECT_EQ(s.calls, Calls{}) << "silent start: the window stays hidden, untouched";
      EXPECT_FALSE(s.visible);
    } else {
      EXPECT_EQ(s.calls, concat({kFit, {"center", "is_visible"}, kKeep, kToFront}))
          << "shown with fit";
      EXPECT_TRUE(s.visible && s.focused);
    }
  }
}
