#include "platform/plugins/oauth_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <future>

#include "platform/accept_pause.hpp"
#include "platform/log.hpp"
#include "platform/plugins/log_target.hpp"
#include "platform/plugins/oauth_args.hpp"
#include "platform/plugins/oauth_request.hpp"
#include "platform/runtime.hpp"

namespace platform::plugins {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr auto kTuple = net::as_tuple(net::use_awaitable);

void emit_redirect(OAuthListener::Sink& sink, uint16_t port, const std::string& url) {
  const auto text = redirect_payload(port, url);
  auto r = sink.with(kTarget, [&](AppHandle& app) -> Result<> {
    if (!app) return {};
    return app->emit_all(kOAuthRedirectEvent, text);
  });
  // The URL carries the authorization code: only the port goes to the log.
  if (!r)
    platform::log::get(kTarget)->error("OAuth redirect on port {} not emitted: {}", port,
                                       r.error());
}

Task<> serve(tcp::socket socket, std::shared_ptr<OAuthListener::Sink> sink, uint16_t port) {
  beast::tcp_stream stream(std::move(socket));
  stream.expires_after(kOAuthRequestTime);
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.body_limit(kOAuthBodyLimit);
  auto [ec, _] = co_await http::async_read(stream, buffer, parser, kTuple);
  if (ec) co_return;
  auto reply = answer_oauth_request(parser.get(), port);
  if (reply.redirect) emit_redirect(*sink, port, *reply.redirect);
  co_await http::async_write(stream, reply.response, kTuple);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

struct OAuthListener::Listener {
  explicit Listener(net::any_io_executor ex) : strand(net::make_strand(ex)), acceptor(strand) {}

  net::strand<net::any_io_executor> strand;
  // Touched on the strand only once the accept loop runs.
  tcp::acceptor acceptor;
  uint16_t port = 0;
};

namespace {

Task<> accept_loop(std::shared_ptr<OAuthListener::Listener> listener,
                   std::shared_ptr<OAuthListener::Sink> sink) {
  net::steady_timer pause_timer(listener->strand);
  std::chrono::milliseconds pause{0};
  for (;;) {
    auto [ec, socket] = co_await listener->acceptor.async_accept(kTuple);
    if (ec == net::error::operation_aborted || !listener->acceptor.is_open()) co_return;
    if (ec) {
      // Logged once for a run of failures; a closed listener ends the wait
      // at its next try at the latest.
      if (pause.count() == 0) {
        platform::log::get(kTarget)->warn("OAuth listener on port {}: {}", listener->port,
                                          ec.message());
      }
      pause = next_accept_pause(pause);
      pause_timer.expires_after(pause);
      co_await pause_timer.async_wait(kTuple);
      continue;
    }
    pause = std::chrono::milliseconds(0);
    net::co_spawn(listener->strand, serve(std::move(socket), sink, listener->port), net::detached);
  }
}

// Closes the listening socket on its strand and then runs done there.
void close_listener(const std::shared_ptr<OAuthListener::Listener>& listener,
                    std::function<void()> done) {
  net::post(listener->strand, [listener, done = std::move(done)] {
    beast::error_code ignored;
    listener->acceptor.close(ignored);
    done();
  });
}

}  // namespace

OAuthListener::OAuthListener()
    : sink_(std::make_shared<Sink>("oauth redirect sink")), listeners_("oauth listeners") {}

OAuthListener::~OAuthListener() {
  try {
    stop();
  } catch (...) {
    // Out of memory while closing at exit: the ports close with the process.
  }
}

void OAuthListener::start(AppHandle app) {
  // A lock timeout is logged by the cell; the redirects then go unsent.
  (void)sink_->with(kTarget, [&](AppHandle& held) { held = app; });
}

void OAuthListener::invoke(const std::string& verb, const nlohmann::json& args,
                           InvokeAnswer answer) {
  if (verb == "start") {
    auto port = listen(args);
    if (!port) {
      answer(Error(port.error()));
      return;
    }
    answer(nlohmann::json(*port));
  } else if (verb == "cancel") {
    cancel(args, std::move(answer));
  } else {
    answer(fail(command_not_found(name() + "." + verb)));
  }
}

Result<uint16_t> OAuthListener::listen(const nlohmann::json& args) {
  auto requested = read_oauth_port("oauth.start", args, false);
  if (!requested) return requested;
  auto listener = std::make_shared<Listener>(Runtime::global().executor());
  const tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), *requested);
  beast::error_code ec;
  // Nothing runs on the acceptor yet: opening it here, off its strand, is safe.
  if (listener->acceptor.open(ep.protocol(), ec); !ec) {
    listener->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  }
  if (!ec) listener->acceptor.bind(ep, ec);
  if (!ec) listener->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (!ec) listener->port = listener->acceptor.local_endpoint(ec).port();
  if (ec) {
    return fail("oauth.start: cannot listen on 127.0.0.1:" + std::to_string(*requested) + ": " +
                ec.message());
  }
  auto stored = listeners_.with(kTarget, [&](auto& all) { all[listener->port] = listener; });
  if (!stored) return Error(stored.error());
  net::co_spawn(listener->strand, accept_loop(listener, sink_), net::detached);
  platform::log::get(kTarget)->info("OAuth redirect listener on 127.0.0.1:{}", listener->port);
  return listener->port;
}

void OAuthListener::cancel(const nlohmann::json& args, InvokeAnswer answer) {
  auto port = read_oauth_port("oauth.cancel", args, true);
  if (!port) {
    answer(Error(port.error()));
    return;
  }
  auto taken = listeners_.with(kTarget, [&](auto& all) -> Result<std::shared_ptr<Listener>> {
    auto node = all.extract(*port);
    if (node.empty()) return fail("oauth.cancel: no listener on port " + std::to_string(*port));
    return node.mapped();
  });
  if (!taken) {
    answer(Error(taken.error()));
    return;
  }
  const uint16_t closed = *port;
  // Answered from the strand once the port no longer accepts.
  close_listener(*taken, [answer = std::move(answer), closed] {
    platform::log::get(kTarget)->info("OAuth redirect listener on port {} closed", closed);
    answer(nlohmann::json(nullptr));
  });
}

void OAuthListener::stop() {
  // A lock timeout is logged by the cell; exit goes on without what it holds.
  (void)sink_->with(kTarget, [](AppHandle& held) { held = AppHandle(); });
  std::map<uint16_t, std::shared_ptr<Listener>> all;
  (void)listeners_.with(kTarget, [&](auto& held) { all.swap(held); });
  // Exit waits until every port is closed; the closing runs on the workers.
  std::vector<std::future<void>> closed;
  for (auto& [port, listener] : all) {
    auto done = std::make_shared<std::promise<void>>();
    closed.push_back(done->get_future());
    close_listener(listener, [done] { done->set_value(); });
  }
  for (auto& f : closed) f.wait();
}

}  // namespace platform::plugins
