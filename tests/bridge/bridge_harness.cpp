/*
 * Provides the shared harness for the bridge tests: one headless shell for the whole process,
 * running on its own thread, with the application's invoke handler and an in-memory log sink
 * attached. The Bridge fixture resets the global bridge and event state for each test. It also
 * records how many events already existed, so events() and wait_for_events() report only the
 * current test's events. Each emit wakes waiters through a condition variable, which
 * wait_for_events waits on with a time limit.
 */
#include "bridge_harness.hpp"

#include <spdlog/sinks/base_sink.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/handle.hpp"
#include "core/hybrid/bridge_state.hpp"
#include "core/hybrid/hybrid_events.hpp"
#include "main/app_main.hpp"
#include "platform/log.hpp"

namespace test {

namespace {

// base_sink takes mutex_ around sink_it_. lines() and clear() take the same mutex because they are
// called from the test thread while logging may happen on the shell's thread.
class MemorySink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + "|" +
                     std::string(msg.logger_name.data(), msg.logger_name.size()) + "|" +
                     std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

struct Harness {
  std::unique_ptr<platform::headless::HeadlessShell> shell;
  std::thread main;
  std::shared_ptr<MemorySink> sink = std::make_shared<MemorySink>();
  std::mutex mutex;
  std::condition_variable emitted;

  Harness() {
    shell = std::make_unique<platform::headless::HeadlessShell>(
        app::shell_config(),
        platform::headless::Directories{"/nonexistent/data", "/nonexistent/cache",
                                        "/nonexistent/Resources"});
    // Notifying while holding the mutex means a waiter that has just found too few events cannot
    // miss this wake-up before it sleeps.
    shell->on_emit([this](const platform::headless::Emitted&) {
      std::lock_guard lock(mutex);
      emitted.notify_all();
    });
    platform::log::sinks()->add_sink(sink);
    std::promise<void> ready;
    platform::ShellHooks hooks;
    // The setup hook stores the handle and then signals. The constructor waits for that signal, so
    // no test invokes anything before the handle exists.
    hooks.setup = [&ready](platform::AppHandle h) {
      app::Handle::store(h);
      ready.set_value();
    };
    // The invoke handler the application installs.
    hooks.on_invoke = app::shell_hooks().on_invoke;
    // The hooks are copied into the thread, so they outlive this constructor.
    main = std::thread([this, hooks] { shell->run(hooks); });
    ready.get_future().wait();
  }
  ~Harness() {
    shell->quit(0);
    main.join();
  }
};

Harness& harness() {
  // Built on first use, so the shell starts with the first test that needs it. The same instance
  // then serves every later test.
  static auto* h = new Harness;
  return *h;
}

std::string line(const platform::headless::Emitted& e) {
  return e.event + " " + e.payload;
}

}  // namespace

platform::headless::HeadlessShell& shell() {
  return *harness().shell;
}

std::vector<std::string> log_lines() {
  return harness().sink->lines();
}

void Bridge::SetUp() {
  auto& h = harness();
  app::core::hybrid::BridgeState::reset_for_tests();
  app::core::hybrid::HybridEvents::reset_for_tests();
  // A test may make emit_all fail. The flag is cleared both here and in TearDown so the failure
  // cannot carry over into another test.
  h.shell->set_failing("emit_all", false);
  h.sink->clear();
  // The number of events emitted before this test, used as the start index by events() and
  // wait_for_events().
  first_event_ = h.shell->events().size();
}

void Bridge::TearDown() {
  harness().shell->set_failing("emit_all", false);
}

platform::Result<nlohmann::json> Bridge::invoke(const std::string& command, nlohmann::json args) {
  auto answer = harness().shell->invoke(command, std::move(args));
  // The ten-second limit turns a command that never answers into a test failure instead of a hang.
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer to " << command;
    return platform::fail("no answer");
  }
  return answer.get();
}

platform::Result<nlohmann::json> Bridge::js_interface(const std::string& wrapper) {
  return invoke("js_interface", {{"wrapper", wrapper}});
}

platform::Result<nlohmann::json> Bridge::native_callback(const std::string& wrapper) {
  return invoke("native_callback", {{"wrapper", wrapper}});
}

std::vector<std::string> Bridge::events() const {
  auto all = harness().shell->events();
  std::vector<std::string> out;
  for (std::size_t i = first_event_; i < all.size(); ++i) out.push_back(line(all[i]));
  return out;
}

std::vector<std::string> Bridge::wait_for_events(std::size_t count, std::chrono::seconds limit) {
  auto& h = harness();
  std::unique_lock lock(h.mutex);
  // The predicate is checked again on each wake-up and at the time limit. On timeout, the caller
  // receives whatever arrived, possibly fewer than count events, so it must check the size itself.
  h.emitted.wait_for(lock, limit, [&] { return h.shell->events().size() >= first_event_ + count; });
  lock.unlock();
  return events();
}

}  // namespace test
