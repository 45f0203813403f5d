#pragma once

// An HTTP server on 127.0.0.1 for the exact cases: it reads each request in
// full (chunked bodies too), lets the test's handler send raw bytes back,
// then closes the connection. A raw handler gets the connection unread
// instead, for servers that stop a request part-way.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace http_test {

struct Received {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class TestServer {
 public:
  using Send = std::function<void(const std::string&)>;
  using Handler = std::function<void(const Received&, const Send&)>;
  explicit TestServer(Handler handler);
  // Answers every request with the same bytes.
  explicit TestServer(std::string answer);
  // The connection as accepted; it is closed when the handler returns.
  using Raw = std::function<void(int fd)>;
  explicit TestServer(Raw raw);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& target) const;
  std::vector<Received> received() const;

 private:
  void listen();
  void serve();
  void answer(int fd);

  Handler handler_;
  Raw raw_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  std::vector<std::thread> connections_;
  std::thread thread_;
};

// A whole response: status line, headers as given, the body.
std::string response(const std::string& status_line, const std::vector<std::string>& headers,
                     const std::string& body);

// Writes the bytes to the connection until they are all out or the peer has
// gone; a peer that has gone raises no SIGPIPE.
void send_all(int fd, const std::string& bytes);

}  // namespace http_test
