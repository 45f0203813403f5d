#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <string>
#include <string_view>

namespace app::core::server {

inline constexpr std::string_view kSingletonRoute = "/singleton/exist";

// The answer to one request of the single-instance server: `exist` answers
// "/singleton/exist" (any method, any query), everything else is 404.
boost::beast::http::response<boost::beast::http::string_body> respond(
    const boost::beast::http::request<boost::beast::http::string_body>& req,
    const std::function<std::string()>& exist);

}  // namespace app::core::server
