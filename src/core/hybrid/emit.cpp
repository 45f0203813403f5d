#include "core/hybrid/emit.hpp"

#include "core/handle.hpp"
#include "core/hybrid/bridge_state.hpp"
#include "platform/log.hpp"

namespace app::core::hybrid {

namespace {

nlohmann::ordered_json with_id(std::uint64_t callback_id) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["callbackId"] = callback_id;
  return payload;
}

}  // namespace

Result<std::string> compact_json(const nlohmann::ordered_json& json) {
  try {
    return json.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

Result<> emit_event(const std::string& event, const nlohmann::ordered_json& payload) {
  auto text = compact_json(payload);
  if (!text) return fail(text.error());
  return Handle::global().app_handle->emit_all(event, *text);
}

Result<> emit_js_callback_data(std::uint64_t callback_id, const std::optional<HybridValue>& data) {
  auto payload = with_id(callback_id);
  if (data) payload["data"] = value_json(data);
  return emit_event(kJsCallback, payload);
}

Result<> emit_js_callback_error(std::uint64_t callback_id, const std::string& error) {
  auto payload = with_id(callback_id);
  payload["error"] = error;
  return emit_event(kJsCallback, payload);
}

void emit_js_progress(std::uint64_t callback_id, const std::optional<HybridValue>& progress) {
  auto payload = with_id(callback_id);
  if (progress) payload["progress"] = value_json(progress);
  if (auto r = emit_event(kJsProgress, payload); !r) {
    platform::log::get(kTarget)->error("{}", r.error());
  }
}

}  // namespace app::core::hybrid
