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
