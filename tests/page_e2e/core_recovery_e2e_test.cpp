// Reliability of a connected session in the real application: the main core
// is killed from outside and comes back, the system proxy follows it, and no
// log ever holds a controller secret.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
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

// Every log file together; none holds either secret.
std::string expect_no_secret_in_logs(const AppSession& app,
                                     const std::vector<std::string>& secrets) {
  std::string all;
  for (const auto& file : log_files(app)) {
    const auto text = e2e::read_file(file);
    SCOPED_TRACE(file.string());
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos);
    all += text;
  }
  return all;
}

// A connected run of the application, with what it wrote for both cores.
class CoreRecoveryEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(e2e::expect_connected(app_, fakes_));
    main_ = e2e::read_core_config(app_.main_config());
    extra_ = e2e::read_core_config(app_.extra_config());
    ASSERT_TRUE(main_ && extra_);
  }

  AppSession app_{e2e::app_program()};
  test::FakeCommands fakes_{app_.fake_state()};
  std::optional<e2e::CoreConfig> main_;
  std::optional<e2e::CoreConfig> extra_;
};

TEST_F(CoreRecoveryEndToEnd, AKilledMainCoreTakesTheProxyDownAndBackAndNoLogHoldsASecret) {
  ASSERT_EQ(main_->secret.size(), 32u);
  ASSERT_EQ(extra_->secret.size(), 32u);
  const std::string port = std::to_string(main_->mixed_port);
  const Proxy on{"127.0.0.1", port, true};
  const Proxy off{"127.0.0.1", port, false};
  ASSERT_TRUE(eventually([&] { return e2e::all_kinds_are(fakes_, on); }, 30s));

  // The pid file and the process table agree on the main core.
  const auto first = e2e::core_on(app_.pid(), app_.main_config());
  ASSERT_TRUE(first);
  ASSERT_EQ(e2e::read_pid_file(e2e::main_pid_file()), first->pid);

  fakes_.clear_calls();
  ASSERT_EQ(::kill(first->pid, SIGKILL), 0);

  // Off at once (well before the recovery) ...
  EXPECT_TRUE(eventually([&] { return e2e::all_kinds_are(fakes_, off); }, 30s));
  // ... and on again once a new main core runs, about 6 seconds later.
  std::optional<e2e::CoreProcess> second;
  EXPECT_TRUE(eventually(
      [&] {
        second = e2e::core_on(app_.pid(), app_.main_config());
        return second && second->pid != first->pid && e2e::all_kinds_are(fakes_, on);
      },
      90s))
      << e2e::show(fakes_.calls()) << app_.output();
  ASSERT_TRUE(second);
  EXPECT_EQ(e2e::read_pid_file(e2e::main_pid_file()), second->pid);

  // In the log: the kinds went off with the core's exit, then on with the
  // new one (its application may still be under way).
  const std::vector<std::string> bypass = {"127.0.0.1", "localhost", "<local>"};
  const auto off_then_on = [&] {
    const auto found = e2e::applications(fakes_.calls());
    const auto off_at =
        std::find(found.begin(), found.end(), e2e::application(false, main_->mixed_port, bypass));
    return off_at != found.end() &&
           std::find(off_at, found.end(), e2e::application(true, main_->mixed_port, bypass)) !=
               found.end();
  };
  EXPECT_TRUE(eventually(off_then_on, 30s)) << e2e::show(fakes_.calls());

  // The recovered core serves its controller with the same secret.
  e2e::HttpAnswer configs;
  EXPECT_TRUE(eventually(
      [&] {
        configs = e2e::http_get("http://" + main_->controller + "/configs",
                                {"Authorization: Bearer " + main_->secret});
        return configs.status == 200;
      },
      30s))
      << configs.status << " " << configs.error;

  const auto exit = app_.run_check("clean_exit");
  ASSERT_EQ(exit.value("scheduled", false), true) << exit.dump();
  EXPECT_EQ(app_.wait_exit(90s), 0) << app_.output();
  EXPECT_TRUE(e2e::all_kinds_are(fakes_, off));
  EXPECT_TRUE(eventually([&] { return e2e::core_processes(app_.pid()).empty(); }, 30s));

  // The logs tell the story of the run, and never a secret.
  const auto all = expect_no_secret_in_logs(app_, {main_->secret, extra_->secret});
  EXPECT_THAT(all, ::testing::HasSubstr("clash core terminated"));
  EXPECT_THAT(all, ::testing::HasSubstr("recover clash core"));
  EXPECT_THAT(all, ::testing::HasSubstr("[clash]: "));
  EXPECT_THAT(all, ::testing::HasSubstr("[clash extra]: "));
}

// The one failure text that names the stream's URL, whose query carries the
// secret: the core runs, but its controller port is held by a listener that
// closes every connection, so the stream gives up after its reconnects.
TEST_F(CoreRecoveryEndToEnd, AStreamThatNeverOpensIsLoggedWithoutTheSecret) {
  const auto port = std::stoi(main_->controller.substr(main_->controller.rfind(':') + 1));

  const auto disconnect = app_.run_check("disconnect");
  ASSERT_EQ(disconnect.value("started", true), false) << disconnect.dump();
  ASSERT_TRUE(eventually([&] { return !e2e::core_on(app_.pid(), app_.main_config()); }, 30s));
  std::unique_ptr<e2e::ClosingListener> holder;
  ASSERT_TRUE(eventually(
      [&] {
        holder = std::make_unique<e2e::ClosingListener>(port);
        return holder->listening();
      },
      30s));

  const auto again = app_.run_check("connect");
  ASSERT_EQ(again.value("started", false), true) << again.dump() << "\n" << app_.output();
  const std::string url = "ws://" + main_->controller + "/traffic?token=";
  const auto log_text = [&] {
    std::string all;
    for (const auto& file : log_files(app_)) all += e2e::read_file(file);
    return all;
  };
  EXPECT_TRUE(eventually([&] { return log_text().find(url) != std::string::npos; }, 90s))
      << app_.output();
  // The first connection and 4 reconnects.
  EXPECT_GE(holder->accepted(), 5);

  const auto exit = app_.run_check("clean_exit");
  ASSERT_EQ(exit.value("scheduled", false), true) << exit.dump();
  EXPECT_EQ(app_.wait_exit(90s), 0) << app_.output();
  const auto all = expect_no_secret_in_logs(app_, {main_->secret, extra_->secret});
  EXPECT_THAT(all, ::testing::HasSubstr("Connect websocket error. url: " + url));
}

}  // namespace
