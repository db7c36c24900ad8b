// Arrays, tables, string objects and the string pool: deferred arrays, growth steps, insertion
// and removal, sorting, table hashing, rehash and iteration order, removal while iterating, and
// every pool counter back to 0 once the containers are released.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/input_logo_version.h"
#include "core/memory.h"
#include "platform/heap.h"
#include "script/containers.h"
#include "script/engine.h"
#include "support/script_fixture.h"
#include "support/script_runner.h"

namespace {

class ContainersTest : public ScriptEngineTest {
 protected:
  // The integer payloads of a materialised array, in order.
  static std::vector<int32_t> Ints(ScriptValue* array) {
    std::vector<int32_t> out;
    for (int32_t k = 0; k < GetArraySize(array); ++k) out.push_back(ArrayElementPtr(array, k)->i);
    return out;
  }
  static std::vector<std::string> Texts(ScriptValue* array) {
    std::vector<std::string> out;
    for (int32_t k = 0; k < GetArraySize(array); ++k) {
      const char* text = GetValueString(ArrayElementPtr(array, k));
      out.push_back(text ? text : "-");
    }
    return out;
  }
  static void FillInts(ScriptValue* array, const std::vector<int32_t>& values) {
    AllocArrayValue(array, static_cast<int32_t>(values.size()));
    for (size_t k = 0; k < values.size(); ++k) ArrayWriteInt(array, static_cast<int32_t>(k), values[k]);
  }
  // Keys in the order TableNext hands them out.
  static std::vector<int32_t> IterationOrder(ScriptValue* table) {
    std::vector<int32_t> out;
    for (TableEntry* e = TableNext(table, nullptr); e;) {
      const ScriptValue key = TableEntryKey(e);
      out.push_back(key.i);
      e = TableNext(table, &key);
    }
    return out;
  }
  static ScriptValue Int(int32_t i) {
    ScriptValue v{};
    SetValueInt(&v, i);
    return v;
  }
  // A value as the twin tests compare it: its type and its integer or text.
  static std::string Describe(const ScriptValue& v) {
    char out[48];
    const char* text = v.type == kValueInt ? nullptr : GetValueString(&v);
    if (v.type == kValueInt) std::snprintf(out, sizeof out, "i%d", v.i);
    else if (text) std::snprintf(out, sizeof out, "t%.40s", text);
    else std::snprintf(out, sizeof out, "type%d", v.type);
    return std::string(out);
  }
  // The ways out of a table's slots that the twin tests share: a text key, a copy made by the
  // cursor's walk, and a walk alone.
  static void SetTextKey(ScriptValue* table) {
    ScriptValue text{}, value = Int(11);
    SetValueString(&text, "key");
    TableSet(table, &text, &value);
    ReleaseValue(&text);
  }
  static void CopyByStepping(ScriptValue* table, ScriptValue* copy) {
    AllocTableValue(copy);
    TableCursor cursor{0, 0};
    for (TableEntry* e = TableStep(table->table, &cursor); e; e = TableStep(table->table, &cursor)) {
      const ScriptValue k = TableEntryKey(e), d = TableEntryData(e);
      TableSet(copy, &k, &d);
    }
  }
  static void WalkByStepping(ScriptValue* table) {
    TableCursor cursor{0, 0};
    while (TableStep(table->table, &cursor)) {}
  }
  // A new table chained from the start, the twin a table kept in slots is checked against: a text
  // key in and out again makes its chains for good and leaves its buckets empty.
  static void AllocChainedTable(ScriptValue* table) {
    AllocTableValue(table);
    ScriptValue text{}, value = Int(0);
    SetValueString(&text, "x");
    TableSet(table, &text, &value);
    EXPECT_EQ(TableRemove(table, &text), 1);
    ReleaseValue(&text);
  }
};

TEST_F(ContainersTest, DeferredArrayAllocatesNothingUntilTouched) {
  ScriptValue array{};
  ScriptArray* record = AllocArrayValue(&array, 1000);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->refCount, 1u);
  EXPECT_EQ(GetArraySize(&array), 1000);
  EXPECT_EQ(ArrayElementPtr(&array, 1000), nullptr);
  EXPECT_EQ(ArrayElementPtr(&array, -1), nullptr);
  EXPECT_EQ(Stats().peakBlocks[kPoolElements], 0);
  EXPECT_EQ(record->size, -1000);

  ScriptValue* last = ArrayElementPtr(&array, 999);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->type, kValueInt);
  EXPECT_EQ(last->i, 0);
  EXPECT_EQ(record->size, 1000);
  EXPECT_EQ(Stats().currentBytes[kPoolElements], 5000);
  EXPECT_EQ(Stats().currentBlocks[kPoolElements], 1);
  ReleaseValue(&array);

  // n < 0 makes nothing; n = 0 is an empty materialised array.
  SetValueInt(&array, 4);
  EXPECT_EQ(AllocArrayValue(&array, -1), nullptr);
  EXPECT_EQ(array.type, kValueInt);
  AllocArrayValue(&array, 0);
  EXPECT_EQ(array.array->size, 0);
  EXPECT_EQ(ArrayElementPtr(&array, 0), nullptr);
  ReleaseValue(&array);
}

TEST_F(ContainersTest, InsertPositions) {
  struct Case { bool planned; int32_t index, result; std::vector<int32_t> after; };
  const Case kCases[] = {
      {false, -1, 0, {10, 20, 30, 99}}, {false, 3, 0, {10, 20, 30, 99}}, {false, 0, 0, {99, 10, 20, 30}},
      {false, 1, 0, {10, 99, 20, 30}},  {false, 4, -1, {10, 20, 30}},    {true, -1, 0, {0, 0, 0, 99}},
      {true, 1, 0, {0, 99, 0, 0}},      {true, 3, 0, {0, 0, 0, 99}},
  };
  for (const Case& c : kCases) {
    ScriptValue array{}, item = Int(99);
    if (c.planned) {
      AllocArrayValue(&array, 3);
    } else {
      FillInts(&array, {10, 20, 30});
    }
    EXPECT_EQ(ArrayInsert(&array, c.index, &item), c.result) << c.planned << " at " << c.index;
    EXPECT_EQ(Ints(&array), c.after) << c.planned << " at " << c.index;
    ReleaseValue(&array);
  }
  // Beyond the plan fails and leaves the plan untouched.
  ScriptValue array{}, item = Int(1), notArray = Int(3);
  AllocArrayValue(&array, 3);
  EXPECT_EQ(ArrayInsert(&array, 4, &item), -1);
  EXPECT_EQ(array.array->size, -3);
  EXPECT_EQ(Stats().currentBlocks[kPoolElements], 0);
  EXPECT_EQ(ArrayInsert(&notArray, 0, &item), -1);
  ReleaseValue(&array);
}

TEST_F(ContainersTest, InsertGrowsByEightSlots) {
  ScriptValue array{}, item = Int(5);
  AllocArrayValue(&array, 8);
  ArrayElementPtr(&array, 0);
  struct Step { int32_t size; uint32_t capacity; };
  const Step kSteps[] = {{9, 16}, {10, 16}, {16, 16}, {17, 24}};
  for (const Step& step : kSteps) {
    while (GetArraySize(&array) < step.size) ASSERT_EQ(ArrayInsert(&array, -1, &item), 0);
    EXPECT_EQ(array.array->capacity, step.capacity) << "size " << step.size;
    EXPECT_EQ(Stats().currentBytes[kPoolElements], static_cast<int32_t>(step.capacity * 5));
    EXPECT_EQ(Stats().currentBlocks[kPoolElements], 1);
  }
  // A failed growth leaves the array as it was.
  while (GetArraySize(&array) < 24) ArrayInsert(&array, -1, &item);
  SetPoolAllocFailure(0);
  EXPECT_EQ(ArrayInsert(&array, 0, &item), -1);
  EXPECT_EQ(GetArraySize(&array), 24);
  EXPECT_EQ(array.array->capacity, 24u);
  ReleaseValue(&array);
}

// The counted slots grow eight at a time, but an array appended to element by element must not
// go to the heap at every eighth insertion: past a thousand elements, two hundred appends (25
// counted growths) may resize the block once or twice. Every heap request is made to fail, so
// an append that needs the heap fails (and is done again without the failure).
TEST_F(ContainersTest, AppendsGoToTheHeapRarely) {
  ScriptValue array{}, item = Int(5);
  AllocArrayValue(&array, 8);
  ArrayElementPtr(&array, 0);
  while (GetArraySize(&array) < 1000) ASSERT_EQ(ArrayInsert(&array, -1, &item), 0);
  int heapGrowths = 0;
  for (int k = 0; k < 200; ++k) {
    const uint32_t capacity = array.array->capacity;
    OsFailNextHeapRequests(1000);
    if (ArrayInsert(&array, -1, &item) != 0) {
      ++heapGrowths;
      EXPECT_EQ(array.array->capacity, capacity);
      OsFailNextHeapRequests(0);
      ASSERT_EQ(ArrayInsert(&array, -1, &item), 0);
    }
    OsFailNextHeapRequests(0);
    // The counting still sees eight slots more at each growth.
    EXPECT_EQ(array.array->capacity, (uint32_t(GetArraySize(&array)) + 7) / 8 * 8);
    EXPECT_EQ(Stats().currentBytes[kPoolElements], static_cast<int32_t>(array.array->capacity * 5));
  }
  EXPECT_LE(heapGrowths, 2);
  EXPECT_EQ(GetArraySize(&array), 1200);
  EXPECT_EQ(ArrayElementPtr(&array, 1199)->i, 5);
  ReleaseValue(&array);
}

TEST_F(ContainersTest, InsertingAnElementOfTheSameArrayKeepsIt) {
  ScriptValue array{};
  AllocArrayValue(&array, 8);
  const char* kNames[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (int32_t k = 0; k < 8; ++k) ArrayWriteString(&array, k, kNames[k]);
  // Full capacity: the insertion moves every element to a new block while reading element 3.
  ASSERT_EQ(ArrayInsert(&array, 0, ArrayElementPtr(&array, 3)), 0);
  EXPECT_EQ(Texts(&array), (std::vector<std::string>{"d", "a", "b", "c", "d", "e", "f", "g", "h"}));
  EXPECT_EQ(ArrayElementPtr(&array, 0)->string->refCount, 2u);
  ReleaseValue(&array);
}

TEST_F(ContainersTest, WritesNeverGrow) {
  ScriptValue array{}, notArray = Int(1);
  AllocArrayValue(&array, 2);
  EXPECT_NE(ArrayWriteInt(&array, 1, 7), nullptr);
  EXPECT_EQ(ArrayWriteInt(&array, 2, 7), nullptr);
  EXPECT_NE(ArrayWriteString(&array, 0, "x"), nullptr);
  EXPECT_NE(ArrayWriteStringN(&array, 1, "yz", 1), nullptr);
  EXPECT_EQ(ArrayWriteString(&array, 2, "x"), nullptr);
  EXPECT_EQ(ArrayWriteInt(&notArray, 0, 1), nullptr);
  EXPECT_EQ(Texts(&array), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(GetArraySize(&array), 2);
  EXPECT_EQ(ScriptStringCount(engine_), 2u);  // the temporaries are gone
  ReleaseValue(&array);
}

TEST_F(ContainersTest, RemoveAndResize) {
  ScriptValue array{};
  FillInts(&array, {1, 2, 3, 4});
  EXPECT_EQ(ArrayRemove(&array, 1), 0);
  EXPECT_EQ(Ints(&array), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(array.array->capacity, 4u);
  EXPECT_EQ(ArrayRemove(&array, 3), -1);
  EXPECT_EQ(ArrayRemove(&array, -1), -1);
  EXPECT_EQ(ArrayResize(&array, 5), 5);
  EXPECT_EQ(Ints(&array), (std::vector<int32_t>{1, 3, 4, 0, 0}));
  EXPECT_EQ(Stats().currentBytes[kPoolElements], 25);
  EXPECT_EQ(ArrayResize(&array, 2), 2);
  EXPECT_EQ(Ints(&array), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(ArrayResize(&array, -1), -1);
  EXPECT_EQ(ArrayResize(&array, 0), 0);
  EXPECT_EQ(array.array->elements, nullptr);
  EXPECT_EQ(Stats().currentBlocks[kPoolElements], 0);

  // Removing the last remaining element gives the block back.
  FillInts(&array, {9});
  EXPECT_EQ(ArrayRemove(&array, 0), 0);
  EXPECT_EQ(array.array->size, 0);
  EXPECT_EQ(array.array->capacity, 0u);
  EXPECT_EQ(Stats().currentBlocks[kPoolElements], 0);

  // Shrinking releases the elements cut off.
  AllocArrayValue(&array, 3);
  for (int32_t k = 0; k < 3; ++k) ArrayWriteString(&array, k, "s");
  EXPECT_EQ(ArrayResize(&array, 1), 1);
  EXPECT_EQ(ScriptStringCount(engine_), 1u);

  // A planned array only changes its plan.
  AllocArrayValue(&array, 6);
  EXPECT_EQ(ArrayRemove(&array, 5), 0);
  EXPECT_EQ(GetArraySize(&array), 5);
  EXPECT_EQ(ArrayResize(&array, 9), 9);
  EXPECT_EQ(GetArraySize(&array), 9);
  EXPECT_EQ(Stats().currentBlocks[kPoolElements], 0);
  ReleaseValue(&array);
}

TEST_F(ContainersTest, SortByKeysComparesWithoutOverflow) {
  struct Case { int32_t first, last, descending; std::vector<std::string> after; };
  const Case kCases[] = {
      {0, 4, 0, {"b", "d", "c", "e", "a"}},
      {0, 4, 1, {"a", "e", "c", "d", "b"}},
      {1, 3, 0, {"a", "b", "d", "c", "e"}},
      {2, 2, 0, {"a", "b", "c", "d", "e"}},  // first must be below last
      {0, 5, 0, {"a", "b", "c", "d", "e"}},  // last beyond the arrays
      {-1, 3, 0, {"a", "b", "c", "d", "e"}},
  };
  for (const Case& c : kCases) {
    ScriptValue keys{}, array{};
    FillInts(&keys, {INT_MAX, INT_MIN, 0, -5, 7});
    AllocArrayValue(&array, 5);
    const char* kNames[] = {"a", "b", "c", "d", "e"};
    for (int32_t k = 0; k < 5; ++k) ArrayWriteString(&array, k, kNames[k]);
    ArraySortByKeys(c.first, &array, &keys, c.last, c.descending);
    EXPECT_EQ(Texts(&array), c.after) << c.first << ".." << c.last << " desc " << c.descending;
    ReleaseValue(&keys);
    ReleaseValue(&array);
  }
  // An array sorted by itself.
  ScriptValue array{};
  FillInts(&array, {3, INT_MIN, 2, INT_MAX});
  ArraySortByKeys(0, &array, &array, 3, 0);
  EXPECT_EQ(Ints(&array), (std::vector<int32_t>{INT_MIN, 2, 3, INT_MAX}));
  ReleaseValue(&array);
}

TEST_F(ContainersTest, SortByNamesIgnoresAsciiCase) {
  ScriptValue keys{}, array{};
  AllocArrayValue(&keys, 4);
  ArrayWriteString(&keys, 0, "beta");
  ArrayWriteString(&keys, 1, "Alpha");
  ArrayWriteString(&keys, 2, "gamma");
  ArrayWriteInt(&keys, 3, 5);  // no text: sorts as "?"
  FillInts(&array, {1, 2, 3, 4});
  ArraySortByNames(0, &array, &keys, 3, 0);
  EXPECT_EQ(Ints(&array), (std::vector<int32_t>{4, 2, 1, 3}));
  // The keys stay where they are: the array's current elements follow them, descending.
  ArraySortByNames(0, &array, &keys, 3, 1);
  EXPECT_EQ(Ints(&array), (std::vector<int32_t>{1, 4, 2, 3}));
  ReleaseValue(&keys);
  ReleaseValue(&array);
}

TEST_F(ContainersTest, TableHashOfKeys) {
  static const char kPool[] = "\0abc";
  engine_->stringPool = const_cast<char*>(kPool);
  engine_->stringPoolSize = sizeof kPool;
  ScriptValue poolKey{}, stringKey{}, empty{}, number = Int(6), negative = Int(-1), real{};
  SetValuePoolString(&poolKey, 1);
  SetValueString(&stringKey, "abc");
  SetValueString(&empty, "");
  SetValueDouble(&real, 6.0);
  struct Case { const ScriptValue* key; uint32_t buckets, bucket; };
  const Case kCases[] = {
      {&poolKey, 4, 3},   {&stringKey, 4, 3},  {&stringKey, 1024, 683}, {&empty, 4, 0},
      {&number, 4, 2},    {&negative, 8, 7},   {&real, 4, 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(TableHash(c.key, c.buckets), c.bucket);
  ReleaseValue(&stringKey);
  ReleaseValue(&empty);
  ReleaseValue(&real);
}

TEST_F(ContainersTest, TableRehashesAtSixteenEntriesAndReversesChains) {
  ScriptValue table{};
  ASSERT_NE(AllocTableValue(&table), nullptr);
  EXPECT_EQ(table.table->bucketCount, 4u);
  EXPECT_EQ(table.table->nextIntKey, 1u);
  EXPECT_EQ(table.table->buckets, nullptr);
  for (int32_t k = 0; k < 15; ++k) {
    ScriptValue key = Int(k), data = Int(100 + k);
    EXPECT_EQ(TableSet(&table, &key, &data), 1);
  }
  EXPECT_EQ(table.table->bucketCount, 4u);
  EXPECT_EQ(IterationOrder(&table), (std::vector<int32_t>{0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11}));
  ScriptValue key = Int(15), data = Int(115);
  TableSet(&table, &key, &data);
  EXPECT_EQ(table.table->bucketCount, 8u);
  EXPECT_EQ(Stats().currentBytes[kPoolBuckets], 32);
  EXPECT_EQ(Stats().currentBlocks[kPoolBuckets], 1);
  EXPECT_EQ(IterationOrder(&table), (std::vector<int32_t>{8, 0, 9, 1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7}));
  EXPECT_EQ(GetTableCount(&table), 16);
  EXPECT_EQ(Stats().currentBytes[kPoolEntry], 16 * 16);
  TableEntry* e = TableFindEntry(&table, &key);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(TableEntryData(e).i, 115);
  ReleaseValue(&table);
}

// A table filled with keys 0, 1, 2 ... finds them by number and builds its chains only when
// walked: the walk, the bucket count and every counter must be those of a table that chained
// each insertion, also where a doubling of its buckets failed.
TEST_F(ContainersTest, NumberedTableWalksAndCountsAsAChainedOne) {
  // Keys first, first + 1, ... in order: a table filled from 1, as scripts often do, is numbered
  // as well as one filled from 0.
  // Also filled in scattered order (first + k * stride % count): the table then lists its
  // entries, and must count and walk as the chained one does, a failed doubling included.
  struct Case {
    int32_t count;
    int32_t failingKey;  // the insertion whose bucket doubling fails; -1: none
    int32_t first;
    int32_t stride = 1;
  };
  const Case kCases[] = {{1, -1, 0},   {15, -1, 0},  {16, -1, 0}, {17, -1, 0},  {65, -1, 0},      {1000, -1, 0},
                         {40, 15, 0},  {300, 63, 0}, {1, -1, 1},  {17, -1, 1},  {1000, -1, 1},    {300, 63, 1},
                         {70, -1, -7}, {64, -1, 5},  {33, -1, 2147483647 - 10},
                         {300, -1, 0, 7}, {300, 63, 0, 7}, {300, 255, 1, 7}, {1000, 127, -400, 331}};
  struct Result {
    std::vector<int32_t> order;
    uint32_t bucketCount;
    int32_t bucketBytes, bucketPeak, entryBytes;
    int64_t managerBytes;
    bool chainsBeforeWalk;
  };
  auto fill = [&](const Case& c, bool chainedFromTheStart) {
    ScriptValue table{};
    AllocTableValue(&table);
    if (chainedFromTheStart) {
      // A text key makes the chains at once; taken out again, it leaves only empty buckets.
      ScriptValue text{}, data = Int(0);
      SetValueString(&text, "x");
      TableSet(&table, &text, &data);
      EXPECT_EQ(TableRemove(&table, &text), 1);
      ReleaseValue(&text);
    }
    PoolStatistics& stats = engine_->statistics;
    const int32_t peakBefore = stats.peakBytes[kPoolBuckets];
    stats.peakBytes[kPoolBuckets] = stats.currentBytes[kPoolBuckets];
    const uint64_t before = gMemCounters.currentBytes;
    for (int32_t j = 0; j < c.count; ++j) {
      const int32_t k = int32_t(int64_t(j) * c.stride % c.count);
      ScriptValue key = Int(int32_t(uint32_t(c.first) + uint32_t(k))), data = Int(k * 3);
      // The entry is counted first, the doubling next.
      if (j == c.failingKey) SetPoolAllocFailure(1);
      TableSet(&table, &key, &data);
      SetPoolAllocFailure(-1);
    }
    for (int32_t k : {0, c.count - 1, c.count, -1}) {
      ScriptValue key = Int(int32_t(uint32_t(c.first) + uint32_t(k))), data{};
      const bool found = TableFindData(&table, &key, &data);
      EXPECT_EQ(found, k >= 0 && k < c.count) << k;
      if (found) {
        EXPECT_EQ(data.i, k * 3);
      }
    }
    Result r{{}, table.table->bucketCount, Stats().currentBytes[kPoolBuckets], Stats().peakBytes[kPoolBuckets],
             Stats().currentBytes[kPoolEntry], int64_t(gMemCounters.currentBytes - before),
             table.table->buckets != nullptr};
    r.order = IterationOrder(&table);
    EXPECT_EQ(Stats().currentBytes[kPoolBuckets], r.bucketBytes) << "a walk counts nothing";
    ReleaseValue(&table);
    EXPECT_EQ(Stats().currentBytes[kPoolBuckets], 0);
    EXPECT_EQ(Stats().currentBytes[kPoolEntry], 0);
    stats.peakBytes[kPoolBuckets] = std::max(peakBefore, stats.peakBytes[kPoolBuckets]);
    return r;
  };
  for (const Case& c : kCases) {
    const Result numbered = fill(c, false), chained = fill(c, true);
    EXPECT_EQ(numbered.order, chained.order) << c.count << " from " << c.first;
    // Filled in order, the table keeps no chains until it is walked: a failed doubling makes
    // them, and the next doubling, on the next store, lets them go again.
    if (c.stride == 1) {
      EXPECT_FALSE(numbered.chainsBeforeWalk) << c.count << " from " << c.first;
    }
    EXPECT_EQ(numbered.order.size(), size_t(c.count));
    EXPECT_EQ(numbered.bucketCount, chained.bucketCount) << c.count;
    EXPECT_EQ(numbered.bucketBytes, chained.bucketBytes) << c.count;
    EXPECT_EQ(numbered.bucketPeak, chained.bucketPeak) << c.count;
    EXPECT_EQ(numbered.entryBytes, chained.entryBytes) << c.count;
    // The chained table's buckets were counted before `before`.
    EXPECT_EQ(numbered.managerBytes, chained.managerBytes + 16) << c.count;
  }
}

// A table filled with integer keys in order keeps only their data, in key order, until something
// else happens to it; whatever that is, it then holds, counts and walks exactly as a twin that
// had its chains from the start and went through the same steps, and goes on doing so.
TEST_F(ContainersTest, TableFilledInOrderMatchesAChainedTwinAfterEveryWayOut) {
  enum class Step {
    kRemoveFirst, kRemoveMiddle, kRemoveLast, kRemoveAbsent, kInsertBelow, kInsertNext, kInsertGap,
    kTextKey, kFloatKey, kSetNone, kOverwrite, kClear, kCopy, kWalk, kFind,
  };
  struct Case {
    const char* name;
    Step step;
    bool staysInOrder;  // the step leaves the table keeping only its data
  };
  const Case kCases[] = {
      {"remove the first key", Step::kRemoveFirst, false},
      {"remove a middle key", Step::kRemoveMiddle, false},
      {"remove the last key", Step::kRemoveLast, false},
      {"remove a key it does not hold", Step::kRemoveAbsent, true},
      {"insert below the first key", Step::kInsertBelow, true},
      {"insert the next key", Step::kInsertNext, true},
      {"insert past a gap", Step::kInsertGap, true},
      {"insert a text key", Step::kTextKey, false},
      {"refuse a float key", Step::kFloatKey, true},
      {"set a key to nothing", Step::kSetNone, true},
      {"overwrite a text with an integer", Step::kOverwrite, true},
      {"clear", Step::kClear, true},
      {"copy", Step::kCopy, false},
      {"walk", Step::kWalk, false},
      {"find the entry itself", Step::kFind, false},
  };
  struct Shape {
    int32_t count;
    int32_t first;
  };
  // Past the first chunk's growth and several whole chunks; from 0, 1, below 0 and across the
  // top of the integers.
  const Shape kShapes[] = {{1, 0}, {17, 1}, {300, -7}, {1000, 1}, {70, 2147483647 - 10}};

  // Every third key holds a text (a string object the table owns a reference to), the others
  // an integer.
  auto data = [](int32_t k, ScriptValue* out) {
    if (k % 3 == 0) {
      char text[16];
      std::snprintf(text, sizeof text, "d%d", k);
      SetValueString(out, text);
    } else {
      SetValueInt(out, k * 7);
    }
  };
  auto describe = Describe;
  auto pair = [](const std::string& a, const std::string& b) {
    char out[100];
    std::snprintf(out, sizeof out, "%s=%s", a.c_str(), b.c_str());
    return std::string(out);
  };
  // Key and data of every entry in TableNext's order.
  auto walk = [&](ScriptValue* table) {
    std::vector<std::string> out;
    for (TableEntry* e = TableNext(table, nullptr); e;) {
      const ScriptValue key = TableEntryKey(e), value = TableEntryData(e);
      out.push_back(pair(describe(key), describe(value)));
      e = TableNext(table, &key);
    }
    return out;
  };
  auto setInt = [&](ScriptValue* table, int32_t key, int32_t k) {
    ScriptValue keyValue = Int(key), value{};
    data(k, &value);
    TableSet(table, &keyValue, &value);
    ReleaseValue(&value);
  };
  auto removeInt = [&](ScriptValue* table, int32_t key) {
    ScriptValue keyValue = Int(key);
    return TableRemove(table, &keyValue);
  };
  // The step on one table; a copy goes to `copy`.
  auto apply = [&](Step step, const Shape& shape, ScriptValue* table, ScriptValue* copy) {
    const auto key = [&](int32_t n) { return int32_t(uint32_t(shape.first) + uint32_t(n)); };
    switch (step) {
      case Step::kRemoveFirst: EXPECT_EQ(removeInt(table, key(0)), 1); break;
      case Step::kRemoveMiddle: EXPECT_EQ(removeInt(table, key(shape.count / 2)), 1); break;
      case Step::kRemoveLast: EXPECT_EQ(removeInt(table, key(shape.count - 1)), 1); break;
      case Step::kRemoveAbsent: EXPECT_EQ(removeInt(table, key(shape.count + 3)), 0); break;
      case Step::kInsertBelow: setInt(table, key(-1), 5); break;
      case Step::kInsertNext: setInt(table, key(shape.count), 6); break;
      case Step::kInsertGap: setInt(table, key(shape.count + 2), 8); break;
      case Step::kTextKey: SetTextKey(table); break;
      case Step::kFloatKey: {
        ScriptValue number{}, value = Int(12);
        SetValueDouble(&number, 1.5);
        EXPECT_EQ(TableSet(table, &number, &value), 0);
        ReleaseValue(&number);
        break;
      }
      case Step::kSetNone: {
        ScriptValue none{}, keyValue = Int(key(shape.count / 3));
        TableSet(table, &keyValue, &none);
        break;
      }
      case Step::kOverwrite: setInt(table, key(0), 1); break;  // key 0's data was a text
      case Step::kClear: TableClear(table->table); break;
      case Step::kCopy: CopyByStepping(table, copy); break;
      case Step::kWalk: WalkByStepping(table); break;
      case Step::kFind: {
        ScriptValue keyValue = Int(key(shape.count - 1));
        const TableEntry* entry = TableFindEntry(table, &keyValue);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(TableEntryKey(entry).i, key(shape.count - 1));
        ScriptValue expected{};
        data(shape.count - 1, &expected);
        EXPECT_EQ(describe(TableEntryData(entry)), describe(expected));
        ReleaseValue(&expected);
        break;
      }
    }
  };
  // Count, every key's data by lookup, and the walk.
  struct Seen {
    int32_t count;
    std::vector<std::string> found, walked;
  };
  auto look = [&](ScriptValue* table, const Shape& shape) {
    Seen seen{GetTableCount(table), {}, walk(table)};
    for (int32_t n = -2; n < shape.count + 4; ++n) {
      ScriptValue keyValue = Int(int32_t(uint32_t(shape.first) + uint32_t(n))), value{};
      if (TableFindData(table, &keyValue, &value)) seen.found.push_back(pair(std::to_string(n), describe(value)));
    }
    return seen;
  };

  for (const Case& c : kCases) {
    for (const Shape& shape : kShapes) {
      char whereText[120];
      std::snprintf(whereText, sizeof whereText, "%s, %d keys from %d", c.name, shape.count, shape.first);
      const std::string where = whereText;
      ScriptValue numbered{}, chained{}, numberedCopy{}, chainedCopy{};
      AllocTableValue(&numbered);
      AllocChainedTable(&chained);
      for (int32_t n = 0; n < shape.count; ++n) {
        setInt(&numbered, int32_t(uint32_t(shape.first) + uint32_t(n)), n);
        setInt(&chained, int32_t(uint32_t(shape.first) + uint32_t(n)), n);
      }
      ASSERT_TRUE(numbered.table->unchained) << where;
      ASSERT_FALSE(chained.table->unchained) << where;
      apply(c.step, shape, &numbered, &numberedCopy);
      apply(c.step, shape, &chained, &chainedCopy);
      EXPECT_EQ(numbered.table->unchained, c.staysInOrder) << where;
      const Seen after = look(&numbered, shape), twin = look(&chained, shape);
      EXPECT_EQ(after.count, twin.count) << where;
      EXPECT_EQ(after.found, twin.found) << where;
      EXPECT_EQ(after.walked, twin.walked) << where;
      EXPECT_EQ(after.walked.size(), size_t(after.count)) << where;
      if (c.step == Step::kCopy) {
        EXPECT_EQ(walk(&numberedCopy), walk(&chainedCopy)) << where;
        EXPECT_EQ(GetTableCount(&numberedCopy), after.count) << where;
      }
      // Both go on alike: more keys in order and past the end, and removals.
      for (int32_t n = shape.count; n < shape.count + 40; ++n) {
        setInt(&numbered, int32_t(uint32_t(shape.first) + uint32_t(n)), n);
        setInt(&chained, int32_t(uint32_t(shape.first) + uint32_t(n)), n);
      }
      for (int32_t n = 1; n < shape.count + 40; n += 5) {
        EXPECT_EQ(removeInt(&numbered, int32_t(uint32_t(shape.first) + uint32_t(n))),
                  removeInt(&chained, int32_t(uint32_t(shape.first) + uint32_t(n))))
            << where << ", key " << n;
      }
      const Shape grown{shape.count + 40, shape.first};
      const Seen later = look(&numbered, grown), twinLater = look(&chained, grown);
      EXPECT_EQ(later.count, twinLater.count) << where;
      EXPECT_EQ(later.found, twinLater.found) << where;
      EXPECT_EQ(later.walked, twinLater.walked) << where;
      ReleaseValue(&numbered);
      ReleaseValue(&chained);
      ReleaseValue(&numberedCopy);
      ReleaseValue(&chainedCopy);
      EXPECT_EQ(Stats().currentBlocks[kPoolEntry], 0) << where;
      EXPECT_EQ(Stats().currentBlocks[kPoolString], 0) << where;
    }
  }
}

// A table filled with integer keys in any order keeps only their data while at least half of the
// keys of the range they span are present, whether it was so from its first key or became so
// when its buckets doubled; whatever happens to it then, it holds, counts, finds and walks
// exactly as a twin that had its chains from the start and went through the same steps, and goes
// on doing so. A fill that leaves the range emptier keeps its chains.
TEST_F(ContainersTest, TableFilledInAnyOrderMatchesAChainedTwin) {
  struct Fill {
    const char* name;
    int32_t count;   // keys first + step * (j * stride % count) for j = 0 .. count - 1
    int32_t stride;  // prime to count
    int32_t first, step;
    bool slots;  // the filled table keeps only its data
  };
  const Fill kFills[] = {
      {"dense, scattered", 1000, 617, 1, 1, true},
      {"dense, from the last key down", 300, 1, 500, -1, true},
      {"every other key, from the last down", 300, 1, 1000, -2, true},
      {"dense, scattered across zero", 400, 173, -200, 1, true},
      {"dense, past the first chunks", 5000, 2999, 0, 1, true},
      {"every other key", 512, 7, 0, 2, true},
      {"every third key", 500, 101, 7, 3, false},
      {"far apart", 200, 13, 7, 100003, false},
      {"dense, round the top of the integers", 300, 149, 2147483647 - 150, 1, false},
      {"dense, down round the top of the integers", 100, 1, -2147483647 + 40, -1, true},
  };
  enum class Step { kNone, kRemove, kInsertInside, kInsertFar, kTextKey, kWalk, kCopy, kClear, kFind };
  struct Case {
    const char* name;
    Step step;
    bool keepsSlots;  // the step leaves a table that kept only its data so
  };
  const Case kCases[] = {
      {"nothing", Step::kNone, true},
      {"remove a key", Step::kRemove, false},
      {"store a key inside the range", Step::kInsertInside, true},
      {"insert a key far away", Step::kInsertFar, false},
      {"insert a text key", Step::kTextKey, false},
      {"walk", Step::kWalk, false},
      {"copy", Step::kCopy, false},
      {"clear", Step::kClear, true},
      {"find the entry itself", Step::kFind, false},
  };
  auto keyOf = [](const Fill& f, int64_t j) { return int32_t(uint32_t(f.first) + uint32_t(f.step) * uint32_t(j)); };
  // Every fourth key's data is a text (a string object the table owns a reference to).
  auto setInt = [&](ScriptValue* table, int32_t key) {
    ScriptValue keyValue = Int(key), value{};
    if (key % 4 == 0) {
      char text[16];
      std::snprintf(text, sizeof text, "d%d", key);
      SetValueString(&value, text);
    } else {
      SetValueInt(&value, key ^ 0x55);
    }
    TableSet(table, &keyValue, &value);
    ReleaseValue(&value);
  };
  auto describe = Describe;
  struct Seen {
    int32_t count;
    std::vector<std::string> found, walked, stepped;
  };
  // Count, the data of every key of the fill's range and a little past it, and of the keys just
  // above them (those between the keys of a fill whose keys are apart), and both walks.
  auto look = [&](ScriptValue* table, const Fill& f, int32_t keys) {
    Seen seen{GetTableCount(table), {}, {}, {}};
    for (int64_t j = -3; j < keys + 3; ++j) {
      for (uint32_t above : {0u, 1u}) {
        ScriptValue keyValue = Int(int32_t(uint32_t(keyOf(f, j)) + above)), value{};
        if (TableFindData(table, &keyValue, &value))
          seen.found.push_back(std::to_string(keyValue.i) + "=" + describe(value));
      }
    }
    for (TableEntry* e = TableNext(table, nullptr); e;) {
      const ScriptValue key = TableEntryKey(e);
      seen.walked.push_back(describe(key) + "=" + describe(TableEntryData(e)));
      e = TableNext(table, &key);
    }
    TableCursor cursor{0, 0};
    for (TableEntry* e = TableStep(table->table, &cursor); e; e = TableStep(table->table, &cursor))
      seen.stepped.push_back(describe(TableEntryKey(e)));
    return seen;
  };
  auto apply = [&](Step step, const Fill& f, ScriptValue* table, ScriptValue* copy) {
    switch (step) {
      case Step::kNone: break;
      case Step::kRemove: {
        ScriptValue keyValue = Int(keyOf(f, f.count / 2));
        EXPECT_EQ(TableRemove(table, &keyValue), 1);
        break;
      }
      case Step::kInsertInside: {
        // Between two keys of the fill where they are apart, else over one of them.
        setInt(table, int32_t(uint32_t(keyOf(f, f.count / 2)) + (f.step > 1 ? 1u : 0u)));
        break;
      }
      case Step::kInsertFar: setInt(table, keyOf(f, int64_t(f.count) * 5)); break;
      case Step::kTextKey: SetTextKey(table); break;
      case Step::kWalk: WalkByStepping(table); break;
      case Step::kCopy: CopyByStepping(table, copy); break;
      case Step::kClear: TableClear(table->table); break;
      case Step::kFind: {
        ScriptValue keyValue = Int(keyOf(f, 0));
        const TableEntry* entry = TableFindEntry(table, &keyValue);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(TableEntryKey(entry).i, keyValue.i);
        break;
      }
    }
  };
  auto same = [&](const Seen& a, const Seen& b, const std::string& where) {
    EXPECT_EQ(a.count, b.count) << where;
    EXPECT_EQ(a.found, b.found) << where;
    EXPECT_EQ(a.walked, b.walked) << where;
    EXPECT_EQ(a.stepped, b.stepped) << where;
    EXPECT_EQ(a.walked.size(), size_t(a.count)) << where;
  };

  for (const Fill& f : kFills) {
    for (const Case& c : kCases) {
      const std::string where = std::string(f.name) + ", " + c.name;
      ScriptValue slotted{}, chained{}, slottedCopy{}, chainedCopy{};
      AllocTableValue(&slotted);
      AllocChainedTable(&chained);
      for (int32_t j = 0; j < f.count; ++j) {
        const int32_t key = keyOf(f, int64_t(j) * f.stride % f.count);
        setInt(&slotted, key);
        setInt(&chained, key);
      }
      EXPECT_EQ(slotted.table->unchained, f.slots) << where;
      ASSERT_FALSE(chained.table->unchained) << where;
      EXPECT_EQ(Stats().currentBlocks[kPoolEntry], 2 * f.count) << where;
      apply(c.step, f, &slotted, &slottedCopy);
      apply(c.step, f, &chained, &chainedCopy);
      // A cleared table starts afresh, as a new one does.
      EXPECT_EQ(slotted.table->unchained, c.step == Step::kClear || (f.slots && c.keepsSlots)) << where;
      same(look(&slotted, f, f.count), look(&chained, f, f.count), where);
      if (c.step == Step::kCopy) same(look(&slottedCopy, f, f.count), look(&chainedCopy, f, f.count), where + ", copies");
      // Both go on alike: the keys past the end in scattered order (the table doubles on the
      // way), then every fifth key out.
      for (int32_t j = 0; j < f.count; ++j) {
        const int32_t key = keyOf(f, f.count + int64_t(j) * f.stride % f.count);
        setInt(&slotted, key);
        setInt(&chained, key);
      }
      same(look(&slotted, f, 2 * f.count), look(&chained, f, 2 * f.count), where + ", grown");
      for (int32_t j = 1; j < 2 * f.count; j += 5) {
        ScriptValue keyValue = Int(keyOf(f, j));
        EXPECT_EQ(TableRemove(&slotted, &keyValue), TableRemove(&chained, &keyValue)) << where << ", key " << j;
      }
      same(look(&slotted, f, 2 * f.count), look(&chained, f, 2 * f.count), where + ", thinned");
      ReleaseValue(&slotted);
      ReleaseValue(&chained);
      ReleaseValue(&slottedCopy);
      ReleaseValue(&chainedCopy);
      EXPECT_EQ(Stats().currentBlocks[kPoolEntry], 0) << where;
      EXPECT_EQ(Stats().currentBlocks[kPoolBuckets], 0) << where;
      EXPECT_EQ(Stats().currentBlocks[kPoolString], 0) << where;
    }
  }
  FreeSpareTableBlocks(engine_);
}

// The run a large table filled in order lets go is kept for the next one, which carries its data
// over into it as it grows: every key of the second table reads its own data, not the first's.
TEST_F(ContainersTest, LargeTableFilledInOrderTakesOverAKeptRun) {
  struct Case {
    int32_t first, count, factor;
  };
  const Case kCases[] = {{0, 70000, 3}, {1, 40000, 5}, {-9, 100000, 7}};
  for (const Case& c : kCases) {
    ScriptValue table{};
    AllocTableValue(&table);
    for (int32_t n = 0; n < c.count; ++n) {
      ScriptValue key = Int(c.first + n), data = Int(n * c.factor);
      TableSet(&table, &key, &data);
    }
    ASSERT_TRUE(table.table->unchained);
    int32_t wrong = 0;
    for (int32_t n = -1; n <= c.count; ++n) {
      ScriptValue key = Int(c.first + n), data{};
      const bool found = TableFindData(&table, &key, &data);
      if (found != (n >= 0 && n < c.count) || (found && data.i != n * c.factor)) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << c.count << " from " << c.first;
    EXPECT_EQ(GetTableCount(&table), c.count);
    ReleaseValue(&table);
    EXPECT_EQ(Stats().currentBlocks[kPoolEntry], 0);
  }
  FreeSpareTableBlocks(engine_);
}

// Entries live in blocks their table owns, yet each is counted, and can fail, as a record of its
// own; removed entries are reused, and the largest blocks outlive their table with the engine
// until they are asked back.
TEST_F(ContainersTest, TableEntriesCountAsTheirOwnRecordsWhereverTheyLive) {
  ScriptValue table{}, text{};
  AllocTableValue(&table);
  SetValueString(&text, "kept");
  for (int32_t k = 0; k < 600; ++k) {
    ScriptValue key = Int(k);
    TableSet(&table, &key, &text);
  }
  EXPECT_EQ(Stats().currentBlocks[kPoolEntry], 600);
  EXPECT_EQ(Stats().currentBytes[kPoolEntry], 600 * 16);

  struct Case {
    const char* name;
    int32_t failAfter;  // -1: no failure
    int32_t key;
    int32_t countAfter;
    int32_t byteStep;   // change of the memory manager's current bytes
  };
  const Case kCases[] = {
      {"a new key", -1, 600, 601, 16},
      {"an existing key", -1, 5, 601, 0},
      {"a failed record", 0, 601, 601, 0},
  };
  for (const Case& c : kCases) {
    SetPoolAllocFailure(c.failAfter);
    const uint64_t before = gMemCounters.currentBytes;
    ScriptValue key = Int(c.key);
    TableSet(&table, &key, &text);
    EXPECT_EQ(GetTableCount(&table), c.countAfter) << c.name;
    EXPECT_EQ(int64_t(gMemCounters.currentBytes - before), c.byteStep) << c.name;
    EXPECT_EQ(Stats().currentBlocks[kPoolEntry], c.countAfter) << c.name;
  }
  SetPoolAllocFailure(-1);

  // Removed entries are counted out at once and their places taken by the next insertions.
  const std::vector<int32_t> order = IterationOrder(&table);
  for (int32_t k = 0; k < 300; ++k) {
    ScriptValue key = Int(k * 2);
    ASSERT_EQ(TableRemove(&table, &key), 1);
  }
  EXPECT_EQ(Stats().currentBytes[kPoolEntry], 301 * 16);
  for (int32_t k = 0; k < 300; ++k) {
    ScriptValue key = Int(k * 2);
    TableSet(&table, &key, &text);
  }
  EXPECT_EQ(Stats().currentBlocks[kPoolEntry], 601);
  for (int32_t k : {0, 2, 599, 600}) {
    ScriptValue key = Int(k);
    TableEntry* entry = TableFindEntry(&table, &key);
    ASSERT_NE(entry, nullptr) << k;
    const ScriptValue data = TableEntryData(entry);
    EXPECT_STREQ(GetValueString(&data), "kept");
  }
  EXPECT_EQ(IterationOrder(&table).size(), order.size());

  ReleaseValue(&table);
  EXPECT_EQ(Stats().currentBlocks[kPoolEntry], 0);
  EXPECT_NE(engine_->spareEntryBlocks, nullptr);
  AllocTableValue(&table);
  // Chained from the start (a table filled in order keeps its data in a run of its own), with
  // buckets enough that no doubling moves its entries to a new store.
  TableRehash(engine_, table.table, 256);
  ScriptValue first{};
  SetValueString(&first, "first");
  TableSet(&table, &first, &text);
  ASSERT_EQ(TableRemove(&table, &first), 1);
  ReleaseValue(&first);
  for (int32_t k = 0; k < 600; ++k) {
    ScriptValue key = Int(k);
    TableSet(&table, &key, &text);
  }
  EXPECT_EQ(engine_->spareEntryBlocks, nullptr);  // taken again by the new table
  ReleaseValue(&table);
  FreeSpareTableBlocks(engine_);
  EXPECT_EQ(engine_->spareEntryBlocks, nullptr);
  ReleaseValue(&text);
}

// A large table finds every key through its index whatever the lengths of its chains (the texts
// "k0" to "k1999" share few table hashes), also after removals in scattered order; a pool text
// finds a string object's entry of the same text, and a walk gives every key left once.
TEST_F(ContainersTest, LargeTablesFindEveryKeyAfterScatteredRemovals) {
  static const char kPool[] = "\0k7\0k1999\0k2000";
  engine_->stringPool = const_cast<char*>(kPool);
  engine_->stringPoolSize = sizeof kPool;
  constexpr int32_t n = 2000;
  ScriptValue table{};
  AllocTableValue(&table);
  std::vector<ScriptValue> texts(n);
  for (int32_t k = 0; k < n; ++k) SetValueString(&texts[k], std::string("k").append(std::to_string(k)).c_str());
  for (int32_t i = 0; i < n; ++i) {
    const int32_t k = i * 7919 % n;
    ScriptValue key = Int(k * 3), data = Int(k);
    TableSet(&table, &key, &data);
    TableSet(&table, &texts[k], &data);
  }
  std::vector<bool> present(n, true);
  for (int32_t i = 0; i < n; i += 3) {
    const int32_t k = i * 104729 % n;
    ScriptValue key = Int(k * 3);
    EXPECT_EQ(TableRemove(&table, &key), present[k] ? 1 : 0) << k;
    EXPECT_EQ(TableRemove(&table, &texts[k]), present[k] ? 1 : 0) << k;
    present[k] = false;
  }
  int32_t left = 0;
  for (int32_t k = 0; k < n; ++k) {
    ScriptValue key = Int(k * 3);
    for (const ScriptValue* probe : {&key, &texts[k]}) {
      const TableEntry* entry = TableFindEntry(&table, probe);
      ASSERT_EQ(entry != nullptr, present[k]) << k;
      if (entry) {
        EXPECT_EQ(TableEntryData(entry).i, k);
      }
    }
    left += present[k];
  }
  EXPECT_EQ(GetTableCount(&table), 2 * left);
  struct PoolCase {
    uint32_t id;
    int32_t k;  // -1: no such key
  };
  for (const PoolCase& c : {PoolCase{1, 7}, PoolCase{4, 1999}, PoolCase{10, -1}}) {
    ScriptValue key{};
    SetValuePoolString(&key, c.id);
    const TableEntry* entry = TableFindEntry(&table, &key);
    EXPECT_EQ(entry != nullptr, c.k >= 0 && present[c.k]) << c.id;
    if (entry) {
      EXPECT_EQ(TableEntryData(entry).i, c.k);
    }
  }
  std::vector<int32_t> seen(2 * n, 0);
  int32_t walked = 0;
  for (TableEntry* e = TableNext(&table, nullptr); e && walked <= 2 * n; ++walked) {
    const ScriptValue key = TableEntryKey(e);
    seen[key.type == kValueInt ? key.i / 3 : n + TableEntryData(e).i]++;
    e = TableNext(&table, &key);
  }
  EXPECT_EQ(walked, 2 * left);
  for (int32_t k = 0; k < n; ++k) {
    EXPECT_EQ(seen[k], present[k] ? 1 : 0) << k;
    EXPECT_EQ(seen[n + k], present[k] ? 1 : 0) << k;
  }
  ReleaseValue(&table);
  for (ScriptValue& text : texts) ReleaseValue(&text);
  engine_->stringPool = nullptr;
  engine_->stringPoolSize = 0;
}

// Integer keys filled in scattered order (the table places a range of them by number when it
// compacts its entries) must walk, find, remove and take back their keys exactly as the chained
// table of the rules: each new key at the end of its chain, the chains reversed into twice the
// buckets at four entries per bucket. Kept beside a model of those rules through every phase.
TEST_F(ContainersTest, ScatteredIntegerKeysKeepTheChainedOrder) {
  struct Model {
    std::vector<std::vector<int32_t>> chains = std::vector<std::vector<int32_t>>(4);
    size_t count = 0;
    std::vector<int32_t>& Chain(int32_t key) { return chains[uint32_t(key) & (chains.size() - 1)]; }
    void Set(int32_t key) {
      std::vector<int32_t>& chain = Chain(key);
      if (std::find(chain.begin(), chain.end(), key) != chain.end()) return;
      chain.push_back(key);
      if (++count < 4 * chains.size()) return;
      std::vector<std::vector<int32_t>> grown(2 * chains.size());
      for (const std::vector<int32_t>& old : chains)
        for (int32_t k : old) {
          std::vector<int32_t>& to = grown[uint32_t(k) & (grown.size() - 1)];
          to.insert(to.begin(), k);
        }
      chains = std::move(grown);
    }
    bool Remove(int32_t key) {
      std::vector<int32_t>& chain = Chain(key);
      auto at = std::find(chain.begin(), chain.end(), key);
      if (at == chain.end()) return false;
      chain.erase(at);
      --count;
      return true;
    }
    std::vector<int32_t> Order() const {
      std::vector<int32_t> out;
      for (const std::vector<int32_t>& chain : chains) out.insert(out.end(), chain.begin(), chain.end());
      return out;
    }
  };
  struct Case {
    const char* name;
    int32_t count;   // keys first + step * (j * stride % count) for j = 0 .. count - 1
    int32_t stride;  // prime to count
    int32_t first, step;
    bool numbered;  // dense enough for the keys to be placed by number
    int32_t walkEvery = 0;  // the fill walked after every so many keys (a walk builds the chains)
  };
  const Case kCases[] = {
      {"a hundred scattered", 100, 83, 1, 1, true},
      {"thousands scattered", 3000, 1777, 1, 1, true},
      {"below zero", 200, 77, -100, 1, true},
      {"up to the largest key", 300, 199, 2147483647 - 299, 1, true},
      {"every third key", 2000, 1999, 0, 3, false},
      {"far apart", 500, 13, 7, 100003, false},
      // Its doublings past the caches fill the index a few entries behind their walk.
      {"every third key, past the caches", 50000, 49999, 0, 3, false},
      // Past the caches, half of the range is present well before the buckets double.
      {"scattered, past the caches", 90000, 49999, 1, 1, true},
      // The last walk leaves them chained.
      {"thousands scattered, walked as they come", 3000, 1777, 1, 1, false, 7},
      {"scattered past the caches, walked as they come", 40000, 24989, 1, 1, false, 997},
  };
  for (const Case& c : kCases) {
    ScriptValue table{};
    AllocTableValue(&table);
    Model model;
    auto keyOf = [&](int32_t j) { return int32_t(uint32_t(c.first) + uint32_t(c.step) * uint32_t(j)); };
    auto set = [&](int32_t key) {
      ScriptValue k = Int(key), data = Int(key ^ 0x55);
      TableSet(&table, &k, &data);
      model.Set(key);
    };
    auto check = [&](const char* phase) {
      EXPECT_EQ(IterationOrder(&table), model.Order()) << c.name << ", " << phase;
      EXPECT_EQ(GetTableCount(&table), int32_t(model.count)) << c.name << ", " << phase;
      EXPECT_EQ(Stats().currentBlocks[kPoolEntry], int32_t(model.count)) << c.name << ", " << phase;
      for (int32_t j = -1; j <= c.count + 1; ++j) {
        ScriptValue key = Int(keyOf(j));
        const std::vector<int32_t>& chain = model.Chain(key.i);
        const bool present = std::find(chain.begin(), chain.end(), key.i) != chain.end();
        const TableEntry* entry = TableFindEntry(&table, &key);
        ASSERT_EQ(entry != nullptr, present) << c.name << ", " << phase << ", key " << key.i;
        if (entry) {
          EXPECT_EQ(TableEntryData(entry).i, key.i ^ 0x55);
        }
      }
    };
    // Once half of the keys of the range present so far are in again (of a range of at least
    // sixteen keys), a table that only had keys stored keeps their data alone within a
    // sixteenth more keys, whenever its buckets double. One walked as it fills builds its
    // chains at each walk, and is unchained again only once its count has doubled or its
    // buckets double: a few times over the whole fill, not at every walk.
    int64_t lo = INT64_MAX, hi = INT64_MIN, half = 0;
    bool thinned = false;
    int32_t unchainings = 0;
    bool wasUnchained = table.table->unchained;
    for (int32_t j = 0; j < c.count; ++j) {
      const int32_t key = keyOf(int32_t(int64_t(j) * c.stride % c.count));
      set(key);
      lo = std::min<int64_t>(lo, key);
      hi = std::max<int64_t>(hi, key);
      const int64_t count = j + 1;
      thinned = thinned || 2 * count < hi - lo + 1;
      if (!half && thinned && count >= 16 && 2 * count >= hi - lo + 1) half = count;
      unchainings += !wasUnchained && table.table->unchained;
      if (c.walkEvery && count % c.walkEvery == 0) {
        EXPECT_EQ(IterationOrder(&table), model.Order()) << c.name << ", walked at " << count;
      } else if (c.numbered && !c.walkEvery && half && count == half + half / 16 + 16) {
        EXPECT_TRUE(table.table->unchained) << c.name << ", " << count << " keys in";
      }
      wasUnchained = table.table->unchained;
    }
    if (c.walkEvery) {
      EXPECT_GE(unchainings, 1) << c.name;
      // Half of the range is present from halfway through the fill: the count doubles once
      // more, and the buckets once or twice.
      EXPECT_LE(unchainings, 3) << c.name;
    }
    // Placed by number: in slots of their own, or at places of their own among the entries.
    EXPECT_EQ(table.table->unchained || table.table->directSpan != 0, c.numbered) << c.name;
    check("filled");
    // A third out, in another scattered order, then walked from a removed key, then back in.
    for (int32_t j = 0; j < c.count; j += 3) {
      ScriptValue key = Int(keyOf(int32_t(int64_t(j) * 7 % c.count)));
      EXPECT_EQ(TableRemove(&table, &key), model.Remove(key.i) ? 1 : 0) << c.name;
    }
    check("a third removed");
    for (int32_t j = c.count - 1; j >= 0; j -= 2) set(keyOf(j));
    check("taken back");
    // Keys past the range.
    for (int32_t j = c.count; j < c.count + 40; ++j) set(keyOf(j));
    check("grown past the range");
    ReleaseValue(&table);
  }
}

// Integer keys dense enough to be placed by number beside text keys that only the index finds:
// when the entries are compacted the texts go into the new index and the integers to their own
// places, and the table must still walk, find, remove and take back every key as the chained
// table of the rules does. Kept beside a model of those rules (bucket by TableHash).
TEST_F(ContainersTest, MixedKeysKeepTheChainedOrderThroughCompactions) {
  struct Case {
    const char* name;
    int32_t ints;    // keys 1 .. ints
    int32_t texts;   // keys "t0" .. "t<texts - 1>"
    int32_t stride;  // insertion order: code j * stride % (ints + texts), prime to that sum
  };
  const Case kCases[] = {
      {"few texts", 600, 40, 331},
      {"as many texts", 1500, 1500, 1777},
      {"texts first in number", 50, 2000, 1013},
      {"past the caches", 20000, 20000, 7919},
  };
  for (const Case& c : kCases) {
    const int32_t total = c.ints + c.texts;
    auto setText = [](ScriptValue* key, int32_t number) {
      char text[16];
      std::snprintf(text, sizeof text, "t%d", number);
      SetValueString(key, text);
    };
    // Code j: the integer key j + 1 below c.ints, else the text "t<j - c.ints>".
    std::vector<ScriptValue> keys(static_cast<size_t>(total));
    for (int32_t j = 0; j < total; ++j) {
      if (j < c.ints) SetValueInt(&keys[j], j + 1);
      else setText(&keys[j], j - c.ints);
    }
    auto codeOf = [&](const ScriptValue& key) {
      return key.type == kValueInt ? key.i - 1 : c.ints + std::atoi(GetValueString(&key) + 1);
    };
    std::vector<std::vector<int32_t>> chains(4);
    int32_t count = 0;
    auto chainOf = [&](int32_t code) -> std::vector<int32_t>& {
      return chains[TableHash(&keys[code], uint32_t(chains.size()))];
    };
    ScriptValue table{};
    AllocTableValue(&table);
    auto set = [&](int32_t code) {
      ScriptValue data = Int(code ^ 0x55);
      TableSet(&table, &keys[code], &data);
      std::vector<int32_t>& chain = chainOf(code);
      if (std::find(chain.begin(), chain.end(), code) != chain.end()) return;
      chain.push_back(code);
      if (++count < 4 * int32_t(chains.size())) return;
      std::vector<std::vector<int32_t>> grown(2 * chains.size());
      for (const std::vector<int32_t>& old : chains)
        for (int32_t k : old) {
          std::vector<int32_t>& to = grown[TableHash(&keys[k], uint32_t(grown.size()))];
          to.insert(to.begin(), k);
        }
      chains = std::move(grown);
    };
    auto check = [&](const char* phase) {
      std::vector<int32_t> expected, walked;
      for (const std::vector<int32_t>& chain : chains) expected.insert(expected.end(), chain.begin(), chain.end());
      for (TableEntry* e = TableNext(&table, nullptr); e && walked.size() <= size_t(total);) {
        const ScriptValue key = TableEntryKey(e);
        walked.push_back(codeOf(key));
        e = TableNext(&table, &key);
      }
      EXPECT_EQ(walked, expected) << c.name << ", " << phase;
      EXPECT_EQ(GetTableCount(&table), count) << c.name << ", " << phase;
      for (int32_t code = 0; code < total; ++code) {
        const std::vector<int32_t>& chain = chainOf(code);
        const bool present = std::find(chain.begin(), chain.end(), code) != chain.end();
        const TableEntry* entry = TableFindEntry(&table, &keys[code]);
        ASSERT_EQ(entry != nullptr, present) << c.name << ", " << phase << ", code " << code;
        if (entry) {
          EXPECT_EQ(TableEntryData(entry).i, code ^ 0x55);
        }
      }
      ScriptValue absent[3] = {Int(0), Int(c.ints + 1), {}};
      setText(&absent[2], c.texts);
      for (ScriptValue& key : absent) {
        EXPECT_EQ(TableFindEntry(&table, &key), nullptr) << c.name << ", " << phase;
        ReleaseValue(&key);
      }
    };
    for (int32_t j = 0; j < total; ++j) set(int32_t(int64_t(j) * c.stride % total));
    check("filled");
    EXPECT_NE(table.table->directSpan, 0u) << c.name;
    for (int32_t j = 0; j < total; j += 3) {
      const int32_t code = int32_t(int64_t(j) * 7 % total);
      std::vector<int32_t>& chain = chainOf(code);
      const auto at = std::find(chain.begin(), chain.end(), code);
      EXPECT_EQ(TableRemove(&table, &keys[code]), at != chain.end() ? 1 : 0) << c.name;
      if (at != chain.end()) {
        chain.erase(at);
        --count;
      }
    }
    check("a third removed");
    for (int32_t j = total - 1; j >= 0; j -= 2) set(j);
    check("taken back");
    ReleaseValue(&table);
    for (ScriptValue& key : keys) ReleaseValue(&key);
  }
}

TEST_F(ContainersTest, TextKeysMatchAcrossPoolAndStringObjects) {
  static const char kPool[] = "\0abc\0" "1";
  engine_->stringPool = const_cast<char*>(kPool);
  engine_->stringPoolSize = sizeof kPool;
  ScriptValue table{}, poolKey{}, stringKey{}, oneText{}, one = Int(1), two = Int(2), real{};
  AllocTableValue(&table);
  SetValuePoolString(&poolKey, 1);
  SetValueString(&stringKey, "abc");
  SetValuePoolString(&oneText, 5);
  SetValueDouble(&real, 1.0);
  TableSet(&table, &poolKey, &one);
  TableSet(&table, &stringKey, &two);
  EXPECT_EQ(GetTableCount(&table), 1);
  EXPECT_EQ(TableEntryData(TableFindEntry(&table, &poolKey)).i, 2);
  EXPECT_EQ(TableFindEntry(&table, &one), nullptr);
  TableSet(&table, &oneText, &one);
  TableSet(&table, &one, &two);
  EXPECT_EQ(GetTableCount(&table), 3);  // int 1 and text "1" are different keys
  // A key of any other type could never be found again, and a walk going on from it would
  // start over for ever: such keys are refused.
  TableSet(&table, &real, &one);
  TableSet(&table, &real, &one);
  EXPECT_EQ(GetTableCount(&table), 3);
  EXPECT_EQ(TableFindEntry(&table, &real), nullptr);
  int walked = 0;
  for (TableEntry* e = TableNext(&table, nullptr); e && walked < 10; ++walked) {
    const ScriptValue key = TableEntryKey(e);
    e = TableNext(&table, &key);
  }
  EXPECT_EQ(walked, 3);
  EXPECT_EQ(TableRemove(&table, &stringKey), 1);
  EXPECT_EQ(TableRemove(&table, &stringKey), 0);
  EXPECT_EQ(GetTableCount(&table), 2);
  ReleaseValue(&stringKey);
  ReleaseValue(&real);
  ReleaseValue(&table);
}

// Lookups by pool text remember where they found a text; what they find must follow the table
// as keys go, come back in reused entries, and as tables go and new ones come.
TEST_F(ContainersTest, PoolTextLookupsFollowTheTableAsItChanges) {
  // "alpha" twice, under ids 1 and 18.
  static const char kPool[] = "\0alpha\0beta\0gamma\0alpha";
  engine_->stringPool = const_cast<char*>(kPool);
  engine_->stringPoolSize = sizeof kPool;
  ScriptValue alpha{}, alphaAgain{}, beta{}, gamma{}, delta{};
  SetValuePoolString(&alpha, 1);
  SetValuePoolString(&beta, 7);
  SetValuePoolString(&gamma, 12);
  SetValuePoolString(&alphaAgain, 18);
  SetValueString(&delta, "delta");
  // The interpreter's short way may know less than the lookup, never something else.
  auto found = [](ScriptValue* table, const ScriptValue* key) {
    const TableEntry* entry = TableFindEntry(table, key);
    const TableEntry* remembered = TableRememberedPoolEntry(table->table, key->u);
    if (key->type == kValuePoolString && remembered) {
      EXPECT_EQ(remembered, entry) << GetValueString(key);
    }
    return entry ? TableEntryData(entry).i : -1;
  };
  for (int round = 0; round < 2; ++round) {  // the second table may take the first's place
    ScriptValue table{};
    ASSERT_NE(AllocTableValue(&table), nullptr);
    ScriptValue one = Int(1), two = Int(2), three = Int(3), four = Int(4), five = Int(5);
    TableSet(&table, &alpha, &one);
    TableSet(&table, &beta, &two);
    TableSet(&table, &gamma, &three);
    EXPECT_EQ(found(&table, &alpha), 1);
    EXPECT_EQ(found(&table, &alphaAgain), 1);  // the same text under another id
    EXPECT_EQ(found(&table, &beta), 2);
    EXPECT_EQ(TableRemove(&table, &alpha), 1);
    EXPECT_EQ(found(&table, &alpha), -1);
    EXPECT_EQ(found(&table, &alphaAgain), -1);
    TableSet(&table, &delta, &four);  // takes the removed entry
    EXPECT_EQ(found(&table, &alpha), -1);
    EXPECT_EQ(found(&table, &delta), 4);
    EXPECT_FALSE(TableSetRememberedPoolEntry(table.table, 1, &five));  // alpha is not there
    TableSet(&table, &alphaAgain, &five);
    EXPECT_EQ(found(&table, &alpha), 5);
    EXPECT_EQ(found(&table, &alphaAgain), 5);
    EXPECT_TRUE(TableSetRememberedPoolEntry(table.table, 18, &four));  // found just now
    EXPECT_EQ(found(&table, &alpha), 4);
    EXPECT_EQ(GetTableCount(&table), 4);
    ReleaseValue(&table);
    ScriptValue other{};
    ASSERT_NE(AllocTableValue(&other), nullptr);
    TableSet(&other, &beta, &one);
    EXPECT_EQ(found(&other, &alpha), -1);
    EXPECT_EQ(found(&other, &gamma), -1);
    EXPECT_EQ(found(&other, &beta), 1);
    ReleaseValue(&other);
  }
  ReleaseValue(&delta);
  engine_->stringPool = nullptr;
  engine_->stringPoolSize = 0;
}

TEST_F(ContainersTest, RemovalDuringIteration) {
  ScriptValue table{};
  AllocTableValue(&table);
  for (int32_t k = 0; k < 20; ++k) {
    ScriptValue key = Int(k * 3);
    TableSet(&table, &key, &key);
  }
  // TableNext from a key that is gone starts again at the first entry.
  std::vector<int32_t> order = IterationOrder(&table);
  ScriptValue gone = Int(order[5]);
  TableRemove(&table, &gone);
  EXPECT_EQ(TableEntryKey(TableNext(&table, &gone)).i, order[0]);

  // Removing each visited entry drains the table and terminates.
  int removed = 0;
  for (TableEntry* e = TableNext(&table, nullptr); e;) {
    ScriptValue key = TableEntryKey(e);
    ASSERT_EQ(TableRemove(&table, &key), 1);
    ++removed;
    e = TableNext(&table, &key);
    ASSERT_LE(removed, 19);
  }
  EXPECT_EQ(removed, 19);
  EXPECT_EQ(GetTableCount(&table), 0);
  EXPECT_EQ(TableNext(&table, nullptr), nullptr);
  EXPECT_EQ(Stats().currentBlocks[kPoolEntry], 0);
  EXPECT_EQ(Stats().currentBlocks[kPoolBuckets], 1);  // buckets never shrink
  ReleaseValue(&table);
}

TEST_F(ContainersTest, NestedContainersReleaseEverything) {
  ScriptValue outer{}, inner{}, list{}, text{}, key = Int(1), key2 = Int(2), real{};
  SetValueTable(&outer, nullptr);  // a null table makes a new one
  ASSERT_NE(outer.table, nullptr);
  AllocTableValue(&inner);
  AllocArrayValue(&list, 3);
  ArrayWriteString(&list, 0, "in the array");
  ArrayWrite(&list, 1, &inner);  // shared: inner is now held twice
  SetValueString(&text, "data");
  SetValueDouble(&real, 2.5);
  TableSet(&inner, &text, &real);
  TableSet(&outer, &key, &list);
  TableSet(&outer, &text, &inner);
  TableSet(&outer, &key2, &text);
  EXPECT_EQ(inner.table->refCount, 3u);
  ReleaseValue(&inner);
  ReleaseValue(&list);
  ReleaseValue(&text);
  ReleaseValue(&real);
  EXPECT_GT(Stats().currentBlocks[kPoolEntry], 0);
  ReleaseValue(&outer);
  // The fixture checks that every counter and registry is back to empty.
}

TEST_F(ContainersTest, StringPoolReadsStayInsideThePool) {
  // Exactly five bytes on the heap, with no NUL at the end: any read past it is caught.
  char* pool = static_cast<char*>(MemCalloc(5));
  std::memcpy(pool, "\0ab\0c", 5);
  engine_->stringPool = pool;
  engine_->stringPoolSize = 5;
  struct Case { uint32_t id; const char* text; };
  const Case kCases[] = {{0, "SB_String(0)"}, {1, "ab"}, {2, "b"}, {3, ""}, {4, " "}, {5, " "}, {900, " "}};
  for (const Case& c : kCases) EXPECT_STREQ(SB_String(engine_, c.id), c.text) << c.id;
  EXPECT_EQ(CompareTextToPoolString(engine_, "ab", 1), 0);
  EXPECT_EQ(CompareTextToPoolString(engine_, "ac", 1), 1);
  EXPECT_EQ(CompareTextToPoolString(engine_, "\xff", 1), 1);  // bytes compare unsigned
  MethodRecord a{0, 1, 0, 0}, b{0, 2, 0, 0};
  EXPECT_EQ(CompareTextToMethodName(engine_, "b", &b), 0);
  EXPECT_EQ(CompareMethodNames(engine_, &a, &b), -1);
  engine_->stringPool = nullptr;
  MemFreeIfSet(pool);
}

// A script's store that doubles a table's buckets and makes it unchained takes the run the
// engine kept from a large table let go. The list of keys it allocates next may fail once; the
// game's low-memory call then gives the engine's spare blocks back, and the run the table is
// taking must not be among them: every key reads its own data afterwards.
class TableDoublingUnderShortage : public ScriptRunTest {
 protected:
  void TearDown() override {
    OsFailNextHeapRequests(0);
    SetLowMemoryHook(nullptr);
    FreeSpareTableBlocks(engine_);
    ScriptRunTest::TearDown();
  }
};

TEST_F(TableDoublingUnderShortage, TheKeptRunTakenOverIsNotFreedByTheLowMemoryCall) {
  ASSERT_TRUE(Load(R"(
.global zero
.func Put put frame=8 params=2
.func Fresh fresh frame=4
.func Drop drop frame=4
; t[k] = k for k = from .. to, t the table in G0
put: check 8
  ldl 4
pl: ldl 1
  ldl 7
  jgt pd
  ldl 1
  ldl 2
  stelg 0
  pop
  ldl 1
  push1
  add
  stl 2
  pop
  jmp pl
pd: pop
  push0
  ret
fresh: check 4
  mktable 0
  mvg 0
  push0
  ret
drop: check 4
  push0
  mvg 0
  push0
  ret
)")) << error_;
  SetLowMemoryHandler();  // the game's own: it frees the engine's spare table blocks
  // A large table filled in order and dropped: its run waits with the engine.
  ASSERT_EQ(Call("Fresh"), "0");
  ASSERT_EQ(Call("Put", {1, 10000}), "0");
  ASSERT_EQ(Call("Drop"), "0");
  ASSERT_NE(engine_->keptRun, nullptr);
  // Keys 1 and 8000 first make the next table chained; keys 2 .. 4094 fill it to one key short of
  // its doubling at 4096, where half of the range 1 .. 8000 is present.
  ASSERT_EQ(Call("Fresh"), "0");
  ASSERT_EQ(Call("Put", {1, 1}), "0");
  ASSERT_EQ(Call("Put", {8000, 8000}), "0");
  ASSERT_EQ(Call("Put", {2, 4094}), "0");
  const ScriptTable* table = engine_->classes[0].variables[0].table;
  ASSERT_FALSE(table->unchained);
  ASSERT_EQ(table->count, 4095u);
  const TableSlot* kept = engine_->keptRun;
  results_.clear();
  ASSERT_NE(Start("Put", {4095, 4095}), nullptr);
  OsFailNextHeapRequests(1);
  RunAll();
  EXPECT_EQ(OsPendingHeapFailures(), 0) << "the doubling made no heap request";
  ASSERT_EQ(results_, (std::vector<std::string>{"0"}));
  EXPECT_TRUE(table->unchained);
  EXPECT_EQ(table->count, 4096u);
  EXPECT_EQ(table->run - table->runLead, kept) << "the kept run serves";
  // Stored again and read back: a run the low-memory call had freed would be written and read
  // after its free.
  ASSERT_EQ(Call("Put", {1, 4095}), "0");
  int32_t wrong = 0;
  for (int32_t k = 0; k <= 8001; ++k) {
    ScriptValue key{}, data{};
    SetValueInt(&key, k);
    const bool found = TableFindData(&engine_->classes[0].variables[0], &key, &data);
    if (found != ((k >= 1 && k <= 4095) || k == 8000) || (found && data.i != k)) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  // A small table unchained at its doubling leaves a large kept run to the large tables.
  ASSERT_EQ(Call("Drop"), "0");
  ASSERT_NE(engine_->keptRun, nullptr);
  const TableSlot* large = engine_->keptRun;
  ASSERT_EQ(Call("Fresh"), "0");
  ASSERT_EQ(Call("Put", {1, 1}), "0");
  ASSERT_EQ(Call("Put", {1000, 1000}), "0");
  ASSERT_EQ(Call("Put", {2, 511}), "0");
  EXPECT_TRUE(engine_->classes[0].variables[0].table->unchained);
  EXPECT_EQ(engine_->keptRun, large);
  ASSERT_EQ(Call("Drop"), "0");
}

}  // namespace
