#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.hpp"
#include "standin/core/config.hpp"

// Reading and checking a configuration file: what a test run ("-t") reports
// and what a start or a reload accepts. The error text is the reason, written
// as one log line before the verdict.
namespace standin::core {

// `home_dir` resolves a relative "external-ui".
platform::Result<Config> load_config(const std::filesystem::path& file,
                                     const std::filesystem::path& home_dir);

platform::Result<Config> parse_config(std::string_view text, const std::filesystem::path& home_dir);

}  // namespace standin::core
