// The encrypt and decrypt methods on their JSON byte lists.

#include "hybrid/secure_json.hpp"

#include <gtest/gtest.h>

#include "decrypt.hpp"
#include "hybrid/byte_list.hpp"

namespace {

using app::hybrid::decrypt_bytes_json;
using app::hybrid::encrypt_bytes_json;

TEST(SecureJson, EncryptionMatchesOpenSslAndDecryptsBack) {
  // Lengths on and around 16 and 32 exercise the edge cases of the byte count, alongside a length
  // that spans many.
  for (std::size_t len : {1u, 15u, 16u, 17u, 31u, 300u}) {
    std::vector<std::uint8_t> plain(len);
    // i * 37 + 11 is truncated to a byte, which gives varied values rather than a plain ramp.
    for (std::size_t i = 0; i < len; ++i) plain[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const auto cipher = encrypt_bytes_json(app::hybrid::byte_list_json(plain));
    ASSERT_TRUE(cipher.has_value()) << cipher.error();
    // The ciphertext must equal test_encrypt's output byte for byte.
    EXPECT_EQ(methods_test::bytes_of_json(*cipher), methods_test::test_encrypt(plain)) << len;
    const auto back = decrypt_bytes_json(*cipher);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, app::hybrid::byte_list_json(plain));
  }
}

// An empty list is invalid input on both sides, even with spaces inside. A list that can't be
// decrypted gives the generic failure. Malformed JSON gives a parser message that includes a
// position.
TEST(SecureJson, ErrorTexts) {
  EXPECT_EQ(encrypt_bytes_json("[]").error(), "Invalid input parameter");
  EXPECT_EQ(decrypt_bytes_json(" [ ] ").error(), "Invalid input parameter");
  EXPECT_EQ(decrypt_bytes_json("[1,2,3]").error(), "Cryptographic operation failed");
  for (const char* bad : {"[256]", "[-1]", "[1.5]", "{}", "\"[1]\"", "[1,]", "[1] 2", ""}) {
    const auto e = encrypt_bytes_json(bad);
    ASSERT_FALSE(e.has_value()) << bad;
    EXPECT_NE(e.error().find(" at line "), std::string::npos) << bad << ": " << e.error();
  }
}

TEST(SecureJson, OutputIsCompact) {
  // Output is written without whitespace, whatever spacing the input had.
  const auto back = decrypt_bytes_json(*encrypt_bytes_json("[ 0 , 255 , 7 ]"));
  EXPECT_EQ(back.value(), "[0,255,7]");
}

}  // namespace
