// Host of the page round-trip benchmark: the Qt shell with the embedded
// stand-in page and the real bridge dispatch, plus one command that sends a
// wrapper straight back as an event with no bridge logic (the floor).
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "core/handle.hpp"
#include "core/hybrid/invoke.hpp"
#include "platform/qt/qt_shell.hpp"

namespace {

constexpr const char* kFloorCommand = "bench_floor";

void invoke(const std::string& command, const nlohmann::json& args, platform::InvokeAnswer answer) {
  if (command != kFloorCommand) {
    app::core::hybrid::handle_bridge_invoke(command, args, std::move(answer));
    return;
  }
  // The same payload back through the same transport: one event, then the answer.
  auto emitted = app::Handle::global().app_handle->emit_all(kFloorCommand, args["wrapper"]);
  if (!emitted) {
    answer(app::fail(emitted.error()));
    return;
  }
  answer(nlohmann::json());
}

}  // namespace

int main(int argc, char** argv) {
  platform::ShellConfig config;
  config.product_name = "Vorabay bench";
  config.version = "0";
  config.identifier = "net.vorabay.bench";
  config.window.title = "Vorabay bench";
  config.window.visible = true;
  auto shell = platform::qt::make_shell(argc, argv, config);

  // An immediate method that answers with its parameter.
  app::core::hybrid::register_bridge_method(
      "native::bench::echo",
      [](std::optional<app::core::hybrid::HybridValue> param,
         app::core::hybrid::ProgressCallback) -> app::Result<app::core::hybrid::MethodReturn> {
        return app::core::hybrid::MethodReturn::immediate(std::move(param));
      });

  platform::ShellHooks hooks;
  hooks.on_invoke = invoke;
  hooks.setup = [config](platform::AppHandle handle) {
    app::Handle::store(handle);
    if (!handle->get_window(config.window.label)) {
      auto built = handle->build_window(config.window);
      if (!built) std::exit(3);
    }
  };
  return shell->run(std::move(hooks));
}
