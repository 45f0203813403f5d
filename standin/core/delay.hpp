#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "standin/core/net.hpp"
#include "standin/core/state.hpp"

// The delay test. This core speaks no proxy protocol, so a proxy's delay is
// the time of a TCP connection to its server and port. DIRECT's is the time
// of an HTTP HEAD of the test url (for an https url, of the TCP connection to
// its host: no TLS handshake). REJECT always fails.
namespace standin::core {

struct DelayTarget {
  enum class Kind { direct, reject, server };
  Kind kind = Kind::direct;
  std::string host;
  std::uint16_t port = 0;
};

// What a name is measured as; a group stands for its current member.
// None when the name is unknown.
std::optional<DelayTarget> delay_target(const CoreState& state, std::string_view name);

struct DelayOutcome {
  enum class Kind { ok, timeout, failed };
  Kind kind = Kind::failed;
  std::int64_t delay_ms = 0;  // ok only; whole milliseconds, at least 1
};

net::awaitable<DelayOutcome> measure_delay(DelayTarget target, std::string url,
                                           std::chrono::milliseconds timeout);

}  // namespace standin::core
