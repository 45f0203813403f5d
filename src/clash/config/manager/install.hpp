#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "clash/rest_api_common/rest_context.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace app::clash::config::manager {

namespace fs = std::filesystem;

// The temporary sibling of a configuration file: "config.yaml.tmp".
fs::path temporary_of(const fs::path& config_path);

// What proves a written file before it replaces the one in use: the core's
// test run (check_config_blocking) in the product.
using ConfigCheck = Result<> (*)(const fs::path& path);

// Writes `document` to `temporary`, proves it with `check` and renames it
// onto `config_path`, all in one job on the blocking threads: an update
// crosses to them once per core rather than once per step. The document's
// room is kept for the next one. A failed write ends with the I/O text, a
// failed test with "Valid clash config failed. " and its text, a failed
// rename with its own text; each leaves `config_path` as it was.
platform::Task<Result<>> place_config(fs::path temporary, fs::path config_path,
                                      std::string document, ConfigCheck check);

// place_config with the core's test run, then the core is asked to reload
// the file. A failed reload is only logged under `target`.
platform::Task<Result<>> install_config(
    fs::path temporary, fs::path config_path, std::string document,
    std::function<Result<rest_api_common::RestContext>()> new_client, std::string target);

}  // namespace app::clash::config::manager
