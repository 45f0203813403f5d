#pragma once

// The application side of the native crypto module: its results as byte
// strings and texts, its failures as a two-case error. Callers own the values.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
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

// Result bytes where the module put them, released with the module's own
// free: a megabyte result is handed on, not copied.
class SecureBytes {
 public:
  SecureBytes() = default;
  // Takes a record that holds data.
  explicit SecureBytes(SecureBuffer* buffer);

  const std::uint8_t* data() const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  std::span<const std::uint8_t> span() const { return {data(), size()}; }
  operator std::span<const std::uint8_t>() const { return span(); }
  Bytes to_vector() const { return Bytes(data(), data() + size()); }

  friend bool operator==(const SecureBytes& a, const Bytes& b) {
    return std::ranges::equal(a.span(), b);
  }

 private:
  struct Free {
    void operator()(SecureBuffer* buffer) const;
  };
  std::unique_ptr<SecureBuffer, Free> buffer_;
};

// Empty input is invalid input; every other failure is a crypto failure.
std::expected<SecureBytes, SecureError> encrypt_bytes(std::span<const std::uint8_t> data);
std::expected<SecureBytes, SecureError> decrypt_bytes(std::span<const std::uint8_t> data);

// The text of a stored obfuscated string; bytes that are not UTF-8 are a
// crypto failure.
std::expected<std::string, SecureError> reveal_string(std::span<const std::uint8_t> stored);

// Takes a module record over; null, or a record without data, is a crypto
// failure and is released at once.
std::expected<SecureBytes, SecureError> take_buffer(SecureBuffer* buffer);

}  // namespace app::secure
