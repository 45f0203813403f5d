/*
 * Performs the orderly exit. Each clean-up failure is logged and the next step still runs, ending
 * with _Exit(0).
 */
#include "utils/app.hpp"

#include <cstdlib>

#include "clash/core/core_manager.hpp"
#include "core/handle.hpp"
#include "core/sysopt.hpp"
#include "enhance/setting.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"

namespace app::utils::app {

void clean_and_exit() {
  auto log = platform::log::get("app::utils::app");
  log->info("app clean_and_exit");
  if (auto r = enhance::setting::save_window_position(Handle::global().app_handle); !r) {
    log->error("{}", r.error());
  }
  core::sysopt::disable_guard();
  if (auto r = core::sysopt::set_system_proxy(false, ""); !r) log->error("{}", r.error());
  // Stopping the core is skipped when the manager was never created, for example on an exit before
  // its set-up step.
  if (clash::core::CoreManager::created()) {
    if (auto r = clash::core::CoreManager::global().stop(); !r) log->error("{}", r.error());
  }
  platform::process::end_all();
  platform::log::flush();
  // No destructors: worker threads are still running.
  std::_Exit(0);
}

}  // namespace app::utils::app
