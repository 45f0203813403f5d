// Connect end to end: the real application with the stand-in core, the fake
// macOS commands and the stand-in page, driven over the DevTools port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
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
using json = nlohmann::json;
using Proxy = test::FakeCommands::Proxy;
using ::testing::Each;
using ::testing::Eq;
using ::testing::IsEmpty;
using ::testing::Not;

const fs::path kTrafficHost = fs::path(VORABAY_BIN_DIR) / "vorabay_traffic_print_host";
const std::vector<std::string> kBypass = {"127.0.0.1", "localhost", "<local>"};

// Set-up has run when the start-up application of the proxy is in place.
void expect_started(AppSession& app, const test::FakeCommands& fakes) {
  ASSERT_TRUE(app.started()) << "could not start the program";
  ASSERT_TRUE(eventually([&] { return !app.running() || e2e::first_application_done(fakes); }, 90s))
      << app.output();
  ASSERT_TRUE(app.running()) << "the program ended during set-up (another instance on port "
                                "12351 prints \"app exists\")\n"
                             << app.output();
}

// The proxies of the active service, as the fake `networksetup` keeps them.
std::vector<Proxy> kinds(const test::FakeCommands& fakes) {
  std::vector<Proxy> out;
  for (const auto& word : e2e::kProxyWords) {
    out.push_back(fakes.proxy(e2e::kService, word).value_or(Proxy{"absent", "", false}));
  }
  return out;
}

std::string shown(const std::vector<Proxy>& proxies) {
  std::string out;
  for (const auto& p : proxies) {
    out += p.server + ":" + p.port + (p.enabled ? " on" : " off") + "\n";
  }
  return out;
}

TEST(ConnectEndToEnd, TheToggleRunsTheMainCoreAndPointsTheSystemProxyAtIt) {
  AppSession app(e2e::app_program());
  test::FakeCommands fakes(app.fake_state());
  ASSERT_NO_FATAL_FAILURE(expect_started(app, fakes));

  // Start-up switched the proxies off; no main core runs yet.
  EXPECT_TRUE(eventually([&] { return e2e::core_on(app.pid(), app.extra_config()); }, 60s));
  EXPECT_FALSE(e2e::core_on(app.pid(), app.main_config()));
  EXPECT_TRUE(e2e::all_kinds_are(
      fakes, Proxy{"127.0.0.1", fakes.proxy(e2e::kService, "webproxy")->port, false}))
      << shown(kinds(fakes));

  const auto connect = app.run_check("connect");
  ASSERT_EQ(connect.value("started", false), true) << connect.dump() << "\n" << app.output();
  EXPECT_EQ(connect["label"], "Connected");
  EXPECT_EQ(connect["pressed"], "true");

  // The main core runs on the configuration the page's servers gave.
  const auto config = e2e::read_core_config(app.main_config());
  ASSERT_TRUE(config) << e2e::read_file(app.main_config());
  const auto core = e2e::core_on(app.pid(), app.main_config());
  ASSERT_TRUE(core) << "no main core in the process table";
  EXPECT_EQ(e2e::read_pid_file(e2e::main_pid_file()), core->pid);
  e2e::HttpAnswer configs;
  EXPECT_TRUE(eventually(
      [&] {
        configs = e2e::http_get("http://" + config->controller + "/configs",
                                {"Authorization: Bearer " + config->secret});
        return configs.status == 200;
      },
      30s))
      << configs.status << " " << configs.error << " " << configs.body;
  const auto running = json::parse(configs.body, nullptr, false);
  EXPECT_EQ(running.value("mixed-port", -1), config->mixed_port) << configs.body;

  // The three kinds point at the main core's mixed port, with the bypass list.
  const Proxy on{"127.0.0.1", std::to_string(config->mixed_port), true};
  EXPECT_TRUE(eventually([&] { return e2e::all_kinds_are(fakes, on); }, 30s))
      << shown(kinds(fakes));
  EXPECT_EQ(fakes.bypass(e2e::kService), kBypass);
  const auto connected = e2e::application(true, config->mixed_port, kBypass);
  const auto after_connect = e2e::applications(fakes.calls());
  EXPECT_THAT(after_connect, ::testing::Contains(connected)) << e2e::show(fakes.calls());

  // A request through the mixed port, as an HTTP proxy, reaches a local server.
  e2e::LocalHttpServer server(std::string(64 * 1024, 'v'));
  ASSERT_GT(server.port(), 0);
  const auto through =
      e2e::http_get("http://127.0.0.1:" + std::to_string(server.port()) + "/through-the-core", {},
                    "127.0.0.1:" + std::to_string(config->mixed_port));
  EXPECT_EQ(through.error, "");
  EXPECT_EQ(through.status, 200);
  EXPECT_EQ(through.body, std::string(64 * 1024, 'v'));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0], ::testing::StartsWith("GET /through-the-core HTTP/1.1\r\n"));

  // Disconnect: the kinds are switched off and the main core ends.
  fakes.clear_calls();
  const auto disconnect = app.run_check("disconnect");
  ASSERT_EQ(disconnect.value("started", true), false) << disconnect.dump() << "\n" << app.output();
  EXPECT_EQ(disconnect["label"], "Disconnected");
  const Proxy off{"127.0.0.1", std::to_string(config->mixed_port), false};
  EXPECT_TRUE(eventually([&] { return e2e::all_kinds_are(fakes, off); }, 30s))
      << shown(kinds(fakes));
  e2e::expect_switched_off_by(fakes.calls(), e2e::application(false, config->mixed_port, kBypass));
  EXPECT_TRUE(eventually([&] { return !e2e::core_on(app.pid(), app.main_config()); }, 30s));
  EXPECT_NE(e2e::http_get("http://" + config->controller + "/configs",
                          {"Authorization: Bearer " + config->secret})
                .error,
            "");
  EXPECT_TRUE(e2e::core_on(app.pid(), app.extra_config())) << "the extra core keeps running";

  // The page's exit method: the proxy is cleared, every core ends, status 0.
  fakes.clear_calls();
  const auto exit = app.run_check("clean_exit");
  ASSERT_EQ(exit.value("scheduled", false), true) << exit.dump();
  EXPECT_EQ(app.wait_exit(90s), 0) << app.output();
  e2e::expect_switched_off_by(fakes.calls(), e2e::application(false, config->mixed_port, {""}));
  EXPECT_TRUE(e2e::all_kinds_are(fakes, off)) << shown(kinds(fakes));
  EXPECT_TRUE(eventually([&] { return e2e::core_processes(app.pid()).empty(); }, 30s))
      << "cores left in the application's process group";
}

// Nothing of the shipped program reads the samples yet, so a host around the
// same entry prints what its traffic listeners get.
TEST(ConnectEndToEnd, TrafficSamplesOfTheMainCoreReachTheNativeSide) {
  AppSession app(kTrafficHost);
  test::FakeCommands fakes(app.fake_state());
  ASSERT_NO_FATAL_FAILURE(expect_started(app, fakes));

  const auto connect = app.run_check("connect");
  ASSERT_EQ(connect.value("started", false), true) << connect.dump() << "\n" << app.output();
  const auto config = e2e::read_core_config(app.main_config());
  ASSERT_TRUE(config);

  // Samples count the bytes of each second once the stream is open, so the
  // request is repeated until one shows up.
  e2e::LocalHttpServer server(std::string(256 * 1024, 't'));
  ASSERT_GT(server.port(), 0);
  const auto url = "http://127.0.0.1:" + std::to_string(server.port()) + "/sample";
  const auto proxy = "127.0.0.1:" + std::to_string(config->mixed_port);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> samples;
  const auto read_samples = [&] {
    samples.clear();
    std::istringstream in(e2e::read_file(app.stdout_path()));
    for (std::string word; in >> word;) {
      std::uint64_t up = 0, down = 0;
      if (word == "traffic-sample" && in >> up >> down) samples.emplace_back(up, down);
    }
  };
  const auto busy_sample = [&] {
    read_samples();
    for (const auto& [up, down] : samples) {
      if (up > 0 && down > 0) return true;
    }
    return false;
  };
  // The core reports itself started before its mixed port listens.
  e2e::HttpAnswer first;
  ASSERT_TRUE(eventually(
      [&] {
        first = e2e::http_get(url, {}, proxy);
        return first.status == 200;
      },
      30s))
      << first.status << " " << first.error;
  bool seen = eventually(busy_sample, 2s);
  for (int round = 0; round < 40 && !seen; ++round) {
    const auto answer = e2e::http_get(url, {}, proxy);
    ASSERT_EQ(answer.status, 200) << answer.error;
    seen = eventually(busy_sample, 2s);
  }
  EXPECT_TRUE(seen) << "samples: " << samples.size() << "\n" << app.output();

  const auto exit = app.run_check("clean_exit");
  ASSERT_EQ(exit.value("scheduled", false), true) << exit.dump();
  EXPECT_EQ(app.wait_exit(90s), 0) << app.output();
}

// A core whose traffic stream sends a sample nested 100,000 levels deep every
// other second: each is logged and dropped, the stream stays open, the real
// samples between them still arrive, and the session stays connected.
TEST(ConnectEndToEnd, DeepTrafficFramesAreRefusedAndTheSessionStaysConnected) {
  AppSession app(kTrafficHost, {}, {"VORABAY_STANDIN_CORE_DEEP_TRAFFIC=100000"});
  test::FakeCommands fakes(app.fake_state());
  ASSERT_NO_FATAL_FAILURE(expect_started(app, fakes));
  const auto connect = app.run_check("connect");
  ASSERT_EQ(connect.value("started", false), true) << connect.dump() << "\n" << app.output();
  const auto config = e2e::read_core_config(app.main_config());
  ASSERT_TRUE(config);

  const auto samples = [&] {
    std::size_t n = 0;
    std::istringstream in(e2e::read_file(app.stdout_path()));
    for (std::string word; in >> word;) n += word == "traffic-sample" ? 1 : 0;
    return n;
  };
  const auto refusals = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(app.log_dir(), ec)) {
      const auto text = e2e::read_file(entry.path());
      const std::string line = "Receive unknown text msg. nesting deeper than 128 levels";
      for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    }
    return n;
  };
  // Samples and deep frames alternate on one connection.
  EXPECT_TRUE(eventually([&] { return refusals() >= 3 && samples() >= 3; }, 90s))
      << refusals() << " refusals, " << samples() << " samples\n"
      << app.output();
  ASSERT_TRUE(app.running()) << app.output();
  const Proxy on{"127.0.0.1", std::to_string(config->mixed_port), true};
  EXPECT_TRUE(e2e::all_kinds_are(fakes, on)) << shown(kinds(fakes));
  EXPECT_TRUE(e2e::core_on(app.pid(), app.main_config()));

  const auto exit = app.run_check("clean_exit");
  ASSERT_EQ(exit.value("scheduled", false), true) << exit.dump();
  EXPECT_EQ(app.wait_exit(90s), 0) << app.output();
}

}  // namespace
