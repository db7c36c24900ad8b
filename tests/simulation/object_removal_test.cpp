/*
 * Checks what removing an object does to the rest of the universe, and how objects move into
 * containers. Removal covers clearing every reference other objects hold to it, even inside
 * containers, and telling scripted dependants instead of releasing them. It also covers releasing
 * tractor beams, freeing instances once, waking waiting tasks with 8, and dropping name memory and
 * ids. RemovalTest points the wait row's resume hook and the cockpits-forget hook at file-scope
 * vectors, so tests compare wakes and forgotten objects in call order. Script frees inside a
 * UniverseGuardScope are checked to act at once but finish at scope end. WholeUniverseFreeTest
 * checks that FreeAllObjects yields the same log as deleting the list head repeatedly.
 */
#include "simulation/object_removal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hit_world.h"
#include "scene/instance.h"
#include "render/records/instance_records.h"
#include "scene/instance_tree.h"
#include "script/engine.h"
#include "script/tasks.h"
#include "simulation/order_modes.h"
#include "simulation/tractor_beams.h"
#include "simulation/universe_guard.h"
#include "universe/object_lifecycle.h"
#include "universe/universe_frame.h"

namespace {

using Wake = std::pair<uint32_t, int32_t>;
// Plain-function hooks carry no user data, so these point at the fixture's vectors; they are set
// in SetUp and nulled in TearDown, so a hook call is only valid while a test runs.
std::vector<Wake>* gWakes = nullptr;
std::vector<const SpaceObject*>* gForgotten = nullptr;

// Installed as the resume hook of module row kWaitRow: each wake appends its (handle, value) pair,
// so tests compare whole wake sequences in order.
int32_t RecordWake(uint32_t handle, int32_t value) {
  gWakes->push_back({handle, value});
  return 0;
}

class RemovalTest : public HitWorld {
 protected:
  // Objects and turrets whose moduleNo is this row have their wakes captured by RecordWake.
  static constexpr uint32_t kWaitRow = 6;
  // Body id given to ship type row 0 by the laser test and matched by its component entry.
  static constexpr int32_t kShipBody = 500;

  void SetUp() override {
    HitWorld::SetUp();
    // Two ship type rows: Ship(1) in the laser test relies on row 1 keeping a body without laser
    // places.
    ShipRows(2);
    for (int c : {kClassFactory, kClassGate, kClassLaser, kClassBullet, kClassMissile, kClassAsteroid, kClassCamera}) {
      Rows(c, 1);
    }
    // Replaces the row's resume hook for the whole test, so any wake routed to this row lands in
    // wakes_.
    engine_->modules[kWaitRow].resumeInt = RecordWake;
    // Tasks are woken only while a script is loaded.
    if (!engine_->scriptName) {
      // Borrows the fixture's buffer; the flag makes TearDown detach it before the engine is torn
      // down.
      engine_->scriptName = scriptName_;
      borrowedName_ = true;
    }
    gWakes = &wakes_;
    gForgotten = &forgotten_;
    // The lambda captures nothing, so it converts to a plain function pointer and reaches the
    // vector through gForgotten.
    SetCockpitsForgetHook([](const SpaceObject* o) { gForgotten->push_back(o); });
  }

  void TearDown() override {
    SetCockpitsForgetHook(nullptr);
    gWakes = nullptr;
    gForgotten = nullptr;
    // The laser test points this table at a stack entry; resetting it keeps the pointer from
    // outliving that test.
    gComponentTable = {};
    if (borrowedName_) engine_->scriptName = nullptr;  // not the engine's to free
    HitWorld::TearDown();
  }

  SpaceObject* Rock() { return Create(kClassAsteroid, 0); }
  // True only while the id still maps to this very record, so a freed id or a reused record both
  // read as dead.
  bool Alive(SpaceObject* o, uint32_t id) { return FindObjectById(&universe_, id) == o; }

  std::vector<Wake> wakes_;
  std::vector<const SpaceObject*> forgotten_;
  char scriptName_[8] = "game";
  bool borrowedName_ = false;
};

TEST_F(RemovalTest, DependantsAreReleasedOrToldWhereverTheyLie) {
  // A <- B <- C, with C inside a factory: children of every container are walked.
  struct Case {
    const char* name;
    bool bScripted, cScripted;
    bool bRemoved, cRemoved;
    std::vector<std::string> told;  // "B" / "C", in order
  };
  // B links to A and C to B. A scripted dependant is only sent an event and keeps its link to
  // whatever links to it, which stops the chain there.
  const Case kCases[] = {
      {"no scripts: the chain goes", false, false, true, true, {}},
      {"scripted B is only told", true, false, false, false, {"B"}},
      {"scripted C is told when B goes", false, true, true, false, {"C"}},
  };
  for (const Case& c : kCases) {
    events_.clear();
    forgotten_.clear();
    SpaceObject* factory = Create(kClassFactory, 0);
    SpaceObject* a = Rock();
    SpaceObject* b = Rock();
    SpaceObject* cc = Rock();
    // C sits in the factory's child list, not the top-level list, so the release must walk
    // container children to find it.
    ASSERT_EQ(MoveObjectIntoContainer(factory, cc), 1) << c.name;
    b->linkedObject = a;
    cc->linkedObject = b;
    if (c.bScripted) Listen(b);
    if (c.cScripted) Listen(cc);
    ReleaseObjectReferences(a, 0);
    EXPECT_EQ((b->flags & kObjFlagRemoving) != 0, c.bRemoved) << c.name;
    EXPECT_EQ((cc->flags & kObjFlagRemoving) != 0, c.cRemoved) << c.name;
    // B's link to A is cleared in every case, whether B is released or only told.
    EXPECT_EQ(b->linkedObject.Get(), nullptr) << c.name;
    // C's link to B goes only when B itself is released; a scripted B stays in place and C keeps
    // pointing at it.
    EXPECT_EQ(cc->linkedObject.Get(), c.bRemoved ? nullptr : b) << c.name;
    std::vector<std::string> told;
    for (const ObjectEventRecord& e : events_) {
      // Every notification has the same shape: event name, two arguments, 19 then 0.
      EXPECT_EQ(e.name, "SelfDestruct") << c.name;
      EXPECT_EQ(e.argCount, 2) << c.name;
      EXPECT_EQ(e.a, 19) << c.name;
      EXPECT_EQ(e.b, 0) << c.name;
      told.push_back(e.objectId == b->id ? "B" : "C");
    }
    EXPECT_EQ(told, c.told) << c.name;
    // The cockpits forget the object and every dependant released with it.
    std::vector<const SpaceObject*> gone{a};
    if (c.bRemoved) gone.push_back(b);
    if (c.cRemoved) gone.push_back(cc);
    // The forgotten list lists A first, then the dependants in release order; a dependant that is
    // only told is not forgotten.
    EXPECT_EQ(forgotten_, gone) << c.name;
    // Marks all three as removing whatever the case did, before the next case builds new objects.
    for (SpaceObject* o : {a, b, cc}) o->flags |= kObjFlagRemoving;
  }
}

TEST_F(RemovalTest, EveryKindOfReferenceIsClearedInsideContainersToo) {
  // keep=1 keeps owner-style links (shooter, launcher); keep=0 clears them too; every other
  // reference is cleared either way.
  for (int32_t keep : {0, 1}) {
    SCOPED_TRACE(keep ? "owners kept" : "owners cleared");
    SpaceObject* removed = Ship();
    SpaceObject* other = Rock();
    SpaceObject* factory = Create(kClassFactory, 0);
    // A ship inside the factory, with its threats and a turret's target.
    SpaceObject* ship = Ship();
    ASSERT_EQ(MoveObjectIntoContainer(factory, ship), 1);
    ShipExt* s = ExtOf(ship);
    s->commandObject = removed;
    s->threatCount = 3;
    // Removing the middle threat compacts the array: from (other 10, removed 20, other 30) to
    // (other 10, other 30), count 2, and slot 2 is cleared.
    s->threats[0] = other, s->threatDistances[0] = 10;
    s->threats[1] = removed, s->threatDistances[1] = 20;
    s->threats[2] = other, s->threatDistances[2] = 30;
    s->turrets[3].targetObject = removed;
    s->turrets[4].targetObject = other;
    SpaceObject* shot = Create(kClassBullet, 0);
    auto* bullet = static_cast<BulletExt*>(shot->ext);
    // Only shooter survives keep=1; firedBy and hitObject go in both passes.
    bullet->shooter = bullet->firedBy = bullet->hitObject = removed;
    SpaceObject* missile = Create(kClassMissile, 0);
    auto* m = static_cast<MissileExt*>(missile->ext);
    m->launcher = m->target = removed;
    SpaceObject* laser = Create(kClassLaser, 0);
    static_cast<LaserExt*>(laser->ext)->currentShot = removed;
    auto* f = static_cast<FactoryExt*>(factory->ext);
    f->linkedFactory = removed;
    SpaceObject* gate = Create(kClassGate, 0);
    static_cast<GateExt*>(gate->ext)->slotShips[3] = removed;
    SpaceObject* camera = Create(kClassCamera, 0);
    static_cast<CameraExt*>(camera->ext)->followedObject = removed;
    other->carrier = removed;
    // Any non-null pointer will do, since the release only checks and clears it.
    other->carrierNode = reinterpret_cast<InstanceRecord*>(&other->link);  // any node: only compared
    other->flags |= kObjFlagCarried;

    ReleaseObjectReferences(removed, keep);

    EXPECT_EQ(s->commandObject.Get(), nullptr);
    ASSERT_EQ(s->threatCount, 2);
    EXPECT_EQ(s->threats[0].Get(), other);
    EXPECT_EQ(s->threatDistances[1], 30);
    EXPECT_EQ(s->threats[2].Get(), nullptr);
    EXPECT_EQ(s->turrets[3].targetObject.Get(), nullptr);
    EXPECT_EQ(s->turrets[4].targetObject.Get(), other);
    EXPECT_EQ(bullet->shooter.Get(), keep ? removed : nullptr);
    EXPECT_EQ(bullet->firedBy.Get(), nullptr);
    EXPECT_EQ(bullet->hitObject.Get(), nullptr);
    EXPECT_EQ(m->launcher.Get(), keep ? removed : nullptr);
    EXPECT_EQ(m->target.Get(), nullptr);
    EXPECT_EQ(static_cast<LaserExt*>(laser->ext)->currentShot.Get(), nullptr);
    EXPECT_EQ(f->linkedFactory.Get(), nullptr);
    EXPECT_EQ(static_cast<GateExt*>(gate->ext)->slotShips[3].Get(), nullptr);
    EXPECT_EQ(static_cast<CameraExt*>(camera->ext)->followedObject.Get(), nullptr);
    EXPECT_EQ(other->carrier.Get(), nullptr);
    EXPECT_EQ(other->carrierNode.Get(), nullptr);
    EXPECT_EQ(other->flags & kObjFlagCarried, 0u);
    // Drops the links keep=1 left pointing at removed, so no record refers to it after this pass.
    bullet->shooter = nullptr;
    m->launcher = nullptr;
  }
}

TEST_F(RemovalTest, RemovalLetsGoOfTractorBeamsAndTellsAfterwards) {
  SpaceObject* holder = Ship();
  SpaceObject* held = Ship();
  Listen(held);
  TractorConnect(holder, held, 0, 0, 0);
  ASSERT_EQ(held->tractorAux.Get(), holder);
  // The handler sees every link already cleared.
  bool consistent = false;
  // Runs inside the release; it records whether both sides of the beam were already cleared when
  // the held ship was told.
  onEvent_ = [&](SpaceObject* o, const char* name) {
    if (o == held && std::string(name) == "SetTractorTarget") {
      consistent = held->tractorAux.Get() == nullptr && holder->tractorTarget.Get() == nullptr;
    }
  };
  ReleaseObjectReferences(holder, 0);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].name, "SetTractorTarget");
  EXPECT_TRUE(consistent);
  // Release sets the held ship's speed limit back to -1.
  EXPECT_EQ(ExtOf(held)->heldSpeedLimit, -1);
}

TEST_F(RemovalTest, MovingIntoAContainer) {
  SectorObject* sector = Sector();
  SpaceObject* carrier = Ship();
  SpaceObject* shooter = Ship();
  SpaceObject* hunter = Ship();
  SpaceObject* shot = Create(kClassBullet, 0);
  // All four start in the sector, so each later move is out of a sector into a ship.
  for (SpaceObject* o : {carrier, shooter, hunter, shot}) ASSERT_EQ(MoveObjectIntoContainer(sector, o), 1);
  static_cast<BulletExt*>(shot->ext)->shooter = shooter;
  ExtOf(hunter)->commandObject = shooter;

  // A shot keeps its shooter when the shooter only changes container; a hunter loses its prey.
  ASSERT_EQ(MoveObjectIntoContainer(carrier, shooter), 1);
  EXPECT_EQ(shooter->parent, carrier);
  EXPECT_EQ(ObjectListFirst(ObjectChildren(carrier)), shooter);
  EXPECT_EQ(static_cast<BulletExt*>(shot->ext)->shooter.Get(), shooter);
  EXPECT_EQ(ExtOf(hunter)->commandObject.Get(), nullptr);
  // An object that holds no objects takes none.
  EXPECT_EQ(MoveObjectIntoContainer(shot, hunter), 0);
  EXPECT_EQ(hunter->parent, sector);

  // A ship capturing something is woken with 1 when it arrives; other orders are not.
  struct Case {
    const char* name;
    int32_t mode;
    std::vector<Wake> wakes;
  };
  // Only OM_CAPTURE wakes the carrier's task, with value 1 under its handle 42; OM_ATTACK wakes
  // nothing.
  const Case kCases[] = {{"capturing", OM_CAPTURE, {{42, 1}}}, {"attacking", OM_ATTACK, {}}};
  for (const Case& c : kCases) {
    wakes_.clear();
    ShipSetOrderMode(carrier, c.mode);
    carrier->moduleNo = kWaitRow;
    carrier->moduleHandle = 42;
    SpaceObject* ware = Rock();
    EXPECT_EQ(MoveObjectIntoContainer(carrier, ware), 1) << c.name;
    EXPECT_EQ(wakes_, c.wakes) << c.name;
  }
}

TEST_F(RemovalTest, ALaserNeedsAFreePlace) {
  TypeRowMutable(kClassShip, 0)->bodyId = kShipBody;
  // With this entry a ship of body kShipBody takes two lasers and refuses a third, as the moves
  // below show.
  ComponentEntry entry{kShipBody, 2, nullptr};
  gComponentTable.kinds[kComponentKindLaser] = {1, &entry};
  SpaceObject* ship = Ship();
  SpaceObject* lasers[3] = {Create(kClassLaser, 0), Create(kClassLaser, 0), Create(kClassLaser, 0)};
  // A rock uses no laser place, so the two lasers still fit after it.
  EXPECT_EQ(MoveObjectIntoContainer(ship, Rock()), 1);  // other objects take no place
  EXPECT_EQ(MoveObjectIntoContainer(ship, lasers[0]), 1);
  EXPECT_EQ(MoveObjectIntoContainer(ship, lasers[1]), 1);
  EXPECT_EQ(MoveObjectIntoContainer(ship, lasers[2]), 0);
  // A refused laser is left unparented.
  EXPECT_EQ(lasers[2]->parent, nullptr);
  // A ship whose body has no laser places takes no laser.
  SpaceObject* bare = Ship(1);
  EXPECT_EQ(MoveObjectIntoContainer(bare, lasers[2]), 0);
}

// The instances an object frees with itself (its own, a shot's light, a sun's two lights, a
// planet's light) are each freed once, wherever they hang: one that is the object's own instance,
// or both of a sun's lights at once, or one in the object's own tree goes with that one; one
// hung under something else is freed on its own and leaves that holder.
TEST_F(RemovalTest, AnObjectsInstancesAreFreedOnceWhereverTheyHang) {
  // The engine is started before any B3D_InstAlloc call below.
  StartEngine();
  Rows(kClassSun, 1);
  Rows(kClassPlanet, 1);
  enum Hung { kOwnInstance, kUnderOwnInstance, kElsewhere };
  struct Case {
    const char* what;
    int32_t objClass;
    Hung hung;
  };
  const Case kCases[] = {
      {"shot, light its own instance", kClassBullet, kOwnInstance},
      {"shot, light in its own tree", kClassBullet, kUnderOwnInstance},
      {"shot, light hung elsewhere", kClassBullet, kElsewhere},
      {"sun, both lights its own instance", kClassSun, kOwnInstance},
      {"sun, both lights in its own tree", kClassSun, kUnderOwnInstance},
      {"sun, both lights one instance hung elsewhere", kClassSun, kElsewhere},
      {"planet, light its own instance", kClassPlanet, kOwnInstance},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SpaceObject* o = Create(c.objClass, 0);
    ASSERT_NE(o->ext, nullptr);
    // An object created without an instance gets a fresh one, used as both its shown and its own
    // instance.
    if (!o->instance) o->shownInstance = o->instance = B3D_InstAlloc();
    InstanceRecord* holder = B3D_InstAlloc();
    // In kOwnInstance the light is the object's own instance, so the object holds the same record
    // under two names.
    InstanceRecord* light = c.hung == kOwnInstance ? o->instance.Get() : B3D_InstAlloc();
    if (c.hung != kOwnInstance) {
      // kElsewhere hangs the light under an unrelated holder; kUnderOwnInstance hangs it inside
      // the object's own tree.
      ASSERT_TRUE(B3D_InstAddToInst(light, c.hung == kElsewhere ? holder : o->instance.Get()));
    }
    if (c.objClass == kClassBullet) {
      static_cast<BulletExt*>(o->ext)->attachedInstance = light;
    } else if (c.objClass == kClassSun) {
      auto* sun = static_cast<SunExt*>(o->ext);
      // The sun's existing lights are freed first, then both slots point at the same light, which
      // must still be freed only once.
      for (RecordRef<InstanceRecord>* made : {&sun->lightA, &sun->lightB}) {
        InstanceRecord* old = made->Get();
        made->Clear();
        if (old) FreeInstance(old);
        *made = light;
      }
    } else {
      auto* planet = static_cast<PlanetExt*>(o->ext);
      InstanceRecord* old = planet->light.Get();
      planet->light.Clear();
      if (old) FreeInstance(old);
      planet->light = light;
    }
    DeleteObject(o);
    // An elsewhere-hung light must have left the holder when freed; in the other cases the holder
    // never had children.
    EXPECT_TRUE(ListIsEmpty(&holder->children));
    // The holder belongs to the test, not the object, so it is freed separately.
    FreeInstance(holder);
  }
}

TEST_F(RemovalTest, FreeingWakesTheObjectsTaskAndEveryTurretTaskWith8) {
  SpaceObject* ship = Ship();
  ship->moduleNo = kWaitRow;
  ship->moduleHandle = 70;
  ShipExt* s = ExtOf(ship);
  s->turrets[0].moduleNo = kWaitRow;
  s->turrets[0].handle = 71;
  s->turrets[4].moduleNo = kWaitRow;
  s->turrets[4].handle = 72;
  UniverseRecordDelete(ship, 1);
  // The object's task wakes first, then the turrets in slot order, each with 8.
  EXPECT_EQ(wakes_, (std::vector<Wake>{{70, 8}, {71, 8}, {72, 8}}));
}

// A script's free inside a stretch wakes the same tasks at once, before the stretch ends: a save
// written in between must not keep a task waiting on an object that is gone. The tasks of a ship
// inside a freed container wake with it, and the queued free's finish wakes nobody twice.
TEST_F(RemovalTest, AScriptsFreeInsideAStretchWakesTheTasksAtOnce) {
  // The second pass frees a factory holding the ship, so the ship's tasks must wake through the
  // container.
  for (const bool inContainer : {false, true}) {
    SCOPED_TRACE(inContainer ? "a ship inside a freed factory" : "a freed ship");
    wakes_.clear();
    SpaceObject* ship = Ship();
    ship->moduleNo = kWaitRow;
    ship->moduleHandle = 70;
    ExtOf(ship)->turrets[2].moduleNo = kWaitRow;
    ExtOf(ship)->turrets[2].handle = 71;
    SpaceObject* freed = ship;
    if (inContainer) {
      freed = Create(kClassFactory, 0);
      ASSERT_EQ(MoveObjectIntoContainer(freed, ship), 1);
    }
    {
      // Frees inside this scope are queued; the scope's end finishes them.
      UniverseGuardScope guard;
      FreeObjectForScript(freed);
      EXPECT_EQ(wakes_, (std::vector<Wake>{{70, 8}, {71, 8}})) << "woken at the free";
    }
    // Finishing the queued free at scope end adds no second wake.
    EXPECT_EQ(wakes_, (std::vector<Wake>{{70, 8}, {71, 8}})) << "and only once";
  }
}

TEST_F(RemovalTest, AnObjectsNameCountsInTheUniversesNameMemoryUntilItIsFreed) {
  const uint32_t bytes = universe_.nameBytes;
  const uint32_t count = universe_.nameCount;
  SpaceObject* factory = Create(kClassFactory, 0);
  SpaceObject* rock = Rock();
  ASSERT_NE(factory->name, nullptr);
  ASSERT_NE(rock->name, nullptr);
  // Both Create calls give names, and their lengths are added to nameBytes.
  const auto length = static_cast<uint32_t>(std::strlen(factory->name) + std::strlen(rock->name));
  EXPECT_EQ(universe_.nameBytes, bytes + length);
  EXPECT_EQ(universe_.nameCount, count + 2);
  ObjSetName(rock, "Tumbling Rock");
  // Renaming swaps the old length for the new one: the rock's name is now 13 bytes.
  EXPECT_EQ(universe_.nameBytes, bytes + std::strlen(factory->name) + 13);
  ASSERT_EQ(MoveObjectIntoContainer(factory, rock), 1);
  // Deleting the container frees the rock and its name too, so both counters return to their
  // starting values.
  UniverseRecordDelete(factory, 1);  // the rock goes with its container
  EXPECT_EQ(universe_.nameBytes, bytes);
  EXPECT_EQ(universe_.nameCount, count);
}

TEST_F(RemovalTest, EveryFreeingPathTakesTheIdOutOnce) {
  HashTable* ids = universe_.idHash;
  SpaceObject* keeper = Rock();  // must stay findable throughout
  const uint32_t keeperId = keeper->id;

  const uint32_t before = HashCount(ids);
  SpaceObject* plain = Rock();
  const uint32_t plainId = plain->id;
  UniverseRecordDelete(plain, 1);
  EXPECT_EQ(HashCount(ids), before);
  EXPECT_EQ(FindObjectById(&universe_, plainId), nullptr);

  SpaceObject* factory = Create(kClassFactory, 0);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(MoveObjectIntoContainer(factory, Rock()), 1);
  // Three new ids: the factory and its two rocks.
  EXPECT_EQ(HashCount(ids), before + 3);
  UniverseRecordDelete(factory, 1);
  EXPECT_EQ(HashCount(ids), before);

  SpaceObject* deferred = Rock();
  const uint32_t deferredId = deferred->id;
  {
    UniverseGuardScope guard;
    FreeObjectForScript(deferred);
    // The id leaves the hash at the free, though the record itself waits for the scope's end.
    EXPECT_EQ(HashCount(ids), before);  // out at once, so scripts no longer find it
    // Repeating the free of an already queued object leaves exactly one queue entry.
    FreeObjectForScript(deferred);      // a second free changes nothing
    EXPECT_EQ(QueuedObjectCount(), 1);
  }
  // Leaving the scope runs the queued free and empties the queue.
  EXPECT_EQ(QueuedObjectCount(), 0);
  EXPECT_EQ(HashCount(ids), before);
  EXPECT_EQ(FindObjectById(&universe_, deferredId), nullptr);
  EXPECT_TRUE(Alive(keeper, keeperId));
}

TEST_F(RemovalTest, HandlerFreeingTheNextObjectDuringTheReleaseIsDeferred) {
  // A goes; B and C (next in the top-level list) depend on it and have scripts. B's handler frees
  // C: the free waits until the release is over, and C is not told on freed memory.
  SpaceObject* a = Rock();
  SpaceObject* b = Rock();
  SpaceObject* c = Rock();
  SpaceObject* watcher = Ship();
  for (SpaceObject* o : {b, c}) {
    o->linkedObject = a;
    Listen(o);
  }
  // The watcher refers to C, freed by B's handler, and to A, the released object; both must end
  // cleared.
  ExtOf(watcher)->commandObject = c;
  ExtOf(watcher)->threats[0] = a;
  ExtOf(watcher)->threatCount = 1;
  const uint32_t cId = c->id;
  // The handler runs while the release is still walking, and frees C, which is the next object in
  // the walk.
  onEvent_ = [&](SpaceObject* o, const char*) {
    if (o == b) FreeObjectForScript(c);
  };
  a->flags |= kObjFlagRemoving;
  ReleaseObjectReferences(a, 0);
  // Only B is told: C's free takes it out of the walk before its turn.
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].objectId, b->id);
  EXPECT_EQ(FindObjectById(&universe_, cId), nullptr);
  // With no guard scope the free queued during the release is finished once the release returns.
  EXPECT_EQ(QueuedObjectCount(), 0);
  EXPECT_EQ(ExtOf(watcher)->commandObject.Get(), nullptr);
  // The threat on A is dropped, leaving a count of 0.
  EXPECT_EQ(ExtOf(watcher)->threatCount, 0);
  EXPECT_EQ(b->linkedObject.Get(), nullptr);
}

TEST_F(RemovalTest, HandlerFreeingTheObjectBeingFreedIsIgnored) {
  SpaceObject* a = Rock();
  SpaceObject* b = Rock();
  b->linkedObject = a;
  Listen(b);
  const uint32_t aId = a->id;
  // The handler runs during A's own deletion and tries to free A again; that second free is
  // ignored, and the queue stays empty.
  onEvent_ = [&](SpaceObject*, const char*) { FreeObjectForScript(FindObjectById(&universe_, aId)); };
  UniverseRecordDelete(a, 1);
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_EQ(QueuedObjectCount(), 0);
  EXPECT_EQ(FindObjectById(&universe_, aId), nullptr);
}

TEST_F(RemovalTest, ALongChainOfScriptlessDependantsIsReleased) {
  // A hundred thousand scriptless links, each depending on the one before, all released by one
  // call on the root.
  constexpr int kChain = 100000;
  SpaceObject* root = Rock();
  std::vector<SpaceObject*> chain;
  chain.reserve(kChain);
  SpaceObject* previous = root;
  for (int i = 0; i < kChain; ++i) {
    SpaceObject* o = AllocObjectRecord(kClassBodyObject);
    ASSERT_EQ(CreateObject(o, MakeTypeWord(kClassBodyObject, 0)), o);
    o->linkedObject = previous;
    chain.push_back(o);
    previous = o;
  }
  ReleaseObjectReferences(root, 0);
  for (SpaceObject* o : chain) {
    ASSERT_NE(o->flags & kObjFlagRemoving, 0u);
    ASSERT_EQ(o->linkedObject.Get(), nullptr);
  }
  // Freed here without the per-object walk the universe's teardown would make for each.
  for (SpaceObject* o : chain) {
    // Undoes by hand what creation set up: the id entry, the name, the list link, then the record.
    HashRemove(universe_.idHash, o->id);
    o->name = FreeString(o->name);
    ObjectListRemove(o);
    FreeObjectRecord(o, kClassBodyObject);
  }
}

// Freeing the whole universe at once must do what freeing its objects one by one does: the same
// events in the same order, each seen with the same references left in the universe, the same
// tasks woken and objects forgotten, even when a handler sets a new reference or frees an object
// meanwhile.
class WholeUniverseFreeTest : public RemovalTest {
 protected:
  // A universe of dependants (told and released), a tractor link, a container and references of
  // every kind running forward and back through the list.
  void Build() {
    // Objects a through shot get creation indices 0 to 12. Indices, not pointers, let the two runs
    // be compared.
    created_.clear();
    auto add = [&](SpaceObject* o) {
      created_.push_back(o);
      return o;
    };
    SpaceObject* a = add(Rock());
    SpaceObject* b = add(Rock());
    SpaceObject* c = add(Rock());
    SpaceObject* d = add(Rock());
    SpaceObject* holder = add(Ship());
    SpaceObject* held = add(Ship());
    SpaceObject* factory = add(Create(kClassFactory, 0));
    SpaceObject* inner = add(Ship());
    SpaceObject* watcher = add(Ship());
    SpaceObject* e = add(Rock());
    SpaceObject* f = add(Rock());
    SpaceObject* missile = add(Create(kClassMissile, 0));
    SpaceObject* shot = add(Create(kClassBullet, 0));
    // B is a scripted dependant of A; C, carried by holder, is a scriptless dependant of A, and D
    // depends on C.
    b->linkedObject = a;
    Listen(b);
    c->carrier = holder;
    c->flags |= kObjFlagCarried;
    c->linkedObject = a;
    d->linkedObject = c;
    TractorConnect(holder, held, 0, 0, 0);
    Listen(held);
    ASSERT_EQ(MoveObjectIntoContainer(factory, inner), 1);
    // References that point forward in the list (to objects created later) as well as back.
    static_cast<FactoryExt*>(factory->ext)->linkedFactory = e;
    ExtOf(inner)->commandObject = a;
    ExtOf(inner)->threats[0] = watcher;
    ExtOf(inner)->threats[1] = f;
    ExtOf(inner)->threatCount = 2;
    ExtOf(inner)->turrets[2].targetObject = f;
    ExtOf(watcher)->commandObject = f;
    ExtOf(watcher)->threats[0] = a;
    ExtOf(watcher)->threats[1] = missile;
    ExtOf(watcher)->threatCount = 2;
    watcher->moduleNo = kWaitRow;
    watcher->moduleHandle = 90;
    e->linkedObject = holder;
    Listen(e);
    auto* m = static_cast<MissileExt*>(missile->ext);
    m->launcher = watcher;
    m->target = f;
    auto* bullet = static_cast<BulletExt*>(shot->ext);
    bullet->shooter = watcher;
    bullet->hitObject = f;
    // Maps pointers to creation indices; it stays valid as a key after the objects are freed.
    for (size_t i = 0; i < created_.size(); ++i) index_[created_[i]] = static_cast<int>(i);
    ids_.clear();
    // Events carry ids, so ids are mapped too, for reading events after their objects are gone.
    for (size_t i = 0; i < created_.size(); ++i) ids_[created_[i]->id] = static_cast<int>(i);
    // b's handler points the watcher's turret at the missile, freed later; e's frees f at once.
    onEvent_ = [this, b, e, f, watcher, missile](SpaceObject* o, const char* name) {
      Record(o, name);
      if (o == b) ExtOf(watcher)->turrets[1].targetObject = missile;
      if (o == e) FreeObjectForScript(f);
    };
  }

  // -1 stands for null, and -2 for a pointer Build did not create.
  int Index(const SpaceObject* o) const {
    if (!o) return -1;
    auto found = index_.find(o);
    return found == index_.end() ? -2 : found->second;
  }

  // Every reference left in the universe, by creation index.
  std::string Snapshot() {
    std::string out;
    std::vector<SpaceObject*> stack;
    for (SpaceObject* o = ObjectListFirst(&universe_.objects); o; o = ObjectListNext(o)) stack.push_back(o);
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
      SpaceObject* o = stack.back();
      stack.pop_back();
      // Per object: link, tractor target, tractor aux, removing flag, carrier, then one digit each
      // for carrierNode and instance being present.
      out += std::to_string(Index(o)) + "(" + std::to_string(Index(o->linkedObject.Get())) + " " +
             std::to_string(Index(o->tractorTarget.Get())) + " " + std::to_string(Index(o->tractorAux.Get())) + " " +
             std::to_string((o->flags & kObjFlagRemoving) != 0) + " " + std::to_string(Index(o->carrier.Get())) + " " +
             std::to_string(o->carrierNode.Get() != nullptr) + std::to_string(o->instance.Get() != nullptr);
      if (o->objClass == kClassShip) {
        const ShipExt* s = ExtOf(o);
        out.append(" c").append(std::to_string(Index(s->commandObject.Get()))).append(" t");
        // Threats are printed only up to threatCount; all turret rows are printed.
        for (int32_t i = 0; i < s->threatCount; ++i) out += std::to_string(Index(s->threats[i].Get())) + ",";
        for (const TurretRow& row : s->turrets) out += std::to_string(Index(row.targetObject.Get())) + ",";
      } else if (o->objClass == kClassMissile) {
        const auto* m = static_cast<const MissileExt*>(o->ext);
        out.append(" ").append(std::to_string(Index(m->launcher.Get()))).append(" ").append(std::to_string(Index(m->target.Get())));
      } else if (o->objClass == kClassBullet) {
        const auto* b = static_cast<const BulletExt*>(o->ext);
        out.append(" ").append(std::to_string(Index(b->shooter.Get()))).append(" ").append(std::to_string(Index(b->hitObject.Get())));
      } else if (o->objClass == kClassFactory) {
        out.append(" ").append(std::to_string(Index(static_cast<const FactoryExt*>(o->ext)->linkedFactory.Get())));
      }
      out += ") ";
      std::vector<SpaceObject*> children;
      ListHead* list = ObjectChildren(o);
      for (SpaceObject* child = list ? ObjectListFirst(list) : nullptr; child; child = ObjectListNext(child)) {
        children.push_back(child);
      }
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return out;
  }

  void Record(SpaceObject* o, const char* name) { log_.push_back(std::to_string(Index(o)) + " " + name + ": " + Snapshot()); }

  // The events (with what each handler saw), the wakes and the forgotten objects of one free.
  std::vector<std::string> Outcome() {
    std::vector<std::string> out = log_;
    for (const ObjectEventRecord& ev : events_) {
      // The event's object is named by its id through ids_, since the object may already be freed.
      out.push_back("event " + std::to_string(ids_[ev.objectId]) + " " + ev.name + " " + std::to_string(ev.a));
    }
    for (const Wake& w : wakes_) out.push_back("wake " + std::to_string(w.first) + " " + std::to_string(w.second));
    for (const SpaceObject* o : forgotten_) out.push_back("forgot " + std::to_string(Index(o)));
    return out;
  }

  void Clear() {
    log_.clear();
    events_.clear();
    wakes_.clear();
    forgotten_.clear();
    // Drops the handler, whose captures point at the previous Build's objects.
    onEvent_ = nullptr;
  }

  std::vector<SpaceObject*> created_;
  std::unordered_map<const SpaceObject*, int> index_;
  std::unordered_map<uint32_t, int> ids_;
  std::vector<std::string> log_;
};

TEST_F(WholeUniverseFreeTest, FreeingEverythingAtOnceMatchesFreeingEachObject) {
  Build();
  while (SpaceObject* first = ObjectListFirst(&universe_.objects)) DeleteObject(first);
  const std::vector<std::string> oneByOne = Outcome();
  Clear();
  // An empty result would make the comparison below pass for nothing.
  ASSERT_FALSE(oneByOne.empty());

  Build();
  FreeAllObjects(&universe_);
  EXPECT_EQ(Outcome(), oneByOne);
  EXPECT_EQ(ObjectListFirst(&universe_.objects), nullptr);
  // Every id is gone, since the fixture's universe held only Build's objects.
  EXPECT_EQ(HashCount(universe_.idHash), 0u);
  Clear();
}

}  // namespace
