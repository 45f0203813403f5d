/*
 * Carries out the delayed recovery of a core after it exits unexpectedly. The caller supplies the
 * attempt and the follow-up.
 */
#include "clash/core/recovery.hpp"

#include "platform/clock.hpp"
#include "platform/log.hpp"

namespace app::clash::core {

platform::Task<> recover_later(std::string target, RecoverAttempt attempt,
                               std::function<void()> again) {
  co_await platform::sleep_for(kRecoverDelay);
  const auto outcome = attempt();
  // "No start was due" and "started" both end the task here. Only a failed start is logged and
  // calls `again`.
  if (!outcome || *outcome) co_return;
  auto log = platform::log::get(target);
  log->error("failed to recover clash core");
  log->error("{}", outcome->error());
  again();
}

Result<> recover_start(const std::string& target, const std::function<Result<>()>& start) {
  platform::log::get(target)->info("recover clash core");
  return start();
}

}  // namespace app::clash::core
