#pragma once

#include <optional>

#include "core/hybrid/bridge_state.hpp"

// The bodies of the bridge methods that drive the proxy cores. Deferred ones
// check and read their parameter at once and do the work in a task.
namespace app::hybrid {

using core::hybrid::HybridValue;
using core::hybrid::MethodReturn;
using core::hybrid::ProgressCallback;

// "native::clash::config::isRuleValid": String, the rule file's path.
Result<MethodReturn> clash_config_is_rule_valid(std::optional<HybridValue> param, ProgressCallback);
// "native::clash::config::isConfigValid": true, or false with a warn line.
Result<MethodReturn> clash_config_is_config_valid(std::optional<HybridValue> param,
                                                  ProgressCallback);
// "native::clash::config::updateConfig": String, JSON UpdateConfigParams.
Result<MethodReturn> clash_config_update_config(std::optional<HybridValue> param, ProgressCallback);
// "native::clash::core::start"
Result<MethodReturn> clash_core_start(std::optional<HybridValue> param, ProgressCallback);
// "native::clash::core::stop"
Result<MethodReturn> clash_core_stop(std::optional<HybridValue> param, ProgressCallback);
// "native::clash::core::restartCoreIfRunning": never makes a stopped core wanted.
Result<MethodReturn> clash_core_restart_if_running(std::optional<HybridValue> param,
                                                   ProgressCallback);
// "native::clash::feat::changeProxy": String, JSON ChangeProxyParams.
Result<MethodReturn> clash_feat_change_proxy(std::optional<HybridValue> param, ProgressCallback);
// "native::clash::feat::getRunningConfig": String, {} or {"tun":{...}}.
Result<MethodReturn> clash_feat_get_running_config(std::optional<HybridValue> param,
                                                   ProgressCallback);
// "native::clash::feat::openDashboard"
Result<MethodReturn> clash_feat_open_dashboard(std::optional<HybridValue> param, ProgressCallback);
// "native::clash::feat::grantPermission"
Result<MethodReturn> clash_feat_grant_permission(std::optional<HybridValue> param,
                                                 ProgressCallback);
// "native::core::net::delayTest": String, JSON DelayTestParams; a Number.
Result<MethodReturn> core_net_delay_test(std::optional<HybridValue> param, ProgressCallback);
// "native::util::app::cleanAndExit": never returns.
Result<MethodReturn> util_app_clean_and_exit(std::optional<HybridValue> param, ProgressCallback);

}  // namespace app::hybrid
