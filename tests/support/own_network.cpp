/*
 * Puts the test process into new network and mount namespaces, brings loopback up there and, when
 * the build names one, replaces the Resources folder with a tmpfs copy of itself. enter runs these
 * steps in order and returns the reason of the first step that fails. outcome keeps that result in
 * a function-local static, so later calls of enter_own_network return it and try nothing again.
 * entered records success for in_own_network. port_taken probes a loopback port by binding it.
 */
#include "own_network.hpp"

#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace test {

namespace {

namespace fs = std::filesystem;

std::string sys_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Namespaces are per thread: a thread started before would stay outside.
std::optional<std::string> single_threaded() {
  std::error_code ec;
  // Each entry in /proc/self/task is one thread of this process.
  const auto threads =
      std::distance(fs::directory_iterator("/proc/self/task", ec), fs::directory_iterator());
  if (ec) return "cannot count the threads: " + ec.message();
  if (threads != 1) return "the test runs " + std::to_string(threads) + " threads already";
  return std::nullopt;
}

std::optional<std::string> loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return sys_error("socket");
  ifreq ifr{};
  // At most IFNAMSIZ - 1 characters are copied, so the zero-filled struct keeps its terminating
  // null.
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  std::optional<std::string> error;
  if (::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
    error = sys_error("loopback flags");
  } else {
    // The current flags are read first, so setting IFF_UP keeps all the others.
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) error = sys_error("loopback up");
  }
  ::close(fd);
  return error;
}

// The application writes its pid files into the bundle's Resources folder:
// here that folder becomes a memory file system holding a copy of what the
// build put there, seen by this process and its children alone.
std::optional<std::string> private_resources(const fs::path& resources) {
  std::error_code ec;
  // A folder that does not exist needs nothing done.
  if (!fs::is_directory(resources, ec)) return std::nullopt;
  // Making every mount private keeps the tmpfs below inside this mount namespace instead of
  // spreading to the outer one.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return sys_error("private mounts");
  }
  // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable string.
  std::string pattern = (fs::temp_directory_path() / "vorabay-resources-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return sys_error("temporary folder");
  const fs::path copy = pattern;
  const auto how = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
  std::optional<std::string> error;
  // The original is copied aside before the mount hides it, then copied back onto the empty tmpfs.
  fs::copy(resources, copy, how, ec);
  if (ec) {
    error = "copy of " + resources.string() + ": " + ec.message();
  } else if (::mount("vorabay-resources", resources.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                     "mode=0755") != 0) {
    error = sys_error("memory file system on " + resources.string());
  } else {
    fs::copy(copy, resources, how, ec);
    if (ec) error = "copy into " + resources.string() + ": " + ec.message();
  }
  // The temporary copy is removed on every path, failed or not.
  fs::remove_all(copy, ec);
  return error;
}

std::optional<std::string> enter() {
  if (auto why = single_threaded()) return why;
  // The thread check comes first, because unshare changes only the calling thread.
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    const bool refused = errno == EPERM;
    return sys_error("unshare") + (refused ? " (it takes root or CAP_SYS_ADMIN)" : "");
  }
  if (auto why = loopback_up()) return why;
#ifdef VORABAY_RESOURCES_DIR
  if (auto why = private_resources(VORABAY_RESOURCES_DIR)) return why;
#endif
  return std::nullopt;
}

const std::optional<std::string>& outcome() {
  // A function-local static makes enter run once, even if the first calls come from several
  // threads at the same time.
  static const std::optional<std::string> first = enter();
  return first;
}

bool entered = false;

}  // namespace

std::optional<std::string> enter_own_network() {
  const auto& why = outcome();
  // Set again on every call from the stored outcome.
  entered = !why;
  return why;
}

bool in_own_network() {
  return entered;
}

std::optional<std::string> port_taken(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return sys_error("socket");
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The socket is closed right away. The answer reflects only the moment of the probe.
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  if (free) return std::nullopt;
  return "127.0.0.1:" + std::to_string(port) + " is taken by another program";
}

}  // namespace test
