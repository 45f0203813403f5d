/*
 * Serves the mixed proxy port. An accept loop spawns one coroutine per connection, and serve
 * routes the socket, together with the bytes it has already read, to the SOCKS5 or the HTTP
 * handler. Each handler parses its handshake, logs the target, dials it directly through
 * connect_to with a ten-second limit and sends its success reply. It then forwards any client
 * bytes buffered past the handshake and hands both sockets to relay, which adds the traffic to the
 * CoreState totals. A failure before the relay gets a protocol error reply where one exists, and
 * the connection ends. listen replaces the acceptor, and close drops it, which ends its accept
 * loop.
 */
#include "standin/core/mixed_port.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <string>

#include "platform/accept_pause.hpp"
#include "standin/core/log.hpp"
#include "standin/core/relay.hpp"

namespace standin::core {

namespace beast = boost::beast;
namespace http = beast::http;
using platform::fail;
using platform::Result;

namespace {

// This limit covers both SOCKS and HTTP dials. When it runs out, the client gets SOCKS reply 0x04
// or HTTP 504.
constexpr auto kConnectLimit = std::chrono::seconds(10);

// Makes the buffer hold at least `n` bytes.
net::awaitable<bool> fill(tcp::socket& socket, beast::flat_buffer& buffer, std::size_t n) {
  // Reads in chunks of up to 4096 bytes, so the buffer may end up holding more than n, such as the
  // start of the request after a greeting. Callers consume only what they parsed, and the rest
  // stays in the buffer. Any read error, EOF included, returns false.
  while (buffer.size() < n) {
    auto [ec, got] = co_await socket.async_read_some(buffer.prepare(4096), use_tuple);
    if (ec) co_return false;
    buffer.commit(got);
  }
  co_return true;
}

// The pointer is only valid until the buffer next grows or is consumed, so callers fetch it again
// after each fill.
const unsigned char* bytes(const beast::flat_buffer& buffer) {
  return static_cast<const unsigned char*>(buffer.data().data());
}

// Sends what the client sent past the handshake, counted as up.
net::awaitable<bool> forward_rest(beast::flat_buffer& buffer, tcp::socket& server,
                                  TrafficTotals& totals, std::string head = {}) {
  // When a head is given, it is the rewritten HTTP request and goes out before any body bytes
  // already read. The buffer is emptied so nothing is sent twice.
  std::string out = std::move(head);
  out.append(static_cast<const char*>(buffer.data().data()), buffer.size());
  buffer.consume(buffer.size());
  if (out.empty()) co_return true;
  auto [ec, n] = co_await net::async_write(server, net::buffer(out), use_tuple);
  // The count includes bytes written before a write that failed part way.
  totals.up += n;
  co_return !ec;
}

// Maps dial errors to SOCKS5 reply codes: 0x05 for connection refused, 0x03 for network
// unreachable, 0x04 for host unreachable (also used for timeouts and failed lookups), and 0x01,
// general failure, for anything else.
unsigned char socks_reply_code(const boost::system::error_code& ec) {
  if (ec == net::error::connection_refused) return 0x05;
  if (ec == net::error::network_unreachable) return 0x03;
  if (ec == net::error::host_unreachable || ec == net::error::timed_out ||
      ec == net::error::host_not_found || ec == net::error::host_not_found_try_again) {
    return 0x04;
  }
  return 0x01;
}

// The bound address in a reply is left zero; clients do not use it.
net::awaitable<void> socks_reply(tcp::socket& client, unsigned char code) {
  // Ten bytes: version 5, the reply code, a reserved zero, address type 1 (IPv4), then four
  // address bytes and two port bytes.
  const std::array<unsigned char, 10> out = {0x05, code, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
  co_await net::async_write(client, net::buffer(out), use_tuple);
}

// Used only for log lines. A socket that has lost its peer yields "?" instead of throwing.
std::string peer(const tcp::socket& socket) {
  boost::system::error_code ec;
  const auto endpoint = socket.remote_endpoint(ec);
  return ec ? std::string("?")
            : fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

net::awaitable<void> serve_socks(tcp::socket client, beast::flat_buffer buffer, CoreState& state) {
  // Greeting: version, method count, methods. Only "no authentication".
  if (!co_await fill(client, buffer, 2)) co_return;
  // methods is a count from 0 to 255. For example, the greeting 05 02 00 02 offers two methods,
  // needs four bytes in all, and selects no authentication.
  const std::size_t methods = bytes(buffer)[1];
  if (!co_await fill(client, buffer, 2 + methods)) co_return;
  bool no_auth = false;
  for (std::size_t i = 0; i < methods; ++i) no_auth = no_auth || bytes(buffer)[2 + i] == 0x00;
  buffer.consume(2 + methods);
  const std::array<unsigned char, 2> choice = {0x05,
                                               static_cast<unsigned char>(no_auth ? 0x00 : 0xff)};
  if (auto [ec, n] = co_await net::async_write(client, net::buffer(choice), use_tuple); ec)
    co_return;
  if (!no_auth) co_return;

  // Request: version, command, reserved, address type, address, port.
  if (!co_await fill(client, buffer, 5)) co_return;
  // The fill of 5 bytes reaches the first address byte, which for type 0x03 is the length of the
  // name.
  const unsigned char command = bytes(buffer)[1];
  const unsigned char type = bytes(buffer)[3];
  std::size_t address_size = 0;
  if (type == 0x01) {
    address_size = 4;
  } else if (type == 0x03) {
    // A domain takes one length byte plus that many name bytes; for example, a length of 11 gives
    // an address_size of 12.
    address_size = 1 + bytes(buffer)[4];
  } else if (type == 0x04) {
    address_size = 16;
  } else {
    co_await socks_reply(client, 0x08);
    co_return;
  }
  // The request is four header bytes, then the address, then two port bytes, so an IPv4 request is
  // 10 bytes in all.
  if (!co_await fill(client, buffer, 4 + address_size + 2)) co_return;
  const unsigned char* p = bytes(buffer) + 4;
  std::string host;
  if (type == 0x01) {
    host = net::ip::address_v4({p[0], p[1], p[2], p[3]}).to_string();
  } else if (type == 0x03) {
    host.assign(reinterpret_cast<const char*>(p + 1), p[0]);
  } else {
    net::ip::address_v6::bytes_type raw;
    std::copy(p, p + 16, raw.begin());
    host = net::ip::address_v6(raw).to_string();
  }
  // The port is big-endian, so the bytes 0x01 0xbb give 443. p was taken after the last fill, so
  // the buffer no longer moves under it.
  const auto port = static_cast<std::uint16_t>(p[address_size] << 8 | p[address_size + 1]);
  buffer.consume(4 + address_size + 2);
  // Only CONNECT (0x01) is served. Any other command gets 0x07 after the whole request has been
  // read.
  if (command != 0x01) {
    co_await socks_reply(client, 0x07);
    co_return;
  }

  log::info("[TCP] {} --> {}:{} using DIRECT", peer(client), host, port);
  auto connected = co_await connect_to(host, port, kConnectLimit);
  if (connected.error) {
    log::warning("[TCP] dial {}:{} failed: {}", host, port, connected.error.message());
    co_await socks_reply(client, socks_reply_code(connected.error));
    co_return;
  }
  co_await socks_reply(client, 0x00);
  // Bytes the client sent after the request but before the reply are already in the buffer. They
  // must go out before the relay starts reading.
  if (!co_await forward_rest(buffer, connected.socket, state.traffic())) co_return;
  co_await relay(std::move(client), std::move(connected.socket), state.traffic());
}

net::awaitable<void> answer_status(tcp::socket& client, std::string_view status) {
  const std::string text =
      fmt::format("HTTP/1.1 {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status);
  co_await net::async_write(client, net::buffer(text), use_tuple);
}

// "host:port" of a CONNECT target; an IPv6 host comes in brackets.
bool split_authority(std::string_view target, std::string& host, std::uint16_t& port) {
  // The target needs an explicit, nonzero port: "example.com:443" passes, while "example.com"
  // alone fails.
  auto authority = boost::urls::parse_authority(target);
  if (!authority || !authority->has_port() || authority->port_number() == 0) return false;
  host = authority->host_address();
  port = authority->port_number();
  return !host.empty();
}

net::awaitable<void> serve_http(tcp::socket client, beast::flat_buffer buffer, CoreState& state) {
  http::request_parser<http::empty_body> parser;
  // Caps the header at 64 KiB; a larger header fails the read and gets a 400 reply.
  parser.header_limit(64 * 1024);
  // The parser starts from the first byte that serve has already read. Any body bytes read past
  // the header stay in the buffer for forward_rest.
  if (auto [ec, n] = co_await http::async_read_header(client, buffer, parser, use_tuple); ec) {
    // A client that closed before sending anything gets no answer.
    if (ec != http::error::end_of_stream) co_await answer_status(client, "400 Bad Request");
    co_return;
  }
  auto& req = parser.get();
  std::string host;
  std::uint16_t port = 0;
  std::string head;
  if (req.method() == http::verb::connect) {
    if (!split_authority(req.target(), host, port)) {
      co_await answer_status(client, "400 Bad Request");
      co_return;
    }
  } else {
    // A plain request must carry an absolute http URL. An https URL or an origin-form target such
    // as "/index" gets 400.
    auto url = boost::urls::parse_absolute_uri(req.target());
    if (!url || url->scheme_id() != boost::urls::scheme::http || !url->has_authority() ||
        url->host_address().empty()) {
      co_await answer_status(client, "400 Bad Request");
      co_return;
    }
    host = url->host_address();
    port = url->has_port() ? url->port_number() : 80;
    // The server gets the origin form, without the proxy's own headers, and
    // one request per connection, so the relay ends with the answer.
    std::string target = url->encoded_path().empty() ? "/" : std::string(url->encoded_path());
    if (url->has_query()) target += "?" + std::string(url->encoded_query());
    req.erase("Proxy-Connection");
    req.erase("Proxy-Authorization");
    req.set(http::field::connection, "close");
    // A Host header sent by the client is kept as is. Only a missing one is filled in from the
    // URL, including the port when the URL has one.
    if (req.find(http::field::host) == req.end()) {
      req.set(http::field::host, std::string(url->encoded_host_and_port()));
    }
    // The version is stored as major*10+minor, so 11 prints as 1.1.
    head = fmt::format("{} {} HTTP/{}.{}\r\n", std::string_view(req.method_string()), target,
                       req.version() / 10, req.version() % 10);
    // The header is rebuilt field by field after the edits. The body is not parsed; it follows as
    // raw bytes through forward_rest and the relay.
    for (const auto& field : req) {
      head += fmt::format("{}: {}\r\n", std::string_view(field.name_string()),
                          std::string_view(field.value()));
    }
    head += "\r\n";
  }

  log::info("[TCP] {} --> {}:{} using DIRECT", peer(client), host, port);
  auto connected = co_await connect_to(host, port, kConnectLimit);
  if (connected.error) {
    log::warning("[TCP] dial {}:{} failed: {}", host, port, connected.error.message());
    // A dial cut off by kConnectLimit gets 504, and every other dial failure gets 502.
    co_await answer_status(client, connected.error == net::error::timed_out ? "504 Gateway Timeout"
                                                                            : "502 Bad Gateway");
    co_return;
  }
  // A CONNECT client gets the established line before any tunnel bytes. A plain request gets no
  // reply from the proxy itself; the server's answer arrives through the relay.
  if (req.method() == http::verb::connect) {
    constexpr std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (auto [ec, n] = co_await net::async_write(client, net::buffer(established), use_tuple); ec) {
      co_return;
    }
  }
  // For CONNECT the head is empty, so only tunnel bytes that arrived early, such as a TLS hello,
  // are forwarded here.
  if (!co_await forward_rest(buffer, connected.socket, state.traffic(), std::move(head))) {
    co_return;
  }
  co_await relay(std::move(client), std::move(connected.socket), state.traffic());
}

net::awaitable<void> serve(tcp::socket client, CoreState& state) {
  beast::flat_buffer buffer;
  if (!co_await fill(client, buffer, 1)) co_return;
  // A SOCKS5 greeting starts with version byte 5, while an HTTP request line starts with a method
  // letter. Any byte other than 5 goes to the HTTP parser.
  if (bytes(buffer)[0] == 0x05) {
    co_await serve_socks(std::move(client), std::move(buffer), state);
  } else {
    co_await serve_http(std::move(client), std::move(buffer), state);
  }
}

}  // namespace

MixedPort::MixedPort(net::io_context& io, CoreState& state) : io_(io), state_(state) {}

Result<void> MixedPort::listen(std::uint16_t port, bool allow_lan) {
  // Calling close first ends the old acceptor's loop. Connections already accepted run as separate
  // coroutines and keep going.
  close();
  auto acceptor = std::make_shared<tcp::acceptor>(io_);
  const tcp::endpoint endpoint(
      allow_lan ? net::ip::address(net::ip::address_v4::any()) : net::ip::address_v4::loopback(),
      port);
  boost::system::error_code ec;
  acceptor->open(endpoint.protocol(), ec);
  // reuse_address lets the port be bound again right after an earlier listener on it has closed.
  if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    return fail(
        fmt::format("listen tcp {}:{}: {}", endpoint.address().to_string(), port, ec.message()));
  }
  // The loop holds its own shared_ptr, so the acceptor lives until the loop returns, even after
  // close resets acceptor_.
  acceptor_ = acceptor;
  net::co_spawn(io_, accept_loop(acceptor), report_failure);
  log::info("Mixed(http+socks) proxy listening at: {}:{}", endpoint.address().to_string(), port);
  return {};
}

void MixedPort::close() {
  if (!acceptor_) return;
  boost::system::error_code ignored;
  acceptor_->close(ignored);
  acceptor_.reset();
}

net::awaitable<void> MixedPort::accept_loop(std::shared_ptr<tcp::acceptor> acceptor) {
  net::steady_timer pause_timer(io_);
  std::chrono::milliseconds pause{0};
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(use_tuple);
    // close makes a pending accept end with operation_aborted. The is_open check catches a close
    // that happened during a pause or after a completion was already queued.
    if (ec == net::error::operation_aborted || !acceptor->is_open()) co_return;
    if (ec) {
      // Out of descriptors the next accept fails at once: wait, longer each time.
      if (pause.count() == 0) log::warning("mixed port accept failed: {}", ec.message());
      // next_accept_pause grows the wait from its current value. The warning is logged only for
      // the first failure in a run of failures, and a successful accept resets the wait to zero.
      pause = platform::next_accept_pause(pause);
      pause_timer.expires_after(pause);
      co_await pause_timer.async_wait(use_tuple);
      continue;
    }
    pause = std::chrono::milliseconds(0);
    // Each connection runs on its own; an exception inside it is logged by report_failure and does
    // not stop this loop.
    net::co_spawn(io_, serve(std::move(socket), state_), report_failure);
  }
}

}  // namespace standin::core
