#include "secure.hpp"

#include <secure_native.h>

#include <memory>

namespace app::secure {

namespace {

struct BufferFree {
  void operator()(SecureBuffer* buffer) const { secure_free(buffer); }
};
using BufferOwner = std::unique_ptr<SecureBuffer, BufferFree>;

// UTF-8 as the Unicode standard defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool is_utf8(const std::uint8_t* data, std::size_t len) {
  std::size_t i = 0;
  while (i < len) {
    const std::uint8_t lead = data[i];
    std::size_t extra = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    if (len - i - 1 < extra) {
      return false;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      const std::uint8_t next = data[i + k];
      // Only the first continuation byte has the narrowed range.
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
        return false;
      }
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::string_view error_text(SecureError error) {
  switch (error) {
    case SecureError::crypto_failure:
      return "Cryptographic operation failed";
    case SecureError::invalid_input:
      return "Invalid input parameter";
  }
  return "Cryptographic operation failed";
}

std::expected<Bytes, SecureError> encrypt_bytes(std::span<const std::uint8_t> data) {
  if (data.empty()) {
    return std::unexpected(SecureError::invalid_input);
  }
  return take_buffer(secure_encrypt(data.data(), data.size()));
}

std::expected<Bytes, SecureError> decrypt_bytes(std::span<const std::uint8_t> data) {
  if (data.empty()) {
    return std::unexpected(SecureError::invalid_input);
  }
  return take_buffer(secure_decrypt(data.data(), data.size()));
}

std::expected<std::string, SecureError> reveal_string(std::span<const std::uint8_t> stored) {
  BufferOwner owned(secure_reveal(stored.data(), stored.size()));
  if (!owned || owned->data == nullptr) {
    return std::unexpected(SecureError::crypto_failure);
  }
  if (owned->len == 0) {
    return std::string();
  }
  if (!is_utf8(owned->data, owned->len)) {
    return std::unexpected(SecureError::crypto_failure);
  }
  return std::string(reinterpret_cast<const char*>(owned->data), owned->len);
}

std::expected<Bytes, SecureError> take_buffer(SecureBuffer* buffer) {
  BufferOwner owned(buffer);
  if (!owned || owned->data == nullptr) {
    return std::unexpected(SecureError::crypto_failure);
  }
  if (owned->len == 0) {
    return Bytes();
  }
  return Bytes(owned->data, owned->data + owned->len);
}

}  // namespace app::secure
