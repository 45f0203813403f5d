/*
 * Pairs each native bridge name with its body and registers them. bodies() maps names to
 * functions. bridge_registry walks names::kNativeNames in its own order and keeps only the names
 * that have a body. register_bridge_names hands each kept pair to the bridge in that order.
 */
#include "hybrid/registry.hpp"

#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "core/hybrid/invoke.hpp"
#include "core/hybrid/names.hpp"
#include "hybrid/app_created.hpp"
#include "hybrid/app_methods.hpp"
#include "hybrid/core_methods.hpp"
#include "hybrid/events.hpp"
#include "hybrid/http_methods.hpp"
#include "hybrid/log_methods.hpp"
#include "hybrid/secure_methods.hpp"

namespace app::hybrid {

namespace {

using core::hybrid::NativeMethod;
namespace names = core::hybrid::names;

// Every native name's body, by name.
std::map<std::string_view, NativeMethod> bodies() {
  // Lookup is by the name's text. An entry whose name is missing from names::kNativeNames is never
  // registered, and its place here has no effect on registration order.
  return {
      {names::kAppCreated, app_created},
      {names::kModeChanged, clash_mode_changed},
      {names::kServerChanged, server_changed},
      {names::kActiveServerChanged, server_active_changed},
      {names::kStartedChanged, clash_started_changed},
      {names::kEnableTunChanged, clash_enable_tun_changed},
      {names::kNodeDelayChanged, core_node_delay_changed},
      {"native::path::dirs", path_dirs},
      {"native::utils::log::info", utils_log_info},
      {"native::utils::log::warn", utils_log_warn},
      {"native::utils::log::error", utils_log_error},
      {"native::utils::string::string2bytes", utils_string_to_bytes},
      {"native::utils::string::bytes2String", utils_bytes_to_string},
      {"native::secure::encryptBytes", secure_encrypt_bytes},
      {"native::secure::decryptBytes", secure_decrypt_bytes},
      {"native::secure::encryptGuestLoginBody", secure_encrypt_guest_login_body},
      {"native::clash::config::isRuleValid", clash_config_is_rule_valid},
      {"native::clash::config::isConfigValid", clash_config_is_config_valid},
      {"native::clash::config::updateConfig", clash_config_update_config},
      {"native::clash::core::start", clash_core_start},
      {"native::clash::core::stop", clash_core_stop},
      {"native::clash::core::restartCoreIfRunning", clash_core_restart_if_running},
      {"native::clash::feat::changeProxy", clash_feat_change_proxy},
      {"native::clash::feat::grantPermission", clash_feat_grant_permission},
      {"native::clash::feat::getRunningConfig", clash_feat_get_running_config},
      {"native::core::http::download", core_http_download},
      {"native::core::http::uploadOSS", core_http_upload_oss},
      {"native::core::http::uploadServer", core_http_upload_server},
      {"native::clash::feat::openDashboard", clash_feat_open_dashboard},
      {"native::core::net::delayTest", core_net_delay_test},
      {"native::core::log::zipLogs", zip_logs_method},
      {"native::core::system::currentTimeMillis", system_current_time_millis},
      {"native::util::app::cleanAndExit", util_app_clean_and_exit},
      {"native::app::info::bundleIdentifier", app_bundle_identifier},
      {"native::device::hardwareUUID", device_hardware_uuid},
      {"native::device::osVersion", device_os_version},
      {"native::device::osUsername", device_os_username},
  };
}

}  // namespace

std::vector<std::pair<std::string_view, NativeMethod>> bridge_registry() {
  auto known = bodies();
  std::vector<std::pair<std::string_view, NativeMethod>> table;
  // Room is reserved for every known name; the table ends up shorter when a name has no body.
  table.reserve(names::kNativeNames.size());
  for (auto name : names::kNativeNames) {
    auto it = known.find(name);
    // A name of kNativeNames without a body is skipped and stays unregistered.
    if (it != known.end()) table.emplace_back(name, it->second);
  }
  return table;
}

void register_bridge_names() {
  // The table is rebuilt on each call, so registration always follows the current order of
  // kNativeNames.
  for (auto& [name, method] : bridge_registry()) core::hybrid::register_bridge_method(name, method);
}

}  // namespace app::hybrid
