// libFuzzer entry: bytes sent to an OAuth redirect listener, parsed as its
// connections parse them (the same body bound) and answered: a path target
// gives 200 and the URL of this listener, anything else 400 and no URL; the
// answer writes out and the page's payload is JSON that reads back.
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/plugins/oauth_request.hpp"

namespace http = boost::beast::http;
using platform::plugins::answer_oauth_request;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A connection that closes before its first byte is not read at all.
  if (size == 0) return 0;
  http::request_parser<http::string_body> parser;
  parser.eager(true);
  parser.body_limit(platform::plugins::kOAuthBodyLimit);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec == http::error::need_more && parser.got_some()) parser.put_eof(ec);
  if (ec || !parser.is_done()) return 0;
  const auto& req = parser.get();
  const std::uint16_t port = 49152;
  const auto reply = answer_oauth_request(req, port);
  const std::string target(req.target());
  const bool path = !target.empty() && target.front() == '/';
  if (path != reply.redirect.has_value()) std::abort();
  if (reply.response.result() != (path ? http::status::ok : http::status::bad_request)) {
    std::abort();
  }
  std::ostringstream out;
  out << reply.response;
  if (out.str().find("\r\n\r\n") == std::string::npos) std::abort();
  if (!path) return 0;
  if (*reply.redirect != "http://127.0.0.1:49152" + target) std::abort();
  const auto payload =
      nlohmann::json::parse(platform::plugins::redirect_payload(port, *reply.redirect));
  if (payload.at("port") != port || !payload.at("url").is_string()) std::abort();
  return 0;
}
