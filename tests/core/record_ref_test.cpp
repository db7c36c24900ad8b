#include "core/record_ref.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "platform/heap.h"
#include "platform/huge_blocks.h"

namespace {

struct Record {
  int value;
};

// Every allocator a record can come from: the reference stops answering at the free itself, and a
// record made afterwards (which the allocator may well put at the same address) never answers it.
TEST(RecordRef, AnswersUntilTheFreeAndNeverTheNextRecordAtTheSameAddress) {
  struct Case {
    const char* what;
    void* (*alloc)(size_t);
    void (*release)(void*);
  };
  const Case kCases[] = {
      {"heap", OsHeapAlloc, OsHeapFree},
      {"record block", OsRecordBlockAlloc, OsRecordBlockFree},
      {"huge block", OsHugeBlockAlloc, OsHugeBlockFree},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto* first = static_cast<Record*>(c.alloc(sizeof(Record)));
    ASSERT_NE(first, nullptr);
    RecordRef<Record> ref(first);
    RecordRef<Record> copy = ref;
    EXPECT_EQ(ref.Get(), first);
    EXPECT_TRUE(copy.Is(first));
    c.release(first);
    EXPECT_EQ(ref.Get(), nullptr);
    EXPECT_EQ(copy.Get(), nullptr);
    EXPECT_TRUE(ref.WasSet());

    // Ask until the allocator hands the same address back (it does at once for these free lists).
    Record* again = nullptr;
    Record* others[64] = {};
    for (auto& other : others) {
      other = static_cast<Record*>(c.alloc(sizeof(Record)));
      if (other == first) {
        again = other;
        break;
      }
    }
    if (again) {
      RecordRef<Record> fresh(again);
      EXPECT_EQ(ref.Get(), nullptr) << "an old reference answers the record made at its address";
      EXPECT_EQ(fresh.Get(), again);
    }
    for (auto* other : others) c.release(other);
  }
  EXPECT_EQ(OsBlockSerialCount(), 0u);
}

// A free held until its raiser is done keeps the memory, but the reference already says gone.
TEST(RecordRef, AHeldFreeIsGoneForTheReferenceAtOnce) {
  auto* record = static_cast<Record*>(OsHeapAlloc(sizeof(Record)));
  RecordRef<Record> ref(record);
  OsHoldFreesBegin();
  OsHeapFree(record);
  EXPECT_EQ(ref.Get(), nullptr);
  OsHoldFreesEnd();
  OsReleaseHeldFrees();
  EXPECT_EQ(ref.Get(), nullptr);
}

// Code that still held a record freed under a hold may name it after the free (the hold keeps
// the memory): that reference stops answering at the real free, and a record made there later,
// which the allocator may well put at the same address, never answers it.
TEST(RecordRef, AReferenceMadeAfterAHeldFreeStopsAtTheRealFree) {
  struct Case {
    const char* what;
    void* (*alloc)(size_t);
    void (*release)(void*);
  };
  const Case kCases[] = {
      {"heap", OsHeapAlloc, OsHeapFree},
      {"record block", OsRecordBlockAlloc, OsRecordBlockFree},
      {"huge block", OsHugeBlockAlloc, OsHugeBlockFree},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto* record = static_cast<Record*>(c.alloc(sizeof(Record)));
    ASSERT_NE(record, nullptr);
    OsHoldFreesBegin();
    c.release(record);
    RecordRef<Record> late(record);
    OsHoldFreesEnd();
    OsReleaseHeldFrees();
    EXPECT_EQ(late.Get(), nullptr) << "a reference answers a block given back";
    Record* others[64] = {};
    for (auto& other : others) {
      other = static_cast<Record*>(c.alloc(sizeof(Record)));
      RecordRef<Record> fresh(other);
      EXPECT_EQ(late.Get(), nullptr) << "an old reference answers the record made at its address";
      if (other == record) break;
    }
    for (auto* other : others) c.release(other);
  }
  EXPECT_EQ(OsBlockSerialCount(), 0u);
}

// A slot's generation never wraps: the free of its last generation retires it, so a reference
// from the slot's first generation never names a block made after billions of frees, and the next
// block asked gets another slot.
TEST(RecordRef, ASlotWhoseGenerationsAreSpentIsNeverHandedOutAgain) {
  auto* first = static_cast<Record*>(OsHeapAlloc(sizeof(Record)));
  const uint64_t serial = OsBlockSerial(first);
  const uint64_t slot = serial >> 32;
  const uint64_t firstGeneration = slot << 32 | 1;
  RecordRef<Record> old(first);
  OsHeapFree(first);
  ASSERT_TRUE(OsAgeFreeSerialSlot(serial, kOsBlockSerialLastGeneration - 1));
  const size_t retired = OsRetiredSerialSlotCount();
  // The slot's last two generations, each handed to a block and freed.
  for (uint32_t generation : {kOsBlockSerialLastGeneration - 1, kOsBlockSerialLastGeneration}) {
    auto* record = static_cast<Record*>(OsHeapAlloc(sizeof(Record)));
    const uint64_t given = OsBlockSerial(record);
    EXPECT_EQ(given >> 32, slot);
    EXPECT_EQ(static_cast<uint32_t>(given), generation);
    OsHeapFree(record);
  }
  EXPECT_EQ(OsRetiredSerialSlotCount(), retired + 1);
  std::vector<Record*> later;
  for (int i = 0; i < 64; ++i) {
    later.push_back(static_cast<Record*>(OsHeapAlloc(sizeof(Record))));
    const uint64_t given = OsBlockSerial(later.back());
    EXPECT_NE(given >> 32, slot) << "a retired slot is handed out again";
    EXPECT_EQ(OsBlockOfSerial(firstGeneration), nullptr) << "the slot's first generation names a new block";
    EXPECT_EQ(old.Get(), nullptr);
  }
  for (Record* r : later) OsHeapFree(r);
  EXPECT_EQ(OsBlockSerialCount(), 0u);
  EXPECT_FALSE(OsAgeFreeSerialSlot(serial, 5)) << "a retired slot is no free slot";
}

// A resized block may have moved: the old reference no longer answers, moved or not.
TEST(RecordRef, AResizedBlockIsANewRecord) {
  auto* record = static_cast<Record*>(OsHeapAlloc(sizeof(Record)));
  RecordRef<Record> ref(record);
  void* moved = OsHeapRealloc(record, 1 << 20);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(ref.Get(), nullptr);
  OsHeapFree(moved);
  EXPECT_EQ(ref.Get(), nullptr);
  EXPECT_EQ(OsBlockSerialCount(), 0u);
}

// Thousands of records named at once, every other one freed and its block handed out again: the
// table grows and closes up behind every free, and each reference answers its own record only.
TEST(RecordRef, ManyRecordsEachAnswerTheirOwnUntilFreed) {
  constexpr int kCount = 5000;
  std::vector<Record*> records;
  std::vector<RecordRef<Record>> refs;
  for (int i = 0; i < kCount; ++i) {
    records.push_back(static_cast<Record*>(OsHeapAlloc(sizeof(Record))));
    refs.emplace_back(records.back());
  }
  for (int i = 0; i < kCount; i += 2) OsHeapFree(records[i]);
  std::vector<Record*> again;
  for (int i = 0; i < kCount / 2; ++i) {
    again.push_back(static_cast<Record*>(OsHeapAlloc(sizeof(Record))));
    RecordRef<Record> fresh(again.back());
    EXPECT_EQ(fresh.Get(), again.back());
  }
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(refs[i].Get(), i % 2 == 0 ? nullptr : records[i]) << i;
    refs[i].Set(records[i] && i % 2 ? records[i] : nullptr);
  }
  for (int i = 1; i < kCount; i += 2) OsHeapFree(records[i]);
  for (Record* r : again) OsHeapFree(r);
  for (const RecordRef<Record>& ref : refs) EXPECT_EQ(ref.Get(), nullptr);
  EXPECT_EQ(OsBlockSerialCount(), 0u);
}

TEST(RecordRef, EmptyAndZeroedReferencesAnswerNothing) {
  RecordRef<Record> empty{};
  EXPECT_EQ(empty.Get(), nullptr);
  EXPECT_FALSE(empty.WasSet());
  RecordRef<Record> null(nullptr);
  EXPECT_EQ(null.Get(), nullptr);
}

}  // namespace
