#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/hybrid/bridge_state.hpp"
#include "core/hybrid/wrapper.hpp"
#include "platform/shell.hpp"

namespace app::core::hybrid {

// The page's two commands.
inline constexpr const char* kJsInterface = "js_interface";
inline constexpr const char* kNativeCallback = "native_callback";

// Stores the method under the name, replacing an earlier one.
void register_bridge_method(std::string_view name, NativeMethod method);

// The shell's invoke handler for the page's commands.
void handle_bridge_invoke(const std::string& command, const nlohmann::json& args,
                          platform::InvokeAnswer answer);

// Runs a deferred result and sends its outcome as the call's "js_callback";
// a failed emit is logged and the page gets no answer.
platform::Task<> run_async_bridge_method(DeferredResult future, std::uint64_t callback_id,
                                         platform::Document document = {});

}  // namespace app::core::hybrid
