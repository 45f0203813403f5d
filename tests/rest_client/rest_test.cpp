/*
 * Tests the REST request layer against StubController: how a context is built for each core, the
 * method, target, body and headers each request sends, how names and queries are encoded, and
 * which error text each kind of failure yields. Each test builds a context for its own stub,
 * scripts the replies, makes its calls through run, and then reads back the requests the stub
 * recorded.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clash/rest_api.hpp"
#include "clash/rest_api_extra.hpp"
#include "enhance/port/clash_info.hpp"
#include "platform/runtime.hpp"
#include "stub_controller.hpp"
#include "writer_env.hpp"

namespace {

using app::Result;

namespace common = app::clash::rest_api_common;
using common::RestContext;
using testing::StartsWith;

using test::run;

// The default secret is "s3cret", which is why the tests expect "Bearer s3cret".
RestContext context_of(const test::StubController& stub, const std::string& secret = "s3cret") {
  auto context = common::build_context(stub.address(), secret);
  EXPECT_TRUE(context);
  return *context;
}

// Each client takes its address and secret from its own port info; the extra client is checked by
// index, so the authorization header must stay second.
TEST(Context, BaseAddressAndHeadersOfEachCore) {
  const auto main = app::clash::rest_api::new_client();
  ASSERT_TRUE(main);
  EXPECT_EQ(main->base_url, "http://" + app::enhance::port::CLASH_INFO->controller);
  EXPECT_EQ(
      main->headers,
      (common::Headers{{"Content-Type", "application/json"},
                       {"Authorization", "Bearer " + app::enhance::port::CLASH_INFO->secret}}));
  const auto extra = app::clash::rest_api_extra::new_client();
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->base_url, "http://" + app::enhance::port::CLASH_EXTRA_INFO->controller);
  EXPECT_NE(extra->base_url, main->base_url);
  EXPECT_EQ(extra->headers[1].second, "Bearer " + app::enhance::port::CLASH_EXTRA_INFO->secret);
}

// Line feed, carriage return, NUL and DEL are refused in a header value while tab and space are
// accepted; the length 3 keeps the NUL inside the string.
TEST(Context, ASecretThatIsNoHeaderValueFails) {
  for (const std::string& secret :
       std::vector<std::string>{"a\nb", "a\rb", std::string("a\0b", 3), "a\x7f"}) {
    EXPECT_EQ(common::build_context("127.0.0.1:1", secret),
              Result<RestContext>(app::fail("failed to parse header value")));
  }
  EXPECT_TRUE(common::build_context("127.0.0.1:1", "tab\tand space"));
}

// The config path goes into a JSON body; the stub lower-cases header names, and Host must equal
// the stub's address.
TEST(Requests, ReloadSendsThePathWithBothHeaders) {
  test::StubController stub;
  stub.script({{204, ""}});
  ASSERT_TRUE(run(common::put_configs(context_of(stub), "/data/clash/config.yaml")));
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/configs");
  EXPECT_EQ(requests[0].body, R"({"path":"/data/clash/config.yaml"})");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer s3cret");
  EXPECT_EQ(requests[0].headers.at("host"), stub.address());
}

// Each case scripts one reply: any non-2xx status, 3xx included, becomes "failed to <action> with
// status: N, text: <body>".
TEST(Requests, MessagesCarryStatusAndBody) {
  test::StubController stub;
  struct Case {
    test::StubController::Reply reply;
    std::function<Result<>()> call;
    std::string message;
  };
  const auto ctx = context_of(stub);
  const std::vector<Case> cases = {
      {{400, ""},
       [&] { return run(common::put_configs(ctx, "/p")); },
       "failed to put configs with status: 400, text: "},
      {{500, R"({"message":"boom"})"},
       [&] { return run(common::put_configs(ctx, "/p")); },
       R"(failed to put configs with status: 500, text: {"message":"boom"})"},
      {{503, R"({"message":"An error occurred in the delay test"})"},
       [&]() -> Result<> {
         // The delay result is folded into Result<> so that every case can share one call type.
         auto d = run(common::get_proxy_delay(ctx, "a", "http://x/", 5000));
         if (!d) return app::fail(d.error());
         return {};
       },
       R"(failed to get proxy delay with status: 503, text: {"message":"An error occurred in the delay test"})"},
      {{404, R"({"message":"Resource not found"})"},
       [&] { return run(common::put_proxies(ctx, "PROXY", "a")); },
       R"(failed to put proxies with status: 404, text: {"message":"Resource not found"})"},
      {{302, "moved"},
       [&] { return run(common::put_proxies(ctx, "PROXY", "a")); },
       "failed to put proxies with status: 302, text: moved"},
  };
  for (const auto& c : cases) {
    stub.script({c.reply});
    const auto done = c.call();
    ASSERT_FALSE(done) << c.message;
    EXPECT_EQ(done.error(), c.message);
  }
  // Bodies that are not UTF-8 are shown with each bad sequence replaced, and
  // a body that cannot be read is shown empty.
  stub.script({{500, "bad \xC3\x28 \xF0\x9F"}});
  EXPECT_EQ(
      run(common::put_proxies(ctx, "PROXY", "a")),
      Result<>(app::fail("failed to put proxies with status: 500, text: bad \uFFFD( \uFFFD")));
  // cut_after 5 closes the connection after five of the announced bytes; for a failure status the
  // unreadable body becomes empty text.
  stub.script({{502, "never all of it", 5}});
  EXPECT_EQ(run(common::put_configs(ctx, "/p")),
            Result<>(app::fail("failed to put configs with status: 502, text: ")));
  // On a 200 answer the same cut is a send error rather than a decode error.
  stub.script({{200, R"({"delay":1})", 3}});
  const auto cut = run(common::get_proxy_delay(ctx, "a", "u", 1));
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error(), StartsWith("error sending request for url ("));
  // Every 2xx status counts as success, the edges 200 and 299 included.
  for (unsigned ok : {200u, 204u, 299u}) {
    stub.script({{ok, ""}});
    EXPECT_TRUE(run(common::put_configs(ctx, "/p"))) << ok;
  }
}

// The delay is an integer read from the "delay" key of an object, where other keys are ignored and
// negatives pass, or from a one-element array; a missing key, non-JSON, a fraction, two elements
// or an empty body each fail to decode.
TEST(Requests, DelayAnswers) {
  test::StubController stub;
  const auto ctx = context_of(stub);
  for (const auto& [body, delay] : std::vector<std::pair<std::string, std::int64_t>>{
           {R"({"delay":123})", 123}, {R"({"other":"x","delay":-4})", -4}, {"[45]", 45}}) {
    stub.script({{200, body}});
    EXPECT_EQ(run(common::get_proxy_delay(ctx, "a", "u", 1)), delay) << body;
  }
  for (const std::string& body :
       std::vector<std::string>{R"({"nodelay":1})", "not json", R"({"delay":1.5})", "[1,2]", ""}) {
    stub.script({{200, body}});
    const auto delay = run(common::get_proxy_delay(ctx, "a", "u", 1));
    ASSERT_FALSE(delay) << body;
    EXPECT_THAT(delay.error(), StartsWith("error decoding response body: ")) << body;
  }
}

// The url query is form-encoded, so a space becomes "+", "~" becomes %7E and "*" stays; in the
// path a space becomes %20 and non-ASCII names are encoded byte by byte; the timeout takes the
// full uint64 range up to 18446744073709551615, which is 2^64−1.
TEST(Requests, DelayQueryIsFormEncodedAndTheNameGoesIntoThePath) {
  test::StubController stub;
  stub.script({{200, R"({"delay":1})"}});
  const auto ctx = context_of(stub);
  ASSERT_TRUE(run(common::get_proxy_delay(ctx, "PROXY-url-test",
                                          "http://a.example/x?a=1&b=two words~*", 5000)));
  ASSERT_TRUE(run(common::get_proxy_delay(ctx, "HK 01_2", "u", 0)));
  ASSERT_TRUE(run(common::get_proxy_delay(ctx, "香港", "u", 18446744073709551615u)));
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target,
            "/proxies/PROXY-url-test/delay?timeout=5000&url=http%3A%2F%2Fa.example%2Fx%3Fa%3D1%"
            "26b%3Dtwo+words%7E*");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer s3cret");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[1].target, "/proxies/HK%2001_2/delay?timeout=0&url=u");
  EXPECT_EQ(requests[2].target,
            "/proxies/%E9%A6%99%E6%B8%AF/delay?timeout=18446744073709551615&url=u");
}

// "-", "~", "." and "_" stay as they are, while a space becomes %20, "/" becomes %2F and "é"
// becomes its two UTF-8 bytes %C3%A9; the chosen proxy goes in the JSON body.
TEST(Requests, GroupIsPercentEncodedByteByByte) {
  test::StubController stub;
  stub.script({{204, ""}});
  const auto ctx = context_of(stub);
  ASSERT_TRUE(run(common::put_proxies(ctx, "PROXY-url-test", "HK 01_2")));
  ASSERT_TRUE(run(common::put_proxies(ctx, "a b/é~._", "x")));
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/proxies/PROXY-url-test");
  EXPECT_EQ(requests[0].body, R"({"name":"HK 01_2"})");
  EXPECT_EQ(requests[1].target, "/proxies/a%20b%2F%C3%A9~._");
}

// Opening a stub and destroying it yields a port with no listener, so the connect is refused and
// the error is the client's own text with the full URL.
TEST(Requests, ARefusedConnectionIsTheClientsText) {
  std::uint16_t port;
  {
    test::StubController closed;
    port = closed.port();
  }
  auto ctx = common::build_context("127.0.0.1:" + std::to_string(port), "s");
  const auto done = run(common::put_configs(*ctx, "/p"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "error sending request for url (http://127.0.0.1:" +
                              std::to_string(port) + "/configs): Connection refused");
}

}  // namespace
