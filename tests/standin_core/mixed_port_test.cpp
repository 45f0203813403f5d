// The mixed port (HTTP CONNECT, absolute-URI HTTP and SOCKS5 on one port)
// and the traffic stream that counts what goes through it.

#include <gtest/gtest.h>

#include <regex>

#include "tests/standin_core/core_fixture.hpp"
#include "tests/standin_core/test_client.hpp"

namespace standin_test {
namespace {

// Writes the port high byte first, in network order: 8080 is 0x1F90, which gives the bytes 0x1F
// and then 0x90.
std::string port_bytes(std::uint16_t port) {
  return {static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
}

class StandinMixedPort : public CoreFixture {
 protected:
  // Every test in this fixture runs against a core started with default settings. The base SetUp
  // runs before start.
  void SetUp() override {
    CoreFixture::SetUp();
    start();
  }

  // A SOCKS5 session up to the reply of the CONNECT request.
  std::string socks_connect(Connection& c, const std::string& address) {
    // The greeting offers only the no-authentication method. The server must choose it, with 0 as
    // the second byte of its answer, before the request may follow.
    c.send(std::string("\x05\x01\x00", 3));
    EXPECT_EQ(c.read_exactly(2), std::string("\x05\x00", 2));
    // The request is version 5, command 1 (CONNECT) and a reserved zero byte, followed by the
    // caller's address and port.
    c.send(std::string("\x05\x01\x00", 3) + address);
    // A reply with an IPv4 bound address is 10 bytes. Reading exactly 10 leaves later tunnel bytes
    // in the connection's buffer.
    return c.read_exactly(10);
  }

  // Echo server that the tunnels connect to. Whatever it receives comes back, so one round trip
  // shows bytes move both ways.
  LocalServer echo_{LocalServer::Mode::echo};
};

TEST_F(StandinMixedPort, HttpConnectReachesTheServer) {
  Connection c(mixed_port_);
  // The five bytes after the blank line come in the same write as the head. The proxy has to
  // forward them and not drop them together with the parsed head.
  c.send("CONNECT 127.0.0.1:" + std::to_string(echo_.port()) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nearly");
  EXPECT_EQ(c.read_until("\r\n\r\n"), "HTTP/1.1 200 Connection established\r\n\r\n");
  // Bytes sent with the request head are not lost.
  EXPECT_EQ(c.read_exactly(5), "early");
  c.send("hello through the tunnel");
  // 24 is the length of the message, which the echo server returns unchanged.
  EXPECT_EQ(c.read_exactly(24), "hello through the tunnel");
}

TEST_F(StandinMixedPort, SocksConnectReachesTheServerByAddressOrName) {
  const std::string port = port_bytes(echo_.port());
  const std::vector<std::string> addresses = {
      std::string("\x01\x7f\x00\x00\x01", 5) + port,
      std::string("\x03\x09", 2) + "127.0.0.1" + port,
  };
  for (const auto& address : addresses) {
    Connection c(mixed_port_);
    const std::string reply = socks_connect(c, address);
    // Stops before the indexing below when the core closed early and fewer than 10 bytes came.
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(reply[0], 0x05);
    EXPECT_EQ(reply[1], 0x00);
    c.send("ping");
    EXPECT_EQ(c.read_exactly(4), "ping");
  }
}

TEST_F(StandinMixedPort, SocksRefusalsCarryTheirReplyCodes) {
  struct Refusal {
    std::string label;
    std::string request;
    char code;
  };
  // The expected code is compared with the second byte of the reply. An empty request marks the
  // BIND case, which needs its own command byte and so is built inline below.
  const std::vector<Refusal> refusals = {
      {"closed port", std::string("\x01\x7f\x00\x00\x01", 5) + port_bytes(closed_port_), 0x05},
      {"bind command", "", 0x07},
      {"unknown address type", std::string("\x09\x00\x00", 3), 0x08},
  };
  for (const auto& r : refusals) {
    Connection c(mixed_port_);
    std::string reply;
    if (r.request.empty()) {
      c.send(std::string("\x05\x01\x00", 3));
      ASSERT_EQ(c.read_exactly(2), std::string("\x05\x00", 2));
      // A valid request to the echo server, except that the command is 2 instead of 1, so only the
      // command can cause the refusal.
      c.send(std::string("\x05\x02\x00\x01\x7f\x00\x00\x01", 8) + port_bytes(echo_.port()));
      reply = c.read_exactly(10);
    } else {
      reply = socks_connect(c, r.request);
    }
    // Guards the indexing: a core that closes without replying gives fewer bytes.
    ASSERT_GE(reply.size(), 2u) << r.label;
    EXPECT_EQ(reply[1], r.code) << r.label;
    // After a refusal the core must end the connection instead of waiting for more.
    EXPECT_TRUE(c.closed_by_peer()) << r.label;
  }

  // A client that offers only user and password gets "no acceptable method".
  Connection c(mixed_port_);
  // Offers only method 2. The answer 0xFF means none of the offered methods is acceptable.
  c.send(std::string("\x05\x01\x02", 3));
  EXPECT_EQ(c.read_exactly(2), std::string("\x05\xff", 2));
  EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(StandinMixedPort, AbsoluteUriRequestGoesOutInOriginForm) {
  LocalServer web(LocalServer::Mode::http);
  Connection c(mixed_port_);
  const std::string authority = "127.0.0.1:" + std::to_string(web.port());
  // Proxy-Connection and Proxy-Authorization are meant for the proxy and must be removed;
  // User-Agent must pass through unchanged.
  c.send("GET http://" + authority + "/path/page?q=1&r=two HTTP/1.1\r\nHost: " + authority +
         "\r\nProxy-Connection: keep-alive\r\nProxy-Authorization: Basic eDp5\r\n"
         "User-Agent: test\r\n\r\n");
  // Reads up to the body text. The check two lines below shows that "ok" comes straight after the
  // head.
  const std::string answer = c.read_until("ok");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nok")) << answer;
  EXPECT_TRUE(c.closed_by_peer());

  // The server records every request head it gets. Exactly one shows the proxy sent no second
  // request.
  const auto requests = web.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& head = requests[0];
  EXPECT_TRUE(head.starts_with("GET /path/page?q=1&r=two HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("User-Agent: test\r\n"), std::string::npos) << head;
  // The forwarded request asks the server to close, which fits the closed client connection
  // checked above.
  EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head;
  // No header starting with "Proxy-" is left after the rewrite.
  EXPECT_EQ(head.find("Proxy-"), std::string::npos) << head;
}

TEST_F(StandinMixedPort, RefusesWhatItCannotForward) {
  struct Refusal {
    std::string request;
    std::string status;
  };
  // The cases are a CONNECT to a port with no listener, an origin-form GET with no absolute URI, a
  // CONNECT without a port, a scheme other than http, and a line that is no request at all.
  const std::vector<Refusal> refusals = {
      {"CONNECT 127.0.0.1:" + std::to_string(closed_port_) + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 502 Bad Gateway\r\n"},
      {"GET /local/path HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"CONNECT nowhere HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET ftp://127.0.0.1/file HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"garbage\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& r : refusals) {
    Connection c(mixed_port_);
    c.send(r.request);
    // Only the status line is compared, reason text included.
    EXPECT_EQ(c.read_until("\r\n"), r.status) << r.request;
    EXPECT_TRUE(c.closed_by_peer()) << r.request;
  }
}

TEST_F(StandinMixedPort, TrafficStreamCountsTheBytesEachWay) {
  TrafficSocket traffic;
  // open returns the handshake error, so false means the upgrade succeeded.
  ASSERT_FALSE(traffic.open(api_port_, std::string("/traffic?token=") + kSecret));
  // The first sample shows the stream counts from here on.
  ASSERT_EQ(traffic.read(3s), R"({"up":0,"down":0})");

  // 64 KiB up through HTTP CONNECT and 32 KiB through SOCKS5, all echoed back.
  Connection http(mixed_port_);
  // The request is only a request line; no Host header is needed for the tunnel.
  http.send("CONNECT 127.0.0.1:" + std::to_string(echo_.port()) + " HTTP/1.1\r\n\r\n");
  ASSERT_EQ(http.read_until("\r\n\r\n"), "HTTP/1.1 200 Connection established\r\n\r\n");
  // 64 * 1024 = 65536 bytes go up. Reading them all back makes sure the round trip is over before
  // the samples are read.
  http.send(std::string(64 * 1024, 'h'));
  ASSERT_EQ(http.read_exactly(64 * 1024).size(), 64u * 1024);
  Connection socks(mixed_port_);
  // The second reply byte is the status; 0 means the CONNECT succeeded.
  ASSERT_EQ(
      socks_connect(socks, std::string("\x01\x7f\x00\x00\x01", 5) + port_bytes(echo_.port()))[1],
      0x00);
  socks.send(std::string(32 * 1024, 's'));
  ASSERT_EQ(socks.read_exactly(32 * 1024).size(), 32u * 1024);

  // Every sample is a JSON object with whole-number byte counts for the time since the previous
  // sample.
  static const std::regex form(R"(\{"up":(\d+),"down":(\d+)\})");
  std::uint64_t up = 0;
  std::uint64_t down = 0;
  // Samples are added up until both directions reach 96 KiB (64 + 32 = 96 KiB, or 98304 bytes) or
  // six samples have been read. This lets counts that are spread over several one-second samples
  // still add up.
  for (int i = 0; i < 6 && (up < 96 * 1024 || down < 96 * 1024); ++i) {
    const auto message = traffic.read(3s);
    ASSERT_TRUE(message);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*message, m, form)) << *message;
    up += std::stoull(m[1]);
    down += std::stoull(m[2]);
  }
  // The SOCKS and CONNECT handshakes are not counted, so the sums are exact.
  EXPECT_EQ(up, 96u * 1024);
  // Everything sent was echoed back, so the down count equals the up count.
  EXPECT_EQ(down, 96u * 1024);
  // Once the traffic stops, the samples are zero.
  EXPECT_EQ(traffic.read(3s), R"({"up":0,"down":0})");
}

TEST_F(StandinMixedPort, TrafficStreamSendsOneSampleASecond) {
  TrafficSocket traffic;
  ASSERT_FALSE(traffic.open(api_port_, std::string("/traffic?token=") + kSecret));
  // The first sample is read before timing starts, so the measured time covers two whole periods
  // from a known point.
  ASSERT_TRUE(traffic.read(3s));
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(traffic.read(3s));
  ASSERT_TRUE(traffic.read(3s));
  // Two more samples take two periods; only the lower bound is a behaviour.
  EXPECT_GE(std::chrono::steady_clock::now() - first, 1500ms);
}

TEST_F(StandinMixedPort, TrafficStreamTakesTheTokenOrTheBearerSecret) {
  TrafficSocket by_header;
  // The secret goes in a bearer header with no token in the query; the handshake succeeds and a
  // sample arrives.
  EXPECT_FALSE(by_header.open(api_port_, "/traffic", std::string(kSecret)));
  EXPECT_TRUE(by_header.read(3s));

  // A missing token, a wrong token and an empty token are each refused at the HTTP upgrade.
  for (const std::string target : {"/traffic", "/traffic?token=wrong", "/traffic?token="}) {
    TrafficSocket refused;
    // upgrade_declined means the server answered the handshake, but without switching to
    // WebSocket.
    EXPECT_EQ(refused.open(api_port_, target), boost::beast::websocket::error::upgrade_declined)
        << target;
  }
}

// There is no SetUp here: each test starts the core itself with the environment it needs.
class StandinTrafficFaults : public CoreFixture {};

TEST_F(StandinTrafficFaults, SendsMalformedSamplesWhenAsked) {
  // With this switch the sample has a fractional up count and a negative down count, neither a
  // valid byte count.
  start({"VORABAY_STANDIN_CORE_BAD_TRAFFIC=1"});
  TrafficSocket traffic;
  ASSERT_FALSE(traffic.open(api_port_, std::string("/traffic?token=") + kSecret));
  EXPECT_EQ(traffic.read(3s), R"({"up":1.5,"down":-1})");
}

}  // namespace
}  // namespace standin_test
