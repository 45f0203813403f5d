#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace platform::command {

// What a finished command left.
struct Output {
  std::string out;            // standard output, as bytes
  std::string err;            // standard error, as bytes
  std::optional<int> code;    // exit status
  std::optional<int> signal;  // signal that ended it
  bool succeeded() const { return code == 0; }
};

// Runs `program` with exactly `args` (no shell) and waits for it to end; a
// program without a "/" is looked up through PATH. Standard input is
// /dev/null, both outputs are collected whole, the signal state and the other
// descriptors are those of every child (process.hpp). Fails with the system's
// text when the program cannot be started or its output cannot be read.
Result<Output> run(const std::string& program, const std::vector<std::string>& args);

// Whether the system would take `program` with `args` and this process's
// environment: the whole list and each argument within the kernel's limits.
// Fails with "the argument list of <program> is <n> bytes, more than the
// system takes (<limit>)" or "an argument of <program> is <n> bytes, more than
// the system takes (<limit>)".
Result<> check_argument_size(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform::command
