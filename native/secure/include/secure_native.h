#pragma once

// Flat interface of the crypto module. Every function takes a byte pointer
// and a count and hands back a new record or null; nothing else crosses it.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result bytes allocated with the process's general allocator (malloc), with
// no terminating zero. Release with secure_free.
typedef struct SecureBuffer {
  uint8_t* data;
  size_t len;
} SecureBuffer;

// AES-256-CBC with PKCS#7 padding under the built-in key and IV; the
// ciphertext alone, without the IV in front. Null for null or empty input.
SecureBuffer* secure_encrypt(const uint8_t* data, size_t len);

// The plaintext; a trailing PKCS#7 run is removed when it is well formed and
// the plaintext is kept whole otherwise. Null for null, empty or non-block
// input, and for an empty result.
SecureBuffer* secure_decrypt(const uint8_t* data, size_t len);

// The bytes of a stored obfuscated string. Null for null or empty input.
SecureBuffer* secure_reveal(const uint8_t* data, size_t len);

// Releases the record and its data; null does nothing.
void secure_free(SecureBuffer* buffer);

#ifdef __cplusplus
}
#endif
