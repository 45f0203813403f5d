/*
 * Bodies for the path, log, string, time, app and device bridge methods. Each one answers at once
 * through MethodReturn::immediate. Methods that take a String run it through expect_string first
 * and fail with that error before doing any work. The device methods read from
 * DeviceSources::current(), so a test set installed there replaces the system.
 */
#include "hybrid/app_methods.hpp"

#include "core/handle.hpp"
#include "hybrid/device.hpp"
#include "hybrid/utility.hpp"
#include "utils/path.hpp"

namespace app::hybrid {

namespace {

using core::hybrid::expect_string;

// A missing text gives an immediate answer with no value instead of an empty String.
Result<MethodReturn> text_or_nothing(std::optional<std::string> text) {
  if (!text) return MethodReturn::immediate();
  return MethodReturn::immediate(HybridValue::string(std::move(*text)));
}

// The shared path for the three log methods. Only a String parameter is written, at the given
// level; anything else fails before logging.
Result<MethodReturn> page_log(PageLogLevel level, std::optional<HybridValue> param) {
  auto text = expect_string(std::move(param));
  if (!text) return fail(text.error());
  write_page_log(level, *text);
  return MethodReturn::immediate();
}

}  // namespace

Result<MethodReturn> path_dirs(std::optional<HybridValue>, ProgressCallback) {
  // The directory set is written once in set-up, before any method is registered.
  auto json = dirs_json(Path::global());
  if (!json) return fail(json.error());
  return MethodReturn::immediate(HybridValue::string(std::move(*json)));
}

Result<MethodReturn> utils_log_info(std::optional<HybridValue> param, ProgressCallback) {
  return page_log(PageLogLevel::info, std::move(param));
}

Result<MethodReturn> utils_log_warn(std::optional<HybridValue> param, ProgressCallback) {
  return page_log(PageLogLevel::warn, std::move(param));
}

Result<MethodReturn> utils_log_error(std::optional<HybridValue> param, ProgressCallback) {
  return page_log(PageLogLevel::error, std::move(param));
}

Result<MethodReturn> utils_string_to_bytes(std::optional<HybridValue> param, ProgressCallback) {
  auto text = expect_string(std::move(param));
  if (!text) return fail(text.error());
  // The page gets the byte list as JSON text inside a String, not as an array value.
  return MethodReturn::immediate(HybridValue::string(string_to_byte_list(*text)));
}

Result<MethodReturn> utils_bytes_to_string(std::optional<HybridValue> param, ProgressCallback) {
  auto json = expect_string(std::move(param));
  if (!json) return fail(json.error());
  // Text that is not a valid byte list fails here with the converter's error.
  auto text = byte_list_to_string(*json);
  if (!text) return fail(text.error());
  return MethodReturn::immediate(HybridValue::string(std::move(*text)));
}

Result<MethodReturn> system_current_time_millis(std::optional<HybridValue>, ProgressCallback) {
  // The conversion returns a Result, so a clock value it cannot express becomes a failure rather
  // than a wrong number.
  auto millis = millis_since_epoch(std::chrono::system_clock::now());
  if (!millis) return fail(millis.error());
  return MethodReturn::immediate(HybridValue::number(*millis));
}

Result<MethodReturn> app_bundle_identifier(std::optional<HybridValue>, ProgressCallback) {
  // The identifier is taken from the running app handle's config on every call.
  return MethodReturn::immediate(
      HybridValue::string(Handle::global().app_handle->config().identifier));
}

Result<MethodReturn> device_hardware_uuid(std::optional<HybridValue>, ProgressCallback) {
  // The three device methods pass a missing system value on as no value.
  return text_or_nothing(hardware_uuid(DeviceSources::current()));
}

Result<MethodReturn> device_os_version(std::optional<HybridValue>, ProgressCallback) {
  return text_or_nothing(os_version(DeviceSources::current()));
}

Result<MethodReturn> device_os_username(std::optional<HybridValue>, ProgressCallback) {
  return text_or_nothing(os_username(DeviceSources::current()));
}

}  // namespace app::hybrid
