#include "core/server.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>

#include "core/server_loop.hpp"
#include "core/server_route.hpp"
#include "core/window.hpp"
#include "platform/accept_pause.hpp"
#include "platform/log.hpp"

namespace app::core::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kTarget = "app::core::server";
constexpr auto kTuple = net::as_tuple(net::use_awaitable);
// Connections held at once; more are closed as soon as they are accepted, so
// idle ones cannot take every descriptor of the process.
constexpr int kHeldLimit = 32;

const tcp::endpoint loopback(uint16_t port) {
  return {net::ip::make_address_v4("127.0.0.1"), port};
}

// The listener both the bind test and the server use.
Result<> open_listener(tcp::acceptor& acceptor, uint16_t port) {
  boost::system::error_code ec;
  const auto ep = loopback(port);
  if (acceptor.open(ep.protocol(), ec); ec) return fail(ec.message());
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return fail(ec.message());
  if (acceptor.bind(ep, ec); ec) return fail(ec.message());
  if (acceptor.listen(128, ec); ec) return fail(ec.message());
  return {};
}

// Counts a connection for as long as it is served.
class Held {
 public:
  explicit Held(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) { ++*count_; }
  ~Held() { --*count_; }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  std::shared_ptr<std::atomic<int>> count_;
};

net::awaitable<void> serve(tcp::socket socket, platform::AppHandle handle,
                           std::unique_ptr<Held> /*counted while served*/) {
  beast::tcp_stream stream(std::move(socket));
  co_await serve_requests(
      stream, [handle] { return singleton_exist_route(handle); }, kIdleLimit);
}

}  // namespace

bool port_is_free(uint16_t port) {
  net::io_context io;
  tcp::acceptor acceptor(io);
  return open_listener(acceptor, port).has_value();
}

platform::Task<Result<>> check_singleton(uint16_t port) {
  auto ex = co_await net::this_coro::executor;
  beast::tcp_stream stream(ex);
  auto [cec] = co_await stream.async_connect(loopback(port), kTuple);
  if (cec) co_return fail(cec.message());

  http::request<http::empty_body> req{http::verb::get, kSingletonRoute, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  auto [wec, _] = co_await http::async_write(stream, req, kTuple);
  if (wec) co_return fail(wec.message());

  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  auto [rec, received] = co_await http::async_read(stream, buffer, res, kTuple);
  if (rec) co_return fail(rec.message());

  if (res.body() == kInstanceAnswer) co_return fail("app exists");
  platform::log::get(kTarget)->error("failed to setup singleton listen server");
  co_return Result<>{};
}

platform::Task<> run_singleton_server(platform::AppHandle handle, uint16_t port) {
  auto ex = co_await net::this_coro::executor;
  tcp::acceptor acceptor(ex);
  if (auto r = open_listener(acceptor, port); !r) {
    platform::log::get(kTarget)->error("failed to bind singleton server: {}", r.error());
    co_return;
  }
  net::steady_timer pause_timer(ex);
  std::chrono::milliseconds pause{0};
  auto held = std::make_shared<std::atomic<int>>(0);
  for (;;) {
    // Each connection on a strand of its own: its idle timer's handler and
    // its reads then never run at once on two worker threads.
    auto [ec, socket] = co_await acceptor.async_accept(net::make_strand(ex), kTuple);
    if (ec) {
      if (ec == net::error::operation_aborted) co_return;
      // Out of descriptors, say: wait before the next try, longer each time.
      pause = platform::next_accept_pause(pause);
      pause_timer.expires_after(pause);
      co_await pause_timer.async_wait(kTuple);
      continue;
    }
    pause = std::chrono::milliseconds(0);
    if (held->load() >= kHeldLimit) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto strand = socket.get_executor();
    net::co_spawn(strand, serve(std::move(socket), handle, std::make_unique<Held>(held)),
                  net::detached);
  }
}

std::string singleton_exist_route(platform::AppHandle handle) {
  // Called on a runtime worker: the window work is done on the main thread,
  // and this connection waits for it.
  window::show_main_window(handle, false);
  return std::string(kInstanceAnswer);
}

}  // namespace app::core::server
