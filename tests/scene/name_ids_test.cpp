// Body and cut ids by name: fixed answers for numbers and null names, ids of known rows, new
// dynamic rows that grow the table by whole blocks, and a table that cannot grow.
#include <gtest/gtest.h>

#include <string>

#include "core/memory.h"
#include "platform/heap.h"
#include "scene/engine_state.h"
#include "scene/scene.h"
#include "support/engine_fixture.h"

namespace {

// Each test starts with freshly allocated body and cut tables and frees them afterwards, so rows
// one test adds do not carry into the next. A failed allocation stops the test in SetUp.
class NameIds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AllocBodyDataTable());
    ASSERT_TRUE(AllocCutDataTable());
  }
  void TearDown() override {
    FreeBodyDataTable();
    FreeCutDataTable();
  }
  EngineFixture fixture_;
};

// Numeric text parses to its signed value. "null" in any case, and the empty string, give 0. The
// added-row counters staying at 0 show that neither lookup creates a row for such names.
TEST_F(NameIds, NumbersAndNullNamesStandForThemselves) {
  struct Case {
    const char* name;
    int32_t id;
  };
  const Case kCases[] = {{"123", 123}, {"-7", -7}, {"Null", 0}, {"NULL", 0}, {"null", 0}, {"", 0}};
  for (const Case& c : kCases) {
    EXPECT_EQ(B3D_GetBodyID(c.name), c.id) << c.name;
    EXPECT_EQ(B3D_GetCutID(c.name), c.id) << c.name;
  }
  EXPECT_EQ(fixture_.engine().bodyDataAddedRows, 0);
  EXPECT_EQ(fixture_.engine().cutDataAddedRows, 0);
}

// Lookups ignore case. The first unknown body name gets 20000 and fills row kBodyDataFixedRows,
// the first row after the fixed ones, with -2, -2, -1 and the name as given. Unknown cut names
// count up from 50000. A name set later on a fixed cut row still answers with that row's id.
TEST_F(NameIds, KnownRowsGiveTheirIdsAndNewNamesGetDynamicRows) {
  SetBodyDataName(5, "ship_a");
  SetBodyDataName(9000 + 2000, "station");  // row 2000
  EXPECT_EQ(B3D_GetBodyID("SHIP_A"), 5);
  EXPECT_EQ(B3D_GetBodyID("station"), 11000);
  const int32_t first = B3D_GetBodyID("new_body");
  EXPECT_EQ(first, 20000);
  EXPECT_EQ(B3D_GetBodyID("New_Body"), 20000);
  const BodyDataRow& row = fixture_.engine().bodyDataRows[kBodyDataFixedRows];
  EXPECT_EQ(row.value0, -2);
  EXPECT_EQ(row.value1, -2);
  EXPECT_EQ(row.value2, -1);
  EXPECT_STREQ(row.fileName, "new_body");
  EXPECT_EQ(B3D_GetCutID("intro"), 50000);
  EXPECT_EQ(B3D_GetCutID("outro"), 50001);
  SetCutDataName(12, "fixed_cut");
  EXPECT_EQ(B3D_GetCutID("Fixed_Cut"), 12);
}

// The loop fills every dynamic row of the first block but the last one, so the next new name needs
// the table to grow.
TEST_F(NameIds, TheThousandthRowGrowsTheTableOnceAndAFailedGrowthChangesNothing) {
  for (int i = 1; i < kNameTableBlock; ++i) ASSERT_EQ(B3D_GetBodyID(std::string("b").append(std::to_string(i)).c_str()), 20000 + i - 1);
  BodyDataRow* before = fixture_.engine().bodyDataRows;
  // Taken before growth: a successful growth must add exactly one block of nominal row bytes to
  // the engine's category.
  const uint32_t bytes = gMemCounters.categoryBytes[kMemCatEngine3D];
  ASSERT_EQ(fixture_.engine().bodyDataAddedRows, kNameTableBlock - 1);

  OsFailNextHeapRequests(2);  // the request and its retry after the low-memory hook
  // -1 signals the failed growth. The row count and the table pointer checked next stay as they
  // were.
  EXPECT_EQ(B3D_GetBodyID("last"), -1);
  EXPECT_EQ(fixture_.engine().bodyDataAddedRows, kNameTableBlock - 1);
  EXPECT_EQ(fixture_.engine().bodyDataRows, before);
  OsFailNextHeapRequests(0);

  EXPECT_EQ(B3D_GetBodyID("b1000"), 20000 + kNameTableBlock - 1);
  EXPECT_NE(fixture_.engine().bodyDataRows, before);
  EXPECT_EQ(gMemCounters.categoryBytes[kMemCatEngine3D], bytes + kNameTableBlock * kBodyDataRowNominalBytes);
  EXPECT_EQ(B3D_GetBodyID("b1"), 20000);  // names kept through the move
  BodyDataRow* grown = fixture_.engine().bodyDataRows;
  EXPECT_EQ(B3D_GetBodyID("b1001"), 20000 + kNameTableBlock);
  EXPECT_EQ(fixture_.engine().bodyDataRows, grown);  // once
}

}  // namespace
