// The sector camera's frame steps (placement by connect mode, the camera offset, the sector
// measured in the camera's frame, velocity and fog) and the grid, proximity-mark and tooltip slot
// steps, on hand-built objects, cameras and scenes of a headless scene engine.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/cockpit/cockpit_slots.h"
#include "support/cached_bodies.h"
#include "frontend/cockpit_world.h"
#include "frontend/frontend.h"
#include "frontend/hud/hud_slot_steps.h"
#include "frontend/hud/hud_step.h"
#include "frontend/hud/sector_camera.h"
#include "render/records/camera_records.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "universe/object_classes.h"

namespace {

// Rotates a three-word integer vector by the matrix through MatrixMulVector, with the fourth word
// set to 0. The tests use it to predict where an offset given in an object's frame lands in the
// sector, such as the view position turned by the ship's rotation.
FixedVector Turned(const FixedMatrix& m, const int32_t v[3]) {
  FixedVector out;
  const FixedVector in{v[0], v[1], v[2], 0};
  MatrixMulVector(&out, &m, &in);
  return out;
}
// Adds the first three words component by component and sets the fourth to 0. With Turned it forms
// each expected camera place: an object's position plus its turned offset.
FixedVector Plus(const FixedVector& a, const FixedVector& b) { return FixedVector{a.x + b.x, a.y + b.y, a.z + b.z, 0}; }
// Multiplies the matrices in the order given, a then b. Expected orientations are built the same
// way, for example viewMatrix times the ship's rotation, so the order of arguments matters.
FixedMatrix Product(const FixedMatrix& a, const FixedMatrix& b) {
  FixedMatrix out;
  MatrixMultiply(&out, &a, &b);
  return out;
}
// Compares only the nine rotation entries, exactly and with no tolerance. An expected matrix
// therefore has to come from the same fixed-point multiplications the code under test performs.
bool Same(const FixedMatrix& a, const FixedMatrix& b) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (a.m[r][c] != b.m[r][c]) return false;
  return true;
}

}  // namespace

// Builds a sector holding one ship at (1000, 2000, 3000), turned by 0x4000 on its first angle. A
// cockpit refers to that ship and holds its own sector camera. Its view matrix and view position
// (10, 20, 30) are deliberately not identity and not zero, so following, fixed and own-orientation
// placements all give different results.
class SectorCamera : public CockpitWorld {
 protected:
  void SetUp() override {
    CockpitWorld::SetUp();
    // Creates one ship type row, row 0. NoEyePointWithoutACockpitPosition and CockpitEyes later
    // fill in that row's component list.
    Rows(kClassShip, 1);
    sector_ = Object(1, kClassSector);
    ship_ = Object(2, kClassShip, sector_, 1000, 2000, 3000);
    MatrixFromAngles(&Ship(ship_)->rotation, 0x4000, 0, 0);
    // The instance matrix is set equal to the ship's rotation. Some tests take the expected frame
    // from Ship(...)->rotation and others from the instance matrix, so the two must agree.
    ship_->instance.Get()->matrix = Ship(ship_)->rotation;
    cockpit_ = NewCockpit();
    ASSERT_NE(cockpit_, nullptr);
    camera_ = B3D_CameraAlloc();
    ASSERT_NE(camera_, nullptr);
    // The cockpit reaches the camera only through this held reference. TearDown drops the
    // reference before it frees the camera.
    cockpit_->sectorCamera = HoldCamera(camera_);
    cockpit_->refObject = ship_;
    cockpit_->sectorSpace = sector_;
    MatrixFromAngles(&cockpit_->viewMatrix, 0, 0x1000, 0);
    cockpit_->viewPos[0] = 10;
    cockpit_->viewPos[1] = 20;
    cockpit_->viewPos[2] = 30;
    // Passed as the sway argument of PlaceSectorCamera, so in most tests the sway changes nothing.
    MatrixSetIdentity(&identity_);
  }
  void TearDown() override {
    // The reference is cleared first, then the camera is freed, then the base world is torn down.
    // This order keeps the cockpit from holding a freed camera during teardown.
    cockpit_->sectorCamera = CockpitCameraRef{};
    B3D_CameraFree(camera_);
    CockpitWorld::TearDown();
  }

  SpaceObject* sector_ = nullptr;
  SpaceObject* ship_ = nullptr;
  CockpitRecord* cockpit_ = nullptr;
  CameraRecord* camera_ = nullptr;
  FixedMatrix identity_{};
};

TEST_F(SectorCamera, TheConnectModeChoosesPlaceAndOrientation) {
  const FixedMatrix& r = Ship(ship_)->rotation;
  // Following place: the ship's position plus the view position turned into the ship's frame.
  const FixedVector behind = Plus(ship_->instance.Get()->position, Turned(r, cockpit_->viewPos));
  // A fixed place takes viewPos unchanged as a sector position.
  const FixedVector fixed{10, 20, 30, 0};
  const FixedMatrix turned = Product(cockpit_->viewMatrix, r);
  const FixedMatrix own = cockpit_->viewMatrix;
  // A second ship that is not the reference object. When it is the carrier, mode 3 falls back to
  // the turned orientation.
  SpaceObject* other = Object(3, kClassShip, sector_);
  struct Case {
    std::string name;
    uint32_t mode, flags;
    SpaceObject* carrier;
    FixedVector position;
    FixedMatrix orientation;
  };
  // Modes 5 and 6, and cockpit flag 4 in mode 0, give the fixed place with the view's own
  // orientation. Mode 3 keeps the following place but its own orientation, unless the carrier is
  // another object.
  const std::vector<Case> kCases = {
      {"following", 0, 0, nullptr, behind, turned},
      {"fixed place 5", 5, 0, nullptr, fixed, own},
      {"fixed place 6", 6, 0, nullptr, fixed, own},
      {"fixed by the flag", 0, 4, nullptr, fixed, own},
      {"own orientation", 3, 0, nullptr, behind, own},
      {"own orientation, carried by the reference", 3, 0, ship_, behind, own},
      {"own orientation, carried by another", 3, 0, other, behind, turned},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    cockpit_->viewConnectMode = c.mode;
    cockpit_->flags = c.flags;
    // The carrier is reset in every case, so a value left over from one case cannot leak into the
    // next.
    cockpit_->cockpitRefObject = c.carrier;
    PlaceSectorCamera(cockpit_, &identity_);
    EXPECT_EQ(camera_->instance.position.x, c.position.x);
    EXPECT_EQ(camera_->instance.position.y, c.position.y);
    EXPECT_EQ(camera_->instance.position.z, c.position.z);
    EXPECT_TRUE(Same(camera_->instance.matrix, c.orientation));
  }
}

TEST_F(SectorCamera, AnObjectOutsideASectorIsFollowedByItsWorldPlace) {
  SpaceObject* dock = Object(4, kClassDock, sector_);
  SpaceObject* docked = Object(5, kClassShip, dock, 1, 1, 1);
  // The world place differs from the local place (1, 1, 1) inside the dock. An expectation built
  // from the local place would therefore fail.
  docked->instance.Get()->world = {7000, 8000, 9000, 0};
  // A half turn in world space, so the orientation check can tell worldMatrix apart from the
  // instance's own matrix.
  MatrixFromAngles(&docked->instance.Get()->worldMatrix, 0x8000, 0, 0);
  cockpit_->refObject = docked;
  PlaceSectorCamera(cockpit_, &identity_);
  const FixedVector want = Plus(docked->instance.Get()->world, Turned(docked->instance.Get()->worldMatrix, cockpit_->viewPos));
  EXPECT_EQ(camera_->instance.position.x, want.x);
  EXPECT_EQ(camera_->instance.position.z, want.z);
  EXPECT_TRUE(Same(camera_->instance.matrix, Product(cockpit_->viewMatrix, docked->instance.Get()->worldMatrix)));
}

TEST_F(SectorCamera, TheCameraOffsetCountsOutsideTheModesThatIgnoreIt) {
  cockpit_->viewCameraOffset[2] = -5000;
  // Each connect mode from 0 to 9 is placed twice: once with a zero offset and once with -5000 on
  // z. The difference between the two placements is what gets compared.
  for (uint32_t mode = 0; mode <= 9; ++mode) {
    SCOPED_TRACE(mode);
    cockpit_->viewConnectMode = mode;
    cockpit_->viewCameraOffset[2] = 0;
    PlaceSectorCamera(cockpit_, &identity_);
    const FixedVector without = camera_->instance.position;
    cockpit_->viewCameraOffset[2] = -5000;
    PlaceSectorCamera(cockpit_, &identity_);
    // In these five modes the offset leaves the place unchanged.
    const bool ignored = mode == 4 || mode == 5 || mode == 6 || mode == 8 || mode == 9;
    // In every other mode the offset is turned by the camera's resulting orientation before it is
    // added, so it counts in the camera's own frame. The expectation reads the orientation after
    // the second placement, which works because the orientation does not depend on the offset.
    const FixedVector want =
        ignored ? without : Plus(without, Turned(camera_->instance.matrix, cockpit_->viewCameraOffset));
    EXPECT_EQ(camera_->instance.position.x, want.x);
    EXPECT_EQ(camera_->instance.position.y, want.y);
    EXPECT_EQ(camera_->instance.position.z, want.z);
  }
}

TEST_F(SectorCamera, NoEyePointWithoutACockpitPosition) {
  CockpitEye eye{};
  // Row 0 has no components yet, so cockpit 0 has nothing to look up.
  EXPECT_FALSE(FindCockpitEye(ship_, 0, &eye));  // a type without component rows
  // One component row is declared, but its entry is still all zero.
  gObjectTypeTables[kClassShip].rows[0].ship.componentCount = 1;
  // Numbers past the row count and negative numbers are both refused.
  EXPECT_FALSE(FindCockpitEye(ship_, 1, &eye));   // beyond the rows
  EXPECT_FALSE(FindCockpitEye(ship_, -1, &eye));
  EXPECT_FALSE(FindCockpitEye(ship_, 0, &eye));   // no node for the row
  SpaceObject* dock = Object(6, kClassDock, sector_);
  // A dock object gives no eye point either.
  EXPECT_FALSE(FindCockpitEye(dock, 0, &eye));
}

// A ship whose type has two cockpit positions: 0 in the ship's own model, 1 in a child node whose
// cockpit type brings its own interior cut. Both bodies have their eye point in list 1.
class CockpitEyes : public SectorCamera {
 protected:
  // Body ids 77 and 78 are cached in SetUp. The node path 5 appears both in component 1 and on
  // node_, which is how that component finds its child node. 4321 is stored as the cockpit type
  // row's cut, so a nonzero cut can be told apart from the -1 of component 0.
  static constexpr int32_t kShipBody = 77;
  static constexpr int32_t kNodeBody = 78;
  static constexpr int32_t kNodePath = 5;
  static constexpr int32_t kNodeCut = 4321;

  void SetUp() override {
    SectorCamera::SetUp();
    ASSERT_TRUE(bodies_.Add(kShipBody, 0x10000));
    ASSERT_TRUE(bodies_.Add(kNodeBody, 0x10000));
    ShipType& type = gObjectTypeTables[kClassShip].rows[0].ship;
    type.componentCount = 2;
    // Component 0 points at the ship's own body with node path 0 and -1 in its fifth field.
    // Component 1 points at the node body through kNodePath, with 0 in that field. The eye test
    // expects cut -1 for the first and kNodeCut for the second.
    type.components[0] = {1, -1, kShipBody, 0, -1, 0};
    type.components[1] = {2, -1, kNodeBody, kNodePath, 0, 0};
    Rows(kClassCockpit, 1)[0].cockpit.cut = kNodeCut;
    // The eye point is (1, 2, -3) in 16.16 fixed point. Both bodies share it, so only the node
    // transform separates the two eyes.
    points_[0].position[0] = 0x10000;
    points_[0].position[1] = 0x20000;
    points_[0].position[2] = -0x30000;
    points_[1] = points_[0];
    // List 1 of the component table has one entry per body, each pointing at its own point. A
    // count of 2 covers both entries.
    entries_[0] = {kShipBody, 1, &points_[0]};
    entries_[1] = {kNodeBody, 1, &points_[1]};
    gComponentTable.kinds[1] = {2, entries_};
    InstanceRecord* own = ship_->instance.Get();
    own->bodyId = kShipBody;
    // A ship size of 2.0 scales cockpit 0's point to (2, 4, -6), which the next test checks as
    // 0x20000, 0x40000 and -0x60000.
    own->size = 0x20000;
    node_ = B3D_InstAlloc();
    ASSERT_NE(node_, nullptr);
    node_->bodyId = kNodeBody;
    node_->nodeId = kNodePath;
    node_->position = {100, 200, 300, 0};
    // The node has size 3.0, sits at (100, 200, 300) and is turned a quarter. Cockpit 1's eye is
    // therefore node position plus point turned by the node matrix, times 3.0.
    node_->size = 0x30000;
    MatrixFromAngles(&node_->matrix, 0x4000, 0, 0);
    // The ship instance's child list is initialised before the node is attached under it.
    ListInit(&own->children);
    ASSERT_TRUE(B3D_InstAddToInst(node_, own));
    cockpit_->cockpitRefObject = ship_;
    cockpit_->viewMode = 1;
  }
  void TearDown() override {
    // The node is freed first, then the cached bodies, then the body data table, and only then the
    // sector camera fixture.
    FreeInstance(node_);
    bodies_.Clear();
    FreeBodyDataTable();
    SectorCamera::TearDown();
  }
  CachedBodies bodies_;
  ComponentPoint points_[2]{};
  ComponentEntry entries_[2]{};
  InstanceRecord* node_ = nullptr;
};

TEST_F(CockpitEyes, TheEyeIsThePointOfTheCockpitsModel) {
  CockpitEye eye{};
  ASSERT_TRUE(FindCockpitEye(ship_, 0, &eye));
  EXPECT_EQ(eye.point.x, 0x20000);  // the point times the node's size, 2.0
  EXPECT_EQ(eye.point.y, 0x40000);
  EXPECT_EQ(eye.point.z, -0x60000);
  // An eye in the ship's own model carries no extra node turn.
  EXPECT_TRUE(Same(eye.node, identity_));
  EXPECT_EQ(eye.interiorCut, -1);

  ASSERT_TRUE(FindCockpitEye(ship_, 1, &eye));
  const FixedVector turned = Turned(node_->matrix, points_[1].position);
  // Each axis is computed as the turned component times 0x30000 through FixedMul, plus the node's
  // position.
  EXPECT_EQ(eye.point.x, 100 + FixedMul(turned.x, 0x30000));
  EXPECT_EQ(eye.point.y, 200 + FixedMul(turned.y, 0x30000));
  EXPECT_EQ(eye.point.z, 300 + FixedMul(turned.z, 0x30000));
  EXPECT_TRUE(Same(eye.node, node_->matrix));
  EXPECT_EQ(eye.interiorCut, kNodeCut);

  // Without its list-1 entry, or with a body that does not load, there is no eye.
  gComponentTable.kinds[1].count = 1;
  // With the count at 1, the entry for the node body falls out of list 1, so no eye point is found
  // for cockpit 1.
  EXPECT_FALSE(FindCockpitEye(ship_, 1, &eye));
  gComponentTable.kinds[1].count = 2;
  // Body 79 was never added to the cache, so it cannot load.
  node_->bodyId = 79;
  EXPECT_FALSE(FindCockpitEye(ship_, 1, &eye));
}

TEST_F(CockpitEyes, TheInCockpitCameraSitsAtTheEyeAndTakesTheCockpitsInteriorCut) {
  FixedMatrix sway;
  // A small sway on two angles. It proves the sway is applied last, outside the view and node
  // turns.
  MatrixFromAngles(&sway, 0x100, 0x200, 0);
  const FixedMatrix& r = ship_->instance.Get()->matrix;
  for (int32_t number : {0, 1}) {
    SCOPED_TRACE(number);
    cockpit_->cockpitNumber = number;
    CockpitEye eye{};
    ASSERT_TRUE(FindCockpitEye(ship_, number, &eye));
    PlaceSectorCamera(cockpit_, &sway);
    // The view position (10, 20, 30) is added to the eye point in the ship's frame. The sum is
    // then turned by the ship's matrix and added to the ship's position.
    const int32_t local[3] = {eye.point.x + 10, eye.point.y + 20, eye.point.z + 30};
    const FixedVector want = Plus(ship_->instance.Get()->position, Turned(r, local));
    EXPECT_EQ(camera_->instance.position.x, want.x);
    EXPECT_EQ(camera_->instance.position.y, want.y);
    EXPECT_EQ(camera_->instance.position.z, want.z);
    // Orientation is built inside out: view matrix, then the eye's node matrix, then the ship's
    // matrix, and the sway outermost.
    EXPECT_TRUE(Same(camera_->instance.matrix, Product(sway, Product(Product(cockpit_->viewMatrix, eye.node), r))));
    // The camera step copies the eye's cut into the cockpit: -1 for cockpit 0 and 4321 for cockpit
    // 1.
    EXPECT_EQ(cockpit_->interiorCut, eye.interiorCut);
  }
  // Connect mode 3 keeps the view's own orientation, turned only by the sway.
  cockpit_->viewConnectMode = 3;
  PlaceSectorCamera(cockpit_, &sway);
  EXPECT_TRUE(Same(camera_->instance.matrix, Product(sway, cockpit_->viewMatrix)));
}

TEST_F(SectorCamera, TheSectorIsMeasuredInTheCamerasFrame) {
  SpaceObject* a = Object(7, kClassShip, sector_, -40000, 25000, 900000);
  SpaceObject* b = Object(8, kClassAsteroid, sector_, 123457, -98765, 5);
  camera_->instance.position = {1000, -2000, 3000, 0};
  // Three nonzero angles, so every matrix entry takes part and a transposed or reordered product
  // would show up.
  MatrixFromAngles(&camera_->instance.matrix, 0x1234, 0x0F00, 0x2000);
  MeasureSectorInCameraFrame(cockpit_);
  for (SpaceObject* o : {ship_, a, b}) {
    const FixedVector& p = o->instance.Get()->position;
    // The difference to the camera is taken in 64 bits, because coordinates near 900000 times
    // 16.16 entries overflow 32 bits.
    const int64_t d[3] = {int64_t{p.x} - 1000, int64_t{p.y} + 2000, int64_t{p.z} - 3000};
    const int32_t got[3] = {o->instance.Get()->cameraPos.x, o->instance.Get()->cameraPos.y, o->instance.Get()->cameraPos.z};
    for (int row = 0; row < 3; ++row) {
      int64_t want = 0;
      // Each product is rounded on its own, by adding 0x8000 and shifting right 16, before the
      // three are summed. For example an entry of 0x8000 (one half) times 3 gives (98304 + 32768)
      // >> 16 = 2.
      for (int c = 0; c < 3; ++c) want += (camera_->instance.matrix.m[row][c] * d[c] + 0x8000) >> 16;
      EXPECT_EQ(got[row], want) << o->id << " row " << row;
    }
  }
  // Without a sector nothing is measured.
  a->instance.Get()->cameraPos = {1, 2, 3, 0};
  // With the sector reference cleared, the step returns before touching any object, so the planted
  // value 1 survives.
  cockpit_->sectorSpace.Clear();
  MeasureSectorInCameraFrame(cockpit_);
  EXPECT_EQ(a->instance.Get()->cameraPos.x, 1);
}

TEST_F(SectorCamera, VelocityFromTheLastStampOverAShortSpanAndDistance) {
  struct Case {
    std::string name;
    bool tracked;
    uint32_t elapsed;
    int32_t moveX;
    bool changes;
  };
  const Case kCases[] = {
      {"a tenth of a second", true, 100, 1000, true},
      {"just under three seconds", true, 2999, 2999, true},
      {"three seconds", true, 3000, 1000, false},
      {"no time", true, 0, 1000, false},
      {"never stamped", false, 100, 1000, false},
      {"a jump", true, 100, 5000000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    InstanceRecord& view = camera_->instance;
    // Both velocities are set to -1 first, so a case that must not change them can be detected.
    view.velocity = view.cameraVelocity = {-1, -1, -1, 0};
    view.position = {c.moveX, 0, -500, 0};
    camera_->tracked = c.tracked;
    // trackTime is set back by the case's elapsed time from 10000, and the expectations take that
    // elapsed time as the span.
    camera_->trackTime = 10000 - c.elapsed;
    camera_->trackPosition = {0, 0, 0, 0};
    UpdateSectorCameraMotion(cockpit_);
    // Velocity is the movement times 1000 over the span in milliseconds, giving units per second.
    // For example, 1000 units in 100 ms gives 10000 on x, and -500 on z gives -5000. Spans of 0,
    // or 3000 and more, a camera never stamped, and a jump of 5000000 all leave the -1 values in
    // place.
    const int32_t wantX = c.changes ? static_cast<int32_t>(int64_t{c.moveX} * 1000 / c.elapsed) : -1;
    const int32_t wantZ = c.changes ? static_cast<int32_t>(-500 * 1000 / static_cast<int64_t>(c.elapsed)) : -1;
    // Both the instance velocity and the camera velocity must get the same value.
    for (const FixedVector* v : {&view.velocity, &view.cameraVelocity}) {
      EXPECT_EQ(v->x, wantX);
      EXPECT_EQ(v->z, wantZ);
    }
  }
}

TEST_F(SectorCamera, FogComesFromTheSectorsBackgroundType) {
  // Three background type rows are made, and only rows 1 and 2 are filled. The sector's first
  // scene word selects the row.
  ObjectTypeRecord* backgrounds = Rows(kClassBackground, 3);
  backgrounds[1].background.values7[5] = 0;
  backgrounds[1].background.values7[6] = 700;
  backgrounds[2].background.values7[5] = 300;
  backgrounds[2].background.values7[6] = 9000;
  struct Case {
    uint32_t background;
    int32_t fog[3];
  };
  // A row with 300 in its sixth value gives a first fog word of 0xFFFFFF. A row with 0 there gives
  // 0. Number 9 is past the rows and expects the same fog as the case before it.
  const Case kCases[] = {{2, {0xFFFFFF, 300, 9000}}, {1, {0, 0, 700}}, {9, {0, 0, 700}}};  // 9: no such type
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.background);
    static_cast<SectorObject*>(sector_)->sceneWords[0] = c.background;
    UpdateSectorCameraMotion(cockpit_);
    EXPECT_EQ(camera_->fog[0], c.fog[0]);
    EXPECT_EQ(camera_->fog[1], c.fog[1]);
    EXPECT_EQ(camera_->fog[2], c.fog[2]);
    // The fog flag is set in every case, including the missing type.
    EXPECT_TRUE(camera_->cameraFlags & kCameraFog);
  }
}

namespace {

// Whether two orientations have the same three rows of three.
bool SameTurn(const FixedMatrix& a, const FixedMatrix& b) {
  // Compares the nine rotation entries exactly, like Same.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (a.m[i][j] != b.m[i][j]) return false;
  return true;
}

}  // namespace

TEST_F(SectorCamera, TheSectorsBackdropsInItsGalaxySceneTakeTheSectorsAngles) {
  ObjectTypeRecord* backgrounds = Rows(kClassBackground, 2);
  BackgroundType& type = backgrounds[1].background;
  type.starsCount = 2;
  // Two stars and one backdrop belong to type 1. Star 42 is written past starsCount.
  type.stars[0] = 40, type.stars[1] = 41;
  type.backdropCount = 1;
  type.backdrops[0] = 50;
  type.stars[2] = 42;  // beyond the count: not the sector's
  auto* sector = static_cast<SectorObject*>(sector_);
  // Scene words pick type 1, then star index 1 (body 41), then backdrop index 0 (body 50).
  sector->sceneWords[0] = 1;
  sector->sceneWords[1] = 1;  // star 41
  sector->sceneWords[2] = 0;  // nebula 50
  sector->angles[0] = 0x4000;
  sector->angles[1] = 0x1000;
  SceneRecord* galaxy = B3D_SceneAlloc();
  ASSERT_NE(galaxy, nullptr);
  // The galaxy scene is hung on the sector as its second scene, and the backdrops are looked up
  // there.
  sector->sceneB = galaxy;
  struct Member {
    int32_t body;
    bool turned;
  };
  // Only the chosen star and backdrop turn. The other star of the type, the star beyond the count
  // and an unrelated body 7 keep their identity matrix.
  const Member kMembers[] = {{41, true}, {50, true}, {40, false}, {42, false}, {7, false}};
  std::vector<InstanceRecord*> instances;
  for (const Member& m : kMembers) {
    InstanceRecord* i = B3D_InstAlloc();
    ASSERT_NE(i, nullptr);
    i->bodyId = m.body;
    AddInstanceToScene(i, galaxy);
    instances.push_back(i);
  }
  FixedMatrix turned{};
  // The expected turn comes from the sector's two angles, with the third angle 0.
  MatrixFromAngles(&turned, 0x4000, 0x1000, 0);
  // Without a galaxy camera nothing turns; with one the sector's two backdrops do.
  for (const bool withCamera : {false, true}) {
    SCOPED_TRACE(withCamera);
    CameraRecord* galaxyCamera = withCamera ? B3D_CameraAlloc() : nullptr;
    // The first pass has no galaxy camera, the second pass has one. The reference is dropped
    // before the camera is freed at the end of each pass.
    cockpit_->galaxyCamera = HoldCamera(galaxyCamera);
    UpdateCockpitFrame(cockpit_);
    for (size_t k = 0; k < instances.size(); ++k) {
      const bool want = withCamera && kMembers[k].turned;
      EXPECT_EQ(SameTurn(instances[k]->matrix, turned), want) << kMembers[k].body;
      EXPECT_EQ(SameTurn(instances[k]->matrix, identity_), !want) << kMembers[k].body;
    }
    cockpit_->galaxyCamera = CockpitCameraRef{};
    if (galaxyCamera) B3D_CameraFree(galaxyCamera);
  }
  // The scene is unlinked from the sector before it is freed, so the sector does not point at a
  // freed scene.
  sector->sceneB = nullptr;
  B3D_SceneFree(galaxy);
}

TEST_F(SectorCamera, ACockpitWithoutASectorCameraStepsInPeace) {
  // The cockpit runs with no sector camera but with in-cockpit mode and an offset, so every step
  // that would place or follow the camera is reached.
  cockpit_->sectorCamera = CockpitCameraRef{};
  cockpit_->cockpitRefObject = ship_;
  cockpit_->viewMode = 1;
  cockpit_->viewCameraOffset[0] = 100;
  // A hundred HUD frames, 16 ms apart, starting at 10000.
  for (int frame = 0; frame < 100; ++frame) {
    SetTime(10000 + 16 * static_cast<uint32_t>(frame));
    UpdateHud();
  }
  // The detached camera was never moved.
  EXPECT_EQ(camera_->instance.position.x, 0);
  // The camera is held again so TearDown's release-then-free order still applies.
  cockpit_->sectorCamera = HoldCamera(camera_);
}

// ---------------------------------------------------------------------------------------------
// Cameras and scenes a script frees, between two frames or inside the frame's query for the
// current object (step 7, after the sector camera was placed and before it is followed).

namespace {

// A one-shot action, run from inside the HUD's query hook when the frame asks for the current
// object.
std::function<void()> gOnCurrentObjectQuery;

bool FreeOnCurrentObjectQuery(int32_t, const char* name, int32_t, int32_t, const int32_t*, ScriptValue*) {
  // std::exchange empties the slot before the action runs. The action fires only once, and the
  // test can see that the query was reached. The hook returns false for every query.
  if (std::string(name) == "GetCurrentObjectIDInSector" && gOnCurrentObjectQuery) {
    std::exchange(gOnCurrentObjectQuery, nullptr)();
  }
  return false;
}

}  // namespace

class ScriptFreedCameras : public CockpitWorld {
 protected:
  // Native function numbers for Call, used as they stand. The getters answer with handles, and
  // Answers reads them in the order sector, galaxy, dust, camera, scene.
  enum : int32_t {
    kGetCamera = 2, kGetScene = 4, kSetSectorCamera = 5, kSetGalaxyCamera = 6, kSetDustCamera = 7,
    kGetSectorCamera = 8, kGetGalaxyCamera = 9, kGetDustCamera = 10,
  };
  void SetUp() override {
    CockpitWorld::SetUp();
    Rows(kClassShip, 1);
    sector_ = Object(1, kClassSector);
    ship_ = Object(2, kClassShip, sector_, 1000, 2000, 3000);
    savedOutputs_ = gHudOutputs;
    // The HUD outputs are saved and the hook is installed. TearDown restores the outputs and
    // clears any action that was never run.
    gHudOutputs.query = FreeOnCurrentObjectQuery;
  }
  void TearDown() override {
    gHudOutputs = savedOutputs_;
    gOnCurrentObjectQuery = nullptr;
    CockpitWorld::TearDown();
  }

  // A cockpit following the ship, and the sector, galaxy and dust cameras in a scene of their own,
  // given to it through the natives.
  void Build() {
    CockpitRecord* c = NewCockpit();
    ASSERT_NE(c, nullptr);
    // The fixture keeps handles rather than pointers, because after a free a handle can be looked
    // up and found missing, while a pointer cannot.
    cockpit_ = static_cast<int32_t>(c->handle);
    c->refObject = c->cockpitRefObject = ship_;
    c->sectorSpace = sector_;
    // The three cameras live in a scene of their own, separate from the cockpit's scene, so
    // freeing one scene does not free the other.
    SceneRecord* space = B3D_SceneAlloc();
    ASSERT_NE(space, nullptr);
    space_ = static_cast<int32_t>(space->handle);
    const int32_t setters[] = {kSetSectorCamera, kSetGalaxyCamera, kSetDustCamera};
    for (int i = 0; i < 3; ++i) {
      CameraRecord* camera = B3D_CameraAlloc();
      ASSERT_NE(camera, nullptr);
      B3D_CameraAddToScene(camera, space);
      cameras_[i] = static_cast<int32_t>(camera->instance.handle);
      // Each camera reaches the cockpit through the native setter, as a script would do it.
      Call(setters[i], {cockpit_, cameras_[i]});
    }
  }
  // The cockpit goes as a script frees it, then what the case left of the cameras' scene.
  void Clear() {
    // Native 1 frees the cockpit. The cameras' scene is then freed only if the case left it alive.
    Call(1, {cockpit_});
    if (SceneRecord* space = GetSceneByHandle(static_cast<uint32_t>(space_))) B3D_SceneFree(space);
  }
  std::vector<int32_t> Answers() {
    std::vector<int32_t> out;
    for (int32_t function : {kGetSectorCamera, kGetGalaxyCamera, kGetDustCamera, kGetCamera, kGetScene})
      out.push_back(Call(function, {cockpit_}));
    return out;
  }
  void Frame(uint32_t n) {
    // Frames are 16 ms apart from 10000, the same clock as in the peaceful run.
    SetTime(10000 + 16 * n);
    UpdateHud();
  }

  SpaceObject* sector_ = nullptr;
  SpaceObject* ship_ = nullptr;
  int32_t cockpit_ = 0, space_ = 0;
  int32_t cameras_[3] = {};
  HudOutputs savedOutputs_{};
};

TEST_F(ScriptFreedCameras, TheNextFrameAndTheNativesPassOverWhatAScriptFreed) {
  // The first three values index cameras_ in the order the setters were called, so their order has
  // to match it.
  enum class Frees { kSectorCamera, kGalaxyCamera, kDustCamera, kTheirScene, kCockpitScene, kMainCamera };
  struct Case {
    const char* what;
    Frees frees;
    // Which of the sector, galaxy, dust and main cameras and the cockpit scene are gone.
    bool gone[5];
  };
  const Case kCases[] = {
      {"the sector camera", Frees::kSectorCamera, {true, false, false, false, false}},
      {"the galaxy camera", Frees::kGalaxyCamera, {false, true, false, false, false}},
      {"the dust camera", Frees::kDustCamera, {false, false, true, false, false}},
      {"the scene holding the three", Frees::kTheirScene, {true, true, true, false, false}},
      {"the cockpit's own scene", Frees::kCockpitScene, {false, false, false, true, true}},
      {"the cockpit's main camera", Frees::kMainCamera, {false, false, false, true, false}},
  };
  for (const Case& k : kCases) {
    // Each free happens either between frames 0 and 1, or inside frame 1's query, after the sector
    // camera has been placed and before it is followed.
    for (const bool duringQuery : {false, true}) {
      SCOPED_TRACE(testing::Message() << k.what << (duringQuery ? " inside the frame's query" : " between frames"));
      Build();
      // Frame 0 runs before anything is freed. Its answers are the baseline, and the gone entries
      // are zeroed afterwards.
      Frame(0);
      std::vector<int32_t> expected = Answers();
      const auto free = [&] {
        switch (k.frees) {
          case Frees::kSectorCamera:
          case Frees::kGalaxyCamera:
          case Frees::kDustCamera:
            B3D_CameraFree(GetCameraByHandle(static_cast<uint32_t>(cameras_[static_cast<int>(k.frees)])));
            break;
          case Frees::kTheirScene: B3D_SceneFree(GetSceneByHandle(static_cast<uint32_t>(space_))); break;
          case Frees::kCockpitScene:
            // The cockpit's own scene and main camera are found through the getters, because the
            // fixture never held them.
            B3D_SceneFree(GetSceneByHandle(static_cast<uint32_t>(Call(kGetScene, {cockpit_}))));
            break;
          case Frees::kMainCamera:
            B3D_CameraFree(GetCameraByHandle(static_cast<uint32_t>(Call(kGetCamera, {cockpit_}))));
            break;
        }
      };
      if (duringQuery) gOnCurrentObjectQuery = free;
      else free();
      Frame(1);
      // An empty slot shows the action ran; in the between-frames run it was never set.
      EXPECT_EQ(gOnCurrentObjectQuery, nullptr) << "the query was asked";
      // A second frame after the free checks that the following frame also passes over the freed
      // objects.
      Frame(2);
      for (int i = 0; i < 5; ++i) {
        // A getter answers 0 for what is gone. Freeing the cockpit's scene also takes its main
        // camera.
        if (k.gone[i]) expected[static_cast<size_t>(i)] = 0;
      }
      EXPECT_EQ(Answers(), expected);
      // What is left still follows the ship: the sector camera stands at it, the galaxy camera at a
      // tenth of that (or where it was while there is no sector camera to follow).
      if (CameraRecord* camera = GetCameraByHandle(static_cast<uint32_t>(expected[0]))) {
        EXPECT_EQ(camera->instance.position.x, 1000);
      }
      if (CameraRecord* camera = GetCameraByHandle(static_cast<uint32_t>(expected[1]))) {
        // The galaxy camera stands at a tenth of the ship's x of 1000.
        EXPECT_EQ(camera->instance.position.x, 100);
      }
      Clear();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Slot steps.

class HudSlotSteps : public SectorCamera {
 protected:
  void SetUp() override {
    SectorCamera::SetUp();
    space_ = B3D_SceneAlloc();
    ASSERT_NE(space_, nullptr);
    // The sector gets a first scene, the one the grid joins while shown.
    static_cast<SectorObject*>(sector_)->sceneA = space_;
    cockpit_->cockpitRefObject = ship_;
    cockpit_->viewMode = 1;
  }
  void TearDown() override {
    // The grid is hidden first, so it leaves the scene before that scene is freed.
    HideSlot(&cockpit_->grid);
    static_cast<SectorObject*>(sector_)->sceneA = nullptr;
    B3D_SceneFree(space_);
    SectorCamera::TearDown();
  }
  SceneRecord* space_ = nullptr;
};

TEST_F(HudSlotSteps, TheGridShowsInTheSectorOnlyOnTheMainMonitorWhileOn) {
  struct Case {
    std::string name;
    int32_t monitor;
    uint32_t on;
    bool inSector;
    bool shown;
  };
  // "again on" follows "another monitor" to show the grid comes back once the conditions hold
  // again.
  const Case kCases[] = {
      {"on", 0, 1, true, true},
      {"off", 0, 0, true, false},
      {"another monitor", 1, 1, true, false},
      {"again on", 0, 1, true, true},
      {"carrier docked", 0, 1, false, false},
  };
  SpaceObject* dock = Object(9, kClassDock, sector_);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    cockpit_->monitorNumber = c.monitor;
    cockpit_->gridOn = c.on;
    // A ship under a dock is no longer directly in the sector, and the grid hides.
    ship_->parent = c.inSector ? sector_ : dock;
    UpdateGridSlot(cockpit_);
    const CockpitSlot& grid = cockpit_->grid;
    // The slot keeps its instance while hidden. Only its visibility and scene membership change.
    ASSERT_NE(grid.instance.Get(), nullptr);
    EXPECT_EQ(grid.visible != 0, c.shown);
    EXPECT_EQ(grid.instance.Get()->scene == space_, c.shown);
    if (c.shown) {
      EXPECT_EQ(grid.instance.Get()->size, kGridSize);
      EXPECT_EQ(grid.instance.Get()->position.x, 0);
      EXPECT_TRUE(Same(grid.instance.Get()->matrix, identity_));
    }
  }
  // The ship's parent is restored to the sector.
  ship_->parent = sector_;
}

TEST_F(HudSlotSteps, ProximityMarksCloseInOnTheNearestObstacle) {
  ship_->radius = 100000;
  ShipExt* ext = Ship(ship_);
  // The far asteroid is 300000 away on x, less its radius 10000, which leaves 290000. The near one
  // is 60000 away on y.
  SpaceObject* far = Object(10, kClassAsteroid, sector_, 1000 + 300000, 2000, 3000);
  far->radius = 10000;  // 290000 less its radius
  SpaceObject* near = Object(11, kClassAsteroid, sector_, 1000, 2000 + 60000, 3000);
  ext->threats[0] = far;
  ext->threats[1] = near;
  ext->threatCount = 2;
  EXPECT_EQ(NearestProximityObject(ship_), near);
  cockpit_->elements.flag = 1;
  // v = 60000 of the 120000 the radii and the margin allow: half way.
  constexpr int32_t v = 500;
  struct Case {
    int32_t nearX, nearY;
    int32_t sideY, upDownX;  // the y of slots 0 and 1, the x of slots 2 and 3
  };
  // A camera-frame coordinate of 100 or more puts the matching slots at +v. Anything up to 99,
  // including 0 and negative values, gives -v. The x coordinate drives slots 2 and 3, and the y
  // coordinate drives slots 0 and 1.
  const Case kCases[] = {{0, 0, -v, -v}, {500, -500, -v, v}, {-500, 500, v, -v}, {99, -99, -v, -v}, {100, -100, -v, v}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.nearX) + "," + std::to_string(c.nearY));
    near->instance.Get()->cameraPos = {c.nearX, c.nearY, 5000, 0};
    UpdateProximityMarks(cockpit_);
    // Slots 0 and 1 stay at x of -50 and 50, and slots 2 and 3 at y of -62 and 62. Only the other
    // axis moves.
    const int32_t wantX[kElementSlotCount] = {-50, 50, c.upDownX, c.upDownX};
    const int32_t wantY[kElementSlotCount] = {c.sideY, c.sideY, -62, 62};
    // Each slot is rolled to point at its own side: 0xC000, 0x4000, 0 and 0x8000.
    const uint32_t roll[kElementSlotCount] = {0xC000, 0x4000, 0, 0x8000};
    for (int k = 0; k < kElementSlotCount; ++k) {
      const CockpitSlot& slot = cockpit_->elements.slots[k];
      ASSERT_NE(slot.instance.Get(), nullptr);
      EXPECT_TRUE(slot.visible);
      EXPECT_EQ(slot.bodyId, kProximityBody);
      EXPECT_EQ(slot.instance.Get()->scene, CockpitScene(cockpit_));
      EXPECT_EQ(slot.instance.Get()->position.x, wantX[k]) << k;
      EXPECT_EQ(slot.instance.Get()->position.y, wantY[k]) << k;
      EXPECT_EQ(slot.instance.Get()->position.z, kProximityMarkDepth);
      EXPECT_TRUE(slot.instance.Get()->flags & kInstSizeUsed);
      EXPECT_EQ(slot.instance.Get()->sizeUsed, 1);  // not hostile
      FixedMatrix turned;
      MatrixFromAngles(&turned, 0, 0, roll[k]);
      EXPECT_TRUE(Same(slot.instance.Get()->matrix, turned)) << k;
    }
  }
}

TEST_F(HudSlotSteps, ProximityMarksHideWithoutSomethingNearOrOutsideTheView) {
  SpaceObject* near = Object(11, kClassAsteroid, sector_, 1000, 2000 + 60000, 3000);
  ShipExt* ext = Ship(ship_);
  struct Case {
    std::string name;
    uint32_t flag, viewMode;
    int32_t distance;
    bool shown;
  };
  // A distance equal to the reach hides the marks, while one unit less shows them. Clearing the
  // flag or leaving view mode 1 hides them at any distance.
  const Case kCases[] = {
      {"near", 1, 1, 60000, true},        {"flag clear", 0, 1, 60000, false},
      {"outside view", 1, 0, 60000, false}, {"at the reach", 1, 1, kProximityReach, false},
      {"inside the reach", 1, 1, kProximityReach - 1, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ext->threats[0] = near;
    ext->threatCount = 1;
    // The distance is measured along y from the ship at y 2000.
    near->instance.Get()->position.y = 2000 + c.distance;
    cockpit_->elements.flag = c.flag;
    cockpit_->viewMode = c.viewMode;
    UpdateProximityMarks(cockpit_);
    for (const CockpitSlot& slot : cockpit_->elements.slots) {
      ASSERT_NE(slot.instance.Get(), nullptr);
      EXPECT_EQ(slot.visible != 0, c.shown);
      EXPECT_EQ(slot.instance.Get()->scene == CockpitScene(cockpit_), c.shown);
    }
  }
}

TEST_F(HudSlotSteps, TheTooltipFollowsTheCockpitCameraAndShowsOnlyWhileShownAgain) {
  TooltipRecord& tooltip = cockpit_->tooltip;
  ASSERT_NE(tooltip.scene.Get(), nullptr);
  ASSERT_NE(tooltip.camera.Get(), nullptr);
  ASSERT_NE(CockpitCamera(cockpit_), nullptr);
  CameraRecord* main = CockpitCamera(cockpit_);
  // The four viewport values come back as top, right, left and bottom, in the same order.
  CameraSetViewport(main, 0x1000, 0xE000, 0x2000, 0xF000);
  main->aspectWidth = 640;
  main->aspectHeight = 480;
  main->fieldOfView = 0x3000;
  // Enabling the cockpit scene makes the tooltip scene enabled on the next step, and disabling it
  // makes the tooltip scene disabled.
  B3D_SceneEnable(CockpitScene(cockpit_));
  UpdateTooltipStep(cockpit_);
  const CameraRecord& own = *tooltip.camera.Get();
  EXPECT_EQ(own.viewTop, 0x1000);
  EXPECT_EQ(own.viewRight, 0xE000);
  EXPECT_EQ(own.viewLeft, 0x2000);
  EXPECT_EQ(own.viewBottom, 0xF000);
  EXPECT_EQ(own.aspectWidth, 640);
  EXPECT_EQ(own.aspectHeight, 480);
  EXPECT_EQ(own.fieldOfView, 0x3000u);
  EXPECT_EQ(own.instance.scene, tooltip.scene.Get());  // taken out and added back
  EXPECT_TRUE(tooltip.scene.Get()->flags & kSceneEnabled);
  B3D_SceneDisable(CockpitScene(cockpit_));
  UpdateTooltipStep(cockpit_);
  EXPECT_FALSE(tooltip.scene.Get()->flags & kSceneEnabled);

  // A tooltip instance with one letter under it. Its visibility must reach the child as well.
  tooltip.instance = B3D_InstAlloc();
  InstanceRecord* letter = B3D_InstAlloc();
  ASSERT_TRUE(B3D_InstAddToInst(letter, tooltip.instance.Get()));
  struct Case {
    std::string name;
    uint32_t shown;
    int32_t showTimeFromNow;
    bool staysShown, visible;
  };
  // The tooltip is visible only when it is shown and its time equals the clock. A time still in
  // the future keeps it shown but invisible, and a time already past clears the shown word.
  const Case kCases[] = {
      {"shown this frame", 1, 0, true, true},
      {"not yet due", 1, 50, true, false},
      {"shown a frame ago", 1, -1, false, false},
      {"hidden", 0, 0, false, false},
  };
  // The clock is pinned at 50000, and each case's show time is set relative to it.
  gSystem->realTime = 50000;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tooltip.shown = c.shown;
    tooltip.visibleTime = static_cast<uint32_t>(50000 + c.showTimeFromNow);
    UpdateTooltipStep(cockpit_);
    EXPECT_EQ(tooltip.shown != 0, c.staysShown);
    EXPECT_EQ((tooltip.instance.Get()->flags & kInstInvisible) == 0, c.visible);
    EXPECT_EQ((letter->flags & kInstInvisible) == 0, c.visible);
  }
}
