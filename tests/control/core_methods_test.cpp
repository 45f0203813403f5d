// The core control methods as the page reaches them, against the stand-in
// core started from beside the test executable.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "clash/core/core_manager.hpp"
#include "control_harness.hpp"
#include "enhance/port/clash_info.hpp"
#include "temp_dir.hpp"
#include "utils/path.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;
using CoreManager = app::clash::core::CoreManager;
using app::enhance::port::CLASH_INFO;

// Parameters with no servers and TUN off; tests copy this and change fields such as enableTun or
// rulePath.
const json kNoServers = {
    {"route", 0}, {"enhancedMode", "fake-ip"}, {"enableTun", false}, {"apiServers", json::array()}};

class CoreMethods : public test::Control {
 protected:
  // A valid configuration of both cores, as the page installs it.
  void install_config() {
    // updateConfig takes its parameter as a JSON string, hence dump(); success carries no data.
    EXPECT_TRUE(data_of("native::clash::config::updateConfig", kNoServers.dump()).is_null());
  }
  void start() {
    install_config();
    EXPECT_TRUE(data_of("native::clash::core::start").is_null());
    // An ASSERT failing here returns only from start(); the calling test goes on running after it.
    ASSERT_TRUE(CoreManager::global().is_running());
    ASSERT_TRUE(controller_listens());
  }
  // The core binds its controller shortly after it was spawned.
  static bool controller_listens() {
    namespace net = boost::asio;
    const auto& c = CLASH_INFO->controller;
    const auto port = static_cast<unsigned short>(std::stoi(c.substr(c.find(':') + 1)));
    net::io_context io;
    // Up to 500 attempts 20 ms apart, about ten seconds, before reporting the controller absent.
    for (int i = 0; i < 500; ++i) {
      net::ip::tcp::socket socket(io);
      boost::system::error_code ec;
      socket.connect({net::ip::make_address("127.0.0.1"), port}, ec);
      if (!ec) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

// Each method refuses a missing, numeric or boolean parameter with the same text, naming the JSON
// kind and value it got, before any other work.
TEST_F(CoreMethods, StringParametersAreCheckedFirst) {
  for (const auto* name :
       {"native::clash::config::isRuleValid", "native::clash::config::updateConfig",
        "native::clash::feat::changeProxy", "native::core::net::delayTest"}) {
    EXPECT_EQ(error_of(name), "Wrong param type. Expect: String, get: None") << name;
    EXPECT_EQ(error_of(name, 1), "Wrong param type. Expect: String, get: Number(1.0)") << name;
    EXPECT_EQ(error_of(name, true), "Wrong param type. Expect: String, get: Boolean(true)") << name;
  }
}

TEST_F(CoreMethods, IsConfigValidAnswersFalseWithAWarnLine) {
  // With no configuration file the method still answers false as data, and the cause only appears
  // as a warning line.
  fs::remove(app::Path::global().clash_config_path);
  EXPECT_EQ(data_of("native::clash::config::isConfigValid"), false);
  const auto lines = test::take_log_lines();
  EXPECT_THAT(lines, testing::Contains("warning|app::hybrid::hybrid|"
                                       "native::clash::config::isConfigValid error: "
                                       "config not exist"));

  // Unparsable YAML also answers false; a parameter is accepted and ignored.
  test::write_file(app::Path::global().clash_config_path, "mode: [\n");
  EXPECT_EQ(data_of("native::clash::config::isConfigValid", "ignored"), false);

  install_config();
  EXPECT_EQ(data_of("native::clash::config::isConfigValid"), true);
}

TEST_F(CoreMethods, UpdateConfigWritesNothingOnBadInput) {
  const auto& path = app::Path::global();
  // Both files are removed first, so their presence afterwards shows exactly what each call wrote.
  fs::remove(path.clash_config_path);
  fs::remove(path.clash_extra_config_path);
  EXPECT_FALSE(error_of("native::clash::config::updateConfig", "{not json").empty());
  auto missing_rules = kNoServers;
  // A rules path that does not exist, together with one server node, fails after the JSON has
  // parsed, and still neither file appears.
  missing_rules["rulePath"] = (test::control_root() / "no-such-rules.yaml").string();
  missing_rules["servers"] = json::parse(R"({"nodes":[{"id":1,"available":true,"node_class":2,
      "name":"A","nation":"HK","type":"socks5","server":"127.0.0.1","port":1080}]})");
  const auto error = error_of("native::clash::config::updateConfig", missing_rules.dump());
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(path.clash_config_path));
  EXPECT_FALSE(fs::exists(path.clash_extra_config_path)) << "the extra step must not run";

  // The same call with good input writes both files.
  install_config();
  EXPECT_TRUE(fs::exists(path.clash_config_path));
  EXPECT_TRUE(fs::exists(path.clash_extra_config_path));
}

TEST_F(CoreMethods, IsRuleValidAnswersTrueOrTheReadersText) {
  const auto rules = test::control_root() / "rules.yaml";
  test::write_file(rules, "rules:\n- DOMAIN,example.com,DIRECT\n");
  // The parameter is the rules file's path; a file with a rules list answers true.
  EXPECT_EQ(data_of("native::clash::config::isRuleValid", rules.string()), true);
  // A YAML file without rules is refused with the reader's text, as is a missing file.
  test::write_file(rules, "other: 1\n");
  EXPECT_FALSE(error_of("native::clash::config::isRuleValid", rules.string()).empty());
  EXPECT_FALSE(
      error_of("native::clash::config::isRuleValid", (rules.string() + ".missing")).empty());
}

TEST_F(CoreMethods, StartAndStop) {
  start();
  EXPECT_TRUE(CoreManager::global().should_running());
  // The sidecar pid identifies the spawned process, so an unchanged pid shows no second spawn.
  const auto pid = CoreManager::global().sidecar_pid();
  EXPECT_TRUE(data_of("native::clash::core::start").is_null());
  EXPECT_EQ(CoreManager::global().sidecar_pid(), pid) << "a wanted core is not started again";
  EXPECT_TRUE(data_of("native::clash::core::stop", true).is_null());
  EXPECT_FALSE(CoreManager::global().is_running());
  EXPECT_FALSE(CoreManager::global().should_running());
}

TEST_F(CoreMethods, RestartNeverMakesAStoppedCoreWanted) {
  install_config();
  EXPECT_TRUE(data_of("native::clash::core::restartCoreIfRunning").is_null());
  EXPECT_FALSE(CoreManager::global().is_running()) << "nothing is started";
  EXPECT_FALSE(CoreManager::global().should_running());

  // Running without being wanted: the restart keeps it so.
  ASSERT_TRUE(CoreManager::global().run_core());
  const auto old_pid = CoreManager::global().sidecar_pid();
  EXPECT_TRUE(data_of("native::clash::core::restartCoreIfRunning").is_null());
  EXPECT_TRUE(CoreManager::global().is_running());
  // A new pid shows the restart replaced the process.
  EXPECT_NE(CoreManager::global().sidecar_pid(), old_pid);
  EXPECT_FALSE(CoreManager::global().should_running());
}

TEST_F(CoreMethods, RestartOfAWantedCoreKeepsItWanted) {
  start();
  const auto old_pid = CoreManager::global().sidecar_pid();
  EXPECT_TRUE(data_of("native::clash::core::restartCoreIfRunning").is_null());
  EXPECT_NE(CoreManager::global().sidecar_pid(), old_pid);
  EXPECT_TRUE(CoreManager::global().should_running());
}

// Answers one request on the main core's controller address with `body`.
std::thread serve_once(std::string body, std::string status = "200 OK") {
  namespace net = boost::asio;
  // The io_context and acceptor are shared with the thread, so they outlive this function.
  auto io = std::make_shared<net::io_context>();
  const auto& controller = CLASH_INFO->controller;
  const auto port =
      static_cast<unsigned short>(std::stoi(controller.substr(controller.find(':') + 1)));
  // Binding and listening happen in the caller's thread before it returns, so the port accepts
  // before the test sends its request.
  auto acceptor = std::make_shared<net::ip::tcp::acceptor>(
      *io, net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  return std::thread([io, acceptor, body = std::move(body), status = std::move(status)] {
    net::ip::tcp::socket socket(*io);
    acceptor->accept(socket);
    net::streambuf request;
    // Only the headers are read; any request body is ignored.
    net::read_until(socket, request, "\r\n\r\n");
    // An exact Content-Length and Connection: close let the client finish reading the reply.
    const std::string reply =
        "HTTP/1.1 " + status +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    net::write(socket, net::buffer(reply));
  });
}

TEST_F(CoreMethods, GetRunningConfig) {
  // Stopped: the connection failure.
  EXPECT_FALSE(error_of("native::clash::feat::getRunningConfig").empty());

  // A null tun is answered as "{}": only the tun section of the running configuration is returned.
  auto server = serve_once(R"({"mode":"rule","port":0,"tun":null})");
  EXPECT_EQ(data_of("native::clash::feat::getRunningConfig"), "{}");
  server.join();
  server = serve_once(
      R"({"tun":{"auto-detect-interface":true,"stack":"system","enable":true,"auto-route":false},)"
      R"("mode":"rule"})");
  // The fields come back in the method's own order, enable, stack, auto-route,
  // auto-detect-interface, not in the server's.
  EXPECT_EQ(data_of("native::clash::feat::getRunningConfig"),
            R"({"tun":{"enable":true,"stack":"system","auto-route":false,)"
            R"("auto-detect-interface":true}})");
  server.join();
  server = serve_once(R"({"tun":{"enable":true}})");
  EXPECT_FALSE(error_of("native::clash::feat::getRunningConfig").empty()) << "tun lacks stack";
  server.join();
  // A failure whose body is not UTF-8 is still answered, the bad bytes replaced.
  server = serve_once(
      "\xFF\xFE"
      "boom \xE2\x82",
      "500 Internal Server Error");
  // Each invalid sequence becomes one U+FFFD: the lone FF and FE give two, the truncated E2 82
  // gives a third.
  EXPECT_EQ(error_of("native::clash::feat::getRunningConfig"),
            "failed to get configs with status: 500, text: \uFFFD\uFFFDboom \uFFFD");
  server.join();

  // The running core with the TUN section the page asked for.
  auto with_tun = kNoServers;
  // With TUN on, the running core reports stack gvisor, dns-hijack any:53 and auto-route true from
  // the installed configuration.
  with_tun["enableTun"] = true;
  EXPECT_TRUE(data_of("native::clash::config::updateConfig", with_tun.dump()).is_null());
  EXPECT_TRUE(data_of("native::clash::core::start").is_null());
  ASSERT_TRUE(controller_listens());
  EXPECT_EQ(data_of("native::clash::feat::getRunningConfig"),
            R"({"tun":{"enable":true,"stack":"gvisor","dns-hijack":["any:53"],"auto-route":true,)"
            R"("auto-detect-interface":true}})");
}

TEST_F(CoreMethods, OpenDashboard) {
  auto& shell = test::control_shell();
  const auto opened = shell.opened_urls().size();
  // While stopped the call fails and no URL is opened.
  EXPECT_EQ(error_of("native::clash::feat::openDashboard"), "Core not running");
  EXPECT_EQ(shell.opened_urls().size(), opened);

  start();
  EXPECT_TRUE(data_of("native::clash::feat::openDashboard").is_null());
  const auto urls = shell.opened_urls();
  ASSERT_EQ(urls.size(), opened + 1);
  const auto& c = CLASH_INFO->controller;
  const auto host = c.substr(0, c.find(':'));
  const auto port = c.substr(c.find(':') + 1);
  // Host, port and secret come from the same controller string and info as the address, under the
  // /ui setup page.
  EXPECT_EQ(urls.back(), "http://" + c + "/ui/#/setup?hostname=" + host + "&port=" + port +
                             "&secret=" + CLASH_INFO->secret);
  EXPECT_EQ(CLASH_INFO->secret.size(), 32u);
}

TEST_F(CoreMethods, ChangeProxyAndDelayTestReadTheirRecords) {
  EXPECT_EQ(error_of("native::clash::feat::changeProxy", R"({"group":"PROXY","name":"A"})"),
            "Core not running");
  // Records lacking a field, holding a fractional timeout or missing the url are refused as well.
  EXPECT_FALSE(error_of("native::clash::feat::changeProxy", R"({"group":"PROXY"})").empty());
  EXPECT_FALSE(error_of("native::core::net::delayTest",
                        R"({"name":"A","url":"http://127.0.0.1/","timeout":1.5})")
                   .empty());
  EXPECT_FALSE(error_of("native::core::net::delayTest", R"({"name":"A","timeout":5000})").empty());

  start();
  // The running core knows no proxy of that name: its answer comes back.
  EXPECT_THAT(error_of("native::core::net::delayTest",
                       R"(["nobody","http://127.0.0.1:1/generate_204",500])"),
              StartsWith("failed to get proxy delay with status: "));
}

}  // namespace
