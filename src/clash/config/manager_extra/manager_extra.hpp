#pragma once

#include <optional>

#include "clash/servers.hpp"
#include "enhance/port/clash_info.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

// The extra core's configuration: the server list without groups, its only
// rule MATCH to DIRECT; written, proved, renamed and reloaded like the main
// core's.
namespace app::clash::config::manager_extra {

// Updates of the extra core run one after another. `inbound` is true for
// every route but 0.
platform::Task<Result<>> update_clash_extra_config(std::optional<Servers> servers, bool inbound,
                                                   enhance::port::ClashInfo info);

}  // namespace app::clash::config::manager_extra
