#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/result.hpp"

namespace plugins_qt {

// A redirect listener the tests leave open; the exit must close it.
extern std::atomic<uint16_t> open_port;

bool accepts(uint16_t port);
// The status of a GET on 127.0.0.1.
platform::Result<unsigned> http_get(uint16_t port, const std::string& target);

}  // namespace plugins_qt
