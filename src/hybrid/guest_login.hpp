#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hybrid/serializable_request.hpp"
#include "platform/result.hpp"

// The signed and encrypted form body of the guest sign-in request.
namespace app::hybrid {

// The MD5 digest as 32 lower-case hexadecimal digits.
std::string md5_hex(std::span<const std::uint8_t> bytes);
std::string md5_hex(std::string_view text);

// The value under `name`, or the empty text without a map or such a key.
std::string header_value_or_empty(const std::optional<std::map<std::string, std::string>>& headers,
                                  std::string_view name);

// A decimal text of 6 to 10 digits that never starts with 0, from the
// calling thread's random generator.
std::string draw_once_number();

// The body text with the given once-number: the device hash, the number, the
// signature and, when the request's data carries it, the carried field.
// Fails with "request validation failed" without the machine-code header.
Result<std::string> guest_login_body_text(const SerializableRequest& request,
                                          std::string_view once_number);

// The body with a fresh once-number, encrypted by the crypto module; a
// failure of the module is its error text.
Result<std::vector<std::uint8_t>> encrypt_guest_login_body(const SerializableRequest& request);

}  // namespace app::hybrid
