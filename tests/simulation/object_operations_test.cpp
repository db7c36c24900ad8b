// The object command operations: the player object, groups, special lights, the first object a
// segment touches, collision shapes by class, type sounds, wreck types and take starts.
#include <gtest/gtest.h>

#include <vector>

#include "../universe/effect_world.h"
#include "../universe/lifecycle_world.h"
#include "scene/body_cache.h"
#include "render/records/body_records.h"
#include "scene/collision_model.h"
#include "scene/instance.h"
#include "render/records/instance_records.h"
#include "scene/instance_tree.h"
#include "simulation/object_operations.h"
#include "simulation/simulation_services.h"
#include "universe/effect_definitions.h"
#include "scene/take_records.h"
#include "universe/model_instances.h"
#include "universe/object_lifecycle.h"
#include "universe/object_takes.h"

namespace {

// Fixture for the object command operations, built on the lifecycle world. SetUp copies the global
// service hooks and TearDown restores them, so a case that swaps in its own hook does not leak it
// into later cases. Ship row 0 is pointed at body 10 and that body is registered, so every plain
// ship created here has a body to load.
class ObjectOperations : public LifecycleWorld {
 protected:
  void SetUp() override {
    LifecycleWorld::SetUp();
    // Copied before any case runs, so the FastTrace case's replacement sweep hook is undone in
    // TearDown.
    saved_ = gSimulationServices;
    Rows(kClassShip, 1)->bodyId = 10;
    Body(10, 1000);
  }
  void TearDown() override {
    // Restored before the base teardown, so the objects it frees go through the saved hooks rather
    // than a case's lambda; the effect rows made by DefineEffectRow are freed here too.
    gSimulationServices = saved_;
    FreeEffectDefinitions();
    LifecycleWorld::TearDown();
  }

  // Allocates a fresh instance and hangs it under the parent, to build instance trees by hand
  // below an object's own node.
  static InstanceRecord* Child(InstanceRecord* parent) {
    InstanceRecord* child = B3D_InstAlloc();
    B3D_InstAddToInst(child, parent);
    return child;
  }
  // Counts direct children only, by walking sibling links; grandchildren are not counted.
  static size_t ChildCount(InstanceRecord* parent) {
    size_t n = 0;
    for (InstanceRecord* c = InstFirstChild(parent); c; c = InstNextSibling(c)) ++n;
    return n;
  }
  // Entries in the engine's handle table; cases compare it before and after a call to see that an
  // instance was freed or that temporary ones were not left behind.
  uint32_t Instances() { return HashCount(engine_.engine().handleTable); }

  SimulationServices saved_{};
};

TEST_F(ObjectOperations, PlayerObjectOnMakesTheLightAndOffTakesItAway) {
  // Runs once with the run state set and once with it clear. Only when it is set does the ship
  // become the universe's player, get flags2 bit 8 and have refAngles[2] reset to 0; the light is
  // made either way.
  for (uint32_t running : {1u, 0u}) {
    universe_.runState[1] = running;
    SpaceObject* ship = Create(kClassShip, 0);
    ship->refAngles[2] = 1234;
    SetAsPlayerObject(ship, true);
    EXPECT_EQ(ship->flags & ((1u << 1) | (1u << 18)), (1u << 1) | (1u << 18));
    InstanceRecord* light = static_cast<ShipExt*>(ship->ext)->attachedInstance.Get();
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->lightRange, 100000);
    EXPECT_EQ(light->flags & 0x54u, 0x54u);
    EXPECT_EQ(light->lightColor[0], 255);
    EXPECT_EQ(universe_.player.Get(), running ? ship : nullptr);
    EXPECT_EQ((ship->instance.Get()->flags2 & 8) != 0, running != 0);
    EXPECT_EQ(ship->refAngles[2], running ? 0 : 1234);
    SetAsPlayerObject(ship, true);  // a second call keeps the one light
    EXPECT_EQ(static_cast<ShipExt*>(ship->ext)->attachedInstance.Get(), light);
    // Measured after both "on" calls, so the drop of exactly one shows that "off" frees the light
    // and nothing else.
    const uint32_t before = Instances();
    // Set by hand so the next check shows that turning the player off clears this bit.
    ship->instance.Get()->flags |= 0x100000;
    SetAsPlayerObject(ship, false);
    EXPECT_FALSE(ship->flags & (1u << 1));
    EXPECT_EQ(static_cast<ShipExt*>(ship->ext)->attachedInstance.Get(), nullptr);
    EXPECT_EQ(Instances(), before - 1);
    EXPECT_FALSE(ship->instance.Get()->flags & 0x100000);
    EXPECT_FALSE(ship->instance.Get()->flags2 & 8);
    EXPECT_EQ(universe_.player.Get(), nullptr);
    DeleteObject(ship);
  }
}

// The player command takes any object; freeing it leaves the universe without a player, whatever
// its class, so nothing reads the freed record as the player's ship the next frame.
TEST_F(ObjectOperations, AFreedPlayerObjectOfAnyClassLeavesThePlayer) {
  // Set once, so every class in the loop is recorded as the player before it is deleted.
  universe_.runState[1] = 1;
  for (const int32_t objClass : {kClassShip, kClassCamera, kClassSpecial}) {
    SCOPED_TRACE(objClass);
    SpaceObject* object = Create(objClass, 0);
    ASSERT_NE(object, nullptr);
    SetAsPlayerObject(object, true);
    ASSERT_EQ(universe_.player.Get(), object);
    DeleteObject(object);
    EXPECT_EQ(universe_.player.Get(), nullptr);
  }
}

TEST_F(ObjectOperations, Group10MarksTheWholeInstanceTree) {
  SpaceObject* ship = Create(kClassShip, 0);
  InstanceRecord* child = Child(ship->instance.Get());
  InstanceRecord* grandchild = Child(child);
  // Group 10 sets flags2 bit 0x40 on the whole tree, grandchild included; moving to group 3 clears
  // it on all three.
  SetObjectGroup(ship, 10);
  EXPECT_EQ(ship->owner, 10);
  for (InstanceRecord* i : {ship->instance.Get(), child, grandchild}) EXPECT_TRUE(i->flags2 & 0x40);
  SetObjectGroup(ship, 3);
  EXPECT_EQ(ship->owner, 3);
  for (InstanceRecord* i : {ship->instance.Get(), child, grandchild}) EXPECT_FALSE(i->flags2 & 0x40);
}

TEST_F(ObjectOperations, AFactoryInGroup10ShowsItsListedPartsReplaced) {
  Rows(kClassFactory, 1)->bodyId = 10;
  // All three bodies are registered, so the listed part's swap to 475 can be loaded and the
  // unlisted body 21 stays valid.
  for (int32_t id : {20, 21, 475}) Body(id, 100);
  MatchRow match{20, 0, 0};
  gMatchTable = {0, 1, &match};
  SpaceObject* factory = Create(kClassFactory, 0);
  InstanceRecord* listed = Child(factory->instance.Get());
  B3D_InstSetBody(listed, 20);
  InstanceRecord* other = Child(factory->instance.Get());
  B3D_InstSetBody(other, 21);
  SetObjectGroup(factory, 10);
  EXPECT_EQ(listed->bodyId, 475);
  EXPECT_EQ(other->bodyId, 21);
  // Emptied again so later cases do not see this case's match row.
  gMatchTable = {};
}

TEST_F(ObjectOperations, SpecialParameterLightsFollowTheMode) {
  Rows(kClassSpecial, 3)[0].bodyId = 10;
  TypeRowMutable(kClassSpecial, 2)->bodyId = 10;
  for (int32_t id : {30, 214, 265}) Body(id, 100);
  SpaceObject* special = Create(kClassSpecial, 0);
  special->radius = 8000;
  struct Case {
    int32_t value;
    size_t lights;
    int32_t body;
  };
  // Each mode value picks the light body: 1 gives 30, 2 gives 265, 5 gives 214, and 0 removes the
  // lights. The final 1 again finds two children, not four, so a new mode replaces the old lights
  // rather than adding to them.
  const Case kCases[] = {{1, 2, 30}, {2, 2, 265}, {5, 2, 214}, {0, 0, 0}, {1, 2, 30}};
  for (const Case& c : kCases) {
    SetSpecialParameter1(special, c.value);
    EXPECT_EQ(static_cast<SpecialExt*>(special->ext)->parameter1, static_cast<uint32_t>(c.value));
    ASSERT_EQ(ChildCount(special->instance.Get()), c.lights) << c.value;
    int32_t x = 0x12000;
    // The sign of x flips for each sibling: the first light sits at +0x12000 and the second at
    // -0x12000.
    for (InstanceRecord* l = InstFirstChild(special->instance.Get()); l; l = InstNextSibling(l), x = -x) {
      EXPECT_EQ(l->bodyId, c.body) << c.value;
      EXPECT_EQ(l->position.x, x);
      EXPECT_EQ(l->size, 1000);
      EXPECT_EQ(l->flags & 0x4040u, 0x4040u);
      EXPECT_EQ(l->nodeId, -1);
    }
  }
  // Subtype 2 also has body 10, yet it only records the parameter and gets no light children.
  SpaceObject* stored = Create(kClassSpecial, 2);
  SetSpecialParameter1(stored, 1);
  EXPECT_EQ(static_cast<SpecialExt*>(stored->ext)->parameter1, 1u);
  EXPECT_EQ(ChildCount(stored->instance.Get()), 0u);
}

// The sweep test stands in for the geometry: these instances are touched.
std::vector<InstanceRecord*> gTouched;
// Each target handed to the sweep hook, in the order FastTrace asked.
std::vector<InstanceRecord*> gSwept;
// The end point of the last sweep, used to check that FastTrace passes the segment's far end
// through.
FixedVector gSweptTo;

TEST_F(ObjectOperations, FastTraceAnswersTheFirstTouchingObjectInListOrder) {
  // Reports a touch only for targets listed in gTouched. The probe that moves must carry body 195,
  // which is registered below for that reason.
  gSimulationServices.instSweepCollide = [](InstanceRecord* mover, const FixedVector* to, InstanceRecord* target,
                                            bool) {
    gSwept.push_back(target);
    gSweptTo = *to;
    EXPECT_EQ(mover->bodyId, 195);
    for (InstanceRecord* t : gTouched) {
      if (t == target) return true;
    }
    return false;
  };
  Body(195, 10);
  Rows(kClassAsteroid, 1)->bodyId = 10;
  Rows(kClassLaser, 1)->bodyId = 10;
  SectorObject* sector = Sector();
  // Moves a new object from the top level to the tail of the sector's child list. The list order
  // is then laser, rock, ship, so in the first case the rock is answered before the ship, though
  // both touch.
  auto in = [&](int32_t objClass) {
    SpaceObject* o = Create(objClass, 0);
    ObjectListRemove(o);
    ObjectListAddTail(ObjectChildren(sector), o);
    o->parent = sector;
    return o;
  };
  SpaceObject* laser = in(kClassLaser);  // not a solid class: never swept
  SpaceObject* rock = in(kClassAsteroid);
  SpaceObject* ship = in(kClassShip);
  const FixedVector from = {0, 0, 0, 0}, to = {0, 0, 90000, 0};
  struct Case {
    std::vector<InstanceRecord*> touched;
    SpaceObject* on;
    uint32_t expected;
  };
  const Case kCases[] = {
      {{ship->instance.Get(), rock->instance.Get()}, sector, rock->id},
      {{ship->instance.Get()}, sector, ship->id},
      {{laser->instance.Get()}, sector, 0},
      {{ship->instance.Get()}, ship, 0},  // not a sector
  };
  for (const Case& c : kCases) {
    gTouched = c.touched;
    gSwept.clear();
    const uint32_t before = Instances();
    EXPECT_EQ(FastTrace(c.on, &from, &to, 0), c.expected);
    EXPECT_EQ(Instances(), before) << "the probes are freed";
    for (InstanceRecord* s : gSwept) EXPECT_NE(s, laser->instance.Get());
    // With the laser as the only touched target, nothing may be swept, so the end point is checked
    // only when a sweep happened.
    if (!gSwept.empty()) {
      EXPECT_EQ(gSweptTo.z, 90000);
    }
  }
  // Ends further apart than a coordinate can hold still trace between them.
  const FixedVector nearEdge = {3, 0, 0, 0}, farEdge = {-2147483645, 0, INT32_MAX, 0};
  // The ends differ in x by 3 - (-2147483645) = 2147483648, one more than INT32_MAX. The hook must
  // still receive the far end unchanged.
  gTouched = {ship->instance.Get()};
  gSwept.clear();
  EXPECT_EQ(FastTrace(sector, &nearEdge, &farEdge, 0), ship->id);
  EXPECT_EQ(gSweptTo.x, farEdge.x);
  EXPECT_EQ(gSweptTo.z, farEdge.z);
  gTouched.clear();
  gSwept.clear();
}

TEST_F(ObjectOperations, CollisionShapesFollowClassAndBulletFlags) {
  struct Case {
    uint16_t objClass;
    uint32_t flags;  // bullet type flags, or object flags for a missile
    int32_t triangles;  // -1: no shape made from triangles
  };
  const Case kCases[] = {
      {kClassBullet, kBulletBeam, 2}, {kClassBullet, kBulletOctahedron, 8}, {kClassBullet, kBulletBoxTree, -1},
      {kClassBullet, 0, 2},           {kClassMissile, 1u << 24, 8},         {kClassMissile, 0, -1},
      {kClassSun, 0, -1},
  };
  // Raised before use, so the cases take bodies 101, 102 and so on, and no case's rebuilt model is
  // carried into the next.
  int32_t body = 100;
  for (const Case& c : kCases) {
    ++body;
    Body(body, 0x10000);
    ObjectTypeRecord* row = Rows(c.objClass, 1);
    row->bodyId = body;
    SpaceObject* o = Create(c.objClass, 0);
    ASSERT_NE(o->instance.Get(), nullptr);
    B3D_InstSetBody(o->instance.Get(), body);  // missiles are made with a body of their own
    BodyRecord* record = LoadBody(body);
    // The body's model is dropped first, so any model found after the rebuild was made by it; -1
    // means the rebuild left none.
    FreeCollisionModel(record->collision);
    record->collision = nullptr;
    row->bullet.flags = c.objClass == kClassBullet ? c.flags : 0;
    row->bullet.shapeSizeA = row->bullet.shapeSizeB = 0x10000;
    if (c.objClass == kClassBullet) static_cast<BulletExt*>(o->ext)->collisionSize = 0x10000;
    // Only bit 24 is set or cleared per case; the missile's other flags are kept.
    if (c.objClass == kClassMissile) o->flags = (o->flags & ~(1u << 24)) | c.flags;
    RebuildObjectTreeCollision(o);
    const int32_t got = record->collision ? record->collision->triangleCount : -1;
    EXPECT_EQ(got, c.triangles) << c.objClass << " " << c.flags;
    DeleteObject(o);
  }
}

TEST_F(ObjectOperations, TypeSoundsReachContainedObjects) {
  ObjectTypeRecord* ship = TypeRowMutable(kClassShip, 0);
  ship->ship.sound = 77;
  SpaceObject* carrier = Create(kClassShip, 0);
  SpaceObject* docked = Create(kClassShip, 0);
  ObjectListRemove(docked);
  ObjectListAddTail(ObjectChildren(carrier), docked);
  docked->parent = carrier;
  // Set to -1 first, so a 77 afterwards can only come from the walk reaching the docked child.
  docked->instance.Get()->soundSample = -1;
  ApplyTypeSoundToObjectTree(carrier);
  EXPECT_EQ(docked->instance.Get()->soundSample, 77);
}

TEST_F(ObjectOperations, AWreckNeedsItsRowBodyEffectAndAvailableBody) {
  EffectDefinitionEntry wreck{};
  wreck.flags = EEDF_WRECK;
  DefineEffectRow(3, {wreck});
  ObjectTypeRecord* ships = Rows(kClassShip, 4);
  ObjectTypeRecord* wrecks = Rows(kClassShipWreck, 4);
  Body(40, 10);
  for (int s = 0; s < 4; ++s) ships[s].ship.effectRow = 3;
  // Row 0 has every condition met; rows 1 to 3 each lack one. Subtype 9 lies past the four rows,
  // and an asteroid is not a ship class, so only the first case answers 1.
  wrecks[0].bodyId = 40;       // all three
  wrecks[1].bodyId = 0;        // no wreck body
  wrecks[2].bodyId = 40;       // no wreck effect
  ships[2].ship.effectRow = 0;
  wrecks[3].bodyId = 999;      // a body that cannot be loaded
  struct Case {
    int32_t subtype, objClass, expected;
  };
  const Case kCases[] = {{0, kClassShip, 1}, {1, kClassShip, 0}, {2, kClassShip, 0},
                         {3, kClassShip, 0}, {0, kClassAsteroid, 0}, {9, kClassShip, 0}};
  for (const Case& c : kCases) EXPECT_EQ(TypeCreatesWreck(c.subtype, c.objClass), c.expected) << c.subtype;
}

}  // namespace

namespace {

// Plain lifecycle world; the take cases need no extra setup.
class TakeStart : public LifecycleWorld {};

// A take owns the cut it plays (stopping it frees the cut), so only the refusals are shown here.
TEST_F(TakeStart, ATakeWhoseCutCannotBeMadeAnswers0AndHoldsNothing) {
  SectorObject* sector = Sector();
  ObjTakeRecord* record = ObjTakeCreate(sector);
  ASSERT_NE(record, nullptr);
  const FixedVector at{};
  // Cut 9999 cannot be made, so the start answers 0 and leaves the record's take with no cut
  // handle and no instances. A null record also answers 0.
  EXPECT_EQ(StartTake(record, 9999, &at, nullptr, false, nullptr), 0);
  EXPECT_EQ(record->take.Get()->cutHandle, 0u);
  EXPECT_EQ(record->take.Get()->instanceCount, 0);
  EXPECT_EQ(StartTake(nullptr, 9999, &at, nullptr, false, nullptr), 0);
}

}  // namespace
