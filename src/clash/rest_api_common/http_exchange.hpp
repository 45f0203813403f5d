#pragma once

#include <boost/beast/http/verb.hpp>
#include <optional>
#include <string>

#include "clash/rest_api_common/answer.hpp"
#include "clash/rest_api_common/rest_context.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace app::clash::rest_api_common {

// One HTTP/1.1 request to base_url + target on a connection of its own,
// straight to the controller (no proxy of any kind) and with no time limit:
// a delay test waits as long as the core takes. `target` is the encoded path
// and query. Fails with the client's text when the request cannot be sent or
// its answer cannot be read; any status from 100 to 999 is an answer (one below
// fails the read), and a failure status
// whose body cannot be read comes with an empty body. A success's body is read
// up to 16 MiB and a failure's up to 64 KiB: past that the read fails.
platform::Task<Result<Answer>> exchange(RestContext context, boost::beast::http::verb verb,
                                        std::string target, std::optional<std::string> body);

}  // namespace app::clash::rest_api_common
