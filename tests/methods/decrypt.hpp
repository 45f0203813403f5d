#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace methods_test {

// AES-256-CBC with PKCS#7 padding under the test key and IV, straight
// through OpenSSL: the counterpart the methods' output is checked against.
std::vector<std::uint8_t> test_decrypt(const std::vector<std::uint8_t>& cipher);
std::vector<std::uint8_t> test_encrypt(const std::vector<std::uint8_t>& plain);

// The byte list of a JSON text such as "[1,2,3]".
std::vector<std::uint8_t> bytes_of_json(const std::string& json);

}  // namespace methods_test
