// libFuzzer entry: bytes handed to the native decrypt, as the page's
// "native::secure::decryptBytes" hands them over. Any input is answered
// (null or a plaintext no longer than it), and what the module encrypts it
// decrypts back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "secure_native.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (SecureBuffer* plain = secure_decrypt(data, size)) {
    if (plain->len > size || (plain->len > 0 && plain->data == nullptr)) std::abort();
    secure_free(plain);
  }
  SecureBuffer* sealed = secure_encrypt(data, size);
  if (size == 0) {
    if (sealed != nullptr) std::abort();
    return 0;
  }
  if (sealed == nullptr || sealed->len % 16 != 0 || sealed->len <= size) std::abort();
  SecureBuffer* back = secure_decrypt(sealed->data, sealed->len);
  if (back == nullptr || back->len != size || std::memcmp(back->data, data, size) != 0) {
    std::abort();
  }
  secure_free(back);
  secure_free(sealed);
  return 0;
}
