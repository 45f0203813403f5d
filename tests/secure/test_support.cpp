/*
 * Helpers shared by the secure tests. They turn hex and text into byte vectors and copy a module
 * buffer out into one. They also build inputs without going through the module, so its answers are
 * checked against an independent path. Ciphertexts come from OpenSSL's AES-256-CBC with padding
 * turned off, under the test key and IV. Stored forms come from keystream's layered XOR under the
 * single test salt. Every result is a plain vector, so callers compare with ==.
 */
#include "test_support.hpp"

#include <openssl/evp.h>

#include <random>
#include <stdexcept>

#include "keystream.hpp"

namespace secure_test {

// Takes two hex digits at a time; a trailing odd digit is dropped.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes from_text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes bytes_of(const SecureBuffer& buffer) {
  return Bytes(buffer.data, buffer.data + buffer.len);
}

Bytes raw_encrypt(const Bytes& plain) {
  Bytes key = from_hex(SECURE_TEST_KEY);
  // The test key is zero-padded to 32 bytes, as the known-answer vectors' note in module_test
  // says.
  key.resize(32, 0);
  const Bytes iv = from_hex(SECURE_TEST_IV);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  // With padding off, the output never grows past the input, so the extra 16 bytes are only
  // headroom. A plaintext that is not whole blocks makes the final call fail and throws.
  Bytes out(plain.size() + 16);
  int n = 0;
  int tail = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.data(), static_cast<int>(plain.size())) !=
          1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
    throw std::runtime_error("raw encryption failed");
  }
  // Trims to the bytes the two calls actually wrote.
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

Bytes stored_form(const Bytes& plain) {
  const std::vector<Bytes> salts{from_hex(SECURE_TEST_SALT)};
  // layered_xor_decode is its own inverse, so decoding plain text gives its stored form.
  return secure_native::layered_xor_decode(plain, salts).value();
}

Bytes pattern(std::size_t len, std::uint32_t seed) {
  // A fixed seed gives the same bytes on every run; each byte is the low 8 bits of one draw.
  std::mt19937 gen(seed);
  Bytes out(len);
  for (auto& b : out) {
    b = static_cast<std::uint8_t>(gen());
  }
  return out;
}

}  // namespace secure_test
