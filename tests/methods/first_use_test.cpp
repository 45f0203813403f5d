// The stored names are revealed once, safely when several threads ask for
// them first at the same time. Alone in its process, so the first use is
// really the first.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "hybrid/secure_names.hpp"
#include "names_file.hpp"
#include "platform/panic.hpp"

namespace {

using app::hybrid::SecureName;

TEST(SecureNamesFirstUse, ConcurrentFirstUseRevealsEveryNameOnce) {
  constexpr int kThreads = 8;
  constexpr auto kCount = static_cast<std::size_t>(SecureName::Count);
  std::atomic<bool> go{false};
  std::vector<std::array<const std::string*, kCount>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      platform::set_thread_name("names " + std::to_string(t));
      while (!go.load()) std::this_thread::yield();
      for (std::size_t i = 0; i < kCount; ++i) {
        seen[t][i] = &app::hybrid::secure_name(static_cast<SecureName>(i));
      }
    });
  }
  go.store(true);
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < kCount; ++i) {
    const auto name = static_cast<SecureName>(i);
    EXPECT_EQ(*seen[0][i], methods_test::plain_name(name)) << i;
    // One kept text, the same for every thread.
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][i], seen[0][i]) << i;
  }
  EXPECT_EQ(app::hybrid::revealed_constant(), methods_test::plain_name(SecureName::CarriedField));
  EXPECT_EQ(app::hybrid::secure_name(SecureName::Count), "");
}

}  // namespace
