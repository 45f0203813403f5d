#pragma once

#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace app::utils::crypto {

// Bytes read at a time by the file digest.
inline constexpr std::size_t kDigestBlock = 1024 * 1024;

// SHA-256 of the file's content as 64 lower-case hexadecimal digits, read
// from the start in blocks of kDigestBlock bytes; the system's error text
// when the file cannot be opened or read.
Result<std::string> file_sha256(const std::filesystem::path& path);

}  // namespace app::utils::crypto
