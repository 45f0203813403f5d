// The OAuth redirect listener through the shell's invoke, with a real HTTP
// client on 127.0.0.1.
#include "platform/plugins/oauth_listener.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sstream>

#include "no_descriptors.hpp"
#include "platform/log.hpp"
#include "plugin_shell.hpp"
#include "tests/support/sanitizers.hpp"

namespace plugins_test {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using nlohmann::json;

// The parts of an HTTP response the tests check: the numeric status, the Content-Type header as
// sent, and the body text.
struct Answer {
  unsigned status = 0;
  std::string content_type;
  std::string body;
};

platform::Result<Answer> http_get(uint16_t port, const std::string& target) {
  net::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  socket.connect({net::ip::make_address_v4("127.0.0.1"), port}, ec);
  if (ec) return platform::fail(ec.message());
  // Beast encodes HTTP/1.1 as 11. The target goes out verbatim, which lets a test send an absolute
  // URL instead of a path.
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  http::write(socket, req, ec);
  if (ec) return platform::fail(ec.message());
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res, ec);
  if (ec) return platform::fail(ec.message());
  return Answer{res.result_int(), std::string(res[http::field::content_type]), res.body()};
}

bool accepts(uint16_t port) {
  net::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  socket.connect({net::ip::make_address_v4("127.0.0.1"), port}, ec);
  return !ec;
}

// The redirect events seen so far, as their JSON payloads.
std::vector<json> redirects(platform::headless::HeadlessShell& shell) {
  std::vector<json> out;
  for (const auto& e : shell.events()) {
    // The shell's whole event list is scanned and parsed again on each call, so the result holds
    // every redirect so far in event order, not only the new ones.
    if (e.event == platform::plugins::kOAuthRedirectEvent) out.push_back(json::parse(e.payload));
  }
  return out;
}

// Polls every 10 ms, for at most 1000 tries (about 10 s), until at least count redirects have
// arrived. On timeout it returns whatever is there, so the caller's size assertion reports the
// shortfall; more than count may come back.
std::vector<json> wait_redirects(platform::headless::HeadlessShell& shell, std::size_t count) {
  for (int i = 0; i < 1000; ++i) {
    auto seen = redirects(shell);
    if (seen.size() >= count) return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return redirects(shell);
}

class OAuthTest : public ::testing::Test {
 protected:
  OAuthTest() : app_({std::make_shared<platform::plugins::OAuthListener>()}) {}

  // Returns the port that oauth.start answers with. A failure is recorded as a non-fatal failure
  // and yields 0, which the tests that depend on the port check with ASSERT_NE.
  uint16_t start(json args = json::object()) {
    auto port = app_.invoke("oauth.start", std::move(args));
    EXPECT_TRUE(port) << port.error();
    return port ? port->get<uint16_t>() : 0;
  }

  PluginShell app_;
};

TEST_F(OAuthTest, ARedirectGetsTheClosingPageAndReachesThePageAsAFullUrl) {
  const uint16_t port = start();
  ASSERT_NE(port, 0);
  const std::string target = "/callback?code=4%2F0Ab-secret&state=xyz&scope=email%20profile";
  auto answer = http_get(port, target);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->content_type, "text/html; charset=utf-8");
  EXPECT_NE(answer->body.find("You can close this window"), std::string::npos);
  // The page must not echo the query back, so no part of the code value may appear in the body.
  EXPECT_EQ(answer->body.find("secret"), std::string::npos);

  auto seen = wait_redirects(app_.shell(), 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0],
            (json{{"port", port}, {"url", "http://127.0.0.1:" + std::to_string(port) + target}}));
}

TEST_F(OAuthTest, SeveralListenersRunAtOnceAndEachNamesItsPort) {
  const uint16_t a = start();
  const uint16_t b = start();
  // Two starts without a port must bind different ports; otherwise the per-port checks below would
  // prove nothing.
  ASSERT_NE(a, b);
  ASSERT_TRUE(http_get(b, "/b"));
  ASSERT_TRUE(http_get(a, "/a?x=1"));
  auto seen = wait_redirects(app_.shell(), 2);
  ASSERT_EQ(seen.size(), 2u);
  // Events arrive in request order, b first, and each carries the URL of the listener that
  // received it.
  EXPECT_EQ(seen[0]["url"], "http://127.0.0.1:" + std::to_string(b) + "/b");
  EXPECT_EQ(seen[1]["url"], "http://127.0.0.1:" + std::to_string(a) + "/a?x=1");
  EXPECT_EQ(seen[1]["port"], a);
}

TEST_F(OAuthTest, APortThePageNamesIsUsedAndATakenOneIsRefused) {
  // A port that was free a moment ago.
  const uint16_t chosen = start();
  // Cancelling frees the port so the next start can ask for it by number.
  ASSERT_TRUE(app_.invoke("oauth.cancel", {{"port", chosen}}));
  EXPECT_EQ(start({{"port", chosen}}), chosen);
  ASSERT_TRUE(http_get(chosen, "/named"));
  EXPECT_EQ(wait_redirects(app_.shell(), 1).size(), 1u);

  // The listener just started holds the port, so a second start on it fails. Its message begins
  // with the address and ends with the system's reason, which is why the test checks only the
  // prefix, with rfind at 0.
  auto again = app_.invoke("oauth.start", {{"port", chosen}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().rfind(
                "oauth.start: cannot listen on 127.0.0.1:" + std::to_string(chosen) + ": ", 0),
            0u)
      << again.error();
}

TEST_F(OAuthTest, CancelClosesThePortAndOnlyThatOne) {
  const uint16_t a = start();
  const uint16_t b = start();
  auto cancelled = app_.invoke("oauth.cancel", {{"port", a}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  // A successful cancel answers JSON null.
  EXPECT_EQ(*cancelled, json(nullptr));
  EXPECT_FALSE(accepts(a));
  EXPECT_TRUE(http_get(b, "/still"));

  auto twice = app_.invoke("oauth.cancel", {{"port", a}});
  ASSERT_FALSE(twice);
  // A second cancel of the same port finds no listener and names the port in its error.
  EXPECT_EQ(twice.error(), "oauth.cancel: no listener on port " + std::to_string(a));
}

TEST_F(OAuthTest, BadArgumentsGetClearErrors) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  // start accepts port 0 but cancel requires 1 to 65535. Strings, fractions, booleans and
  // out-of-range numbers all get the same range message, and non-object arguments are refused
  // before any field is read.
  const Case cases[] = {
      {"oauth.start", json::array({1}), "oauth.start: the arguments must be an object"},
      {"oauth.start", {{"port", "8080"}}, "oauth.start: port must be an integer from 0 to 65535"},
      {"oauth.start", {{"port", 65536}}, "oauth.start: port must be an integer from 0 to 65535"},
      {"oauth.start", {{"port", -1}}, "oauth.start: port must be an integer from 0 to 65535"},
      {"oauth.start", {{"port", 80.5}}, "oauth.start: port must be an integer from 0 to 65535"},
      {"oauth.start", {{"port", true}}, "oauth.start: port must be an integer from 0 to 65535"},
      {"oauth.cancel", json::object(), "oauth.cancel: port is required"},
      {"oauth.cancel", {{"port", 0}}, "oauth.cancel: port must be an integer from 1 to 65535"},
      {"oauth.cancel", "1234", "oauth.cancel: the arguments must be an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = app_.invoke(c.command, c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST_F(OAuthTest, ATargetThatIsNoPathIsRefusedAndNotEmitted) {
  const uint16_t port = start();
  // An absolute URL as the request target is answered with 400 and emits no event. The follow-up
  // request shows the listener keeps serving, and the only event seen is the one for /after.
  auto answer = http_get(port, "http://elsewhere.example/callback?code=1");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 400u);
  ASSERT_TRUE(http_get(port, "/after"));
  auto seen = wait_redirects(app_.shell(), 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["url"], "http://127.0.0.1:" + std::to_string(port) + "/after");
}

TEST_F(OAuthTest, TheAuthorizationCodeNeverReachesTheLog) {
  std::ostringstream captured;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  // The capturing sink stays on until after the cancel, so the listener's messages from start to
  // stop are all in the text.
  platform::log::sinks()->add_sink(sink);
  const uint16_t port = start();
  ASSERT_TRUE(http_get(port, "/cb?code=CODE-7f3a91&state=ST-55"));
  ASSERT_EQ(wait_redirects(app_.shell(), 1).size(), 1u);
  ASSERT_TRUE(app_.invoke("oauth.cancel", {{"port", port}}));
  platform::log::sinks()->remove_sink(sink);
  const auto text = captured.str();
  // Finding the port shows that the capture works, while neither the code value nor the state
  // value may appear anywhere in it.
  EXPECT_NE(text.find(std::to_string(port)), std::string::npos) << "the listener logs its port";
  EXPECT_EQ(text.find("CODE-7f3a91"), std::string::npos) << text;
  EXPECT_EQ(text.find("ST-55"), std::string::npos) << text;
}

// With no descriptor left a waiting connection makes every accept fail at
// once: the listener waits between tries instead of spinning a worker, and
// serves the connection when descriptors are free again.
TEST_F(OAuthTest, AnAcceptThatKeepsFailingIsWaitedOut) {
#if VORABAY_TEST_ASAN
  // The sanitizer build's type check opens a pipe the first time it meets a
  // class, and reports a bad object when no descriptor is left for it.
  GTEST_SKIP() << "needs free descriptors under the sanitizers; the ThreadSanitizer build runs it";
#endif
  const uint16_t port = start();
  net::io_context io;
  tcp::socket client(io);
  // The client socket is opened before the descriptors are taken, because opening needs one; the
  // connect below needs none on the client side.
  client.open(tcp::v4());
  double spent = 0;
  {
    // The connect completes even though the listener cannot accept it. CPU time over the next
    // wall-clock second then shows whether the listener's accept loop backs off.
    test_support::DescriptorsTaken taken;
    ASSERT_TRUE(taken.ok());
    client.connect({net::ip::make_address_v4("127.0.0.1"), port});
    const double before = test_support::cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    spent = test_support::cpu_seconds() - before;
  }
  // Less than half a CPU second over one second of sleep means the listener paused between failed
  // accepts.
  EXPECT_LT(spent, 0.5) << "the accept loop spun for a second";

  // Once the guard has released the descriptors, the same pending connection must be accepted and
  // served normally.
  http::request<http::empty_body> req{http::verb::get, "/cb?code=late", 11};
  req.set(http::field::host, "127.0.0.1");
  http::write(client, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(client, buffer, res);
  EXPECT_EQ(res.result_int(), 200u);
  auto seen = wait_redirects(app_.shell(), 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["port"], port);
}

TEST_F(OAuthTest, TheEndOfTheLoopStopsEveryListener) {
  const uint16_t a = start();
  const uint16_t b = start();
  ASSERT_TRUE(accepts(a));
  // quit ends the loop and joins it, and stopping the plug-ins there must close both listeners,
  // not just the one checked before.
  app_.quit();
  EXPECT_FALSE(accepts(a));
  EXPECT_FALSE(accepts(b));
}

}  // namespace
}  // namespace plugins_test
