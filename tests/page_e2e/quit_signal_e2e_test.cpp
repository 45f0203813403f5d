// The platform's quit request: SIGTERM, SIGINT and SIGHUP end the real
// application through its one exit routine, connected or still in set-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_session.hpp"
#include "fake_commands.hpp"
#include "proxy_calls.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::AppSession;
using e2e::eventually;
using Proxy = test::FakeCommands::Proxy;

const fs::path kSlowCommands =
    fs::path(VORABAY_SOURCE_DIR) / "tests" / "page_e2e" / "slow_commands";
constexpr const char* kExitLine = " INFO [app::utils::app] - app clean_and_exit\n";

struct QuitSignal {
  int number;
  const char* name;
};

void PrintTo(const QuitSignal& quit, std::ostream* out) {
  *out << quit.name;
}

std::string log_text(const AppSession& app) {
  std::string all;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(app.log_dir(), ec)) {
    all += e2e::read_file(entry.path());
  }
  return all;
}

// Sends the signal, and once more while the exit routine runs, and gives the
// exit status, printing how long the exit took.
std::optional<int> quit_with(AppSession& app, const QuitSignal& quit) {
  const auto sent = std::chrono::steady_clock::now();
  if (::kill(app.pid(), quit.number) != 0) return std::nullopt;
  std::this_thread::sleep_for(100ms);
  ::kill(app.pid(), quit.number);
  const auto status = app.wait_exit(60s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - sent);
  std::cout << quit.name << ": the application ended in " << took.count() << " ms\n";
  return status;
}

// After the exit: the three kinds are off, and no core of the run is left.
void expect_cleaned(AppSession& app, const test::FakeCommands& fakes) {
  for (const auto& word : e2e::kProxyWords) {
    const auto proxy = fakes.proxy(e2e::kService, word);
    ASSERT_TRUE(proxy) << word;
    EXPECT_FALSE(proxy->enabled) << word << "\n" << e2e::show(fakes.calls());
  }
  EXPECT_TRUE(eventually([&] { return e2e::core_processes(app.pid()).empty(); }, 30s));
}

// The log ends with the exit routine: its line, once, then only what the
// routine's own steps log (the main core's stop and end).
void expect_log_ends_with_the_exit(const std::string& log) {
  const auto at = log.find(kExitLine);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(kExitLine, at + 1), std::string::npos) << "the routine ran once\n" << log;
  std::istringstream after(log.substr(at + std::string(kExitLine).size()));
  for (std::string line; std::getline(after, line);) {
    EXPECT_TRUE(line.find(" [app::utils::app] - ") != std::string::npos ||
                line.find(" [app::clash::core] - ") != std::string::npos)
        << line << "\n"
        << log;
  }
}

class QuitSignalEndToEnd : public ::testing::TestWithParam<QuitSignal> {};

TEST_P(QuitSignalEndToEnd, AConnectedApplicationEndsThroughItsExitRoutine) {
  AppSession app(e2e::app_program());
  test::FakeCommands fakes(app.fake_state());
  ASSERT_NO_FATAL_FAILURE(e2e::expect_connected(app, fakes));
  const auto config = e2e::read_core_config(app.main_config());
  ASSERT_TRUE(config);
  const Proxy on{"127.0.0.1", std::to_string(config->mixed_port), true};
  ASSERT_TRUE(eventually([&] { return e2e::all_kinds_are(fakes, on); }, 30s))
      << e2e::show(fakes.calls());
  ASSERT_TRUE(e2e::core_on(app.pid(), app.main_config()));
  ASSERT_TRUE(eventually([&] { return e2e::core_on(app.pid(), app.extra_config()); }, 30s));

  EXPECT_EQ(quit_with(app, GetParam()), 0) << app.output();
  expect_cleaned(app, fakes);
  expect_log_ends_with_the_exit(log_text(app));
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalEndToEnd,
                         ::testing::Values(QuitSignal{SIGTERM, "SIGTERM"},
                                           QuitSignal{SIGINT, "SIGINT"},
                                           QuitSignal{SIGHUP, "SIGHUP"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Set-up is held up by slow system-proxy commands; the signal and a second
// one come during it. Set-up ends, then the exit routine runs once and
// leaves no core, even one the extra core's start was about to spawn.
TEST(QuitSignalDuringSetUp, EndsCleanlyOnceSetUpIsDone) {
  AppSession app(e2e::app_program(), {kSlowCommands});
  test::FakeCommands fakes(app.fake_state());
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(
      eventually([&] { return log_text(app).find("AppVersion") != std::string::npos; }, 90s))
      << app.output();
  ASSERT_FALSE(e2e::first_application_done(fakes)) << "set-up was over too soon";
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  ASSERT_EQ(::kill(app.pid(), SIGINT), 0);

  EXPECT_EQ(app.wait_exit(120s), 0) << app.output();
  expect_cleaned(app, fakes);
  expect_log_ends_with_the_exit(log_text(app));
  // The exit's own clearing came last.
  const auto found = e2e::applications(fakes.calls());
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.back().back(),
            (test::Call{"networksetup", "-setproxybypassdomains", e2e::kService, ""}))
      << e2e::show(fakes.calls());
}

}  // namespace
