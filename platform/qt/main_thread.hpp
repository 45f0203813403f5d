#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/lock.hpp"
#include "platform/result.hpp"

namespace platform::qt {

// The hop onto the Qt event loop. Work posted after stop() is dropped, and
// a caller waiting for dropped work is let go with an error.
class MainThread {
 public:
  // Created on the main thread, after the QApplication.
  MainThread();
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  bool on_main() const;
  void post(std::function<void()> work);
  // Runs work on the main thread and waits; false when it was dropped.
  bool call(const std::function<void()>& work);
  // Main thread: drops queued work and refuses new work.
  void stop();

  // Runs fn (returning a Result) on the main thread and hands its outcome back.
  template <class F>
  auto run(F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (on_main()) return fn();
    std::optional<R> out;
    if (!call([&] { out.emplace(fn()); })) return fail("the shell's event loop is not running");
    return std::move(*out);
  }

 private:
  Cell<QObject*> context_{"qt main thread"};
};

}  // namespace platform::qt
