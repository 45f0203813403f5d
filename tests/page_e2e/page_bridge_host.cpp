// The Qt shell with the embedded stand-in page and the real bridge, plus two
// methods that only tests need: one that calls a page method and answers with
// the page's reply, and a deferred one that reports progress.
#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/handle.hpp"
#include "core/hybrid/invoke.hpp"
#include "core/hybrid/js_call.hpp"
#include "hybrid/registry.hpp"
#include "platform/qt/qt_shell.hpp"
#include "platform/runtime.hpp"

namespace hybrid = app::core::hybrid;
using hybrid::HybridValue;
using hybrid::MethodOutcome;
using hybrid::MethodReturn;
using hybrid::ProgressCallback;

namespace {

// No value gives null; otherwise the double, bool or string alternative is used. std::get throws
// bad_variant_access if the value holds none of these.
nlohmann::json as_json(const std::optional<HybridValue>& value) {
  if (!value) return nullptr;
  if (const auto* n = std::get_if<double>(&value->value)) return *n;
  if (const auto* b = std::get_if<bool>(&value->value)) return *b;
  return std::get<std::string>(value->value);
}

// Only booleans, numbers and strings map across; null, arrays and objects give no value. Every
// number becomes a double, so 3 arrives as 3.0.
std::optional<HybridValue> from_json(const nlohmann::json& value) {
  if (value.is_boolean()) return HybridValue{value.get<bool>()};
  if (value.is_number()) return HybridValue{value.get<double>()};
  if (value.is_string()) return HybridValue{value.get<std::string>()};
  return std::nullopt;
}

// {name, param}: calls the page and answers {data} or {error} as JSON text.
app::Result<MethodReturn> call_page(std::optional<HybridValue> param, ProgressCallback) {
  const auto* text = param ? std::get_if<std::string>(&param->value) : nullptr;
  if (text == nullptr) return app::fail("expected a JSON text");
  // With exceptions off, bad text gives a discarded value, which the is_object check then rejects.
  auto request = nlohmann::json::parse(*text, nullptr, false);
  if (!request.is_object() || !request.contains("name")) return app::fail("expected {name, param}");
  // The reply callback holds the promise through a shared_ptr, keeping it alive as long as the
  // bridge keeps that callback. The shared_future lets the copied wait lambda read the outcome.
  auto reply = std::make_shared<std::promise<MethodOutcome>>();
  auto answered = reply->get_future().share();
  // A "name" that is not a string makes get throw.
  hybrid::call_js_method(request["name"].get<std::string>(),
                         request.contains("param") ? from_json(request["param"]) : std::nullopt,
                         [reply](MethodOutcome outcome) { reply->set_value(std::move(outcome)); });
  auto wait = [answered]() -> app::Result<std::optional<HybridValue>> {
    if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      return app::fail("the page did not answer");
    }
    const auto& outcome = answered.get();
    // A reply of "rule" gives the text {"data":"rule"}; a failed outcome gives {"error": its
    // text}.
    nlohmann::json out = outcome ? nlohmann::json{{"data", as_json(*outcome)}}
                                 : nlohmann::json{{"error", outcome.error()}};
    return HybridValue{out.dump()};
  };
  // The wait goes to the runtime's run_blocking, and its result is returned as deferred instead of
  // being awaited here.
  return MethodReturn::deferred(platform::Runtime::global().run_blocking(std::move(wait)));
}

// Number n: n progress steps, then the text "done".
app::Result<MethodReturn> progress_steps(std::optional<HybridValue> param,
                                         ProgressCallback progress) {
  const auto* n = param ? std::get_if<double>(&param->value) : nullptr;
  if (n == nullptr) return app::fail("expected a number");
  // Truncates the number, e.g. 3.7 gives 3 steps; zero or a negative number sends no progress,
  // only "done".
  auto steps = static_cast<int>(*n);
  auto run = [steps, progress]() -> app::Result<std::optional<HybridValue>> {
    for (int i = 1; i <= steps; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Each step is sent as JSON text, e.g. {"step":2,"of":3}.
      progress(HybridValue{nlohmann::json{{"step", i}, {"of", steps}}.dump()});
    }
    return HybridValue{std::string("done")};
  };
  return MethodReturn::deferred(platform::Runtime::global().run_blocking(std::move(run)));
}

// Any value back as it came: the page reads its own texts in the answers.
app::Result<MethodReturn> echo(std::optional<HybridValue> param, ProgressCallback) {
  // Answers at once, even when no value was passed.
  return MethodReturn::immediate(std::move(param));
}

}  // namespace

int main(int argc, char** argv) {
  platform::ShellConfig config;
  config.product_name = "Vorabay page test";
  config.version = "0";
  config.identifier = "net.vorabay.pagetest";
  config.window.title = "Vorabay";
  config.window.visible = true;
  auto shell = platform::qt::make_shell(argc, argv, config);

  platform::ShellHooks hooks;
  hooks.on_invoke = hybrid::handle_bridge_invoke;
  // Stores the handle, registers the bridge's usual names and then the three test methods, and
  // opens the window unless one with its label already exists. The process exits with code 3 if
  // building the window fails.
  hooks.setup = [config](platform::AppHandle handle) {
    app::Handle::store(handle);
    app::hybrid::register_bridge_names();
    hybrid::register_bridge_method("native::test::callPage", call_page);
    hybrid::register_bridge_method("native::test::progress", progress_steps);
    hybrid::register_bridge_method("native::test::echo", echo);
    if (!handle->get_window(config.window.label) && !handle->build_window(config.window)) {
      std::exit(3);
    }
  };
  return shell->run(std::move(hooks));
}
