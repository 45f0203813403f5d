/*
 * Runs OpenSSL AES-256-CBC over a whole buffer with the key and IV given as hex macros, and parses
 * JSON byte lists. test_encrypt and test_decrypt share one routine that differs only in the
 * direction flag.
 */
#include "decrypt.hpp"

#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace methods_test {

namespace {

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  // Reads two hex digits per byte; a trailing odd digit is ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::vector<std::uint8_t> run(const std::vector<std::uint8_t>& in, bool encrypt) {
  // The key is the 16 bytes of material followed by zeros up to 32.
  auto key = from_hex(METHODS_TEST_KEY);
  key.resize(32, 0);
  const auto iv = from_hex(METHODS_TEST_IV);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  // Throws if the context cannot be created or initialised, so callers never get partial output.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(),
                                encrypt ? 1 : 0) != 1) {
    throw std::runtime_error("cipher set-up failed");
  }
  // 32 spare bytes leave room for the padding block that encryption adds at the end.
  std::vector<std::uint8_t> out(in.size() + 32);
  int len = 0;
  int tail = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + len, &tail) != 1) {
    throw std::runtime_error("cipher failed");
  }
  // Trims the buffer to the bytes actually written.
  out.resize(static_cast<std::size_t>(len + tail));
  return out;
}

}  // namespace

std::vector<std::uint8_t> test_decrypt(const std::vector<std::uint8_t>& cipher) {
  return run(cipher, false);
}

std::vector<std::uint8_t> test_encrypt(const std::vector<std::uint8_t>& plain) {
  return run(plain, true);
}

// Throws if the text is not valid JSON or is not a list of numbers.
std::vector<std::uint8_t> bytes_of_json(const std::string& json) {
  return nlohmann::json::parse(json).get<std::vector<std::uint8_t>>();
}

}  // namespace methods_test
