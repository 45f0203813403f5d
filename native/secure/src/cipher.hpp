#pragma once

// AES-256-CBC over the module's result records.

#include <cstddef>
#include <cstdint>

#include "keystream.hpp"
#include "secure_native.h"

namespace secure_native {

// A record of len bytes from malloc, or null when memory runs out.
SecureBuffer* allocate_buffer(std::size_t len);

// The length left after the module's padding rule: when the last byte p is
// 1 to 16 and the last p bytes all equal p they are dropped; otherwise the
// plaintext stays whole.
std::size_t unpadded_length(const std::uint8_t* plain, std::size_t len);

// Key material padded with zeros (or cut) to 32 bytes, and the IV's first 16
// bytes, zero-filled, as AES-256-CBC wants them. Null on any failure.
SecureBuffer* cbc_encrypt(ByteView key_material, ByteView iv, const std::uint8_t* data,
                          std::size_t len);
SecureBuffer* cbc_decrypt(ByteView key_material, ByteView iv, const std::uint8_t* data,
                          std::size_t len);

}  // namespace secure_native
