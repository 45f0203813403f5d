/*
 * Bodies of the core bridge methods. Each method checks and reads its parameter right away, so a
 * bad parameter fails at once. It then either answers immediately or passes a coroutine task to
 * MethodReturn::deferred. The tasks await the config manager, core start and stop, proxy change,
 * delay test or a REST call to the main core's controller. They turn each Result into a
 * HybridValue, no value, or a failure. Config updates read the shared CLASH_INFO and
 * CLASH_EXTRA_INFO, and the dashboard uses CLASH_INFO's controller and secret.
 */
#include "hybrid/core_methods.hpp"

#include <boost/beast/http/verb.hpp>
#include <string>
#include <utility>

#include "clash/config/config.hpp"
#include "clash/config/manager/manager.hpp"
#include "clash/config/manager/rule_file.hpp"
#include "clash/config/manager/validate.hpp"
#include "clash/config/manager_extra/manager_extra.hpp"
#include "clash/config/params.hpp"
#include "clash/core/core_manager.hpp"
#include "clash/feat.hpp"
#include "clash/rest_api.hpp"
#include "clash/rest_api_common/http_exchange.hpp"
#include "core/handle.hpp"
#include "core/net.hpp"
#include "enhance/port/clash_info.hpp"
#include "hybrid/dashboard.hpp"
#include "hybrid/grant_permission.hpp"
#include "hybrid/log_target.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "utils/app.hpp"
#include "utils/json/read.hpp"
#include "utils/page_file.hpp"
#include "utils/path.hpp"

namespace app::hybrid {

namespace {

using core::hybrid::expect_path;
using core::hybrid::expect_string;
using core::hybrid::MethodOutcome;
using CoreManager = clash::core::CoreManager;
using enhance::port::CLASH_EXTRA_INFO;
using enhance::port::CLASH_INFO;

// Turns a valueless Result into a task outcome: an error becomes a failure and success becomes no
// value for the page.
MethodOutcome nothing_or(Result<> outcome) {
  if (!outcome) return fail(std::move(outcome.error()));
  return std::nullopt;
}

platform::Task<MethodOutcome> is_rule_valid_task(std::string path) {
  auto checking = clash::config::manager::is_rule_valid(std::move(path));
  // A check that cannot run is a failure. Otherwise the page gets a Boolean for whether the rule
  // file is valid.
  auto valid = co_await std::move(checking);
  if (!valid) co_return fail(std::move(valid.error()));
  co_return HybridValue::boolean(*valid);
}

platform::Task<MethodOutcome> is_config_valid_task() {
  auto checking = clash::config::manager::validate_clash_config(Path::global().clash_config_path);
  auto valid = co_await std::move(checking);
  // A config that fails validation is not a method failure. The error goes to the warn log and the
  // page gets false.
  if (valid) co_return HybridValue::boolean(true);
  platform::log::get(kTarget)->warn("native::clash::config::isConfigValid error: {}",
                                    valid.error());
  co_return HybridValue::boolean(false);
}

// The main core first; the extra core only after the main core's file is in place.
platform::Task<MethodOutcome> update_config_task(clash::config::UpdateConfigParams params) {
  // Both updates read the parameters in place, held here until they end.
  const bool inbound = !clash::config::is_out_route(params.route);
  auto main_update = clash::config::manager::update_clash_config(params, *CLASH_INFO);
  auto main_done = co_await std::move(main_update);
  // A failed main update returns here, so the extra core's config is never written after a failed
  // main update.
  if (!main_done) co_return fail(std::move(main_done.error()));
  // The extra core gets only the server list and the inbound flag. That flag was worked out from
  // the route before the main update began.
  auto extra_update = clash::config::manager_extra::update_clash_extra_config(
      params.servers, inbound, *CLASH_EXTRA_INFO);
  auto extra_done = co_await std::move(extra_update);
  co_return nothing_or(std::move(extra_done));
}

// Starting and stopping call the running-state listeners, which run system
// commands: that work goes to the blocking threads.
platform::Task<MethodOutcome> start_task() {
  // start_core runs on a blocking thread, and this coroutine only awaits its Result.
  auto starting =
      platform::Runtime::global().run_blocking([] { return clash::core::start_core(); });
  auto started = co_await std::move(starting);
  co_return nothing_or(std::move(started));
}

platform::Task<MethodOutcome> stop_task() {
  // Stopping follows the same path as starting, on a blocking thread.
  auto stopping = platform::Runtime::global().run_blocking([] { return clash::core::stop_core(); });
  auto stopped = co_await std::move(stopping);
  co_return nothing_or(std::move(stopped));
}

platform::Task<MethodOutcome> change_proxy_task(clash::feat::ChangeProxyParams params) {
  auto changing = clash::feat::change_proxy(std::move(params));
  auto changed = co_await std::move(changing);
  co_return nothing_or(std::move(changed));
}

platform::Task<MethodOutcome> delay_test_task(core::net::DelayTestParams params) {
  auto testing = core::net::delay_test(std::move(params));
  auto delay = co_await std::move(testing);
  if (!delay) co_return fail(std::move(delay.error()));
  // The measured delay goes back to the page as a Number.
  co_return HybridValue::number(*delay);
}

// Asked of the main core's controller whether or not the core runs.
platform::Task<MethodOutcome> get_running_config_task() {
  namespace rest = clash::rest_api_common;
  // Building the controller client can fail before any request is sent; that error goes straight
  // to the page.
  auto context = clash::rest_api::new_client();
  if (!context) co_return fail(std::move(context.error()));
  // A GET of /configs with no body. expect_success turns an unsuccessful answer into an error
  // labelled get configs.
  auto request =
      rest::exchange(std::move(*context), boost::beast::http::verb::get, "/configs", std::nullopt);
  auto answer = co_await std::move(request);
  auto body = rest::expect_success(std::move(answer), "get configs");
  if (!body) co_return fail(std::move(body.error()));
  // Only the tun part of the running config is kept and written back as JSON text.
  auto tun = clash::config::read_running_config(*body);
  if (!tun) co_return fail(std::move(tun.error()));
  co_return HybridValue::string(
      clash::config::write_running_config_json(clash::config::RunningConfig{std::move(*tun)}));
}

}  // namespace

Result<MethodReturn> clash_config_is_rule_valid(std::optional<HybridValue> param,
                                                ProgressCallback) {
  // The path is checked before any task exists, so a bad parameter fails at once rather than
  // inside the task.
  auto path = expect_path(std::move(param));
  if (!path) return fail(std::move(path.error()));
  return MethodReturn::deferred(is_rule_valid_task(std::move(*path)));
}

Result<MethodReturn> clash_config_is_config_valid(std::optional<HybridValue>, ProgressCallback) {
  return MethodReturn::deferred(is_config_valid_task());
}

Result<MethodReturn> clash_config_update_config(std::optional<HybridValue> param,
                                                ProgressCallback) {
  auto json = expect_string(std::move(param));
  if (!json) return fail(std::move(json.error()));
  auto params = clash::config::read_update_config_params(*json);
  if (!params) return fail(std::move(params.error()));
  // When a rule path is given, it must hold no NUL byte. It is checked here so a bad path never
  // reaches the update task.
  if (params->rule_path) {
    auto ok = utils::page_file::check_no_nul(*params->rule_path, "rulePath");
    if (!ok) return fail(std::move(ok.error()));
  }
  return MethodReturn::deferred(update_config_task(std::move(*params)));
}

Result<MethodReturn> clash_core_start(std::optional<HybridValue>, ProgressCallback) {
  return MethodReturn::deferred(start_task());
}

Result<MethodReturn> clash_core_stop(std::optional<HybridValue>, ProgressCallback) {
  return MethodReturn::deferred(stop_task());
}

// Runs at once on the caller's thread and passes any failure back unchanged.
Result<MethodReturn> clash_core_restart_if_running(std::optional<HybridValue>, ProgressCallback) {
  // The wanted flag stays as it is: a stopped core never becomes wanted here.
  auto restarted = CoreManager::global().restart_if_running();
  if (!restarted) return fail(std::move(restarted.error()));
  return MethodReturn::immediate();
}

Result<MethodReturn> clash_feat_change_proxy(std::optional<HybridValue> param, ProgressCallback) {
  auto json = expect_string(std::move(param));
  if (!json) return fail(std::move(json.error()));
  // The String must hold JSON for ChangeProxyParams; malformed text fails before the task starts.
  auto params = utils::json::read<clash::feat::ChangeProxyParams>(*json);
  if (!params) return fail(std::move(params.error()));
  return MethodReturn::deferred(change_proxy_task(std::move(*params)));
}

Result<MethodReturn> clash_feat_get_running_config(std::optional<HybridValue>, ProgressCallback) {
  return MethodReturn::deferred(get_running_config_task());
}

Result<MethodReturn> clash_feat_open_dashboard(std::optional<HybridValue>, ProgressCallback) {
  // The dashboard only opens for a running core; otherwise the page gets the failure text Core not
  // running.
  if (!CoreManager::global().is_running()) return fail("Core not running");
  // The address is built from the main core's controller and secret.
  const auto url = dashboard_url(CLASH_INFO->controller, CLASH_INFO->secret);
  auto opened = Handle::global().app_handle->open_url(url);
  if (!opened) return fail(std::move(opened.error()));
  return MethodReturn::immediate();
}

Result<MethodReturn> clash_feat_grant_permission(std::optional<HybridValue>, ProgressCallback) {
  // Runs at once, and a refused or failed grant comes back as the method's error.
  auto granted = grant_permission();
  if (!granted) return fail(std::move(granted.error()));
  return MethodReturn::immediate();
}

Result<MethodReturn> core_net_delay_test(std::optional<HybridValue> param, ProgressCallback) {
  auto json = expect_string(std::move(param));
  if (!json) return fail(std::move(json.error()));
  // The String must hold JSON for DelayTestParams; bad text fails at once.
  auto params = utils::json::read<core::net::DelayTestParams>(*json);
  if (!params) return fail(std::move(params.error()));
  return MethodReturn::deferred(delay_test_task(std::move(*params)));
}

Result<MethodReturn> util_app_clean_and_exit(std::optional<HybridValue>, ProgressCallback) {
  utils::app::clean_and_exit();
}

}  // namespace app::hybrid
