/*
 * Computes a file's SHA-256 with OpenSSL's EVP digest, reading through a raw descriptor that
 * platform::Fd closes on return.
 */
#include "utils/crypto.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "platform/fd.hpp"
#include "utils/hex.hpp"

namespace app::utils::crypto {

namespace {

std::string os_error(int code) {
  return std::system_category().message(code);
}

}  // namespace

Result<std::string> file_sha256(const std::filesystem::path& path) {
  const platform::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = file.get();
  // A failed open gives -1, and errno's text is returned.
  if (fd < 0) return fail(os_error(errno));
  const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail("cannot start a SHA-256 digest");
  }
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<unsigned char> block(kDigestBlock);
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      // A read interrupted by a signal is retried rather than treated as an error.
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    // Zero bytes read means end of file; an empty file hashes to the digest of no input.
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  return hex::encode(std::span<const unsigned char>(digest, size));
}

}  // namespace app::utils::crypto
