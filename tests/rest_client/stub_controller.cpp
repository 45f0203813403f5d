/*
 * Implements StubController, a loopback HTTP server that runs on its own thread and answers one
 * connection at a time. The constructor binds a free port, seeds the script with a 200 "{}" reply
 * and starts serve. script() and requests() share mutex_ with serve, which records each request
 * and takes its reply from the front of the queue. The destructor sets stopping_ and connects
 * once, so that the blocked accept returns and the thread can end.
 */
#include "stub_controller.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace test {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// Port 0 lets the system choose a free port; port_ is read before the thread exists.
StubController::StubController() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
  port_ = acceptor_.local_endpoint().port();
  // This default lets a stub answer even if a test never calls script.
  replies_.push_back({200, "{}"});
  thread_ = std::thread([this] { serve(); });
}

StubController::~StubController() {
  // A blocking accept does not see the acceptor close: wake it with a connection.
  stopping_ = true;
  boost::system::error_code ec;
  tcp::socket wake(io_);
  wake.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
  thread_.join();
}

void StubController::script(std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  // Replaces the whole script, dropping any replies not yet used.
  replies_.assign(replies.begin(), replies.end());
}

std::vector<StubController::Request> StubController::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

// One connection at a time is plenty: the client opens one per request.
void StubController::serve() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    // stopping_ is checked after accept, so the destructor's wake connection ends the loop without
    // being served.
    if (ec || stopping_) return;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(socket, buffer, req, ec);
    // A request that cannot be parsed is neither recorded nor answered.
    if (ec) continue;
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      Request got{std::string(req.method_string()), std::string(req.target()), {}, req.body()};
      for (const auto& field : req) {
        std::string name(field.name_string());
        // Names are lower-cased so that tests can look them up in one form; a repeated header
        // keeps its last value.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        got.headers[name] = std::string(field.value());
      }
      requests_.push_back(std::move(got));
      reply = replies_.front();
      // The last reply is never popped, so it keeps answering.
      if (replies_.size() > 1) replies_.pop_front();
    }
    // Version 11 is HTTP/1.1.
    http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
    res.set(http::field::content_type, "application/json");
    res.body() = reply.body;
    // prepare_payload sets Content-Length from the whole body, so a cut reply announces more than
    // it sends.
    res.prepare_payload();
    if (reply.cut_after) {
      http::response_serializer<http::string_body> sr(res);
      http::write_header(socket, sr, ec);
      // Only the first cut_after body bytes are written, and nothing here checks that count
      // against the body length.
      boost::asio::write(socket, boost::asio::buffer(reply.body.data(), *reply.cut_after), ec);
    } else {
      http::write(socket, res, ec);
    }
    // Shutting down both directions shows the client where the answer ends.
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
}

}  // namespace test
