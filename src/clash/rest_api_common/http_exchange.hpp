#pragma once

#include <boost/beast/http/verb.hpp>
#include <optional>
#include <string>

#include "clash/rest_api_common/rest_context.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace app::clash::rest_api_common {

struct Answer {
  unsigned status = 0;
  std::string body;
};

// One HTTP/1.1 request to base_url + target on a connection of its own,
// straight to the controller (no proxy of any kind) and with no time limit:
// a delay test waits as long as the core takes. `target` is the encoded path
// and query. Fails with the client's text when the request cannot be sent or
// its answer cannot be read; any status is an answer.
platform::Task<Result<Answer>> exchange(RestContext context, boost::beast::http::verb verb,
                                        std::string target, std::optional<std::string> body);

// The body of a 2xx answer; otherwise "failed to <what> with status: <n>,
// text: <body>", the body as UTF-8 with invalid sequences replaced. A failure
// whose body could not be read has the empty text.
Result<std::string> expect_success(Result<Answer> answer, std::string_view what);

}  // namespace app::clash::rest_api_common
