// The system proxy of the application against the fake commands on PATH.
#include "core/sysopt.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "../fakes/fake_commands.hpp"
#include "../frame/temp_dir.hpp"
#include "clash/core/core_manager.hpp"
#include "enhance/port/port.hpp"
#include "log_lines.hpp"
#include "platform/clock.hpp"
#include "platform/runtime.hpp"
#include "utils/path.hpp"

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace sysopt = app::core::sysopt;
using namespace std::chrono_literals;
using sysopt::SystemProxy;
using test::Call;

namespace {

// Bounds every poll and every future wait, so a hung guard fails the test instead of stalling it.
constexpr auto kLimit = 60s;

// Polls every 5 ms and returns false once kLimit has passed without pred holding.
template <class Pred>
bool wait_until(Pred pred) {
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// lock returns an expected-like value; .value() assumes the lock was taken, and dereferencing it
// reaches the optional applied proxy.
std::optional<SystemProxy> applied() {
  return *sysopt::init_state().applied_proxy.lock("test").value();
}
void set_applied(std::optional<SystemProxy> proxy) {
  *sysopt::init_state().applied_proxy.lock("test").value() = std::move(proxy);
}
// While this flag is true, a started guard keeps applying; disable_guard ends it.
void set_guard_enabled(bool on) {
  *sysopt::init_state().guard_enabled.lock("test").value() = on;
}
// guard_running is guarded by a plain mutex, not a Cell, so it is read under a lock_guard.
bool guard_running() {
  auto& g = sysopt::init_state().guard_running;
  std::lock_guard lock(g.mutex);
  return g.running;
}

// The future becomes ready only when the guard coroutine returns, so its status shows whether the
// guard has ended.
std::future<void> start_guard() {
  return net::co_spawn(platform::Runtime::global().io(), sysopt::guard_every(10ms),
                       net::use_future);
}

// The port is turned into a string, as Call arguments compare as strings.
std::string mixed_port() {
  return std::to_string(app::enhance::port::get_mixed_port());
}

// Each test runs in a process of its own: the directory set, the settings
// file and a stopped main core manager, set up once.
class SystemProxyTest : public ::testing::Test {
 protected:
  // The suite setup builds one directory set under a temporary directory that is never freed and
  // keeps it for the process. Its settings file holds the bypass "localhost, *.lan,<local>", which
  // the update test expects. The core manager is initialised but never started.
  static void SetUpTestSuite() {
    test::put_fakes_first_on_path();
    tmp_ = new test::TempDir;
    const auto data = tmp_->path() / "data";
    app::Path p;
    p.cache_dir = tmp_->path() / "cache";
    p.data_dir = data;
    p.assets_dir = tmp_->path() / "assets";
    p.temp_dir = data / "app/temp";
    p.download_dir = data / "app/download";
    p.install_dir = tmp_->path() / "bin";
    p.log_dir = data / "log";
    p.setting_path = data / "setting.yaml";
    p.clash_dir = data / "clash";
    p.clash_config_path = data / "clash/config.yaml";
    p.clash_pid_path = data / "clash/pid";
    p.clash_extra_dir = data / "clashExtra";
    p.clash_extra_config_path = data / "clashExtra/config.yaml";
    p.clash_extra_pid_path = data / "clashExtra/pid";
    test::write_file(p.setting_path,
                     "system_proxy_bypass: localhost, *.lan,<local>\n"
                     "enable_auto_launch: false\n"
                     "enable_silent_start: false\n"
                     "window_position:\n");
    app::Path::store(std::move(p));
    app::clash::core::CoreManager::init();
  }

  // Drops the listing lookup, so one full application yields the seven setter calls.
  std::vector<Call> setters() const {
    std::vector<Call> out;
    for (auto& c : fakes_.calls_of("networksetup")) {
      if (c[1] != "-listnetworkserviceorder") out.push_back(std::move(c));
    }
    return out;
  }
  // Each full application ends with one bypass call, so counting those counts applications.
  std::size_t applications() const {
    std::size_t n = 0;
    for (const auto& c : setters()) n += c[1] == "-setproxybypassdomains";
    return n;
  }

  static inline test::TempDir* tmp_ = nullptr;
  test::TempDir state_;
  test::FakeCommands fakes_{state_.path()};
};

TEST_F(SystemProxyTest, TheFirstApplicationPointsAtTheMixedPortOnLocalHost) {
  ASSERT_TRUE(sysopt::set_system_proxy(true, "127.0.0.1,localhost,<local>"));
  const auto calls = setters();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0],
            (Call{"networksetup", "-setsocksfirewallproxy", "Wi-Fi", "127.0.0.1", mixed_port()}));
  EXPECT_EQ(calls[6], (Call{"networksetup", "-setproxybypassdomains", "Wi-Fi", "127.0.0.1",
                            "localhost", "<local>"}));
  EXPECT_EQ(applied(), (SystemProxy{"127.0.0.1", "127.0.0.1,localhost,<local>",
                                    app::enhance::port::get_mixed_port(), true}));
}

TEST_F(SystemProxyTest, LaterApplicationsKeepHostAndPortAndTakeEnableAndBypass) {
  set_applied(SystemProxy{"10.9.8.7", "old", 4567, true});
  ASSERT_TRUE(sysopt::set_system_proxy(false, "a, b"));
  const auto calls = setters();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[2], (Call{"networksetup", "-setwebproxy", "Wi-Fi", "10.9.8.7", "4567"}));
  EXPECT_EQ(calls[3], (Call{"networksetup", "-setwebproxystate", "Wi-Fi", "off"}));
  EXPECT_EQ(calls[6], (Call{"networksetup", "-setproxybypassdomains", "Wi-Fi", "a", " b"}));
  EXPECT_EQ(applied(), (SystemProxy{"10.9.8.7", "a, b", 4567, false}));
}

TEST_F(SystemProxyTest, AFailedApplicationLeavesNothingAppliedAndTheNextStartsAfresh) {
  set_applied(SystemProxy{"10.9.8.7", "old", 4567, true});
  fakes_.set_route_output("");
  const auto failed = sysopt::set_system_proxy(true, "localhost");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "failed to get default network interface");
  EXPECT_EQ(applied(), std::nullopt);
  EXPECT_TRUE(setters().empty());

  fs::remove(fakes_.state() / "route.out");
  ASSERT_TRUE(sysopt::set_system_proxy(true, "localhost"));
  EXPECT_EQ(setters()[0],
            (Call{"networksetup", "-setsocksfirewallproxy", "Wi-Fi", "127.0.0.1", mixed_port()}));
  EXPECT_EQ(applied(),
            (SystemProxy{"127.0.0.1", "localhost", app::enhance::port::get_mixed_port(), true}));
}

// The core manager was never started, so all three kinds are switched off. The bypass comes from
// the settings file, split without trimming.
TEST_F(SystemProxyTest, UpdateSwitchesOffWhileTheCoreIsStoppedWithTheSettingsBypass) {
  ASSERT_TRUE(sysopt::update_system_proxy());
  for (auto word : {"webproxy", "securewebproxy", "socksfirewallproxy"}) {
    EXPECT_EQ(fakes_.proxy("Wi-Fi", word),
              (test::FakeCommands::Proxy{"127.0.0.1", mixed_port(), false}))
        << word;
  }
  EXPECT_EQ(fakes_.bypass("Wi-Fi"), (std::vector<std::string>{"localhost", " *.lan", "<local>"}));
}

// The listener reports failures in the log at error level rather than to the caller.
TEST_F(SystemProxyTest, TheRunningStateListenerUpdatesWhateverItIsToldAndLogsFailures) {
  test::LogLines log(sysopt::kTarget);
  // The argument is not trusted: the core manager says the core is stopped.
  sysopt::on_core_running_changed(true);
  EXPECT_EQ(fakes_.proxy("Wi-Fi", "webproxy"),
            (test::FakeCommands::Proxy{"127.0.0.1", mixed_port(), false}));
  EXPECT_TRUE(log.lines().empty());

  fakes_.set_route_output("  interface: utun3\n");
  sysopt::on_core_running_changed(false);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"error failed to get default network interface"}));
}

// A bypass list the system cannot pass (one piece longer than an argument
// may be, or more pieces than a command line holds) leaves the domains as
// they were with a clear error, and the proxies are still set.
TEST_F(SystemProxyTest, ABypassListTooLongToPassStillSetsTheProxies) {
  // Sets a known bypass first, so the checks below can see that it survives.
  ASSERT_TRUE(sysopt::set_system_proxy(false, "before.lan"));
  std::string many;
  // Each piece is 99 bytes with its comma. 50000 of them make about 4.95 MB, more than an argument
  // list may hold. The other case is a single 200 KiB piece.
  const std::string piece = std::string(90, 'a') + ".example,";
  for (int i = 0; i < 50000; ++i) many += piece;
  const struct {
    std::string bypass;
    std::string error;
  } cases[] = {
      {std::string(200 * 1024, 'x'), "bypass domains not set: an argument of networksetup is"},
      {many, "bypass domains not set: the argument list of networksetup is"},
  };
  for (const auto& c : cases) {
    fakes_.clear_calls();
    const auto r = sysopt::set_system_proxy(true, c.bypass);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_NE(r.error().find("more than the system takes"), std::string::npos) << r.error();
    for (auto word : {"webproxy", "securewebproxy", "socksfirewallproxy"}) {
      EXPECT_EQ(fakes_.proxy("Wi-Fi", word),
                (test::FakeCommands::Proxy{"127.0.0.1", mixed_port(), true}))
          << word;
    }
    EXPECT_EQ(fakes_.bypass("Wi-Fi"), (std::vector<std::string>{"before.lan"}));
    // A bypass list that cannot be passed fails before its command runs, yet the three proxies are
    // already set and on.
    EXPECT_EQ(applications(), 0u) << "the bypass command was not run";
  }
  // A long list that fits goes through whole.
  std::string fits;
  // 300 pieces plus "last.lan" give 301 domains, and all of them must arrive.
  for (int i = 0; i < 300; ++i) fits += "host" + std::to_string(i) + ".lan,";
  fits += "last.lan";
  ASSERT_TRUE(sysopt::set_system_proxy(true, fits));
  const auto set = fakes_.bypass("Wi-Fi");
  ASSERT_TRUE(set);
  ASSERT_EQ(set->size(), 301u);
  EXPECT_EQ(set->back(), "last.lan");
}

// While one guard runs, a second one returns at once and leaves the first running. Only
// disable_guard ends the first.
TEST_F(SystemProxyTest, ASecondGuardEndsAtOnce) {
  set_guard_enabled(true);
  auto first = start_guard();
  ASSERT_TRUE(wait_until(guard_running));

  auto second = start_guard();
  EXPECT_EQ(second.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "the first guard goes on";
  EXPECT_TRUE(guard_running());

  sysopt::disable_guard();
  EXPECT_EQ(first.wait_for(kLimit), std::future_status::ready);
  EXPECT_FALSE(guard_running());
}

// After disable_guard, the count is taken. Waiting 50 ms, five guard periods of 10 ms, must add no
// application once the future is ready.
TEST_F(SystemProxyTest, AfterTheExitStepTheGuardAppliesNothingMore) {
  set_guard_enabled(true);
  auto guard = start_guard();
  // It applies again and again while enabled.
  ASSERT_TRUE(wait_until([&] { return applications() >= 2; }));

  sysopt::disable_guard();
  const auto applied_before_exit = applications();
  ASSERT_EQ(guard.wait_for(kLimit), std::future_status::ready);
  EXPECT_FALSE(guard_running());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(applications(), applied_before_exit);

  // A new guard may start once the old one has ended.
  set_guard_enabled(true);
  auto next = start_guard();
  EXPECT_TRUE(wait_until(guard_running));
  sysopt::disable_guard();
  EXPECT_EQ(next.wait_for(kLimit), std::future_status::ready);
}

}  // namespace

namespace {

// An application under way holds the cell for longer than one lock wait.
TEST_F(SystemProxyTest, WaitingForAnApplicationUnderWayLogsOneWarningAndNoError) {
  // The thread holds the applied_proxy cell for 2.5 s. set_system_proxy outlasts one lock wait,
  // logs one warning, then gets the cell and succeeds.
  test::LogLines log(sysopt::kTarget);
  std::promise<void> held;
  std::thread under_way([&] {
    auto cell = sysopt::init_state().applied_proxy.lock("test");
    held.set_value();
    std::this_thread::sleep_for(2500ms);
  });
  held.get_future().wait();
  const auto begin = std::chrono::steady_clock::now();
  auto applied_now = sysopt::set_system_proxy(true, "localhost");
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 2s) << "it waited its turn";
  under_way.join();
  ASSERT_TRUE(applied_now) << applied_now.error();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning lock timeout: applied_proxy"}));
  EXPECT_EQ(fakes_.proxy("Wi-Fi", "webproxy"),
            (test::FakeCommands::Proxy{"127.0.0.1", mixed_port(), true}));
}

// One that never gives the cell back: the caller fails once with the error.
TEST(CellWait, AWaitThatNeverEndsFailsWithOneErrorAfterItsWaits) {
  // With 2 waits, the first timeout logs a warning and the last logs an error, and the error text
  // is returned.
  test::LogLines log("app::test::cell");
  platform::Cell<int> cell("busy cell");
  auto holder = cell.lock("test");
  ASSERT_TRUE(holder);
  std::thread other([&] {
    auto waited = cell.lock_waiting("app::test::cell", 2);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "lock timeout: busy cell");
  });
  other.join();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning lock timeout: busy cell",
                                                   "error lock timeout: busy cell"}));
}

}  // namespace

namespace {

// On a clock the test moves: the guard re-applies every 10 seconds, the
// first time 10 seconds after it starts, and not a moment sooner.
TEST_F(SystemProxyTest, TheGuardWaitsTenSecondsBetweenApplications) {
  // Time moves only through the manual clock. wait_pending(1) waits until the guard is sleeping,
  // and advancing 1 ms short of kGuardPeriod must not trigger an application, while the last 1 ms
  // does.
  auto clock = std::make_shared<platform::ManualClock>();
  platform::set_clock_for_tests(clock);
  set_guard_enabled(true);
  auto guard = net::co_spawn(platform::Runtime::global().io(), sysopt::guard(), net::use_future);
  for (std::size_t tick = 1; tick <= 2; ++tick) {
    ASSERT_TRUE(clock->wait_pending(1));
    EXPECT_EQ(clock->pending(), std::vector<platform::Duration>{sysopt::kGuardPeriod});
    clock->advance(sysopt::kGuardPeriod - 1ms);
    EXPECT_EQ(applications(), tick - 1);
    clock->advance(1ms);
    ASSERT_TRUE(wait_until([&] { return applications() == tick; }));
  }
  sysopt::disable_guard();
  // After disable_guard, the guard is woken from its last sleep so it can see the flag and end
  // with no third application.
  ASSERT_TRUE(clock->wait_pending(1));
  clock->advance(sysopt::kGuardPeriod);
  EXPECT_EQ(guard.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(applications(), 2u);
  // Restores the real clock so no later wait depends on the manual one.
  platform::set_clock_for_tests(nullptr);
}

}  // namespace
