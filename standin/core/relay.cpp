/*
 * Dials targets and copies bytes between two sockets. connect_to races a resolve-and-connect
 * coroutine against a timer with the awaitable || operator, which cancels whichever loses, and
 * turns a timer win into timed_out. relay runs two pipe coroutines with &&, one per direction, and
 * each adds the bytes it writes to the shared totals.
 */
#include "standin/core/relay.hpp"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

namespace standin::core {

using namespace net::experimental::awaitable_operators;

namespace {

net::awaitable<ConnectResult> resolve_and_connect(std::string host, std::uint16_t port) {
  auto executor = co_await net::this_coro::executor;
  tcp::resolver resolver(executor);
  // The socket is created up front, so a failed lookup still returns a socket alongside the error.
  ConnectResult out{{}, tcp::socket(executor)};
  auto [rec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), use_tuple);
  if (rec) {
    out.error = rec;
    co_return out;
  }
  // async_connect tries the resolved endpoints in order and stops at the first one that connects.
  auto [cec, endpoint] = co_await net::async_connect(out.socket, endpoints, use_tuple);
  out.error = cec;
  co_return out;
}

void close_both(tcp::socket& a, tcp::socket& b) {
  boost::system::error_code ignored;
  a.close(ignored);
  b.close(ignored);
}

net::awaitable<void> pipe(tcp::socket& from, tcp::socket& to, std::uint64_t& count) {
  std::array<char, 16 * 1024> buf;
  for (;;) {
    auto [rec, n] = co_await from.async_read_some(net::buffer(buf), use_tuple);
    // EOF on one side only stops sending toward the other side. The opposite pipe keeps reading
    // until its own end, so a reply after a half close still gets through.
    if (rec == net::error::eof) {
      // Pass the half close on; the other direction may still carry an answer.
      boost::system::error_code ignored;
      to.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    // A read error closes both sockets, which also fails the opposite pipe's pending operation, so
    // the relay ends.
    if (rec) {
      close_both(from, to);
      co_return;
    }
    auto [wec, written] = co_await net::async_write(to, net::buffer(buf.data(), n), use_tuple);
    count += written;
    if (wec) {
      close_both(from, to);
      co_return;
    }
  }
}

}  // namespace

net::awaitable<ConnectResult> connect_to(std::string host, std::uint16_t port,
                                         std::chrono::milliseconds limit) {
  auto executor = co_await net::this_coro::executor;
  net::steady_timer timer(executor, limit);
  auto outcome =
      co_await (resolve_and_connect(std::move(host), port) || timer.async_wait(net::use_awaitable));
  // Index 1 means the timer fired first. The operator has cancelled the connect, and a fresh
  // socket goes back with timed_out.
  if (outcome.index() == 1) co_return ConnectResult{net::error::timed_out, tcp::socket(executor)};
  co_return std::move(std::get<0>(outcome));
}

net::awaitable<void> relay(tcp::socket client, tcp::socket server, TrafficTotals& totals) {
  // Both pipes borrow sockets owned by this frame, so the sockets stay alive until both directions
  // have finished.
  co_await (pipe(client, server, totals.up) && pipe(server, client, totals.down));
}

}  // namespace standin::core
