/*
 * Plays the far end of a loopback connection from fuzz input bytes: script_of turns them into a
 * Script, and play runs send and drain side by side on one socket, then closes it. send writes the
 * data once, or again and again while endless and under cap, then ends the sending side.
 */
#include "tests/fuzz/hostile_peer.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace fuzz {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

constexpr auto kTuple = net::as_tuple(net::use_awaitable);

net::awaitable<void> send(tcp::socket& socket, Script script, std::size_t cap) {
  std::size_t sent = 0;
  // Sent counts partial writes too; with 100-byte data and a cap of 262144, the loop stops after
  // 2622 writes, at 262200 bytes.
  do {
    // Empty data would make an endless script loop without writing, so it stops at once.
    if (script.data.empty()) break;
    auto [ec, n] = co_await net::async_write(socket, net::buffer(script.data), kTuple);
    sent += n;
    if (ec) break;
  } while (script.endless && sent < cap);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

// At the same time as the sending: a reader that answers (a pong, a close)
// never waits for a peer that only writes.
net::awaitable<void> drain(tcp::socket& socket) {
  std::array<char, 16384> sink{};
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(net::buffer(sink), kTuple);
    if (ec) co_return;
  }
}

}  // namespace

Script script_of(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  if (!all.empty() && static_cast<unsigned char>(all.front()) == 0xFF) {
    // The marker byte is dropped, so the one-byte input 0xFF gives an empty endless script that
    // sends nothing.
    return {all.substr(1), true};
  }
  return {all, false};
}

net::awaitable<void> play(tcp::socket& socket, Script script, std::size_t cap) {
  // Both must finish: drain ends only when a read fails, as when the reader closes.
  co_await (send(socket, script, cap) && drain(socket));
  boost::system::error_code ignored;
  socket.close(ignored);
}

}  // namespace fuzz
