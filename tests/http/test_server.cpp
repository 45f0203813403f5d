#include "test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cctype>

namespace http_test {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;

// Tests look header names up in lower case whatever casing the client sent; the cast to unsigned
// char keeps std::tolower defined for bytes above 127.
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // A partial send moves the offset on; an error or a zero result ends the write with nothing
    // reported to the caller.
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::string response(const std::string& status_line, const std::vector<std::string>& headers,
                     const std::string& body) {
  std::string out = status_line + "\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  // Connection: close follows the caller's headers, so cases need not add it; no Content-Length is
  // added, so a body without one ends when the connection closes.
  return out + "Connection: close\r\n\r\n" + body;
}

TestServer::TestServer(std::string answer)
    : TestServer([answer](const Received&, const Send& send) { send(answer); }) {}

TestServer::TestServer(Handler handler) : handler_(std::move(handler)) {
  listen();
}

TestServer::TestServer(Raw raw) : raw_(std::move(raw)) {
  listen();
}

void TestServer::listen() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // sin_port stays 0 from the value-initialisation, so the kernel picks a free port, which
  // getsockname reads back into addr.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 128) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // On failure port_ stays 0 and no thread starts; the destructor then only closes the listener.
    return;
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

TestServer::~TestServer() {
  // The accept loop sees stop_ within one 50 ms poll; the connection threads are joined only after
  // it, so connections_ no longer grows while it is walked.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (auto& t : connections_) t.join();
  ::close(listener_);
}

std::string TestServer::url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<Received> TestServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void TestServer::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The 50 ms timeout bounds how long the destructor waits for this loop to see stop_.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_.emplace_back([this, fd] { answer(fd); });
  }
}

void TestServer::answer(int fd) {
  if (raw_) {
    raw_(fd);
    ::close(fd);
    return;
  }
  net::io_context io;
  // The socket takes over fd, so on this path the descriptor is closed when socket leaves scope,
  // not by an explicit close as on the raw path.
  net::ip::tcp::socket socket(io, net::ip::tcp::v4(), fd);
  beast::flat_buffer buffer;
  beast::http::request_parser<beast::http::string_body> parser;
  // 64 MiB instead of Beast's smaller default, so large uploads are read whole.
  parser.body_limit(64 * 1024 * 1024);
  beast::error_code ec;
  beast::http::read(socket, buffer, parser, ec);
  // A request that fails to read is neither recorded nor answered.
  if (ec) return;
  const auto& req = parser.get();
  Received got;
  got.method = std::string(req.method_string());
  got.target = std::string(req.target());
  for (const auto& field : req) {
    got.headers[lower(std::string(field.name_string()))] = std::string(field.value());
  }
  got.body = req.body();
  {
    std::lock_guard lock(mutex_);
    // Recorded before the handler runs, so received() already shows the request while the answer
    // is still being sent.
    received_.push_back(got);
  }
  handler_(got, [fd](const std::string& bytes) { send_all(fd, bytes); });
  ::shutdown(fd, SHUT_WR);
  // Closing with unread bytes would reset the connection before the client
  // has read the answer.
  char sink[4096];
  // Blocks until the client closes or errors, so this thread, and with it the destructor, waits
  // for the client to finish.
  while (::recv(fd, sink, sizeof sink, 0) > 0) {
  }
}

}  // namespace http_test
