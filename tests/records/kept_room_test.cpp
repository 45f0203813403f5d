#include "utils/kept_room.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "clash/servers.hpp"
#include "utils/json/read.hpp"

namespace {

namespace json = app::utils::json;
using app::utils::KeptRoom;

struct TestRoom {};
using Kept = KeptRoom<std::vector<int>, TestRoom>;

// A buffer of a page or more comes back once, empty, in the same memory; a
// smaller one is left to the allocator.
TEST(KeptRoom, KeepsABufferOfAPageOrMore) {
  using KeptBytes = KeptRoom<std::vector<char>, TestRoom>;
  struct Case {
    std::size_t bytes;
    bool kept;
  };
  for (const auto& [bytes, kept] :
       {Case{16, false}, Case{4095, false}, Case{4096, true}, Case{std::size_t{1} << 20, true}}) {
    SCOPED_TRACE(bytes);
    std::vector<char> buffer;
    buffer.reserve(bytes);
    buffer.assign(bytes, 'x');
    const auto* memory = buffer.data();
    KeptBytes::give(buffer);
    auto taken = KeptBytes::take();
    EXPECT_TRUE(taken.empty());
    if (kept) {
      EXPECT_EQ(taken.data(), memory);
    } else {
      EXPECT_EQ(taken.capacity(), 0u);
    }
    EXPECT_EQ(KeptBytes::take().capacity(), 0u);
  }
}

// Threads taking and giving at once each hold a room of their own.
TEST(KeptRoom, ThreadsNeverShareARoom) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int round = 0; round < 200; ++round) {
        auto buffer = Kept::take();
        ASSERT_TRUE(buffer.empty());
        buffer.assign(Kept::kept_bytes / sizeof(int), t);
        for (int value : buffer) ASSERT_EQ(value, t);
        Kept::give(buffer);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

std::string text_list(int count, const std::string& prefix) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += '"' + prefix + std::to_string(i) + '"';
  }
  return text + "]";
}

// A text read after a longer one holds its own values only, and its
// failures name its own positions.
TEST(KeptRoom, ATextReadAfterALongerOneKeepsItsOwnValues) {
  auto longer = json::read<std::vector<std::string>>(text_list(100000, "long-value-"));
  ASSERT_TRUE(longer) << longer.error();
  ASSERT_EQ(longer->size(), 100000u);

  auto shorter = json::read<std::vector<std::string>>(text_list(3, "s"));
  ASSERT_TRUE(shorter) << shorter.error();
  EXPECT_EQ(*shorter, (std::vector<std::string>{"s0", "s1", "s2"}));

  (void)json::read<std::vector<std::string>>(text_list(100000, "long-value-"));
  auto bad = json::read<std::vector<std::string>>(R"(["a", 1])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid type: integer `1`, expected a string at line 1 column 7");
}

std::string nodes_text(int count, const std::string& prefix) {
  std::string text = R"({"nodes":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":)" + std::to_string(i) + R"(,"available":true,"node_class":1,"name":")" +
            prefix + std::to_string(i) + R"(","type":"ss","server":"s.example","port":443})";
  }
  return text + "]}";
}

// A node list read after a longer one ended is read into its room and holds
// only its own nodes; a list still in use keeps its room to itself.
TEST(KeptRoom, ANodeListReadAfterALongerOneHoldsOnlyItsNodes) {
  const void* memory = nullptr;
  {
    auto longer = json::read<app::clash::Servers>(nodes_text(2000, "long "));
    ASSERT_TRUE(longer) << longer.error();
    memory = longer->nodes.data();
  }
  auto shorter = json::read<app::clash::Servers>(nodes_text(2, "short "));
  ASSERT_TRUE(shorter) << shorter.error();
  EXPECT_EQ(static_cast<const void*>(shorter->nodes.data()), memory);
  ASSERT_EQ(shorter->nodes.size(), 2u);
  EXPECT_EQ(shorter->nodes[0].name, "short 0");
  EXPECT_EQ(shorter->nodes[1].name, "short 1");

  auto other = json::read<app::clash::Servers>(nodes_text(1, "other "));
  ASSERT_TRUE(other) << other.error();
  EXPECT_NE(static_cast<const void*>(other->nodes.data()), memory);
  EXPECT_EQ(shorter->nodes[1].name, "short 1");
}

}  // namespace
