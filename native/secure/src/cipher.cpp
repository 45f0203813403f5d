/*
 * Runs AES-256-CBC from OpenSSL's EVP layer into malloc-built SecureBuffer records. `start` builds
 * a context with the key cut or zero-filled to 32 bytes and the IV to 16. `run_cipher` feeds the
 * input through update in pieces, then calls final. Encryption lets EVP add the padding and checks
 * the output length against the length computed in advance. Decryption turns EVP padding off and
 * trims with `unpadded_length`. Until `release`, a BufferOwner frees the partly built record on
 * every failure path.
 */
#include "cipher.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace secure_native {

namespace {

constexpr std::size_t kBlock = 16;
constexpr std::size_t kKeyLength = 32;
// EVP takes int counts; larger inputs go through in pieces of this size.
constexpr std::size_t kChunk = std::size_t{1} << 30;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

struct BufferFree {
  void operator()(SecureBuffer* buffer) const { secure_free(buffer); }
};
using BufferOwner = std::unique_ptr<SecureBuffer, BufferFree>;

// Fetched once and kept: an explicit fetch spares every call the implicit
// provider lookup.
const EVP_CIPHER* aes_256_cbc() {
  // The fetch runs once under C++ static initialisation; if it yields null, every later `start`
  // returns null.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return cipher;
}

// Material shorter than 32 bytes keeps its bytes and is zero-filled: 20 bytes give 20 bytes then
// 12 zeros. Longer material is cut to its first 32.
std::array<unsigned char, kKeyLength> aes_key(ByteView material) {
  std::array<unsigned char, kKeyLength> key{};
  std::copy_n(material.begin(), std::min(material.size(), key.size()), key.begin());
  return key;
}

std::array<unsigned char, kBlock> cbc_iv(ByteView iv) {
  std::array<unsigned char, kBlock> out{};
  std::copy_n(iv.begin(), std::min(iv.size(), out.size()), out.begin());
  return out;
}

// Runs the cipher over the input into out and returns the bytes written.
std::optional<std::size_t> run_cipher(EVP_CIPHER_CTX* ctx, bool encrypt, const std::uint8_t* data,
                                      std::size_t len, std::uint8_t* out) {
  // Both directions share one loop; only the EVP entry points differ.
  auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  auto final = encrypt ? EVP_EncryptFinal_ex : EVP_DecryptFinal_ex;
  std::size_t written = 0;
  for (std::size_t done = 0; done < len;) {
    // A 3 GiB input goes through as three 1 GiB pieces, each small enough for the int cast below.
    const std::size_t piece = std::min(kChunk, len - done);
    int n = 0;
    if (update(ctx, out + written, &n, data + done, static_cast<int>(piece)) != 1) {
      return std::nullopt;
    }
    written += static_cast<std::size_t>(n);
    done += piece;
  }
  int n = 0;
  // On encryption final writes the padding block; with padding off on decryption it only checks
  // that no partial block is left.
  if (final(ctx, out + written, &n) != 1) {
    return std::nullopt;
  }
  return written + static_cast<std::size_t>(n);
}

CipherContext start(bool encrypt, ByteView key_material, ByteView iv, bool pad) {
  const EVP_CIPHER* cipher = aes_256_cbc();
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (cipher == nullptr || !ctx) {
    return nullptr;
  }
  const auto key = aes_key(key_material);
  const auto vector = cbc_iv(iv);
  if (EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), vector.data(), encrypt ? 1 : 0, nullptr) !=
          1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0) != 1) {
    return nullptr;
  }
  return ctx;
}

}  // namespace

SecureBuffer* allocate_buffer(std::size_t len) {
  auto* buffer = static_cast<SecureBuffer*>(std::malloc(sizeof(SecureBuffer)));
  if (buffer == nullptr) {
    return nullptr;
  }
  // malloc(0) may give null; one spare byte keeps a valid pointer.
  buffer->data = static_cast<std::uint8_t*>(std::malloc(len == 0 ? 1 : len));
  buffer->len = len;
  if (buffer->data == nullptr) {
    std::free(buffer);
    return nullptr;
  }
  return buffer;
}

std::size_t unpadded_length(const std::uint8_t* plain, std::size_t len) {
  if (len == 0) {
    return 0;
  }
  // Example: a last byte of 4 with the final four bytes all 4 trims four bytes. A last byte of 0
  // or 17 keeps the plaintext whole.
  const std::size_t p = plain[len - 1];
  if (p < 1 || p > kBlock || p > len) {
    return len;
  }
  for (std::size_t i = len - p; i < len; ++i) {
    if (plain[i] != p) {
      return len;
    }
  }
  return len - p;
}

SecureBuffer* cbc_encrypt(ByteView key_material, ByteView iv, const std::uint8_t* data,
                          std::size_t len) {
  // Guards the sum below: without it, `len / kBlock + 1` blocks could wrap around SIZE_MAX.
  if (len > SIZE_MAX - kBlock) {
    return nullptr;
  }
  // PKCS#7 (EVP's own padding): a whole block of 16s when len is a multiple of 16.
  const std::size_t expected = kBlock * (len / kBlock + 1);
  CipherContext ctx = start(true, key_material, iv, true);
  BufferOwner out(allocate_buffer(expected));
  if (!ctx || !out) {
    return nullptr;
  }
  // For 20 input bytes `expected` is 32. Any other count, or an EVP failure, drops the record
  // through BufferOwner.
  if (run_cipher(ctx.get(), true, data, len, out->data) != expected) {
    return nullptr;
  }
  return out.release();
}

SecureBuffer* cbc_decrypt(ByteView key_material, ByteView iv, const std::uint8_t* data,
                          std::size_t len) {
  if (len % kBlock != 0) {
    return nullptr;
  }
  // Padding is checked here by the module's own rule, not by EVP.
  CipherContext ctx = start(false, key_material, iv, false);
  BufferOwner out(allocate_buffer(len));
  if (!ctx || !out) {
    return nullptr;
  }
  if (run_cipher(ctx.get(), false, data, len, out->data) != len) {
    return nullptr;
  }
  // Only the reported length shrinks; the allocation keeps its full size until `secure_free`.
  out->len = unpadded_length(out->data, len);
  // A plaintext that was only padding gives null rather than an empty record: sixteen bytes that
  // all decrypt to 16 trim to 0.
  if (out->len == 0) {
    return nullptr;
  }
  return out.release();
}

}  // namespace secure_native
