#pragma once

#include <optional>

#include "core/hybrid/bridge_state.hpp"

// The bodies of the page's state events: each reads its parameter and hands
// the value to the matching listener list; none sends progress.
namespace app::hybrid {

using core::hybrid::HybridValue;
using core::hybrid::MethodReturn;
using core::hybrid::ProgressCallback;

// "native::event::clash::startedChanged": Boolean.
Result<MethodReturn> clash_started_changed(std::optional<HybridValue> param, ProgressCallback);
// "native::event::clash::enableTunChanged": Boolean.
Result<MethodReturn> clash_enable_tun_changed(std::optional<HybridValue> param, ProgressCallback);
// "native::event::clash::modeChanged": String, a mode name.
Result<MethodReturn> clash_mode_changed(std::optional<HybridValue> param, ProgressCallback);
// "native::event::server::changed": String, JSON of the servers.
Result<MethodReturn> server_changed(std::optional<HybridValue> param, ProgressCallback);
// "native::event::server::activeChanged": String, JSON of the active server, or no value.
Result<MethodReturn> server_active_changed(std::optional<HybridValue> param, ProgressCallback);
// "native::event::core::nodeDelayChanged": String, JSON of one delay result.
Result<MethodReturn> core_node_delay_changed(std::optional<HybridValue> param, ProgressCallback);

}  // namespace app::hybrid
