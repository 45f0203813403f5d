#include "core/server.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <thread>
#include <vector>

#include "no_descriptors.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/runtime.hpp"
#include "tests/support/sanitizers.hpp"

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace app::core::server;

namespace {

uint16_t free_port() {
  net::io_context io;
  tcp::acceptor a(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// A one-shot peer on a port: answers every connection with `reply` and closes.
class Peer {
 public:
  explicit Peer(std::string reply)
      : acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)),
        reply_(std::move(reply)) {
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket s(io_);
        boost::system::error_code ec;
        acceptor_.accept(s, ec);
        if (ec || stop_) return;
        std::string buf;
        if (!reply_.empty()) {
          net::read_until(s, net::dynamic_buffer(buf), "\r\n\r\n", ec);
          net::write(s, net::buffer(reply_), ec);
        }
        s.close();
      }
    });
  }
  ~Peer() {
    stop_ = true;
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::string reply_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string http_response(std::string body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Sends a raw request and returns the status line and body.
std::pair<std::string, std::string> request(uint16_t port, const std::string& method,
                                            const std::string& target) {
  net::io_context io;
  tcp::socket s(io);
  s.connect({net::ip::make_address("127.0.0.1"), port});
  net::write(
      s, net::buffer(method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string all;
  boost::system::error_code ec;
  net::read(s, net::dynamic_buffer(all), ec);
  auto status = all.substr(0, all.find("\r\n"));
  auto body = all.substr(all.find("\r\n\r\n") + 4);
  return {status, body};
}

// Probes by connecting: a bind test would hold the port for a moment and
// could make the server's own bind fail.
void wait_until_listening(uint16_t port) {
  net::io_context io;
  for (int i = 0; i < 500; ++i) {
    tcp::socket probe(io);
    boost::system::error_code ec;
    if (probe.connect({net::ip::make_address("127.0.0.1"), port}, ec); !ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

auto& rt() {
  return platform::Runtime::global();
}

// The shell's main thread, for as long as a test needs it.
// The shell's loop on a thread of its own, running once this returns: its
// signal handling has taken its descriptors by then.
struct MainLoop {
  explicit MainLoop(platform::headless::HeadlessShell& s) : shell(s) {
    std::promise<void> running;
    shell.post([&running] { running.set_value(); });
    running.get_future().wait();
  }
  platform::headless::HeadlessShell& shell;
  std::thread thread{[this] { shell.run({}); }};
  ~MainLoop() {
    shell.quit(0);
    thread.join();
  }
};

}  // namespace

TEST(Singleton, BindTestSeesAHeldPort) {
  net::io_context io;
  tcp::acceptor held(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  EXPECT_FALSE(port_is_free(held.local_endpoint().port()));
  EXPECT_TRUE(port_is_free(free_port()));
}

TEST(Singleton, ProbeOutcomes) {
  {
    Peer instance(http_response(std::string(kInstanceAnswer)));
    auto r = rt().block_on(check_singleton(instance.port()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "app exists");
  }
  {
    Peer other(http_response("something else"));
    EXPECT_TRUE(rt().block_on(check_singleton(other.port()))) << "another program: go on";
  }
  {
    Peer closer("");
    EXPECT_FALSE(rt().block_on(check_singleton(closer.port()))) << "accepts and closes";
  }
  {
    Peer garbage("SSH-2.0-OpenSSH\r\n\r\n");
    EXPECT_FALSE(rt().block_on(check_singleton(garbage.port()))) << "not HTTP";
  }
  EXPECT_FALSE(rt().block_on(check_singleton(free_port()))) << "refused";
}

TEST(Singleton, ServerAnswersTheRouteWithAnyMethodAnd404Otherwise) {
  platform::headless::HeadlessShell shell({}, {});
  // The route shows the window through the shell's main thread.
  MainLoop main{shell};
  const auto port = free_port();
  rt().spawn(run_singleton_server(platform::AppHandle(&shell), port));
  wait_until_listening(port);

  const std::tuple<const char*, const char*, const char*, std::string> cases[] = {
      {"GET", "/singleton/exist", "HTTP/1.1 200 OK", std::string(kInstanceAnswer)},
      {"POST", "/singleton/exist", "HTTP/1.1 200 OK", std::string(kInstanceAnswer)},
      {"GET", "/singleton/exist?x=1", "HTTP/1.1 200 OK", std::string(kInstanceAnswer)},
      {"GET", "/", "HTTP/1.1 404 Not Found", ""},
      {"GET", "/singleton", "HTTP/1.1 404 Not Found", ""},
      {"GET", "/singleton/exist/", "HTTP/1.1 404 Not Found", ""},
  };
  for (const auto& [method, target, status, body] : cases) {
    auto [s, b] = request(port, method, target);
    EXPECT_EQ(s, status) << method << " " << target;
    EXPECT_EQ(b, body) << method << " " << target;
  }
  auto r = rt().block_on(check_singleton(port));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "app exists") << "the probe recognises its own server";
  EXPECT_TRUE(shell.window()->state().visible) << "the route shows the window";
}

// With no descriptor left, a waiting connection makes every accept fail at
// once; the server waits between tries instead of spinning a worker, and
// serves the connection when descriptors are free again.
TEST(Singleton, ServerWaitsOutAnAcceptThatKeepsFailing) {
#if VORABAY_TEST_ASAN
  // The sanitizer build's type check opens a pipe the first time it meets a
  // class, and reports a bad object when no descriptor is left for it.
  GTEST_SKIP() << "needs free descriptors under the sanitizers; the ThreadSanitizer build runs it";
#endif
  platform::headless::HeadlessShell shell({}, {});
  MainLoop main{shell};
  const auto port = free_port();
  rt().spawn(run_singleton_server(platform::AppHandle(&shell), port));
  wait_until_listening(port);

  net::io_context io;
  tcp::socket client(io);
  client.open(tcp::v4());
  double spent = 0;
  {
    test_support::DescriptorsTaken taken;
    ASSERT_TRUE(taken.ok());
    client.connect({net::ip::make_address("127.0.0.1"), port});
    const double before = test_support::cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    spent = test_support::cpu_seconds() - before;
  }
  EXPECT_LT(spent, 0.5) << "the accept loop spun for a second";

  net::write(client, net::buffer(std::string(
                         "GET /singleton/exist HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  std::string all;
  boost::system::error_code ec;
  net::read(client, net::dynamic_buffer(all), ec);
  EXPECT_EQ(all.substr(0, all.find("\r\n")), "HTTP/1.1 200 OK");
}

namespace {

// Whether the server has closed the connection: a read sees its end.
bool closed_within(tcp::socket& s, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  s.non_blocking(true);
  for (;;) {
    char byte;
    boost::system::error_code ec;
    s.read_some(net::buffer(&byte, 1), ec);
    if (ec != net::error::would_block) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// Peers that connect and say nothing, or trickle a request, take the
// server's descriptors: past a bound it closes new ones at once, and every
// silent one is closed after a few seconds, after which the route answers.
TEST(Singleton, ServerClosesSilentConnectionsAndHoldsOnlyAFew) {
  platform::headless::HeadlessShell shell({}, {});
  MainLoop main{shell};
  const auto port = free_port();
  rt().spawn(run_singleton_server(platform::AppHandle(&shell), port));
  wait_until_listening(port);

  net::io_context io;
  // One that sends half a request head, then a byte now and then.
  tcp::socket trickle(io);
  trickle.connect({net::ip::make_address("127.0.0.1"), port});
  net::write(trickle, net::buffer(std::string("GET /singleton/exist HTTP/1.1\r\n")));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<tcp::socket> silent;
  for (int i = 0; i < 200; ++i) {
    silent.emplace_back(io);
    silent.back().connect({net::ip::make_address("127.0.0.1"), port});
  }

  // Well within the silence allowed: only the ones past the bound are closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int dropped_at_once = 0;
  for (auto& s : silent) dropped_at_once += closed_within(s, std::chrono::seconds(0));
  EXPECT_GE(dropped_at_once, 150) << "most of 200 silent peers are refused at once";
  EXPECT_LT(dropped_at_once, 200) << "a few are held, as a slow client would be";

  for (std::size_t i = 0; i < silent.size(); ++i) {
    EXPECT_TRUE(closed_within(silent[i], std::chrono::seconds(20))) << "silent peer " << i;
  }
  for (int i = 0; i < 3 && !closed_within(trickle, std::chrono::seconds(0)); ++i) {
    boost::system::error_code ec;
    net::write(trickle, net::buffer(std::string("X")), ec);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  EXPECT_TRUE(closed_within(trickle, std::chrono::seconds(20))) << "a trickling peer";

  auto [status, body] = request(port, "GET", "/singleton/exist");
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
  EXPECT_EQ(body, kInstanceAnswer);
}
