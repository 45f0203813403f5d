#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace app::clash::rest_api_common {

// A controller's answer: its status and body, as they came.
struct Answer {
  unsigned status = 0;
  std::string body;
};

// The body of a 2xx answer; otherwise "failed to <what> with status: <n>,
// text: <body>", the body as UTF-8 with invalid sequences replaced. A failure
// whose body could not be read has the empty text.
Result<std::string> expect_success(Result<Answer> answer, std::string_view what);

}  // namespace app::clash::rest_api_common
