// The fixed-size blocks from huge-page regions: blocks never overlap and keep what was written in
// them across other blocks' frees and reuses, whole regions come and go, sizes a region cannot
// hold come from the heap and free alike, and the heap's failure seam refuses them too.
#include "platform/huge_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/heap.h"

namespace {

constexpr size_t kRegion = size_t{2} << 20;

// Each block filled with a byte of its own, checked in full.
struct Held {
  unsigned char* block;
  unsigned char mark;
};

void Fill(Held& held, size_t size) { std::memset(held.block, held.mark, size); }

bool Intact(const Held& held, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (held.block[i] != held.mark) return false;
  return true;
}

TEST(OsHugeBlocks, BlocksStayApartAndIntactThroughFreesAndReuseAcrossRegions) {
  struct Case {
    size_t size;
    size_t count;  // enough for several regions where the size shares one
  };
  const Case kCases[] = {
      {6144, 3 * kRegion / 6144 + 7},  // the table's entry chunk
      {4096, 2 * kRegion / 4096 + 1},  // a size that fills a region exactly: the header takes a slot
      {kOsHugeBlockMaxSize, 70},
      {24, 50},                        // too small to share a region: the heap's
      {kOsHugeBlockMaxSize + 1, 8},    // too large: the heap's
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    const size_t before = OsHugeBlockBytesInUse();
    std::vector<Held> held;
    for (size_t k = 0; k < c.count; ++k) {
      auto* block = static_cast<unsigned char*>(OsHugeBlockAlloc(c.size));
      ASSERT_NE(block, nullptr);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
      held.push_back({block, static_cast<unsigned char>(k * 7 + 1)});
      Fill(held.back(), c.size);
    }
    for (const Held& h : held) ASSERT_TRUE(Intact(h, c.size));
    // Every other block back, then as many again: the freed places are reused, the rest untouched.
    for (size_t k = 0; k < held.size(); k += 2) OsHugeBlockFree(held[k].block);
    for (size_t k = 0; k < held.size(); k += 2) {
      held[k].block = static_cast<unsigned char*>(OsHugeBlockAlloc(c.size));
      ASSERT_NE(held[k].block, nullptr);
      held[k].mark = static_cast<unsigned char>(held[k].mark + 3);
      Fill(held[k], c.size);
    }
    for (const Held& h : held) ASSERT_TRUE(Intact(h, c.size));
    if (c.size >= 64 && c.size <= kOsHugeBlockMaxSize) {
      EXPECT_GE(OsHugeBlockBytesInUse() - before, c.count * c.size);
    }
    // All back (regions emptied go to the system but one), then a second round in fresh regions.
    for (const Held& h : held) OsHugeBlockFree(h.block);
    EXPECT_EQ(OsHugeBlockBytesInUse(), before);
    std::vector<void*> again;
    for (size_t k = 0; k < c.count; ++k) {
      again.push_back(OsHugeBlockAlloc(c.size));
      ASSERT_NE(again.back(), nullptr);
      std::memset(again.back(), 0x5A, c.size);
    }
    for (void* block : again) OsHugeBlockFree(block);
    EXPECT_EQ(OsHugeBlockBytesInUse(), before);
  }
}

TEST(OsHugeBlocks, HeapFailureSeamRefusesOneRequest) {
  OsFailNextHeapRequests(1);
  EXPECT_EQ(OsHugeBlockAlloc(6144), nullptr);
  EXPECT_EQ(OsPendingHeapFailures(), 0);
  void* block = OsHugeBlockAlloc(6144);
  ASSERT_NE(block, nullptr);
  OsHugeBlockFree(block);
  OsHugeBlockFree(nullptr);
}

}  // namespace
