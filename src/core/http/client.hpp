#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/runtime.hpp"

// The shared HTTP client of the transfers: one libcurl multi handle driven by
// the runtime's event loop, so any number of transfers run at once on the
// worker threads without a thread of their own, and connections are reused
// across calls.
namespace app::core::http {

inline constexpr const char* kTarget = "app::core::http";

// An easy handle with what it points at, freed on the client's strand.
class Easy {
 public:
  Easy();
  ~Easy();
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  CURL* get() const { return easy_; }
  // The form and the header list live as long as the handle.
  curl_mime* mime();
  void add_header(const std::string& line);
  // libcurl's own message for a failed transfer, its general text without one.
  std::string error_text(CURLcode code) const;

 private:
  CURL* easy_;
  char error_[CURL_ERROR_SIZE] = {};
  curl_mime* mime_ = nullptr;
  curl_slist* headers_ = nullptr;
};

class HttpClient {
 public:
  // HTTP_CLIENT: created on first use, kept until exit.
  static HttpClient& global();

  // Runs the transfer; `done` gets libcurl's outcome on the client's strand,
  // where the handle's own callbacks run too. The handle is kept until then.
  void start(std::shared_ptr<Easy> easy, std::move_only_function<void(CURLcode)> done);
  // Lets a paused transfer go on.
  void resume(std::shared_ptr<Easy> easy);
  // Ends a transfer that is still running; its `done` is not called.
  void cancel(std::shared_ptr<Easy> easy);

  // Runs `fn` on the client's strand.
  void post(std::move_only_function<void()> fn);

  struct Impl;

 private:
  HttpClient();
  std::unique_ptr<Impl> impl_;
};

// A one-shot value that one coroutine waits for and any thread sets.
template <class T>
class OneShot {
 public:
  void set(T value) {
    std::move_only_function<void()> resume;
    {
      std::lock_guard lock(mutex_);
      if (value_) return;
      value_.emplace(std::move(value));
      resume = std::move(waiter_);
    }
    if (resume) resume();
  }

  platform::Task<T> wait() {
    co_await platform::net::async_initiate<decltype(platform::net::use_awaitable), void()>(
        [this](auto handler) {
          std::unique_lock lock(mutex_);
          auto ex = platform::net::get_associated_executor(handler);
          auto resume = [h = std::move(handler), ex]() mutable {
            platform::net::post(ex, std::move(h));
          };
          if (value_) {
            lock.unlock();
            resume();
          } else {
            waiter_ = std::move(resume);
          }
        },
        platform::net::use_awaitable);
    std::lock_guard lock(mutex_);
    co_return std::move(*value_);
  }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
  std::move_only_function<void()> waiter_;
};

}  // namespace app::core::http
