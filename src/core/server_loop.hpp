#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <functional>
#include <string>

namespace app::core::server {

// A client sends its request at once; one that keeps a connection silent,
// or trickles, is closed after this long.
inline constexpr std::chrono::seconds kIdleLimit{5};

// Serves one connection of the single-instance server: requests are read one
// after another and answered by `respond` (with `exist` for the route) until
// the peer closes, a read or write fails or runs past `idle`, or an answer
// does not keep the connection alive.
boost::asio::awaitable<void> serve_requests(boost::beast::tcp_stream& stream,
                                            std::function<std::string()> exist,
                                            std::chrono::steady_clock::duration idle);

}  // namespace app::core::server
