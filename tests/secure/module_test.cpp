// The flat interface of the module built with the test constants.

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace {

using secure_test::Bytes;
using secure_test::from_hex;
using secure_test::Owned;

// Known-answer plaintexts are prefixes of this text.
const std::string kFox = "The quick brown fox jumps over the lazy dog.";

// Handing the raw result straight to Owned returns each buffer through secure_free when it leaves
// scope, even after a failed assertion.
Owned encrypt(const Bytes& data) {
  return Owned(secure_encrypt(data.data(), data.size()));
}
Owned decrypt(const Bytes& data) {
  return Owned(secure_decrypt(data.data(), data.size()));
}
Owned reveal(const Bytes& data) {
  return Owned(secure_reveal(data.data(), data.size()));
}

// Vectors from `openssl enc -aes-256-cbc` with the test key (zero-padded to
// 32 bytes) and IV, over the first n bytes of kFox.
struct KnownAnswer {
  // How many leading bytes of kFox were encrypted.
  std::size_t len;
  const char* cipher_hex;
};

// Lets gtest name a failing parameter by its length instead of dumping the struct's bytes.
void PrintTo(const KnownAnswer& c, std::ostream* os) {
  *os << c.len << " bytes";
}

class EncryptKnownAnswer : public testing::TestWithParam<KnownAnswer> {};

// Decryption starts from the openssl vector, not this run's ciphertext, so it is checked
// independently even when encryption is what went wrong.
TEST_P(EncryptKnownAnswer, MatchesOpensslAndDecryptsBack) {
  const Bytes plain = secure_test::from_text(kFox.substr(0, GetParam().len));
  Owned cipher = encrypt(plain);
  ASSERT_NE(cipher, nullptr);
  EXPECT_EQ(secure_test::bytes_of(*cipher), from_hex(GetParam().cipher_hex));

  Owned back = decrypt(from_hex(GetParam().cipher_hex));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(secure_test::bytes_of(*back), plain);
}

// Lengths 1 and 15 fill one block. 16 adds a whole padding block, and 31 and 32 repeat that edge
// one block later. The shared first block of the last three follows from equal first 16 plaintext
// bytes under CBC with a fixed IV.
INSTANTIATE_TEST_SUITE_P(
    Openssl, EncryptKnownAnswer,
    testing::Values(
        KnownAnswer{1, "77536f8cce22cda04d7a22ce92938418"},
        KnownAnswer{15, "2175bc5ee788f085a3aeea49f598f2ae"},
        KnownAnswer{16, "c0873ac11689de489cbac4696ffc656aefae10a76634f87f52e8b1ab8a1e3ae9"},
        KnownAnswer{31, "c0873ac11689de489cbac4696ffc656ae70eb8e239452b24f5f07215089c6079"},
        KnownAnswer{32,
                    "c0873ac11689de489cbac4696ffc656a304207e59fb7a71283a588db696402dc"
                    "42ce0c875ae35107f1155a611878854e"}));

// The output is (len / 16 + 1) × 16. Worked: 15 → 16, 16 → 32, and 1000 → 63 × 16 = 1008. A
// multiple of 16 always gains a whole block.
TEST(SecureEncrypt, LengthIsWholeBlocksWithAtLeastOneByteOfPadding) {
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {
      {1, 16}, {15, 16}, {16, 32}, {17, 32}, {31, 32}, {32, 48}, {1000, 1008}, {4096, 4112}};
  for (auto [in, out] : cases) {
    Owned cipher = encrypt(secure_test::pattern(in, 7));
    ASSERT_NE(cipher, nullptr) << in;
    EXPECT_EQ(cipher->len, out) << in;
  }
}

// Null with a non-zero length gives null, and so does a real pointer with length zero; no empty
// buffer is returned.
TEST(SecureEncrypt, NullOrEmptyInputGivesNull) {
  const std::uint8_t byte = 1;
  EXPECT_EQ(secure_encrypt(nullptr, 0), nullptr);
  EXPECT_EQ(secure_encrypt(nullptr, 16), nullptr);
  EXPECT_EQ(secure_encrypt(&byte, 0), nullptr);
}

// Any length that is not a positive multiple of 16 is refused; the pattern bytes are never meant
// to decrypt.
TEST(SecureDecrypt, NullEmptyOrPartialBlockGivesNull) {
  EXPECT_EQ(secure_decrypt(nullptr, 16), nullptr);
  const Bytes data = secure_test::pattern(48, 3);
  for (std::size_t len : {0, 1, 15, 17, 31, 47}) {
    EXPECT_EQ(secure_decrypt(data.data(), len), nullptr) << len;
  }
}

// Lengths 1 to 80 hit every pad count from 1 to 16 at several block counts. The 1 MiB case checks
// a large buffer as well.
TEST(SecureDecrypt, RoundTripsEveryLength) {
  for (std::size_t len = 1; len <= 80; ++len) {
    const Bytes plain = secure_test::pattern(len, static_cast<std::uint32_t>(len));
    Owned cipher = encrypt(plain);
    ASSERT_NE(cipher, nullptr) << len;
    Owned back = decrypt(secure_test::bytes_of(*cipher));
    ASSERT_NE(back, nullptr) << len;
    EXPECT_EQ(secure_test::bytes_of(*back), plain) << len;
  }
  const Bytes big = secure_test::pattern(1 << 20, 99);
  Owned cipher = encrypt(big);
  ASSERT_NE(cipher, nullptr);
  Owned back = decrypt(secure_test::bytes_of(*cipher));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(secure_test::bytes_of(*back), big);
}

// Plaintexts made to end in chosen bytes: a well-formed PKCS#7 run is removed,
// anything else keeps the plaintext whole without an error.
struct PaddingCase {
  // Also names the test instance, through the generator at the end of the instantiation.
  const char* name;
  Bytes tail;  // the last bytes of a plaintext of `blocks` blocks
  std::size_t blocks;
  std::size_t kept;  // bytes the decryption keeps
};

void PrintTo(const PaddingCase& c, std::ostream* os) {
  *os << c.name;
}

class DecryptPadding : public testing::TestWithParam<PaddingCase> {};

TEST_P(DecryptPadding, KeepsWhatTheRuleSays) {
  const PaddingCase& c = GetParam();
  // The plaintext is whole blocks, since raw_encrypt adds no padding.
  Bytes plain = secure_test::pattern(16 * c.blocks, 11);
  // Keep the filler clear of accidental padding bytes.
  for (auto& b : plain) {
    // Setting 0x40 lifts every filler byte above 16, the largest valid pad count, so only the
    // chosen tail can read as padding.
    b = static_cast<std::uint8_t>(b | 0x40);
  }
  std::copy(c.tail.begin(), c.tail.end(), plain.end() - static_cast<long>(c.tail.size()));
  // Without padding from raw_encrypt, the decryptor sees the chosen tail as its final bytes, and
  // its unpadding rule alone decides what survives.
  Owned back = decrypt(secure_test::raw_encrypt(plain));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(secure_test::bytes_of(*back), Bytes(plain.begin(), plain.begin() + c.kept));
}

// Worked, RunDisagrees: the last byte 03 claims three bytes, but the third from last is 02, so all
// 16 stay. Bytes 00, 11 and FF are outside 1..16 and are kept. A full block with one byte off, and
// a run of 17, are kept too. Valid runs drop their length: two blocks ending in sixteen 0x10 keep
// 16, and FifteenBytes keeps 1.
INSTANTIATE_TEST_SUITE_P(
    Rule, DecryptPadding,
    testing::Values(PaddingCase{"LastByteZero", {0x00}, 1, 16},
                    PaddingCase{"LastByteSeventeen", {0x11}, 1, 16},
                    PaddingCase{"LastByteHigh", {0xFF}, 2, 32},
                    PaddingCase{"RunDisagrees", {0x41, 0x02, 0x03, 0x03}, 1, 16},
                    PaddingCase{"FullBlockRunWithOneOff",
                                {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x11, 0x10, 0x10, 0x10,
                                 0x10, 0x10, 0x10, 0x10, 0x10},
                                2,
                                32},
                    PaddingCase{"RunOfSeventeen", Bytes(17, 0x11), 2, 32},
                    PaddingCase{"OneByte", {0x01}, 1, 15},
                    PaddingCase{"TwoBytes", {0x02, 0x02}, 1, 14},
                    PaddingCase{"WholeLastBlock", Bytes(16, 0x10), 2, 16},
                    PaddingCase{"FifteenBytes", Bytes(15, 0x0F), 1, 1}),
    [](const auto& info) { return info.param.name; });

// One block that is all padding would leave zero bytes, and that gives null rather than an empty
// buffer.
TEST(SecureDecrypt, BlockOfPaddingOnlyGivesNull) {
  EXPECT_EQ(decrypt(secure_test::raw_encrypt(Bytes(16, 0x10))), nullptr);
}

// Stored forms of the test salt's keystream, computed with `openssl dgst -sha256`.
struct StoredCase {
  const char* stored_hex;
  std::string plain;
};

void PrintTo(const StoredCase& c, std::ostream* os) {
  *os << c.stored_hex;
}

class RevealStored : public testing::TestWithParam<StoredCase> {};

TEST_P(RevealStored, GivesThePlainBytes) {
  // Reveal keeps the length: the first case's 11 stored bytes give an 11-character text.
  Owned plain = reveal(from_hex(GetParam().stored_hex));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(secure_test::bytes_of(*plain), secure_test::from_text(GetParam().plain));
}

// The UTF-8 case shows that reveal works on bytes, not characters. The 41-byte case passes the
// 32-byte digest boundary. The two-byte case uses bytes that are not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Openssl, RevealStored,
    testing::Values(StoredCase{"6fbcd64489d72c598d6044", "machinecode"},
                    StoredCase{"45b8c7ef44cd2c51876a4f6aa2dc8a9f68966ea29643860a",
                               "Ger\xc3\xa4tekennung \xe8\xae\xbe\xe5\xa4\x87\xe7\xa0\x81"},
                    // Longer than one digest: the counter's second block.
                    StoredCase{"56b5d00c91cc20598924436da3ccc457a047f3267bd14bfbba8b1d32e878d4ac"
                               "1f213494f19ff4d242",
                               "The quick brown fox jumps over the lazy d"},
                    StoredCase{"fd23", "\xff\xfe"}));

// Same null rules as secure_encrypt: a null pointer or a zero length gives null.
TEST(SecureReveal, NullOrEmptyInputGivesNull) {
  const std::uint8_t byte = 1;
  EXPECT_EQ(secure_reveal(nullptr, 0), nullptr);
  EXPECT_EQ(secure_reveal(nullptr, 4), nullptr);
  EXPECT_EQ(secure_reveal(&byte, 0), nullptr);
}

// stored_form builds each input with keystream's own layered_xor_decode under the single test
// salt, so the module must follow the same rule from 1 to 38 bytes.
TEST(SecureReveal, StoredFormOfAnyTextRevealsToIt) {
  for (const char* text : {"x", "oaid", "hardwareid", "a longer text that spans two digests!!"}) {
    const Bytes plain = secure_test::from_text(text);
    Owned back = reveal(secure_test::stored_form(plain));
    ASSERT_NE(back, nullptr) << text;
    EXPECT_EQ(secure_test::bytes_of(*back), plain) << text;
  }
}

// Passes by not crashing: freeing null must return without touching memory.
TEST(SecureFree, NullDoesNothing) {
  secure_free(nullptr);
}

TEST(SecureEntryPoints, ServeSeveralThreadsAtOnce) {
  const Bytes plain = secure_test::pattern(333, 5);
  // Encryption under a fixed key and IV is deterministic, so every thread's ciphertext must equal
  // this one made up front.
  Owned reference = encrypt(plain);
  ASSERT_NE(reference, nullptr);
  const Bytes expected = secure_test::bytes_of(*reference);
  // Each thread counts into its own int slot; 200 rounds per thread keep the calls overlapping.
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      pthread_setname_np(pthread_self(), "secure-calls");
      for (int i = 0; i < 200; ++i) {
        Owned cipher = encrypt(plain);
        Owned back = cipher ? decrypt(secure_test::bytes_of(*cipher)) : nullptr;
        // Reveal runs in the same loop, so it overlaps encrypt and decrypt from other threads.
        Owned name = reveal(from_hex("6fbcd64489d72c598d6044"));
        if (!cipher || secure_test::bytes_of(*cipher) != expected || !back ||
            secure_test::bytes_of(*back) != plain || !name ||
            secure_test::bytes_of(*name) != secure_test::from_text("machinecode")) {
          ++failures[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
