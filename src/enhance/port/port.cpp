/*
 * Finds free local ports by briefly binding test sockets, and remembers one port per role for the
 * process. A choice first draws random ports from a fixed range and tests each with TCP and UDP
 * binds on both address families. It then asks the system for ports through port-0 listeners.
 * PortSource supplies both candidate streams, so they can be replaced. PortCache makes choices one
 * at a time under its cell, keeps out the singleton port and the ports of other roles, and falls
 * back to a fixed port per role.
 */
#include "enhance/port/port.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/fd.hpp"
#include "platform/log.hpp"

namespace app::enhance::port {

namespace {

constexpr const char* kTarget = "app::enhance::port";

enum class Family { V6, V4 };

// A socket closed when it goes out of scope.
using Socket = platform::Fd;

// Binds to the unspecified address of the family; the IPv6 socket keeps the
// system's dual-stack default.
bool bind_any(const Socket& s, Family family, uint16_t port) {
  if (family == Family::V6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(port);
    return ::bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  return ::bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

int domain(Family family) {
  return family == Family::V6 ? AF_INET6 : AF_INET;
}

std::optional<uint16_t> local_port(const Socket& s) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
  // getsockname reports the socket's real family; the port is converted from network byte order.
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

// A TCP listener made the standard way (address reuse on, backlog 128);
// gives the bound port, closed again at once.
std::optional<uint16_t> tcp_listen(Family family, uint16_t port) {
  Socket s(::socket(domain(family), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return std::nullopt;
  const int on = 1;
  // SO_REUSEADDR lets the bind succeed on a port whose old connections linger in TIME_WAIT.
  if (::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return std::nullopt;
  if (!bind_any(s, family, port) || ::listen(s.get(), 128) != 0) return std::nullopt;
  // The Fd closes the socket on return, so the port is only a candidate and is not reserved.
  return local_port(s);
}

bool udp_bind(Family family, uint16_t port) {
  Socket s(::socket(domain(family), SOCK_DGRAM | SOCK_CLOEXEC, 0));
  return s.valid() && bind_any(s, family, port);
}

bool udp_free(uint16_t port) {
  // Each bind's socket is closed before the next, so the IPv6 test cannot block the IPv4 one.
  return udp_bind(Family::V6, port) && udp_bind(Family::V4, port);
}

std::mt19937& thread_generator() {
  // Seeded once per thread from std::random_device.
  thread_local std::mt19937 generator{std::random_device{}()};
  return generator;
}

bool excluded(std::span<const uint16_t> exclusions, uint16_t port) {
  return std::ranges::find(exclusions, port) != exclusions.end();
}

}  // namespace

PortSource PortSource::system() {
  return PortSource{
      .draw =
          [] {
            // The distribution's upper bound is inclusive, so draws span 15000 to 24999.
            std::uniform_int_distribution<int> range(kRandomFirst, kRandomEnd - 1);
            return static_cast<uint16_t>(range(thread_generator()));
          },
      .os_assigned = []() -> std::optional<uint16_t> {
        // IPv4 is asked only when the IPv6 listener fails.
        if (auto port = tcp_listen(Family::V6, 0)) return port;
        return tcp_listen(Family::V4, 0);
      },
  };
}

bool is_port_free(uint16_t port) {
  // The checks stop at the first bind that fails.
  return tcp_listen(Family::V6, port) && tcp_listen(Family::V4, port) && udp_free(port);
}

std::optional<uint16_t> pick_free_port(std::span<const uint16_t> exclusions) {
  return pick_free_port(exclusions, PortSource::system());
}

std::optional<uint16_t> pick_free_port(std::span<const uint16_t> exclusions,
                                       const PortSource& source) {
  for (int i = 0; i < kTries; ++i) {
    uint16_t port = source.draw();
    // A redraw is not a try.
    while (excluded(exclusions, port)) port = source.draw();
    if (is_port_free(port)) return port;
  }
  for (int i = 0; i < kTries; ++i) {
    const auto port = source.os_assigned();
    // The system-assigned port already passed a TCP listen on one family, so only UDP is tested.
    // An excluded or missing port still uses up a try.
    if (!port || excluded(exclusions, *port)) continue;
    if (udp_free(*port)) return port;
  }
  return std::nullopt;
}

uint16_t fallback_port(PortRole role) {
  switch (role) {
    case PortRole::MainMixed:
      return 7902;
    case PortRole::MainController:
      return 9102;
    case PortRole::ExtraMixed:
      return 7903;
    case PortRole::ExtraController:
      return 9103;
  }
  // Reached only by a value outside the four roles.
  return 0;
}

PortCache::PortCache(PortSource source) : source_(std::move(source)), ports_("port cache") {}

uint16_t PortCache::choose(PortRole role) {
  const auto index = static_cast<std::size_t>(role);
  auto ports = ports_.lock(kTarget);
  // The wait ran out (logged by the cell): the role's fixed port, not stored.
  if (!ports) return fallback_port(role);
  auto& slots = **ports;
  // A stored role returns the same port on every later call.
  if (slots[index]) return *slots[index];

  // The single-instance port is never handed to a core.
  std::vector<uint16_t> exclusions{kSingletonPort};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i != index && slots[i]) exclusions.push_back(*slots[i]);
  }
  // For example, choosing MainController after MainMixed stored 18000 excludes {12351, 18000}. The
  // fallback is stored too, so later calls agree with this one.
  const uint16_t port = pick_free_port(exclusions, source_).value_or(fallback_port(role));
  slots[index] = port;
  return port;
}

PortCache& port_cache() {
  // Allocated once and never deleted, so no destructor runs at exit.
  static auto* cache = new PortCache;
  return *cache;
}

uint16_t get_mixed_port() {
  return port_cache().choose(PortRole::MainMixed);
}

}  // namespace app::enhance::port
