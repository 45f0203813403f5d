/*
 * Runs the read-and-answer loop for one connection of the single-instance server. Each request is
 * read into a fresh message, answered by respond, and the reply is written back. The idle timer is
 * re-armed before every read and every write.
 */
#include "core/server_loop.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "core/server_route.hpp"

namespace app::core::server {

namespace net = boost::asio;
namespace http = boost::beast::http;

boost::asio::awaitable<void> serve_requests(boost::beast::tcp_stream& stream,
                                            std::function<std::string()> exist,
                                            std::chrono::steady_clock::duration idle) {
  // Errors come back as values rather than exceptions, so a timeout or a closed peer just ends the
  // coroutine.
  constexpr auto kTuple = net::as_tuple(net::use_awaitable);
  // Kept across requests, so bytes read past one request stay for the next.
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    // The whole request, head and body, within the limit.
    stream.expires_after(idle);
    auto [ec, _] = co_await http::async_read(stream, buffer, req, kTuple);
    if (ec) co_return;
    auto res = respond(req, exist);
    stream.expires_after(idle);
    auto [wec, wrote] = co_await http::async_write(stream, res, kTuple);
    if (wec || !res.keep_alive()) co_return;
  }
}

}  // namespace app::core::server
