/*
 * Blocking clients of the core on the IPv4 loopback: one-shot HTTP calls, raw TCP connections and
 * a WebSocket on /traffic. Connection keeps received bytes in pending_ and an end flag in eof_.
 * fill tops up pending_ with reads limited in time, and read_exactly, read_until and
 * closed_by_peer all draw on it, so bytes that arrive beyond one answer wait for the next call.
 * Connection and TrafficSocket keep their time limits by running their own io_context for the time
 * left and cancelling a read that has not finished. http_call has no time limit.
 */
#include "tests/standin_core/test_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace standin_test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

tcp::endpoint local(std::uint16_t port) {
  return tcp::endpoint(net::ip::address_v4::loopback(), port);
}

}  // namespace

// Opens one connection per request and builds an HTTP/1.1 request. A JSON content type is set only
// when there is a body. Then it reads one whole response, with no time limit.
HttpReply http_call(std::uint16_t port, http::verb method, const std::string& target,
                    const std::string& body, const std::optional<std::string>& bearer) {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(local(port));
  http::request<http::string_body> req(method, target, 11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (bearer) req.set(http::field::authorization, "Bearer " + *bearer);
  if (!body.empty()) {
    req.set(http::field::content_type, "application/json");
    req.body() = body;
  }
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A HEAD response announces a body length but carries no body; skipping the body keeps the
  // parser from waiting for bytes that never come.
  if (method == http::verb::head) parser.skip(true);
  http::read(stream, buffer, parser);
  auto res = parser.release();
  HttpReply reply;
  reply.status = res.result_int();
  reply.body = res.body();
  // Headers that are absent give empty strings.
  reply.content_type = std::string(res[http::field::content_type]);
  reply.location = std::string(res[http::field::location]);
  boost::system::error_code ignored;
  // Shutdown errors are ignored, because the reply is already complete at this point.
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  return reply;
}

Connection::Connection(std::uint16_t port) : socket_(io_) {
  socket_.connect(local(port));
}

void Connection::send(std::string_view bytes) {
  net::write(socket_, net::buffer(bytes));
}

// Reads until pending_ holds at least n bytes, the peer ends the stream or the limit passes,
// taking up to 4096 bytes per read. It returns whether n bytes are there.
bool Connection::fill(std::size_t n, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (pending_.size() < n && !eof_) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds(0)) return false;
    std::array<char, 4096> buf;
    std::optional<boost::system::error_code> result;
    std::size_t got = 0;
    // The handler writes to locals captured by reference. It only runs inside io_.run_for or
    // io_.run below, while those locals still exist.
    socket_.async_read_some(net::buffer(buf), [&](boost::system::error_code ec, std::size_t k) {
      result = ec;
      got = k;
    });
    // A finished run leaves the context stopped, so it must be restarted before each run.
    io_.restart();
    io_.run_for(left);
    // Nothing completed in the time left. The read is cancelled and the context runs until the
    // cancelled handler has run, so no handler touches buf after this frame ends.
    if (!result) {
      socket_.cancel();
      io_.restart();
      io_.run();
      return false;
    }
    pending_.append(buf.data(), got);
    // Any error, end of stream included, sets eof_; the bytes that came with it are kept first.
    if (*result) eof_ = true;
  }
  return pending_.size() >= n;
}

std::string Connection::read_exactly(std::size_t n, std::chrono::milliseconds limit) {
  // The result of fill is ignored on purpose: after a short fill the caller gets whatever arrived.
  fill(n, limit);
  const std::string out = pending_.substr(0, std::min(n, pending_.size()));
  pending_.erase(0, out.size());
  return out;
}

std::string Connection::read_until(std::string_view delimiter, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto at = pending_.find(delimiter);
    if (at != std::string::npos) {
      const std::string out = pending_.substr(0, at + delimiter.size());
      pending_.erase(0, out.size());
      return out;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // Asking for one byte more than is held waits for any new data. For example, with "HTTP/1.1 2"
    // held, fill waits for an 11th byte. On end of stream, timeout or a failed fill, the whole
    // buffer is returned without the delimiter.
    if (eof_ || left <= 0ms || !fill(pending_.size() + 1, left)) {
      std::string out;
      out.swap(pending_);
      return out;
    }
  }
}

// Data that arrives meanwhile is kept in pending_ for later reads.
bool Connection::closed_by_peer(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!eof_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    fill(pending_.size() + 1, left);
  }
  return true;
}

TrafficSocket::TrafficSocket() : ws_(io_) {}

boost::system::error_code TrafficSocket::open(std::uint16_t port, const std::string& target,
                                              const std::optional<std::string>& bearer) {
  boost::system::error_code ec;
  // The TCP connect happens first, so a refused connection is returned before any handshake.
  beast::get_lowest_layer(ws_).socket().connect(local(port), ec);
  if (ec) return ec;
  if (bearer) {
    // The decorator adds the bearer header to the upgrade request only when one is given.
    ws_.set_option(beast::websocket::stream_base::decorator(
        [token = *bearer](beast::websocket::request_type& req) {
          req.set(http::field::authorization, "Bearer " + token);
        }));
  }
  // A declined upgrade is reported through ec, not thrown.
  ws_.handshake("127.0.0.1:" + std::to_string(port), target, ec);
  return ec;
}

std::optional<std::string> TrafficSocket::read(std::chrono::milliseconds limit) {
  beast::flat_buffer buffer;
  std::optional<boost::system::error_code> result;
  // Each call reads one message into a fresh buffer.
  ws_.async_read(buffer, [&](boost::system::error_code ec, std::size_t) { result = ec; });
  io_.restart();
  io_.run_for(limit);
  if (!result) {
    boost::system::error_code ignored;
    // On timeout the socket is closed so the pending read finishes, and the context runs until it
    // has. No later read on this stream can succeed.
    beast::get_lowest_layer(ws_).socket().close(ignored);
    io_.restart();
    io_.run();
    return std::nullopt;
  }
  // A close frame or any other error also gives nullopt.
  if (*result) return std::nullopt;
  return beast::buffers_to_string(buffer.data());
}

}  // namespace standin_test
