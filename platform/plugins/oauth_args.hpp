#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/result.hpp"

namespace platform::plugins {

// The port an "oauth.*" command names by "port": 1 to 65535 when it is
// required, otherwise 0 to 65535 with 0 when none is given (the system picks).
// Errors start with the command.
Result<std::uint16_t> read_oauth_port(const std::string& command, const nlohmann::json& args,
                                      bool required);

}  // namespace platform::plugins
