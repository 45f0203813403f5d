#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/result.hpp"
#include "standin/core/net.hpp"
#include "standin/core/state.hpp"

namespace standin::core {

// The mixed port: HTTP proxying (CONNECT and absolute-URI requests) and
// SOCKS5 CONNECT on one listener, told apart by the first byte. Every
// connection goes out directly; its bytes are counted for the traffic stream.
class MixedPort {
 public:
  MixedPort(net::io_context& io, CoreState& state);

  // Listens on 127.0.0.1 (every interface with allow-lan); a listener that
  // is open already is closed first, its connections stay.
  platform::Result<void> listen(std::uint16_t port, bool allow_lan);
  void close();

 private:
  net::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor);

  net::io_context& io_;
  CoreState& state_;
  std::shared_ptr<tcp::acceptor> acceptor_;
};

}  // namespace standin::core
