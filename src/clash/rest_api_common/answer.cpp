#include "clash/rest_api_common/answer.hpp"

#include "platform/utf8.hpp"

namespace app::clash::rest_api_common {

Result<std::string> expect_success(Result<Answer> answer, std::string_view what) {
  if (!answer) return fail(std::move(answer.error()));
  if (answer->status >= 200 && answer->status <= 299) return std::move(answer->body);
  // The core's bytes become part of a text for the page: invalid sequences
  // are replaced, so the message can always be sent.
  return fail("failed to " + std::string(what) + " with status: " + std::to_string(answer->status) +
              ", text: " + platform::utf8::lossy(answer->body));
}

}  // namespace app::clash::rest_api_common
