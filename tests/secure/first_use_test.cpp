// The one-time derivations under concurrent first use: this process makes no
// call into the module before the threads start together.

#include <gtest/gtest.h>
#include <pthread.h>

#include <latch>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace {

using secure_test::Bytes;
using secure_test::Owned;

// Each thread's first call into the module comes only after all sixteen have met at the latch. The
// expected ciphertext is the same 32-byte known answer that module_test checks against openssl.
TEST(SecureFirstUse, ManyThreadsStartingTogetherAllSeeTheSameValues) {
  constexpr int kThreads = 16;
  const Bytes plain = secure_test::from_text("The quick brown fox jumps over the lazy dog.");
  const Bytes expected = secure_test::from_hex(
      "c0873ac11689de489cbac4696ffc656a304207e59fb7a71283a588db696402dc"
      "42ce0c875ae35107f1155a611878854e");
  const Bytes stored = secure_test::from_hex("6fbcd64489d72c598d6044");
  // The latch counts kThreads arrivals, and arrive_and_wait holds every thread until the last one
  // arrives.
  std::latch start(kThreads);
  // This is int, not bool, because vector<bool> packs bits, so writes from different threads to
  // neighbouring slots would share storage; each thread writes only its own slot t.
  std::vector<int> ok(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      pthread_setname_np(pthread_self(), "secure-first");
      start.arrive_and_wait();
      // Half the threads reach the salts through reveal, half through the key.
      Owned name(t % 2 ? secure_reveal(stored.data(), stored.size()) : nullptr);
      // Only the first 32 bytes are encrypted: two whole blocks, which come back as 48 bytes with
      // a full block of padding.
      Owned cipher(secure_encrypt(plain.data(), 32));
      // When encryption gave null, back stays null, so the check fails instead of dereferencing a
      // missing buffer.
      Owned back(cipher ? secure_decrypt(cipher->data, cipher->len) : nullptr);
      Owned name_after(secure_reveal(stored.data(), stored.size()));
      ok[static_cast<std::size_t>(t)] =
          cipher && secure_test::bytes_of(*cipher) == expected && back &&
          secure_test::bytes_of(*back) == Bytes(plain.begin(), plain.begin() + 32) && name_after &&
          secure_test::bytes_of(*name_after) == secure_test::from_text("machinecode") &&
          (t % 2 == 0 ||
           (name && secure_test::bytes_of(*name) == secure_test::from_text("machinecode")));
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // All ones means every thread saw the same ciphertext, round trip and revealed name, whichever
  // path it took first.
  EXPECT_EQ(ok, std::vector<int>(kThreads, 1));
}

}  // namespace
