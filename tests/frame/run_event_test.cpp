/*
 * Runs the whole application's set-up once on a headless shell whose loop runs on a background
 * thread standing in for the main thread. SetUpTestSuite puts the fake system commands first on
 * PATH, lays out the bundle's clash assets, and waits until every set-up step has finished before
 * any case runs. Cases then read the state that set-up left, or send run events through the shell
 * and check the effects. Cases that exit do so in child processes, and the parent reads the log
 * and the fake command state they left on disk. Because state is shared, a case that writes
 * settings or registers a shortcut affects later ones; TearDownTestSuite quits the loop and joins
 * its thread.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "../fakes/fake_commands.hpp"
#include "core/handle.hpp"
#include "enhance/setting.hpp"
#include "main/app_main.hpp"
#include "platform/headless/headless_shell.hpp"
#include "temp_dir.hpp"
#include "utils/app.hpp"
#include "utils/path.hpp"

namespace fs = std::filesystem;
using platform::RunEvent;

namespace {

// The label defaults to "main", the window the handlers act on; any other label is left alone.
RunEvent window_event(RunEvent::WindowKind kind, std::string label = "main") {
  RunEvent e;
  e.kind = RunEvent::Kind::Window;
  e.window_label = std::move(label);
  e.window_kind = kind;
  return e;
}

}  // namespace

// One application per process: set-up runs once on a headless shell whose
// event loop stands in for the main thread.
class RunningApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new test::TempDir;
    // The system proxy steps run the fake macOS commands, never real ones.
    test::put_fakes_first_on_path();
    // The fake commands record their calls and the proxy settings under this directory, where the
    // cases read them back.
    fakes_ = new test::FakeCommands(tmp_->path() / "fake-state");
    // What the bundle ships for the cores.
    const auto clash_assets = tmp_->path() / "Resources" / "_up_" / "assets" / "clash";
    // The core resources step copies from assets/clash; without these files it stops with a panic,
    // as panic_test shows.
    test::write_file(clash_assets / "Country.mmdb", "mmdb");
    test::write_file(clash_assets / "ui" / "index.html", "<html></html>");
    shell_ = new platform::headless::HeadlessShell(
        app::shell_config(),
        {tmp_->path() / "data", tmp_->path() / "cache", tmp_->path() / "Resources"});
    std::promise<void> ready;
    auto hooks = app::shell_hooks();
    auto setup = hooks.setup;
    // ready is captured by reference, which holds because SetUpTestSuite waits on it before
    // returning. It is set only after the wrapped set-up returns, so cases start once every step
    // has run.
    hooks.setup = [setup, &ready](platform::AppHandle h) {
      setup(h);
      ready.set_value();
    };
    // hooks is copied into the thread. run blocks on that thread until quit is called in
    // TearDownTestSuite.
    main_ = new std::thread([hooks] { shell_->run(hooks); });
    ready.get_future().wait();
  }
  static void TearDownTestSuite() {
    shell_->quit(0);
    main_->join();
  }

  static inline test::TempDir* tmp_ = nullptr;
  static inline test::FakeCommands* fakes_ = nullptr;
  static inline platform::headless::HeadlessShell* shell_ = nullptr;
  static inline std::thread* main_ = nullptr;
};

TEST_F(RunningApp, SetUpStepsRunInOrder) {
  std::vector<std::string> names;
  for (const auto& s : app::setup_steps()) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "handle", "directories", "logging", "version", "log clean-up", "panic hook",
                       "singleton server", "main window", "core resources", "main core manager",
                       "extra core manager", "extra core start", "traffic subscription",
                       "system proxy", "system proxy guard", "system proxy listener",
                       "bridge registry", "start-running notice"}));
}

TEST_F(RunningApp, SetUpSwitchesTheSystemProxyOffWithTheDefaultBypass) {
  for (auto word : {"webproxy", "securewebproxy", "socksfirewallproxy"}) {
    const auto proxy = fakes_->proxy("Wi-Fi", word);
    ASSERT_TRUE(proxy.has_value()) << word;
    EXPECT_EQ(proxy->server, "127.0.0.1") << word;
    EXPECT_FALSE(proxy->enabled) << word;
  }
  EXPECT_EQ(fakes_->bypass("Wi-Fi"),
            (std::vector<std::string>{"127.0.0.1", "localhost", "<local>"}));
}

TEST_F(RunningApp, SetUpCreatesTheDirectoriesAndStartsTheLogWithTheVersion) {
  const auto data = tmp_->path() / "data";
  for (auto d : {"app/temp", "app/download", "log", "clash", "clashExtra"}) {
    EXPECT_TRUE(fs::is_directory(data / d)) << d;
  }
  // This expects setting.yaml to be absent, so it depends on running before the close case, which
  // writes that file.
  EXPECT_FALSE(fs::exists(data / "setting.yaml"));
  EXPECT_FALSE(fs::exists(tmp_->path() / "cache"));
  // Set-up started exactly one log file.
  std::vector<fs::path> logs{fs::directory_iterator(data / "log"), fs::directory_iterator()};
  ASSERT_EQ(logs.size(), 1u);
  const auto text = test::read_file(logs[0]);
  // The first 19 characters are the timestamp, so the rest of the first line is the version entry.
  EXPECT_EQ(text.substr(19, text.find('\n') - 19), " INFO [app::core::log] - AppVersion: 2.1.3");
}

TEST_F(RunningApp, CloseRequestKeepsTheWindowHidesTheAppAndSavesThePosition) {
  // A visible window at a known position gives the close handler a position to save.
  shell_->window()->update([](auto& s) {
    s.visible = true;
    s.position = {300, 120};
  });
  auto e = shell_->send_run_event(window_event(RunEvent::WindowKind::CloseRequested));
  // Closing the main window is prevented: the window is kept and hidden with the app, and its
  // position is written to the settings file.
  EXPECT_TRUE(e.prevent_close);
  EXPECT_TRUE(shell_->application_hidden());
  EXPECT_FALSE(shell_->window()->state().visible);
  ASSERT_NE(shell_->window(), nullptr) << "the window is not closed";
  const auto saved = app::Setting::parse(test::read_file(app::Path::global().setting_path));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->window_position, (app::enhance::setting::Position{300.0, 120.0}));
}

TEST_F(RunningApp, CloseOfAnotherWindowIsLeftAlone) {
  auto e = shell_->send_run_event(window_event(RunEvent::WindowKind::CloseRequested, "other"));
  EXPECT_FALSE(e.prevent_close);
}

TEST_F(RunningApp, FocusRegistersTheQuitShortcutAndBlurRemovesIt) {
  shell_->send_run_event(window_event(RunEvent::WindowKind::Focused));
  EXPECT_TRUE(shell_->shortcut_is_registered("CmdOrControl+Q").value());
  shell_->send_run_event(window_event(RunEvent::WindowKind::Focused));
  EXPECT_TRUE(shell_->shortcut_is_registered("CmdOrControl+Q").value()) << "focus twice is fine";
  shell_->send_run_event(window_event(RunEvent::WindowKind::Unfocused));
  EXPECT_FALSE(shell_->shortcut_is_registered("CmdOrControl+Q").value());

  // A failed query counts as not registered: registration is tried.
  shell_->set_failing("shortcut_is_registered", true);
  shell_->send_run_event(window_event(RunEvent::WindowKind::Focused));
  shell_->set_failing("shortcut_is_registered", false);
  EXPECT_TRUE(shell_->shortcut_is_registered("CmdOrControl+Q").value());
  shell_->send_run_event(window_event(RunEvent::WindowKind::Unfocused));
}

TEST_F(RunningApp, ExitEventEndsTheProcessWithStatusZero) {
  // The exit runs in a child process. The log file and the fake command state it writes are on
  // disk, so the parent checks them afterwards.
  EXPECT_EXIT(
      {
        RunEvent e;
        e.kind = RunEvent::Kind::Exit;
        app::on_run_event(app::Handle::global().app_handle, e);
      },
      ::testing::ExitedWithCode(0), "");
  const auto log_dir = app::Path::global().log_dir;
  std::vector<fs::path> logs{fs::directory_iterator(log_dir), fs::directory_iterator()};
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(test::read_file(logs[0]).find(" INFO [app::utils::app] - app clean_and_exit\n"),
            std::string::npos);
  // The exit cleared the system proxy: the one application with an empty bypass.
  const auto calls = fakes_->calls();
  // Set-up gave the bypass three entries, so exactly one call with an empty bypass means the exit
  // cleared it once.
  EXPECT_EQ(std::count(calls.begin(), calls.end(),
                       test::Call{"networksetup", "-setproxybypassdomains", "Wi-Fi", ""}),
            1);
  EXPECT_EQ(fakes_->proxy("Wi-Fi", "socksfirewallproxy")->enabled, false);
}

// A quit signal is the platform's quit request: the whole application on
// the headless shell ends through the exit routine with status 0 (the
// signal's default action would end it by the signal). The child runs the
// binary again, so it has a running loop and runtime of its own.
TEST_F(RunningApp, AQuitSignalEndsTheProcessThroughTheExitRoutine) {
  // The threadsafe style starts the binary again instead of forking; a fork keeps only the calling
  // thread, so the loop thread would be missing in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The sleep gives the loop time to handle SIGTERM. If it is not handled, _Exit(3) ends the child
  // with a status that fails the check for 0.
  EXPECT_EXIT(
      {
        ::kill(::getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}
