#include <pwd.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "hybrid/device_sources.hpp"

// Off macOS there is no IOKit registry, sysctl name or macOS user database:
// the same facts come from this platform's own places.
namespace app::hybrid {

namespace {

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

// The DMI product UUID when this user may read it, else the machine id.
std::optional<std::string> read_platform_uuid() {
  for (const char* path :
       {"/sys/class/dmi/id/product_uuid", "/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    auto text = read_file(path);
    if (text && !blank(*text)) return text;
  }
  return std::nullopt;
}

std::optional<utsname> read_uname() {
  utsname names{};
  if (::uname(&names) != 0) return std::nullopt;
  return names;
}

// A field of utsname up to its first zero byte.
template <std::size_t N>
std::string field_text(const char (&field)[N]) {
  return std::string(field, ::strnlen(field, N));
}

std::optional<std::string> read_kernel_name() {
  auto names = read_uname();
  if (!names) return std::nullopt;
  return field_text(names->sysname);
}

std::optional<std::string> read_kernel_release() {
  auto names = read_uname();
  if (!names) return std::nullopt;
  return field_text(names->release);
}

std::optional<std::string> read_env_user() {
  const char* value = std::getenv("USER");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The account walk shares one process-wide cursor; nothing else in the
// process walks the accounts.
// NOLINTBEGIN(concurrency-mt-unsafe)
std::vector<UserAccount> read_user_accounts() {
  std::vector<UserAccount> out;
  ::setpwent();
  for (;;) {
    errno = 0;
    const passwd* entry = ::getpwent();
    if (entry == nullptr) {
      if (errno == EINTR) continue;
      break;
    }
    out.push_back({entry->pw_name ? entry->pw_name : "", entry->pw_uid,
                   entry->pw_shell ? entry->pw_shell : ""});
  }
  ::endpwent();
  return out;
}
// NOLINTEND(concurrency-mt-unsafe)

}  // namespace

DeviceSources DeviceSources::system() {
  DeviceSources sources;
  sources.platform_uuid = read_platform_uuid;
  sources.kernel_name = read_kernel_name;
  sources.kernel_release = read_kernel_release;
  sources.env_user = read_env_user;
  sources.user_accounts = read_user_accounts;
  return sources;
}

}  // namespace app::hybrid
