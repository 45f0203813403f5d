#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.hpp"
#include "platform/runtime.hpp"

// The recovery of a core after an unexpected exit, shared by the main and
// the extra core.
namespace app::clash::core {

inline constexpr std::chrono::seconds kRecoverDelay{6};

// What one recovery attempt did: nothing when no start was due, else the
// start's outcome.
using RecoverAttempt = std::function<std::optional<Result<>>()>;

// Waits the recovery delay, then makes the attempt. A failed start is logged
// twice ("failed to recover clash core", then its text) and `again` follows,
// which schedules the next attempt while the core is still wanted.
platform::Task<> recover_later(std::string target, RecoverAttempt attempt,
                               std::function<void()> again);

// Logs "recover clash core" and starts the core.
Result<> recover_start(const std::string& target, const std::function<Result<>()>& start);

}  // namespace app::clash::core
