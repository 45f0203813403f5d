#include "utils/websocket/websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <chrono>

#include "platform/clock.hpp"
#include "platform/result.hpp"
#include "platform/utf8.hpp"

namespace app::utils::websocket {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = net::ip::tcp;
using Stream = ws::stream<beast::tcp_stream>;

namespace {

constexpr const char* kTarget = "app::utils::websocket";
constexpr auto kTuple = net::as_tuple(net::use_awaitable);
constexpr auto kConnectTimeout = std::chrono::seconds(30);
// The longest message read: a traffic sample is a few dozen bytes. A longer
// one fails the read instead of growing the buffer; below it, what is not a
// sample (malformed, too deep) is refused by its reader and the stream stays.
constexpr std::size_t kMaxMessage = 1024 * 1024;

// Where a "ws" URL leads.
struct Endpoint {
  std::string host;      // the Host header: host and port as written
  std::string address;   // to resolve
  std::string port;      // "80" when the URL names none
  std::string resource;  // path and query, as encoded in the URL
};

Result<Endpoint> endpoint_of(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fail(parsed.error().message());
  if (parsed->scheme() != "ws") return fail("unsupported scheme: " + std::string(parsed->scheme()));
  if (!parsed->has_authority() || parsed->host_address().empty()) return fail("empty host");
  Endpoint out;
  out.host = parsed->encoded_host_and_port();
  out.address = parsed->host_address();
  out.port = parsed->has_port() ? std::string(parsed->port()) : "80";
  out.resource = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) out.resource += "?" + std::string(parsed->encoded_query());
  return out;
}

void report_end(const ConnectionContext& context, const std::string& text) {
  if (context.args.on_end) context.args.on_end(context, text);
}

void deliver(const ConnectionContext& context, const Message& message) {
  if (!context.token.expired() && context.args.on_message) context.args.on_message(message);
}

Message::Kind kind_of(ws::frame_type frame) {
  switch (frame) {
    case ws::frame_type::ping:
      return Message::Kind::Ping;
    case ws::frame_type::pong:
      return Message::Kind::Pong;
    case ws::frame_type::close:
      break;
  }
  return Message::Kind::Close;
}

// Without a closing handshake: the owner no longer wants the connection.
void drop(Stream& stream) {
  boost::system::error_code ignored;
  beast::get_lowest_layer(stream).socket().close(ignored);
}

}  // namespace

void connect(ConnectArgs args) {
  auto slot = args.slot.lock();
  if (!slot) return;
  auto guard = slot->token.lock(kTarget);
  if (!guard) return;
  auto token = std::make_shared<LivenessToken>();
  ConnectionContext context{std::move(args), token};
  platform::Runtime::global().spawn(run_connection(std::move(context)));
  // The previous token goes here, so its reader stops at its next message.
  **guard = std::move(token);
}

platform::Task<> run_connection(ConnectionContext context) {
  if (context.token.expired()) co_return;
  const std::string url = context.args.url;

  auto endpoint = endpoint_of(url);
  if (!endpoint) {
    report_end(context, "Parse url error. url: " + url + ", err: " + endpoint.error());
    co_return;
  }
  const auto connect_error = [&](const boost::system::error_code& ec) {
    report_end(context, "Connect websocket error. url: " + url + ", err: " + ec.message());
  };

  auto executor = co_await net::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolve_ec, results] =
      co_await resolver.async_resolve(endpoint->address, endpoint->port, kTuple);
  if (resolve_ec) {
    connect_error(resolve_ec);
    co_return;
  }

  Stream stream(executor);
  beast::get_lowest_layer(stream).expires_after(kConnectTimeout);
  auto [connect_ec, connected] =
      co_await beast::get_lowest_layer(stream).async_connect(results, kTuple);
  if (connect_ec) {
    connect_error(connect_ec);
    co_return;
  }
  // The WebSocket stream keeps its own timeouts from here on.
  beast::get_lowest_layer(stream).expires_never();
  stream.set_option(ws::stream_base::timeout::suggested(beast::role_type::client));
  stream.read_message_max(kMaxMessage);
  auto [handshake_ec] = co_await stream.async_handshake(endpoint->host, endpoint->resource, kTuple);
  if (handshake_ec) {
    connect_error(handshake_ec);
    co_return;
  }

  // Control frames arrive inside a read; they go to the handler as well.
  bool dropped = false;
  stream.control_callback([&](ws::frame_type frame, beast::string_view payload) {
    deliver(context, Message{kind_of(frame), std::string(payload)});
    if (context.token.expired() && !dropped) {
      dropped = true;
      drop(stream);
    }
  });

  beast::flat_buffer buffer;
  for (;;) {
    auto [read_ec, size] = co_await stream.async_read(buffer, kTuple);
    if (dropped) co_return;
    if (read_ec == ws::error::closed) co_return;
    if (read_ec) {
      report_end(context, "Read from websocket error. url: " + url + ", err: " + read_ec.message());
      co_return;
    }
    const Message message{stream.got_text() ? Message::Kind::Text : Message::Kind::Binary,
                          beast::buffers_to_string(buffer.data())};
    buffer.consume(buffer.size());
    // The stream checks text as it comes, but not a sequence left open by a
    // final fragment without payload: such a message fails the connection too.
    if (message.kind == Message::Kind::Text && !platform::utf8::is_valid(message.data)) {
      drop(stream);
      const auto bad = ws::make_error_code(ws::error::bad_frame_payload);
      report_end(context, "Read from websocket error. url: " + url + ", err: " + bad.message());
      co_return;
    }
    deliver(context, message);
    if (context.token.expired()) {
      drop(stream);
      co_return;
    }
  }
}

platform::Task<> reconnect_later(ConnectArgs args) {
  co_await platform::sleep_for(std::chrono::milliseconds(args.delay_ms));
  if (args.attempts.expired()) co_return;
  connect(std::move(args));
}

}  // namespace app::utils::websocket
