/*
 * A channel with room for one element works as a lock: sending takes the slot, and a Turn's
 * destructor receives it back to free the next waiter.
 */
#include "clash/config/manager/update_queue.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace app::clash::config::manager {

UpdateQueue::Turn::~Turn() {
  // A moved-from Turn has a null queue and frees nothing.
  if (queue_ != nullptr) queue_->slot_.try_receive([](boost::system::error_code) {});
}

UpdateQueue::UpdateQueue() : slot_(platform::Runtime::global().executor(), 1) {}

platform::Task<UpdateQueue::Turn> UpdateQueue::wait_turn() {
  co_await slot_.async_send(boost::system::error_code{}, boost::asio::use_awaitable);
  co_return Turn(this);
}

}  // namespace app::clash::config::manager
