// Strings that the build stores obfuscated reveal to their texts.

#include <gtest/gtest.h>

#include <algorithm>

#include "secure.hpp"
#include "secure_test/stored_names.hpp"

namespace {

TEST(SecureStoredStrings, RevealToTheirTexts) {
  EXPECT_EQ(app::secure::reveal_string(kStoredMachinecode).value(), "machinecode");
  EXPECT_EQ(app::secure::reveal_string(kStoredUtf8).value(),
            "Ger\xc3\xa4tekennung \xe8\xae\xbe\xe5\xa4\x87\xe7\xa0\x81");
}

TEST(SecureStoredStrings, StoredFormIsNotThePlainText) {
  const std::string plain = "machinecode";
  ASSERT_EQ(kStoredMachinecode.size(), plain.size());
  EXPECT_FALSE(std::equal(plain.begin(), plain.end(), kStoredMachinecode.begin()));
  // The stored form computed with `openssl dgst -sha256` for the test salt.
  const std::array<std::uint8_t, 11> expected{0x6f, 0xbc, 0xd6, 0x44, 0x89, 0xd7,
                                              0x2c, 0x59, 0x8d, 0x60, 0x44};
  EXPECT_EQ(kStoredMachinecode, expected);
}

}  // namespace
