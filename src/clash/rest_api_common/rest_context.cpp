/*
 * Builds one core's request context from its controller address and secret (base URL, JSON content
 * type, bearer secret), then checks every header value before returning it.
 */
#include "clash/rest_api_common/rest_context.hpp"

#include <algorithm>

namespace app::clash::rest_api_common {

namespace {

// Visible bytes, blanks and tabs; no other control byte and no DEL.
bool is_header_value(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Tab, space through "~" and every byte from 0x80 up pass, while CR and LF do not, so a secret
    // with a line break fails.
    return b == '\t' || (b >= 0x20 && b != 0x7f);
  });
}

}  // namespace

Result<RestContext> build_context(std::string_view controller, std::string_view secret) {
  RestContext context;
  context.base_url = "http://" + std::string(controller);
  context.headers = {{"Content-Type", "application/json"},
                     {"Authorization", "Bearer " + std::string(secret)}};
  for (const auto& [name, value] : context.headers) {
    if (!is_header_value(value)) return fail("failed to parse header value");
  }
  return context;
}

}  // namespace app::clash::rest_api_common
