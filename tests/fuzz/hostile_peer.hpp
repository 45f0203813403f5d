#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The far end of one loopback connection, sending what a fuzz input says.
namespace fuzz {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// An input whose first byte is 0xFF is sent over and over, as a peer that
// never ends would, until the reader hangs up or `cap` bytes went; any other
// input is sent once.
struct Script {
  std::string_view data;
  bool endless = false;
};

Script script_of(const std::uint8_t* data, std::size_t size);

// Sends the script and ends the sending side while it reads everything until
// the reader closes, so that nothing the reader writes meets a reset or waits.
net::awaitable<void> play(tcp::socket& socket, Script script, std::size_t cap);

}  // namespace fuzz
