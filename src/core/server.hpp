#pragma once

#include <cstdint>
#include <string>

#include "enhance/port/port.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "platform/shell.hpp"

namespace app::core::server {

// The single-instance port lives with the port choice, which leaves it out.
using enhance::port::kSingletonPort;
// The instance answer: what the route serves and the probe compares with.
inline constexpr std::string_view kInstanceAnswer = "ok";

// Whether a listener on 127.0.0.1:port can be bound right now.
bool port_is_free(uint16_t port);

// Asks a running instance; "app exists" when it answered, another error when
// the port could not be talked to, success when something else answered.
platform::Task<Result<>> check_singleton(uint16_t port);

// Serves "/singleton/exist" on 127.0.0.1:port until the process exits.
platform::Task<> run_singleton_server(platform::AppHandle handle, uint16_t port);

std::string singleton_exist_route(platform::AppHandle handle);

}  // namespace app::core::server
