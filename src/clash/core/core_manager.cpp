#include "clash/core/core_manager.hpp"

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>

#include "clash/core/leftover.hpp"
#include "platform/panic.hpp"
#include "utils/path.hpp"

namespace app::clash::core {

namespace {

namespace net = boost::asio;

constexpr auto kRecoverDelay = std::chrono::seconds(6);

std::atomic<CoreManager*> instance{nullptr};

const std::string& target() {
  return main_core_log().target;
}
platform::log::Logger logger() {
  return platform::log::get(target());
}

}  // namespace

CoreManager::CoreManager(CoreRun run)
    : run_(std::move(run)),
      running_listeners_("running_listeners"),
      sidecar_("sidecar"),
      should_running_("should_running", false) {}

void CoreManager::init() {
  const auto& path = Path::global();
  kill_leftover_core(path.clash_pid_path, logger());
  auto* manager = new CoreManager(
      CoreRun{path.clash_dir, path.clash_config_path, path.clash_pid_path, &main_core_log()});
  CoreManager* expected = nullptr;
  if (!instance.compare_exchange_strong(expected, manager)) {
    delete manager;
    platform::panic("the core manager is already created");
  }
}

bool CoreManager::created() {
  return instance.load() != nullptr;
}

CoreManager& CoreManager::global() {
  auto* manager = instance.load();
  if (manager == nullptr) platform::panic("the core manager is used before it is created");
  return *manager;
}

bool CoreManager::is_running() {
  return sidecar_.with(target(), [](auto& child) { return child != nullptr; }).value_or(false);
}

Result<> CoreManager::run_core() {
  auto started = spawn_core(run_, [this](pid_t pid) { on_terminated(pid); });
  if (!started) return Error(started.error());
  if (auto stored = store_child(sidecar_, std::move(*started), target()); !stored) return stored;
  notify_running(true);
  return {};
}

void CoreManager::stop_core_by_sidecar() {
  {
    auto held = sidecar_.lock(target());
    if (!held || !**held) return;
    const auto child = std::move(**held);
    (*held)->reset();
    logger()->info("stop the core by sidecar");
    if (auto r = child->kill(); !r) logger()->error("{}", r.error());
  }
  notify_running(false);
}

void CoreManager::stop() {
  auto wanted = should_running_.lock(target());
  if (!wanted || !**wanted) return;
  stop_core_by_sidecar();
  **wanted = false;
}

Result<> CoreManager::start_core() {
  auto wanted = should_running_.lock(target());
  if (!wanted) return Error(wanted.error());
  if (**wanted) return {};
  stop_core_by_sidecar();
  **wanted = true;
  if (auto r = run_core(); !r) {
    **wanted = false;
    return r;
  }
  return {};
}

void CoreManager::add_running_listener(std::function<void(bool)> listener) {
  auto shared = std::make_shared<const std::function<void(bool)>>(std::move(listener));
  (void)running_listeners_.with(target(), [&](auto& list) { list.push_back(std::move(shared)); });
}

void CoreManager::notify_running(bool running) {
  auto copy = running_listeners_.with(target(), [](auto& list) { return list; });
  if (!copy) return;
  for (const auto& listener : *copy) (*listener)(running);
}

void CoreManager::on_terminated(pid_t pid) {
  const auto found = take_terminated(sidecar_, pid, target());
  if (found == Terminated::Older) return;
  if (found == Terminated::Taken) notify_running(false);
  // Read after the sidecar lock is released: should_running comes first.
  if (should_running_.with(target(), [](bool& v) { return v; }).value_or(false)) {
    platform::Runtime::global().spawn(recover_core(pid));
  }
}

platform::Task<> CoreManager::recover_core(pid_t pid) {
  net::steady_timer timer(co_await net::this_coro::executor, kRecoverDelay);
  co_await timer.async_wait(net::use_awaitable);

  Result<> started;
  {
    // Held across the check and the start, so that a stop request cannot
    // slip in between and leave an unwanted core running.
    auto wanted = should_running_.lock(target());
    if (!wanted || !**wanted) co_return;
    if (sidecar_.with(target(), [](auto& child) { return child != nullptr; }).value_or(true)) {
      co_return;
    }
    logger()->info("recover clash core");
    started = run_core();
  }
  if (!started) {
    logger()->error("failed to recover clash core");
    logger()->error("{}", started.error());
    on_terminated(pid);
  }
}

bool CoreManager::should_running() {
  return should_running_.with(target(), [](bool& v) { return v; }).value_or(false);
}

std::optional<pid_t> CoreManager::sidecar_pid() {
  auto pid = sidecar_.with(target(), [](auto& child) -> std::optional<pid_t> {
    if (!child) return std::nullopt;
    return child->pid();
  });
  return pid.value_or(std::nullopt);
}

std::string CoreManager::debug_string() {
  const bool wanted = should_running();
  const auto pid = sidecar_pid();
  return "CoreManager { sidecar: " + (pid ? "pid " + std::to_string(*pid) : std::string("none")) +
         ", should_running: " + (wanted ? "true" : "false") + " }";
}

Result<> start_core() {
  return CoreManager::global().start_core();
}

Result<> stop_core() {
  CoreManager::global().stop();
  return {};
}

}  // namespace app::clash::core
