// libFuzzer entry: what a hostile core sends on its traffic or log stream,
// over a real loopback socket, read by the WebSocket client's own loop.
// After a proper handshake the input is the core's raw frames: any size,
// fragments, control frames, close codes, masked frames, text that is not
// UTF-8, lengths past the bound. An input that starts with "HTTP/" is the
// handshake answer itself. Every input ends with the core's close or an
// error text; every message handed on is within the bound, text is UTF-8.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/utf8.hpp"
#include "require.hpp"
#include "tests/fuzz/hostile_peer.hpp"
#include "utils/websocket/websocket.hpp"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using tcp = net::ip::tcp;
namespace websocket = app::utils::websocket;
using Kind = websocket::Message::Kind;

namespace {

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
// The client's bound on one message.
constexpr std::size_t kMaxMessage = 1024 * 1024;
// Past the bound, so that endless fragments meet it.
constexpr std::size_t kEndlessCap = 2 * kMaxMessage + 4096;

net::awaitable<void> core(tcp::acceptor& acceptor, fuzz::Script script) {
  auto [ec, socket] = co_await acceptor.async_accept(kTuple);
  if (ec) std::abort();
  beast::flat_buffer buffer;
  http::request<http::empty_body> upgrade;
  auto [read_ec, n] = co_await http::async_read(socket, buffer, upgrade, kTuple);
  if (read_ec || buffer.size() != 0) std::abort();
  if (script.data.starts_with("HTTP/")) {
    co_await fuzz::play(socket, script, kEndlessCap);
    co_return;
  }
  ws::stream<tcp::socket> server(std::move(socket));
  auto [accept_ec] = co_await server.async_accept(upgrade, kTuple);
  if (accept_ec) std::abort();
  // From here the frames are the input's, written past the server's framing.
  co_await fuzz::play(server.next_layer(), script, kEndlessCap);
}

struct Seen {
  bool closed = false;
  std::string end;
  std::size_t ends = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static net::io_context io;
  static tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
  const auto script = fuzz::script_of(data, size);
  const std::string url =
      "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/traffic?token=t";

  auto seen = std::make_shared<Seen>();
  auto token = std::make_shared<websocket::LivenessToken>();
  websocket::ConnectArgs args{
      .url = url,
      .on_message =
          [seen](const websocket::Message& m) {
            require(!seen->closed);
            switch (m.kind) {
              case Kind::Text:
                require(platform::utf8::is_valid(m.data));
                [[fallthrough]];
              case Kind::Binary:
                require(m.data.size() <= kMaxMessage);
                break;
              case Kind::Close:
                seen->closed = true;
                [[fallthrough]];
              case Kind::Ping:
              case Kind::Pong:
                require(m.data.size() <= 125);
                break;
            }
          },
      .on_end =
          [seen](const websocket::ConnectionContext&, const std::string& text) {
            seen->end = text;
            ++seen->ends;
          },
  };

  bool read_ended = false;
  net::co_spawn(io, websocket::run_connection({std::move(args), token}), [&](std::exception_ptr e) {
    if (e) std::abort();
    read_ended = true;
  });
  bool served = false;
  net::co_spawn(io, core(acceptor, script), [&](std::exception_ptr e) {
    if (e) std::abort();
    served = true;
  });
  io.restart();
  io.run();
  require(read_ended && served);

  // The core's close ends the stream quietly; anything else with one error.
  require(seen->ends <= 1);
  if (seen->ends == 0) {
    require(seen->closed);
  } else {
    require(seen->end.starts_with("Read from websocket error. url: " + url + ", err: ") ||
            seen->end.starts_with("Connect websocket error. url: " + url + ", err: "));
  }
  return 0;
}
