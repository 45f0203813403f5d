#pragma once

// A test that starts the application gets a network of its own, so that the
// fixed single-instance port 127.0.0.1:12351 is its alone, and a private copy
// of the bundle's Resources folder, where the application keeps its pid
// files. Tests that use it run beside any other instance on the machine.

#include <cstdint>
#include <optional>
#include <string>

namespace test {

// What a test prints when it cannot have its own network; the test run
// counts such a test as skipped.
inline constexpr const char* kNoOwnNetwork = "no network namespace of its own: ";

// Moves this process into a network namespace of its own with the loopback
// interface up, and into a mount namespace where the bundle's Resources
// folder is a private copy. Must run before the process starts a thread.
// Runs once; later calls give the first outcome. Gives the reason when the
// system does not allow it.
std::optional<std::string> enter_own_network();

// Whether enter_own_network succeeded.
bool in_own_network();

// "127.0.0.1:<port> is taken by another program" when a TCP listener cannot
// bind it there, otherwise nothing.
std::optional<std::string> port_taken(uint16_t port);

}  // namespace test
