#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "platform/lock.hpp"

namespace app::enhance::port {

// Random tries draw from [kRandomFirst, kRandomEnd).
inline constexpr uint16_t kRandomFirst = 15000;
inline constexpr uint16_t kRandomEnd = 25000;
inline constexpr int kTries = 10;
// The single-instance server's port (served by core::server); the port
// choice of the cores leaves it out.
inline constexpr uint16_t kSingletonPort = 12351;

// Where a choice gets its candidates; tests replace either part.
struct PortSource {
  // One random try's port: uniform over the range with the thread's generator.
  std::function<uint16_t()> draw;
  // One operating-system try: the port a TCP listener on [::], else on
  // 0.0.0.0, got for port 0; none when both binds fail.
  std::function<std::optional<uint16_t>()> os_assigned;

  static PortSource system();
};

// Free when a TCP listener and a UDP socket bind to it on [::] and on 0.0.0.0.
bool is_port_free(uint16_t port);

// 10 random tries, then 10 operating-system tries; none when all fail.
std::optional<uint16_t> pick_free_port(std::span<const uint16_t> exclusions);
std::optional<uint16_t> pick_free_port(std::span<const uint16_t> exclusions,
                                       const PortSource& source);

// The four ports of a run, each chosen once.
enum class PortRole : std::size_t { MainMixed, MainController, ExtraMixed, ExtraController };

// Used without any test when no free port is found.
uint16_t fallback_port(PortRole role);

class PortCache {
 public:
  explicit PortCache(PortSource source = PortSource::system());

  // The stored port of the role, or a new choice that excludes 12351 and
  // every port stored before it.
  uint16_t choose(PortRole role);

 private:
  PortSource source_;
  platform::Cell<std::array<std::optional<uint16_t>, 4>> ports_;
};

// The process-wide cache.
PortCache& port_cache();

// The main core's mixed port, chosen on the first call.
uint16_t get_mixed_port();

}  // namespace app::enhance::port
