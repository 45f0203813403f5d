#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/log.hpp"
#include "platform/result.hpp"

// A core left over from a previous run, found through its pid file.
namespace app::clash::core {

// An unsigned 32-bit decimal number, untrimmed, an optional leading "+".
Result<uint32_t> parse_pid(std::string_view text);

// Kills the process named by the pid file when its executable path, or else
// its name, contains "core". A missing file, an unreadable or malformed one
// (logged), or a process without an executable path kills nothing.
void kill_leftover_core(const std::filesystem::path& pid_path, const platform::log::Logger& log);

}  // namespace app::clash::core
