// The application-side binding over the module built with the test constants.

#include <gtest/gtest.h>

#include <cstdlib>

#include "secure.hpp"
#include "test_support.hpp"

namespace {

namespace secure = app::secure;
using secure::SecureError;
using secure_test::Bytes;
using secure_test::from_hex;

TEST(SecureBinding, ErrorTexts) {
  EXPECT_EQ(secure::error_text(SecureError::crypto_failure), "Cryptographic operation failed");
  EXPECT_EQ(secure::error_text(SecureError::invalid_input), "Invalid input parameter");
}

// Empty input is rejected as invalid_input in both directions, whereas reveal_string reports
// crypto_failure for it.
TEST(SecureBinding, EmptyInputIsInvalidInput) {
  EXPECT_EQ(secure::encrypt_bytes({}).error(), SecureError::invalid_input);
  EXPECT_EQ(secure::decrypt_bytes({}).error(), SecureError::invalid_input);
}

// 15 and 3 bytes are not whole 16-byte blocks, and 17 pattern bytes are not a multiple of 16
// either; each must fail as crypto_failure.
TEST(SecureBinding, UndecryptableInputIsCryptoFailure) {
  const Bytes data = secure_test::pattern(17, 1);
  EXPECT_EQ(secure::decrypt_bytes(std::span(data).first(15)).error(), SecureError::crypto_failure);
  EXPECT_EQ(secure::decrypt_bytes(data).error(), SecureError::crypto_failure);
  EXPECT_EQ(secure::decrypt_bytes(Bytes{1, 2, 3}).error(), SecureError::crypto_failure);
  // A block that is all padding decrypts to nothing.
  EXPECT_EQ(secure::decrypt_bytes(secure_test::raw_encrypt(Bytes(16, 0x10))).error(),
            SecureError::crypto_failure);
}

// One byte of text gives one 16-byte block; the lengths 15, 16 and 17 sit at the block edge, and
// each must round-trip unchanged.
TEST(SecureBinding, EncryptsLikeOpensslAndRoundTrips) {
  EXPECT_EQ(secure::encrypt_bytes(secure_test::from_text("T")).value(),
            from_hex("77536f8cce22cda04d7a22ce92938418"));
  for (std::size_t len : {1, 15, 16, 17, 255, 4096}) {
    const Bytes plain = secure_test::pattern(len, static_cast<std::uint32_t>(len));
    auto cipher = secure::encrypt_bytes(plain);
    ASSERT_TRUE(cipher) << len;
    EXPECT_EQ(secure::decrypt_bytes(*cipher).value(), plain) << len;
  }
}

// The final byte is 0x00, which is no padding length, so decryption hands back all 32 bytes
// instead of failing.
TEST(SecureBinding, WrongPaddingComesBackWhole) {
  Bytes plain = secure_test::pattern(32, 2);
  plain.back() = 0x00;
  EXPECT_EQ(secure::decrypt_bytes(secure_test::raw_encrypt(plain)).value(), plain);
}

struct RevealCase {
  const char* name;
  Bytes plain;
  bool text;  // whether the bytes are UTF-8
};

// gtest uses this overload to print a case by its name in failure messages.
void PrintTo(const RevealCase& c, std::ostream* os) {
  *os << c.name;
}

class RevealString : public testing::TestWithParam<RevealCase> {};

// The stored form is revealed as text only when the decrypted bytes are valid UTF-8; otherwise the
// result is crypto_failure.
TEST_P(RevealString, GivesTheTextOrCryptoFailure) {
  const RevealCase& c = GetParam();
  auto revealed = secure::reveal_string(secure_test::stored_form(c.plain));
  if (c.text) {
    ASSERT_TRUE(revealed);
    EXPECT_EQ(*revealed, std::string(c.plain.begin(), c.plain.end()));
  } else {
    EXPECT_EQ(revealed.error(), SecureError::crypto_failure);
  }
}

// The valid cases span one- to four-byte sequences and the highest allowed one; the invalid ones
// cover overlong forms, surrogates, the first value past the maximum, cut sequences and bad
// continuation bytes. The name lambda makes each case's name its test name.
INSTANTIATE_TEST_SUITE_P(
    Utf8, RevealString,
    testing::Values(RevealCase{"Ascii", secure_test::from_text("machinecode"), true},
                    RevealCase{"TwoAndThreeByte", secure_test::from_text("\xc3\xa4\xe8\xae\xbe"),
                               true},
                    RevealCase{"FourByte", {0xF0, 0x9F, 0x98, 0x80}, true},
                    RevealCase{"Highest", {0xF4, 0x8F, 0xBF, 0xBF}, true},
                    RevealCase{"NotUtf8", {0xFF, 0xFE}, false},
                    RevealCase{"LoneContinuation", {0x61, 0x80}, false},
                    RevealCase{"Overlong", {0xC0, 0x80}, false},
                    RevealCase{"OverlongThreeByte", {0xE0, 0x80, 0xAF}, false},
                    RevealCase{"Surrogate", {0xED, 0xA0, 0x80}, false},
                    RevealCase{"AboveMax", {0xF4, 0x90, 0x80, 0x80}, false},
                    RevealCase{"Truncated", {0xE2, 0x82}, false},
                    RevealCase{"BadSecondContinuation", {0xE2, 0x82, 0x41}, false}),
    [](const auto& info) { return info.param.name; });

TEST(SecureBinding, RevealOfEmptyInputIsCryptoFailure) {
  EXPECT_EQ(secure::reveal_string({}).error(), SecureError::crypto_failure);
}

// Both the record and its data come from malloc, and releasing them is left to take_buffer.
SecureBuffer* make_record(std::uint8_t* data, std::size_t len) {
  auto* record = static_cast<SecureBuffer*>(std::malloc(sizeof(SecureBuffer)));
  record->data = data;
  record->len = len;
  return record;
}

// The sanitizer build reports any record that take_buffer fails to release.
TEST(SecureBinding, TakeBufferHandsTheRecordOnAndReleasesIt) {
  // A null record and a record with null data both fail as crypto_failure.
  EXPECT_EQ(secure::take_buffer(nullptr).error(), SecureError::crypto_failure);
  EXPECT_EQ(secure::take_buffer(make_record(nullptr, 4)).error(), SecureError::crypto_failure);

  // A zero-length record still gets a real one-byte allocation, so there is a pointer to release;
  // it yields empty bytes.
  auto* empty = static_cast<std::uint8_t*>(std::malloc(1));
  auto none = secure::take_buffer(make_record(empty, 0));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto* three = static_cast<std::uint8_t*>(std::malloc(3));
  three[0] = 7;
  three[1] = 8;
  three[2] = 9;
  EXPECT_EQ(secure::take_buffer(make_record(three, 3)).value(), (Bytes{7, 8, 9}));
}

}  // namespace
