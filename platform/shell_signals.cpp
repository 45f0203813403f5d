#include "platform/shell_signals.hpp"

#include <signal.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <mutex>

#include "platform/log.hpp"
#include "platform/runtime.hpp"

namespace platform {

namespace {

constexpr const char* kTarget = "platform::shell";

const char* signal_name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

}  // namespace

struct QuitSignals::State {
  explicit State(const net::any_io_executor& executor)
      : strand(net::make_strand(executor)), signals(strand, SIGTERM, SIGINT, SIGHUP) {}

  // The signal set is touched on its strand alone.
  net::strand<net::any_io_executor> strand;
  net::signal_set signals;
  // Held while on_quit runs, so that the owner's destructor waits for a call
  // under way and no call comes after it.
  std::mutex mutex;
  std::function<void()> on_quit;
};

QuitSignals::QuitSignals() : state_(std::make_shared<State>(Runtime::global().executor())) {}

QuitSignals::~QuitSignals() {
  try {
    {
      std::lock_guard lock(state_->mutex);
      state_->on_quit = nullptr;
    }
    net::dispatch(state_->strand, [state = state_] {
      boost::system::error_code ignored;
      state->signals.cancel(ignored);
      state->signals.clear(ignored);
    });
  } catch (...) {
    // Out of memory or a broken mutex at exit: the handlers go with the process.
  }
}

void QuitSignals::arm(std::function<void()> on_quit) {
  {
    std::lock_guard lock(state_->mutex);
    state_->on_quit = std::move(on_quit);
  }
  net::dispatch(state_->strand, [state = state_] {
    state->signals.async_wait([state](const boost::system::error_code& ec, int signal) {
      // Cancelled: the owner has gone. Not waiting again swallows later
      // signals: the set keeps them from their default action.
      if (ec) return;
      log::get(kTarget)->info("{}: quit requested", signal_name(signal));
      std::lock_guard lock(state->mutex);
      auto run = std::move(state->on_quit);
      state->on_quit = nullptr;
      if (run) run();
    });
  });
}

}  // namespace platform
