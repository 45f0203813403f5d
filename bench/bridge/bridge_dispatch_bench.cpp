// One page call through the bridge without the web view: the wrapper is read,
// the method looked up and run, and the outcome emitted to a shell that drops it.
#include <benchmark/benchmark.h>

#include "core/handle.hpp"
#include "core/hybrid/invoke.hpp"
#include "platform/headless/headless_shell.hpp"

namespace {

using app::core::hybrid::HybridValue;
using app::core::hybrid::MethodReturn;
using app::core::hybrid::ProgressCallback;

class DroppingShell : public platform::headless::HeadlessShell {
 public:
  DroppingShell() : HeadlessShell({}, {}) {}
  app::Result<> emit_all(const std::string&, const std::string& payload) override {
    benchmark::DoNotOptimize(payload.data());
    return {};
  }
};

void set_up() {
  static bool done = [] {
    static DroppingShell shell;
    app::Handle::store(platform::AppHandle(&shell));
    app::core::hybrid::register_bridge_method(
        "native::bench::echo",
        [](std::optional<HybridValue> param, ProgressCallback) -> app::Result<MethodReturn> {
          return MethodReturn::immediate(std::move(param));
        });
    return true;
  }();
  (void)done;
}

void BM_ImmediateDispatch(benchmark::State& state) {
  set_up();
  const nlohmann::json args = {
      {"wrapper", R"({"callbackId":7,"name":"native::bench::echo","param":"a short text"})"}};
  for (auto _ : state) {
    app::core::hybrid::handle_bridge_invoke(
        "js_interface", args, [](app::Result<nlohmann::json> r) { benchmark::DoNotOptimize(r); });
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImmediateDispatch);

void BM_UnknownName(benchmark::State& state) {
  set_up();
  const nlohmann::json args = {{"wrapper", R"({"callbackId":7,"name":"native::bench::none"})"}};
  for (auto _ : state) {
    app::core::hybrid::handle_bridge_invoke(
        "js_interface", args, [](app::Result<nlohmann::json> r) { benchmark::DoNotOptimize(r); });
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnknownName);

// A text parameter of that many bytes, answered with itself: the bridge's own
// cost per byte, without the web view's transport.
void BM_EchoText(benchmark::State& state) {
  set_up();
  const std::string payload(static_cast<std::size_t>(state.range(0)), 'v');
  const nlohmann::json args = {
      {"wrapper", R"({"callbackId":7,"name":"native::bench::echo","param":")" + payload + "\"}"}};
  for (auto _ : state) {
    app::core::hybrid::handle_bridge_invoke(
        "js_interface", args, [](app::Result<nlohmann::json> r) { benchmark::DoNotOptimize(r); });
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EchoText)->Arg(1000)->Arg(100000)->Arg(1000000)->Arg(10000000);

}  // namespace

BENCHMARK_MAIN();
