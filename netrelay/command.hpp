#pragma once

#include <string>
#include <vector>

#include "netrelay/error.hpp"

namespace netrelay {

// Runs `program`, looked up through PATH, with exactly `args` (no shell),
// and waits for it to end (platform::command::run). The result is its
// standard output as bytes; standard error and the exit status are not
// looked at. A program that cannot be started fails with Io.
Result<std::string> run_command(const std::string& program, const std::vector<std::string>& args);

}  // namespace netrelay
