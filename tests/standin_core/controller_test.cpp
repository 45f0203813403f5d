// The REST controller of a running core: authentication, the routes the
// application uses, their status codes and bodies, reloads and the dashboard.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/standin_core/core_fixture.hpp"
#include "tests/standin_core/test_client.hpp"

namespace standin_test {
namespace {

using boost::beast::http::verb;
using json = nlohmann::json;

// Starts the core before every test, so each test body talks to a controller already listening on
// api_port_ and mixed_port_ with the configuration written by CoreFixture::SetUp.
class StandinController : public CoreFixture {
 protected:
  // Order matters: the base writes the dashboard and config.yaml first, then start() launches the
  // core on that file and asserts both ports accept connections.
  void SetUp() override {
    CoreFixture::SetUp();
    start();
  }

  // Every request made here carries kSecret; tests that need a missing or wrong secret call
  // http_call directly.
  HttpReply call(verb method, const std::string& target, const std::string& body = {}) {
    return http_call(api_port_, method, target, body, std::string(kSecret));
  }
  // encoded_name goes into the path as given, so callers pass names already percent-encoded, e.g.
  // "HK%2001_2" for "HK 01_2"; the query carries timeout and url.
  HttpReply delay(const std::string& encoded_name, const std::string& query) {
    return call(verb::get, "/proxies/" + encoded_name + "/delay?" + query);
  }
};

// Compared byte for byte with each refused reply, so field order and spacing are part of what is
// checked.
constexpr const char* kUnauthorized = R"({"message":"Unauthorized"})";

// Five routes times four bad credentials (absent, empty, wrong, and the secret with one extra
// character) gives 20 requests, each expected to fail the same way.
TEST_F(StandinController, RefusesEveryRouteWithoutTheSecret) {
  const std::vector<std::pair<verb, std::string>> routes = {
      {verb::get, "/configs"},
      {verb::put, "/configs"},
      {verb::put, "/proxies/PROXY"},
      {verb::get, "/proxies/PROXY/delay?timeout=1000&url=http%3A%2F%2F127.0.0.1%2F"},
      {verb::get, "/traffic"},
  };
  for (const auto& [method, target] : routes) {
    for (const std::optional<std::string>& secret :
         {std::optional<std::string>{}, std::optional<std::string>{""},
          std::optional<std::string>{"wrong"},
          std::optional<std::string>{std::string(kSecret) + "x"}}) {
      // The body would earn PUT /configs a 400 for a missing file, so getting 401 instead shows
      // authentication is checked before the body is read.
      const HttpReply reply = http_call(api_port_, method, target, R"({"path":"/x"})", secret);
      EXPECT_EQ(reply.status, 401u) << target;
      EXPECT_EQ(reply.body, kUnauthorized) << target;
      EXPECT_EQ(reply.content_type, "application/json; charset=utf-8");
    }
  }
  // The token query is for the WebSocket only.
  EXPECT_EQ(http_call(api_port_, verb::get, std::string("/configs?token=") + kSecret).status, 401u);
}

// The expected values follow config_text: only mixed-port is set, so port and socks-port read 0,
// and with no tun section the answer still reports tun, disabled with stack gvisor and an empty
// dns-hijack list.
TEST_F(StandinController, ReportsTheRunningConfiguration) {
  const HttpReply reply = call(verb::get, "/configs");
  ASSERT_EQ(reply.status, 200u) << reply.body;
  const json doc = json::parse(reply.body);
  EXPECT_EQ(doc["port"], 0);
  EXPECT_EQ(doc["socks-port"], 0);
  EXPECT_EQ(doc["mixed-port"], mixed_port_);
  EXPECT_EQ(doc["mode"], "rule");
  EXPECT_EQ(doc["tun"],
            json::parse(R"({"enable":false,"stack":"gvisor","dns-hijack":[],"auto-route":false,
                            "auto-detect-interface":false})"));
}

TEST_F(StandinController, ReloadPutsTheNewFileInForce) {
  // A second free port lets the test see the mixed listener move with the reload.
  const std::uint16_t new_mixed = free_port();
  // The tun block is appended to config_text's output, so the new file differs from the running
  // one in mode, mixed port and every tun field.
  const auto next = dir_.write("next.yaml", config_text(new_mixed, "global") +
                                                "tun:\n  enable: true\n  stack: system\n"
                                                "  dns-hijack: [any:53]\n  auto-route: true\n"
                                                "  auto-detect-interface: true\n");
  // The reload takes an absolute path in a JSON object; success is 204 with an empty body.
  const HttpReply reply = call(verb::put, "/configs", json{{"path", next.string()}}.dump());
  EXPECT_EQ(reply.status, 204u) << reply.body;
  EXPECT_EQ(reply.body, "");

  const json doc = json::parse(call(verb::get, "/configs").body);
  EXPECT_EQ(doc["mode"], "global");
  EXPECT_EQ(doc["mixed-port"], new_mixed);
  EXPECT_EQ(doc["tun"], json::parse(R"({"enable":true,"stack":"system","dns-hijack":["any:53"],
                                        "auto-route":true,"auto-detect-interface":true})"));
  // The mixed port moved with it.
  EXPECT_TRUE(core_->wait_listening(new_mixed));
  // CoreProcess captures standard output to a file, and the core must log the reload there with
  // the full path.
  EXPECT_NE(core_->output().find("configuration reloaded from " + next.string()),
            std::string::npos);
}

// Relies on the delay of a group following its selected member: "dead" points at closed_port_, so
// a 503 after reloading the same file shows the selection survived the reload.
TEST_F(StandinController, ReloadKeepsASelectionTheGroupStillHolds) {
  const std::string query = "timeout=5000&url=http%3A%2F%2F127.0.0.1%2F";
  // Reloads config.yaml itself, so PROXY's members are unchanged.
  const std::string same = json{{"path", (dir_.path() / "config.yaml").string()}}.dump();
  ASSERT_EQ(call(verb::put, "/proxies/PROXY", R"({"name":"dead"})").status, 204u);
  ASSERT_EQ(call(verb::put, "/configs", same).status, 204u);
  EXPECT_EQ(delay("PROXY", query).status, 503u);

  // Without "dead" in the group the selection falls back to the first member.
  std::string text = config_text(mixed_port_);
  const std::string members = R"(proxies: [PROXY-url-test, "HK 01_2", dead, DIRECT])";
  // Removes "HK 01_2" and "dead" from PROXY by exact text match, so this string must stay in step
  // with the group line in config_text or find returns npos.
  text.replace(text.find(members), members.size(), R"(proxies: [PROXY-url-test, DIRECT])");
  const auto smaller = dir_.write("smaller.yaml", text);
  ASSERT_EQ(call(verb::put, "/configs", json{{"path", smaller.string()}}.dump()).status, 204u);
  // With "dead" gone the selection returns to PROXY-url-test, whose own first member "HK 01_2"
  // reaches the accepting listener, so the delay succeeds.
  EXPECT_EQ(delay("PROXY", query).status, 200u);
}

// A raw connection lets the test read the interim response before sending any body: the core must
// answer 100 Continue to the headers alone.
TEST_F(StandinController, AsksForTheBodyOfAnExpectingClient) {
  const std::string body = json{{"path", (dir_.path() / "config.yaml").string()}}.dump();
  Connection c(api_port_);
  c.send("PUT /configs HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + std::string(kSecret) +
         "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  // read_until stops at the first blank line, so only the interim status line is expected before
  // the body goes out.
  EXPECT_EQ(c.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send(body);
  EXPECT_TRUE(c.read_until("\r\n").starts_with("HTTP/1.1 204 "));
}

// Each refused reload must give 400 with its own message, and afterwards GET /configs must still
// show the original mode and mixed port.
TEST_F(StandinController, RefusedReloadKeepsTheRunningConfiguration) {
  // A file that exists but whose mode is not rule, global or direct, so the refusal comes from
  // parsing, not from the path checks.
  const auto bad = dir_.write("bad.yaml", "mode: sideways\n");
  struct Attempt {
    std::string body;
    std::string message;
  };
  // Covers a relative path, a missing file, an invalid file, a body that is not JSON, and a path
  // of the wrong JSON type.
  const std::vector<Attempt> attempts = {
      {R"({"path":"relative/config.yaml"})", R"({"message":"path is not a absolute path"})"},
      {json{{"path", (dir_.path() / "none.yaml").string()}}.dump(),
       json{{"message",
             "configuration file " + (dir_.path() / "none.yaml").string() + " does not exist"}}
           .dump()},
      {json{{"path", bad.string()}}.dump(),
       R"js({"message":"unknown mode 'sideways' (rule, global or direct)"})js"},
      {"not json", R"({"message":"Body invalid"})"},
      {R"({"path":7})", R"({"message":"Body invalid"})"},
  };
  for (const auto& attempt : attempts) {
    const HttpReply reply = call(verb::put, "/configs", attempt.body);
    EXPECT_EQ(reply.status, 400u) << attempt.body;
    EXPECT_EQ(reply.body, attempt.message);
  }
  const json doc = json::parse(call(verb::get, "/configs").body);
  EXPECT_EQ(doc["mode"], "rule");
  EXPECT_EQ(doc["mixed-port"], mixed_port_);
}

// Successful switches give 204 with an empty body; a name that is not a member of the group gives
// 400, an unknown group 404, and a plain proxy such as "HK 01_2" 400 since only groups take a
// selection. The url-test group PROXY-url-test also accepts one.
TEST_F(StandinController, SwitchesTheSelectionOfAGroup) {
  struct Switch {
    std::string target;
    std::string body;
    unsigned status;
    std::string answer;
  };
  const std::vector<Switch> switches = {
      {"/proxies/PROXY", R"({"name":"DIRECT"})", 204, ""},
      {"/proxies/PROXY", R"({"name":"HK 01_2"})", 204, ""},
      {"/proxies/PROXY-url-test", R"({"name":"dead"})", 204, ""},
      {"/proxies/My%20Group", R"({"name":"REJECT"})", 204, ""},
      {"/proxies/%E8%8A%82%E7%82%B9%20%E9%80%89%E6%8B%A9", R"({"name":"HK 01_2"})", 204, ""},
      {"/proxies/PROXY", R"({"name":"My Group"})", 400,
       R"({"message":"Selector update error: proxy not exist"})"},
      {"/proxies/Nowhere", R"({"name":"DIRECT"})", 404, R"({"message":"Resource not found"})"},
      {"/proxies/HK%2001_2", R"({"name":"DIRECT"})", 400, R"({"message":"Must be a Selector"})"},
      {"/proxies/PROXY", "{", 400, R"({"message":"Body invalid"})"},
      {"/proxies/PROXY", R"({"name":5})", 400, R"({"message":"Body invalid"})"},
  };
  for (const auto& s : switches) {
    const HttpReply reply = call(verb::put, s.target, s.body);
    EXPECT_EQ(reply.status, s.status) << s.target << " " << s.body;
    EXPECT_EQ(reply.body, s.answer) << s.target << " " << s.body;
  }
}

// For a single proxy the delay is only a TCP connect to its server: "HK 01_2" reaches the silent
// listener, which never answers, yet gets 200, while "dead" hits a closed port and gets 503.
TEST_F(StandinController, MeasuresTheDelayOfAProxyAsATcpConnection) {
  const HttpReply ok = delay("HK%2001_2", "timeout=5000&url=http%3A%2F%2F127.0.0.1%2F");
  ASSERT_EQ(ok.status, 200u) << ok.body;
  const json doc = json::parse(ok.body);
  ASSERT_TRUE(doc["delay"].is_number_integer());
  EXPECT_GE(doc["delay"].get<int>(), 1);
  // The success body holds the delay field and nothing else.
  EXPECT_EQ(doc.size(), 1u);

  const HttpReply refused = delay("dead", "timeout=5000&url=http%3A%2F%2F127.0.0.1%2F");
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(refused.body, R"({"message":"An error occurred in the delay test"})");
}

// Walks PROXY through its members: the default PROXY-url-test leads to "HK 01_2" and 200; "dead"
// gives 503; PROXY-url-test set to "dead" gives 503 again, so the measurement follows nested
// selections down to a proxy.
TEST_F(StandinController, MeasuresAGroupThroughItsCurrentMember) {
  const std::string query = "timeout=5000&url=http%3A%2F%2F127.0.0.1%2F";
  // Nothing selected yet: the first member, a group whose first member answers.
  EXPECT_EQ(delay("PROXY", query).status, 200u);
  ASSERT_EQ(call(verb::put, "/proxies/PROXY", R"({"name":"dead"})").status, 204u);
  EXPECT_EQ(delay("PROXY", query).status, 503u);
  ASSERT_EQ(call(verb::put, "/proxies/PROXY", R"({"name":"PROXY-url-test"})").status, 204u);
  ASSERT_EQ(call(verb::put, "/proxies/PROXY-url-test", R"({"name":"dead"})").status, 204u);
  EXPECT_EQ(delay("PROXY", query).status, 503u);

  // A name outside ASCII arrives percent-encoded and is decoded for the lookup.
  const std::string encoded = "%E8%8A%82%E7%82%B9%20%E9%80%89%E6%8B%A9";
  EXPECT_EQ(delay(encoded, query).status, 503u);  // REJECT, its first member
  ASSERT_EQ(call(verb::put, "/proxies/" + encoded, R"({"name":"HK 01_2"})").status, 204u);
  EXPECT_EQ(delay(encoded, query).status, 200u);
}

TEST_F(StandinController, DirectDelayIsAnHttpHeadOfTheUrl) {
  // In http mode the server keeps each request head, so the test can see the method and target the
  // core sent.
  LocalServer web(LocalServer::Mode::http);
  // The url travels percent-encoded in the query; decoded, it carries its own query a=1&b=2, which
  // must reach the server unchanged.
  const std::string url =
      "http%3A%2F%2F127.0.0.1%3A" + std::to_string(web.port()) + "%2Fgenerate_204%3Fa%3D1%26b%3D2";
  const HttpReply reply = delay("DIRECT", "timeout=5000&url=" + url);
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_GE(json::parse(reply.body)["delay"].get<int>(), 1);
  const auto requests = web.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Exactly one request, a HEAD, with path and query intact.
  EXPECT_TRUE(requests[0].starts_with("HEAD /generate_204?a=1&b=2 HTTP/1.1\r\n")) << requests[0];

  // An https url is timed as the TCP connection alone.
  const HttpReply tls = delay("DIRECT", "timeout=5000&url=https%3A%2F%2F127.0.0.1%3A" +
                                            std::to_string(accepting_.port()) + "%2F");
  EXPECT_EQ(tls.status, 200u) << tls.body;
}

// Timeouts give 504, unreachable targets, unparsable urls, REJECT and a group whose member fails
// give 503, unknown names 404, and a timeout that is missing, empty, non-numeric, negative or
// fractional gives 400.
TEST_F(StandinController, DelayFailuresHaveTheirOwnAnswers) {
  LocalServer mute(LocalServer::Mode::silent);
  const std::string mute_url = "http%3A%2F%2F127.0.0.1%3A" + std::to_string(mute.port()) + "%2F";
  const std::string dead_url = "http%3A%2F%2F127.0.0.1%3A" + std::to_string(closed_port_) + "%2F";
  struct Probe {
    std::string name;
    std::string query;
    unsigned status;
    std::string body;
  };
  // Only the first row uses a 300 ms timeout against the silent server, forcing the 504; the other
  // rows use 5000 so they end on their own error first. "My Group" defaults to DIRECT, so its row
  // is DIRECT's HEAD against the closed port.
  const std::vector<Probe> probes = {
      {"DIRECT", "timeout=300&url=" + mute_url, 504, R"({"message":"Timeout"})"},
      {"DIRECT", "timeout=5000&url=" + dead_url, 503,
       R"({"message":"An error occurred in the delay test"})"},
      {"DIRECT", "timeout=5000&url=not%20a%20url", 503,
       R"({"message":"An error occurred in the delay test"})"},
      {"REJECT", "timeout=5000&url=" + mute_url, 503,
       R"({"message":"An error occurred in the delay test"})"},
      {"My%20Group", "timeout=5000&url=" + dead_url, 503,
       R"({"message":"An error occurred in the delay test"})"},
      {"Nowhere", "timeout=5000&url=" + mute_url, 404, R"({"message":"Resource not found"})"},
      {"HK%2001_2", "url=" + mute_url, 400, R"({"message":"Body invalid"})"},
      {"HK%2001_2", "timeout=&url=" + mute_url, 400, R"({"message":"Body invalid"})"},
      {"HK%2001_2", "timeout=fast&url=" + mute_url, 400, R"({"message":"Body invalid"})"},
      {"HK%2001_2", "timeout=-5&url=" + mute_url, 400, R"({"message":"Body invalid"})"},
      {"HK%2001_2", "timeout=1.5&url=" + mute_url, 400, R"({"message":"Body invalid"})"},
  };
  for (const auto& p : probes) {
    const HttpReply reply = delay(p.name, p.query);
    EXPECT_EQ(reply.status, p.status) << p.name << "?" << p.query;
    EXPECT_EQ(reply.body, p.body) << p.name << "?" << p.query;
  }
}

// An unknown path gives 404; a known path with a method it does not serve gives 405.
TEST_F(StandinController, AnswersUnknownRoutesAndMethods) {
  EXPECT_EQ(call(verb::get, "/nothing").status, 404u);
  EXPECT_EQ(call(verb::get, "/proxies/PROXY/delay/more").status, 404u);
  EXPECT_EQ(call(verb::delete_, "/configs").status, 405u);
  EXPECT_EQ(call(verb::get, "/proxies/PROXY").status, 405u);
  EXPECT_EQ(call(verb::put, "/proxies/PROXY/delay").status, 405u);
  // The connection survives all of that: the core still answers.
  EXPECT_EQ(call(verb::get, "/configs").status, 200u);
}

// Dashboard requests carry no secret; the files come from the ui folder written in
// CoreFixture::SetUp.
TEST_F(StandinController, ServesTheDashboardWithoutTheSecret) {
  struct Page {
    std::string target;
    unsigned status;
    std::string body;
    std::string location;
  };
  // Directories serve their index.html, and a directory without a trailing slash gets 301 to the
  // slashed form. Missing files and any attempt to climb out of ui, plain or percent-encoded, end
  // in a plain-text 404, so config.yaml beside ui is never served.
  const std::vector<Page> pages = {
      {"/ui/", 200, "<h1>dashboard</h1>", ""},
      {"/ui/index.html", 200, "<h1>dashboard</h1>", ""},
      {"/ui/assets/app.js", 200, "console.log('dashboard');", ""},
      {"/ui/nested/", 200, "<p>nested</p>", ""},
      {"/ui", 301, "", "/ui/"},
      {"/ui/nested", 301, "", "/ui/nested/"},
      {"/ui/missing.js", 404, "404 page not found\n", ""},
      {"/ui/../config.yaml", 404, "404 page not found\n", ""},
      {"/ui/%2e%2e/config.yaml", 404, "404 page not found\n", ""},
      {"/ui/assets%2f..%2f..%2fconfig.yaml", 404, "404 page not found\n", ""},
  };
  for (const auto& page : pages) {
    const HttpReply reply = http_call(api_port_, verb::get, page.target);
    EXPECT_EQ(reply.status, page.status) << page.target;
    EXPECT_EQ(reply.body, page.body) << page.target;
    EXPECT_EQ(reply.location, page.location) << page.target;
  }
  // Expected: text/html for the index page and text/javascript for the .js file.
  EXPECT_EQ(http_call(api_port_, verb::get, "/ui/").content_type, "text/html; charset=utf-8");
  EXPECT_EQ(http_call(api_port_, verb::get, "/ui/assets/app.js").content_type,
            "text/javascript; charset=utf-8");
}

// No start() in SetUp here, so each test can pass its own environment to the core.
class StandinControllerFaults : public CoreFixture {};

TEST_F(StandinControllerFaults, FailsTheNextRestCallsWithTheGivenStatus) {
  // The test shows the value read as count:status: two authenticated calls fail with 503, and the
  // third goes through.
  start({"VORABAY_STANDIN_CORE_FAIL_REST=2:503"});
  // Authentication still comes first and uses up nothing.
  EXPECT_EQ(http_call(api_port_, verb::get, "/configs").status, 401u);
  for (int i = 0; i < 2; ++i) {
    const HttpReply reply =
        http_call(api_port_, verb::put, "/proxies/PROXY", R"({"name":"DIRECT"})", kSecret);
    EXPECT_EQ(reply.status, 503u);
    EXPECT_EQ(reply.body, R"({"message":"fault injected"})");
  }
  EXPECT_EQ(
      http_call(api_port_, verb::put, "/proxies/PROXY", R"({"name":"DIRECT"})", kSecret).status,
      204u);
}

}  // namespace
}  // namespace standin_test
