#include "core/hybrid/js_call.hpp"

#include "core/hybrid/emit.hpp"

namespace app::core::hybrid {

namespace {

// An answer whose data is a JSON array or object carries no bridge value.
constexpr const char* kDataError = "Data error";

std::optional<ReplyCallback> take_pending(std::uint64_t id) {
  auto taken = BridgeState::global().pending.with(
      kTarget, [id](auto& pending) -> std::optional<ReplyCallback> {
        auto it = pending.find(id);
        if (it == pending.end()) return std::nullopt;
        auto reply = std::move(it->second);
        pending.erase(it);
        return reply;
      });
  if (!taken) return std::nullopt;
  return std::move(*taken);
}

}  // namespace

void call_js_method(std::string_view name, std::optional<HybridValue> param,
                    std::optional<ReplyCallback> reply) {
  auto& state = BridgeState::global();
  // A reply whose call could not be sent; it runs once every bridge lock is released.
  std::optional<ReplyCallback> failed;
  std::string failure;
  {
    auto next = state.next_callback_id.lock(kTarget);
    if (!next) {
      if (reply) (*reply)(fail(next.error()));
      return;
    }
    const std::uint64_t id = **next;
    bool stored = false;
    if (reply) {
      auto r = state.pending.with(
          kTarget, [&](auto& pending) { pending.insert_or_assign(id, std::move(*reply)); });
      if (r) {
        stored = true;
      } else {
        failed = std::move(reply);
        failure = r.error();
      }
    }
    ++**next;
    if (!failed) {
      nlohmann::ordered_json wrapper = nlohmann::ordered_json::object();
      wrapper["callbackId"] = id;
      wrapper["name"] = std::string(name);
      wrapper["param"] = value_json(param);
      if (auto sent = emit_event(kNativeInterface, wrapper); !sent) {
        if (stored) failed = take_pending(id);
        failure = sent.error();
      }
    }
  }
  if (failed) (*failed)(fail(failure));
}

void complete_js_call(DataWrapper wrapper) {
  auto reply = take_pending(wrapper.callback_id);
  if (!reply) return;
  if (wrapper.error) {
    (*reply)(fail(std::move(*wrapper.error)));
    return;
  }
  (*reply)(value_from_json(wrapper.data ? std::move(*wrapper.data) : nlohmann::json(), kDataError));
}

}  // namespace app::core::hybrid
