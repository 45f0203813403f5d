#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "core/hybrid/hybrid_value.hpp"
#include "platform/lock.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "platform/shell.hpp"

namespace app::core::hybrid {

inline constexpr const char* kTarget = "app::core::hybrid";

using MethodOutcome = Result<std::optional<HybridValue>>;

// A deferred result: the bridge runs it to its end as a detached task.
using DeferredResult = platform::Task<MethodOutcome>;

// A method's success: a value now, or a task that yields one later.
struct MethodReturn {
  std::variant<std::optional<HybridValue>, DeferredResult> value;

  static MethodReturn immediate(std::optional<HybridValue> v = std::nullopt) {
    return {std::move(v)};
  }
  static MethodReturn deferred(DeferredResult task) { return {std::move(task)}; }
};

// Progress of one page call: each call sends one "js_progress" event with
// the call's id. Callable from any thread, as often as the method likes.
class ProgressCallback {
 public:
  explicit ProgressCallback(std::uint64_t callback_id, platform::Document document = {})
      : callback_id_(callback_id), document_(std::move(document)) {}
  void operator()(std::optional<HybridValue> progress = std::nullopt) const;
  std::uint64_t callback_id() const { return callback_id_; }

 private:
  std::uint64_t callback_id_;
  // The page document that made the call; its progress goes there only.
  platform::Document document_;
};

using NativeMethod = std::function<Result<MethodReturn>(std::optional<HybridValue> param,
                                                        ProgressCallback progress)>;

// Receives the page's answer to one call into the page, once.
using ReplyCallback = std::move_only_function<void(MethodOutcome outcome)>;

// The process-wide bridge state; each member has its own lock.
struct BridgeState {
  platform::Cell<std::uint64_t> next_callback_id{"bridge next_callback_id", 1};
  platform::Cell<std::map<std::string, NativeMethod>> methods{"bridge methods"};
  platform::Cell<std::map<std::uint64_t, ReplyCallback>> pending{"bridge pending"};

  static BridgeState& global();

  // Tests only: the state as it is at start.
  static void reset_for_tests();
};

}  // namespace app::core::hybrid
