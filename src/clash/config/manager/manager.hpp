#pragma once

#include <string>
#include <vector>

#include "clash/config/manager/api_server.hpp"
#include "clash/config/manager/rule_file.hpp"
#include "clash/config/manager/validate.hpp"
#include "clash/config/manager/values.hpp"
#include "clash/config/params.hpp"
#include "enhance/port/clash_info.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

// The main core's configuration: written to "config.yaml.tmp", proved by the
// core's test run, renamed onto "config.yaml" and reloaded by the core.
namespace app::clash::config::manager {

// Updates of the main core run one after another. A failed reload is logged
// and the update still succeeds; every other failure leaves "config.yaml" as
// it was.
platform::Task<Result<>> update_clash_config(UpdateConfigParams params,
                                             enhance::port::ClashInfo info);

// The main core's rules: the API servers' direct rules, in the reverse order
// of `apiServers`, then the rules of the rule file.
platform::Task<Result<std::vector<std::string>>> build_rules(UpdateConfigParams params);

}  // namespace app::clash::config::manager
