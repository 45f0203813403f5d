/*
 * Builds each reply of the single-instance server: the request's path, without its query, selects
 * either the exist answer or an empty 404. The version and keep-alive follow the request.
 */
#include "core/server_route.hpp"

namespace app::core::server {

namespace http = boost::beast::http;

namespace {

std::string_view path_of(std::string_view target) {
  // With no '?', find gives npos and the whole target is kept; "/singleton/exist?a=1" becomes
  // "/singleton/exist".
  return target.substr(0, target.find('?'));
}

}  // namespace

http::response<http::string_body> respond(const http::request<http::string_body>& req,
                                          const std::function<std::string()>& exist) {
  http::response<http::string_body> res;
  res.version(req.version());
  res.keep_alive(req.keep_alive());
  if (path_of(req.target()) == kSingletonRoute) {
    res.result(http::status::ok);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = exist();
  } else {
    res.result(http::status::not_found);
  }
  res.prepare_payload();
  return res;
}

}  // namespace app::core::server
