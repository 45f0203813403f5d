#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test {

// A controller on 127.0.0.1 that answers with scripted statuses and bodies
// and keeps every request it got.
class StubController {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };
  struct Reply {
    Reply(unsigned status = 200, std::string body = {},
          std::optional<std::size_t> cut_after = std::nullopt)
        : status(status), body(std::move(body)), cut_after(cut_after) {}
    unsigned status;
    std::string body;
    // The connection closes after this many body bytes, short of the length
    // the answer announced.
    std::optional<std::size_t> cut_after;
  };

  StubController();
  ~StubController();

  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Replies in order; the last one stays for every later request.
  void script(std::vector<Reply> replies);
  std::vector<Request> requests();

 private:
  void serve();

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::deque<Reply> replies_;
  std::vector<Request> requests_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace test
