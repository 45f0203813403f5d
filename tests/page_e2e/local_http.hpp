#pragma once

// Plain HTTP on 127.0.0.1 for the end-to-end tests: a small origin server
// that answers every GET with one fixed body, and a client that goes
// through a proxy or straight to the address.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class LocalHttpServer {
 public:
  explicit LocalHttpServer(std::string body);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // 0 when it could not listen.
  int port() const { return port_; }
  // The head of every request served so far, in arrival order.
  std::vector<std::string> requests() const;

 private:
  void serve();
  void answer(int fd);

  std::string body_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Holds a given port on 127.0.0.1 and closes every connection at once, so
// that nothing else can serve there and no client gets an answer.
class ClosingListener {
 public:
  explicit ClosingListener(int port);
  ~ClosingListener();
  ClosingListener(const ClosingListener&) = delete;
  ClosingListener& operator=(const ClosingListener&) = delete;

  bool listening() const { return listener_ >= 0; }
  int accepted() const { return accepted_; }

 private:
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
  // The client's failure text; empty when an answer came.
  std::string error;
};

// GET `url` with extra header lines, through the HTTP proxy "host:port"
// when one is given, never through one from the environment.
HttpAnswer http_get(const std::string& url, const std::vector<std::string>& headers = {},
                    const std::optional<std::string>& proxy = std::nullopt);

}  // namespace e2e
