#include "core/hybrid/js_call.hpp"

#include "core/hybrid/emit.hpp"

namespace app::core::hybrid {

namespace {

// An answer whose data is a JSON array or object carries no bridge value.
constexpr const char* kDataError = "Data error";

std::optional<ReplyCallback> take_pending(std::uint64_t id) {
  auto pending = BridgeState::global().pending.lock(kTarget);
  if (!pending) return std::nullopt;
  auto it = (*pending)->find(id);
  if (it == (*pending)->end()) return std::nullopt;
  std::optional<ReplyCallback> reply(std::move(it->second));
  (*pending)->erase(it);
  return reply;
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
      // Sent under the id's lock, so calls leave in id order.
      if (auto sent = emit_native_interface(id, name, param); !sent) {
        if (stored) failed = take_pending(id);
        failure = sent.error();
      }
    }
  }
  if (failed) (*failed)(fail(failure));
}

void call_js_method_each(std::string_view name, const std::vector<HybridValue>& params,
                         const std::function<ReplyCallback(std::size_t)>& make_reply) {
  if (params.empty()) return;
  auto& state = BridgeState::global();
  // Replies whose calls could not be sent; they run once every bridge lock is released.
  std::vector<std::pair<ReplyCallback, std::string>> failed;
  {
    auto next = state.next_callback_id.lock(kTarget);
    if (!next) {
      for (std::size_t i = 0; i < params.size(); ++i) make_reply(i)(fail(next.error()));
      return;
    }
    const std::uint64_t first = **next;
    **next += params.size();
    // Every payload in one text; a call that cannot be written is left out.
    std::string texts;
    texts.reserve(params.size() * (64 + name.size()));
    std::vector<std::size_t> ends;
    std::vector<std::size_t> written;
    ends.reserve(params.size());
    written.reserve(params.size());
    const CallTexts calls(name);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (auto r = calls.append(texts, first + i, &params[i]); !r) {
        failed.emplace_back(make_reply(i), r.error());
        continue;
      }
      ends.push_back(texts.size());
      written.push_back(i);
    }
    auto stored = state.pending.with(kTarget, [&](auto& pending) {
      pending.reserve(pending.size() + written.size());
      for (auto i : written) pending.insert_or_assign(first + i, make_reply(i));
    });
    if (!stored) {
      for (auto i : written) failed.emplace_back(make_reply(i), stored.error());
    } else {
      std::vector<std::string_view> payloads;
      payloads.reserve(ends.size());
      std::size_t begin = 0;
      for (auto end : ends) {
        payloads.emplace_back(texts.data() + begin, end - begin);
        begin = end;
      }
      // Sent under the id's lock, so calls leave in id order.
      if (auto sent = emit_native_interface_each(payloads); !sent) {
        for (auto i : written) {
          if (auto reply = take_pending(first + i))
            failed.emplace_back(std::move(*reply), sent.error());
        }
      }
    }
  }
  for (auto& [reply, failure] : failed) reply(fail(failure));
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
