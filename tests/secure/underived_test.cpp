// A module whose salt list comes out empty: the key material and IV cannot be
// built, and every entry point gives null rather than working without them.

#include <gtest/gtest.h>
#include <secure_native.h>

#include <vector>

#include "secure.hpp"

namespace {

using app::secure::SecureError;

TEST(SecureUnderived, EveryOperationFails) {
  const std::vector<std::uint8_t> data(32, 0x41);
  EXPECT_EQ(secure_encrypt(data.data(), data.size()), nullptr);
  EXPECT_EQ(secure_decrypt(data.data(), data.size()), nullptr);
  EXPECT_EQ(secure_reveal(data.data(), data.size()), nullptr);

  EXPECT_EQ(app::secure::encrypt_bytes(data).error(), SecureError::crypto_failure);
  EXPECT_EQ(app::secure::decrypt_bytes(data).error(), SecureError::crypto_failure);
  EXPECT_EQ(app::secure::reveal_string(data).error(), SecureError::crypto_failure);
  // Empty input is still reported as such.
  EXPECT_EQ(app::secure::encrypt_bytes({}).error(), SecureError::invalid_input);
}

}  // namespace
