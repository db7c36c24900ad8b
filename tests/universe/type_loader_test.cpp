// The type-file loader over a small type-file set written in a temporary game folder: text and
// binary twins load to equal tables, required and optional files, the dock-port segments, the
// ship derivation from scenes and bodies, the Components generation with its written file, the
// limits the data cannot break, and a reset that gives every byte back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/data_damage.h"
#include "core/deferred_frees.h"
#include "core/file_object.h"
#include "core/hash_table.h"
#include "core/memory.h"
#include "core/record_ref.h"
#include "core/type_files.h"
#include "platform/heap.h"
#include "engine_types/cut_writer.h"
#include "engine_types/demo_universe_types.h"
#include "scene/body_cache.h"
#include "scene/cut_files.h"
#include "scene/cut_keys.h"
#include "scene/cut_records.h"
#include "support/engine_type_world.h"
#include "universe/effect_definitions.h"
#include "universe/universe.h"
#include "universe/type_access.h"
#include "universe/type_loader.h"
#include "universe/universe_registry.h"

namespace {

using typetool::Fields;
using typetool::Fixed;
using typetool::Flags;
using typetool::Int;
using typetool::Key;
using typetool::Short;
using typetool::Str;

// One in 16.16 fixed point, the unit of the angles and Fixed fields read below.
constexpr int32_t kOne = 0x10000;

// A printable picture of every table the loader fills, so two loads compare as one string.
// Pointers are left out of the rows' raw bytes; what they own is printed instead.
std::string TypesPicture() {
  // Each row is copied and its pointer fields set to null before its raw words are printed. A text
  // load and a binary load put the strings and dock slots at different addresses, so only what
  // they point at can compare.
  std::ostringstream s;
  for (int32_t c = 0; c < kObjectClassCount; ++c) {
    const ObjectTypeTable& t = gObjectTypeTables[c];
    s << "class " << c << ": " << t.count << "\n";
    for (int32_t r = 0; r < t.count; ++r) {
      ObjectTypeRecord row = t.rows[r];
      s << " " << (row.typeId ? row.typeId : "(none)");
      if (c == kClassBackground) s << " " << (row.background.nebulaName ? row.background.nebulaName : "-");
      row.typeId = nullptr;
      if (c == kClassBackground) row.background.nebulaName = nullptr;
      if (c == kClassDock || c == kClassFactory) row.station.dockSlots = nullptr;
      if (c == kClassShip) row.ship.dockSlots = nullptr;
      // The row is printed as 32-bit words, so every non-pointer field, padding included, takes
      // part in the comparison.
      const auto* words = reinterpret_cast<const int32_t*>(&row);
      for (size_t w = 0; w < sizeof row / 4; ++w) s << " " << words[w];
      s << "\n";
    }
  }
  s << "globals";
  for (int32_t i = 0; i < gGlobalsTable.count; ++i) s << " " << gGlobalsTable.entries[i].id << "=" << gGlobalsTable.entries[i].value;
  s << "\nflight";
  // The flight table holds a fixed number of rows for each group, so its length is groupCount
  // times kFlightViewRowsPerGroup.
  for (int32_t i = 0; i < gFlightViewTable.groupCount * kFlightViewRowsPerGroup; ++i) {
    const FlightViewRow& r = gFlightViewTable.rows[i];
    s << " " << r.angle[0] << "," << r.angle[1] << "," << r.angle[2] << "," << r.flag;
  }
  s << "\nvideos";
  for (int32_t i = 0; i < gVideoTable.count; ++i) {
    s << " " << gVideoTable.rows[i].idCount << ":";
    for (int32_t v : gVideoTable.rows[i].id) s << v << ",";
    for (int32_t v : gVideoTable.rows[i].value) s << v << ",";
  }
  auto list = [&](const WordList& l) {
    s << " [";
    for (int32_t i = 0; i < l.count; ++i) s << l.values[i] << ",";
    s << "]";
  };
  s << "\nvideolists";
  for (int32_t i = 0; i < gVideoListTable.count; ++i) list(gVideoListTable.lists[i]);
  s << "\ndummies";
  for (const DummyKindTable& k : gDummyTable.kinds) {
    s << " {";
    for (int32_t i = 0; i < k.count; ++i) {
      const auto* words = reinterpret_cast<const int32_t*>(&k.rows[i]);
      for (size_t w = 0; w < sizeof(DummyRow) / 4; ++w) s << words[w] << ",";
    }
    s << "}";
  }
  s << "\nbodies";
  for (const WordList& l : gBodyIdLists.lists) list(l);
  s << "\ncomponents";
  for (const ComponentKindTable& k : gComponentTable.kinds) {
    s << " {";
    for (int32_t i = 0; i < k.count; ++i) {
      s << k.entries[i].body << "/" << k.entries[i].pointCount << ":";
      for (int32_t p = 0; p < k.entries[i].pointCount; ++p) {
        const ComponentPoint& pt = k.entries[i].points[p];
        s << pt.flags << "," << pt.position[0] << "," << pt.position[1] << "," << pt.position[2] << ","
          << pt.direction[0] << "," << pt.direction[1] << "," << pt.direction[2] << ";";
      }
    }
    s << "}";
  }
  s << "\nmatches " << gMatchTable.flags;
  for (int32_t i = 0; i < gMatchTable.count; ++i)
    s << " " << gMatchTable.rows[i].key1 << "," << gMatchTable.rows[i].key2 << "," << gMatchTable.rows[i].result;
  s << "\nwares";
  for (int32_t i = 0; i < gWareLists.count; ++i) list(gWareLists.lists[i]);
  return s.str();
}

// SetUp notes the universe memory category's byte count, and TearDown frees the types and expects
// that count back. Every test therefore also checks that FreeTypes returns all that the load
// allocated.
class TypeLoader : public ::testing::Test {
 protected:
  void SetUp() override { universeBytes_ = gMemCounters.categoryBytes[kMemCatUniverse]; }
  void TearDown() override {
    FreeTypes();
    EXPECT_EQ(gMemCounters.categoryBytes[kMemCatUniverse], universeBytes_) << "the reset gives every byte back";
  }

  void Write(const std::string& name, const Fields& fields, bool binary = false) {
    world.WriteTypeFile(name, fields, binary);
  }
  void WriteDemo(bool binary) {
    for (const typetool::TypeFile& f : typetool::DemoUniverseAuxFiles()) Write(f.name, f.fields, binary);
    for (const typetool::TypeFile& f : typetool::DemoUniverseClassFiles()) Write(f.name, f.fields, binary);
  }
  // The required auxiliary files, each empty.
  void WriteEmptyAuxFiles() {
    // A count of 0 is a valid empty table for these counted files.
    for (const char* name : {"Globals", "Flight", "Videos", "VideoLists", "WareLists"}) Write(name, {Int(0)});
    // Files of sections hold none: a comment line only.
    for (const char* name : {"Dummies", "Bodies", "Matches", "Components"}) {
      // Both forms are removed first, so a .pck left from an earlier write cannot be read instead
      // of the comment-only text file.
      RemoveType(name);
      world.WriteLoose(std::string("types/") + name + ".txt", "// none\r\n");
    }
  }
  void RemoveType(const std::string& name) {
    world.Remove("types/" + name + ".txt");
    world.Remove("types/" + name + ".pck");
  }
  // A cut is written under its five-digit number, so id 3 goes to objects/cut/00003.pbd.
  void WriteCut(int32_t id, const typetool::CutContent& cut) {
    char name[32];
    std::snprintf(name, sizeof name, "objects/cut/%05d.pbd", static_cast<int>(id));
    world.WriteLoose(name, typetool::CutText(cut));
  }
  void WriteBody(int32_t id, const std::string& text) {
    char name[32];
    std::snprintf(name, sizeof name, "objects/v/%05d.pbd", static_cast<int>(id));
    world.WriteLoose(name, text);
  }
  // The types and the loaded cuts are both freed, so the load reads every file from disk again
  // instead of reusing cached cut records.
  void Reload() {
    FreeTypes();
    world.FreeCuts();
    ASSERT_EQ(LoadTypes(nullptr), 1) << TypeLoadFailedName();
  }

  EngineTypeWorld world;
  uint32_t universeBytes_ = 0;
};

// Builds one scene path: its serial, the body it shows, the slot given in f, its timed notes and
// one block of zeros.
typetool::CutPathPlan Path(int32_t serial, const std::string& body, int32_t slot,
                           std::vector<std::pair<int32_t, std::string>> notes = {}) {
  typetool::CutPathPlan p;
  p.serial = serial;
  p.body = body;
  p.f = slot;
  p.notes = std::move(notes);
  p.blockKind = 1;
  p.blocks = {{{0, 0, 0, {0, 0, 0}, 0}}};
  return p;
}

TEST_F(TypeLoader, TheDemoSetLoadsAlikeFromTextAndBinaryAndReloadsAfterAReset) {
  WriteDemo(false);
  ASSERT_EQ(LoadTypes(nullptr), 1) << TypeLoadFailedName();
  EXPECT_STREQ(TypeLoadFailedName(), "");
  const std::string text = TypesPicture();

  // A look at what the tables hold.
  for (int32_t c = 0; c < kObjectClassCount; ++c) {
    // Cameras and class 21 get one row even without a class file. Every other class has one demo
    // row where it has a file and none where it has not.
    const bool builtIn = c == kClassCamera || c == kClass21;
    EXPECT_EQ(gObjectTypeTables[c].count, kObjectClassFiles[c] || builtIn ? 1 : 0) << "class " << c;
  }
  ASSERT_EQ(gFlightViewTable.groupCount, 1);
  // A three-quarter turn, 49152 in 16.16, is kept as -16384.
  EXPECT_EQ(gFlightViewTable.rows[0].angle[0], -16384) << "a three-quarter turn is kept as -1/4";
  EXPECT_EQ(gFlightViewTable.rows[0].angle[1], -kOne / 16);
  EXPECT_EQ(GlobalsGet(96, 0), 20000);
  EXPECT_EQ(gVideoTable.rows[0].idCount, 2);
  ASSERT_EQ(gWareLists.count, 1);
  ASSERT_EQ(gWareLists.lists[0].count, 2);
  // A ware-list entry packs the class into the high half of the word, like FindAnyTypeByName's
  // answer.
  EXPECT_EQ(gWareLists.lists[0].values[0], kClassLaser << 16);
  EXPECT_EQ(gWareLists.lists[0].values[1], kClassShip << 16);
  const ShipType& ship = TypeRow(kClassShip, 0)->ship;
  EXPECT_EQ(ship.maxMissileGroup, 0) << "the missiles are read before the ships";
  EXPECT_EQ(ship.viewpointGroup, -1);
  ASSERT_EQ(ship.componentCount, 2);
  EXPECT_EQ(ship.components[1].cockpit, 0);
  EXPECT_EQ(ship.components[1].cockpitValue, 10);
  EXPECT_EQ(ship.turrets[0].laserMask, 3u) << "component 0's turret takes the default mask";
  EXPECT_NE(ship.dockSlots, nullptr);
  EXPECT_NE(TypeRow(kClassDock, 0)->station.dockSlots, nullptr);
  EXPECT_EQ(TypeRow(kClassFactory, 0)->station.icon, 198);
  EXPECT_EQ(TypeRow(kClassMissile, 0)->missile.icon, 45);
  EXPECT_EQ(TypeRow(kClassBackground, 0)->background.starsCount, 2);
  EXPECT_EQ(TypeRow(kClassBackground, 0)->background.dustParts[7] != 0, true);
  EXPECT_EQ(FindTypeByName(kClassShip, "SHIP_DEMO"), 0);

  // After the reset every class table and the component table must hold no rows, or the next load
  // would be checked against stale data.
  FreeTypes();
  for (const ObjectTypeTable& t : gObjectTypeTables) EXPECT_EQ(t.rows, nullptr);
  EXPECT_EQ(gComponentTable.kinds[0].entries, nullptr);

  // The cuts are freed too, so the binary load reads the scenes again just as the text load did.
  WriteDemo(true);
  world.FreeCuts();
  ASSERT_EQ(LoadTypes(nullptr), 1) << TypeLoadFailedName();
  // Equal pictures mean the text and binary twins decode to the same bytes in every table.
  EXPECT_EQ(TypesPicture(), text);
  Reload();
  EXPECT_EQ(TypesPicture(), text) << "a reset and a second load give the same tables";
}

TEST_F(TypeLoader, AMissingRequiredFileFailsWithItsNameAndAMissingClassFileLeavesTheClassEmpty) {
  struct Case {
    const char* removed;
    int32_t result;
    const char* failedName;
  };
  // Every auxiliary file is required: losing one fails the load with the file's name, written with
  // a backslash separator. Losing a class file such as TShips or TBullets only leaves that class
  // empty.
  const Case kCases[] = {
      {"Globals", 0, "types\\Globals"},       {"Flight", 0, "types\\Flight"},   {"Videos", 0, "types\\Videos"},
      {"VideoLists", 0, "types\\VideoLists"}, {"Dummies", 0, "types\\Dummies"}, {"Bodies", 0, "types\\Bodies"},
      {"Matches", 0, "types\\Matches"},       {"WareLists", 0, "types\\WareLists"}, {"TShips", 1, ""},
      {"TBullets", 1, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.removed);
    WriteDemo(false);
    RemoveType(c.removed);
    world.FreeCuts();
    EXPECT_EQ(LoadTypes(nullptr), c.result);
    EXPECT_STREQ(TypeLoadFailedName(), c.failedName);
    if (c.result == 1) {
      // Only the removed class is empty; the laser table and the ware lists after it were still
      // read.
      EXPECT_EQ(gObjectTypeTables[std::string(c.removed) == "TShips" ? kClassShip : kClassBullet].count, 0);
      EXPECT_EQ(gObjectTypeTables[kClassLaser].count, 1) << "the load went on";
      EXPECT_EQ(gWareLists.count, 1);
    }
    FreeTypes();
  }
}

TEST_F(TypeLoader, DockPortSegmentsComeFromTheFirstCutsStartAndEndEvents) {
  using Notes = std::vector<std::pair<int32_t, std::string>>;
  struct Case {
    const char* what;
    std::vector<Notes> paths;  // one path per entry; no entries: the row has no cut
    uint32_t flags;
    DummySegment expected[kDummySegmentCapacity];
  };
  // A segment defaults to {0, 1}. A "start N" or "end N" note sets segment N's start or end to the
  // note's time, in any letter case; an end at time 0 is kept as 1. A missing segment copies the
  // one before it, while segment 1 with no events becomes {0, 0}. Flags 224 and 1 both take
  // segments; with 0x10000 all five stay {0, 0}.
  const Case kCases[] = {
      {"no cut", {}, 224, {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}},
      {"no start or end events", {{{10, "open"}, {20, "start 6"}}}, 224, {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}},
      {"an end of 0 becomes 1, missing ones copy", {{{100, "START 1"}, {0, "end 1"}}}, 1,
       {{100, 1}, {100, 1}, {100, 1}, {100, 1}, {100, 1}}},
      {"a first segment without events stays empty", {{{50, "start 2"}, {80, "end 2"}, {300, "End 4"}}}, 1,
       {{0, 0}, {50, 80}, {50, 80}, {0, 300}, {0, 300}}},
      {"the last path with events decides",
       {{{5, "start 1"}, {6, "end 1"}}, {{1, "open"}}, {{7, "start 1"}, {9, "end 1"}}, {}},
       1,
       {{7, 9}, {7, 9}, {7, 9}, {7, 9}, {7, 9}}},
      {"no dock-port group: no segments", {{{5, "start 1"}}}, 0x10000, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteEmptyAuxFiles();
    world.FreeCuts();
    // One SDTYPE_ANIMATED section with one row for body "2", then the flag word for the case.
    Fields dummies = {Key("SDTYPE_ANIMATED", 0), Int(1), Str("2"), Flags(c.flags, kDummyFlagNames)};
    if (c.paths.empty()) {
      dummies.push_back(Int(0));
    } else {
      typetool::CutContent cut;
      // Paths are numbered from 1 and all show body "1" in slot 0; only their notes differ.
      for (size_t p = 0; p < c.paths.size(); ++p) cut.paths.push_back(Path(static_cast<int32_t>(p + 1), "1", 0, c.paths[p]));
      WriteCut(3, cut);
      // One status entry naming cut "3", the cut written just above.
      dummies.insert(dummies.end(), {Int(1), Key("ANIMATEDSTATUS_NORMAL", 0), Str("3")});
    }
    Write("Dummies", dummies);
    ASSERT_EQ(LoadTypes(nullptr), 1) << TypeLoadFailedName();
    ASSERT_EQ(gDummyTable.kinds[0].count, 1);
    for (int i = 0; i < kDummySegmentCapacity; ++i) {
      EXPECT_EQ(gDummyTable.kinds[0].rows[0].segment[i].start, c.expected[i].start) << "segment " << i + 1;
      EXPECT_EQ(gDummyTable.kinds[0].rows[0].segment[i].end, c.expected[i].end) << "segment " << i + 1;
    }
    FreeTypes();
  }
}

// Kinds outside their tables (negative ones too, so in binary form), status keywords and gun
// parts beyond the slots, negative and oversized counts: what the tables cannot hold is read
// past, the rest is kept.
TEST_F(TypeLoader, SectionsAndRowsBeyondTheTablesAreSkippedNeverWritten) {
  WriteEmptyAuxFiles();
  // Written in binary so that negative kinds can be stored at all. The file holds a gun row whose
  // statuses and gun parts run past their slots, then two dock sections: one with a negative count
  // and one with a row for body 6.
  Write("Dummies",
        {Int(7), Int(-1), Key("SDTYPE_GUN", 3), Int(1),
         Str("4"), Int(0), Int(2), Int(5), Str("9"), Int(1), Str("8"),
         Int(4), Str("1"), Int(1), Str("2"), Int(2), Str("3"), Int(4), Str("4"), Int(1),
         Key("SDTYPE_DOCK", 1), Int(-3), Key("SDTYPE_DOCK", 1), Int(1), Str("6"), Int(0), Int(0)},
        true);
  // Kinds 13 and -2 fall outside the lists. JET lists bodies 7 and 8. LOGO claims 1000000 names
  // but only "9" follows.
  Write("Bodies",
        {Int(13), Int(1), Str("5"), Int(-2), Int(1), Str("6"), Key("SBTYPE_JET", 6), Int(2), Str("7"), Str("8"),
         Key("SBTYPE_LOGO", 3), Int(1000000), Str("9")},
        true);
  // Kind 3 is past the component table. The docking entry gives a point count of -4, and the
  // cockpit entry claims 30000 points with one word after it.
  Write("Components",
        {Int(3), Int(1), Str("5"), Short(1), Int(0), Fixed(1), Fixed(2), Fixed(3), Fixed(4), Fixed(5), Fixed(6),
         Key("SCTYPE_DOCKING", 2), Int(1), Str("6"), Short(-4), Key("SCTYPE_COCKPIT", 1), Int(1), Str("7"), Short(30000),
         Int(1)},
        true);
  Write("Matches", {Int(1), Int(0), Int(1), Str("1"), Str("2"), Str("3"), Key("SMTYPE_MINE", 0), Int(3), Int(1), Str("4"),
                    Str("5"), Str("6")},
        true);
  Write("Videos", {Int(-5)}, true);
  // The first list holds 1 and 2, and the second claims 999999 values with none left in the file.
  Write("VideoLists", {Int(3), Int(2), Int(1), Int(2), Int(999999)}, true);
  ASSERT_EQ(LoadTypes(nullptr), 1) << TypeLoadFailedName();

  ASSERT_EQ(gDummyTable.kinds[kDummyKindGun].count, 1);
  const DummyRow& gun = gDummyTable.kinds[kDummyKindGun].rows[0];
  EXPECT_EQ(gun.body, 4);
  // Status 5 has no slot and is passed over; status 1 keeps cut 8.
  EXPECT_EQ(gun.cut[1], 8) << "status 5 has no slot; status 1 does";
  EXPECT_EQ(gun.gunPartCount, kDummyGunPartCapacity);
  EXPECT_EQ(gun.gunPart[2].body, 3);
  ASSERT_EQ(gDummyTable.kinds[1].count, 1) << "a negative count reads no row";
  EXPECT_EQ(gDummyTable.kinds[1].rows[0].body, 6);
  EXPECT_EQ(gBodyIdLists.lists[6].count, 2);
  ASSERT_EQ(gBodyIdLists.lists[3].count, 1) << "a count beyond the data reads the names present";
  EXPECT_EQ(gBodyIdLists.lists[3].values[0], 9);
  int32_t listed = 0;
  for (const WordList& l : gBodyIdLists.lists) listed += l.count;
  // The JET list's 2 and the LOGO list's 1 are the only listed bodies: 3 in all.
  EXPECT_EQ(listed, 3) << "kinds 13 and -2 fill no list";
  EXPECT_EQ(gComponentTable.kinds[0].count, 0) << "kind 3 is read past";
  ASSERT_EQ(gComponentTable.kinds[2].count, 1);
  // The loader reads past the negative count and keeps an entry with no points.
  EXPECT_EQ(gComponentTable.kinds[2].entries[0].pointCount, 0) << "a negative point count holds no point";
  ASSERT_EQ(gComponentTable.kinds[1].count, 1);
  EXPECT_EQ(gComponentTable.kinds[1].entries[0].pointCount, 0) << "30000 points are not in the data";
  ASSERT_EQ(gMatchTable.count, 1);
  EXPECT_EQ(gMatchTable.flags, 3u);
  EXPECT_EQ(gMatchTable.rows[0].key1, 4);
  EXPECT_EQ(gMatchTable.rows[0].result, 6);
  EXPECT_EQ(gVideoTable.count, 0);
  // The second list is kept, emptied, because its values run past the data; no third list is ever
  // started.
  ASSERT_EQ(gVideoListTable.count, 2) << "the third list is not in the data";
  EXPECT_EQ(gVideoListTable.lists[0].count, 2);
  EXPECT_EQ(gVideoListTable.lists[1].count, 0);
}

// Ship files: a cockpit pair names a cockpit read before the ships; one naming no cockpit gives
// mask 0, and a turret left at 0 takes the default mask.
Fields ShipRow(int32_t version, const std::string& body, const std::string& cut, const std::vector<std::pair<int32_t, int32_t>>& pairs,
               const Fields& rows, int32_t laserSlots = 0) {
  // The row's fields in file order. The head holds the body and six more fields, then nine zeros.
  // The cut is followed by "0", the default laser mask 0x100, the laser slot count and a speed.
  // Six cockpit pairs come after (unused ones are {-1, 0}), then the component and turret rows,
  // which only an even version has, and last the typeId "S".
  Fields f = {Str(body), Str("-1"), Fixed(0), Fixed(0), Fixed(0), Int(0), Int(0)};
  for (int i = 0; i < 9; ++i) f.push_back(Int(0));
  f.insert(f.end(), {Str(cut), Str("0"), Int(0x100), Int(laserSlots), Int(1000), Fixed(0), Int(0), Int(0), Int(0)});
  for (int i = 0; i < 6; ++i) f.push_back(Int(0));
  for (int i = 0; i < 6; ++i) {
    const auto pair = i < static_cast<int>(pairs.size()) ? pairs[static_cast<size_t>(i)] : std::make_pair(-1, 0);
    f.insert(f.end(), {Int(pair.first), Int(pair.second)});
  }
  for (int i = 0; i < 9; ++i) f.push_back(Int(0));
  f.push_back(Key("OBJ_SHIP_M3", 2023));
  if (version % 2 == 0) f.insert(f.end(), rows.begin(), rows.end());
  for (int i = 0; i < 9; ++i) f.push_back(Int(0));
  f.push_back(Str("S"));
  return f;
}

// Every class file begins with its version and its row count.
Fields File(int32_t version, int32_t count, const Fields& rows) {
  Fields f = {Int(version), Int(count)};
  f.insert(f.end(), rows.begin(), rows.end());
  return f;
}

// Each cockpit row carries its laser mask in the ninth field; the other fields are zeros and empty
// names.
Fields CockpitRows(const std::vector<uint32_t>& masks) {
  Fields f;
  for (uint32_t m : masks) f.insert(f.end(), {Str("-1"), Str("-1"), Fixed(0), Fixed(0), Fixed(0), Int(0), Int(0), Str("0"),
                                              Int(static_cast<int32_t>(m)), Int(0), Int(0), Int(0), Int(0), Int(0), Int(0),
                                              Int(0), Int(0), Int(0), Str("")});
  return f;
}

TEST_F(TypeLoader, CockpitPairsGiveTheirTurretsTheCockpitsMask) {
  WriteEmptyAuxFiles();
  Write("TCockpits", File(54, 1, CockpitRows({0x30})));
  // Three components on turrets 0, 1 and 2; the third's pair names cockpit 5, which is missing.
  Fields rows = {Int(3), Int(1), Int(0), Str("1"), Int(0), Int(2), Int(1), Str("1"), Int(1), Int(3), Int(2), Str("1"), Int(2),
                 Int(3)};
  for (int t = 0; t < 3; ++t) rows.insert(rows.end(), {Int(1), Int(1), Int(t + 1), Int(0)});
  Write("TShips", File(54, 1, ShipRow(54, "1", "0", {{0, 33}, {5, 44}}, rows, 1)));
  ASSERT_EQ(LoadTypes(nullptr), 1) << TypeLoadFailedName();
  const ShipType& s = TypeRow(kClassShip, 0)->ship;
  ASSERT_EQ(s.turretCount, 3);
  // Component 0 names no pair, so it has no cockpit and its turret keeps the row's default 0x100.
  EXPECT_EQ(s.components[0].cockpit, -1);
  EXPECT_EQ(s.turrets[0].laserMask, 0x100u);
  EXPECT_EQ(s.components[1].cockpit, 0);
  EXPECT_EQ(s.turrets[1].laserMask, 0x30u);
  EXPECT_EQ(s.turrets[1].cockpitValue, 33);
  // Pair 2 names cockpit 5, which is missing. Its value of 44 is still kept on the component,
  // while the turret's mask falls back to the default.
  EXPECT_EQ(s.components[2].cockpitValue, 44);
  EXPECT_EQ(s.turrets[2].laserMask, 0x100u) << "a missing cockpit gives 0, then the default";
}

TEST_F(TypeLoader, AnEvenShipFilesRowsBeyondTheCapacitiesAreDropped) {
  WriteEmptyAuxFiles();
  Fields rows = {Int(9)};
  // Nine components against a capacity of seven. Components 3 and up also name turrets 43 to 48,
  // which do not exist.
  for (int c = 0; c < 9; ++c) rows.insert(rows.end(), {Int(c + 1), Int(c < 3 ? c : 40 + c), Str("1"), Int(c)});
  rows.push_back(Int(12));
  // Twelve turrets of thirteen guns each, every gun one slot from slot g + 1. All of them must be
  // read past, not stored, for the typeId to land right.
  for (int t = 0; t < 12; ++t) {
    rows.insert(rows.end(), {Int(1), Int(1), Int(t + 1), Int(13)});
    for (int g = 0; g < 13; ++g) rows.insert(rows.end(), {Int(g + 1), Int(1), Str("1"), Int(0), Str("-1"), Int(-1)});
  }
  Write("TShips", File(54, 1, ShipRow(54, "1", "0", {}, rows, 13)));
  ASSERT_EQ(LoadTypes(nullptr), 1) << TypeLoadFailedName();
  const ShipType& s = TypeRow(kClassShip, 0)->ship;
  EXPECT_EQ(s.componentCount, kShipComponentCapacity);
  EXPECT_EQ(s.turretCount, kShipTurretCapacity);
  EXPECT_EQ(s.turrets[9].gunCount, kTurretGunCapacity);
  // Gun 11 is the twelfth and last gun kept, whose first slot is 11 + 1.
  EXPECT_EQ(s.turrets[9].gun[11].firstSlot, 12);
  EXPECT_STREQ(TypeRow(kClassShip, 0)->typeId, "S") << "the row's tail is read after the dropped rows";
}

// A ship's slot numbers are checked against its own slots where the file is read: everything that
// walks a gun's slots (the HUD each frame, the weapons) then meets only ranges the ship has. A bad
// gun is left out, a bad turret keeps its guns but no slots, a slot count past 16 bits (a laser's
// slot number) leaves none; each is named in one line with its row and field.
TEST_F(TypeLoader, ShipSlotRangesOutsideTheShipsSlotsAreNamedAndLeftOut) {
  WriteEmptyAuxFiles();
  struct Gun {
    int32_t first, count;
  };
  struct Case {
    const char* what;
    int32_t slots;
    int32_t componentTurret;
    Gun turret;
    std::vector<Gun> guns;
    int32_t keptSlots;
    Gun keptTurret;
    std::vector<int32_t> keptGunFirsts;
    int32_t keptComponentTurret;
    const char* said;  // "" for nothing said
  };
  constexpr int32_t kMax = 0x7FFFFFFF;
  constexpr int32_t kMin = -kMax - 1;
  // A gun's range [first, first + count) must lie within slots 1 to the slot count. An empty gun
  // may start just past the last slot, 5 for a ship of 4. The 2^31 - 1 cases need a check that
  // cannot overflow: 3 + 2147483647 does not fit in 32 bits.
  const Case kCases[] = {
      {"guns within the slots", 4, 0, {1, 4}, {{1, 2}, {3, 2}}, 4, {1, 4}, {1, 3}, 0, ""},
      {"an empty gun just past the last slot", 4, 0, {1, 4}, {{1, 4}, {5, 0}}, 4, {1, 4}, {1, 5}, 0, ""},
      {"a gun of 2^31-1 slots", 4, 0, {1, 4}, {{1, 2}, {3, kMax}}, 4, {1, 4}, {1}, 0,
       "types\\TShips: damaged type file (ship row 0, turret 0, gun 1: 2147483647 laser slots from slot 3, the ship "
       "has 4); the gun is left out\n"},
      {"a gun past the last slot", 4, 0, {1, 4}, {{4, 2}, {1, 2}}, 4, {1, 4}, {1}, 0, "gun 0: 2 laser slots from slot 4"},
      {"a gun from slot 0", 4, 0, {1, 4}, {{0, 1}, {2, 1}}, 4, {1, 4}, {2}, 0, "gun 0: 1 laser slots from slot 0"},
      {"a gun from the lowest number", 4, 0, {1, 4}, {{kMin, 1}}, 4, {1, 4}, {}, 0, "from slot -2147483648"},
      {"a gun of a negative count", 4, 0, {1, 4}, {{2, -1}}, 4, {1, 4}, {}, 0, "gun 0: -1 laser slots"},
      {"a turret past the ship's slots", 4, 0, {3, kMax}, {{1, 2}}, 4, {1, 0}, {1}, 0,
       "turret 0: 2147483647 laser slots from slot 3, the ship has 4); the turret has no laser slots"},
      {"a turret from a negative slot", 4, 0, {kMin, 2}, {{1, 2}}, 4, {1, 0}, {1}, 0, "from slot -2147483648"},
      {"a slot count past 16 bits", kMax, 0, {1, 4}, {{1, 2}}, 0, {1, 0}, {}, 0,
       "ship row 0: laser slot count 2147483647 outside 0 .. 65535); the row has no laser slots"},
      {"a negative slot count", -1, 0, {1, 0}, {}, 0, {1, 0}, {}, 0, "laser slot count -1"},
      {"a component naming no turret", 4, 40, {1, 4}, {{1, 4}}, 4, {1, 4}, {1}, -1,
       "component 0: turret 40, the ship has 1); the component serves no turret"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // One component for slot 1 naming componentTurret, then one turret with the case's range, slot
    // 1 and the case's guns.
    Fields rows = {Int(1), Int(1), Int(c.componentTurret), Str("1"), Int(0)};
    rows.insert(rows.end(), {Int(1), Int(c.turret.first), Int(c.turret.count), Int(1),
                             Int(static_cast<int32_t>(c.guns.size()))});
    for (const Gun& g : c.guns) rows.insert(rows.end(), {Int(g.first), Int(g.count), Str("1"), Int(0), Str("-1"), Int(-1)});
    Write("TShips", File(54, 1, ShipRow(54, "1", "0", {}, rows, c.slots)), true);
    // The list of files already reported is cleared, so each case's message for TShips is written
    // again and captured.
    ForgetReportedFiles();
    testing::internal::CaptureStderr();
    Reload();
    const std::string said = testing::internal::GetCapturedStderr();
    const ObjectTypeRecord* row = TypeRow(kClassShip, 0);
    ASSERT_NE(row, nullptr);
    const ShipType& s = row->ship;
    EXPECT_EQ(s.laserCount, c.keptSlots);
    ASSERT_EQ(s.turretCount, 1);
    EXPECT_EQ(s.turrets[0].firstSlot, c.keptTurret.first);
    EXPECT_EQ(s.turrets[0].slotCount, c.keptTurret.count);
    std::vector<int32_t> firsts;
    for (int32_t g = 0; g < s.turrets[0].gunCount; ++g) firsts.push_back(s.turrets[0].gun[g].firstSlot);
    EXPECT_EQ(firsts, c.keptGunFirsts);
    EXPECT_EQ(s.components[0].turret, c.keptComponentTurret);
    EXPECT_STREQ(row->typeId, "S") << "the rest of the row is read";
    // An empty expectation means a load with nothing to report writes nothing at all to stderr.
    if (*c.said == '\0') {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      EXPECT_EQ(said.find("types\\TShips: "), 0u) << said;
      // The whole report is one line: it begins with the file's name and its only newline is the
      // last character.
      EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    }
  }
}

// A missile's break-up cut is the id after the one its row gives; the last number has none.
TEST_F(TypeLoader, AMissilesBreakUpCutPastTheLastIdIsNamedAndLeftOut) {
  WriteEmptyAuxFiles();
  Fields missiles;
  for (const typetool::TypeFile& f : typetool::DemoUniverseClassFiles()) {
    if (f.name == std::string("TMissiles")) missiles = f.fields;
  }
  // The version, count, the row's head of seven fields, then speed, speed2, the two sounds.
  constexpr size_t kBreakUpField = 13;
  ASSERT_GT(missiles.size(), kBreakUpField);
  missiles[kBreakUpField] = Int(0x7FFFFFFF);
  Write("TMissiles", missiles);
  ForgetReportedFiles();
  testing::internal::CaptureStderr();
  Reload();
  const std::string said = testing::internal::GetCapturedStderr();
  const ObjectTypeRecord* row = TypeRow(kClassMissile, 0);
  ASSERT_NE(row, nullptr);
  // The loader cannot add 1 to 2147483647 in a 32-bit word, so the missile keeps a sub-missile
  // count of -1 and no break-up cut.
  EXPECT_EQ(row->missile.subMissileCount, -1);
  EXPECT_NE(said.find("types\\TMissiles: damaged type file (missile row 0: break-up cut 2147483647 + 1); the "
                      "missile has no break-up cut"),
            std::string::npos)
      << said;
}

TEST_F(TypeLoader, AnOddShipWithoutASceneTakesItsTurretAndComponentFromItsBody) {
  WriteEmptyAuxFiles();
  // Body 7 has a laser component of three points and a cockpit of one point. Body 8 appears in no
  // entry.
  Write("Components", {Key("SCTYPE_LASER", 0), Int(1), Str("7"), Short(3), Int(0), Fixed(0), Fixed(0), Fixed(0), Fixed(0),
                       Fixed(0), Fixed(0), Int(0), Fixed(0), Fixed(0), Fixed(0), Fixed(0), Fixed(0), Fixed(0), Int(0),
                       Fixed(0), Fixed(0), Fixed(0), Fixed(0), Fixed(0), Fixed(0), Key("SCTYPE_COCKPIT", 1), Int(1), Str("7"),
                       Short(1), Int(0), Fixed(0), Fixed(0), Fixed(0), Fixed(0), Fixed(0), Fixed(0)});
  // Version 53 is odd, so neither row carries component or turret rows. Each ship has cut "0", so
  // everything comes from its body.
  Write("TShips", File(53, 2, [&] {
          Fields both = ShipRow(53, "7", "0", {}, {});
          Fields none = ShipRow(53, "8", "0", {}, {});
          both.insert(both.end(), none.begin(), none.end());
          return both;
        }()));
  ASSERT_EQ(LoadTypes(nullptr), 1) << TypeLoadFailedName();
  const ShipType& s = TypeRow(kClassShip, 0)->ship;
  // Body 7's three laser points make one turret and one gun over slots 1 to 3, with no second gun
  // body or path.
  EXPECT_EQ(s.laserCount, 3);
  ASSERT_EQ(s.turretCount, 1);
  EXPECT_EQ(s.turrets[0].firstSlot, 1);
  EXPECT_EQ(s.turrets[0].slotCount, 3);
  EXPECT_EQ(s.turrets[0].slot, 1);
  EXPECT_EQ(s.turrets[0].laserMask, 0x100u);
  ASSERT_EQ(s.turrets[0].gunCount, 1);
  const TurretGunRow gun = s.turrets[0].gun[0];
  EXPECT_EQ(gun.firstSlot, 1);
  EXPECT_EQ(gun.slotCount, 3);
  EXPECT_EQ(gun.gunBody, 7);
  EXPECT_EQ(gun.gunPath, 0);
  EXPECT_EQ(gun.gunBody2, -1);
  EXPECT_EQ(gun.gunPath2, -1);
  ASSERT_EQ(s.componentCount, 1);
  EXPECT_EQ(s.components[0].slot, 1);
  EXPECT_EQ(s.components[0].turret, 0);
  EXPECT_EQ(s.components[0].nodeBody, 7);
  EXPECT_EQ(s.components[0].cockpit, -1);
  const ShipType& bare = TypeRow(kClassShip, 1)->ship;
  EXPECT_EQ(bare.turretCount, 0) << "a body without entries gives nothing";
  EXPECT_EQ(bare.componentCount, 0);
}

// Component entries for the scene tests: lasers on bodies 1 (2 points), 2 (1 point) and 5 (1 point),
// cockpits on bodies 3 and 4.
Fields SceneComponents() {
  Fields f = {Key("SCTYPE_LASER", 0), Int(3)};
  for (auto [body, points] : std::vector<std::pair<const char*, int>>{{"1", 2}, {"2", 1}, {"5", 1}}) {
    f.insert(f.end(), {Str(body), Short(static_cast<int16_t>(points))});
    for (int p = 0; p < points; ++p) {
      f.push_back(Int(0));
      for (int i = 0; i < 6; ++i) f.push_back(Fixed(0));
    }
  }
  f.insert(f.end(), {Key("SCTYPE_COCKPIT", 1), Int(2)});
  for (const char* body : {"3", "4"}) {
    f.insert(f.end(), {Str(body), Short(1), Int(0)});
    for (int i = 0; i < 6; ++i) f.push_back(Fixed(0));
  }
  return f;
}

TEST_F(TypeLoader, AnOddShipsScenePassesStopAfterTheFirstPassThatAddsNothing) {
  WriteEmptyAuxFiles();
  Write("Components", SceneComponents());
  Write("TCockpits", File(54, 1, CockpitRows({0xFF})));
  // Slot 1: a cockpit node and a laser node with a gun dummy; slot 3: a laser node that pass 2,
  // which adds nothing, keeps from ever being reached.
  typetool::CutContent scene;
  // Slot 0 shows the cockpit body 3. Slot 1 shows the laser body 1 of two points. Slot 3 shows the
  // laser body 2, on a slot no pass goes on to reach.
  scene.paths = {Path(1, "3", 0), Path(2, "1", 1), Path(3, "2", 3)};
  WriteCut(4, scene);
  typetool::CutContent gunCut;
  // The gun dummy for body "1" points at cut 6, whose second path shows laser body 5. That body
  // becomes the second gun's second body.
  gunCut.paths = {Path(1, "9", 0), Path(2, "5", 0)};
  WriteCut(6, gunCut);
  Write("Dummies", {Key("SDTYPE_GUN", 3), Int(1), Str("1"), Int(0), Int(1), Int(0), Str("6"), Int(0)});
  std::vector<std::pair<int32_t, int32_t>> pairs(6, {0, 1});
  // Six pairs all naming cockpit 0, so any component found takes a cockpit.
  Write("TShips", File(53, 1, ShipRow(53, "1", "4", pairs, {})));
  ASSERT_EQ(LoadTypes(nullptr), 1) << TypeLoadFailedName();
  const ShipType& s = TypeRow(kClassShip, 0)->ship;
  ASSERT_EQ(s.turretCount, 1) << "the slot-3 path is never reached";
  const ShipTurretRow& t = s.turrets[0];
  EXPECT_EQ(t.slot, 1);
  EXPECT_EQ(t.firstSlot, 1);
  EXPECT_EQ(t.slotCount, 3);
  EXPECT_EQ(s.laserCount, 3);
  ASSERT_EQ(t.gunCount, 2);
  EXPECT_EQ(t.gun[0].firstSlot, 1);
  EXPECT_EQ(t.gun[0].slotCount, 2);
  EXPECT_EQ(t.gun[0].gunBody, 1);
  EXPECT_EQ(t.gun[0].gunPath, 1);
  // Body 1's two points take slots 1 and 2, and body 5's single point takes slot 3, for three
  // slots on the turret.
  EXPECT_EQ(t.gun[1].firstSlot, 3) << "the dummy's gun continues the slot cursor";
  EXPECT_EQ(t.gun[1].slotCount, 1);
  EXPECT_EQ(t.gun[1].gunBody, 1);
  EXPECT_EQ(t.gun[1].gunPath, 1);
  EXPECT_EQ(t.gun[1].gunBody2, 5);
  EXPECT_EQ(t.gun[1].gunPath2, 1);
  ASSERT_EQ(s.componentCount, 1);
  EXPECT_EQ(s.components[0].nodeBody, 3);
  EXPECT_EQ(s.components[0].nodePath, 0);
  EXPECT_EQ(s.components[0].turret, 0) << "the component's turret is the first with its slot";
}

// A save's load reads the types again inside the load's stretch of deferred frees. The scene an
// odd ship's components come from is loaded only to be read: it goes again there and then (no
// model or script ever had it), and a scene something else had loaded already stays that record.
TEST_F(TypeLoader, AnOddShipsSceneReadInsideALoadGoesAgainUnlessItWasLoadedBefore) {
  WriteEmptyAuxFiles();
  Write("Components", SceneComponents());
  Write("TCockpits", File(54, 1, CockpitRows({0xFF})));
  typetool::CutContent scene;
  scene.paths = {Path(1, "3", 0), Path(2, "1", 1)};
  WriteCut(4, scene);
  std::vector<std::pair<int32_t, int32_t>> pairs(6, {0, 1});
  Write("TShips", File(53, 1, ShipRow(53, "1", "4", pairs, {})));
  for (const bool loadedBefore : {false, true}) {
    SCOPED_TRACE(loadedBefore ? "loaded before" : "loaded only to be read");
    // In the first round the cut is freed so the load must load it itself. In the second it is
    // loaded beforehand and held by the ref.
    if (!loadedBefore) J3D_FreeCut(GetCutByHandle(4));
    const RecordRef<const CutRecord> before(loadedBefore ? J3D_LoadCut(4) : nullptr);
    {
      const DeferredFreesScope load;
      FreeTypes();
      ASSERT_EQ(LoadTypes(nullptr), 1) << TypeLoadFailedName();
      // Nothing is left waiting for the scope's end. A scene loaded only to be read must be freed
      // at once, not handed to the deferred-free list.
      EXPECT_EQ(DeferredFreeCount(), 0u);
    }
    EXPECT_GT(TypeRow(kClassShip, 0)->ship.laserCount, 0) << "the scene was read";
    if (loadedBefore) {
      // The handle must still resolve to the same record the test loaded, so the loader freed only
      // what it loaded itself.
      EXPECT_TRUE(before && GetCutByHandle(4) == before.Get()) << "the loader freed a cut not its own";
    }
  }
}

TEST_F(TypeLoader, ASceneWithMoreNodesThanTheShipHoldsFillsItsTablesAndStops) {
  WriteEmptyAuxFiles();
  Write("Components", SceneComponents());
  Write("TCockpits", File(54, 1, CockpitRows({0xFF})));
  typetool::CutContent scene;
  // Twelve slots, each with a cockpit node and 13 laser nodes: more than 7 components, 10 turrets
  // and 12 guns a turret.
  int32_t serial = 1;
  // Each slot adds a path showing cockpit body 4 and thirteen paths showing laser body 2, twelve
  // slots in all.
  for (int slot = 1; slot <= 12; ++slot) {
    scene.paths.push_back(Path(serial++, "4", slot));
    for (int g = 0; g < 13; ++g) scene.paths.push_back(Path(serial++, "2", slot));
  }
  WriteCut(4, scene);
  std::vector<std::pair<int32_t, int32_t>> pairs(6, {0, 1});
  Write("TShips", File(53, 1, ShipRow(53, "1", "4", pairs, {})));
  ASSERT_EQ(LoadTypes(nullptr), 1) << TypeLoadFailedName();
  const ShipType& s = TypeRow(kClassShip, 0)->ship;
  EXPECT_EQ(s.componentCount, kShipComponentCapacity);
  EXPECT_EQ(s.turretCount, kShipTurretCapacity);
  for (int t = 0; t < s.turretCount; ++t) EXPECT_EQ(s.turrets[t].gunCount, kTurretGunCapacity);
  // Body 2 has one point, so each stored gun is one slot: 10 turrets × 12 guns = 120, and the
  // dropped nodes add none.
  EXPECT_EQ(s.laserCount, kShipTurretCapacity * kTurretGunCapacity) << "only stored guns count";
}

// Bodies for the generation: body 1 has a laser part, body 2 a docking part, body 3 none.
constexpr const char* kLaserBody =
    "BODIES: 1;\nPOINTS: 0;0;0; 10;0;0; 0;10;0; -1;-1;-1;\nPARTS: -1; 0;1;2; -33; -99; 512; -99; 0;";
constexpr const char* kDockingBody =
    "BODIES: 1;\nPOINTS: 0;0;0; 10;0;0; 0;10;0; -1;-1;-1;\nPARTS: -1; 0;1;2; -1; -99; 4096; -99; 0;";
constexpr const char* kPlainBody =
    "BODIES: 1;\nPOINTS: 0;0;0; 10;0;0; 0;10;0; -1;-1;-1;\nPARTS: -1; 0;1;2; -1; -99; 0; -99; 0;";

// Each gate row names only its body; every other field is zero or empty.
Fields GateRows(const std::vector<std::string>& bodies) {
  Fields f;
  for (const std::string& b : bodies)
    f.insert(f.end(), {Str(b), Str("-1"), Fixed(0), Fixed(0), Fixed(0), Int(0), Int(0), Str("0"), Int(0), Int(0), Int(0), Int(0),
                       Int(0), Int(0), Int(0), Int(0), Int(0), Str("")});
  return f;
}

TEST_F(TypeLoader, WithoutAComponentsFileTheLoaderWritesOneThatTheNextLoadReadsBack) {
  WriteEmptyAuxFiles();
  RemoveType("Components");
  WriteBody(1, kLaserBody);
  WriteBody(2, kDockingBody);
  WriteBody(3, kPlainBody);
  // Body 1 appears twice, to show that each body is handled once. Body 3 has no part of either
  // kind.
  Write("TGates", File(54, 3, GateRows({"1", "3", "1"})));
  // A station scene: its path bodies are handled, and the doorway dummy's cut of slot 3 too.
  typetool::CutContent scene;
  scene.paths = {Path(1, "3", 0)};
  WriteCut(4, scene);
  typetool::CutContent door;
  door.paths = {Path(1, "2", 0)};
  WriteCut(5, door);
  // A doorway dummy for body "3" whose closed status names cut 5, the cut showing docking body 2.
  Write("Dummies", {Key("SDTYPE_DOORWAY", 2), Int(1), Str("3"), Int(0), Int(1), Key("DOORSTATUS_CLOSED", 3), Str("5")});
  // A dock whose body is 3 and whose cut is "4", the station scene written above.
  Fields dock = {Str("3"), Str("-1"), Fixed(0), Fixed(0), Fixed(0), Int(0), Int(0), Int(0), Fixed(0), Fixed(0), Int(0), Str("4")};
  for (int i = 0; i < 5; ++i) dock.push_back(Int(0));
  dock.push_back(Int(196));
  for (int i = 0; i < 9; ++i) dock.push_back(Int(0));
  dock.push_back(Str(""));
  Write("TDocks", File(54, 1, dock));
  ASSERT_EQ(LoadTypes(nullptr), 1) << TypeLoadFailedName();
  // One laser entry for body 1 with one point, from the 512 part. The docking entry for body 2 is
  // reached only through the doorway's cut.
  ASSERT_EQ(gComponentTable.kinds[0].count, 1) << "body 1 is handled once";
  const ComponentEntry& laser = gComponentTable.kinds[0].entries[0];
  EXPECT_EQ(laser.body, 1);
  ASSERT_EQ(laser.pointCount, 1);
  EXPECT_EQ(laser.points[0].flags, 1u);
  ASSERT_EQ(gComponentTable.kinds[2].count, 1) << "the doorway's cut body was handled";
  EXPECT_EQ(gComponentTable.kinds[2].entries[0].body, 2);
  const std::string first = TypesPicture();

  const std::string written = world.world.dir().Read("types/Components.txt");
  const std::string head =
      "// Autogenerated Components File\r\n// - delete this file and run game to regenerate from body/cut data\r\n";
  ASSERT_EQ(written.substr(0, head.size()), head);
  EXPECT_NE(written.find("SCTYPE_LASER;1;\r\n"), std::string::npos) << written;
  EXPECT_NE(written.find("LASERF_ROTATE;"), std::string::npos) << written;
  // The generated file is written under a .new name first; none may remain once the load ends.
  EXPECT_EQ(access(world.world.dir().File("types/Components.txt.new").c_str(), F_OK), -1) << "no temporary file is left";

  // The second load must read the file just written instead of generating it again: the tables and
  // the file's bytes both stay as they were.
  Reload();
  EXPECT_EQ(TypesPicture(), first) << "the written file reads back to the same tables";
  EXPECT_EQ(world.world.dir().Read("types/Components.txt"), written) << "an existing file is not written again";
}

// Stands in for the scene fatal exit. It prints the code and the detail to stderr, where
// EXPECT_EXIT can match them, and ends with _Exit, which runs no atexit handlers or static
// destructors in the child.
void PrintDetailAndExit(uint32_t code, const char* detail) {
  std::fprintf(stderr, "shutdown %u [%s]\n", code, detail);
  std::fflush(stderr);
  std::_Exit(static_cast<int>(code));
}

TEST_F(TypeLoader, GeneratingForMoreThanTenThousandBodiesEndsWithTheClassFilesName) {
  // The threadsafe style runs the death test in a freshly started copy of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  WriteEmptyAuxFiles();
  RemoveType("Components");
  std::vector<std::string> bodies;
  // kHandledBodyCapacity + 1 distinct bodies from 30000 on, one more than the generation handles.
  // The "." in the pattern matches the backslash in the file's name.
  for (int i = 0; i <= kHandledBodyCapacity; ++i) bodies.push_back(std::to_string(30000 + i));
  Write("TGates", File(54, static_cast<int32_t>(bodies.size()), GateRows(bodies)));
  EXPECT_EXIT(
      {
        SetSceneFatalExit(PrintDetailAndExit);
        LoadTypes(nullptr);
      },
      ::testing::ExitedWithCode(static_cast<int>(kTypeLoadLimitExit)), "shutdown 40 \\[types.TGates\\]");
}

// A class table that cannot be allocated ends the process with the memory code and the class
// file's name; the loader never goes on with a class cut short.
TEST_F(TypeLoader, AClassTableThatCannotBeAllocatedEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Write("TGates", File(54, 1, GateRows({"-1"})));
  // Exit code 90 means the file did not open. 91 or 92 would mean ReadClassRows returned, which
  // must not happen: the only passing exit is the memory code with the class file's name.
  EXPECT_EXIT(
      {
        SetSceneFatalExit(PrintDetailAndExit);
        DataReader* reader = OpenTypeFile("TGates", nullptr, 0);
        if (!reader) std::_Exit(90);
        OsFailNextHeapRequests(2);  // the table and its retry after the low-memory hook
        ReadClassRows(nullptr, reader, kClassGate);
        std::_Exit(gObjectTypeTables[kClassGate].count == 1 ? 91 : 92);
      },
      ::testing::ExitedWithCode(static_cast<int>(kTypeLoadMemoryExit)), "shutdown 3 \\[types.TGates\\]");
}

}  // namespace

// A game read back from a save still has its effect definitions: without them no explosion or
// trail would ever play again, and the random numbers the effects draw would no longer be drawn,
// so the game read back would go on apart from the game that wrote the save.
TEST_F(TypeLoader, ReadingTheUniverseSectionKeepsTheEffectDefinitions) {
  WriteDemo(false);
  const typetool::TypeFile effects = typetool::DemoEffectsFile();
  Write(effects.name, effects.fields);
  // A private universe block with fresh hashes and an empty object list stands in for the global
  // one while the section is written and read back. The global pointer is restored at the end.
  UniverseBlock universe{};
  universe.idHash = HashCreate();
  universe.takeHash = HashCreate();
  ListInit(&universe.objects);
  UniverseBlock* const saved = gUniverse;
  gUniverse = &universe;
  const std::string path = ::testing::TempDir() + "universe_effects_" + std::to_string(getpid()) + ".sec";
  FileObject file;
  FileObjectInit(&file);
  ASSERT_TRUE(FileOpenFromCatalog(&file, path.c_str(), "wb", false));
  ASSERT_TRUE(WriteUniverse(&file));
  FileClose(&file);
  FileObjectInit(&file);
  ASSERT_TRUE(FileOpenFromCatalog(&file, path.c_str(), "rb", false));
  EXPECT_TRUE(ReadUniverse(&file)) << TypeLoadFailedName();
  FileClose(&file);
  std::remove(path.c_str());
  // Rows 1 to 3 must each hold at least one entry after ReadUniverse; FreeEffectDefinitions then
  // returns their memory before TearDown counts the bytes.
  for (int32_t row = 1; row <= 3; ++row) EXPECT_GT(EffectRowAt(row)->entryCount, 0) << "row " << row;
  FreeEffectDefinitions();
  gUniverse = saved;
  HashDestroy(universe.idHash);
  HashDestroy(universe.takeHash);
}
