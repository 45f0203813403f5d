#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

// The secure methods on their JSON texts: each takes the page's text and
// gives the JSON byte list of its result, or the failure text for the page.
namespace app::hybrid {

Result<std::string> encrypt_bytes_json(std::string_view json);
Result<std::string> decrypt_bytes_json(std::string_view json);
// `json` holds a SerializableRequest.
Result<std::string> encrypt_guest_login_body_json(std::string_view json);

}  // namespace app::hybrid
