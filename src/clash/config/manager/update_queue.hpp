#pragma once

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include "platform/runtime.hpp"

namespace app::clash::config::manager {

// Runs the updates of one core one after another, in the order they came: two
// runs would otherwise write the same temporary file at once.
class UpdateQueue {
 public:
  // Ends the current run when released.
  class Turn {
   public:
    explicit Turn(UpdateQueue* queue) : queue_(queue) {}
    Turn(Turn&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn();

   private:
    UpdateQueue* queue_;
  };

  UpdateQueue();

  // Waits, without limit, until the runs queued before this one have ended.
  platform::Task<Turn> wait_turn();

 private:
  // One slot: a run holds it from its turn to its end.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
};

}  // namespace app::clash::config::manager
