// A controller that answers with a body without end, or one far beyond any
// answer: the request fails at the body's bound instead of taking the memory.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <thread>

#include "clash/rest_api_common/requests.hpp"
#include "platform/runtime.hpp"
#include "writer_env.hpp"

namespace {

namespace common = app::clash::rest_api_common;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// On 127.0.0.1: answers every request with `head` and then `filler` bytes
// until the client goes away (1 GiB at most), counting what it sent.
class EndlessServer {
 public:
  // The port is bound before the thread starts, so address() is valid as soon as the constructor
  // returns; the thread serves a single connection.
  explicit EndlessServer(std::string head)
      : acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this, head = std::move(head)] {
      boost::system::error_code ec;
      tcp::socket socket = acceptor_.accept(ec);
      if (ec) return;
      // Up to 8192 bytes of the request are read and then ignored; the answer never depends on
      // them.
      std::string request(8192, '\0');
      socket.read_some(net::buffer(request), ec);
      net::write(socket, net::buffer(head), ec);
      const std::string filler(64 * 1024, 'x');
      // Writes 64 KiB blocks until a write fails, as it does once the client closes, or until 2^30
      // bytes are out; that is 16384 blocks.
      for (std::size_t total = 0; !ec && total < (std::size_t{1} << 30); total += filler.size()) {
        net::write(socket, net::buffer(filler), ec);
        // Only completed blocks are counted; sent_ is atomic because the test thread reads it.
        if (!ec) sent_ += filler.size();
      }
    });
  }
  // The destructor waits for the serving thread, whose write loop ends when the client goes away.
  ~EndlessServer() {
    boost::system::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  std::string address() const {
    return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  std::size_t sent() const { return sent_; }

 private:
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

// EXPECT_TRUE records a failed build, since ASSERT_* can only be used in functions that return
// void.
common::RestContext context_of(const EndlessServer& server) {
  auto context = common::build_context(server.address(), "s3cret");
  EXPECT_TRUE(context);
  return *context;
}

using test::run;

// One head ends the body only at connection close and the other announces 10 GB; both must fail at
// the 16777216-byte (16 MiB) body bound.
TEST(HostilePeer, AnAnswerWithoutEndFailsAtItsBound) {
  for (const std::string& head :
       {std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"),
        std::string("HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\n\r\n")}) {
    SCOPED_TRACE(head);
    EndlessServer server(head);
    const auto delay = run(common::get_proxy_delay(context_of(server), "a", "u", 1));
    ASSERT_FALSE(delay);
    EXPECT_EQ(delay.error(), "error decoding response body: longer than 16777216 bytes");
  }
}

// Failure statuses with an endless, huge or chunked body (one chunk of hex size 40000000, which is
// 2^30 bytes) must yield the status with empty text.
TEST(HostilePeer, AFailureWithAHugeBodyFailsWithItsStatusAndNoText) {
  for (const std::string& head :
       {std::string("HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n"),
        std::string("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 200000000\r\n\r\n"),
        std::string("HTTP/1.1 400 Bad Request\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "40000000\r\n")}) {
    SCOPED_TRACE(head);
    EndlessServer server(head);
    const auto done = run(common::put_configs(context_of(server), "/p"));
    ASSERT_FALSE(done);
    // substr(9, 3) takes the code that follows "HTTP/1.1 ", such as "500" or "400".
    EXPECT_EQ(done.error(), "failed to put configs with status: " + head.substr(9, 3) + ", text: ");
    // Fewer than 2^30 bytes sent proves the client gave up on the body instead of draining it.
    EXPECT_LT(server.sent(), std::size_t{1} << 30) << "the client stopped reading";
  }
}

// A status under 100 fails while the status line is parsed, so the error is the send error naming
// the /configs URL, whatever the body.
TEST(HostilePeer, AStatusBelowOneHundredIsNoAnswer) {
  for (const std::string& head :
       {std::string("HTTP/1.1 004 No Content\r\n\r\n"),
        std::string("HTTP/1.1 000 X\r\nContent-Length: 0\r\n\r\n"),
        std::string("HTTP/1.1 099 Y\r\nContent-Length: 99999999\r\n\r\n")}) {
    SCOPED_TRACE(head);
    EndlessServer server(head);
    const auto done = run(common::put_configs(context_of(server), "/p"));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "error sending request for url (http://" + server.address() +
                                "/configs): invalid HTTP status-code parsed");
  }
}

}  // namespace
