// The universe save section: its exact bytes for the cases that matter, a busy universe that
// reads back and writes the same bytes again, damaged sections that fail cleanly without
// leaving objects behind, and the take records, sector media and component paths.
#include "universe/universe_save.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/file_object.h"
#include "core/hash_table.h"
#include "core/memory.h"
#include "core/save_layout.h"
#include "scene/cut_keys.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "render/records/instance_records.h"
#include "scene/instance_tree.h"
#include "scene/take_records.h"
#include "scene/takes_jobs.h"
#include "support/reused_blocks.h"
#include "support/universe_save_world.h"
#include "universe/dock_ports.h"
#include "universe/object_detail.h"
#include "universe/object_lifecycle.h"
#include "universe/object_takes.h"
#include "universe/object_view.h"
#include "universe/universe_registry.h"

namespace {

std::string Be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

uint32_t WordAt(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

void PutWord(std::string& s, size_t at, uint32_t v) { s.replace(at, 4, Be32(v)); }

// Offsets inside an "SOBJ" record, from its tag.
constexpr size_t kOwnerAt = 56;
constexpr size_t kParentAt = 68;
constexpr size_t kInstanceAt = 88;
constexpr size_t kNameAt = 200;
constexpr size_t kBeamAt = kNameAt - 4;  // the tractor beam's instance ends the common part
constexpr size_t kClassPartAt = 204;  // for an object without a name
// A ship's container part with the two empty rows of its type's docking places, then its own part.
constexpr size_t kDockRowBytes = 68;
constexpr size_t kShipCountAt = kClassPartAt + 4 + 40 + 4 + 4 + 2 * kDockRowBytes + 8 + 2 + 4;
constexpr size_t kDockVersionAt = kClassPartAt + 44;

// The tag positions of the "SOBJ" records, in order.
std::vector<size_t> Records(const std::string& s) {
  std::vector<size_t> at;
  for (size_t p = s.find("SOBJ"); p != std::string::npos; p = s.find("SOBJ", p + 4)) at.push_back(p);
  return at;
}

SpaceObject* ById(uint32_t id) { return FindObjectByIdGlobal(id); }

class UniverseSave : public ::testing::Test {
 protected:
  UniverseSaveWorld world_;
};

TEST_F(UniverseSave, EmptyUniverseWritesTheFramedStatePartAndReadsBack) {
  world_.universe().runState[0] = 1;
  world_.universe().missileCount = 9;
  world_.universe().commandActive = 1;
  std::string expected = "SECT" + Be32(2) + std::string("\0\1\0\0", 4);
  for (uint32_t w : {0u, 0u, 0u, 0u, 0u, 9u, 0u, 0u, 0u, 0u, 1u}) expected += Be32(w);
  expected += Be32(0) + Be32(0) + Be32(0) + "/SEC";
  const std::string bytes = world_.Write();
  EXPECT_EQ(bytes, expected);
  world_.universe().missileCount = 0;
  ASSERT_TRUE(world_.Read(bytes));
  EXPECT_EQ(world_.universe().missileCount, 9u);
  EXPECT_EQ(world_.universe().runState[0], 1u);
  EXPECT_EQ(world_.Write(), expected);

  // A game without a universe reads back only the empty section.
  world_.Add(kClassAsteroid, world_.Sector());
  const std::string busy = world_.Write();
  gUniverse = nullptr;
  EXPECT_TRUE(world_.Read(expected));
  EXPECT_FALSE(world_.Read(busy));
  gUniverse = &world_.universe();
}

// The state part's eleven words and every word of an object's common part at the place the
// section's layout gives it, each with a value of its own, so a field written into another word,
// or two fields swapped, shows as the word that holds the wrong value.
TEST_F(UniverseSave, StateAndCommonPartWordsStandAtTheirFixedOffsets) {
  UniverseBlock& u = world_.universe();
  uint32_t* state[] = {&u.clientDataFlags, &u.savedWordB,   &u.savedWordC,   &u.savedWordD,
                       &u.statWord,        &u.missileCount, &u.statWords[0], &u.statWords[1],
                       &u.statWords[2],    &u.statWords[3], &u.commandActive};
  for (size_t i = 0; i < std::size(state); ++i) *state[i] = uint32_t(100 + i);
  u.statWords[4] = 999;  // the counters' last two words stay out of the section
  SectorObject* sector = world_.Sector();
  SpaceObject* o = world_.Add(kClassAsteroid, sector);
  SpaceObject* holder = world_.Add(kClassAsteroid, sector);
  SpaceObject* held = world_.Add(kClassAsteroid, sector);
  o->speed = 201;
  o->speedLimit = 202;
  for (int i = 0; i < 3; ++i) o->angles[i] = 203 + i, o->turnRates[i] = 206 + i, o->refAngles[i] = 209 + i;
  o->owner = 212;
  o->flags = 0x1000;
  o->flags2 = 0x2000;
  o->linkedObject = holder;
  o->baseVelocity = FixedVector{217, 218, 219, 0};
  o->moduleNo = 221;
  o->moduleHandle = 222;
  o->scriptId = 223;
  o->componentCut = 224;
  o->radiusCopy = 225;
  o->radius = 226;
  o->createdAt = 227;
  for (int i = 0; i < 9; ++i) o->dynamicWords[i] = uint32_t(300 + i);
  for (int i = 0; i < 4; ++i) o->clearedWords[i] = uint32_t(234 + i);
  o->hull = 238;
  o->carrier = holder;
  o->carrierNode = holder->instance.Get();
  o->tractorTarget = held;
  o->tractorAux = holder;
  o->tractorLength = 243;
  o->attachOffset = FixedVector{244, 245, 246, 0};
  o->beamEffect = held->instance.Get();
  ASSERT_NE(o->instance.Get(), nullptr);
  ASSERT_NE(holder->instance.Get(), nullptr);
  ASSERT_NE(held->instance.Get(), nullptr);
  const std::string bytes = world_.Write();

  for (size_t i = 0; i < std::size(state); ++i) EXPECT_EQ(WordAt(bytes, 4 + 4 + 4 + 4 * i), 100 + i) << "state word " << i;
  size_t p = std::string::npos;
  for (size_t at : Records(bytes))
    if (WordAt(bytes, at + 4) == o->id) p = at;
  ASSERT_NE(p, std::string::npos);
  const struct {
    size_t word;  // from the record's tag
    uint32_t value;
  } kWords[] = {
      {1, o->id}, {2, 2}, {3, 201}, {4, 202}, {5, 203}, {7, 205}, {8, 206}, {10, 208}, {11, 209}, {13, 211},
      {14, 212}, {15, 0x1000}, {16, 0x2000}, {17, sector->id}, {18, holder->id}, {19, 217}, {21, 219},
      {22, o->instance.Get()->handle}, {23, 221}, {24, 222}, {25, 223}, {26, 224}, {27, 225}, {28, 226}, {29, 227},
      {30, 302}, {31, 303}, {32, 304}, {33, 306}, {34, 307}, {35, 308}, {36, 234}, {39, 237}, {40, 238},
      {41, holder->id}, {42, holder->instance.Get()->handle}, {43, held->id}, {44, holder->id}, {45, 243}, {46, 244},
      {48, 246}, {49, held->instance.Get()->handle}, {50, 0},
  };
  for (const auto& w : kWords) EXPECT_EQ(WordAt(bytes, p + 4 * w.word), w.value) << "common part word " << w.word;
  EXPECT_EQ(kOwnerAt, 14 * 4);
  EXPECT_EQ(kParentAt, 17 * 4);
  EXPECT_EQ(kInstanceAt, 22 * 4);
  EXPECT_EQ(kNameAt, 50 * 4);
}

// The scripts' client data flags are the state part's first word: a game saved and loaded keeps
// them.
TEST_F(UniverseSave, ClientDataFlagsSurviveTheSection) {
  world_.universe().clientDataFlags = 0xC0DE0042u;
  const std::string bytes = world_.Write();
  EXPECT_EQ(WordAt(bytes, 4 + 4 + 4), 0xC0DE0042u);  // after the tag, the version and the two flags
  world_.universe().clientDataFlags = 0;
  ASSERT_TRUE(world_.Read(bytes));
  EXPECT_EQ(world_.universe().clientDataFlags, 0xC0DE0042u);
}

// A ship without name or owner in a sector, with two related objects and an instance that is
// not to be saved.
TEST_F(UniverseSave, OwnerNameRelatedObjectsAndTransientInstanceAreWrittenAsFixed) {
  SectorObject* sector = world_.Sector();
  SpaceObject* ship = world_.Add(kClassShip, sector);
  ship->owner = kNoOwner;
  ship->instance.Get()->flags2 |= kInst2NotSaved;
  auto* ext = static_cast<ShipExt*>(ship->ext);
  ext->threatCount = 2;
  ext->threats[0] = sector;
  ext->threats[1] = ship;
  ext->threats[2] = sector;  // beyond the count: written as none
  world_.universe().player = ship;
  const std::string bytes = world_.Write();
  const std::vector<size_t> records = Records(bytes);
  ASSERT_EQ(records.size(), 2u);
  const size_t p = records[1];
  EXPECT_EQ(WordAt(bytes, p + 4), ship->id);
  EXPECT_EQ(WordAt(bytes, p + kOwnerAt), 0xFFFFFFFFu);
  EXPECT_EQ(WordAt(bytes, p + kInstanceAt), 0u);
  EXPECT_EQ(WordAt(bytes, p + kNameAt), 0u);
  EXPECT_EQ(WordAt(bytes, p + kShipCountAt), 2u);
  EXPECT_EQ(bytes.substr(p + kShipCountAt + 4, 20), Be32(sector->id) + Be32(ship->id) + std::string(12, '\0'));

  const uint32_t shipId = ship->id, sectorId = sector->id;
  world_.EmptyKeepingEngine();
  ASSERT_TRUE(world_.Read(bytes));
  SpaceObject* back = ById(shipId);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->owner, kNoOwner);
  EXPECT_EQ(back->name, nullptr);
  EXPECT_EQ(back->instance.Get(), nullptr);
  EXPECT_EQ(back->parent, ById(sectorId));
  EXPECT_EQ(world_.universe().player.Get(), back);
  auto* backExt = static_cast<ShipExt*>(back->ext);
  EXPECT_EQ(backExt->threatCount, 2);
  EXPECT_EQ(backExt->threats[1].Get(), back);
  EXPECT_EQ(backExt->threats[2].Get(), nullptr);
  EXPECT_EQ(world_.Write(), bytes);
}

TEST_F(UniverseSave, BusyUniverseReadsBackAndWritesTheSameBytes) {
  world_.FillBusy(3, 120);
  // One sector's children in the reverse of their id order: they come back in id order.
  SectorObject* sector = nullptr;
  for (SpaceObject* o = ObjectListFirst(&world_.universe().objects); o; o = ObjectListNext(o)) {
    if (o->objClass == kClassSector) sector = static_cast<SectorObject*>(o);
  }
  ASSERT_NE(sector, nullptr);
  ListHead* children = ObjectChildren(sector);
  std::vector<SpaceObject*> order;
  while (SpaceObject* o = ObjectListFirst(children)) {
    ObjectListRemove(o);
    order.insert(order.begin(), o);
  }
  for (SpaceObject* o : order) ObjectListAddTail(children, o);
  const uint32_t sectorId = sector->id;
  const uint32_t count = HashCount(world_.universe().idHash);
  const uint32_t takes = HashCount(world_.universe().takeHash);
  // Every ship reads back with a row per docking place of its type; those that had rows keep them.
  std::vector<uint32_t> tabled;
  for (uint32_t key = HashNextKey(world_.universe().idHash, 0); key; key = HashNextKey(world_.universe().idHash, key)) {
    const SpaceObject* o = ById(key);
    if (o->objClass == kClassShip && static_cast<const ShipExt*>(o->ext)->dockSlots) tabled.push_back(key);
  }

  const std::string bytes = world_.Write();
  ASSERT_FALSE(bytes.empty());
  world_.EmptyKeepingEngine();
  ASSERT_EQ(HashCount(world_.universe().idHash), 0u);
  ASSERT_TRUE(world_.Read(bytes));
  EXPECT_EQ(HashCount(world_.universe().idHash), count);
  EXPECT_EQ(HashCount(world_.universe().takeHash), takes);
  EXPECT_EQ(world_.Write(), bytes);

  uint32_t last = 0;
  for (SpaceObject* o = ObjectListFirst(ObjectChildren(ById(sectorId))); o; o = ObjectListNext(o)) {
    EXPECT_GT(o->id, last);
    last = o->id;
  }
  int ships = 0, named = 0, docked = 0, withTables = 0;
  for (uint32_t key = HashNextKey(world_.universe().idHash, 0); key; key = HashNextKey(world_.universe().idHash, key)) {
    SpaceObject* o = ById(key);
    if (o->name) {
      EXPECT_STREQ(o->name, o->parent && o->parent->objClass == kClassDock ? "Docked" : "Object name");
      ++named;
    }
    EXPECT_EQ(o->flags & kObjFlagRemoving, 0u);
    if (o->objClass != kClassShip) continue;
    ++ships;
    if (o->parent->objClass == kClassDock) ++docked;
    auto* ship = static_cast<ShipExt*>(o->ext);
    ASSERT_NE(ship->dockSlots, nullptr) << key;
    if (std::find(tabled.begin(), tabled.end(), key) == tabled.end()) continue;
    ++withTables;
    EXPECT_EQ(ship->dockSlots->count, UniverseSaveWorld::kDockPlaces);
    EXPECT_EQ(ship->dockSlots->rows[1].slot, 1);
    EXPECT_EQ(ship->dockSlots->rows[1].reservedGroup, 4);
  }
  EXPECT_GT(ships, 0);
  EXPECT_GT(named, 0);
  EXPECT_GT(docked, 0);
  EXPECT_GT(withTables, 0);
  for (uint32_t key = HashNextKey(world_.universe().takeHash, 0); key;
       key = HashNextKey(world_.universe().takeHash, key)) {
    auto* record = reinterpret_cast<ObjTakeRecord*>(HashGet(world_.universe().takeHash, key));
    ASSERT_NE(record->take.Get(), nullptr);
    ASSERT_NE(record->actors, nullptr);
    EXPECT_NE(record->actors[0].Get(), nullptr);
    EXPECT_EQ(record->actors[1].Get(), nullptr);
    EXPECT_EQ(record->value, 77);
    EXPECT_EQ(record->sector.Get()->objClass, kClassSector);
  }
}

TEST_F(UniverseSave, TopLevelObjectOutsideASectorIsMarkedForRemoval) {
  world_.Sector();
  const uint32_t id = world_.Add(kClassAsteroid, nullptr)->id;
  const std::string bytes = world_.Write();
  world_.EmptyKeepingEngine();
  ASSERT_TRUE(world_.Read(bytes));
  EXPECT_NE(ById(id)->flags & kObjFlagRemoving, 0u);
}

// Ids of new objects go on from the highest id read back, not from what the process counted
// before the load: two games read back from one save number their new objects alike.
TEST_F(UniverseSave, NewObjectsAfterALoadAreNumberedOnFromTheHighestIdRead) {
  SectorObject* sector = world_.Sector();
  const uint32_t sectorId = sector->id;
  const uint32_t last = world_.Add(kClassShip, sector)->id;
  const std::string bytes = world_.Write();
  for (uint32_t counted : {0u, 7u, last + 40}) {
    SCOPED_TRACE(counted);
    world_.EmptyKeepingEngine();
    HashSetKeyCounter(gUniverse->idHash, counted);
    ASSERT_TRUE(world_.Read(bytes));
    EXPECT_EQ(world_.Add(kClassAsteroid, FindSectorById(sectorId))->id, last + 1);
  }
}

// A small universe whose bytes the damaged-section cases edit: a sector (first record), a ship
// in it (second), a laser in the ship (third) and a take.
class DamagedSection : public UniverseSave {
 protected:
  void SetUp() override {
    sector_ = world_.Sector();
    ship_ = world_.Add(kClassShip, sector_);
    laser_ = world_.Add(kClassLaser, ship_);
    static_cast<LaserExt*>(laser_->ext)->word0 = 5;
    world_.Take(sector_, {ship_, laser_});
    bytes_ = world_.Write();
    records_ = Records(bytes_);
    ASSERT_EQ(records_.size(), 3u);
    ids_ = {sector_->id, ship_->id, laser_->id};
    world_.EmptyKeepingEngine();
  }

  SectorObject* sector_ = nullptr;
  SpaceObject* ship_ = nullptr;
  SpaceObject* laser_ = nullptr;
  std::string bytes_;
  std::vector<size_t> records_;
  std::vector<uint32_t> ids_;
};

TEST_F(DamagedSection, EveryDamageFailsAndLeavesNoObjectBehind) {
  struct Case {
    const char* what;
    void (*edit)(std::string& s, const std::vector<size_t>& r, const std::vector<uint32_t>& ids);
  };
  const Case kCases[] = {
      {"section tag", [](std::string& s, auto&, auto&) { s[0] = 'X'; }},
      {"state version 3", [](std::string& s, auto&, auto&) { PutWord(s, 4, 3); }},
      {"common part version 3", [](std::string& s, auto& r, auto&) { PutWord(s, r[1] + 8, 3); }},
      {"object tag", [](std::string& s, auto& r, auto&) { s[r[2]] = 'X'; }},
      {"take tag", [](std::string& s, auto&, auto&) { s[s.find("STAK")] = 'X'; }},
      {"take block size", [](std::string& s, auto&, auto&) { PutWord(s, s.find("STAK") + 4, 19); }},
      {"duplicate shell id", [](std::string& s, auto&, auto& ids) { PutWord(s, 4 + 52 + 8 + 8, ids[0]); }},
      {"unknown record id", [](std::string& s, auto& r, auto&) { PutWord(s, r[1] + 4, 999); }},
      {"parent cycle", [](std::string& s, auto& r, auto& ids) { PutWord(s, r[0] + kParentAt, ids[1]); }},
      {"name of -1 bytes", [](std::string& s, auto& r, auto&) { PutWord(s, r[1] + kNameAt, 0xFFFFFFFF); }},
      {"name of 1001 bytes", [](std::string& s, auto& r, auto&) { PutWord(s, r[1] + kNameAt, 1001); }},
      {"related count 6", [](std::string& s, auto& r, auto&) { PutWord(s, r[1] + kShipCountAt, 6); }},
      {"related count -1", [](std::string& s, auto& r, auto&) { PutWord(s, r[1] + kShipCountAt, 0xFFFFFFFF); }},
      {"turret count 11", [](std::string& s, auto& r, auto&) { PutWord(s, r[2] - 4 - 2 * 92, 11); }},
      {"dock table count -1", [](std::string& s, auto& r, auto&) { PutWord(s, r[1] + kDockVersionAt + 4, 0xFFFFFFFF); }},
      {"shell count beyond the stream", [](std::string& s, auto&, auto&) { PutWord(s, 4 + 52 + 4, 0x10000000); }},
      // An instance an object frees with itself claimed by a second object would be freed twice.
      {"instance owned twice", [](std::string& s, auto& r, auto&) { PutWord(s, r[2] + kInstanceAt, WordAt(s, r[1] + kInstanceAt)); }},
      {"beam is another's instance", [](std::string& s, auto& r, auto&) { PutWord(s, r[1] + kBeamAt, WordAt(s, r[2] + kInstanceAt)); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string damaged = bytes_;
    c.edit(damaged, records_, ids_);
    EXPECT_FALSE(world_.Read(damaged));
    EXPECT_EQ(HashCount(world_.universe().idHash), 0u);
    EXPECT_EQ(HashCount(world_.universe().takeHash), 0u);
    EXPECT_EQ(ObjectListFirst(&world_.universe().objects), nullptr);
  }
}

// A dock holds a child list, but only with the container flag does it free its children with
// itself: a save that puts a ship in a dock without the flag would leave the ship behind when the
// universe is emptied, its id still taken, so the same save could not be read again.
TEST(UniverseSaveParents, AChildOfAnObjectThatIsNoContainerIsRefused) {
  UniverseSaveWorld world;
  SectorObject* sector = world.Sector();
  SpaceObject* dock = world.Add(kClassDock, sector);
  world.Add(kClassShip, dock);
  dock->flags &= ~kObjFlagContainer;
  const std::string bytes = world.Write();
  dock->flags |= kObjFlagContainer;
  world.EmptyKeepingEngine();
  ASSERT_EQ(HashCount(world.universe().idHash), 0u);
  EXPECT_FALSE(world.Read(bytes));
  EXPECT_EQ(HashCount(world.universe().idHash), 0u);
}

// Writes the world, empties it and reads the bytes back: whether the read was taken, and whether
// the object of `id` is there afterwards.
std::pair<bool, bool> ReadBackHolds(UniverseSaveWorld& world, uint32_t id) {
  const std::string bytes = world.Write();
  world.EmptyKeepingEngine();
  const bool read = world.Read(bytes);
  return {read, ById(id) != nullptr};
}

// A chain of nested containers reads back as deep as the game lets objects nest, and no deeper:
// freeing and walking a deeper one would run out of stack.
TEST(UniverseSaveParents, ContainersNestedDeeperThanTheGameAllowsAreRefused) {
  struct Case {
    int32_t levels;
    bool reads;
  };
  for (const Case c : {Case{kMaxObjectNesting, true}, Case{kMaxObjectNesting + 1, false}}) {
    SCOPED_TRACE(c.levels);
    UniverseSaveWorld world;
    SpaceObject* inner = world.Sector();
    for (int32_t level = 2; level <= c.levels; ++level) inner = world.Add(kClassDock, inner);
    EXPECT_EQ(ReadBackHolds(world, inner->id), std::make_pair(c.reads, c.reads));
  }
}

// A shot's light hung outside its own tree is the shot's to free: a save that makes it the shot's
// own instance, or another object's, names one instance for two frees.
TEST(UniverseSaveParents, AShotsLightOwnedTwiceIsRefused) {
  struct Case {
    const char* what;
    bool ownInstance;
    bool reads;
  };
  const Case kCases[] = {{"a light of its own", false, true}, {"its own instance", true, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    UniverseSaveWorld world;
    SectorObject* sector = world.Sector();
    SpaceObject* shot = world.Add(kClassBullet, sector);
    ASSERT_NE(shot->instance.Get(), nullptr);
    auto* ext = static_cast<BulletExt*>(shot->ext);
    ext->attachedInstance = c.ownInstance ? shot->instance.Get() : B3D_InstAlloc();
    EXPECT_EQ(ReadBackHolds(world, shot->id), std::make_pair(c.reads, c.reads));
  }
}

TEST_F(DamagedSection, EveryCutShortStreamFails) {
  for (size_t length = 0; length < bytes_.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(world_.Read(bytes_.substr(0, length)));
    // Only a missing end tag leaves the linked objects, which the universe's lists free.
    FreeAllObjects(&world_.universe());
    ASSERT_EQ(HashCount(world_.universe().idHash), 0u);
  }
  EXPECT_TRUE(world_.Read(bytes_));
}

TEST_F(DamagedSection, OlderPartsReadAsStated) {
  // A laser part whose leading version is not 2 has no amount: the next word is its version.
  std::string laser = bytes_;
  const size_t at = records_[2] + kClassPartAt;
  PutWord(laser, at, 1);
  laser.erase(at + 4, 4);
  ASSERT_TRUE(world_.Read(laser));
  EXPECT_EQ(static_cast<LaserExt*>(ById(ids_[2])->ext)->word0, 0u);
  EXPECT_EQ(ById(ids_[2])->parent, ById(ids_[1]));
}

TEST_F(DamagedSection, UnresolvableTakeReferencesBecomeNone) {
  std::string s = bytes_;
  const size_t take = s.find("STAK") + 8;
  PutWord(s, take + 4, 4242);      // take handle
  PutWord(s, take + 8, ids_[1]);   // a ship, not a sector
  PutWord(s, take + 20, 31337);    // first actor
  ASSERT_TRUE(world_.Read(s));
  auto* record = reinterpret_cast<ObjTakeRecord*>(HashGet(world_.universe().takeHash, HashNextKey(world_.universe().takeHash, 0)));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->take.Get(), nullptr);
  EXPECT_EQ(record->sector.Get(), nullptr);
  EXPECT_EQ(record->actors[0].Get(), nullptr);
  EXPECT_EQ(record->actors[1].Get(), ById(ids_[2]));
  EXPECT_EQ(ObjTakeRemainingTime(record), 0);
}

// Two ware records that name one ware: the other ware's shell would stay without its record, an
// object that no save could write again. Such a file is refused whole.
TEST_F(UniverseSave, ASecondRecordOfOneObjectIsRefused) {
  SectorObject* sector = world_.Sector();
  const uint32_t first = world_.Add(kClassWareLast, sector)->id;
  world_.Add(kClassWareLast, sector);
  std::string bytes = world_.Write();
  world_.EmptyKeepingEngine();
  const std::vector<size_t> records = Records(bytes);
  ASSERT_EQ(records.size(), 3u);
  ASSERT_EQ(WordAt(bytes, records[1] + 4), first);
  PutWord(bytes, records[2] + 4, first);
  EXPECT_FALSE(world_.Read(bytes));
  EXPECT_EQ(HashCount(world_.universe().idHash), 0u);
  EXPECT_EQ(ObjectListFirst(&world_.universe().objects), nullptr);
}

// A take whose sector was freed writes no sector, as a take without one does, and never the id of
// the sector made next in the freed sector's block.
TEST_F(UniverseSave, ATakeWhoseSectorWasFreedWritesNoSector) {
  SectorObject* sector = world_.Sector();
  world_.Take(sector, {nullptr});
  DeleteObject(sector);
  std::vector<SectorObject*> made;
  SectorObject* other = MakeUntilReused(sector, [this] { return world_.Sector(); }, &made);
  if (other) {
    ASSERT_NE(other->id, 0u);
  }
  const std::string bytes = world_.Write();
  const size_t take = bytes.find("STAK");
  ASSERT_NE(take, std::string::npos);
  EXPECT_EQ(WordAt(bytes, take + 8 + 8), 0u);
}

// An object freed where no walk told its holders (here a ship outside its sector's list just
// then) is written as none by each kind of holder, as a missing object is, and never as the id
// of the object made next in its block.
TEST_F(UniverseSave, AReferenceToAnObjectThatWentUnseenIsWrittenAsNone) {
  struct Case {
    const char* what;
    uint16_t objClass;
    RecordRef<SpaceObject>& (*field)(SpaceObject* holder);
  };
  const Case kCases[] = {
      {"a missile's target", kClassMissile,
       [](SpaceObject* o) -> RecordRef<SpaceObject>& { return static_cast<MissileExt*>(o->ext)->target; }},
      {"a ship's command object", kClassShip,
       [](SpaceObject* o) -> RecordRef<SpaceObject>& { return static_cast<ShipExt*>(o->ext)->commandObject; }},
      {"a gate's waiting ship", kClassGate,
       [](SpaceObject* o) -> RecordRef<SpaceObject>& { return static_cast<GateExt*>(o->ext)->slotShips[3]; }},
      {"an object's carrier", kClassShip, [](SpaceObject* o) -> RecordRef<SpaceObject>& { return o->carrier; }},
  };
  SectorObject* sector = world_.Sector();
  for (const Case& c : kCases) {
    SpaceObject* holder = world_.Add(c.objClass, sector);
    SpaceObject* target = world_.Add(kClassShip, sector);
    c.field(holder) = target;
    const uint32_t holderId = holder->id;
    ObjectListRemove(holder);
    DeleteObject(target);
    ObjectListAddTail(ObjectChildren(sector), holder);
    std::vector<SpaceObject*> made;
    MakeUntilReused(target, [&] { return world_.Add(kClassShip, sector); }, &made);
    const std::string bytes = world_.Write();
    world_.EmptyKeepingEngine();
    ASSERT_TRUE(world_.Read(bytes)) << c.what;
    SpaceObject* back = ById(holderId);
    ASSERT_NE(back, nullptr) << c.what;
    EXPECT_EQ(c.field(back).Get(), nullptr) << c.what;
    sector = static_cast<SectorObject*>(back->parent);
  }
}

// Each record frees its engine take with itself: a file whose second record names the first's
// take is refused, or emptying the universe would free that take twice.
TEST_F(UniverseSave, TwoTakeRecordsNamingOneTakeAreRefused) {
  SectorObject* sector = world_.Sector();
  SpaceObject* ship = world_.Add(kClassShip, sector);
  world_.Take(sector, {ship});
  world_.Take(sector, {ship});
  std::string bytes = world_.Write();
  world_.EmptyKeepingEngine();
  const size_t first = bytes.find("STAK") + 8;
  const size_t second = bytes.find("STAK", first) + 8;
  ASSERT_NE(WordAt(bytes, first + 4), WordAt(bytes, second + 4));
  PutWord(bytes, second + 4, WordAt(bytes, first + 4));
  EXPECT_FALSE(world_.Read(bytes));
  EXPECT_EQ(HashCount(world_.universe().takeHash), 0u);
  EXPECT_EQ(HashCount(world_.universe().idHash), 0u);
  FreeAllObjects(&world_.universe());
}

// A take that plays a cut of two paths, saved with one actor: the record still gets one actor
// slot per instance slot, which the take's stop walks when the universe is emptied.
TEST_F(DamagedSection, TakeActorsCoverEveryInstanceSlot) {
  std::string s = bytes_;
  const size_t take = s.find("STAK") + 8;
  const uint32_t handle = WordAt(s, take + 4);
  TakeRecord* engineTake = GetTakeByHandle(handle);
  ASSERT_NE(engineTake, nullptr);
  ASSERT_EQ(engineTake->instanceCount, 2);
  PutWord(s, take + 16, 1);
  s.erase(take + 24, 4);
  ASSERT_TRUE(world_.Read(s));
  auto* record = reinterpret_cast<ObjTakeRecord*>(HashGet(world_.universe().takeHash, HashNextKey(world_.universe().takeHash, 0)));
  ASSERT_NE(record->actors, nullptr);
  EXPECT_EQ(record->actors[0].Get(), ById(ids_[1]));
  EXPECT_EQ(record->actors[1].Get(), nullptr);
  FreeAllObjects(&world_.universe());
}

TEST_F(UniverseSave, DockTableKeepsTheTypesPlacesAndFollowingRecordsStayInStep) {
  SectorObject* sector = world_.Sector();
  SpaceObject* dock = world_.Add(kClassDock, sector);
  auto* ext = static_cast<DockExt*>(dock->ext);
  auto* table = static_cast<DockSlotTable*>(MemCalloc(sizeof(DockSlotTable)));
  table->count = table->capacity = 3;
  table->rows = static_cast<DockSlotRow*>(MemCalloc(sizeof(DockSlotRow) * 3));
  for (int i = 0; i < 3; ++i) table->rows[i].reservedGroup = 10 + i;
  ext->dockSlots = table;
  ext->friendMask = 0x15;
  SpaceObject* after = world_.Add(kClassAsteroid, sector, "after");
  const uint32_t dockId = dock->id, afterId = after->id;
  const std::string bytes = world_.Write();
  world_.EmptyKeepingEngine();
  ASSERT_TRUE(world_.Read(bytes));
  auto* back = static_cast<DockExt*>(ById(dockId)->ext);
  ASSERT_NE(back->dockSlots, nullptr);
  EXPECT_EQ(back->dockSlots->count, UniverseSaveWorld::kDockPlaces);
  EXPECT_EQ(back->dockSlots->rows[1].reservedGroup, 11);
  EXPECT_EQ(back->friendMask, 0x15u);
  EXPECT_STREQ(ById(afterId)->name, "after");

  // A wrong version before the table skips the table and the words behind it.
  std::string older = bytes;
  const size_t p = Records(bytes)[1];
  PutWord(older, p + kDockVersionAt, 1);
  older.erase(p + kDockVersionAt + 4, 4 + UniverseSaveWorld::kDockPlaces * kDockRowBytes + 4 + 4 + 2);
  world_.EmptyKeepingEngine();
  ASSERT_TRUE(world_.Read(older));
  EXPECT_EQ(static_cast<DockExt*>(ById(dockId)->ext)->dockSlots, nullptr);
  EXPECT_EQ(static_cast<DockExt*>(ById(dockId)->ext)->friendMask, 0u);
  EXPECT_STREQ(ById(afterId)->name, "after");
}

// The docking-place table holds one row per place of the type, whatever the object's own count:
// its version, six instance references, the reserving group, the four entries and five words.
TEST_F(UniverseSave, DockRowsHaveTheirFixedLayout) {
  SectorObject* sector = world_.Sector();
  SpaceObject* dock = world_.Add(kClassDock, sector);
  ASSERT_NE(dock->instance.Get(), nullptr);
  auto* ext = static_cast<DockExt*>(dock->ext);
  auto* table = static_cast<DockSlotTable*>(MemCalloc(sizeof(DockSlotTable)));
  table->capacity = UniverseSaveWorld::kDockPlaces;
  table->count = 1;  // one place filed so far
  table->rows = static_cast<DockSlotRow*>(MemCalloc(sizeof(DockSlotRow) * UniverseSaveWorld::kDockPlaces));
  DockSlotRow& row = table->rows[0];
  row.reservationHandles[2] = dock->instance.Get()->handle;
  row.reservedGroup = 10;
  row.entries[1] = dock->instance.Get();
  row.entryCount = 2;
  row.lightPhase = 3;
  row.nextLightAt = 4;
  row.flags = 5;
  row.refreshedAt = 6;
  ext->dockSlots = table;
  const uint32_t dockId = dock->id, handle = dock->instance.Get()->handle;
  const std::string bytes = world_.Write();
  const size_t at = Records(bytes)[1] + kDockVersionAt + 4;
  ASSERT_EQ(WordAt(bytes, at), uint32_t(UniverseSaveWorld::kDockPlaces)) << "the type's count, not the object's";
  const uint32_t kRow[] = {2, 0, 0, handle, 0, 0, 0, 10, 0, handle, 0, 0, 2, 3, 4, 5, 6};
  for (size_t w = 0; w < std::size(kRow); ++w) EXPECT_EQ(WordAt(bytes, at + 4 + w * 4), kRow[w]) << "row word " << w;
  for (size_t w = 0; w < std::size(kRow); ++w) EXPECT_EQ(WordAt(bytes, at + 4 + 68 + w * 4), w == 0 ? 2u : 0u) << w;

  world_.EmptyKeepingEngine();
  ASSERT_TRUE(world_.Read(bytes));
  const DockSlotTable* back = static_cast<DockExt*>(ById(dockId)->ext)->dockSlots;
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->count, UniverseSaveWorld::kDockPlaces);
  EXPECT_EQ(back->rows[0].reservationHandles[2], handle);
  EXPECT_EQ(back->rows[0].reservedGroup, 10);
  EXPECT_EQ(back->rows[0].entries[1].Get(), GetInstanceByHandle(handle));
  EXPECT_EQ(back->rows[0].refreshedAt, 6u);
  EXPECT_EQ(world_.Write(), bytes);
}

// A save of the early layout held the seven reservation words plainly before the entries.
TEST_F(UniverseSave, EarlyLayoutDockRowsReadTheirSevenReservationWords) {
  SectorObject* sector = world_.Sector();
  SpaceObject* dock = world_.Add(kClassDock, sector);
  auto* ext = static_cast<DockExt*>(dock->ext);
  auto* table = static_cast<DockSlotTable*>(MemCalloc(sizeof(DockSlotTable)));
  table->count = table->capacity = UniverseSaveWorld::kDockPlaces;
  table->rows = static_cast<DockSlotRow*>(MemCalloc(sizeof(DockSlotRow) * UniverseSaveWorld::kDockPlaces));
  ext->dockSlots = table;
  const uint32_t dockId = dock->id;
  std::string bytes = world_.Write();
  const size_t row = Records(bytes)[1] + kDockVersionAt + 8;
  const uint32_t kEarly[] = {11, 12, 13, 14, 15, 16, 17};
  for (size_t w = 0; w < std::size(kEarly); ++w) PutWord(bytes, row + 4 + w * 4, kEarly[w]);
  world_.EmptyKeepingEngine();
  {
    const ScopedSaveLayout early(kSaveLayoutEarly);
    ASSERT_TRUE(world_.Read(bytes));
  }
  const DockSlotRow& back = static_cast<DockExt*>(ById(dockId)->ext)->dockSlots->rows[0];
  EXPECT_EQ(back.reservedGroup, 11);
  EXPECT_EQ(back.rangeStart, 12);
  EXPECT_EQ(back.rangeEnd, 13);
  EXPECT_EQ(back.reservedAt, 14u);
  EXPECT_EQ(back.reservationWords[2], 17u);
}

// ---------------------------------------------------------------------------------------------
// Takes, sector media and component paths.

TEST_F(UniverseSave, SectorMediaAreSuspendedOnlyWhileTheSecondStateFlagIsSet) {
  SectorObject* sector = world_.Sector();
  sector->sectorLast = 4;
  world_.universe().runState[1] = 0;
  SectorsSuspendMedia(true);
  EXPECT_EQ(sector->sectorWords[9], 0u);
  world_.universe().runState[1] = 1;
  SectorsSuspendMedia(true);
  EXPECT_EQ(sector->sectorWords[9], 1u);
  SectorsSuspendMedia(false);
  EXPECT_EQ(sector->sectorWords[9], 0u);
}

TEST_F(UniverseSave, ComponentPathsNeedASectorSceneAndThenStartAtAnyDistanceWithBit9) {
  struct Case {
    bool scene;
    uint32_t flags2;
    bool started;
  };
  const Case kCases[] = {{false, kObjFlag2StartComponentPaths, false},
                         {true, kObjFlag2StartComponentPaths, true},
                         {true, 0, false}};  // no camera: no distance
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.scene);
    SectorObject* sector = world_.Sector(c.scene);
    SpaceObject* o = world_.Add(kClassAsteroid, sector);
    if (!o->instance) o->instance = B3D_InstAlloc();  // freed with the object
    o->flags2 |= c.flags2;
    o->radius = 1 << 20;
    ObjTakeRecord* take = world_.Take(sector, {nullptr});
    const uint32_t cut = take->take.Get()->cutHandle;
    o->componentCut = cut;
    InstanceRecord* node = B3D_InstAlloc();
    B3D_InstAddToInst(node, o->instance.Get());
    node->cutHandle = cut;
    node->jobFlags = kJobPlaying | kJobEndReported;
    node->rangeStart = 555;
    EXPECT_EQ(ObjIsInViewRange(o), false);
    EXPECT_EQ(ObjViewDistance(o, 0) == -1, !c.scene);
    ObjStartComponentPaths(o);
    EXPECT_EQ(node->rangeStart != 555, c.started);
  }
}

}  // namespace

// The simulation's own state that the object records leave out travels in a chunk of its own: a
// ship in the middle of an evasive manoeuvre, with a flight matrix still turned after a ram, the
// distances to its obstacles and its order's start point, reads back as it was, so the next
// frames steer the same. Records naming no object, an object of another class, or more objects
// than the universe holds are refused.
class SimulationState : public UniverseSave {
 protected:
  std::string path_ = (std::filesystem::temp_directory_path() /
                       ("korvane_sims_" + std::to_string(::getpid()) + ".bin"))
                          .string();
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  std::string WriteState() {
    FileObject file;
    FileObjectInit(&file);
    if (!FileOpenFromCatalog(&file, path_.c_str(), "wb", false)) return {};
    const bool ok = WriteSimulationState(&file);
    FileClose(&file);
    if (!ok) return {};
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool ReadState(const std::string& bytes) {
    {
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    FileObject file;
    FileObjectInit(&file);
    if (!FileOpenFromCatalog(&file, path_.c_str(), "rb", false)) return false;
    const bool ok = ReadSimulationState(&file);
    FileClose(&file);
    return ok;
  }
};

// The reservation words a docking-place row leaves out (the animation range, the time and the
// three words after it) come back through the simulation chunk, for docks, factories and ships.
TEST_F(SimulationState, DockReservationsTheRowsLeaveOutComeBack) {
  world_.FillBusy(1, 40);
  std::vector<uint32_t> ids;
  for (uint32_t key = HashNextKey(world_.universe().idHash, 0); key; key = HashNextKey(world_.universe().idHash, key)) {
    SpaceObject* o = ById(key);
    DockSlotTable* table = nullptr;
    if (o->objClass == kClassDock) table = static_cast<DockExt*>(o->ext)->dockSlots;
    if (o->objClass == kClassFactory) table = static_cast<FactoryExt*>(o->ext)->dock.dockSlots;
    if (o->objClass == kClassShip) table = static_cast<ShipExt*>(o->ext)->dockSlots;
    if (!table) continue;
    DockSlotRow& row = table->rows[1];
    row.rangeStart = int32_t(key) + 1;
    row.rangeEnd = int32_t(key) + 2;
    row.reservedAt = key + 3;
    row.reservationWords[2] = key + 4;
    ids.push_back(key);
  }
  ASSERT_FALSE(ids.empty());
  const std::string section = world_.Write();
  const std::string state = WriteState();
  world_.EmptyKeepingEngine();
  ASSERT_TRUE(world_.Read(section));
  ASSERT_TRUE(ReadState(state));
  std::vector<uint16_t> classes;
  for (uint32_t id : ids) {
    SpaceObject* o = ById(id);
    ASSERT_NE(o, nullptr);
    const DockSlotTable* table = o->objClass == kClassDock      ? static_cast<DockExt*>(o->ext)->dockSlots
                                 : o->objClass == kClassFactory ? static_cast<FactoryExt*>(o->ext)->dock.dockSlots
                                                                : static_cast<ShipExt*>(o->ext)->dockSlots;
    ASSERT_NE(table, nullptr) << id;
    EXPECT_EQ(table->rows[1].rangeStart, int32_t(id) + 1) << id;
    EXPECT_EQ(table->rows[1].rangeEnd, int32_t(id) + 2) << id;
    EXPECT_EQ(table->rows[1].reservedAt, id + 3) << id;
    EXPECT_EQ(table->rows[1].reservationWords[2], id + 4) << id;
    classes.push_back(o->objClass);
  }
  for (uint16_t c : {kClassDock, kClassFactory, kClassShip})
    EXPECT_NE(std::find(classes.begin(), classes.end(), c), classes.end()) << c;
  EXPECT_EQ(WriteState(), state);
}

TEST_F(SimulationState, AShipInAFightReadsBackAsItWas) {
  SectorObject* sector = world_.Sector();
  SpaceObject* ship = world_.Add(kClassShip, sector);
  SpaceObject* obstacle = world_.Add(kClassAsteroid, sector);
  ASSERT_NE(ship, nullptr);
  ASSERT_NE(obstacle, nullptr);
  ship->mass = 4200;
  ship->hitReference = 77;
  auto* s = static_cast<ShipExt*>(ship->ext);
  for (int i = 0; i < 19; ++i) s->orderWords[i] = 1000u + uint32_t(i);
  s->commandWords[3] = 2;      // the evasion's counter,
  s->commandWords[4] = 12452;  // the roll rate it adds,
  s->commandWords[5] = 1;      // and its style
  s->slowdownFactor = 0x8000;
  s->slowdownEnd = 9000;
  s->drainBase = 30;
  s->drainRatio = 600;
  // A flight matrix that is not the instance's (a ram put the instance back, not the flight frame).
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) s->rotation.m[r][c] = 100 * r + c + 1;
  MatrixFromAngles(&s->carriedMatrix, 100, 200, 300);
  s->carriedPosition = FixedVector{5, -6, 7, 0};
  for (int i = 0; i < 7; ++i) s->tailWords[i] = 50u + uint32_t(i);
  s->threatCount = 1;
  s->threats[0] = obstacle;
  s->threatDistances[0] = 1681;  // measured when the obstacle was found, not where it is now
  s->avoidValue = 3;
  s->heldSpeedLimit = -1;
  s->tractorEventsOff = 1;
  s->shieldDrainRate = 250;
  s->shieldDrainLeft = 900;
  s->turrets[1].stateWords[0] = 11;
  s->turrets[1].stateWords[2] = 13;
  const uint32_t shipId = ship->id;
  const ShipExt before = *s;

  const std::string section = world_.Write();
  const std::string state = WriteState();
  ASSERT_FALSE(section.empty());
  ASSERT_FALSE(state.empty());
  world_.EmptyKeepingEngine();
  ASSERT_TRUE(world_.Read(section));
  ASSERT_TRUE(ReadState(state));
  SpaceObject* back = ById(shipId);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->mass, 4200);
  EXPECT_EQ(back->hitReference, 77);
  const auto* b = static_cast<const ShipExt*>(back->ext);
  EXPECT_EQ(std::memcmp(b->orderWords, before.orderWords, sizeof before.orderWords), 0);
  EXPECT_EQ(std::memcmp(b->commandWords, before.commandWords, sizeof before.commandWords), 0);
  EXPECT_EQ(b->slowdownFactor, 0x8000);
  EXPECT_EQ(b->slowdownEnd, 9000u);
  EXPECT_EQ(b->drainBase, 30);
  EXPECT_EQ(b->drainRatio, 600);
  EXPECT_EQ(std::memcmp(&b->rotation, &before.rotation, sizeof before.rotation), 0);
  EXPECT_EQ(std::memcmp(&b->carriedMatrix, &before.carriedMatrix, sizeof before.carriedMatrix), 0);
  EXPECT_EQ(b->carriedPosition.x, 5);
  EXPECT_EQ(b->carriedPosition.y, -6);
  EXPECT_EQ(b->carriedPosition.z, 7);
  EXPECT_EQ(std::memcmp(b->tailWords, before.tailWords, sizeof before.tailWords), 0);
  EXPECT_EQ(b->threatDistances[0], 1681);
  EXPECT_EQ(b->avoidValue, 3);
  EXPECT_EQ(b->heldSpeedLimit, -1);
  EXPECT_EQ(b->tractorEventsOff, 1u);
  EXPECT_EQ(b->shieldDrainRate, 250);
  EXPECT_EQ(b->shieldDrainLeft, 900);
  EXPECT_EQ(b->turrets[1].stateWords[0], 11u);
  EXPECT_EQ(b->turrets[1].stateWords[2], 13u);
  // Read back and written again, the chunk is the same.
  EXPECT_EQ(WriteState(), state);

  struct Case {
    const char* what;
    size_t at;  // word to change
    uint32_t value;
  };
  // The chunk: the count, then per object its id and class; the ship comes second here.
  const uint32_t firstId = WordAt(state, 4);
  const Case kCases[] = {
      {"more records than objects", 0, 1000},
      {"an id no object has", 4, 0xFFFFFF},
      {"no id", 4, 0},
      {"another class", 8, firstId == shipId ? uint32_t(kClassAsteroid) : uint32_t(kClassShip)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string damaged = state;
    PutWord(damaged, c.at, c.value);
    EXPECT_FALSE(ReadState(damaged));
  }
  EXPECT_FALSE(ReadState(state.substr(0, state.size() - 2)));
}

// A beam fed by its laser keeps, through the simulation chunk, the laser it belongs to, its
// muzzle direction, its aim point's offset and the time until which it stays at its gun: read
// back, it is the same shot of the same laser. A chunk of the layout before it (no such words)
// still reads, with the shot let go of its laser.
TEST_F(SimulationState, ABeamKeepsItsLaserAimAndAttachTime) {
  SectorObject* sector = world_.Sector();
  SpaceObject* ship = world_.Add(kClassShip, sector);
  SpaceObject* laser = world_.Add(kClassLaser, ship);
  SpaceObject* shot = world_.Add(kClassBullet, sector);  // the last id: its record ends the chunk
  ASSERT_NE(laser, nullptr);
  ASSERT_NE(shot, nullptr);
  static_cast<LaserExt*>(laser->ext)->currentShot = shot;
  auto* b = static_cast<BulletExt*>(shot->ext);
  b->laser = laser;
  b->muzzleDirection = FixedVector{0, -30000, 57000, 0};
  b->aimOffset = FixedVector{12, -34, 56, 0};
  b->attachUntil = 4321;
  const uint32_t shotId = shot->id, laserId = laser->id;
  const std::string section = world_.Write();
  const std::string state = WriteState();
  ASSERT_GE(state.size(), 8u * 4);
  EXPECT_EQ(WordAt(state, state.size() - 8 * 4), laserId) << "the laser, after the shot's eight tail words";
  EXPECT_EQ(WordAt(state, state.size() - 4), 4321u);

  world_.EmptyKeepingEngine();
  ASSERT_TRUE(world_.Read(section));
  ASSERT_TRUE(ReadState(state));
  SpaceObject* backShot = ById(shotId);
  ASSERT_NE(backShot, nullptr);
  const auto* back = static_cast<const BulletExt*>(backShot->ext);
  EXPECT_EQ(back->laser.Get(), ById(laserId));
  EXPECT_EQ(static_cast<const LaserExt*>(ById(laserId)->ext)->currentShot.Get(), backShot);
  EXPECT_EQ(back->muzzleDirection.y, -30000);
  EXPECT_EQ(back->muzzleDirection.z, 57000);
  EXPECT_EQ(back->aimOffset.x, 12);
  EXPECT_EQ(back->aimOffset.z, 56);
  EXPECT_EQ(back->attachUntil, 4321u);
  EXPECT_EQ(WriteState(), state);

  const std::string before = state.substr(0, state.size() - 8 * 4);
  world_.EmptyKeepingEngine();
  ASSERT_TRUE(world_.Read(section));
  const ScopedSaveLayout fixed(kSaveLayoutFixed);
  ASSERT_TRUE(ReadState(before));
  EXPECT_EQ(static_cast<const BulletExt*>(ById(shotId)->ext)->laser.Get(), nullptr);
}
