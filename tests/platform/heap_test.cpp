// The zero-filled heap blocks (a large table's index starts from one): every byte is zero even
// where the heap hands back memory a freed block had written, at sizes below and above the ones
// advised for huge pages, and the heap's failure seam refuses them as it does other requests.
#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

bool AllZero(const unsigned char* block, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (block[i]) return false;
  return true;
}

TEST(OsHeap, ZeroedBlocksAreZeroOverFreedMemory) {
  const size_t kSizes[] = {0, 64, 4096 + 8, (size_t{2} << 20) + 24, (size_t{5} << 20) + 4};
  for (size_t size : kSizes) {
    // Twice over: the second request may well get the first one's memory back, written over.
    for (int round = 0; round < 2; ++round) {
      auto* block = static_cast<unsigned char*>(OsHeapAllocZeroed(size));
      ASSERT_NE(block, nullptr) << size;
      EXPECT_TRUE(AllZero(block, size)) << size << ", round " << round;
      std::memset(block, 0xA5, size);
      OsHeapFree(block);
    }
  }
}

TEST(OsHeap, ZeroedBlocksFailWhenTheHeapIsToFail) {
  OsFailNextHeapRequests(1);
  EXPECT_EQ(OsHeapAllocZeroed(256), nullptr);
  EXPECT_EQ(OsPendingHeapFailures(), 0);
  void* block = OsHeapAllocZeroed(256);
  EXPECT_NE(block, nullptr);
  OsHeapFree(block);
}

}  // namespace
