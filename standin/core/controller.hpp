#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/result.hpp"
#include "standin/core/net.hpp"
#include "standin/core/state.hpp"

namespace standin::core {

// The REST controller on "external-controller": every route but "/ui/" wants
// "Authorization: Bearer <secret>" (the WebSocket also takes "?token=").
//   GET  /configs                 the running configuration
//   PUT  /configs                 {"path": absolute path} reloads that file
//   PUT  /proxies/{name}          {"name": member} selects in a group
//   GET  /proxies/{name}/delay    ?timeout=ms&url=  the delay test
//   GET  /traffic                 WebSocket, one sample a second
//   GET  /ui/...                  the files of "external-ui"
class Controller {
 public:
  // Loads, checks and puts in force a configuration file; the error text is
  // the answer's message.
  using Reload = std::function<platform::Result<void>(const std::filesystem::path&)>;

  Controller(net::io_context& io, CoreState& state, std::string secret, Reload reload);

  platform::Result<void> listen(const std::string& address);

 private:
  net::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor);
  net::awaitable<void> session(tcp::socket socket);

  using Response = boost::beast::http::response<boost::beast::http::string_body>;
  Response put_configs(const std::string& body, unsigned version);
  Response put_proxy(const std::string& group, const std::string& body, unsigned version);
  net::awaitable<Response> get_delay(std::string name, std::string timeout, std::string url,
                                     unsigned version);

  net::io_context& io_;
  CoreState& state_;
  std::string secret_;
  Reload reload_;
  std::shared_ptr<tcp::acceptor> acceptor_;
};

}  // namespace standin::core
