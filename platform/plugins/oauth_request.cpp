#include "platform/plugins/oauth_request.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

namespace platform::plugins {

namespace http = boost::beast::http;

namespace {

// The icon link keeps browsers from asking for /favicon.ico, which would be
// one more redirect event for the page.
constexpr std::string_view kAnswerPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Vorabay</title>"
    "<link rel=\"icon\" href=\"data:,\"></head><body style=\"font-family:sans-serif;"
    "text-align:center;margin-top:4em\"><p>You can close this window now and go back to "
    "Vorabay.</p></body></html>";

}  // namespace

OAuthReply answer_oauth_request(const http::request<http::string_body>& req, uint16_t port) {
  OAuthReply reply;
  auto& res = reply.response;
  res.version(req.version());
  res.keep_alive(false);
  res.set(http::field::cache_control, "no-store");
  res.set(http::field::content_type, "text/html; charset=utf-8");
  // Only an origin-form target makes a URL of this listener.
  const std::string_view target = req.target();
  if (target.starts_with('/')) {
    reply.redirect = "http://127.0.0.1:" + std::to_string(port) + std::string(target);
    res.result(http::status::ok);
    res.body() = kAnswerPage;
  } else {
    res.result(http::status::bad_request);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = "bad request";
  }
  res.prepare_payload();
  return reply;
}

std::string redirect_payload(uint16_t port, const std::string& url) {
  const nlohmann::json payload = {{"port", port}, {"url", url}};
  // A raw byte that is not UTF-8 must not end the connection's task.
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace platform::plugins
