#include "clash/config/manager_extra/manager_extra.hpp"
#include "clash/core_extra/core_extra_manager.hpp"
#include "enhance/port/clash_info.hpp"
#include "platform/log.hpp"

namespace app::clash::core_extra {

platform::Task<> CoreExtraManager::start() {
  auto log = platform::log::get("app::clash::core_extra");
  // Held here until the update has ended: the update reads it in place.
  const std::optional<Servers> no_servers;
  auto updating = config::manager_extra::update_clash_extra_config(
      no_servers, false, *enhance::port::CLASH_EXTRA_INFO);
  if (auto updated = co_await std::move(updating); !updated) log->error("{}", updated.error());
  if (auto started = global().run_core(); !started) log->error("{}", started.error());
}

}  // namespace app::clash::core_extra
