// libFuzzer entry: bytes sent to the single-instance server, parsed as its
// connections parse them and answered by its route: the route's answer for
// "/singleton/exist" only, 404 for every other request, and each answer
// writes out.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "core/server_route.hpp"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  // Pipelined requests, one after another, as one connection reads them.
  for (int requests = 0; requests < 16 && !rest.empty(); ++requests) {
    http::request_parser<http::string_body> parser;
    parser.eager(true);
    boost::system::error_code ec;
    const auto used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    if (ec == http::error::need_more) {
      parser.put_eof(ec);
      if (ec) return 0;
    } else if (ec) {
      return 0;
    }
    if (!parser.is_done()) return 0;
    rest.remove_prefix(used);
    const auto& req = parser.get();
    int shown = 0;
    const auto res = app::core::server::respond(req, [&] {
      ++shown;
      return std::string("ok");
    });
    const auto target = std::string_view(req.target());
    const bool route = target.substr(0, target.find('?')) == app::core::server::kSingletonRoute;
    if (route != (shown == 1) || shown > 1) std::abort();
    if (res.result() != (route ? http::status::ok : http::status::not_found)) std::abort();
    std::ostringstream out;
    out << res;
    if (out.str().find(route ? "\r\n\r\nok" : "404") == std::string::npos) std::abort();
    if (used == 0) return 0;
  }
  return 0;
}
