/*
 * Serves the traffic WebSocket by running a reader and a once-a-second sender side by side over
 * one stream. Each tick, the sender samples the shared TrafficTotals and sends the difference from
 * the previous sample, unless the Faults settings ask for a deeply nested or malformed sample
 * instead. The || operator ends serve_traffic as soon as either side finishes and cancels the
 * other, so a closed client stops the sender.
 */
#include "standin/core/traffic.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

namespace standin::core {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace net::experimental::awaitable_operators;
using Stream = websocket::stream<beast::tcp_stream>;

namespace {

// The reads answer pings and the closing handshake; the data is dropped.
net::awaitable<void> read_until_closed(Stream& ws) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
    if (ec) co_return;
    buffer.consume(buffer.size());
  }
}

// Builds a sample whose "up" is `levels` nested empty arrays, e.g. 3 gives {"up":[[[]]],"down":0}.
std::string deep_sample(long long levels) {
  const auto n = static_cast<std::size_t>(levels);
  return R"({"up":)" + std::string(n, '[') + std::string(n, ']') + R"(,"down":0})";
}

net::awaitable<void> send_samples(Stream& ws, CoreState& state) {
  net::steady_timer timer(ws.get_executor());
  // The first sample is measured from the totals at connection time, not from zero.
  TrafficTotals last = state.traffic();
  const auto& faults = state.faults();
  for (std::uint64_t sent = 0;; ++sent) {
    timer.expires_after(std::chrono::seconds(1));
    if (auto [ec] = co_await timer.async_wait(use_tuple); ec) co_return;
    const TrafficTotals now = state.traffic();
    std::string text;
    // With deep_traffic set, every even-numbered message, starting with the first, is the nested
    // one; the odd ones follow the other two rules.
    if (faults.deep_traffic > 0 && sent % 2 == 0) {
      text = deep_sample(faults.deep_traffic);
    } else if (faults.bad_traffic) {
      text = R"({"up":1.5,"down":-1})";
    } else {
      // E.g. up moving from 1000 to 1500 between two ticks sends "up":500.
      text = fmt::format(R"({{"up":{},"down":{}}})", now.up - last.up, now.down - last.down);
    }
    last = now;
    if (auto [ec, n] = co_await ws.async_write(net::buffer(text), use_tuple); ec) {
      // Ends the pending read too.
      boost::system::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
      co_return;
    }
  }
}

}  // namespace

net::awaitable<void> serve_traffic(tcp::socket socket,
                                   beast::http::request<beast::http::string_body> req,
                                   CoreState& state) {
  Stream ws(std::move(socket));
  // Beast's suggested server timeouts bound the handshake and the idle time of the stream.
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  if (auto [ec] = co_await ws.async_accept(req, use_tuple); ec) co_return;
  // Every message sent from here on goes out as a text frame.
  ws.text(true);
  co_await (read_until_closed(ws) || send_samples(ws, state));
}

}  // namespace standin::core
