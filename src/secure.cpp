/*
 * Wraps the native crypto module's C calls. Each result buffer goes straight into an owner that
 * releases it with secure_free, and a null result or a buffer without data becomes crypto_failure.
 * SecureBytes keeps the module's buffer as it is, while reveal_string copies the bytes into a
 * std::string and frees the buffer on return.
 */
#include "secure.hpp"

#include <secure_native.h>

#include <memory>

#include "platform/utf8.hpp"

namespace app::secure {

namespace {

struct BufferFree {
  void operator()(SecureBuffer* buffer) const { secure_free(buffer); }
};
using BufferOwner = std::unique_ptr<SecureBuffer, BufferFree>;

}  // namespace

std::string_view error_text(SecureError error) {
  switch (error) {
    case SecureError::crypto_failure:
      return "Cryptographic operation failed";
    case SecureError::invalid_input:
      return "Invalid input parameter";
  }
  // Reached only for a value outside the two enumerators.
  return "Cryptographic operation failed";
}

SecureBytes::SecureBytes(SecureBuffer* buffer) : buffer_(buffer) {}

void SecureBytes::Free::operator()(SecureBuffer* buffer) const {
  secure_free(buffer);
}

const std::uint8_t* SecureBytes::data() const {
  return buffer_ ? buffer_->data : nullptr;
}

std::size_t SecureBytes::size() const {
  return buffer_ ? buffer_->len : 0;
}

std::expected<SecureBytes, SecureError> encrypt_bytes(std::span<const std::uint8_t> data) {
  // Empty input is rejected before the module is called.
  if (data.empty()) {
    return std::unexpected(SecureError::invalid_input);
  }
  return take_buffer(secure_encrypt(data.data(), data.size()));
}

std::expected<SecureBytes, SecureError> decrypt_bytes(std::span<const std::uint8_t> data) {
  if (data.empty()) {
    return std::unexpected(SecureError::invalid_input);
  }
  return take_buffer(secure_decrypt(data.data(), data.size()));
}

std::expected<std::string, SecureError> reveal_string(std::span<const std::uint8_t> stored) {
  // Owned from the start, so the buffer is freed on every return path, including the UTF-8
  // failure.
  BufferOwner owned(secure_reveal(stored.data(), stored.size()));
  if (!owned || owned->data == nullptr) {
    return std::unexpected(SecureError::crypto_failure);
  }
  // A zero-length result that has data is an empty string, not a failure.
  if (owned->len == 0) {
    return std::string();
  }
  const std::string_view text(reinterpret_cast<const char*>(owned->data), owned->len);
  if (!platform::utf8::is_valid(text)) {
    return std::unexpected(SecureError::crypto_failure);
  }
  return std::string(text);
}

std::expected<SecureBytes, SecureError> take_buffer(SecureBuffer* buffer) {
  BufferOwner owned(buffer);
  if (!owned || owned->data == nullptr) {
    return std::unexpected(SecureError::crypto_failure);
  }
  // release hands the buffer to SecureBytes, so only that object frees it.
  return SecureBytes(owned.release());
}

}  // namespace app::secure
