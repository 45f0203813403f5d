// Reliability of a connected session in the real application: the main core
// is killed from outside and comes back, the system proxy follows it, and no
// log ever holds a controller secret.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app_session.hpp"
#include "fake_commands.hpp"
#include "local_http.hpp"
#include "proxy_calls.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::AppSession;
using e2e::eventually;
using Proxy = test::FakeCommands::Proxy;

const fs::path kApp = fs::path(VORABAY_BIN_DIR) / "vorabay";

bool all_kinds_are(const test::FakeCommands& fakes, const Proxy& wanted) {
  for (const auto& word : e2e::kProxyWords) {
    if (fakes.proxy(e2e::kService, word) != wanted) return false;
  }
  return true;
}

// The application's log files and whatever else under HOME is a log.
std::vector<fs::path> log_files(const AppSession& app) {
  std::vector<fs::path> out = {app.stdout_path(), app.stderr_path()};
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(app.home(), ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    const bool in_log_dir = path.parent_path() == app.log_dir();
    if (it->is_regular_file() && (in_log_dir || path.extension() == ".log")) out.push_back(path);
  }
  return out;
}

TEST(CoreRecoveryEndToEnd, AKilledMainCoreTakesTheProxyDownAndBackAndNoLogHoldsASecret) {
  AppSession app(kApp);
  test::FakeCommands fakes(app.fake_state());
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(eventually([&] { return !app.running() || e2e::first_application_done(fakes); }, 90s))
      << app.output();
  ASSERT_TRUE(app.running()) << app.output();

  const auto connect = app.run_check("connect");
  ASSERT_EQ(connect.value("started", false), true) << connect.dump() << "\n" << app.output();
  const auto main = e2e::read_core_config(app.main_config());
  const auto extra = e2e::read_core_config(app.extra_config());
  ASSERT_TRUE(main && extra);
  ASSERT_EQ(main->secret.size(), 32u);
  ASSERT_EQ(extra->secret.size(), 32u);
  const std::string port = std::to_string(main->mixed_port);
  const Proxy on{"127.0.0.1", port, true};
  const Proxy off{"127.0.0.1", port, false};
  ASSERT_TRUE(eventually([&] { return all_kinds_are(fakes, on); }, 30s));

  // The pid file and the process table agree on the main core.
  const auto first = e2e::core_on(app.pid(), app.main_config());
  ASSERT_TRUE(first);
  ASSERT_EQ(e2e::read_pid_file(e2e::main_pid_file()), first->pid);

  fakes.clear_calls();
  ASSERT_EQ(::kill(first->pid, SIGKILL), 0);

  // Off at once (well before the recovery) ...
  EXPECT_TRUE(eventually([&] { return all_kinds_are(fakes, off); }, 30s));
  // ... and on again once a new main core runs, about 6 seconds later.
  std::optional<e2e::CoreProcess> second;
  EXPECT_TRUE(eventually(
      [&] {
        second = e2e::core_on(app.pid(), app.main_config());
        return second && second->pid != first->pid && all_kinds_are(fakes, on);
      },
      90s))
      << e2e::show(fakes.calls()) << app.output();
  ASSERT_TRUE(second);
  EXPECT_EQ(e2e::read_pid_file(e2e::main_pid_file()), second->pid);

  // In the log: the kinds went off with the core's exit, then on with the
  // new one (its application may still be under way).
  const std::vector<std::string> bypass = {"127.0.0.1", "localhost", "<local>"};
  const auto off_then_on = [&] {
    const auto found = e2e::applications(fakes.calls());
    const auto off_at =
        std::find(found.begin(), found.end(), e2e::application(false, main->mixed_port, bypass));
    return off_at != found.end() &&
           std::find(off_at, found.end(), e2e::application(true, main->mixed_port, bypass)) !=
               found.end();
  };
  EXPECT_TRUE(eventually(off_then_on, 30s)) << e2e::show(fakes.calls());

  // The recovered core serves its controller with the same secret.
  e2e::HttpAnswer configs;
  EXPECT_TRUE(eventually(
      [&] {
        configs = e2e::http_get("http://" + main->controller + "/configs",
                                {"Authorization: Bearer " + main->secret});
        return configs.status == 200;
      },
      30s))
      << configs.status << " " << configs.error;

  const auto exit = app.run_check("clean_exit");
  ASSERT_EQ(exit.value("scheduled", false), true) << exit.dump();
  EXPECT_EQ(app.wait_exit(90s), 0) << app.output();
  EXPECT_TRUE(all_kinds_are(fakes, off));
  EXPECT_TRUE(eventually([&] { return e2e::core_processes(app.pid()).empty(); }, 30s));

  // The logs tell the story of the run, and never a secret.
  const auto logs = log_files(app);
  std::string all;
  for (const auto& file : logs) {
    const auto text = e2e::read_file(file);
    SCOPED_TRACE(file.string());
    EXPECT_EQ(text.find(main->secret), std::string::npos);
    EXPECT_EQ(text.find(extra->secret), std::string::npos);
    all += text;
  }
  EXPECT_THAT(all, ::testing::HasSubstr("clash core terminated"));
  EXPECT_THAT(all, ::testing::HasSubstr("recover clash core"));
  EXPECT_THAT(all, ::testing::HasSubstr("[clash]: "));
  EXPECT_THAT(all, ::testing::HasSubstr("[clash extra]: "));
}

}  // namespace
