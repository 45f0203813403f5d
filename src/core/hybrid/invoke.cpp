/*
 * Routes the page's two bridge commands. "native_callback" reads a DataWrapper and passes it to
 * complete_js_call, which runs the reply waiting under that id. "js_interface" reads a CallWrapper
 * and finds the NativeMethod registered under its name in the shared BridgeState methods map,
 * which register_bridge_method fills. It then converts the param, runs the method and sends the
 * outcome as the call's "js_callback". A deferred outcome is sent later by a task spawned on the
 * runtime. The shell's answer only reports whether the command was taken, while method failures
 * reach the page as js_callback errors.
 */
#include "core/hybrid/invoke.hpp"

#include <fmt/format.h>

#include "core/hybrid/emit.hpp"
#include "core/hybrid/invoke_args.hpp"
#include "core/hybrid/js_call.hpp"
#include "platform/log.hpp"

namespace app::core::hybrid {

namespace {

// Error text for a name with no registered method; it goes to the page in the js_callback.
constexpr const char* kMethodNotFound = "Method not found";
constexpr const char* kParamsError = "Params error";

// The call road of "js_interface". Fails only when the call's "js_callback"
// could not be handed to the shell.
Result<> call_native_method(CallWrapper call) {
  const auto id = call.callback_id;
  const platform::Document& document = platform::invoking_document();
  auto method =
      BridgeState::global().methods.with(kTarget, [&](auto& methods) -> Result<NativeMethod> {
        auto it = methods.find(call.name);
        if (it != methods.end()) return it->second;
        // Sent under the lock, as the lookup's own answer.
        if (auto r = emit_js_callback_error(id, kMethodNotFound, document); !r)
          return fail(r.error());
        return NativeMethod{};
      });
  if (!method) return fail(method.error());
  // The page already has its "Method not found" error, so the shell is answered with success.
  if (!*method) return {};

  ProgressCallback progress(id, document);
  auto param =
      value_from_json(call.param ? std::move(*call.param) : nlohmann::json(), kParamsError);
  // A rejected param is answered on the page's callback; the invoke itself fails only if that emit
  // fails.
  if (!param) return emit_js_callback_error(id, param.error(), document);

  auto outcome = (*method)(std::move(*param), std::move(progress));
  if (!outcome) return emit_js_callback_error(id, outcome.error(), document);
  // An immediate outcome is sent at once, and a nullopt value still sends data with no value;
  // otherwise the value holds a DeferredResult.
  if (auto* value = std::get_if<std::optional<HybridValue>>(&outcome->value)) {
    return emit_js_callback_data(id, *value, document);
  }
  platform::Runtime::global().spawn(
      run_async_bridge_method(std::get<DeferredResult>(std::move(outcome->value)), id, document));
  return {};
}

}  // namespace

void register_bridge_method(std::string_view name, NativeMethod method) {
  (void)BridgeState::global().methods.with(kTarget, [&](auto& methods) {
    methods.insert_or_assign(std::string(name), std::move(method));
  });
}

// Each path calls answer exactly once; an unknown command, for example "foo", fails with "command
// foo not found".
void handle_bridge_invoke(const std::string& command, const nlohmann::json& args,
                          platform::InvokeAnswer answer) {
  if (command != kJsInterface && command != kNativeCallback) {
    answer(fail(fmt::format("command {} not found", command)));
    return;
  }
  auto wrapper = string_arg(command, args, "wrapper");
  if (!wrapper) {
    answer(fail(wrapper.error()));
    return;
  }
  // The shell gets null even when complete_js_call finds no reply waiting under the id.
  if (command == kNativeCallback) {
    auto data = read_data_wrapper(*wrapper);
    if (!data) {
      answer(fail(data.error()));
      return;
    }
    complete_js_call(std::move(*data));
    answer(nlohmann::json());
    return;
  }
  auto call = read_call_wrapper(*wrapper);
  if (!call) {
    answer(fail(call.error()));
    return;
  }
  auto sent = call_native_method(std::move(*call));
  if (!sent) {
    answer(fail(sent.error()));
    return;
  }
  answer(nlohmann::json());
}

platform::Task<> run_async_bridge_method(DeferredResult future, std::uint64_t callback_id,
                                         platform::Document document) {
  // On a runtime worker: the method's own waiting work runs here, and so do
  // its final event and any progress it sends.
  auto outcome = co_await std::move(future);
  auto sent = outcome ? emit_js_callback_data(callback_id, *outcome, document)
                      : emit_js_callback_error(callback_id, outcome.error(), document);
  // No caller is left to answer, so the emit error is only logged.
  if (!sent) platform::log::get(kTarget)->error("{}", sent.error());
}

}  // namespace app::core::hybrid
