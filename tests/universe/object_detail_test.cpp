// Placement and detail: facing, container moves and the sector scenes, planet lights, when detail
// is wanted, and the switch between simple and detailed forms with debris successors, parts and
// their removal, used-up debris, a looping successor chain, and a handler of the switch's event
// that frees the new instance.
#include "universe/object_detail.h"

#include <string>

#include "core/deferred_frees.h"
#include "render/records/camera_records.h"
#include "scene/cut_records.h"
#include "scene/instance.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "scene/script_frees.h"
#include "lifecycle_world.h"

namespace {

class Placement : public LifecycleWorld {
 protected:
  void SetUp() override {
    LifecycleWorld::SetUp();
    ListInit(&sceneA_.members);
    ListInit(&sceneA_.cameras);
    ListInit(&sceneB_.members);
    ListInit(&sceneB_.cameras);
  }
  void TearDown() override {
    FreeAllObjects(&universe_);  // instances leave the scenes before the scenes go
    LifecycleWorld::TearDown();
  }
  SectorObject* ShownSector() {
    SectorObject* s = Sector();
    s->sceneA = &sceneA_;
    s->sceneB = &sceneB_;
    return s;
  }
  SceneRecord sceneA_{}, sceneB_{};
};

// Each case reads row 2 of the instance matrix as forward and row 1 as up, allowing 64 fixed-point
// units of error. A direction straight along y has no horizontal part, so up turns to -z there
// instead of +y.
TEST_F(Placement, FacingKeepsARegularFrame) {
  Rows(kClassShip, 1)->bodyId = 5;
  Body(5, kFixedOne);
  struct Case {
    const char* what;
    FixedVector direction;
    FixedVector forward, up;
  };
  // The directions are not unit length: 5000 ahead or 300 to the right still give rows of exactly
  // kFixedOne, so only the direction counts.
  const Case kCases[] = {
      {"ahead", {0, 0, 5000, 0}, {0, 0, kFixedOne, 0}, {0, kFixedOne, 0, 0}},
      {"right", {300, 0, 0, 0}, {kFixedOne, 0, 0, 0}, {0, kFixedOne, 0, 0}},
      {"straight up", {0, 7000, 0, 0}, {0, kFixedOne, 0, 0}, {0, 0, -kFixedOne, 0}},
      {"straight down", {0, -7000, 0, 0}, {0, -kFixedOne, 0, 0}, {0, 0, -kFixedOne, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SpaceObject* o = Create(kClassShip, 0);
    ObjFaceDirection(o, c.direction.x, c.direction.y, c.direction.z);
    const FixedMatrix& m = o->instance.Get()->matrix;
    // got[0] holds matrix row 2 (forward) and got[1] holds row 1 (up), in the same order as want.
    const FixedVector got[2] = {{m.m[2][0], m.m[2][1], m.m[2][2], 0}, {m.m[1][0], m.m[1][1], m.m[1][2], 0}};
    const FixedVector want[2] = {c.forward, c.up};
    for (int r = 0; r < 2; ++r) {
      EXPECT_NEAR(got[r].x, want[r].x, 64);
      EXPECT_NEAR(got[r].y, want[r].y, 64);
      EXPECT_NEAR(got[r].z, want[r].z, 64);
    }
  }
  // A zero vector gives no direction. The angles set just before must survive, so this checks the
  // first angle is still 100.
  SpaceObject* o = Create(kClassShip, 0);
  ObjSetAngles(o, 100, 200, 300);
  ObjFaceDirection(o, 0, 0, 0);
  EXPECT_EQ(o->angles[0], 100) << "no direction leaves the object as it was";
}

// Ships, suns and docks each get their own body row, so all three can be created and attached to
// the same sector.
TEST_F(Placement, MovingIntoContainersAndScenes) {
  Rows(kClassShip, 1)->bodyId = 5;
  Rows(kClassSun, 1)->bodyId = 6;
  Rows(kClassDock, 1)->bodyId = 7;
  Body(5, kFixedOne);
  Body(6, kFixedOne);
  Body(7, kFixedOne);
  SectorObject* sector = ShownSector();
  SpaceObject* ship = Create(kClassShip, 0);
  SpaceObject* sun = Create(kClassSun, 0);
  SpaceObject* dock = Create(kClassDock, 0);
  ObjAttachInstance(ship, sector);
  ObjAttachInstance(sun, sector);
  ObjAttachInstance(dock, sector);
  EXPECT_EQ(ship->parent, sector);
  EXPECT_EQ(ship->instance.Get()->scene, &sceneA_);
  EXPECT_EQ(sun->instance.Get()->scene, &sceneB_);
  EXPECT_EQ(static_cast<SunExt*>(sun->ext)->lightA.Get()->scene, &sceneA_);
  EXPECT_EQ(static_cast<SunExt*>(sun->ext)->lightB.Get()->scene, &sceneB_);

  // Setting refAngles and the game time first shows what a real move resets. The createdAt check
  // below expects the game time (8000) and refAngles back at 0, but only when the container
  // changes.
  ship->refAngles[0] = 9;
  system_.gameTime = 8000;
  const uint32_t created = ship->createdAt;
  ObjAttachInstance(ship, sector);
  EXPECT_EQ(ship->createdAt, created) << "the same container changes nothing";
  EXPECT_EQ(ship->refAngles[0], 9);

  // A dock parent puts the ship in the dock's child list. The scene check below shows the instance
  // then belongs to no scene.
  ObjAttachInstance(ship, dock);
  EXPECT_EQ(ship->parent, dock);
  EXPECT_EQ(ObjectListFirst(ObjectChildren(dock)), ship);
  EXPECT_EQ(ship->createdAt, 8000u);
  EXPECT_EQ(ship->refAngles[0], 0);
  EXPECT_EQ(ship->instance.Get()->scene, nullptr) << "only a sector parent gives scenes";

  // The laser reuses body row 5 only so that it can be created.
  Rows(kClassLaser, 1)->bodyId = 5;
  SpaceObject* laser = Create(kClassLaser, 0);
  SpaceObject* other = Create(kClassShip, 0);
  ObjAttachInstance(other, laser);  // a laser holds no child list and takes nothing
  EXPECT_EQ(other->parent, nullptr);
}

// The expected lights are ten times the planet's position, capped at a magnitude of 1e9. For
// example (1000,-20,5) gives (10000,-200,50), while 2e8 on x gives 1e9, not 2e9.
TEST_F(Placement, PlanetLightFollowsThePlanet) {
  Rows(kClassPlanet, 1)->bodyId = 8;
  Body(8, kFixedOne);
  SectorObject* sector = ShownSector();
  SpaceObject* planet = Create(kClassPlanet, 0);
  ObjAttachInstance(planet, sector);
  struct Case {
    FixedVector position, light;
  };
  const Case kCases[] = {
      {{200000000, 0, 0, 0}, {1000000000, 0, 0, 0}},
      {{0, -300000000, 0, 0}, {0, -1000000000, 0, 0}},
      {{1000, -20, 5, 0}, {10000, -200, 50, 0}},
      {{100000000, 0, 0, 0}, {1000000000, 0, 0, 0}},
  };
  InstanceRecord* light = static_cast<PlanetExt*>(planet->ext)->light.Get();
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->scene, &sceneA_);
  for (const Case& c : kCases) {
    // Sector words 6 and 8 are set to 7 before every position change, so each pass proves the
    // change clears them again.
    sector->sectorWords[6] = sector->sectorWords[8] = 7;
    ObjSetPosition(planet, c.position.x, c.position.y, c.position.z);
    EXPECT_EQ(light->position.x, c.light.x);
    EXPECT_EQ(light->position.y, c.light.y);
    EXPECT_EQ(light->position.z, c.light.z);
    EXPECT_EQ(sector->sectorWords[6], 0u);
    EXPECT_EQ(sector->sectorWords[8], 0u);
  }
}

// Both sun lights must copy the sun's 3x3 rotation and its position after angles and position are
// set. Sector words 6 and 8 are cleared as with planets.
TEST_F(Placement, SunLightsTurnAndMoveWithTheSun) {
  Rows(kClassSun, 1)->bodyId = 6;
  Body(6, kFixedOne);
  SectorObject* sector = ShownSector();
  SpaceObject* sun = Create(kClassSun, 0);
  ObjAttachInstance(sun, sector);
  sector->sectorWords[6] = sector->sectorWords[8] = 7;
  ObjSetAngles(sun, 4000, 1000, 0);
  ObjSetPosition(sun, 10, -20, 30);
  const InstanceRecord* inst = sun->instance.Get();
  for (const InstanceRecord* light : {static_cast<SunExt*>(sun->ext)->lightA.Get(), static_cast<SunExt*>(sun->ext)->lightB.Get()}) {
    ASSERT_NE(light, nullptr);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(light->matrix.m[r][c], inst->matrix.m[r][c]);
    EXPECT_EQ(light->position.x, 10);
    EXPECT_EQ(light->position.y, -20);
    EXPECT_EQ(light->position.z, 30);
  }
  EXPECT_EQ(inst->world.y, -20);
  EXPECT_EQ(sun->angles[0], 4000);
  EXPECT_EQ(sector->sectorWords[6], 0u);
  EXPECT_EQ(sector->sectorWords[8], 0u);
}

// Detail adds a debris world on top of Placement: two debris rows, asteroid parts and cut 500 with
// three paths. Every Detail test calls DebrisWorld, because TearDown always removes the cut.
class Detail : public Placement {
 protected:
  // Debris rows: 0 (threshold 100, shrinks into body 81), 1 (body 81, threshold 10, no smaller
  // type); both detail-managed through cut 500, whose two usable paths make asteroids.
  void DebrisWorld() {
    // Rows hands back two debris rows. Row 0 is zeroed before its fields are set; row 1 is left as
    // returned.
    ObjectTypeRecord* debris = Rows(kClassDebris, 2);
    debris[0] = {};
    debris[0].bodyId = 80;
    debris[0].debris = {500, 100, 81, 0};
    debris[1].bodyId = 81;
    debris[1].debris = {500, 10, 0, 0};
    Rows(kClassAsteroid, 1)->bodyId = 82;
    for (int32_t id : {80, 81, 82}) Body(id, kFixedOne);
    // Each path's single position key puts its part at 1000*(p+1) on x, so the second part lands
    // at 2000. lookupWord 82 is the asteroid row's body id, and the parts come out as asteroids.
    for (int p = 0; p < 3; ++p) {
      keys_[p].position = {1000 * (p + 1), 0, 0, 0};
      rotations_[p].angles[0] = rotations_[p].angles[1] = rotations_[p].angles[2] = 0;
      paths_[p].positions = {1, &keys_[p]};
      paths_[p].rotations = {p == 2 ? 0 : 1, &rotations_[p]};  // the third has no rotation: no part
      paths_[p].lookupWord = 82;
    }
    cut_.handle = 500;
    cut_.pathCount = 3;
    cut_.paths = paths_;
    // The cut is looked up by its handle 500, the first field of both debris rows.
    HashInsert(engine_.engine().cutTable, cut_.handle, reinterpret_cast<HashValue>(&cut_));
  }
  void TearDown() override {
    // The cut is removed before the base teardown frees the objects.
    HashRemove(engine_.engine().cutTable, cut_.handle);
    Placement::TearDown();
  }
  SpaceObject* DebrisIn(SectorObject* sector, int16_t subtype, uint32_t amount) {
    SpaceObject* o = Create(kClassDebris, subtype);
    // The amount is set before ObjAttachInstance, so placing the debris already sees it.
    static_cast<AmountExt*>(o->ext)->amount = amount;
    ObjAttachInstance(o, sector);
    return o;
  }
  // The two switches, each from the other form.
  struct Switch {
    const char* what;
    bool detailed;
  };
  // Each test that loops over these runs both directions, with the debris starting in the opposite
  // form.
  static constexpr Switch kSwitches[] = {{"to the detailed form", true}, {"to the simple form", false}};
  // A row 0 debris in the sector, in the form other than `detailed`, whose switch to that form
  // makes a new instance: its amount has fallen below row 0's threshold since it was placed.
  SpaceObject* DebrisToSwitch(SectorObject* sector, bool detailed) {
    // An amount of 500 is above row 0's threshold of 100, so the debris is placed as row 0.
    // Lowering it to 50 afterwards makes the later switch move it to row 1 with body 81.
    SpaceObject* debris = DebrisIn(sector, 0, 500);
    static_cast<AmountExt*>(debris->ext)->amount = 50;
    // Setting the Detailed flag marks it as already detailed, so a switch to the simple form is a
    // real change.
    if (!detailed) debris->flags2 |= kObjFlag2Detailed;
    return debris;
  }
  std::vector<SpaceObject*> PartsOf(SectorObject* sector, SpaceObject* whole) {
    std::vector<SpaceObject*> parts;
    // Parts are found among the sector's children by their linkedObject pointing back at the whole
    // object.
    for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector)); o; o = ObjectListNext(o)) {
      if (o->linkedObject.Get() == whole) parts.push_back(o);
    }
    return parts;
  }
  PositionKey keys_[3]{};
  RotationKey rotations_[3]{};
  PathRecord paths_[3]{};
  CutRecord cut_{};
};

TEST_F(Detail, OnlyAnObjectInAShownSectorWantsDetail) {
  DebrisWorld();
  SectorObject* hidden = Sector();
  // Sector() without ShownSector leaves both scene pointers unset, so the sector counts as hidden.
  SpaceObject* debris = DebrisIn(hidden, 0, 50);
  EXPECT_TRUE(debris->flags2 & kObjFlag2DetailManaged);
  EXPECT_FALSE(WantsDetail(debris));
  // A second argument of 0 is an unforced switch. Here it changes nothing and returns 0.
  EXPECT_EQ(ObjSwitchDetail(debris, 0, true), 0) << "unforced, it already has the form it wants";
  SpaceObject* loose = Create(kClassDebris, 0);
  EXPECT_FALSE(WantsDetail(loose));
  // Even a forced switch (1) returns 0 when the object has no parent.
  EXPECT_EQ(ObjSwitchDetail(loose, 1, true), 0) << "no parent, no switch";
}

TEST_F(Detail, SwitchingCreatesAndRemovesTheLinkedParts) {
  DebrisWorld();
  SectorObject* sector = ShownSector();
  SpaceObject* debris = DebrisIn(sector, 0, 500);
  EXPECT_EQ(debris->subtype, 0);
  static_cast<AmountExt*>(debris->ext)->amount = 50;
  // A script id makes the switch raise a "DetailSwitch" event to script 41.
  debris->scriptId = 41;
  InstanceRecord* simple = debris->instance.Get();

  // Only the first two paths have a rotation key, so exactly two parts are expected.
  ASSERT_EQ(ObjSwitchDetail(debris, 1, true), 1);
  std::vector<SpaceObject*> parts = PartsOf(sector, debris);
  ASSERT_EQ(parts.size(), 2u);
  for (SpaceObject* part : parts) {
    EXPECT_EQ(part->objClass, kClassAsteroid);
    EXPECT_TRUE(part->flags2 & kObjFlag2DetailPart);
    EXPECT_EQ(part->parent, sector);
  }
  EXPECT_EQ(parts[1]->instance.Get()->position.x, 2000);
  // Amount 50 is below row 0's threshold: the debris became row 1 with a new instance.
  EXPECT_EQ(debris->subtype, 1);
  EXPECT_NE(debris->instance.Get(), simple);
  EXPECT_EQ(debris->instance.Get()->bodyId, 81);
  EXPECT_EQ(debris->instance.Get()->scene, &sceneA_);
  EXPECT_TRUE(debris->flags2 & kObjFlag2Detailed);
  // The detailed instance carries bits 0x8100000. The switch back below clears them.
  EXPECT_EQ(debris->instance.Get()->flags & 0x8100000u, 0x8100000u);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0], (RaisedEvent{41, "DetailSwitch", 1, 0, 0}));

  // Part 0 gets a script. On the switch to simple it receives "SelfDestruct" and stays, while the
  // unscripted part 1 is marked as removing. Both parts are unlinked.
  parts[0]->scriptId = 42;
  events_.clear();
  ASSERT_EQ(ObjSwitchDetail(debris, 1, false), 1);
  EXPECT_FALSE(debris->flags2 & kObjFlag2Detailed);
  EXPECT_EQ(debris->instance.Get()->flags & 0x8100000u, 0u);
  EXPECT_EQ(parts[0]->linkedObject.Get(), nullptr);
  EXPECT_EQ(parts[1]->linkedObject.Get(), nullptr);
  EXPECT_FALSE(parts[0]->flags & kObjFlagRemoving) << "a scripted part is told, not removed";
  EXPECT_TRUE(parts[1]->flags & kObjFlagRemoving);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0], (RaisedEvent{42, "SelfDestruct", 2, 19, 0}));
}

TEST_F(Detail, UsedUpDebrisGoesAwayOnAnUnforcedSwitchToSimple) {
  DebrisWorld();
  SectorObject* sector = ShownSector();
  struct Case {
    uint32_t scriptId;
    bool removed;
  };
  // A debris with no script is removed. A scripted one (id 43) stays and is told "SelfDestruct"
  // with the values 2, 20.
  const Case kCases[] = {{0, true}, {43, false}};
  for (const Case& c : kCases) {
    events_.clear();
    // Row 1 has a threshold of 10 and no smaller type, so an amount of 5 leaves nowhere to shrink
    // to.
    SpaceObject* debris = DebrisIn(sector, 1, 5);  // below row 1's threshold, nothing smaller
    debris->scriptId = c.scriptId;
    debris->flags2 |= kObjFlag2Detailed;
    ASSERT_EQ(ObjSwitchDetail(debris, 0, true), 1);
    EXPECT_EQ((debris->flags & kObjFlagRemoving) != 0, c.removed);
    if (c.scriptId) {
      ASSERT_EQ(events_.size(), 1u);
      EXPECT_EQ(events_[0], (RaisedEvent{c.scriptId, "SelfDestruct", 2, 20, 0}));
    }
  }
  // The same used-up debris, switched with the force argument 1, keeps its place.
  SpaceObject* forced = DebrisIn(sector, 1, 5);
  forced->flags2 |= kObjFlag2Detailed;
  ASSERT_EQ(ObjSwitchDetail(forced, 1, false), 1);
  EXPECT_FALSE(forced->flags & kObjFlagRemoving) << "a forced switch keeps it";
}

TEST_F(Detail, LoopingSuccessorChainEnds) {
  DebrisWorld();
  ObjectTypeRecord* rows = gObjectTypeTables[kClassDebris].rows;
  // Each row now names the other's body as its successor, and row 1's threshold rises to 100. An
  // amount of 5 is below both thresholds, so the chain would cycle 0, 1, 0. Both switches must
  // still return.
  rows[0].debris.body = 81;  // 0 -> 1 -> 0 -> ...
  rows[1].debris.body = 80;
  rows[1].debris.value = 100;
  SectorObject* sector = ShownSector();
  SpaceObject* debris = DebrisIn(sector, 0, 5);
  EXPECT_EQ(ObjSwitchDetail(debris, 1, true), 1);
  EXPECT_EQ(ObjSwitchDetail(debris, 1, false), 1);
}

TEST_F(Detail, HeldObjectsDoNotSwitch) {
  DebrisWorld();
  SectorObject* sector = ShownSector();
  SpaceObject* debris = DebrisIn(sector, 0, 500);
  // The DetailHeld flag makes even a forced switch return 0 and create no parts.
  debris->flags2 |= kObjFlag2DetailHeld;
  EXPECT_EQ(ObjSwitchDetail(debris, 1, true), 0);
  EXPECT_TRUE(PartsOf(sector, debris).empty());
}

// A switch inside a frame (the sector pass runs it there) drops the old model at once: it leaves
// the handle table and its scene, and waits, marked, for the frame's end, where it is freed; the
// new model takes its place in the scene.
TEST_F(Detail, ASwitchInsideAFrameDropsTheOldModelAtOnceAndFreesItAtTheFramesEnd) {
  DebrisWorld();
  SectorObject* sector = ShownSector();
  for (const Switch& c : kSwitches) {
    SCOPED_TRACE(c.what);
    SpaceObject* debris = DebrisToSwitch(sector, c.detailed);
    InstanceRecord* old = debris->instance.Get();
    // The handle is kept so the old model can be looked up after the switch.
    const uint32_t handle = old->handle;
    {
      // Frees requested inside this scope are deferred until it closes.
      DeferredFreesScope frame;
      ASSERT_EQ(ObjSwitchDetail(debris, 1, c.detailed), 1);
      InstanceRecord* now = debris->instance.Get();
      ASSERT_NE(now, nullptr);
      EXPECT_NE(now, old);
      EXPECT_EQ(GetInstanceByHandle(handle), nullptr);
      EXPECT_TRUE(FreeIsDeferred(old));
      bool oldListed = false, newListed = false;
      // Walk sceneA's members: the old instance must be gone and the new one present while the
      // frame is still open.
      for (ListNode* m = ListFirst(&sceneA_.members); m; m = ListNext(m)) {
        oldListed |= InstanceOfNode(m) == old;
        newListed |= InstanceOfNode(m) == now;
      }
      EXPECT_FALSE(oldListed);
      EXPECT_TRUE(newListed);
    }
    // Once the scope closes the old record has been freed, and no deferred frees remain.
    EXPECT_FALSE(FreeIsDeferred(old));
    EXPECT_EQ(DeferredFreeCount(), 0u);
  }
}

// A script frees a shown sector's space scene earlier in the frame than the detail step: the
// scene's cameras went with it, so nothing in the sector is in view, as once the frame is over.
TEST_F(Detail, AnObjectWhoseSectorSceneWasFreedInTheFrameIsInViewOfNothing) {
  DebrisWorld();
  // The sector uses a freshly allocated scene holding one enabled camera at x 100. The debris,
  // with radius 1000 at the origin, is in its view, so it wants detail before the free.
  SectorObject* sector = Sector();
  SceneRecord* space = B3D_SceneAlloc();
  sector->sceneA = space;
  CameraRecord* camera = B3D_CameraAlloc();
  B3D_CameraAddToScene(camera, space);
  camera->cameraFlags |= kCameraEnabled;
  camera->instance.world = FixedVector{100, 0, 0, 0};
  SpaceObject* debris = DebrisIn(sector, 0, 500);
  debris->radius = 1000;
  debris->instance.Get()->world = FixedVector{0, 0, 0, 0};
  ASSERT_TRUE(WantsDetail(debris));
  bool inFrame = true;
  {
    DeferredFreesScope frame;
    // The scene is freed by a script inside the frame. The answer checked afterwards must not wait
    // for the frame to end.
    ScriptFreeScene(space);
    inFrame = WantsDetail(debris);
  }
  EXPECT_FALSE(inFrame);
  // After the frame ends the answer is the same as it was inside it.
  EXPECT_EQ(WantsDetail(debris), inFrame);
}

// A "DetailSwitch" handler that frees the object's new instance, as B3D_InstFree does.
void FreeSwitchedInstance(const ObjectEvent& e) {
  // Only "DetailSwitch" events on an object that still has an instance trigger the free.
  if (e.object && e.object->instance && std::string(e.name) == "DetailSwitch") ScriptFreeInstance(e.object->instance.Get());
}

TEST_F(Detail, AHandlerThatFreesTheNewInstanceLeavesTheSwitchSound) {
  DebrisWorld();
  SectorObject* sector = ShownSector();
  for (const Switch& c : kSwitches) {
    SCOPED_TRACE(c.what);
    SpaceObject* debris = DebrisToSwitch(sector, c.detailed);
    debris->scriptId = 41;
    // This is the handle of the instance before the switch. Afterwards neither that one nor the
    // new one may remain.
    const uint32_t simple = debris->instance.Get()->handle;
    // The sink is installed only around the switch, so the handler sees no other events.
    SetObjectEventSink(FreeSwitchedInstance);
    // The switch still reports 1, and still sets the Detailed flag and subtype 1, even though its
    // new instance was freed by the handler.
    EXPECT_EQ(ObjSwitchDetail(debris, 1, c.detailed), 1);
    SetObjectEventSink(nullptr);
    EXPECT_EQ(debris->instance.Get(), nullptr);
    EXPECT_EQ(GetInstanceByHandle(simple), nullptr);
    EXPECT_EQ((debris->flags2 & kObjFlag2Detailed) != 0, c.detailed);
    EXPECT_EQ(debris->subtype, 1);
  }
}

}  // namespace
