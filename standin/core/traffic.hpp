#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "standin/core/net.hpp"
#include "standin/core/state.hpp"

namespace standin::core {

// The "/traffic" WebSocket: accepts the upgrade in `req`, then sends one text
// message a second, {"up":N,"down":N}, the bytes through the mixed port in
// that second, until the client goes away.
net::awaitable<void> serve_traffic(tcp::socket socket,
                                   boost::beast::http::request<boost::beast::http::string_body> req,
                                   CoreState& state);

}  // namespace standin::core
