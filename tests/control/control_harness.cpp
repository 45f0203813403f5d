/*
 * Runs one headless shell on its own thread for the whole test process and lets fixtures call
 * bridge methods through it as the page would. The first call to harness() builds a temporary root
 * named after the process id, starts the shell, and blocks until the setup hook has stored the
 * handle, resolved and created the paths, initialised the core manager and registered the bridge
 * names. Control::call sends a wrapper with a fresh callback id to "js_interface", then polls the
 * shell's events for the "js_callback" carrying that id. A memory sink on the log keeps lines for
 * tests to take, and a global environment ends child processes and removes the root after all
 * tests.
 */
#include "control_harness.hpp"

#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "clash/core/core_manager.hpp"
#include "core/handle.hpp"
#include "core/hybrid/invoke.hpp"
#include "hybrid/registry.hpp"
#include "main/app_main.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "utils/path.hpp"

namespace test {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class MemorySink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Hands back the lines gathered so far and leaves the store empty, under the sink's mutex, so a
  // line logged on another thread is neither lost nor returned twice.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 protected:
  // base_sink calls this with its mutex already held, so lines_ needs no lock of its own here.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + "|" +
                     std::string(msg.logger_name.begin(), msg.logger_name.end()) + "|" +
                     std::string(msg.payload.begin(), msg.payload.end()));
  }
  // Nothing is buffered, so flushing has no work.
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// Owns the shell, the thread it runs on and the log sink; built once on first use and never
// destroyed.
struct Harness {
  fs::path root;
  std::unique_ptr<platform::headless::HeadlessShell> shell;
  std::thread main;
  std::shared_ptr<MemorySink> sink = std::make_shared<MemorySink>();

  Harness() {
    root = fs::temp_directory_path() / ("control-" + std::to_string(::getpid()));
    fs::create_directories(root);
    // Canonicalised after creation, because canonical needs an existing path, so paths built from
    // root compare equal to canonical paths the tests compute.
    root = fs::canonical(root);
    shell = std::make_unique<platform::headless::HeadlessShell>(
        app::shell_config(),
        platform::headless::Directories{root / "data", root / "cache", root / "Resources"});
    // Attached before the shell runs, so lines logged during set-up are caught too.
    platform::log::sinks()->add_sink(sink);
    std::promise<void> ready;
    platform::ShellHooks hooks;
    // Runs on the shell thread; ready is captured by reference, which holds because the
    // constructor does not return until set_value has run.
    hooks.setup = [&ready](platform::AppHandle h) {
      app::Handle::store(h);
      auto path = app::Path::resolve(*h);
      // When resolution fails nothing is stored or created, but the core manager and names are
      // still set up and ready is still signalled.
      if (path) {
        app::Path::store(std::move(*path));
        (void)app::Path::global().create_dirs();
        // The dashboard files the main core's configuration names.
        fs::create_directories(app::Path::global().clash_dir / "ui");
        fs::create_directories(app::Path::global().clash_extra_dir);
      }
      app::clash::core::CoreManager::init();
      app::hybrid::register_bridge_names();
      ready.set_value();
    };
    hooks.on_invoke = app::core::hybrid::handle_bridge_invoke;
    main = std::thread([this, hooks] { shell->run(hooks); });
    // Blocks until setup has finished, so no test touches the shell before the handle, paths and
    // registry exist.
    ready.get_future().wait();
  }
};

Harness& harness() {
  // Leaked on purpose of the language's rules: a function-local static is built once, and since it
  // is never deleted the shell and its thread are never torn down during static destruction.
  static auto* h = new Harness;
  return *h;
}

class EndChildren : public testing::Environment {
 public:
  void TearDown() override {
    platform::process::kill_all();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing at exit.
    fs::remove_all(harness().root, ec);
  }
};
// Initialising this namespace-scope variable registers the environment before the tests run.
[[maybe_unused]] const auto* const end_children =
    testing::AddGlobalTestEnvironment(new EndChildren);

// Shared by all calls, so each call gets a distinct id starting at 1; 0 is never issued, which the
// reply lookup uses as its default.
std::atomic<std::uint64_t> next_id{1};

}  // namespace

platform::headless::HeadlessShell& control_shell() {
  return *harness().shell;
}

const std::filesystem::path& control_root() {
  return harness().root;
}

std::vector<std::string> take_log_lines() {
  return harness().sink->take();
}

// Discards lines left by earlier tests, so each test sees only its own.
void Control::SetUp() {
  (void)take_log_lines();
}

void Control::TearDown() {
  EXPECT_TRUE(app::clash::core::CoreManager::global().stop());
  app::clash::core::CoreManager::global().stop_core_by_sidecar();
}

json Control::call(const std::string& name, std::optional<json> param, std::chrono::seconds limit) {
  const std::uint64_t id = next_id++;
  json wrapper = {{"callbackId", id}, {"name", name}};
  if (param) wrapper["param"] = *param;
  auto& shell = control_shell();
  // Events already present are skipped, so an older callback cannot match this call.
  const auto before = shell.events().size();
  // The wrapper travels as a JSON string; the future only reports that the invoke was accepted,
  // and the method's result arrives later as a "js_callback" event.
  auto answer = shell.invoke("js_interface", {{"wrapper", wrapper.dump()}});
  if (answer.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no answer to " << name;
    // Null JSON on timeout, so the callers' checks on the payload fail as well.
    return {};
  }
  auto result = answer.get();
  EXPECT_TRUE(result.has_value()) << name << ": " << result.error();
  // The polling deadline starts once the invoke has answered, so one call can wait up to twice the
  // limit.
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    const auto events = shell.events();
    for (std::size_t i = before; i < events.size(); ++i) {
      if (events[i].event != "js_callback") continue;
      auto payload = json::parse(events[i].payload);
      // A payload without callbackId reads as 0 and never matches.
      if (payload.value("callbackId", std::uint64_t{0}) == id) return payload;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  ADD_FAILURE() << "no js_callback for " << name;
  return {};
}

std::string Control::error_of(const std::string& name, std::optional<json> param) {
  auto payload = call(name, std::move(param));
  EXPECT_TRUE(payload.contains("error")) << name << ": " << payload.dump();
  // Empty when the payload has no error.
  return payload.value("error", std::string());
}

json Control::data_of(const std::string& name, std::optional<json> param) {
  auto payload = call(name, std::move(param));
  EXPECT_FALSE(payload.contains("error")) << name << ": " << payload.dump();
  // Null when the payload has no data, as for methods that answer with nothing.
  return payload.contains("data") ? payload["data"] : json();
}

}  // namespace test
