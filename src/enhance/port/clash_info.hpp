#pragma once

#include <cstdint>
#include <string>

#include "enhance/port/port.hpp"

namespace app::enhance::port {

// One core's identity for a run: its mixed port, controller address and the
// secret that REST and traffic callers present. Never logged.
struct ClashInfo {
  uint16_t mixed_port = 0;
  std::string controller;  // "127.0.0.1:" and the controller port
  std::string secret;      // 32 characters of A-Z, a-z, 0-9
};

// The main core's record from a cache: mixed port, then controller port.
ClashInfo make_main_info(PortCache& cache);
// The extra core's record from a cache: mixed port, then controller port.
ClashInfo make_extra_info(PortCache& cache);

// A process-wide record, created from the process-wide cache by its first
// reader and read without a lock afterwards.
class LazyClashInfo {
 public:
  enum class Core { Main, Extra };
  explicit constexpr LazyClashInfo(Core core) : core_(core) {}

  const ClashInfo& operator*() const;
  const ClashInfo* operator->() const { return &**this; }

 private:
  Core core_;
};

inline constexpr LazyClashInfo CLASH_INFO{LazyClashInfo::Core::Main};
inline constexpr LazyClashInfo CLASH_EXTRA_INFO{LazyClashInfo::Core::Extra};

// 32 characters drawn uniformly from A-Z, a-z, 0-9 with the thread's
// cryptographic generator.
std::string random_string();

}  // namespace app::enhance::port
