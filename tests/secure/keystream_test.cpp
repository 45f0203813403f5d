// The keystream, reveal and salt rules on their own, against digests
// computed with `openssl dgst -sha256`.

#include "keystream.hpp"

#include <gtest/gtest.h>

#include "cipher.hpp"
#include "test_support.hpp"

namespace {

using secure_native::Bytes;
using secure_test::from_hex;

// Both salts are given as hex; kOtherSalt serves only as a second layer next to the build's test
// salt.
const Bytes kSalt = from_hex(SECURE_TEST_SALT);
const Bytes kOtherSalt = from_hex("7d411d3844a67d04f9ed0cc34cfdddd2");

// The 40 bytes are the whole first digest (counter 0) plus 8 bytes of the second (counter 1).
TEST(SaltedKeystream, IsTheDigestOfSaltAndDecimalCounterCut) {
  EXPECT_EQ(secure_native::salted_keystream(kSalt, 40).value(),
            from_hex("02ddb52ce0b9493ae204211fccbbaa77c6288b0611a4268bc9ab72448d0af4d8"
                     "774414f890e58df2"));
  // Block 10 is SHA-256(salt || "10"): the counter has no padding zeros.
  const Bytes long_stream = secure_native::salted_keystream(kSalt, 330).value();
  // 330 = 10 × 32 + 10, so bytes 320..329 are the first 10 bytes of block 10. A padded counter
  // such as "010" would give other bytes there.
  ASSERT_EQ(long_stream.size(), 330u);
  EXPECT_EQ(Bytes(long_stream.begin() + 320, long_stream.end()), from_hex("8d0dfa5b38c45cc67bde"));
}

// Either an empty salt or a zero length gives an empty result, not an error.
TEST(SaltedKeystream, EmptySaltOrZeroLengthIsEmpty) {
  EXPECT_TRUE(secure_native::salted_keystream({}, 32).value().empty());
  EXPECT_TRUE(secure_native::salted_keystream(kSalt, 0).value().empty());
}

// XOR over eight zero bytes leaves exactly the XOR of both keystreams' first 8 bytes, so neither
// salt alone can match. Empty input stays empty.
TEST(LayeredXorDecode, XorsEverySaltsKeystream) {
  const std::vector<Bytes> salts{kSalt, kOtherSalt};
  EXPECT_EQ(secure_native::layered_xor_decode(Bytes(8, 0), salts).value(),
            from_hex("088f903682f92df3"));
  EXPECT_TRUE(secure_native::layered_xor_decode({}, salts).value().empty());
}

// The same keystreams cancel when applied twice, so the decode is also the encode; test_support's
// stored_form relies on this.
TEST(LayeredXorDecode, IsItsOwnInverse) {
  const std::vector<Bytes> salts{kSalt, kOtherSalt};
  const Bytes plain = secure_test::from_text("osusername");
  const Bytes stored = secure_native::layered_xor_decode(plain, salts).value();
  EXPECT_NE(stored, plain);
  EXPECT_EQ(secure_native::layered_xor_decode(stored, salts).value(), plain);
}

// Worked: {01,02,03,04,05} XOR the repeated mask {01,03,01,03,01} gives {00,01,02,07,04}, and
// {AA}^{01} = {AB}. The empty entry stays empty and is dropped, so a list of only an empty salt
// becomes empty.
TEST(UnmaskSalts, XorsWithTheMaskCyclicallyAndDropsEmptyResults) {
  const std::vector<Bytes> masked{{}, {0x01, 0x02, 0x03, 0x04, 0x05}, {0xAA}};
  const Bytes mask{0x01, 0x03};
  EXPECT_EQ(secure_native::unmask_salts(masked, mask),
            (std::vector<Bytes>{{0x00, 0x01, 0x02, 0x07, 0x04}, {0xAB}}));
  EXPECT_TRUE(secure_native::unmask_salts(std::vector<Bytes>{{}}, mask).empty());
}

// A trailing run of 5 cannot fit in 3 bytes, so all 3 are kept. A run of 3 that fills the text is
// removed whole, leaving 0.
TEST(UnpaddedLength, RunLongerThanThePlaintextKeepsItWhole) {
  const Bytes short_text{0x05, 0x05, 0x05};
  EXPECT_EQ(secure_native::unpadded_length(short_text.data(), short_text.size()), 3u);
  const Bytes exact{0x03, 0x03, 0x03};
  EXPECT_EQ(secure_native::unpadded_length(exact.data(), exact.size()), 0u);
}

}  // namespace
