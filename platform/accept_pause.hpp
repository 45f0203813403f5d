#pragma once

#include <algorithm>
#include <chrono>

namespace platform {

// How long an accept loop waits after a failed accept. With no descriptor
// left the connection stays queued and the next accept fails at once, so a
// loop that retried at once would spin; each failure in a row doubles the
// wait, up to a second, and an accept that succeeds starts again from none.
inline constexpr std::chrono::milliseconds kFirstAcceptPause{10};
inline constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

constexpr std::chrono::milliseconds next_accept_pause(std::chrono::milliseconds previous) {
  return std::clamp(previous * 2, kFirstAcceptPause, kLongestAcceptPause);
}

}  // namespace platform
