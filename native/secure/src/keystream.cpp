/*
 * Derives SHA-256 keystreams from salts and XORs data with them. salted_keystream hashes the salt
 * followed by a decimal counter, one block per counter value, and joins the blocks up to the
 * wanted length. layered_xor_decode copies the data and XORs it with one such stream per salt,
 * taking the salts from last to first. unmask_salts recovers the salts from a repeating mask
 * before they are used. OpenSSL failures come back as error strings in the Result.
 */
#include "keystream.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace secure_native {

namespace {

// Frees the digest context on every return, including the error returns inside the loop.
struct DigestContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

Result<Bytes> salted_keystream(ByteView salt, std::size_t n) {
  Bytes stream;
  if (salt.empty() || n == 0) {
    return stream;
  }
  // One context serves every block, because EVP_DigestInit_ex resets it at the start of each
  // round.
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx) {
    return std::unexpected(std::string("failed to create digest context"));
  }
  stream.reserve(n);
  unsigned char block[EVP_MAX_MD_SIZE];
  // Example: n = 40 takes all 32 bytes of the block for counter "0", then 8 bytes of the block for
  // counter "1".
  for (std::size_t counter = 0; stream.size() < n; ++counter) {
    const std::string digits = std::to_string(counter);
    unsigned int block_len = 0;
    if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), salt.data(), salt.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), digits.data(), digits.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), block, &block_len) != 1) {
      return std::unexpected(std::string("failed to compute SHA-256"));
    }
    // Only the last block is cut, so the stream ends at exactly n bytes.
    const std::size_t take = std::min<std::size_t>(block_len, n - stream.size());
    stream.insert(stream.end(), block, block + take);
  }
  return stream;
}

Result<Bytes> layered_xor_decode(ByteView data, std::span<const Bytes> salts) {
  Bytes out(data.begin(), data.end());
  if (out.empty()) {
    return out;
  }
  for (auto salt = salts.rbegin(); salt != salts.rend(); ++salt) {
    // Each stream is as long as the data, so every byte gets one XOR per non-empty salt.
    auto stream = salted_keystream(*salt, out.size());
    if (!stream) {
      return std::unexpected(std::move(stream.error()));
    }
    // An empty salt gives an empty keystream and leaves the data as it is.
    for (std::size_t i = 0; i < stream->size(); ++i) {
      out[i] ^= (*stream)[i];
    }
  }
  return out;
}

std::vector<Bytes> unmask_salts(std::span<const Bytes> masked_salts, ByteView mask) {
  std::vector<Bytes> salts;
  for (const Bytes& masked : masked_salts) {
    Bytes salt(masked);
    // An empty mask leaves the salts unchanged; the check also keeps the modulo below from
    // dividing by zero.
    if (!mask.empty()) {
      for (std::size_t i = 0; i < salt.size(); ++i) {
        salt[i] ^= mask[i % mask.size()];
      }
    }
    // A dropped salt shortens the list, so the result can hold fewer salts than were given.
    if (!salt.empty()) {
      salts.push_back(std::move(salt));
    }
  }
  return salts;
}

}  // namespace secure_native
