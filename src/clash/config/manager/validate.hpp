#pragma once

#include <filesystem>

#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace app::clash::config::manager {

namespace fs = std::filesystem;

// The core's test run of the file: "-t", "-d" the main core's directory,
// "-f" the file. Fails with "config not exist" when the file's metadata cannot
// be read, with the core's standard output when it exits other than with 0,
// or with the start's error text.
Result<> check_config_blocking(const fs::path& path);

// check_config_blocking on the blocking threads.
platform::Task<Result<>> validate_clash_config(fs::path path);

}  // namespace app::clash::config::manager
