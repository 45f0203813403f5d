/*
 * Serves the REST controller over HTTP/1.1. listen opens the acceptor, accept_loop starts one
 * session coroutine per connection, and session reads one request at a time, routes it by path
 * segment and writes the answer before it reads the next request. Every route reads the shared
 * CoreState: PUT /configs goes through the Reload callback given to the constructor, PUT /proxies
 * goes through CoreState::select, and the delay route suspends the session while measure_delay
 * runs. A GET /traffic upgrade hands the socket to serve_traffic, which ends that connection's
 * HTTP loop.
 */
#include "standin/core/controller.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/url/parse.hpp>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/accept_pause.hpp"
#include "standin/core/delay.hpp"
#include "standin/core/log.hpp"
#include "standin/core/static_files.hpp"
#include "standin/core/traffic.hpp"

namespace standin::core {

namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using platform::fail;
using platform::Result;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

namespace {

// The texts that clash-compatible controllers answer with.
constexpr std::string_view kUnauthorized = "Unauthorized";
constexpr std::string_view kNotFound = "Resource not found";
constexpr std::string_view kBodyInvalid = "Body invalid";
constexpr std::string_view kTimeout = "Timeout";
constexpr std::string_view kDelayFailed = "An error occurred in the delay test";

Response json_reply(http::status status, const json& body, unsigned version) {
  Response res(status, version);
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.body() = body.dump();
  return res;
}

// message(unauthorized, kUnauthorized, v) produces the body {"message":"Unauthorized"}.
Response message(http::status status, std::string_view text, unsigned version) {
  return json_reply(status, json{{"message", text}}, version);
}

// Answers that carry no body: 204 for a successful PUT, and 405 for a method a route does not
// take.
Response no_content(unsigned version) {
  return Response(http::status::no_content, version);
}

Response not_allowed(unsigned version) {
  return Response(http::status::method_not_allowed, version);
}

// An absent port is reported as 0 and an absent tun section as a default TunSection, so the JSON
// has the same members whatever the file left out; ordered_json keeps them in this order.
json running_config(const Config& config) {
  const TunSection tun = config.tun.value_or(TunSection{});
  return json{
      {"port", config.port.value_or(0)},
      {"socks-port", config.socks_port.value_or(0)},
      {"mixed-port", config.mixed_port.value_or(0)},
      {"allow-lan", config.allow_lan},
      {"mode", mode_text(config.mode)},
      {"log-level", config.log_level},
      {"tun",
       {{"enable", tun.enable},
        {"stack", tun.stack},
        {"dns-hijack", tun.dns_hijack},
        {"auto-route", tun.auto_route},
        {"auto-detect-interface", tun.auto_detect_interface}}},
  };
}

// A JSON object body holding the text member `key`.
std::optional<std::string> text_member(const std::string& body, const char* key) {
  // Parsing runs without exceptions. Invalid JSON or a non-object gives nullopt, a missing key
  // gives an empty string, and a non-string value gives nullopt. So the body {} is accepted, and
  // put_configs treats it as a reload of the start-up file.
  const json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find(key);
  if (it == doc.end()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The whole text must be a decimal integer in [0, INT32_MAX]. "5000" gives 5000, while "", "5s",
// "-1" and "2147483648" all give nullopt.
std::optional<long long> timeout_value(std::string_view text) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < 0 ||
      value > INT32_MAX) {
    return std::nullopt;
  }
  return value;
}

Result<tcp::endpoint> parse_address(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return fail("bad controller address " + address);
  std::string host = address.substr(0, colon);
  unsigned port = 0;
  std::from_chars(address.data() + colon + 1, address.data() + address.size(), port);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) host = "0.0.0.0";
  if (host == "localhost") host = "127.0.0.1";
  boost::system::error_code ec;
  const auto ip = net::ip::make_address(host, ec);
  if (ec) return fail("bad controller address " + address);
  return tcp::endpoint(ip, static_cast<std::uint16_t>(port));
}

}  // namespace

Controller::Controller(net::io_context& io, CoreState& state, std::string secret, Reload reload)
    : io_(io), state_(state), secret_(std::move(secret)), reload_(std::move(reload)) {}

// The four setup steps share one error_code, so the first one that fails skips the rest, and its
// message is reported together with the address. The acceptor is shared with accept_loop and also
// stored in acceptor_.
Result<void> Controller::listen(const std::string& address) {
  auto endpoint = parse_address(address);
  if (!endpoint) return fail(endpoint.error());
  auto acceptor = std::make_shared<tcp::acceptor>(io_);
  boost::system::error_code ec;
  acceptor->open(endpoint->protocol(), ec);
  if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(*endpoint, ec);
  if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail(fmt::format("listen tcp {}: {}", address, ec.message()));
  acceptor_ = acceptor;
  net::co_spawn(io_, accept_loop(acceptor), report_failure);
  log::info("RESTful API listening at: {}", address);
  return {};
}

// The loop ends only when an accept is aborted or the acceptor is closed; any other error pauses
// and then retries.
net::awaitable<void> Controller::accept_loop(std::shared_ptr<tcp::acceptor> acceptor) {
  net::steady_timer pause_timer(io_);
  std::chrono::milliseconds pause{0};
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(use_tuple);
    if (ec == net::error::operation_aborted || !acceptor->is_open()) co_return;
    if (ec) {
      // Out of descriptors the next accept fails at once: wait, longer each time.
      if (pause.count() == 0) log::warning("controller accept failed: {}", ec.message());
      pause = platform::next_accept_pause(pause);
      pause_timer.expires_after(pause);
      co_await pause_timer.async_wait(use_tuple);
      continue;
    }
    pause = std::chrono::milliseconds(0);
    // Each session runs on its own, so a slow client never blocks the accept loop; a session that
    // throws is passed to report_failure.
    net::co_spawn(io_, session(std::move(socket)), report_failure);
  }
}

// The parser is rebuilt for every request because a parser handles one message. The buffer
// persists across requests because it may already hold bytes of the next pipelined request.
net::awaitable<void> Controller::session(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // A body over 1 MiB makes the read fail, and the connection is closed without an answer.
    parser.body_limit(1024 * 1024);
    if (auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_tuple); ec) {
      co_return;
    }
    // HTTP clients that wait for leave to send a body would otherwise stall.
    if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go_on(http::status::continue_, parser.get().version());
      if (auto [ec, n] = co_await http::async_write(stream, go_on, use_tuple); ec) co_return;
    }
    // The body is read only after any 100 Continue has gone out, which is why header and body are
    // read in two steps.
    if (auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple); ec) co_return;
    Request req = parser.release();
    const unsigned version = req.version();
    Response res;

    // A target that is not in origin form gets 400 before the secret is checked.
    auto url = boost::urls::parse_origin_form(req.target());
    std::vector<std::string> segments;
    if (url) {
      for (auto segment : url->segments()) segments.push_back(segment);
    }
    const bool get = req.method() == http::verb::get || req.method() == http::verb::head;
    const bool put = req.method() == http::verb::put;

    if (!url) {
      res = message(http::status::bad_request, kBodyInvalid, version);
    } else if (!segments.empty() && segments[0] == "ui") {
      // The dashboard is public: it asks for the secret itself.
      if (!get) {
        res = not_allowed(version);
      } else if (segments.size() == 1) {
        // The redirect sends "/ui" to "/ui/" so that relative links in the dashboard resolve under
        // /ui/.
        res = Response(http::status::moved_permanently, version);
        res.set(http::field::location, "/ui/");
      } else {
        // The segments after "ui" are passed along with the raw encoded path.
        res = serve_ui(state_.config().external_ui, {segments.begin() + 1, segments.end()},
                       std::string(url->encoded_path()), version);
      }
    } else {
      // The token is read from the query only on upgrade requests, so "?token=" never authorizes a
      // plain REST call.
      const bool upgrade = beast::websocket::is_upgrade(req);
      std::string token;
      if (upgrade) {
        auto params = url->params();
        if (auto it = params.find("token"); it != params.end() && (*it).has_value) {
          token = (*it).value;
        }
      }
      // An empty secret turns the check off. Otherwise the header must equal "Bearer " plus the
      // secret exactly.
      const bool authorized = secret_.empty() ||
                              req[http::field::authorization] == "Bearer " + secret_ ||
                              (upgrade && token == secret_);
      if (!authorized) {
        res = message(http::status::unauthorized, kUnauthorized, version);
      } else if (segments.size() == 1 && segments[0] == "traffic" && upgrade) {
        // release_socket moves the socket out of the stream, so this session must not touch the
        // stream afterwards and returns at once.
        co_await serve_traffic(stream.release_socket(), std::move(req), state_);
        co_return;
      } else if (auto status = state_.take_rest_fault()) {
        res = message(static_cast<http::status>(*status), "fault injected", version);
      } else if (segments.size() == 1 && segments[0] == "configs") {
        if (get) {
          res = json_reply(http::status::ok, running_config(state_.config()), version);
        } else if (put) {
          res = put_configs(req.body(), version);
        } else {
          res = not_allowed(version);
        }
      } else if (segments.size() == 2 && segments[0] == "proxies") {
        // Only PUT is accepted; the second segment is the group name.
        res = put ? put_proxy(segments[1], req.body(), version) : not_allowed(version);
      } else if (segments.size() == 3 && segments[0] == "proxies" && segments[2] == "delay") {
        if (!get) {
          res = not_allowed(version);
        } else {
          // With this option '+' decodes as a space. A missing parameter stays empty, and an empty
          // timeout is answered with 400 by get_delay.
          auto params = url->params(boost::urls::encoding_opts(true));
          std::string timeout, test_url;
          if (auto it = params.find("timeout"); it != params.end()) timeout = (*it).value;
          if (auto it = params.find("url"); it != params.end()) test_url = (*it).value;
          res = co_await get_delay(segments[1], timeout, test_url, version);
        }
      } else if (segments.size() == 1 && segments[0] == "traffic") {
        res = message(http::status::bad_request, "WebSocket upgrade required", version);
      } else {
        res = Response(http::status::not_found, version);
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = "404 page not found\n";
      }
    }

    // prepare_payload sets Content-Length before a HEAD body is cleared, so a HEAD reply reports
    // the length a GET would get.
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    if (req.method() == http::verb::head) res.body().clear();
    http::response_serializer<http::string_body> serializer(res);
    // Splitting the serializer lets only the header be written for HEAD.
    if (req.method() == http::verb::head) serializer.split(true);
    auto [wec, written] = req.method() == http::verb::head
                              ? co_await http::async_write_header(stream, serializer, use_tuple)
                              : co_await http::async_write(stream, serializer, use_tuple);
    // After a write error, or when either side asked to close, the send side is shut down and the
    // session ends.
    if (wec || !res.keep_alive()) {
      boost::system::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

Response Controller::put_configs(const std::string& body, unsigned version) {
  const auto path = text_member(body, "path");
  if (!path) return message(http::status::bad_request, kBodyInvalid, version);
  // An empty path reloads the file the core was started with.
  const fs::path file = path->empty() ? state_.config_file() : fs::path(*path);
  // The check also applies to the start-up file chosen above.
  if (!file.is_absolute()) {
    return message(http::status::bad_request, "path is not a absolute path", version);
  }
  // The Reload callback's error text becomes the 400 message.
  if (auto r = reload_(file); !r) return message(http::status::bad_request, r.error(), version);
  return no_content(version);
}

// The name is checked before the body, so an unknown group gives 404 even when the body is
// invalid. Errors from select then map to 404, to 400 "Must be a Selector", or to 400 for a name
// that is not a member.
Response Controller::put_proxy(const std::string& group, const std::string& body,
                               unsigned version) {
  const auto member = text_member(body, "name");
  // DIRECT and REJECT count as known here; whether they can be selected in is left to select.
  const bool known = group == kDirect || group == kReject || state_.config().find_proxy(group) ||
                     state_.config().find_group(group);
  if (!known) return message(http::status::not_found, kNotFound, version);
  if (!member) return message(http::status::bad_request, kBodyInvalid, version);
  if (auto error = state_.select(group, *member)) {
    switch (*error) {
      case SelectError::not_found:
        return message(http::status::not_found, kNotFound, version);
      case SelectError::not_a_group:
        return message(http::status::bad_request, "Must be a Selector", version);
      case SelectError::not_a_member:
        break;
    }
    return message(http::status::bad_request, "Selector update error: proxy not exist", version);
  }
  log::info("proxy group {} now uses {}", group, *member);
  return no_content(version);
}

// The timeout is checked before the name, so a bad timeout on an unknown proxy gives 400, not 404.
// An ok outcome gives 200 {"delay": ms}, a timeout gives 504, and a failure gives 503.
net::awaitable<Response> Controller::get_delay(std::string name, std::string timeout_text,
                                               std::string url, unsigned version) {
  const auto timeout = timeout_value(timeout_text);
  if (!timeout) co_return message(http::status::bad_request, kBodyInvalid, version);
  auto target = delay_target(state_, name);
  if (!target) co_return message(http::status::not_found, kNotFound, version);
  const DelayOutcome outcome = co_await measure_delay(std::move(*target), std::move(url),
                                                      std::chrono::milliseconds(*timeout));
  switch (outcome.kind) {
    case DelayOutcome::Kind::ok:
      co_return json_reply(http::status::ok, json{{"delay", outcome.delay_ms}}, version);
    case DelayOutcome::Kind::timeout:
      co_return message(http::status::gateway_timeout, kTimeout, version);
    case DelayOutcome::Kind::failed:
      break;
  }
  co_return message(http::status::service_unavailable, kDelayFailed, version);
}

}  // namespace standin::core
