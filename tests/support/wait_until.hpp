#pragma once

#include <chrono>
#include <thread>

namespace test {

// Polls `done` until it holds or `limit` passes; one last look at the end,
// so a slow machine that got there just in time still passes.
template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (static_cast<bool>(done())) return true;
    std::this_thread::sleep_for(step);
  }
  return static_cast<bool>(done());
}

}  // namespace test
