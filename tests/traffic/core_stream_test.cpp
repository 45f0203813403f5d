#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "clash/core/core_manager.hpp"
#include "clash/traffic/traffic.hpp"
#include "enhance/port/clash_info.hpp"
#include "log_capture.hpp"
#include "platform/process.hpp"
#include "temp_dir.hpp"
#include "traffic_env.hpp"

namespace {

namespace core = app::clash::core;
namespace traffic = app::clash::traffic;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using app::enhance::port::CLASH_INFO;
using test::Traffic;
using testing::HasSubstr;
using testing::Not;

using test::kTrafficTarget;
constexpr const char* kBadTraffic = "VORABAY_STANDIN_CORE_BAD_TRAFFIC";

class KillChildrenAtEnd : public testing::Environment {
 public:
  void TearDown() override { platform::process::kill_all(); }
};
[[maybe_unused]] const auto* const kill_children_at_end =
    testing::AddGlobalTestEnvironment(new KillChildrenAtEnd);

bool can_connect(std::uint16_t port) {
  net::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({net::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

bool wait_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// An HTTP server on 127.0.0.1 that answers one request with `size` bytes.
class BulkServer {
 public:
  explicit BulkServer(std::size_t size)
      : acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this, size] {
      boost::system::error_code ec;
      tcp::socket socket = acceptor_.accept(ec);
      if (ec) return;
      std::string head(4096, '\0');
      socket.read_some(net::buffer(head), ec);
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                                 "\r\nConnection: close\r\n\r\n" + std::string(size, 'x');
      net::write(socket, net::buffer(answer), ec);
    });
  }
  ~BulkServer() {
    boost::system::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// A GET through the core's mixed port; the bytes of the answer.
std::size_t fetch_through_core(std::uint16_t target_port) {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect({net::ip::make_address("127.0.0.1"), CLASH_INFO->mixed_port});
  const std::string url = "http://127.0.0.1:" + std::to_string(target_port) + "/";
  const std::string request =
      "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(target_port) + "\r\n\r\n";
  net::write(socket, net::buffer(request));
  std::string answer;
  boost::system::error_code ec;
  net::read(socket, net::dynamic_buffer(answer), ec);
  return answer.size();
}

// The stand-in core as the main core, on the ports and secret of CLASH_INFO,
// with the traffic stream subscribed to its running state.
class CoreTraffic : public testing::Test {
 protected:
  void SetUp() override {
    traffic::set_stream_settings({4, 200});
    const auto dir = tmp_.path() / "clash";
    const auto config = dir / "config.yaml";
    test::write_file(config, "mixed-port: " + std::to_string(CLASH_INFO->mixed_port) +
                                 "\nexternal-controller: " + CLASH_INFO->controller +
                                 "\nsecret: " + CLASH_INFO->secret + "\n");
    // Managers are never destroyed (their children's watchers point at them);
    // kept here they stay reachable.
    static auto* managers = new std::vector<core::CoreManager*>;
    manager_ =
        new core::CoreManager({dir, config, tmp_.path() / "clash.pid", &core::main_core_log()});
    managers->push_back(manager_);
    manager_->add_running_listener(traffic::on_core_running_changed);
  }
  void TearDown() override {
    EXPECT_TRUE(manager_->stop());
    ::unsetenv(kBadTraffic);
    traffic::set_stream_settings({});
  }

  void start() {
    auto r = manager_->start_core();
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(wait_until([] { return can_connect(CLASH_INFO->mixed_port); }));
  }

  // A slow core start may use up the reconnects before the core listens; a
  // fresh running state replaces that connection once it does.
  void start_listening() {
    start();
    traffic::on_core_running_changed(true);
  }

  void expect_no_secret() const {
    for (const auto& r : logs_.records()) {
      EXPECT_THAT(r.text, Not(HasSubstr(CLASH_INFO->secret))) << r.target;
    }
  }

  test::TempDir tmp_;
  test::LogCapture logs_;
  std::shared_ptr<test::Samples> samples_ = test::Samples::subscribe();
  core::CoreManager* manager_ = nullptr;
};

TEST_F(CoreTraffic, SamplesOfTheCoreReachTheListenersAndStayAfterTheStop) {
  start_listening();
  // The core reports once a second; the first may come before the core listens.
  ASSERT_TRUE(samples_->wait_count(1));
  BulkServer target(200000);
  ASSERT_GE(fetch_through_core(target.port()), 200000u);
  // The request and the answer may fall into different seconds.
  ASSERT_TRUE(samples_->wait_for([](const Traffic& t) { return t.down > 0; }));
  ASSERT_TRUE(samples_->wait_for([](const Traffic& t) { return t.up > 0; }));

  const auto lines = logs_.texts(kTrafficTarget).size();
  ASSERT_TRUE(manager_->stop());
  const auto last = traffic::latest();
  const auto count = samples_->all().size();
  // Longer than a sample period and a reconnect delay: nothing more comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(samples_->all().size(), count);
  EXPECT_EQ(traffic::latest(), last);
  EXPECT_EQ(logs_.texts(kTrafficTarget).size(), lines) << "the dropped connection logs nothing";
  expect_no_secret();
}

TEST_F(CoreTraffic, MalformedSamplesOfTheCoreAreLoggedOneByOne) {
  ::setenv(kBadTraffic, "1", 1);
  start_listening();
  const test::Record line{
      spdlog::level::err, kTrafficTarget,
      "Receive unknown text msg. invalid type for `up`: 1.5, expected an unsigned integer"};
  ASSERT_TRUE(logs_.wait_for(line, 3));
  for (const auto& sample : samples_->all()) {
    EXPECT_EQ(sample, (Traffic{0, 0})) << "only a give-up of a slow start";
  }
  expect_no_secret();
}

TEST_F(CoreTraffic, ACoreNotYetListeningIsReachedByAReconnect) {
  // The listeners hear of the start before the core listens; a reconnect
  // after the delay finds it; the real delay gives a slow start 10 seconds.
  traffic::set_stream_settings({});
  start();
  ASSERT_TRUE(samples_->wait_count(2));
  EXPECT_TRUE(logs_.texts(kTrafficTarget).empty());
}

}  // namespace
