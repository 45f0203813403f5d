#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "clash/servers.hpp"
#include "enhance/port/clash_info.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

// The extra core's configuration: the server list without groups, its only
// rule MATCH to DIRECT; written, proved, renamed and reloaded like the main
// core's.
namespace app::clash::config::manager_extra {

// Updates of the extra core run one after another. `inbound` is true for
// every route but 0. The server list is read where it is, not copied: the
// caller keeps it until the task has ended, so a temporary is refused.
platform::Task<Result<>> update_clash_extra_config(const std::optional<Servers>& servers,
                                                   bool inbound, enhance::port::ClashInfo info);
platform::Task<Result<>> update_clash_extra_config(std::optional<Servers>&& servers, bool inbound,
                                                   enhance::port::ClashInfo info) = delete;

// The extra core's document and its rule: the text that the update installs.
std::string extra_document(const std::optional<Servers>& servers, bool inbound,
                           const enhance::port::ClashInfo& info);

}  // namespace app::clash::config::manager_extra
