#include "clash/core/core_manager.hpp"

#include <atomic>

#include "clash/core/leftover.hpp"
#include "clash/core/recovery.hpp"
#include "platform/panic.hpp"
#include "utils/path.hpp"

namespace app::clash::core {

namespace {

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
      running_listeners_("running_listeners", main_core_log().target),
      // A start, stop or restart answers once its own notice is out; those
      // queued after it (a core that keeps dying, recovered each time) go on
      // on a blocking thread, so that no caller waits for them.
      notices_(running_listeners_,
               [](std::function<void()> work) {
                 platform::Runtime::global().post_blocking(std::move(work));
               }),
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
  return sidecar_pid().has_value();
}

Result<CoreManager::Ticket> CoreManager::start_child() {
  auto started = spawn_core(run_, [this](pid_t pid) { on_terminated(pid); });
  if (!started) return Error(started.error());
  Ticket ticket = 0;
  auto stored =
      store_child(sidecar_, std::move(*started), target(), [&] { ticket = notices_.queue(true); });
  if (!stored) return Error(stored.error());
  return ticket;
}

Result<std::optional<CoreManager::Ticket>> CoreManager::take_child() {
  auto held = sidecar_.lock(target());
  if (!held) return Error(held.error());
  if (!**held) return std::nullopt;
  const auto child = std::move(**held);
  (*held)->reset();
  logger()->info("stop the core by sidecar");
  if (auto r = child->kill(); !r) logger()->error("{}", r.error());
  return notices_.queue(false);
}

Result<> CoreManager::run_core() {
  auto ticket = start_child();
  if (!ticket) return Error(ticket.error());
  notices_.deliver(*ticket);
  return {};
}

void CoreManager::stop_core_by_sidecar() {
  if (auto ticket = take_child(); ticket && *ticket) notices_.deliver(**ticket);
}

Result<> CoreManager::stop() {
  std::optional<Ticket> ticket;
  {
    auto wanted = should_running_.lock(target());
    if (!wanted) return Error(std::move(wanted.error()));
    if (!**wanted) return {};
    // A child that could not be taken out stays wanted: the page hears of
    // the failure, and a core keeps running only while it is wanted.
    auto taken = take_child();
    if (!taken) return Error(std::move(taken.error()));
    ticket = *taken;
    **wanted = false;
  }
  if (ticket) notices_.deliver(*ticket);
  return {};
}

Result<> CoreManager::start_core() {
  std::optional<Ticket> last;
  Result<> outcome;
  {
    auto wanted = should_running_.lock(target());
    if (!wanted) return Error(std::move(wanted.error()));
    if (**wanted) return {};
    if (auto taken = take_child(); taken && *taken) last = *taken;
    **wanted = true;
    if (auto started = start_child()) {
      last = *started;
    } else {
      **wanted = false;
      outcome = Error(std::move(started.error()));
    }
  }
  if (last) notices_.deliver(*last);
  return outcome;
}

Result<> CoreManager::restart_if_running() {
  Ticket last = 0;
  Result<> outcome;
  {
    auto wanted = should_running_.lock(target());
    if (!wanted) return Error(std::move(wanted.error()));
    auto taken = take_child();
    if (!taken) return Error(std::move(taken.error()));
    if (!*taken) return {};
    last = **taken;
    if (auto started = start_child()) {
      last = *started;
    } else {
      outcome = Error(std::move(started.error()));
    }
  }
  notices_.deliver(last);
  return outcome;
}

void CoreManager::add_running_listener(std::function<void(bool)> listener) {
  (void)running_listeners_.add(std::move(listener));
}

void CoreManager::notify_running(bool running) {
  notices_.deliver(notices_.queue(running));
}

void CoreManager::on_terminated(pid_t pid) {
  const auto found =
      take_terminated(sidecar_, pid, target(), [this] { (void)notices_.queue(false); });
  if (found == Terminated::Older) return;
  // Runs on the runtime: a delivery under way elsewhere takes this notice along.
  notices_.deliver_queued();
  // Read after the sidecar lock is released: should_running comes first. A
  // wait that runs out leaves the decision to the recovery, which reads it again.
  if (should_running_.with(target(), [](bool& v) { return v; }).value_or(true)) {
    platform::Runtime::global().spawn(recover_core(pid));
  }
}

std::optional<Result<>> CoreManager::recover_attempt(std::optional<Ticket>& ticket) {
  // Held across the check and the start, so that a stop request cannot slip
  // in between and leave an unwanted core running; the listeners are told
  // after it is released.
  auto wanted = should_running_.lock(target());
  if (!wanted) return Error(std::move(wanted.error()));
  if (!**wanted) return std::nullopt;
  auto held = held_pid(sidecar_, target());
  if (!held) return Error(std::move(held.error()));
  if (*held) return std::nullopt;
  return recover_start(target(), [&]() -> Result<> {
    auto started = start_child();
    if (!started) return Error(std::move(started.error()));
    ticket = *started;
    return {};
  });
}

platform::Task<> CoreManager::recover_core(pid_t pid) {
  return recover_later(
      target(),
      [this] {
        std::optional<Ticket> ticket;
        auto outcome = recover_attempt(ticket);
        if (ticket) notices_.deliver_queued();
        return outcome;
      },
      [this, pid] { on_terminated(pid); });
}

bool CoreManager::should_running() {
  return should_running_.with(target(), [](bool& v) { return v; }).value_or(false);
}

std::optional<pid_t> CoreManager::sidecar_pid() {
  return held_pid(sidecar_, target()).value_or(std::nullopt);
}

std::string CoreManager::debug_string() {
  const bool wanted = should_running();
  return debug_form("CoreManager", sidecar_pid(),
                    wanted ? "should_running: true" : "should_running: false");
}

Result<> start_core() {
  return CoreManager::global().start_core();
}

Result<> stop_core() {
  return CoreManager::global().stop();
}

}  // namespace app::clash::core
