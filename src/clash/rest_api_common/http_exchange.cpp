#include "clash/rest_api_common/http_exchange.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <vector>

namespace app::clash::rest_api_common {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
// The core's answers (a running configuration, a delay) are a few KiB; a
// failure's body is only shown in the error text.
constexpr std::size_t kAnswerLimit = 16 * 1024 * 1024;
constexpr std::size_t kFailureBodyLimit = 64 * 1024;

Error answer_too_long() {
  return fail("error decoding response body: longer than " + std::to_string(kAnswerLimit) +
              " bytes");
}

struct Authority {
  std::string host;  // as written, brackets of an IPv6 address included
  std::string address;
  std::uint16_t port = 80;
};

Result<Authority> authority_of(const std::string& base_url) {
  auto url = boost::urls::parse_absolute_uri(base_url);
  if (!url) return fail("builder error: " + url.error().message());
  if (url->scheme_id() != boost::urls::scheme::http || !url->has_authority()) {
    return fail("builder error: URL scheme is not allowed");
  }
  Authority out;
  out.host = url->encoded_host_and_port();
  out.address = url->host_address();
  if (url->has_port()) out.port = url->port_number();
  return out;
}

// A name is looked up on the blocking threads; an address is taken as it is.
platform::Task<Result<std::vector<tcp::endpoint>>> endpoints_of(Authority authority) {
  boost::system::error_code ec;
  const auto address = net::ip::make_address(authority.address, ec);
  if (!ec) co_return std::vector<tcp::endpoint>{tcp::endpoint(address, authority.port)};
  auto work = [authority]() -> Result<std::vector<tcp::endpoint>> {
    net::io_context io;
    tcp::resolver resolver(io);
    boost::system::error_code rec;
    auto found = resolver.resolve(authority.address, std::to_string(authority.port), rec);
    if (rec) return fail(rec.message());
    std::vector<tcp::endpoint> out;
    for (const auto& entry : found) out.push_back(entry.endpoint());
    return out;
  };
  auto lookup = platform::Runtime::global().run_blocking(std::move(work));
  co_return co_await std::move(lookup);
}

}  // namespace

platform::Task<Result<Answer>> exchange(RestContext context, http::verb verb, std::string target,
                                        std::optional<std::string> body) {
  const std::string url = context.base_url + target;
  const auto sending = [&url](const std::string& why) {
    return fail("error sending request for url (" + url + "): " + why);
  };

  auto authority = authority_of(context.base_url);
  if (!authority) co_return fail(authority.error());
  auto resolving = endpoints_of(*authority);
  auto endpoints = co_await std::move(resolving);
  if (!endpoints) co_return sending(endpoints.error());

  beast::tcp_stream stream(co_await net::this_coro::executor);
  boost::system::error_code connected = net::error::host_not_found;
  for (const auto& endpoint : *endpoints) {
    auto [ec] = co_await stream.async_connect(endpoint, kTuple);
    connected = ec;
    if (!ec) break;
  }
  if (connected) co_return sending(connected.message());

  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, authority->host);
  for (const auto& [name, value] : context.headers) req.set(name, value);
  req.set(http::field::accept, "*/*");
  if (body) {
    req.body() = std::move(*body);
    req.prepare_payload();
  }
  req.keep_alive(false);
  if (auto [ec, n] = co_await http::async_write(stream, req, kTuple); ec) {
    co_return sending(ec.message());
  }

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A length announced in the head is checked against the bound only while
  // the head is read, so the larger bound is set before it; the failure's
  // own, smaller bound follows once the status is known.
  parser.body_limit(kAnswerLimit);
  auto [head_ec, head_n] = co_await http::async_read_header(stream, buffer, parser, kTuple);
  const unsigned status = parser.get().result_int();
  const bool success = status >= 200 && status <= 299;
  // A bound met by the announced length comes once the whole head is read.
  const bool head_read = !head_ec || head_ec == http::error::body_limit;
  if (head_read && status < 100) co_return sending("invalid HTTP status-code parsed");
  if (head_ec == http::error::body_limit) {
    if (!success) co_return Answer{status, std::string()};
    co_return answer_too_long();
  }
  if (head_ec) co_return sending(head_ec.message());
  // A body without end, or one far beyond any answer, fails the read at the
  // limit rather than taking the memory.
  parser.body_limit(success ? kAnswerLimit : kFailureBodyLimit);
  auto [body_ec, body_n] = co_await http::async_read(stream, buffer, parser, kTuple);
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  if (body_ec) {
    // A failure's body is only shown: when it cannot be read it is empty.
    if (!success) co_return Answer{status, std::string()};
    if (body_ec == http::error::body_limit) {
      co_return answer_too_long();
    }
    co_return sending(body_ec.message());
  }
  co_return Answer{status, std::move(parser.get().body())};
}

}  // namespace app::clash::rest_api_common
