#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// One call into the page to every window: "native_interface" {callbackId,
// name, param}, param null without a value. A name or param that is not
// UTF-8 fails with the writer's error text, and nothing is sent.
Result<> emit_native_interface(std::uint64_t callback_id, std::string_view name,
                               const std::optional<HybridValue>& param);

// The payloads of "native_interface" calls of one page method, the name
// checked and quoted once for them all.
class CallTexts {
 public:
  explicit CallTexts(std::string_view name);
  // Appends one call's payload to `out` (param null: no value); the writer's
  // error text, and nothing appended, when the name or param is not UTF-8.
  Result<> append(std::string& out, std::uint64_t callback_id, const HybridValue* param) const;

 private:
  std::string_view name_;
  bool name_valid_;
  // ,"name":<name>,"param":
  std::string name_quoted_;
};

// Calls whose payloads are written already, each its own event, handed to
// the shell together.
Result<> emit_native_interface_each(std::span<const std::string_view> payloads);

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
