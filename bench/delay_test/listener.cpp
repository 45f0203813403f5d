/*
 * Binds port 0 on loopback so the system picks a free port, then runs the io_context on its own
 * thread. accept_next closes each accepted socket and re-arms itself until io_.stop() in the
 * destructor ends the loop.
 */
#include "listener.hpp"

#include "platform/panic.hpp"

namespace bench {

namespace net = boost::asio;
using tcp = net::ip::tcp;

Listener::Listener() : acceptor_(io_) {
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.bind(endpoint);
  acceptor_.listen(4096);
  port_ = acceptor_.local_endpoint().port();
  accept_next();
  thread_ = std::thread([this] {
    platform::set_thread_name("bench-listener");
    io_.run();
  });
}

Listener::~Listener() {
  io_.stop();
  thread_.join();
}

void Listener::accept_next() {
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;
    boost::system::error_code ignored;
    socket.close(ignored);
    accept_next();
  });
}

}  // namespace bench
