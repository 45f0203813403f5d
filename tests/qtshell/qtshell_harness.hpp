#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace qtshell_test {

struct Invoke {
  std::string command;
  nlohmann::json args;
  // The page document that sent it, as the shell names it.
  std::string document;
};

// What the running shell reported to its hooks; shared by the tests, which
// run on a driver thread while the main thread runs the shell.
class Harness {
 public:
  platform::Shell* shell = nullptr;

  void record_invoke(Invoke invoke);
  void record_run_event(const platform::RunEvent& event);
  void record_tray(const platform::TrayEvent& event);

  std::vector<Invoke> invokes();
  std::vector<platform::RunEvent> run_events();
  std::vector<platform::TrayEvent> tray_events();
  void clear_events();

  // Waits until pred holds for the recorded state; false on timeout.
  bool wait_until(const std::function<bool()>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Answers that a test settles itself, oldest first.
  void hold(platform::InvokeAnswer answer);
  std::optional<platform::InvokeAnswer> take_held();

  // Close requests of these labels are prevented.
  void set_prevent_close(const std::string& label, bool prevent);
  bool prevents_close(const std::string& label);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Invoke> invokes_;
  std::vector<platform::RunEvent> run_events_;
  std::vector<platform::TrayEvent> tray_events_;
  std::vector<std::string> prevent_close_{"main"};
  std::vector<platform::InvokeAnswer> held_;
};

Harness& harness();

// Runs fn on the shell's main thread and waits for its value.
template <class F>
auto on_main(F fn) -> decltype(fn()) {
  using R = decltype(fn());
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  harness().shell->post([promise, fn = std::move(fn)]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      promise->set_value();
    } else {
      promise->set_value(fn());
    }
  });
  return future.get();
}

// Runs an async JavaScript body (it may await and return a value) in the
// page of the window with that label; gives {"ok": value} or {"err": text}.
nlohmann::json page_eval(const std::string& label, const std::string& body,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Waits until the page of that window has loaded a document with that title.
bool wait_title(const std::string& label, const std::string& title);

// Waits for the test page of that name to report "ready".
bool wait_page_ready(const std::string& page);

}  // namespace qtshell_test
