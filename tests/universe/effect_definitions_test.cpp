// The effect table's reader: rows and entries in file order, names turned into sources, row flags
// gained from entries, the end of the file at a row index outside the table, duplicate rows and
// entry counts the data cannot hold; text and binary forms give the same table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data_reader.h"
#include "engine_types/demo_universe_types.h"
#include "engine_types/type_file_writer.h"
#include "universe/effect_definitions.h"

using namespace typetool;

namespace {

// The fixed-point one: sizes, rotations, speeds and valueB are written as fractions of it, so kOne
// / 2 is a half.
constexpr int32_t kOne = 0x10000;

// The row fields in file order are index, entry count, flags, then the two numbers read back as
// valueA (7) and valueB (half of kOne).
Fields Row(int32_t index, int32_t count, uint32_t flags = 0) {
  return {Int(index), Int(count), Flags(flags, kEffectRowFlagNames), Int(7), Fixed(kOne / 2)};
}

// The entry fields in file order are entry flags, instance flags, source name, sizeA, sizeB,
// duration, rotation, three offsets, lens flare id and value, speed factor and start delay.
Fields Entry(uint32_t flags, const std::string& name, int32_t delay = 0) {
  const bool rel = flags & EEDF_RELATIVESIZE;
  // An entry carrying EEDF_RELATIVESIZE has its offsets written as fixed-point fields, and any
  // other entry as integers; the test expects the same numbers back either way, e.g. offset[2] ==
  // 3 for the breakup entry.
  auto off = [rel](int32_t v) { return rel ? Fixed(v) : Int(v); };
  return {Flags(flags, kEffectEntryFlagNames), Flags(I3DF_2D, kEffectInstanceFlagNames), Str(name), Fixed(kOne),
          Fixed(2 * kOne), Int(400), Fixed(kOne / 4), off(1), off(-2), off(3), Int(5), Int(6), Fixed(kOne / 8),
          Int(delay)};
}

// A propagation entry writes no name: after the two flag fields come eight parameters, then the
// start delay. Field 7 is the band count, which the band test overwrites.
Fields Propagation() {
  return {Flags(EEDF_PROPAGATE, kEffectEntryFlagNames), Flags(0, kEffectInstanceFlagNames), Int(4), Int(2), Int(5),
          Int(100), Int(400), Int(3), Int(50), Fixed(kOne / 4), Int(9)};
}

// Concatenates the parts in the order given, so a file reads in the order it is written.
Fields Join(std::initializer_list<Fields> parts) {
  Fields f;
  for (const Fields& p : parts) f.insert(f.end(), p.begin(), p.end());
  return f;
}

class EffectDefinitions : public ::testing::Test {
 protected:
  // Freeing here as well as in Load keeps one test's rows out of the next and leaves the sanitizer
  // nothing to report.
  void TearDown() override { FreeEffectDefinitions(); }

  // What the reader found wrong, or "" for a clean file.
  std::string Load(const Fields& fields, bool binary) {
    // Each pass begins from an empty table, so the binary pass cannot pass on rows the text pass
    // left behind.
    FreeEffectDefinitions();
    bytes_ = TypeFileBytes(binary ? "effects_test.pck" : "effects_test.txt", fields, binary);
    std::vector<uint8_t> data(bytes_.begin(), bytes_.end());
    // The trailing zero byte ends the buffer. The text size counts it and the binary size stops
    // before it.
    data.push_back(0);
    DataReader reader;
    DataReaderInit(&reader, data.data(), binary, binary ? data.size() - 1 : data.size());
    const char* damage = ReadEffectDefinitions(&reader);
    return damage ? damage : "";
  }

  std::string bytes_;
};

TEST_F(EffectDefinitions, RowsEntriesAndSourcesInBothForms) {
  const Fields file = Join({{Int(1)},
                            Row(3, 3),
                            Entry(EEDF_LIGHT | EEDF_TIMEOUT, "12"),
                            Entry(EEDF_LIGHT, "abc"),
                            Entry(EEDF_BREAKUP | EEDF_RELATIVESIZE, "7", 250),
                            Row(998, 1),
                            Propagation(),
                            {Int(-1)}});
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    Load(file, binary);
    // Rows 3 and 998 are written with no flags; each row's flags come only from its entries.
    const EffectDefinitionRow& row = gEffectRows[3];
    ASSERT_EQ(row.entryCount, 3);
    // EDF_BREAKUP comes from the third entry's EEDF_BREAKUP; the light entries add no row flag.
    EXPECT_EQ(row.flags, EDF_BREAKUP);
    EXPECT_EQ(row.valueA, 7);
    EXPECT_EQ(row.valueB, kOne / 2);
    const EffectDefinitionEntry& light = row.entries[0];
    EXPECT_EQ(light.sourceId, 12);
    EXPECT_EQ(light.flags, EEDF_LIGHT | EEDF_TIMEOUT);
    EXPECT_EQ(light.instanceFlags, I3DF_2D);
    EXPECT_EQ(light.sizeA, kOne);
    EXPECT_EQ(light.sizeB, 2 * kOne);
    EXPECT_EQ(light.duration, 400);
    EXPECT_EQ(light.rotation, kOne / 4);
    EXPECT_EQ(light.offset[1], -2);
    EXPECT_EQ(light.lensFlareId, 5);
    EXPECT_EQ(light.lensFlareValue, 6);
    EXPECT_EQ(light.speedFactor, kOne / 8);
    // The name "abc" is not a number, so it gives no source and reads as -1.
    EXPECT_EQ(row.entries[1].sourceId, -1);
    EXPECT_EQ(row.entries[2].sourceId, 7);
    EXPECT_EQ(row.entries[2].offset[2], 3);
    EXPECT_EQ(row.entries[2].startDelay, 250);
    // A propagation entry reads no name: its parameters follow the flags directly.
    const EffectDefinitionRow& spread = gEffectRows[998];
    ASSERT_EQ(spread.entryCount, 1);
    EXPECT_EQ(spread.flags, EDF_PROPAGATE);
    const EffectDefinitionEntry& p = spread.entries[0];
    // No name was read, so the source stays -1.
    EXPECT_EQ(p.sourceId, -1);
    EXPECT_EQ(p.propagation.row, 4);
    EXPECT_EQ(p.propagation.stepsMax, 5);
    EXPECT_EQ(p.propagation.intervalLast, 400);
    EXPECT_EQ(p.propagation.extraDelay, 50);
    EXPECT_EQ(p.propagation.bandWidth, kOne / 4);
    EXPECT_EQ(p.startDelay, 9);
  }
}

// In each case the bad row comes right after row 5. Reading stops there, so row 5 stands, and
// neither the bad row nor the valid row after it gains entries.
TEST_F(EffectDefinitions, BadRowIndexOrCountEndsTheFileWithEarlierRowsStanding) {
  struct Case {
    const char* name;
    Fields tail;
  };
  const Case kCases[] = {
      {"index 1000", Join({Row(1000, 1), Entry(0, "5"), Row(6, 1), Entry(0, "5")})},
      {"index -1", Join({Row(-1, 1), Entry(0, "5"), Row(6, 1), Entry(0, "5")})},
      {"negative count", Join({Row(6, -1), Entry(0, "5"), Row(7, 1), Entry(0, "5")})},
      {"count beyond the data", Join({Row(6, 100000), Entry(0, "5"), Row(7, 1), Entry(0, "5")})},
  };
  for (const Case& c : kCases) {
    for (bool binary : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (binary ? " binary" : " text"));
      // The tail's rows 6 and 7 both follow the bad row or are the bad row, so neither may be
      // filled.
      Load(Join({{Int(1)}, Row(5, 1), Entry(0, "9"), c.tail}), binary);
      ASSERT_EQ(gEffectRows[5].entryCount, 1);
      EXPECT_EQ(gEffectRows[5].entries[0].sourceId, 9);
      EXPECT_EQ(gEffectRows[6].entryCount, 0);
      // A row that was never read keeps a null entry pointer, not an empty allocation.
      EXPECT_EQ(gEffectRows[6].entries, nullptr);
      EXPECT_EQ(gEffectRows[7].entryCount, 0);
    }
  }
}

// A propagation's band count is walked band by band at every step of an explosion, each band
// starting an effect group: a count past the vertices one search finds is named and left out, and
// the rest of the file is read.
TEST_F(EffectDefinitions, BandCountsPastTheVerticesOneSearchFindsAreNamedAndLeftOut) {
  struct Case {
    int32_t bands;
    int32_t kept;
    const char* said;
  };
  // The limit is 1000: 1000 bands are kept, while 1001, INT32_MAX and -1 are each reported and
  // stored as 0.
  const Case kCases[] = {
      {3, 3, ""},
      {1000, 1000, ""},
      {1001, 0, "row 5, entry 1: 1001 bands, more than 1000 or below 0"},
      {0x7FFFFFFF, 0, "row 5, entry 1: 2147483647 bands"},
      {-1, 0, "row 5, entry 1: -1 bands"},
  };
  for (const Case& c : kCases) {
    for (bool binary : {false, true}) {
      SCOPED_TRACE(std::to_string(c.bands) + (binary ? " binary" : " text"));
      Fields propagation = Propagation();
      // Index 7 is the band count within Propagation()'s fields.
      propagation[7] = Int(c.bands);
      const std::string said =
          Load(Join({{Int(1)}, Row(5, 2), Entry(0, "9"), propagation, Row(6, 1), Entry(0, "8"), {Int(-1)}}), binary);
      ASSERT_EQ(gEffectRows[5].entryCount, 2);
      EXPECT_EQ(gEffectRows[5].entries[1].propagation.bands, c.kept);
      EXPECT_EQ(gEffectRows[5].entries[1].propagation.stepsMax, 5) << "the rest of the entry is read";
      ASSERT_EQ(gEffectRows[6].entryCount, 1) << "the rows after it are read";
      EXPECT_EQ(gEffectRows[6].entries[0].sourceId, 8);
      if (*c.said == '\0') {
        EXPECT_EQ(said, "");
      } else {
        // The report may say more than the expected words, so only a substring match is required.
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
      }
    }
  }
}

TEST_F(EffectDefinitions, LaterDuplicateRowReplacesTheEarlier) {
  // The sanitizer's leak check sees the first row's entries if they are not freed.
  Load(Join({{Int(1)}, Row(2, 2), Entry(0, "3"), Entry(0, "4"), Row(2, 1, EDF_REINIT), Entry(0, "8"), {Int(-1)}}),
       false);
  ASSERT_EQ(gEffectRows[2].entryCount, 1);
  EXPECT_EQ(gEffectRows[2].flags, EDF_REINIT);
  EXPECT_EQ(gEffectRows[2].entries[0].sourceId, 8);
}

TEST_F(EffectDefinitions, DemoFileGivesTheSameTableInBothForms) {
  const TypeFile demo = DemoEffectsFile();
  std::vector<std::vector<int32_t>> tables;
  for (bool binary : {false, true}) {
    Load(demo.fields, binary);
    std::vector<int32_t> words;
    // Every row of the table is flattened, including empty ones, so a row filled in only one form
    // changes the word count.
    for (const EffectDefinitionRow& row : gEffectRows) {
      words.insert(words.end(), {row.entryCount, static_cast<int32_t>(row.flags), row.valueA, row.valueB});
      for (int32_t i = 0; i < row.entryCount; ++i) {
        // Each entry is compared as raw 32-bit words, so fields no other test asserts must also
        // match between the forms.
        const auto* w = reinterpret_cast<const int32_t*>(&row.entries[i]);
        words.insert(words.end(), w, w + sizeof(EffectDefinitionEntry) / sizeof(int32_t));
      }
    }
    tables.push_back(words);
  }
  // Only the second Load's table remains after the loop, so the spot checks below read the binary
  // form.
  EXPECT_EQ(tables[0], tables[1]);
  EXPECT_EQ(gEffectRows[2].entryCount, 3);
  EXPECT_EQ(gEffectRows[2].flags, EDF_REINIT | EDF_BREAKUP);
  EXPECT_EQ(gEffectRows[3].flags, EDF_PROPAGATE);
}

}  // namespace
