/*
 * Starts the thread pools behind the Runtime. Workers run the shared io_context for async tasks,
 * and a separate set of threads runs the blocking context. Work guards keep both running until
 * destruction.
 */
#include "platform/runtime.hpp"

#include <algorithm>
#include <exception>

#include "platform/panic.hpp"

namespace platform {

// Worker count is hardware concurrency clamped to 2 through 8, so a reported 0 gives 2 and 16
// gives 8. The instance is never deleted.
Runtime& Runtime::global() {
  static Runtime* instance =
      new Runtime(std::max(2u, std::min(8u, std::thread::hardware_concurrency())), 8);
  return *instance;
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : io_guard_(net::make_work_guard(io_)), blocking_guard_(net::make_work_guard(blocking_)) {
  for (unsigned i = 0; i < workers; ++i) {
    threads_.emplace_back([this] {
      set_thread_name("async-worker");
      io_.run();
    });
  }
  for (unsigned i = 0; i < blocking_threads; ++i) {
    threads_.emplace_back([this] {
      set_thread_name("blocking-worker");
      blocking_.run();
    });
  }
}

// Releasing the guards alone would let run return once the queues drain. stop also abandons queued
// work before every thread is joined.
Runtime::~Runtime() {
  io_guard_.reset();
  blocking_guard_.reset();
  io_.stop();
  blocking_.stop();
  for (auto& t : threads_) t.join();
}

void Runtime::spawn(Task<> task) {
  // Any exception escaping the task ends in panic, with the message text when it is a
  // std::exception.
  net::co_spawn(io_, std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      panic(ex.what());
    } catch (...) {
      panic_opaque();
    }
  });
}

void Runtime::post_blocking(std::function<void()> work) {
  net::post(blocking_, std::move(work));
}

}  // namespace platform
