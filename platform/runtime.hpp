#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <thread>
#include <type_traits>
#include <vector>

namespace platform {

namespace net = boost::asio;

template <class T = void>
using Task = net::awaitable<T>;

// The async runtime: one io_context run by several worker threads for
// waiting work, and a separate pool for blocking work.
class Runtime {
 public:
  // Created on first use; lives until exit.
  static Runtime& global();

  Runtime(unsigned workers, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  net::io_context& io() { return io_; }
  net::any_io_executor executor() { return io_.get_executor(); }

  // A detached task; an exception escaping it is a fatal error.
  void spawn(Task<> task);

  // Runs a task to completion, the calling thread waiting; never call it
  // from a worker.
  template <class T>
  T block_on(Task<T> task) {
    return net::co_spawn(io_, std::move(task), net::use_future).get();
  }

  // Runs blocking work on the blocking threads; awaiting it resumes the caller
  // with its result. A plain function, not a coroutine: the work object is
  // moved into the task frame, so no temporary of the caller's co_await
  // expression owns anything.
  template <class F>
  Task<std::invoke_result_t<F>> run_blocking(F fn) {
    return net::co_spawn(blocking_, call<F>(std::move(fn)), net::use_awaitable);
  }

  // Posts blocking work without waiting for it.
  void post_blocking(std::function<void()> work);

 private:
  template <class F>
  static Task<std::invoke_result_t<F>> call(F fn) {
    co_return fn();
  }

  net::io_context io_;
  net::io_context blocking_;
  net::executor_work_guard<net::io_context::executor_type> io_guard_;
  net::executor_work_guard<net::io_context::executor_type> blocking_guard_;
  std::vector<std::thread> threads_;
};

}  // namespace platform
