#pragma once

#include <string>
#include <vector>

#include "netrelay/error.hpp"

namespace netrelay {

// Runs `program`, looked up through PATH, with exactly `args` (no shell),
// standard input and error on /dev/null, and waits for it to end. The
// result is its standard output as bytes; the exit status is not looked at.
// A program that cannot be started fails with Io.
Result<std::string> run_command(const std::string& program, const std::vector<std::string>& args);

}  // namespace netrelay
