// platform/page_allocator_test.cpp - pages of their own for large blocks:
// the process holds them while they live and not after; small blocks come
// from the heap; the allocator serves a container as any allocator does;
// the heap's blocks counted as the heap counts them.
#include "platform/page_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "platform/process.h"

namespace {

TEST(PageAllocatorTest, LargeBlocksArePagesTheProcessHoldsOnlyWhileTheyLive) {
  constexpr size_t kBytes = size_t{32} << 20;
  const uint64_t before = platform::ResidentBytes();
  ASSERT_GT(before, 0u);
  void* block = platform::MapPages(kBytes);
  ASSERT_NE(block, nullptr);
  auto* bytes = static_cast<unsigned char*>(block);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[kBytes - 1], 0);
  std::memset(block, 0x5A, kBytes);
  EXPECT_GT(platform::ResidentBytes(), before + kBytes / 2);
  platform::UnmapPages(block, kBytes);
  // (A checked build keeps an eighth of the block's size as the shadow of
  // the bytes it watched.)
  EXPECT_LT(platform::ResidentBytes(), before + kBytes / 4);
}

TEST(PageAllocatorTest, AContainerOnItKeepsItsElementsThroughGrowth) {
  std::vector<long, platform::PageAllocator<long>> values;
  for (long i = 0; i < 100000; ++i) values.push_back(i);  // small blocks, then pages
  EXPECT_EQ(std::accumulate(values.begin(), values.end(), 0L), 99999L * 100000L / 2);
  const uint64_t held = platform::ResidentBytes();
  std::vector<long, platform::PageAllocator<long>>().swap(values);
  EXPECT_LE(platform::ResidentBytes(), held);
  std::vector<char, platform::PageAllocator<char>> small(100, 'x');
  EXPECT_EQ(small.back(), 'x');
}

// What HeapBlockBytes gives for the blocks asked for is what the heap's
// count of its blocks in use grows by while they live (a checked build
// counts only the bytes asked for: a little less), and that count falls
// back once they are freed (but for the few blocks of each size up to
// 1 KB the heap's thread cache keeps, which it counts as in use).
TEST(PageAllocatorTest, HeapBlocksAreCountedAsTheHeapCountsThem) {
  EXPECT_EQ(platform::HeapBlockBytes(0), 0u);
  std::vector<size_t> sizes;
  for (size_t n = 100; n < 6000; n += 37) sizes.push_back(n);
  std::vector<std::unique_ptr<char[]>> blocks;
  blocks.reserve(sizes.size());
  size_t counted = 0;
  for (size_t n : sizes) counted += platform::HeapBlockBytes(n);
  const uint64_t before = platform::HeapBytesInUse();
  for (size_t n : sizes) blocks.push_back(std::make_unique<char[]>(n));
  const double held = static_cast<double>(platform::HeapBytesInUse() - before);
  EXPECT_GE(static_cast<double>(counted), 0.99 * held) << "counted " << counted << ", the heap holds " << held;
  EXPECT_LE(static_cast<double>(counted), 1.1 * held) << "counted " << counted << ", the heap holds " << held;
  blocks.clear();
  EXPECT_LE(platform::HeapBytesInUse(), before + (32u << 10));
}

}  // namespace
