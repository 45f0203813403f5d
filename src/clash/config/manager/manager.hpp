#pragma once

#include <filesystem>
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

namespace fs = std::filesystem;

// Updates of the main core run one after another. A failed reload is logged
// and the update still succeeds; every other failure leaves "config.yaml" as
// it was. The parameters are read where they are, not copied: the caller
// keeps them until the task has ended, so a temporary is refused.
platform::Task<Result<>> update_clash_config(const UpdateConfigParams& params,
                                             enhance::port::ClashInfo info);
platform::Task<Result<>> update_clash_config(UpdateConfigParams&& params,
                                             enhance::port::ClashInfo info) = delete;

// The main core's document and, when it has proxies, its rules: the text
// that the update installs.
platform::Task<Result<std::string>> main_document(const UpdateConfigParams& params,
                                                  enhance::port::ClashInfo info);
platform::Task<Result<std::string>> main_document(UpdateConfigParams&& params,
                                                  enhance::port::ClashInfo info) = delete;

// The main core's rules: the API servers' direct rules, in the reverse order
// of `apiServers`, then the rules of the rule file.
platform::Task<Result<std::vector<std::string>>> build_rules(const UpdateConfigParams& params);
platform::Task<Result<std::vector<std::string>>> build_rules(UpdateConfigParams&& params) = delete;

}  // namespace app::clash::config::manager
