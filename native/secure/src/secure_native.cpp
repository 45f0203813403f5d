// The flat entry points: no exception or error crosses them, every failure
// comes back as null.

#include "secure_native.h"

#include <algorithm>
#include <cstdlib>

#include "built_in.hpp"
#include "cipher.hpp"

using namespace secure_native;

// Null or empty input is refused before the key material is read. Any exception from the lookups
// or from cbc_encrypt becomes null here.
extern "C" SecureBuffer* secure_encrypt(const uint8_t* data, size_t len) {
  if (data == nullptr || len == 0) {
    return nullptr;
  }
  try {
    const Bytes& material = key_material();
    const Bytes& iv = initial_vector();
    if (material.empty() || iv.empty()) {
      return nullptr;
    }
    return cbc_encrypt(material, iv, data, len);
  } catch (...) {
    return nullptr;
  }
}

extern "C" SecureBuffer* secure_decrypt(const uint8_t* data, size_t len) {
  // CBC ciphertext is whole 16-byte blocks, so any other length is refused before decrypting.
  if (data == nullptr || len == 0 || len % 16 != 0) {
    return nullptr;
  }
  try {
    const Bytes& material = key_material();
    const Bytes& iv = initial_vector();
    if (material.empty() || iv.empty()) {
      return nullptr;
    }
    return cbc_decrypt(material, iv, data, len);
  } catch (...) {
    return nullptr;
  }
}

extern "C" SecureBuffer* secure_reveal(const uint8_t* data, size_t len) {
  if (data == nullptr || len == 0) {
    return nullptr;
  }
  try {
    auto revealed = reveal_with_salts(ByteView(data, len));
    // An empty reveal is reported as null, the same as a failure.
    if (!revealed || revealed->empty()) {
      return nullptr;
    }
    // allocate_buffer may give null; the bytes are copied only into a buffer that exists.
    SecureBuffer* out = allocate_buffer(revealed->size());
    if (out != nullptr) {
      std::copy(revealed->begin(), revealed->end(), out->data);
    }
    return out;
  } catch (...) {
    return nullptr;
  }
}

extern "C" void secure_free(SecureBuffer* buffer) {
  if (buffer == nullptr) {
    return;
  }
  // Both the data and the struct go to std::free, so the buffer must come from the C allocator.
  std::free(buffer->data);
  std::free(buffer);
}
