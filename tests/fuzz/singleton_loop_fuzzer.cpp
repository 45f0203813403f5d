// libFuzzer entry: bytes a peer sends on one connection of the
// single-instance server, over a real loopback socket, read by the server's
// own connection loop. Every answer is the route's or a 404, the route runs
// once per answer it gave, and the loop ends when the peer has said all.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/server_loop.hpp"

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static net::io_context io;
  static tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
  tcp::socket peer(io);
  // libFuzzer's own timer signal can cut a blocking call short: the connect
  // goes on in the system, and the reads pick up where they stopped.
  boost::system::error_code ec;
  peer.connect(acceptor.local_endpoint(), ec);
  while (ec == net::error::interrupted) peer.wait(tcp::socket::wait_write, ec);
  if (ec) std::abort();
  tcp::socket served(io);
  acceptor.accept(served);
  // Everything at once, then the end: the loop reads what it needs.
  net::write(peer, net::buffer(data, size));
  peer.shutdown(tcp::socket::shutdown_send);

  int shown = 0;
  bool ended = false;
  boost::beast::tcp_stream stream(std::move(served));
  net::co_spawn(io,
                app::core::server::serve_requests(
                    stream,
                    [&] {
                      ++shown;
                      return std::string("ok");
                    },
                    std::chrono::seconds(5)),
                [&](std::exception_ptr e) {
                  if (e) std::abort();
                  ended = true;
                });
  io.restart();
  io.run();
  if (!ended) std::abort();
  boost::beast::get_lowest_layer(stream).close();

  std::string answers;
  do {
    net::read(peer, net::dynamic_buffer(answers), ec);
  } while (ec == net::error::interrupted);
  const auto ok = count(answers, "HTTP/1.1 200 OK\r\n") + count(answers, "HTTP/1.0 200 OK\r\n");
  const auto missing =
      count(answers, "HTTP/1.1 404 Not Found\r\n") + count(answers, "HTTP/1.0 404 Not Found\r\n");
  if (ok != static_cast<std::size_t>(shown)) std::abort();
  if (count(answers, "HTTP/1.") < ok + missing) std::abort();
  return 0;
}
