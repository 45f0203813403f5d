#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test {

// A WebSocket server on 127.0.0.1 with its own thread, standing in for the
// core's "/traffic" route where a test needs messages the core never sends.
class WsServer {
 public:
  enum class Mode {
    Serve,             // accept the upgrade and keep the session
    DropAfterRequest,  // read the upgrade request, then close without an answer
  };

  // Port 0 takes any free port.
  WsServer(std::uint16_t port, Mode mode);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  std::uint16_t port() const { return port_; }

  // TCP connections accepted so far.
  std::size_t accepted() const;
  // WebSocket sessions open right now.
  std::size_t open() const;
  // The request targets of every upgrade request read.
  std::vector<std::string> targets() const;
  // The header names of every upgrade request read, lower-case.
  std::vector<std::vector<std::string>> header_names() const;

  // Wait until the condition holds, up to a minute.
  bool wait_accepted(std::size_t n) const;
  bool wait_open(std::size_t n) const;

  // To every open session, in order; returns once written.
  void send_text(const std::string& text);
  void send_binary(const std::string& data);
  void send_ping(const std::string& payload);
  void send_pong(const std::string& payload);
  // Bytes as they are, past the framing: frames the server would never write.
  void send_raw(const std::string& bytes);
  // The closing handshake on every open session.
  void close_all();
  // Every open session's connection closed without a closing handshake.
  void drop_all();

 private:
  struct Session;
  void on_all(const std::function<boost::asio::awaitable<void>(Session&)>& op);
  bool wait(const std::function<bool()>& done) const;
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);

  Mode mode_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::size_t accepted_ = 0;
  std::vector<std::string> targets_;
  std::vector<std::vector<std::string>> header_names_;
  std::vector<std::shared_ptr<Session>> sessions_;
  std::thread thread_;
};

}  // namespace test
