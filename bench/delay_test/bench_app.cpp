/*
 * Runs the application's set-up inside a headless shell under a per-process temporary directory
 * and sends the page's bridge calls through that shell. The shell collects each "js_callback"
 * payload by its callback id. The constructor starts the shell's run loop on its own thread and
 * blocks until the set-up hook has stored the handle and the directories, started the core manager
 * and registered the bridge names; a failed set-up is thrown. `call_all` issues every invoke first
 * and then waits once through `take`, while `emit_all` files the answers as the shell emits them.
 */
#include "bench_app.hpp"

#include <unistd.h>

#include <cstdio>
#include <future>

#include "clash/core/core_manager.hpp"
#include "core/handle.hpp"
#include "core/hybrid/invoke.hpp"
#include "hybrid/registry.hpp"
#include "main/app_main.hpp"
#include "platform/panic.hpp"
#include "platform/process.hpp"
#include "utils/path.hpp"

namespace bench {

namespace fs = std::filesystem;
using nlohmann::json;

AnsweringShell::AnsweringShell(platform::ShellConfig config, platform::headless::Directories dirs)
    : HeadlessShell(std::move(config), std::move(dirs)) {}

app::Result<> AnsweringShell::emit_all(const std::string& event, const std::string& payload) {
  if (event != "js_callback") return {};
  // Parsed without exceptions: payloads that are not JSON, or that have no "callbackId", are
  // dropped.
  auto parsed = json::parse(payload, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("callbackId")) return {};
  const auto id = parsed["callbackId"].get<std::uint64_t>();
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    // Stored even when no one waits yet, so `take` still finds answers that arrived before it
    // registered its ids.
    answers_[id] = std::move(parsed);
    // `last` is true only when this id was awaited and its removal emptied the set.
    last = waiting_.erase(id) == 1 && waiting_.empty();
  }
  // One wake-up for the whole round, so the waiter costs the round nothing.
  if (last) arrived_.notify_all();
  return {};
}

std::map<std::uint64_t, json> AnsweringShell::take(const std::vector<std::uint64_t>& ids,
                                                   std::chrono::steady_clock::time_point limit) {
  std::unique_lock lock(mutex_);
  for (const auto id : ids) {
    // Only ids without an answer are awaited; if all have arrived, `waiting_` is empty and
    // `wait_until` returns at once.
    if (!answers_.contains(id)) waiting_.insert(id);
  }
  arrived_.wait_until(lock, limit, [this] { return waiting_.empty(); });
  // Cleared on timeout, so late answers wake no one; they still land in `answers_`.
  waiting_.clear();
  std::map<std::uint64_t, json> out;
  for (const auto id : ids) {
    // Extracting removes the taken answers, so `answers_` keeps only those not yet taken.
    if (auto node = answers_.extract(id)) out.emplace(id, std::move(node.mapped()));
  }
  return out;
}

BenchApp::BenchApp() {
  root_ = fs::temp_directory_path() / ("delay-bench-" + std::to_string(::getpid()));
  fs::create_directories(root_);
  // `canonical` needs the directory to exist, hence it comes after `create_directories`.
  root_ = fs::canonical(root_);
  shell_ = std::make_unique<AnsweringShell>(
      app::shell_config(),
      platform::headless::Directories{root_ / "data", root_ / "cache", root_ / "Resources"});
  // The set-up hook sets this on each of its paths, and the constructor blocks on it.
  std::promise<app::Result<>> ready;
  platform::ShellHooks hooks;
  hooks.setup = [&ready](platform::AppHandle h) {
    app::Handle::store(h);
    auto path = app::Path::resolve(*h);
    if (!path) {
      ready.set_value(app::fail(path.error()));
      return;
    }
    app::Path::store(std::move(*path));
    (void)app::Path::global().create_dirs();
    // The dashboard folder that the main core's configuration names.
    fs::create_directories(app::Path::global().clash_dir / "ui");
    fs::create_directories(app::Path::global().clash_extra_dir);
    app::clash::core::CoreManager::init();
    app::hybrid::register_bridge_names();
    ready.set_value({});
  };
  hooks.on_invoke = app::core::hybrid::handle_bridge_invoke;
  main_ = std::thread([this, hooks] {
    platform::set_thread_name("bench-main");
    shell_->run(hooks);
  });
  if (auto set_up = ready.get_future().get(); !set_up) {
    throw std::runtime_error("set-up failed: " + set_up.error());
  }
}

BenchApp::~BenchApp() {
  // The sidecar stop below ends the child either way; a failed stop is only
  // worth a line.
  if (auto stopped = app::clash::core::CoreManager::global().stop(); !stopped) {
    std::fprintf(stderr, "core stop failed: %s\n", stopped.error().c_str());
  }
  app::clash::core::CoreManager::global().stop_core_by_sidecar();
  platform::process::kill_all();
  shell_->quit(0);
  main_.join();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::vector<json> BenchApp::call_all(const std::vector<BridgeCall>& calls,
                                     std::chrono::seconds limit) {
  std::vector<std::uint64_t> ids;
  std::vector<std::future<app::Result<json>>> acks;
  ids.reserve(calls.size());
  acks.reserve(calls.size());
  for (const auto& c : calls) {
    // Ids start at 1 and only grow, so no two calls on one `BenchApp` share a callback id.
    const auto id = next_id_++;
    json wrapper = {{"callbackId", id}, {"name", c.name}};
    if (c.param) wrapper["param"] = *c.param;
    ids.push_back(id);
    acks.push_back(shell_->invoke("js_interface", {{"wrapper", wrapper.dump()}}));
  }
  // The deadline counts from when every invoke has been issued.
  auto answers = shell_->take(ids, std::chrono::steady_clock::now() + limit);
  for (auto& ack : acks) {
    // An invoke that failed outright has no js_callback: its slot stays null.
    if (ack.wait_for(std::chrono::seconds(0)) == std::future_status::ready) (void)ack.get();
  }
  std::vector<json> out;
  out.reserve(ids.size());
  for (const auto id : ids) {
    auto it = answers.find(id);
    // A missing answer becomes a null JSON value in that call's slot.
    out.push_back(it == answers.end() ? json() : std::move(it->second));
  }
  return out;
}

json BenchApp::call(const std::string& name, std::optional<json> param,
                    std::chrono::seconds limit) {
  return call_all({BridgeCall{name, std::move(param)}}, limit).front();
}

}  // namespace bench
