// The zero-filled heap blocks (a large table's index starts from one): every byte is zero even
// where the heap hands back memory a freed block had written, at sizes below and above the ones
// advised for huge pages, and the heap's failure seam refuses them as it does other requests.
#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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

// A block freed under a hold is kept until the release, so nothing allocated meanwhile gets its
// memory (the heap hands a block of the same size straight back otherwise), a move keeps the old
// block as well, and the release frees them all. Other allocators keep theirs through the same
// list with their own free.
TEST(OsHeapHold, FreedBlocksAreNotHandedOutAgainUntilTheRelease) {
  void* kept = OsHeapAlloc(48);
  void* grown = OsHeapAlloc(40);
  ASSERT_TRUE(kept && grown);
  std::memset(grown, 7, 40);
  OsHoldFreesBegin();
  OsHoldFreesBegin();  // holds nest
  OsHeapFree(kept);
  void* moved = OsHeapRealloc(grown, 4000);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, grown);
  EXPECT_EQ(static_cast<unsigned char*>(moved)[39], 7);
  OsHoldFreesEnd();
  EXPECT_TRUE(OsFreesHeld());
  std::vector<void*> later;
  for (int i = 0; i < 64; ++i) {
    later.push_back(OsHeapAlloc(48));
    EXPECT_NE(later.back(), kept);
    EXPECT_NE(later.back(), grown);
  }
  EXPECT_EQ(OsReleaseHeldFrees(), 0u) << "nothing is released while a hold is on";
  static int released = 0;
  static int token = 0;
  released = 0;
  EXPECT_TRUE(OsHoldFree(&token, sizeof token, [](void*) { ++released; }));
  OsHoldFreesEnd();
  EXPECT_FALSE(OsFreesHeld());
  EXPECT_FALSE(OsHoldFree(&token, sizeof token, [](void*) { ++released; })) << "no hold: freed at once by the owner";
  EXPECT_EQ(OsHeldFreeCount(), 3u);
  EXPECT_EQ(OsReleaseHeldFrees(), 3u);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(OsHeldFreeCount(), 0u);
  for (void* block : later) OsHeapFree(block);
  OsHeapFree(moved);
}

// A suspended hold frees at once and comes back as it was.
TEST(OsHeapHold, ASuspendedHoldFreesAtOnce) {
  OsHoldFreesBegin();
  const int depth = OsHoldFreesSuspend();
  EXPECT_EQ(depth, 1);
  OsHeapFree(OsHeapAlloc(16));
  EXPECT_EQ(OsHeldFreeCount(), 0u);
  OsHoldFreesResume(depth);
  EXPECT_TRUE(OsFreesHeld());
  OsHoldFreesEnd();
}
