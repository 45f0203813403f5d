/*
 * Measures the delay that the controller reports for a proxy name. delay_target follows each
 * group's current selection down to DIRECT, REJECT or a proxy server. measure_delay then races one
 * attempt against a timer of the caller's timeout. For a server the attempt is a TCP connect; for
 * DIRECT it is a connect to the test URL's host, plus a HEAD request when the URL is http; REJECT
 * fails at once. The outcome is ok, timeout or failed, and an ok outcome carries whole
 * milliseconds, at least 1.
 */
#include "standin/core/delay.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "standin/core/relay.hpp"

namespace standin::core {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace net::experimental::awaitable_operators;

namespace {

// The overall limit is the caller's timer; this one only keeps a lone connect bounded.
constexpr auto kNoLimit = std::chrono::hours(1);

// Success means only that connect_to reported no error; nothing is sent.
net::awaitable<bool> connect_once(std::string host, std::uint16_t port) {
  auto connected = co_await connect_to(std::move(host), port, kNoLimit);
  co_return !connected.error;
}

net::awaitable<bool> head_request(std::string url_text) {
  auto url = boost::urls::parse_uri(url_text);
  if (!url || url->host_address().empty()) co_return false;
  const bool https = url->scheme_id() == boost::urls::scheme::https;
  if (!https && url->scheme_id() != boost::urls::scheme::http) co_return false;
  const std::uint16_t port = url->has_port() ? url->port_number() : (https ? 443 : 80);
  auto connected = co_await connect_to(url->host_address(), port, kNoLimit);
  if (connected.error) co_return false;
  if (https) co_return true;

  std::string target = url->encoded_path().empty() ? "/" : std::string(url->encoded_path());
  if (url->has_query()) target += "?" + std::string(url->encoded_query());
  http::request<http::empty_body> req(http::verb::head, target, 11);
  req.set(http::field::host, std::string(url->encoded_host_and_port()));
  req.set(http::field::connection, "close");
  if (auto [ec, n] = co_await http::async_write(connected.socket, req, use_tuple); ec) {
    co_return false;
  }
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // an answer to HEAD has no body
  auto [ec, n] = co_await http::async_read_header(connected.socket, buffer, parser, use_tuple);
  co_return !ec;
}

net::awaitable<bool> attempt(DelayTarget target, std::string url) {
  switch (target.kind) {
    case DelayTarget::Kind::reject:
      co_return false;
    case DelayTarget::Kind::server:
      co_return co_await connect_once(std::move(target.host), target.port);
    case DelayTarget::Kind::direct:
      co_return co_await head_request(std::move(url));
  }
  co_return false;
}

}  // namespace

// Each pass maps a group to its current member. For example, a group whose selection is DIRECT
// ends on the second pass as a direct target. A name that is neither a proxy nor a group gives
// nullopt, which the controller answers with 404.
std::optional<DelayTarget> delay_target(const CoreState& state, std::string_view name) {
  const Config& config = state.config();
  // Groups are loop-free (config_check), so this walk ends.
  for (;;) {
    if (name == kDirect) return DelayTarget{DelayTarget::Kind::direct, {}, 0};
    if (name == kReject) return DelayTarget{DelayTarget::Kind::reject, {}, 0};
    if (const ProxyEntry* proxy = config.find_proxy(name)) {
      return DelayTarget{DelayTarget::Kind::server, proxy->server, proxy->port};
    }
    const GroupEntry* group = config.find_group(name);
    if (group == nullptr) return std::nullopt;
    name = state.current(*group);
  }
}

net::awaitable<DelayOutcome> measure_delay(DelayTarget target, std::string url,
                                           std::chrono::milliseconds timeout) {
  auto executor = co_await net::this_coro::executor;
  net::steady_timer timer(executor, timeout);
  const auto start = std::chrono::steady_clock::now();
  // The || operator cancels whichever side loses; index 1 means the timer fired before the attempt
  // finished.
  auto outcome =
      co_await (attempt(std::move(target), std::move(url)) || timer.async_wait(net::use_awaitable));
  if (outcome.index() == 1) co_return DelayOutcome{DelayOutcome::Kind::timeout, 0};
  if (!std::get<0>(outcome)) co_return DelayOutcome{DelayOutcome::Kind::failed, 0};
  // Rounded up: a loopback answer inside one millisecond still counts as a delay.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Rounding up turns an elapsed 0.3 ms into 1 and 12.1 ms into 13.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(elapsed).count();
  co_return DelayOutcome{DelayOutcome::Kind::ok, std::max<std::int64_t>(ms, 1)};
}

}  // namespace standin::core
