#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::plugins {

// A browser sends its request at once and small.
inline constexpr auto kOAuthRequestTime = std::chrono::seconds(10);
inline constexpr std::size_t kOAuthBodyLimit = 16 * 1024;

// What the listener on `port` does with one request: the answer it writes,
// and the URL it reports to the page when the target is a path (origin form).
struct OAuthReply {
  boost::beast::http::response<boost::beast::http::string_body> response;
  std::optional<std::string> redirect;
};
OAuthReply answer_oauth_request(
    const boost::beast::http::request<boost::beast::http::string_body>& req, uint16_t port);

// The page event's payload {"port":…,"url":…}; bytes that are not UTF-8
// become U+FFFD.
std::string redirect_payload(uint16_t port, const std::string& url);

}  // namespace platform::plugins
