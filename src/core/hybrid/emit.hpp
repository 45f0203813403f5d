#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/hybrid/hybrid_value.hpp"
#include "platform/result.hpp"
#include "platform/shell.hpp"

namespace app::core::hybrid {

// Event names of the bridge.
inline constexpr const char* kJsCallback = "js_callback";
inline constexpr const char* kJsProgress = "js_progress";
inline constexpr const char* kNativeInterface = "native_interface";

// Compact JSON text of a payload; the writer's error text when it cannot be
// written (a text that is not UTF-8).
Result<std::string> compact_json(const nlohmann::ordered_json& json);

// Emits an event to every window, the payload being the JSON text; with a
// document, to that page document only.
Result<> emit_event(const std::string& event, const nlohmann::ordered_json& payload,
                    const platform::Document& document = {});

// The outcomes of a page call go to the document that made it: a page that
// has loaded again meanwhile reuses the same ids for its own calls. Texts
// that are not UTF-8 go out with each bad sequence replaced: every call is
// answered.
// "js_callback" {callbackId, data}; no `data` key without a value.
Result<> emit_js_callback_data(std::uint64_t callback_id, const std::optional<HybridValue>& data,
                               const platform::Document& document);
// "js_callback" {callbackId, error}.
Result<> emit_js_callback_error(std::uint64_t callback_id, const std::string& error,
                                const platform::Document& document);
// "js_progress" {callbackId, progress}; no `progress` key without a value.
// A failed emit is logged, the caller is not told.
void emit_js_progress(std::uint64_t callback_id, const std::optional<HybridValue>& progress,
                      const platform::Document& document);

}  // namespace app::core::hybrid
