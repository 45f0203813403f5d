#pragma once

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "standin/core/net.hpp"
#include "standin/core/state.hpp"

namespace standin::core {

struct ConnectResult {
  boost::system::error_code error;  // net::error::timed_out when the limit ran out
  tcp::socket socket;
};

// Resolves `host` and connects to the first address that answers, within `limit`.
net::awaitable<ConnectResult> connect_to(std::string host, std::uint16_t port,
                                         std::chrono::milliseconds limit);

// Copies both ways until both directions ended, counting what was written:
// client to server as up, server to client as down.
net::awaitable<void> relay(tcp::socket client, tcp::socket server, TrafficTotals& totals);

}  // namespace standin::core
