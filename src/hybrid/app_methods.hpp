#pragma once

#include <optional>

#include "core/hybrid/bridge_state.hpp"

// The bodies of the device, string, log and app bridge methods. All answer at
// once; the methods named with a String parameter check it first, the others
// ignore whatever they are given.
namespace app::hybrid {

using core::hybrid::HybridValue;
using core::hybrid::MethodReturn;
using core::hybrid::ProgressCallback;

// "native::path::dirs"
Result<MethodReturn> path_dirs(std::optional<HybridValue> param, ProgressCallback);
// "native::utils::log::info", "::warn", "::error": String.
Result<MethodReturn> utils_log_info(std::optional<HybridValue> param, ProgressCallback);
Result<MethodReturn> utils_log_warn(std::optional<HybridValue> param, ProgressCallback);
Result<MethodReturn> utils_log_error(std::optional<HybridValue> param, ProgressCallback);
// "native::utils::string::string2bytes": String.
Result<MethodReturn> utils_string_to_bytes(std::optional<HybridValue> param, ProgressCallback);
// "native::utils::string::bytes2String": String, a JSON byte list.
Result<MethodReturn> utils_bytes_to_string(std::optional<HybridValue> param, ProgressCallback);
// "native::core::system::currentTimeMillis"
Result<MethodReturn> system_current_time_millis(std::optional<HybridValue> param, ProgressCallback);
// "native::app::info::bundleIdentifier"
Result<MethodReturn> app_bundle_identifier(std::optional<HybridValue> param, ProgressCallback);
// "native::device::hardwareUUID", "::osVersion", "::osUsername": a String or no value.
Result<MethodReturn> device_hardware_uuid(std::optional<HybridValue> param, ProgressCallback);
Result<MethodReturn> device_os_version(std::optional<HybridValue> param, ProgressCallback);
Result<MethodReturn> device_os_username(std::optional<HybridValue> param, ProgressCallback);

}  // namespace app::hybrid
