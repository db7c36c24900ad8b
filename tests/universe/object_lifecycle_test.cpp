// Objects of every class from one-row tables, ids and their wrap, refused record kinds,
// destruction order and what it clears, emptying and tearing down the universe with take records,
// and instances freed under their objects.
#include "universe/object_lifecycle.h"

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "platform/heap.h"
#include "platform/huge_blocks.h"
#include "scene/body_cache.h"
#include "render/records/body_records.h"
#include "scene/cut_events.h"
#include "scene/cut_keys.h"
#include "scene/cut_reading.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/scene.h"
#include "scene/takes_jobs.h"
#include "script/text_database.h"
#include "lifecycle_world.h"
#include "universe/object_references.h"
#include "universe/universe_registry.h"

namespace {

constexpr uint32_t kFinal = 0x80000004;

class ObjectInit : public LifecycleWorld {
 protected:
  // One row for every class with a table, each naming body 40 + class; the sun's row has none.
  void OneRowPerClass() {
    for (int c = 0; c < kObjectClassCount; ++c) {
      if (c == kClassSector || c == kClassBodyObject) continue;
      ObjectTypeRecord* row = Rows(c, 1);
      row->bodyId = 40 + c;
      Body(40 + c, 3 * kFixedOne);
    }
    Rows(kClassSun, 1)->bodyId = 0;
    Body(27, kFixedOne);   // the missile model
    Body(31, kFixedOne);   // the sun's model
    Body(174, kFixedOne);  // the camera's model
    Body(99, kFixedOne);   // a body object's own body
  }
};

TEST_F(ObjectInit, EveryClassGetsItsFlagsBodyExtensionAndName) {
  OneRowPerClass();
  struct Case {
    int16_t objClass, subtype;
    uint32_t flags, flags2;
    bool ext;
    int32_t body;
    const char* name;
  };
  constexpr uint32_t b7 = kObjFlag2Bit7;
  const Case kCases[] = {
      {kClassBullet, 0, 0x40004801 | kFinal, 0, true, 40, "Unnamed Object"},
      {kClassBackground, 0, kFinal, 0, false, -1, "Unnamed Object"},
      {kClassSun, 0, 0x401 | kFinal, b7, true, 31, "Sun"},
      {kClassPlanet, 0, 0x801 | kFinal, b7, true, 44, "Planet"},
      {kClassDock, 0, 0x100000 | kFinal, b7, true, 45, "Unnamed Object"},
      {kClassFactory, 0, 0x100000 | kFinal, b7, true, 46, "Unnamed Object"},
      {kClassShip, 0, kFinal, 0, true, 47, "Unnamed Object"},
      {kClassLaser, 0, 0x1000800 | kFinal, 0, true, 48, "Unnamed Object"},
      {kClassShield, 0, 0x800 | kFinal, 0, true, 49, "Unnamed Object"},
      {kClassMissile, 0, 0x4000 | kFinal, 0, true, 27, "Unnamed Object"},
      {kClassWareFirst, 0, 0x800 | kFinal, 0, true, 51, "Unnamed Object"},
      {kClassAsteroid, 0, 0x20800 | kFinal, b7, true, 57, "Asteroid"},
      {kClassGate, 0, 0x100800 | kFinal, b7, true, 58, "Unnamed Object"},
      {kClassCamera, 5, 0xC01 | kFinal, 0, true, 174, "Camera"},
      {kClassSpecial, 0, 0x800 | kFinal, kObjFlag2Special, true, 60, "Unnamed Object"},
      {kClass21, 0, 0x401 | kFinal, b7, true, -1, "Unnamed Object"},
      {22, 0, kFinal, 0, false, -1, "Unnamed Object"},
      {23, 0, kFinal, 0, false, -1, "Unnamed Object"},
      {24, 0, kFinal, 0, false, -1, "Unnamed Object"},
      {kClassCockpit, 0, kFinal, 0, false, -1, "Unnamed Object"},
      {26, 0, kFinal, 0, false, -1, "Unnamed Object"},
      {kClassBodyObject, 99, 0xC01 | kFinal, kObjFlag2Bit29, false, 99, "Unnamed Object"},
      {kClassDebris, 0, 0x20800 | kFinal, kObjFlag2Bit29, true, 68, "Debris"},
      {kClassShipWreck, 0, 0x20800 | kFinal, kObjFlag2Bit29, true, 71, "Wreck"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.objClass);
    SpaceObject* o = Create(c.objClass, c.subtype);
    EXPECT_EQ(o->flags, c.flags);
    EXPECT_EQ(o->flags2 & ~kObjFlag2DetailManaged, c.flags2);
    EXPECT_EQ(o->ext != nullptr, c.ext);
    ASSERT_NE(o->instance.Get(), nullptr);
    EXPECT_EQ(o->shownInstance.Get(), o->instance.Get());
    EXPECT_EQ(o->instance.Get()->bodyId, c.body);
    EXPECT_TRUE(o->instance.Get()->flags2 & (1u << 6)) << "owner still none on the tree";
    EXPECT_STREQ(o->name, c.name);
    EXPECT_EQ(o->marker, kObjectMarker);
    EXPECT_EQ(o->owner, kNoOwner);
    EXPECT_EQ(o->radiusCopy, static_cast<uint32_t>(o->radius));
  }
}

TEST_F(ObjectInit, ClassSpecificFields) {
  OneRowPerClass();
  SpaceObject* camera = Create(kClassCamera, 5);
  EXPECT_EQ(camera->subtype, 0);
  EXPECT_EQ(static_cast<CameraExt*>(camera->ext)->words[3], 1u);

  TypeRowMutable(kClassMissile, 0)->missile.instanceKind = 0x10007;
  SpaceObject* missile = Create(kClassMissile, 0);
  EXPECT_EQ(missile->instance.Get()->word2, 7u) << "low half of the type's instance kind";
  EXPECT_EQ(missile->hull, gMaxHullContainer);
  EXPECT_EQ(static_cast<MissileExt*>(missile->ext)->launchedAt, 5000u);

  SpaceObject* sun = Create(kClassSun, 0);
  EXPECT_EQ(sun->radius, 110000000);
  EXPECT_EQ(sun->instance.Get()->flags & 0x104000u, 0x104000u);
  auto* lights = static_cast<SunExt*>(sun->ext);
  ASSERT_NE(lights->lightA.Get(), nullptr);
  ASSERT_NE(lights->lightB.Get(), nullptr);
  EXPECT_EQ(lights->lightA.Get()->flags & 0x820000u, 0x820000u);

  SpaceObject* body = Create(kClassBodyObject, 99);
  EXPECT_EQ(body->subtype, 99) << "a body object keeps its body id as subtype";

  TypeRowMutable(kClassFactory, 0)->station.innerPointZ = 0x1234;
  SpaceObject* factory = Create(kClassFactory, 0);
  auto* dock = static_cast<FactoryExt*>(factory->ext);
  EXPECT_EQ(dock->dock.words[kFactoryStationStateWord], kFactoryStationStateNew);
  EXPECT_EQ(dock->dock.innerPoint.z, 0x1234);
  ASSERT_NE(ObjectChildren(factory), nullptr);

  SpaceObject* ship = Create(kClassShip, 0);
  auto* ext = static_cast<ShipExt*>(ship->ext);
  EXPECT_EQ(ext->viewpoint, -1);
  EXPECT_EQ(ext->dockSlot, -1);
  EXPECT_EQ(ext->nextCheckAt, 5900u);
  EXPECT_EQ(ext->innerPoint.z, kShipInnerPointZ);

  Rows(kClassBackground, 1)->nameTextId = 12;
  SpaceObject* named = Create(kClassBackground, 0);
  EXPECT_STREQ(named->name, ReadText(35, 12)) << "a class 2 row that names its object is used";
}

// However it is made, a shot lives its lifetime plus its type's first derived value (a held
// shot's attach time), and a shot of a bursting type is marked to burst when it expires.
TEST_F(ObjectInit, AShotLivesItsLifetimeAndAttachTimeAndABurstingOneIsMarkedToBurst) {
  OneRowPerClass();
  struct Case {
    const char* what;
    uint32_t typeFlags;
    uint32_t expiresAt;
    uint32_t burstMarker;
  };
  const Case kCases[] = {
      {"a held shot", 0x2000, 5000 + 700 + 1000, 0},
      {"a bursting shot with a repair share", 0x1000 | 0x200, 5000 + 700, 1},
      {"a plain shot", 0, 5000 + 700, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    BulletType& type = TypeRowMutable(kClassBullet, 0)->bullet;
    type.flags = c.typeFlags;
    type.lifetime = 700;
    DeriveBulletImpactValues(&type, 0);
    SpaceObject* shot = Create(kClassBullet, 0);
    const auto* ext = static_cast<const BulletExt*>(shot->ext);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->expiresAt, c.expiresAt);
    EXPECT_EQ(ext->burstMarker, c.burstMarker);
  }
}

// A shot's body sounds at full volume out to 10000 units, whatever the body file said; the body of
// another class keeps its own distance.
TEST_F(ObjectInit, AShotsBodySoundsAtFullVolumeOutToItsFixedDistance) {
  OneRowPerClass();
  for (int32_t body : {40 + kClassBullet, 40 + kClassShip}) LoadBody(body)->sound.ints2[0] = -1;
  Create(kClassBullet, 0);
  Create(kClassShip, 0);
  EXPECT_EQ(LoadBody(40 + kClassBullet)->sound.ints2[0], 10000);
  EXPECT_EQ(LoadBody(40 + kClassShip)->sound.ints2[0], -1);
}

TEST_F(ObjectInit, SectorHasNoInstanceAndItsFlagsFollowTheSubtype) {
  SectorObject* first = Sector(0);
  SectorObject* other = Sector(3);
  EXPECT_EQ(first->instance.Get(), nullptr);
  EXPECT_EQ(first->radius, 0);
  EXPECT_STREQ(first->name, ReadText(35, 882));
  EXPECT_EQ(first->sectorFlags, kSectorFlagActiveWithPlayer);
  EXPECT_EQ(other->sectorFlags, 0u);
  EXPECT_EQ(first->sectorHull, kSectorHull);
  EXPECT_EQ(first->sectorLast, -1);
  EXPECT_NE(ObjectChildren(first), nullptr);
}

TEST_F(ObjectInit, SubtypeOutsideTheTableKeepsOnlyTheCommonFields) {
  OneRowPerClass();
  const int16_t kClasses[] = {kClassDock, kClassFactory, kClassShip, kClassBullet, kClassLaser, kClassDebris,
                              kClassWareFirst, kClassGate};
  for (int16_t objClass : kClasses) {
    for (int16_t subtype : {int16_t{1}, int16_t{-1}, int16_t{32767}}) {
      SCOPED_TRACE(testing::Message() << objClass << "/" << subtype);
      SpaceObject* o = Create(objClass, subtype);
      EXPECT_EQ(o->ext, nullptr);
      EXPECT_EQ(o->instance.Get(), nullptr);
      EXPECT_EQ(o->name, nullptr);
      EXPECT_EQ(o->flags, 0u);
      EXPECT_EQ(o->marker, kObjectMarker);
      EXPECT_EQ(o->owner, kNoOwner);
      EXPECT_NE(o->id, 0u) << "still created and linked";
    }
  }
}

TEST_F(ObjectInit, WreckTakesTheSizeOfItsIntactBody) {
  Rows(kClassShipWreck, 2);
  gObjectTypeTables[kClassShipWreck].rows[0].bodyId = 90;
  gObjectTypeTables[kClassShipWreck].rows[1].bodyId = 91;
  Body(90, 2 * kFixedOne, "ship_x_wreck");
  Body(91, 2 * kFixedOne, "plain_hulk");
  // The intact body is known by name: its id comes from the body name table.
  ASSERT_TRUE(AllocBodyDataTable());
  const int32_t intact = B3D_GetBodyID("ship_x");
  ASSERT_GE(intact, 0);
  Body(intact, 9 * kFixedOne, "ship_x");
  EXPECT_EQ(Create(kClassShipWreck, 0)->instance.Get()->size, 9 * kFixedOne);
  EXPECT_EQ(Create(kClassShipWreck, 1)->instance.Get()->size, 2 * kFixedOne);
  FreeAllObjects(&universe_);
  FreeBodyDataTable();
}

class ObjectLifecycle : public LifecycleWorld {};

TEST_F(ObjectLifecycle, IdsFollowEachOtherAndWrapPastIdsInUse) {
  Rows(kClassBackground, 1);
  SpaceObject* a = Create(kClassBackground, 0);
  SpaceObject* b = Create(kClassBackground, 0);
  EXPECT_EQ(a->id, 2u) << "the first key of a new table";
  EXPECT_EQ(b->id, a->id + 1);
  EXPECT_EQ(FindObjectById(&universe_, b->id), b);

  HashSetKeyCounter(universe_.idHash, 0x7FFFFFFD);
  SpaceObject* last = Create(kClassBackground, 0);
  SpaceObject* wrapped = Create(kClassBackground, 0);
  EXPECT_EQ(last->id, 0x7FFFFFFEu);
  EXPECT_EQ(wrapped->id, 1u);
  SpaceObject* next = Create(kClassBackground, 0);
  EXPECT_EQ(next->id, 4u) << "2 and 3 are still in use";
  EXPECT_EQ(TopLevelCount(), 5);
}

TEST_F(ObjectLifecycle, RecordKindMustFitTheClass) {
  Rows(kClassShip, 1);
  SpaceObject* common = AllocObjectRecord(kClassShip);
  EXPECT_EQ(CreateObject(common, MakeTypeWord(kClassSector, 0)), nullptr);
  EXPECT_EQ(common->marker, 0) << "left untouched";
  auto* sector = static_cast<SectorObject*>(AllocObjectRecord(kClassSector));
  CreateSector(sector, MakeTypeWord(kClassShip, 0));
  EXPECT_EQ(sector->marker, 0);
  EXPECT_EQ(TopLevelCount(), 0);
  FreeObjectRecord(common, kClassShip);
  FreeObjectRecord(sector, kClassSector);
}

int gLowMemoryCalls = 0;

// Records and extensions come from blocks that are handed out again after a free: a new one must
// start all zero whatever the one before it held, and a refused request gets the low-memory
// hook's one chance to make room, as every other allocation of the game does.
TEST_F(ObjectLifecycle, RecordsAndExtensionsStartZeroedAndGetTheLowMemoryRetry) {
  struct Case {
    int32_t objClass;
    size_t recordSize;
  };
  const Case kCases[] = {
      {kClassShip, sizeof(SpaceObject)},     {kClassSector, sizeof(SectorObject)}, {kClassDock, sizeof(SpaceObject)},
      {kClassBullet, sizeof(SpaceObject)},   {kClassCamera, sizeof(SpaceObject)},
  };
  auto allZero = [](const void* block, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < size; ++i)
      if (bytes[i] != 0) return false;
    return true;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.objClass);
    const auto objClass = static_cast<uint16_t>(c.objClass);
    const size_t extSize = ObjectExtensionSize(objClass);
    ASSERT_NE(extSize, 0u);
    for (int k = 0; k < 3; ++k) {
      SpaceObject* record = AllocObjectRecord(c.objClass);
      void* ext = AllocObjectExtension(objClass);
      ASSERT_TRUE(record && ext);
      std::memset(static_cast<void*>(record), 0xA5, c.recordSize);
      std::memset(ext, 0xA5, extSize);
      FreeObjectExtension(ext);
      FreeObjectRecord(record, c.objClass);
    }
    SpaceObject* record = AllocObjectRecord(c.objClass);
    void* ext = AllocObjectExtension(objClass);
    ASSERT_TRUE(record && ext);
    EXPECT_TRUE(allZero(record, c.recordSize));
    EXPECT_TRUE(allZero(ext, extSize));
    FreeObjectExtension(ext);
    FreeObjectRecord(record, c.objClass);
  }
  EXPECT_EQ(AllocObjectExtension(kClassBackground), nullptr) << "a class without an extension";

  SetLowMemoryHook([] { ++gLowMemoryCalls; });
  gLowMemoryCalls = 0;
  OsFailNextHeapRequests(1);
  SpaceObject* record = AllocObjectRecord(kClassShip);
  EXPECT_NE(record, nullptr) << "the retry after the hook";
  OsFailNextHeapRequests(1);
  void* ext = AllocObjectExtension(kClassShip);
  EXPECT_NE(ext, nullptr);
  EXPECT_EQ(gLowMemoryCalls, 2);
  FreeObjectExtension(ext);
  FreeObjectRecord(record, kClassShip);
  OsFailNextHeapRequests(2);
  EXPECT_EQ(AllocObjectRecord(kClassShip), nullptr);
  OsFailNextHeapRequests(2);
  EXPECT_EQ(AllocObjectExtension(kClassShip), nullptr);
  OsFailNextHeapRequests(0);
  SetLowMemoryHook(nullptr);
  EXPECT_EQ(gLowMemoryCalls, 4);
}

// The frame step walks a sector's objects in the order they were made, thousands a frame: ships
// made one after another must lie side by side, records with records and extensions with
// extensions, or every step of the walk waits on memory of its own. Under the address sanitizer
// they are the heap's own blocks, so its leak checker sees a lost one.
TEST_F(ObjectLifecycle, ShipsMadeInARowLieSideBySide) {
  if (!OsRecordBlocksSideBySide()) GTEST_SKIP() << "heap blocks under the address sanitizer";
  Rows(kClassShip, 1);
  constexpr int kShips = 64;
  std::vector<SpaceObject*> ships;
  for (int k = 0; k < kShips; ++k) ships.push_back(Create(kClassShip, 0));
  auto sideBySide = [&](auto part, size_t size) {
    int apart = 0;  // a new region may start once among them
    for (int k = 1; k < kShips; ++k) {
      const auto* a = reinterpret_cast<const char*>(part(ships[k - 1]));
      const auto* b = reinterpret_cast<const char*>(part(ships[k]));
      if (b < a + size || b >= a + size + 64) ++apart;
    }
    return apart;
  };
  EXPECT_LE(sideBySide([](SpaceObject* o) -> void* { return o; }, sizeof(SpaceObject)), 1);
  EXPECT_LE(sideBySide([](SpaceObject* o) { return o->ext; }, sizeof(ShipExt)), 1);
}

std::vector<InstanceRecord*>* gFreed = nullptr;

TEST_F(ObjectLifecycle, ContainerContentsGoFirstAndThePlayerLinkIsCleared) {
  Rows(kClassShip, 1)->bodyId = 5;
  Body(5, kFixedOne);
  SectorObject* sector = Sector();
  SpaceObject* carrier = Create(kClassShip, 0);
  carrier->flags |= kObjFlagContainer;
  SpaceObject* docked1 = Create(kClassShip, 0);
  SpaceObject* docked2 = Create(kClassShip, 0);
  ObjectListRemove(carrier);
  ObjectListAddTail(ObjectChildren(sector), carrier);
  carrier->parent = sector;
  for (SpaceObject* d : {docked1, docked2}) {
    ObjectListRemove(d);
    ObjectListAddTail(ObjectChildren(carrier), d);
    d->parent = carrier;
  }
  universe_.player = carrier;
  const InstanceRecord* order[] = {docked1->instance.Get(), docked2->instance.Get(), carrier->instance.Get()};
  const uint32_t ids[] = {docked1->id, docked2->id, carrier->id};

  std::vector<InstanceRecord*> freed;
  gFreed = &freed;
  SetFreedInstanceHook([](InstanceRecord* i) { gFreed->push_back(i); });
  DeleteObject(carrier);
  SetFreedInstanceHook(ObjectsForgetInstance);
  gFreed = nullptr;

  ASSERT_EQ(freed.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(freed[i], order[i]);
  EXPECT_EQ(universe_.player.Get(), nullptr);
  for (uint32_t id : ids) EXPECT_EQ(FindObjectById(&universe_, id), nullptr);
  EXPECT_EQ(ObjectListFirst(ObjectChildren(sector)), nullptr);
  EXPECT_EQ(HashCount(universe_.idHash), 1u) << "only the sector is left";
}

// A take record holding a created object and a take with two instance slots.
ObjTakeRecord* MakeTakeRecord(UniverseBlock* universe, SpaceObject* actor, uint32_t cutHandle) {
  auto* record = static_cast<ObjTakeRecord*>(MemCalloc(sizeof(ObjTakeRecord)));
  TakeRecord* take = TakeAlloc();
  record->take = take;
  take->cutHandle = cutHandle;
  take->instanceCount = 2;
  take->instances = static_cast<RecordRef<InstanceRecord>*>(
      MemAlloc(2 * sizeof(RecordRef<InstanceRecord>), MemCategoryFlags(kMemCatCut)));
  take->instances[0] = InstNamedByTake(actor ? actor->instance.Get() : nullptr);
  take->instances[1] = InstNamedByTake(B3D_InstAlloc());
  take->state = kTakeRunning;
  record->actors = static_cast<RecordRef<SpaceObject>*>(MemCalloc(2 * sizeof(RecordRef<SpaceObject>)));
  record->actors[0] = actor;
  record->key = HashInsertNewKey(universe->takeHash, reinterpret_cast<HashValue>(record));
  return record;
}

TEST_F(ObjectLifecycle, FreeAllObjectsLeavesNothingBehind) {
  Rows(kClassShip, 1)->bodyId = 5;
  Body(5, kFixedOne);
  SectorObject* sector = Sector();
  SpaceObject* ship = Create(kClassShip, 0);
  SpaceObject* actor = Create(kClassShip, 0);
  universe_.player = ship;
  ObjectListRemove(ship);
  ObjectListAddTail(ObjectChildren(sector), ship);
  ship->parent = sector;
  MakeTakeRecord(&universe_, actor, 0);
  MakeTakeRecord(&universe_, nullptr, 0);

  FreeAllObjects(&universe_);
  EXPECT_EQ(TopLevelCount(), 0);
  EXPECT_EQ(universe_.player.Get(), nullptr);
  EXPECT_EQ(HashCount(universe_.idHash), 0u);
  EXPECT_EQ(HashCount(universe_.takeHash), 0u);
  EXPECT_EQ(HashCount(engine_.engine().takeTable), 0u) << "the engine takes went with their records";
  // The sanitizer's leak check covers the records, actors arrays and take instances.
}

// Object destruction reaches the simulation's release only through the service the game binds.
// Without it (a program that binds none) emptying the universe still leaves no object behind:
// contents go with their container, and the player link, every id and every list link with their
// object, so the list walks end and nothing leaks.
TEST_F(ObjectLifecycle, WithoutTheBoundReleaseEmptyingTheUniverseStillLeavesNothingBehind) {
  Rows(kClassShip, 1);
  SectorObject* sector = Sector();
  SpaceObject* carrier = Create(kClassShip, 0);
  carrier->flags |= kObjFlagContainer;
  ObjectListRemove(carrier);
  ObjectListAddTail(ObjectChildren(sector), carrier);
  carrier->parent = sector;
  for (int i = 0; i < 2; ++i) {
    SpaceObject* docked = Create(kClassShip, 0);
    ObjectListRemove(docked);
    ObjectListAddTail(ObjectChildren(carrier), docked);
    docked->parent = carrier;
  }
  Create(kClassShip, 0);
  universe_.player = carrier;
  ASSERT_EQ(HashCount(universe_.idHash), 5u);

  const ObjectReferenceServices bound = GetObjectReferenceServices();
  SetObjectReferenceServices(nullptr);
  FreeAllObjects(&universe_);
  SetObjectReferenceServices(&bound);

  EXPECT_EQ(TopLevelCount(), 0);
  EXPECT_EQ(universe_.player.Get(), nullptr);
  EXPECT_EQ(HashCount(universe_.idHash), 0u);
}

TEST_F(ObjectLifecycle, DestroyUniverseTwiceOrWithoutTablesIsHarmless) {
  Rows(kClassBackground, 1);
  Create(kClassBackground, 0);
  DestroyUniverse(&universe_);
  EXPECT_EQ(universe_.idHash, nullptr);
  EXPECT_EQ(universe_.takeHash, nullptr);
  EXPECT_EQ(TopLevelCount(), 0);
  DestroyUniverse(&universe_);
  UniverseBlock bare{};
  ListInit(&bare.objects);
  DestroyUniverse(&bare);
  FreeAllObjects(&bare);
  DestroyUniverse(nullptr);
}

TEST_F(ObjectLifecycle, StoppingATakeWhoseCutIsGoneOnlyResetsItsState) {
  Rows(kClassShip, 1)->bodyId = 5;
  Body(5, kFixedOne);
  SpaceObject* actor = Create(kClassShip, 0);
  ObjTakeRecord* record = MakeTakeRecord(&universe_, actor, 77);  // no cut 77 is loaded
  ObjTakeStop(record);
  EXPECT_EQ(record->take.Get()->state, 0);
  EXPECT_EQ(record->take.Get()->instanceCount, 2);
  EXPECT_EQ(record->actors[0].Get(), actor);
  EXPECT_EQ(record->take.Get()->cutHandle, 77u);
  EXPECT_EQ(actor->marker, kObjectMarker) << "the actor lives on";
}

TEST_F(ObjectLifecycle, StoppingATakeDestroysItsActorsAndFreesItsInstancesAndCut) {
  Rows(kClassShip, 1)->bodyId = 5;
  Body(5, kFixedOne);
  SpaceObject* actor = Create(kClassShip, 0);
  SpaceObject* bystander = Create(kClassShip, 0);
  const uint32_t actorId = actor->id;
  CutRecord* cut = AllocCutRecord("take");
  ASSERT_NE(cut, nullptr);
  cut->handle = 300;
  HashInsert(engine_.engine().cutTable, cut->handle, reinterpret_cast<HashValue>(cut));
  ObjTakeRecord* record = MakeTakeRecord(&universe_, actor, cut->handle);

  ObjTakeStop(record);
  EXPECT_EQ(record->take.Get()->state, 0);
  EXPECT_EQ(record->take.Get()->instanceCount, 0);
  EXPECT_EQ(record->take.Get()->instances, nullptr);
  EXPECT_EQ(record->actors, nullptr);
  EXPECT_EQ(record->take.Get()->cutHandle, 0u);
  EXPECT_EQ(GetCutByHandle(300), nullptr);
  EXPECT_EQ(FindObjectById(&universe_, actorId), nullptr);
  EXPECT_EQ(TopLevelCount(), 1);
  EXPECT_EQ(ObjectListFirst(&universe_.objects), bystander);
  ObjTakeStop(record);  // a second stop finds no cut and only resets the state
  ObjTakeFree(record);
  EXPECT_EQ(HashCount(universe_.takeHash), 0u);
}

TEST_F(ObjectLifecycle, DestroyedActorLeavesTheTakeRecord) {
  Rows(kClassShip, 1)->bodyId = 5;
  Body(5, kFixedOne);
  SpaceObject* actor = Create(kClassShip, 0);
  ObjTakeRecord* record = MakeTakeRecord(&universe_, actor, 0);
  DeleteObject(actor);
  EXPECT_EQ(record->actors[0].Get(), nullptr);
  EXPECT_EQ(record->take.Get()->instances[0].Get(), nullptr) << "the freed instance left the take too";
}

TEST_F(ObjectLifecycle, InstanceFreedUnderItsObjectIsForgotten) {
  Rows(kClassSun, 1)->bodyId = 6;
  Body(6, kFixedOne);
  Rows(kClassShip, 1)->bodyId = 5;
  Body(5, kFixedOne);
  SectorObject* sector = Sector();
  SpaceObject* sun = Create(kClassSun, 0);
  SpaceObject* ship = Create(kClassShip, 0);
  ObjectListRemove(ship);
  ObjectListAddTail(ObjectChildren(sector), ship);
  ship->parent = sector;
  ship->carrierNode = sun->instance.Get();

  FreeInstance(ship->instance.Get());  // as a script's instance free does
  EXPECT_EQ(ship->instance.Get(), nullptr);
  EXPECT_EQ(ship->shownInstance.Get(), nullptr);
  FreeInstance(sun->instance.Get());
  EXPECT_EQ(sun->instance.Get(), nullptr);
  EXPECT_EQ(ship->carrierNode.Get(), nullptr);
  FreeInstance(static_cast<SunExt*>(sun->ext)->lightA.Get());
  EXPECT_EQ(static_cast<SunExt*>(sun->ext)->lightA.Get(), nullptr);
  // Destruction afterwards frees nothing twice (the sanitizer watches).
  DeleteObject(ship);
  DeleteObject(sun);
}

}  // namespace

// A started take plays its cut's note range on the take's own instance and on the object made
// for the other slot, and both keep the label; a label the cut does not name plays the whole
// path without the loop and leaves no label.
TEST_F(ObjectLifecycle, StartingATakePlaysTheLabelsRangeOnItsInstancesAndObjects) {
  Rows(kClassShip, 1)->bodyId = 5;
  Body(5, kFixedOne);
  SectorObject* sector = Sector();
  sector->scriptId = 42;
  SpaceObject* actor = Create(kClassShip, 0);
  ASSERT_NE(actor->instance.Get(), nullptr);
  static char startText[] = "start 3", endText[] = "LEND 3", speakText[] = "end speak 3";
  CutNote notes[] = {{100, startText}, {700, speakText}, {900, endText}};
  PathRecord paths[2]{};
  paths[0].noteCount = 3;
  paths[0].notes = notes;
  CutRecord cut{};
  cut.handle = 301;
  cut.pathCount = 2;
  cut.paths = paths;
  HashInsert(engine_.engine().cutTable, cut.handle, reinterpret_cast<HashValue>(&cut));
  ObjTakeRecord* record = MakeTakeRecord(&universe_, nullptr, cut.handle);
  record->actors[0] = actor;  // slot 0 plays on the object made for it
  record->take.Get()->instances[0] = nullptr;
  record->sector = sector;
  record->take.Get()->state = kTakeStopped;

  const FixedVector origin{1000, 2000, 3000, 0};
  const int32_t label = 3;
  EXPECT_TRUE(NodeStartPathJob(record, &origin, &label, false, nullptr));
  EXPECT_EQ(record->take.Get()->state, kTakeRunning);
  EXPECT_EQ(cut.originPosition.x, 1000);
  EXPECT_EQ(cut.originPosition.z, 3000);
  EXPECT_TRUE(cut.originFlags & kCutOriginGiven);
  InstanceRecord* own = record->take.Get()->instances[1].Get();
  for (InstanceRecord* instance : {own, actor->instance.Get()}) {
    EXPECT_EQ(instance->rangeStart, 100);
    EXPECT_EQ(instance->rangeEnd, 900) << "\"end speak 3\" ends nothing";
    EXPECT_TRUE(instance->jobFlags & kJobLoops) << "an \"lend\" range loops";
    EXPECT_TRUE(instance->jobFlags & kJobRangeAsGiven);
    EXPECT_EQ(instance->cutHandle, cut.handle);
    EXPECT_TRUE(instance->flags3 & kInst3Labelled);
    EXPECT_EQ(instance->label, 3);
  }
  EXPECT_EQ(own->pathNumber, 1);
  EXPECT_EQ(own->ownerScriptId, 42);
  EXPECT_EQ(own->scriptReceiver, 42);
  EXPECT_TRUE(actor->flags & kObjFlagCarried);

  const int32_t missing = 4;
  // The whole path, which has no keys: it ends as soon as it starts.
  EXPECT_FALSE(NodeStartPathJob(record, nullptr, &missing, false, nullptr));
  EXPECT_EQ(own->rangeStart, 0);
  EXPECT_EQ(own->rangeEnd, 0);
  EXPECT_FALSE(own->jobFlags & kJobLoops);
  EXPECT_FALSE(own->flags3 & kInst3Labelled) << "a label the cut lacks is not kept";

  record->take.Get()->cutHandle = 999;  // a cut that is not loaded starts nothing
  EXPECT_FALSE(NodeStartPathJob(record, &origin, &label, true, nullptr));
  // The cut is the test's own: out of the table before the take and its instance are freed.
  HashRemove(engine_.engine().cutTable, cut.handle);
  record->actors[0] = nullptr;
  ObjTakeFree(record);
}

// The take's own instances tell the sector's script what their cut says: the note at the start
// of the range as the take starts, the frames and later notes as the cut-scene step plays on.
TEST_F(ObjectLifecycle, ATakesCutEventsReachTheSectorsScript) {
  static std::vector<std::string>* heard = nullptr;
  std::vector<std::string> events;
  heard = &events;
  SetCutEventSink([](int32_t receiver, const char* text, int32_t value) {
    heard->push_back(std::to_string(receiver) + " " + text + " " + std::to_string(value));
  });
  SectorObject* sector = Sector();
  sector->scriptId = 42;
  static char opening[] = "event Opening", later[] = "event Docked";
  CutNote notes[] = {{0, opening}, {40, later}};
  PositionKey keys[2]{};
  keys[1].time = 1000;
  PathRecord paths[2]{};  // slot 1 is the take's own instance
  paths[1].noteCount = 2;
  paths[1].notes = notes;
  paths[1].positions = {2, keys};
  CutRecord cut{};
  cut.handle = 302;
  cut.pathCount = 2;
  cut.paths = paths;
  HashInsert(engine_.engine().cutTable, cut.handle, reinterpret_cast<HashValue>(&cut));
  ObjTakeRecord* record = MakeTakeRecord(&universe_, nullptr, cut.handle);
  record->sector = sector;
  record->take.Get()->state = kTakeStopped;

  EXPECT_TRUE(NodeStartPathJob(record, nullptr, nullptr, false, nullptr));
  EXPECT_EQ(events, (std::vector<std::string>{"42 Opening 0"}));
  gSystem->gameTime += 50;
  UpdateCutScenes();
  EXPECT_EQ(events, (std::vector<std::string>{"42 Opening 0", "42 frame 1", "42 frame 2", "42 Docked 0"}));

  HashRemove(engine_.engine().cutTable, cut.handle);
  ObjTakeFree(record);
  SetCutEventSink(nullptr);
  heard = nullptr;
}
