/*
 * Turns each state event from the page into a listener notification. The parameter is checked for
 * its type, and String parameters are parsed into their record. The value then goes to the
 * matching list of the process-wide HybridEvents. A wrong type or a text that does not parse fails
 * the call before any listener is told, so listeners see only values that passed these checks.
 * Every body answers at once and ignores the progress callback.
 */
#include "hybrid/events.hpp"

#include "core/hybrid/hybrid_events.hpp"

namespace app::hybrid {

namespace {

using core::hybrid::ActiveServer;
using core::hybrid::expect_bool;
using core::hybrid::expect_string;
using core::hybrid::HybridEvents;
using core::hybrid::parse_active_server;
using core::hybrid::parse_delay_test_result;
using core::hybrid::parse_servers;

// Reads the text with `parse` and notifies `list` with the record.
template <class Parse, class List>
Result<MethodReturn> notify_parsed(std::optional<HybridValue> param, Parse parse, List& list) {
  // This helper serves the three String events; a failure at either step returns before notify, so
  // no listener is told of it.
  auto text = expect_string(std::move(param));
  if (!text) return fail(text.error());
  auto record = parse(*text);
  if (!record) return fail(record.error());
  list.notify(*record);
  return MethodReturn::immediate();
}

}  // namespace

Result<MethodReturn> clash_started_changed(std::optional<HybridValue> param, ProgressCallback) {
  auto flag = expect_bool(param);
  if (!flag) return fail(flag.error());
  HybridEvents::global().started.notify(*flag);
  return MethodReturn::immediate();
}

Result<MethodReturn> clash_enable_tun_changed(std::optional<HybridValue> param, ProgressCallback) {
  auto flag = expect_bool(param);
  if (!flag) return fail(flag.error());
  HybridEvents::global().enable_tun.notify(*flag);
  return MethodReturn::immediate();
}

Result<MethodReturn> clash_mode_changed(std::optional<HybridValue> param, ProgressCallback) {
  return notify_parsed(std::move(param), clash::config::Mode::from_str,
                       HybridEvents::global().mode);
}

Result<MethodReturn> server_changed(std::optional<HybridValue> param, ProgressCallback) {
  return notify_parsed(std::move(param), parse_servers, HybridEvents::global().servers);
}

Result<MethodReturn> server_active_changed(std::optional<HybridValue> param, ProgressCallback) {
  // Unlike the other events, no parameter is a valid case here: listeners get an empty optional,
  // meaning no server is active.
  if (!param) {
    HybridEvents::global().active.notify(std::nullopt);
    return MethodReturn::immediate();
  }
  auto text = expect_string(std::move(param));
  if (!text) return fail(text.error());
  auto active = parse_active_server(*text);
  if (!active) return fail(active.error());
  // The parsed record is moved into the optional the list carries, the same type the empty case
  // above sends.
  HybridEvents::global().active.notify(std::optional<ActiveServer>(std::move(*active)));
  return MethodReturn::immediate();
}

Result<MethodReturn> core_node_delay_changed(std::optional<HybridValue> param, ProgressCallback) {
  return notify_parsed(std::move(param), parse_delay_test_result,
                       HybridEvents::global().node_delay);
}

}  // namespace app::hybrid
