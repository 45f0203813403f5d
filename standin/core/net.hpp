#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <string_view>

// Short names for the Asio pieces every file of the core uses.
namespace standin::core {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Expected failures come back as values; only real faults throw.
inline constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// Completion of a spawned task: an escaped exception is logged, the core goes on.
void log_task_failure(std::exception_ptr failure);
inline constexpr auto report_failure = [](std::exception_ptr failure) {
  if (failure) log_task_failure(failure);
};

}  // namespace standin::core
