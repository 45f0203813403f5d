#pragma once

// The salted SHA-256 keystream behind the module's obfuscated constants and
// stored strings. Shared with the build's generator, so both sides agree.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace secure_native {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

template <class T>
using Result = std::expected<T, std::string>;

// SHA-256(salt || decimal(i)) for i = 0, 1, 2, ..., cut to n bytes. An empty
// salt or n = 0 gives an empty keystream.
Result<Bytes> salted_keystream(ByteView salt, std::size_t n);

// XORs the data with the keystream of every salt, from the last to the first.
// The operation is its own inverse: applied to a plain text it gives the
// stored form. Empty data gives an empty result.
Result<Bytes> layered_xor_decode(ByteView data, std::span<const Bytes> salts);

// Each masked salt XOR the mask (byte i with mask byte i modulo the mask's
// length); results of length 0 are dropped.
std::vector<Bytes> unmask_salts(std::span<const Bytes> masked_salts, ByteView mask);

}  // namespace secure_native
