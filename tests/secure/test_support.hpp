#pragma once

#include <secure_native.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace secure_test {

using Bytes = std::vector<std::uint8_t>;

struct BufferFree {
  void operator()(SecureBuffer* buffer) const { secure_free(buffer); }
};
using Owned = std::unique_ptr<SecureBuffer, BufferFree>;

Bytes from_hex(std::string_view hex);
Bytes from_text(std::string_view text);
// A copy of a non-null record's bytes.
Bytes bytes_of(const SecureBuffer& buffer);

// Raw AES-256-CBC without padding under the test key and IV, to make
// ciphertexts whose plaintext ends in chosen bytes.
Bytes raw_encrypt(const Bytes& plain);

// The stored form of bytes under the test salt.
Bytes stored_form(const Bytes& plain);

// Deterministic filler bytes.
Bytes pattern(std::size_t len, std::uint32_t seed);

}  // namespace secure_test
