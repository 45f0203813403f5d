// The system proxy of the real application with `networksetup` as slow as
// on a busy machine, so that one application of the proxy holds its lock
// for longer than another caller's one-second lock wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_session.hpp"
#include "fake_commands.hpp"
#include "proxy_calls.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::AppSession;
using e2e::eventually;

const fs::path kSlowCommands =
    fs::path(VORABAY_SOURCE_DIR) / "tests" / "page_e2e" / "slow_commands";

// An application has begun and not got to its bypass call yet.
bool application_under_way(const test::FakeCommands& fakes) {
  const auto found = e2e::applications(fakes.calls());
  return !found.empty() && found.back().size() <= 3 && e2e::setter_count(found.back()) == 0;
}

// Quitting while the guard re-applies the proxy (the core running, so it
// switches the kinds on) waits for that application and then clears the
// proxy: no proxy is left pointing at a core that has ended.
TEST(SlowCommandsEndToEnd, QuittingDuringAGuardTickStillClearsTheProxy) {
  AppSession app(e2e::app_program(), {kSlowCommands});
  test::FakeCommands fakes(app.fake_state());
  ASSERT_NO_FATAL_FAILURE(e2e::expect_set_up(app, fakes, 120s));
  const auto connect = app.run_check("connect");
  ASSERT_EQ(connect.value("started", false), true) << connect.dump() << "\n" << app.output();
  const auto config = e2e::read_core_config(app.main_config());
  ASSERT_TRUE(config);
  const std::string port = std::to_string(config->mixed_port);
  // A start that met a guard tick is put right by a later tick.
  ASSERT_TRUE(eventually(
      [&] {
        return e2e::all_kinds_are(fakes, {"127.0.0.1", port, true});
      },
      60s));

  // The guard ticks every 10 seconds; quit as one begins.
  ASSERT_TRUE(eventually([&] { return e2e::first_application_done(fakes); }, 1s));
  fakes.clear_calls();
  ASSERT_TRUE(eventually([&] { return application_under_way(fakes); }, 60s))
      << e2e::show(fakes.calls());
  const auto exit = app.run_check("clean_exit");
  ASSERT_EQ(exit.value("scheduled", false), true) << exit.dump();
  EXPECT_EQ(app.wait_exit(90s), 0) << app.output();

  // Once every command the application started has ended, the exit's
  // clearing came last.
  EXPECT_TRUE(eventually([&] { return e2e::group_processes(app.pid()).empty(); }, 60s));
  EXPECT_TRUE(e2e::all_kinds_are(fakes, {"127.0.0.1", port, false})) << e2e::show(fakes.calls());
  e2e::expect_switched_off_by(fakes.calls(), e2e::application(false, config->mixed_port, {""}));
}

}  // namespace
