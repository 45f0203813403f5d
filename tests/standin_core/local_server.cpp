/*
 * Runs a loopback test server on a background io_context thread. The constructor binds a
 * system-chosen port and queues the first accept before starting the thread; each accepted socket
 * is handled by the mode fixed at construction, then accept() queues the next. Sockets stay alive
 * through shared_ptrs captured by their handlers, or in held_ for silent mode. requests_ is shared
 * with the test thread under mutex_.
 */
#include "tests/standin_core/local_server.hpp"

#include <array>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace standin_test {

namespace net = boost::asio;
using tcp = net::ip::tcp;

LocalServer::LocalServer(Mode mode)
    : mode_(mode), acceptor_(io_, tcp::endpoint(net::ip::address_v4::loopback(), 0)) {
  port_ = acceptor_.local_endpoint().port();
  // The accept is queued before io_.run starts, so run has work and does not return at once.
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

LocalServer::~LocalServer() {
  // Stopping io_ ends run on the thread so join can return; held_ sockets close with the object.
  io_.stop();
  thread_.join();
}

std::vector<std::string> LocalServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LocalServer::accept() {
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    switch (mode_) {
      case Mode::echo:
        serve_echo(shared);
        break;
      case Mode::http:
        serve_http(shared);
        break;
      case Mode::silent:
        // Holding the socket keeps the connection open with nothing sent, which the timeout tests
        // rely on.
        held_.push_back(shared);
        break;
    }
    accept();
  });
}

void LocalServer::serve_echo(std::shared_ptr<tcp::socket> socket) {
  auto buf = std::make_shared<std::array<char, 8192>>();
  socket->async_read_some(
      net::buffer(*buf), [this, socket, buf](boost::system::error_code ec, std::size_t n) {
        if (ec) {
          boost::system::error_code ignored;
          // On end of stream or error the send side is shut, so the peer sees end of stream too.
          socket->shutdown(tcp::socket::shutdown_send, ignored);
          return;
        }
        net::async_write(*socket, net::buffer(buf->data(), n),
                         [this, socket, buf](boost::system::error_code wec, std::size_t) {
                           if (!wec) serve_echo(socket);
                         });
      });
}

void LocalServer::serve_http(std::shared_ptr<tcp::socket> socket) {
  auto buf = std::make_shared<net::streambuf>();
  net::async_read_until(
      *socket, *buf, "\r\n\r\n", [this, socket, buf](boost::system::error_code ec, std::size_t n) {
        if (ec) return;
        // n counts up to and including the blank line; bytes read past it are ignored.
        std::string head(net::buffers_begin(buf->data()), net::buffers_begin(buf->data()) + n);
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(head);
        }
        static const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        net::async_write(*socket, net::buffer(answer),
                         [socket](boost::system::error_code, std::size_t) {
                           boost::system::error_code ignored;
                           // Closing after the single reply matches the Connection: close header
                           // it sent.
                           socket->shutdown(tcp::socket::shutdown_both, ignored);
                         });
      });
}

}  // namespace standin_test
