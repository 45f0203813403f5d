// libFuzzer entry: what a hostile core answers to a REST request, over a
// real loopback socket, read by the exchange itself: any status and head,
// bodies with a length, without one, chunked, or without end. Every input
// ends with an answer within its bound (16 MiB for a success, 64 KiB for a
// failure) or with an error text of the client's. Lengths and chunk sizes
// reach past both bounds; a body without end is sent up to 256 KiB, past
// the failure's bound (reading 16 MiB for each input would leave the fuzzer
// a handful of inputs a second; the REST client's own tests read that far).
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "clash/rest_api_common/http_exchange.hpp"
#include "require.hpp"
#include "tests/fuzz/hostile_peer.hpp"

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
namespace rest = app::clash::rest_api_common;

namespace {

constexpr std::size_t kAnswerLimit = 16 * 1024 * 1024;
constexpr std::size_t kFailureBodyLimit = 64 * 1024;

constexpr std::size_t kEndlessCap = 4 * kFailureBodyLimit;

net::awaitable<void> core(tcp::acceptor& acceptor, fuzz::Script script) {
  auto [ec, socket] = co_await acceptor.async_accept(net::as_tuple(net::use_awaitable));
  if (ec) std::abort();
  // The request first: the answer is sent to a reader that waits for it.
  std::string request;
  auto [read_ec, n] = co_await net::async_read_until(socket, net::dynamic_buffer(request),
                                                     "\r\n\r\n", net::as_tuple(net::use_awaitable));
  if (read_ec) std::abort();
  co_await fuzz::play(socket, script, kEndlessCap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static net::io_context io;
  static tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
  const auto script = fuzz::script_of(data, size);
  const rest::RestContext context{
      "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()),
      {{"Content-Type", "application/json"}, {"Authorization", "Bearer secret"}}};

  std::optional<platform::Result<rest::Answer>> outcome;
  net::co_spawn(io, rest::exchange(context, http::verb::get, "/configs", std::nullopt),
                [&](std::exception_ptr e, platform::Result<rest::Answer> answer) {
                  if (e) std::abort();
                  outcome = std::move(answer);
                });
  bool served = false;
  net::co_spawn(io, core(acceptor, script), [&](std::exception_ptr e) {
    if (e) std::abort();
    served = true;
  });
  io.restart();
  io.run();
  require(outcome.has_value() && served);

  if (!*outcome) {
    const auto& why = outcome->error();
    require(why.starts_with("error sending request for url (http://127.0.0.1:") ||
            why.starts_with("error decoding response body: "));
    return 0;
  }
  const auto& answer = **outcome;
  require(answer.status >= 100 && answer.status <= 999);
  const bool success = answer.status >= 200 && answer.status <= 299;
  require(answer.body.size() <= (success ? kAnswerLimit : kFailureBodyLimit));
  if (!script.endless) require(answer.body.size() <= script.data.size());
  return 0;
}
