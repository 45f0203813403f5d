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

// Creates or replaces a configuration file on the blocking threads; the
// text's room is kept for the next document written.
platform::Task<Result<>> write_file_async(fs::path path, std::string text);

// Proves the temporary file with the core's test run, renames it onto the
// configuration file and asks the core to reload it. A failed test or rename
// ends the run with its text; a failed reload is only logged under `target`.
platform::Task<Result<>> install_config(
    fs::path temporary, fs::path config_path,
    std::function<Result<rest_api_common::RestContext>()> new_client, std::string target);

}  // namespace app::clash::config::manager
