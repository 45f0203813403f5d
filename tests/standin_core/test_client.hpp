#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Clients of the core for the tests, all on 127.0.0.1 and with time limits,
// so a fault in the core fails a test instead of hanging it.
namespace standin_test {

using namespace std::chrono_literals;

struct HttpReply {
  unsigned status = 0;
  std::string body;
  std::string content_type;
  std::string location;
};

HttpReply http_call(std::uint16_t port, boost::beast::http::verb method, const std::string& target,
                    const std::string& body = {}, const std::optional<std::string>& bearer = {});

// A raw TCP connection.
class Connection {
 public:
  explicit Connection(std::uint16_t port);
  void send(std::string_view bytes);
  // What arrived in that many bytes, or less when the peer closed or time ran out.
  std::string read_exactly(std::size_t n, std::chrono::milliseconds limit = 5s);
  std::string read_until(std::string_view delimiter, std::chrono::milliseconds limit = 5s);
  // True when the peer ends the stream within `limit`.
  bool closed_by_peer(std::chrono::milliseconds limit = 5s);

 private:
  bool fill(std::size_t n, std::chrono::milliseconds limit);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string pending_;
  bool eof_ = false;
};

// A WebSocket client of "/traffic".
class TrafficSocket {
 public:
  TrafficSocket();
  // The handshake's outcome.
  boost::system::error_code open(std::uint16_t port, const std::string& target,
                                 const std::optional<std::string>& bearer = {});
  std::optional<std::string> read(std::chrono::milliseconds limit = 5s);

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
};

}  // namespace standin_test
