#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/hybrid/bridge_state.hpp"
#include "core/hybrid/wrapper.hpp"

namespace app::core::hybrid {

// Sends one call into the page as "native_interface" {callbackId, name,
// param}. The reply, when given, waits for the page's "native_callback"; when
// the call cannot be sent it runs at once with the error text. Any thread.
void call_js_method(std::string_view name, std::optional<HybridValue> param = std::nullopt,
                    std::optional<ReplyCallback> reply = std::nullopt);

// The page's answer: runs the reply waiting under its id, once; an id that
// is not waiting is ignored.
void complete_js_call(DataWrapper wrapper);

}  // namespace app::core::hybrid
