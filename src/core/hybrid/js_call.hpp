#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hybrid/bridge_state.hpp"
#include "core/hybrid/wrapper.hpp"

namespace app::core::hybrid {

// Sends one call into the page as "native_interface" {callbackId, name,
// param}. The reply, when given, waits for the page's "native_callback"; when
// the call cannot be sent it runs at once with the error text. Any thread.
void call_js_method(std::string_view name, std::optional<HybridValue> param = std::nullopt,
                    std::optional<ReplyCallback> reply = std::nullopt);

// One call of `name` for each parameter, in order and with consecutive ids:
// the page gets a call each, as from call_js_method, while the bridge's
// locks are taken once and the shell is handed the lot in one step.
// make_reply(i) gives the reply of the i-th call. A call that cannot be sent
// has its reply run with the error text, once the locks are released.
void call_js_method_each(std::string_view name, const std::vector<HybridValue>& params,
                         const std::function<ReplyCallback(std::size_t)>& make_reply);

// The page's answer: runs the reply waiting under its id, once; an id that
// is not waiting is ignored.
void complete_js_call(DataWrapper wrapper);

}  // namespace app::core::hybrid
