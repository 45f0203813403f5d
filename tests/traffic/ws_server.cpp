#include "ws_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>

namespace test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using tcp = net::ip::tcp;

namespace {
// Awaited operations return their error code in a tuple instead of throwing, so a failure ends a
// coroutine quietly.
constexpr auto kTuple = net::as_tuple(net::use_awaitable);
}

// Shared between serve and on_all's copy of the list, so the stream lives while an operation on it
// runs.
struct WsServer::Session {
  explicit Session(tcp::socket socket) : stream(std::move(socket)) {}
  ws::stream<beast::tcp_stream> stream;
};

WsServer::WsServer(std::uint16_t port, Mode mode)
    : mode_(mode), acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), port)) {
  // With port 0 the system picks one; this reads the actual port.
  port_ = acceptor_.local_endpoint().port();
  net::co_spawn(io_, accept_loop(), net::detached);
  // All server work runs on this one thread, including the coroutines that on_all spawns.
  thread_ = std::thread([this] { io_.run(); });
}

// Stopping ends run() on the server thread; join waits for it before the members are destroyed.
WsServer::~WsServer() {
  io_.stop();
  thread_.join();
}

net::awaitable<void> WsServer::accept_loop() {
  for (;;) {
    // An accept error, such as the one after stop(), ends the loop.
    auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
    if (ec) co_return;
    {
      std::lock_guard lock(mutex_);
      ++accepted_;
    }
    cv_.notify_all();
    net::co_spawn(io_, serve(std::move(socket)), net::detached);
  }
}

net::awaitable<void> WsServer::serve(tcp::socket socket) {
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  // A client that disconnects before a full request is counted as accepted, but nothing else is
  // recorded.
  auto [read_ec, size] = co_await http::async_read(socket, buffer, request, kTuple);
  if (read_ec) co_return;
  {
    std::lock_guard lock(mutex_);
    targets_.push_back(std::string(request.target()));
    std::vector<std::string> names;
    for (const auto& field : request) {
      std::string name(field.name_string());
      // Names are lowercased so tests can compare them regardless of how the client writes them.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      names.push_back(name);
    }
    header_names_.push_back(names);
  }
  cv_.notify_all();
  // Returning destroys the socket and closes the connection, which a client's handshake sees as
  // end of stream.
  if (mode_ == Mode::DropAfterRequest) co_return;

  auto session = std::make_shared<Session>(std::move(socket));
  // Completes the upgrade with the request already read above.
  auto [accept_ec] = co_await session->stream.async_accept(request, kTuple);
  if (accept_ec) co_return;
  {
    std::lock_guard lock(mutex_);
    sessions_.push_back(session);
  }
  cv_.notify_all();
  beast::flat_buffer incoming;
  // Incoming data is discarded; any error, including a close from the client or drop_all, ends the
  // loop.
  for (;;) {
    auto [ec, n] = co_await session->stream.async_read(incoming, kTuple);
    if (ec) break;
    incoming.consume(incoming.size());
  }
  {
    std::lock_guard lock(mutex_);
    // The session leaves the open list, which is what wait_open(0) waits for.
    std::erase(sessions_, session);
  }
  cv_.notify_all();
}

std::size_t WsServer::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

std::size_t WsServer::open() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::vector<std::string> WsServer::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

std::vector<std::vector<std::string>> WsServer::header_names() const {
  std::lock_guard lock(mutex_);
  return header_names_;
}

bool WsServer::wait(const std::function<bool()>& done) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::seconds(60), done);
}

bool WsServer::wait_accepted(std::size_t n) const {
  return wait([&] { return accepted_ >= n; });
}

// An exact count, so wait_open(0) waits until every session has ended.
bool WsServer::wait_open(std::size_t n) const {
  return wait([&] { return sessions_.size() == n; });
}

void WsServer::on_all(const std::function<net::awaitable<void>(Session&)>& op) {
  // The list is copied under the lock and the operations are awaited without it, so serve can
  // still update the list meanwhile. get() blocks the caller until every operation is done, which
  // keeps the captured op alive and requires a caller that is not on the server's thread.
  auto run = [this, &op]() -> net::awaitable<void> {
    std::vector<std::shared_ptr<Session>> sessions;
    {
      std::lock_guard lock(mutex_);
      sessions = sessions_;
    }
    for (const auto& session : sessions) co_await op(*session);
  };
  // The sessions live on the server's thread: the work goes there.
  net::co_spawn(io_, run, net::use_future).get();
}

void WsServer::send_text(const std::string& text) {
  on_all([&](Session& s) -> net::awaitable<void> {
    // Sets the opcode for this and later writes on the stream.
    s.stream.text(true);
    co_await s.stream.async_write(net::buffer(text), kTuple);
  });
}

void WsServer::send_binary(const std::string& data) {
  on_all([&](Session& s) -> net::awaitable<void> {
    s.stream.binary(true);
    co_await s.stream.async_write(net::buffer(data), kTuple);
  });
}

void WsServer::send_raw(const std::string& bytes) {
  on_all([&](Session& s) -> net::awaitable<void> {
    // Bypasses the WebSocket framing so a test can send frames the stream itself would not
    // produce.
    co_await net::async_write(s.stream.next_layer(), net::buffer(bytes), kTuple);
  });
}

void WsServer::send_ping(const std::string& payload) {
  on_all([&](Session& s) -> net::awaitable<void> {
    const ws::ping_data data(payload);
    co_await s.stream.async_ping(data, kTuple);
  });
}

void WsServer::send_pong(const std::string& payload) {
  on_all([&](Session& s) -> net::awaitable<void> {
    const ws::ping_data data(payload);
    co_await s.stream.async_pong(data, kTuple);
  });
}

void WsServer::close_all() {
  on_all([](Session& s) -> net::awaitable<void> {
    // A normal close code; the client answers the closing handshake.
    const ws::close_reason reason(ws::close_code::normal);
    co_await s.stream.async_close(reason, kTuple);
  });
}

void WsServer::drop_all() {
  on_all([](Session& s) -> net::awaitable<void> {
    boost::system::error_code ignored;
    // Closes the TCP socket without a close frame; the client's read fails, and so does this
    // session's read, which ends it.
    beast::get_lowest_layer(s.stream).socket().close(ignored);
    co_return;
  });
}

}  // namespace test
