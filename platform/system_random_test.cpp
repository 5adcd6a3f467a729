#include "platform/system_random.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(SystemRandom, FillsLongBuffersWithBytesThatDiffer) {
  // Past the 256 bytes one read is sure to give, so a short read is asked again.
  std::vector<unsigned char> bytes(70000, 0);
  ASSERT_TRUE(SystemRandomBytes(bytes.data(), bytes.size()));
  std::array<size_t, 256> counts{};
  for (unsigned char b : bytes) ++counts[b];
  // Each value about 273 times; a buffer left zero, or filled only in part,
  // is far from that.
  for (size_t value = 0; value < counts.size(); ++value) {
    EXPECT_GT(counts[value], 150u) << "byte " << value;
    EXPECT_LT(counts[value], 420u) << "byte " << value;
  }
  EXPECT_TRUE(SystemRandomBytes(bytes.data(), 0));
}

TEST(SystemRandom, ThreadsDrawDifferentNumbers) {
  constexpr int kThreads = 8, kDraws = 500;
  std::vector<std::vector<uint64_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kDraws; ++i) {
        uint64_t value = 0;
        if (SystemRandomBytes(&value, sizeof value)) drawn[static_cast<size_t>(t)].push_back(value);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<uint64_t> distinct;
  for (const auto& values : drawn) {
    EXPECT_EQ(values.size(), static_cast<size_t>(kDraws));
    distinct.insert(values.begin(), values.end());
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kDraws));
}

}  // namespace
}  // namespace platform
