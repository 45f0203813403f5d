#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin_test {

// A server on 127.0.0.1 with a port of the system's choice, run on its own thread.
//   echo:   sends back what it reads
//   http:   reads one request head, keeps it, answers 200 "ok" and closes
//   silent: accepts and never answers
class LocalServer {
 public:
  enum class Mode { echo, http, silent };
  explicit LocalServer(Mode mode);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests() const;

 private:
  void accept();
  void serve_echo(std::shared_ptr<boost::asio::ip::tcp::socket> socket);
  void serve_http(std::shared_ptr<boost::asio::ip::tcp::socket> socket);

  Mode mode_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> held_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace standin_test
