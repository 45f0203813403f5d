#pragma once

// The application side of the native crypto module: its results as byte
// strings and texts, its failures as a two-case error. Callers own the values.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct SecureBuffer;

namespace app::secure {

enum class SecureError {
  crypto_failure,
  invalid_input,
};

// "Cryptographic operation failed" or "Invalid input parameter".
std::string_view error_text(SecureError error);

using Bytes = std::vector<std::uint8_t>;

// Empty input is invalid input; every other failure is a crypto failure.
std::expected<Bytes, SecureError> encrypt_bytes(std::span<const std::uint8_t> data);
std::expected<Bytes, SecureError> decrypt_bytes(std::span<const std::uint8_t> data);

// The text of a stored obfuscated string; bytes that are not UTF-8 are a
// crypto failure.
std::expected<std::string, SecureError> reveal_string(std::span<const std::uint8_t> stored);

// Copies a module record into bytes and releases it; null, or a record
// without data, is a crypto failure.
std::expected<Bytes, SecureError> take_buffer(SecureBuffer* buffer);

}  // namespace app::secure
