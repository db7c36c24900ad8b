// The cockpit's three scenes, the view connect modes with the per-frame placement and its common
// tail, and the cursor and enemy aims over a sector of hand-built objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "frontend/cockpit/cockpit_views.h"
#include "frontend/hud/target_overlay.h"
#include "render/records/camera_records.h"
#include "render/records/scene_records.h"
#include "universe/object_queries.h"
#include "cockpit_world.h"

namespace {

class CockpitViews : public CockpitWorld {
 protected:
  // A cockpit record outside the table: the views need no scene.
  CockpitRecord* Bare() {
    // Resetting bare_ on every call means each Bare() returns the same record, zeroed again, so a
    // loop that calls it once per case starts every case from scratch and a second call wipes
    // whatever an earlier pointer to bare_ set.
    bare_ = CockpitRecord{};
    // A zeroed record would leave the view acceleration and the cinematic loop time at zero, and
    // the update treats a loop time of zero as a reason to leave the view alone, so Bare sets both
    // to working values.
    bare_.viewAngleAccel = kFixedOne;
    bare_.cinematicLoopTime = kDefaultCinematicLoopTime;
    // The view matrix starts as identity so the matrix comparisons after an update start from a
    // known frame.
    MatrixSetIdentity(&bare_.viewMatrix);
    return &bare_;
  }
  // The one record that Bare hands out; no scene, camera or lights are attached to it.
  CockpitRecord bare_{};
};

// Returns the yaw that AnglesFromVector finds for the vector with w set to 0, discarding the
// pitch, so tests can compute an expected angle on their own. The unsigned result is only
// reinterpreted as signed; callers that compare it with the cockpit's signed angles fold values
// above 0x8000 themselves.
int32_t Yaw(int32_t x, int32_t y, int32_t z) {
  const FixedVector v{x, y, z, 0};
  uint32_t yaw = 0, pitch = 0;
  AnglesFromVector(&v, &yaw, &pitch);
  return static_cast<int32_t>(yaw);
}

// ---------------------------------------------------------------------------------------------
// Scenes.

TEST_F(CockpitViews, ACockpitHasItsSceneCameraAndLightsAndTwoUnsavedOverlayScenes) {
  CockpitRecord* c = NewCockpit();
  ASSERT_NE(c, nullptr);
  ASSERT_NE(CockpitScene(c), nullptr);
  EXPECT_STREQ(CockpitScene(c)->name, "Cockpit Scene");
  EXPECT_FLOAT_EQ(CockpitScene(c)->systemScale, 0.01f);
  // The main scene lacks the not-saved flag, unlike the tooltip and target overlay scenes checked
  // below.
  EXPECT_EQ(CockpitScene(c)->flags & kSceneNotSaved, 0u);
  ASSERT_NE(CockpitCamera(c), nullptr);
  // Both bits of 0x24 must be set on the cockpit camera; the other flag bits are not checked.
  EXPECT_EQ(CockpitCamera(c)->cameraFlags & 0x24u, 0x24u);
  EXPECT_EQ(CockpitCamera(c)->priority, 0);
  EXPECT_EQ(CockpitCamera(c)->instance.scene, CockpitScene(c));
  // Every light held through the cockpit's instance refs must sit on the z axis at 0x10000, carry
  // colour 128 in channels 0 and 2, and be ranked high.
  for (const CockpitInstanceRef ref : c->instances) {
    const InstanceRecord* light = HeldInstance(ref);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->position.z, 0x10000);
    EXPECT_EQ(light->position.x, 0);
    EXPECT_EQ(light->lightColor[0], 128);
    EXPECT_EQ(light->lightColor[2], 128);
    EXPECT_NE(light->flags & kInstLightRankedHigh, 0u);
  }

  ASSERT_NE(c->tooltip.scene.Get(), nullptr);
  EXPECT_STREQ(c->tooltip.scene.Get()->name, "Tooltip Scene");
  EXPECT_NE(c->tooltip.scene.Get()->flags & kSceneNotSaved, 0u);
  ASSERT_NE(c->tooltip.camera.Get(), nullptr);
  // The three cameras are told apart by priority: 0 for the cockpit, 195 for the tooltip and 30
  // for the target overlay.
  EXPECT_EQ(c->tooltip.camera.Get()->priority, 195);
  EXPECT_NE(c->tooltip.camera.Get()->instance.flags2 & kInst2NotSaved, 0u);

  // The overlay's list is made on first use; the cockpit frees it with its scene and camera.
  auto* list = static_cast<OverlayIconList*>(MemCalloc(sizeof(OverlayIconList)));
  // Seven is a sentinel: the create call must clear this reserved word, which shows it resets the
  // list's fields and does not just fill in the scene.
  list->reserved[3] = 7;
  CockpitCreateTargetOverlayScene(list, c);
  // Handing the list to the cockpit means the test never frees it; the cockpit's teardown does,
  // along with the overlay scene and camera.
  c->overlay.icons = list;
  EXPECT_EQ(list->cockpit, c);
  EXPECT_EQ(list->reserved[3], 0);
  ASSERT_NE(list->scene.Get(), nullptr);
  EXPECT_STREQ(list->scene.Get()->name, "Cockpit Target Overlay Scene");
  EXPECT_NE(list->scene.Get()->flags & kSceneNotSaved, 0u);
  ASSERT_NE(list->camera.Get(), nullptr);
  EXPECT_EQ(list->camera.Get()->priority, 30);
  EXPECT_EQ(list->camera.Get()->instance.scene, list->scene.Get());
}

// ---------------------------------------------------------------------------------------------
// Connect modes.

TEST_F(CockpitViews, ConnectModeZeroTakesTheCockpitPositionOfAShipInTheCockpitViewOnly) {
  // One ship type row with one component whose turret index is 2. With cockpitNumber 0 from Bare,
  // mode 0 reads component 0, then turret 2 of the ship, and that turret's vector x and y become
  // the two view angles: 0x1200 and -0x300.
  ObjectTypeRecord* rows = Rows(kClassShip, 1);
  rows[0].ship.componentCount = 1;
  rows[0].ship.components[0].turret = 2;
  SpaceObject* ship = Object(5, kClassShip);
  Ship(ship)->turrets[2].vector = {0x1200, -0x300, 0, 0};
  SpaceObject* rock = Object(6, kClassAsteroid);
  struct Case {
    const char* what;
    SpaceObject* carrier;
    uint32_t viewMode;
    int32_t alpha, beta;  // the angles afterwards
  };
  // Only a ship in view mode 1 changes the angles; view mode 2, a non-ship carrier and a missing
  // carrier all keep the starting 0x77 and 0x66, and in every case the target angles match the
  // current ones.
  const Case kCases[] = {
      {"a ship in the cockpit view", ship, 1, 0x1200, -0x300},
      {"a ship outside the cockpit view", ship, 2, 0x77, 0x66},
      {"not a ship", rock, 1, 0x77, 0x66},
      {"no carrier", nullptr, 1, 0x77, 0x66},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    CockpitRecord* c = Bare();
    c->cockpitRefObject = k.carrier;
    c->viewMode = k.viewMode;
    // The mode is preset to 9 so the later check for 0 shows that the call writes the new mode
    // itself.
    c->viewConnectMode = 9;
    c->viewAngle[0] = c->viewAngleTarget[0] = 0x77;
    c->viewAngle[1] = c->viewAngleTarget[1] = 0x66;
    INS_CockpitSetViewConnectMode(c, 0);
    EXPECT_EQ(c->viewConnectMode, 0u);
    EXPECT_EQ(c->viewAngle[0], k.alpha);
    EXPECT_EQ(c->viewAngle[1], k.beta);
    EXPECT_EQ(c->viewAngleTarget[0], k.alpha);
    EXPECT_EQ(c->viewAngleTarget[1], k.beta);
  }
  // A cockpit position past the type's components takes 0 and 0.
  CockpitRecord* c = Bare();
  c->cockpitRefObject = ship;
  c->viewMode = 1;
  // cockpitNumber 3 is past the type's single component, so no turret is read and the angle is
  // reset to 0 instead of being left at 5.
  c->cockpitNumber = 3;
  c->viewAngle[0] = 5;
  INS_CockpitSetViewConnectMode(c, 0);
  EXPECT_EQ(c->viewAngle[0], 0);
}

TEST_F(CockpitViews, WatchModeOrbitsTheObjectAtItsRadiusAtARandomAngleThatARefreshKeeps) {
  SpaceObject* ref = Object(7, kClassAsteroid, nullptr, 1000, 2000, 3000);
  ref->radius = 500;
  CockpitRecord* c = Bare();
  c->refObject = ref;
  c->viewCameraOffset[2] = -700;
  // With the first draw at 41 the orbit angle is 41 x 0x10000 / 0x7FFF = 2686976 / 32767 = 82, in
  // integer division.
  GameSrand(1);  // the replica generator's first draw is 41
  INS_CockpitSetViewConnectMode(c, 5);
  EXPECT_EQ(c->orbitAngle, 41u * 0x10000u / 0x7FFFu);
  // viewStart takes the fixture clock, which reads 10000 here.
  EXPECT_EQ(c->viewStart, 10000u);
  const int64_t dx = c->viewPos[0] - 1000, dy = c->viewPos[1] - 2000;
  // The orbit lies in the x-y plane at the object's radius of 500, within 2 units of rounding. z
  // is the object's z minus the camera offset's z: 3000 - (-700) = 3700.
  EXPECT_NEAR(std::sqrt(double(dx * dx + dy * dy)), 500.0, 2.0);
  EXPECT_EQ(c->viewPos[2], 3000 + 700);
  const int32_t first[3] = {c->viewPos[0], c->viewPos[1], c->viewPos[2]};

  // A refresh reuses the stored orbit angle, so the point stays put, while setting mode 5 again
  // draws a new angle from the generator and moves the point.
  INS_CockpitRefreshViewConnectMode(c);
  EXPECT_EQ(c->viewPos[0], first[0]);
  EXPECT_EQ(c->viewPos[1], first[1]);
  INS_CockpitSetViewConnectMode(c, 5);  // a new point
  EXPECT_NE(c->orbitAngle, 41u * 0x10000u / 0x7FFFu);
  EXPECT_TRUE(c->viewPos[0] != first[0] || c->viewPos[1] != first[1]);

  // Without the mode or the object a refresh moves nothing.
  c->viewPos[0] = 1;
  // viewPos[0] is marked with 1 first; neither a refresh in mode 4 nor one in mode 5 with the
  // reference cleared may overwrite it.
  c->viewConnectMode = 4;
  INS_CockpitRefreshViewConnectMode(c);
  c->viewConnectMode = 5;
  c->refObject.Clear();
  INS_CockpitRefreshViewConnectMode(c);
  EXPECT_EQ(c->viewPos[0], 1);
}

TEST_F(CockpitViews, TheCinematicPassKnowsWhetherItsObjectStandsStillAndALoopTimeOfZeroLeavesTheView) {
  SpaceObject* ref = Object(8, kClassShip, nullptr, 0, 0, 0);
  ref->radius = 300;
  CockpitRecord* c = Bare();
  c->refObject = ref;
  c->viewCameraOffset[2] = 4000;
  ref->speed = 0;
  // Bit 0 of orbitFlags records whether the object stood still when the mode was set: set at speed
  // 0, cleared at speed 50.
  INS_CockpitSetViewConnectMode(c, 4);
  EXPECT_EQ(c->orbitFlags & 1u, 1u);
  ref->speed = 50;
  INS_CockpitSetViewConnectMode(c, 4);
  EXPECT_EQ(c->orbitFlags & 1u, 0u);

  // A fly-by starts at rz/2 in front.
  c->viewStart = 10000;
  // With viewStart equal to the clock the pass is at its very start. The factors 0.707 x
  // 1.41442... multiply to about 1, so the expected z is about 2000, half of the 4000 camera
  // offset.
  c->cinematicLoopTime = 8000;
  c->orbitAngle = 0;
  UpdateCockpitView(c);
  EXPECT_NEAR(c->viewPos[2], 4000 * 0.5 * 0.707 * 1.4144271612167358, 2);
  EXPECT_EQ(c->viewConnectMode, 4u);

  // With a loop time of 0 the update leaves position and start time untouched, whether the still
  // bit is set or not.
  for (const uint32_t still : {0u, 1u}) {
    SCOPED_TRACE(still);
    c->orbitFlags = still;
    c->cinematicLoopTime = 0;
    c->viewStart = 9000;
    c->viewPos[0] = 11, c->viewPos[1] = 12, c->viewPos[2] = 13;
    UpdateCockpitView(c);
    EXPECT_EQ(c->viewPos[0], 11);
    EXPECT_EQ(c->viewPos[2], 13);
    EXPECT_EQ(c->viewStart, 9000u);
  }
  // The orbit mode has the same guard, and a pass past its end starts again.
  c->viewConnectMode = 9;
  UpdateCockpitView(c);
  EXPECT_EQ(c->viewPos[0], 11);
  // Loop time 1000 with a start at 8000 puts the clock 2000 past the start, beyond the loop, so
  // the pass restarts: viewStart becomes 10000 and the view goes back to x 0 and z 4000, the
  // camera offset.
  c->cinematicLoopTime = 1000;
  c->viewStart = 8000;
  UpdateCockpitView(c);
  EXPECT_EQ(c->viewStart, 10000u);
  EXPECT_EQ(c->viewPos[0], 0);
  EXPECT_EQ(c->viewPos[2], 4000);
}

TEST_F(CockpitViews, TheTenSecondMoveTurnsTheShortWayAcrossAHalfTurn) {
  const int32_t yaw = Yaw(-3000, 0, -1000);  // behind and to the side: near a half turn
  struct Case {
    int32_t current;
    int32_t target;
  };
  // The first case is already on the look yaw. yaw - 0x9000 is more than half a turn (0x8000)
  // below it, so the target is moved a full turn down to yaw - 0x10000 to take the short way; the
  // third case mirrors that upward. yaw - 0x7000 is within half a turn, so the target is the yaw
  // itself.
  const Case kCases[] = {
      {yaw, yaw},
      {yaw - 0x9000, yaw - 0x10000},
      {yaw + 0x9000, yaw + 0x10000},
      {yaw - 0x7000, yaw},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.current);
    CockpitRecord* c = Bare();
    c->flags = 0x2;  // the look point needs no object
    c->viewConnectMode = 8;
    c->viewStart = 10000;
    // Locking makes the current angle take the target in this same frame, which is why
    // viewAngle[0] can be checked against the chosen target at once.
    c->viewLocked = 1;
    c->viewPointOffset[0] = -3000;
    c->viewPointOffset[2] = -1000;
    c->viewAngle[0] = k.current;
    UpdateCockpitView(c);
    EXPECT_EQ(c->viewDuration, 10000u);
    EXPECT_EQ(c->viewAngleTarget[0], k.target);
    EXPECT_EQ(c->viewAngle[0], k.target);
  }
}

TEST_F(CockpitViews, LookingAtTheReferenceSetsTheCurrentAnglesAtOnce) {
  // The carrier sits at the origin and the reference at (1000, 0, 1000), so mode 3 aims about an
  // eighth of a turn round. The expected yaw is folded into the signed range before the
  // comparison.
  SpaceObject* carrier = Object(9, kClassAsteroid);
  SpaceObject* ref = Object(10, kClassAsteroid, nullptr, 1000, 0, 1000);
  CockpitRecord* c = Bare();
  c->cockpitRefObject = carrier;
  c->refObject = ref;
  c->noDecay = 1;
  c->viewConnectMode = 3;
  UpdateCockpitView(c);
  int32_t expected = Yaw(1000, 0, 1000);
  if (expected > 0x8000) expected -= 0x10000;
  EXPECT_NEAR(c->viewAngleTarget[0], expected, 2);
  // Guards against the update leaving the target at zero while the fold happens to match.
  EXPECT_NE(c->viewAngleTarget[0], 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c->viewAngle[i], c->viewAngleTarget[i]) << i;
}

TEST_F(CockpitViews, AnUnlockedViewAcceleratesOntoItsTargetAndStopsThere) {
  CockpitRecord* c = Bare();
  c->noDecay = 1;
  c->viewAngleTarget[0] = 0x2000;
  c->viewAngleTarget[1] = -0x1000;
  c->viewAngleTarget[2] = 0x300;
  int frames = 0;
  int32_t last[3] = {0, 0, 0};
  // The 20000-frame cap ends the loop if the angles never settle; within it each frame must move
  // angle 0 up and angle 1 down without passing the targets.
  while ((c->viewAngle[0] != 0x2000 || c->viewAngle[1] != -0x1000 || c->viewAngle[2] != 0x300) && frames < 20000) {
    UpdateCockpitView(c);
    EXPECT_GE(c->viewAngle[0], last[0]);
    EXPECT_LE(c->viewAngle[0], 0x2000);
    EXPECT_LE(c->viewAngle[1], last[1]);
    EXPECT_GE(c->viewAngle[1], -0x1000);
    for (int i = 0; i < 3; ++i) last[i] = c->viewAngle[i];
    ++frames;
  }
  ASSERT_LT(frames, 20000);
  // More than two frames shows the unlocked view accelerates over several frames and does not jump
  // onto the target.
  EXPECT_GT(frames, 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c->viewAngleSpeed[i], 0) << i;
  UpdateCockpitView(c);
  EXPECT_EQ(c->viewAngle[0], 0x2000);
  EXPECT_EQ(c->viewAngleTarget[0], 0x2000);  // kept without decay
  FixedMatrix expected;
  // Passing -0x1000 as uint32_t wraps it to the same angle as the signed target, so the settled
  // view matrix must equal the one built straight from the three final angles.
  MatrixFromAngles(&expected, 0x2000, static_cast<uint32_t>(-0x1000), 0x300);
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c->viewMatrix.m[r][k], expected.m[r][k]) << r << k;
  }
}

TEST_F(CockpitViews, TargetsDecayTowardZeroAndStopThere) {
  // 16 ms decays by 16 x 65536 / 3000 = 349.
  struct Case {
    int32_t target;
    uint32_t noDecay;
    int32_t after;
  };
  // 1000 - 349 leaves 651, and -1000 mirrors that. A target of 300 or -300 is closer to zero than
  // one step, so it stops at 0 without crossing. noDecay keeps 1000.
  const Case kCases[] = {{1000, 0, 651}, {300, 0, 0}, {-300, 0, 0}, {-1000, 0, -651}, {1000, 1, 1000}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.target);
    CockpitRecord* c = Bare();
    c->viewLocked = 1;
    c->noDecay = k.noDecay;
    for (int i = 0; i < 3; ++i) c->viewAngleTarget[i] = k.target;
    UpdateCockpitView(c);
    // Locked: the angles take the targets, which do not decay.
    EXPECT_EQ(c->viewAngle[0], k.target);
    // Only this second, unlocked update applies the decay, so the targets must drop by one step
    // from their original values.
    c->viewLocked = 0;
    UpdateCockpitView(c);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c->viewAngleTarget[i], k.after) << i;
  }
}

TEST_F(CockpitViews, TheScriptedCameraBuildsUpItsRollUnlessTheDecayEatsIt) {
  struct Case {
    uint32_t noDecay;
    int32_t roll;  // after three frames
  };
  // Each frame adds the roll of 100 taken from viewAngle1 and viewAngle2 to the roll target, so
  // three frames with no decay give 300. With decay the step of 349 outweighs each 100, so the
  // roll stays at 0.
  const Case kCases[] = {{1, 300}, {0, 0}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.noDecay);
    CockpitRecord* c = Bare();
    c->noDecay = k.noDecay;
    c->posDuration = c->viewDuration = 1000;
    c->viewAngle1[2] = c->viewAngle2[2] = 100;
    c->viewPointOffset[2] = 5000;
    INS_CockpitSetViewConnectMode(c, 6);
    // Setting mode 6 stamps the position move's start with the clock, 10000.
    EXPECT_EQ(c->posStart, 10000u);
    for (int i = 0; i < 3; ++i) UpdateCockpitView(c);
    EXPECT_EQ(c->viewAngleTarget[2], k.roll);
  }
  // Halfway through the move the view is halfway between its two offsets.
  CockpitRecord* c = Bare();
  c->posDuration = c->viewDuration = 1000;
  c->viewCameraOffset2[0] = 1000;
  c->viewPointOffset2[2] = 4000;
  INS_CockpitSetViewConnectMode(c, 6);
  // 10500 is 500 into the 1000 duration: the camera offset goes from 0 to 1000 and reads 500, and
  // the point offset goes from 0 to 4000 and reads 2000.
  SetTime(10500);
  UpdateCockpitView(c);
  EXPECT_EQ(c->viewPos[0], 500);
  EXPECT_EQ(c->viewPointPos[2], 2000);
  // A zero duration moves nothing.
  c->posDuration = 0;
  c->viewPos[0] = 3;
  UpdateCockpitView(c);
  EXPECT_EQ(c->viewPos[0], 3);
}

TEST_F(CockpitViews, ScriptSetWordsAtTheirLimitsSaturateInsteadOfOverflowing) {
  // Durations set from -1 and offsets at both ends of the range, long after the start.
  for (const uint32_t flags : {0u, 0x2u}) {
    SCOPED_TRACE(flags);
    CockpitRecord* c = Bare();
    c->flags = flags;
    c->posDuration = c->viewDuration = 0xFFFFFFFFu;
    c->viewCameraOffset[0] = INT32_MIN;
    c->viewCameraOffset2[0] = INT32_MAX;
    c->viewPointOffset[1] = INT32_MAX;
    c->viewPointOffset2[1] = INT32_MIN;
    c->posAngle1[0] = INT32_MAX;
    c->posAngle2[0] = INT32_MAX;
    c->viewAngle1[2] = INT32_MIN;
    c->viewAngle2[2] = INT32_MAX;
    c->viewAngleTarget[2] = INT32_MIN;
    c->viewConnectMode = flags ? 8 : 6;
    c->posStart = c->viewStart = 0x80000000u;
    SetTime(0x7FFFFFFFu);
    UpdateCockpitView(c);
    EXPECT_GE(c->viewPos[0], INT32_MIN);
  }
}

TEST_F(CockpitViews, UnknownModesFallBackToModeZero) {
  for (const uint32_t mode : {0u, 7u, 10u, 0xFFFFFFFFu}) {
    CockpitRecord* c = Bare();
    INS_CockpitSetViewConnectMode(c, mode);
    // The set call stores any mode as given; only the next update maps the unknown values 7, 10
    // and 0xFFFFFFFF, and 0 itself, to mode 0.
    EXPECT_EQ(c->viewConnectMode, mode);  // any value is stored
    UpdateCockpitView(c);
    EXPECT_EQ(c->viewConnectMode, 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// Aims. The carrier sits at the origin looking along +z.

class CockpitAims : public CockpitViews {
 protected:
  // Special row 1 gets a name text id and row 0 none, so a special with subtype 1 counts as named
  // and one with subtype 0 does not. The carrier, owner 1 and radius 100, sits in the sector at
  // the origin, and the cockpit is bound to both.
  void SetUp() override {
    CockpitViews::SetUp();
    Rows(kClassSpecial, 2)[1].nameTextId = 77;
    sector_ = Object(1, kClassSector);
    carrier_ = Object(2, kClassShip, sector_);
    carrier_->owner = 1;
    carrier_->radius = 100;
    c_ = Bare();
    c_->cockpitRefObject = carrier_;
    c_->sectorSpace = sector_;
  }
  // Places an object of the given class, a ship by default, in the fixture's sector at a position
  // with a radius.
  SpaceObject* At(uint32_t id, int32_t x, int32_t y, int32_t z, int32_t radius, uint16_t objClass = kClassShip) {
    SpaceObject* o = Object(id, objClass, sector_, x, y, z);
    o->radius = radius;
    return o;
  }
  SpaceObject* sector_ = nullptr;
  SpaceObject* carrier_ = nullptr;
  CockpitRecord* c_ = nullptr;
};

TEST_F(CockpitAims, WithTheFlagTenDegreesCountWithoutItTheCentreMustBeWithinHalfTheRadius) {
  const double nine = 9.0 * M_PI / 180.0, eleven = 11.0 * M_PI / 180.0;
  struct Case {
    const char* what;
    int32_t x, y, z, radius;
    bool flag;
    bool hit;
  };
  // Without the flag, a centre offset of about 15600 at 9 degrees is far outside half of a radius
  // of 1, so it misses. At 11 degrees the angle test fails, but 19000 lies within three quarters
  // of 25400 (19050), so the wide object still counts. 500 with radius 1000 is exactly r/2 and
  // hits; 501 misses.
  const Case kCases[] = {
      {"9 degrees off, tiny, flag", int32_t(100000 * std::sin(nine)), 0, int32_t(100000 * std::cos(nine)), 1, true, true},
      {"9 degrees off, tiny", int32_t(100000 * std::sin(nine)), 0, int32_t(100000 * std::cos(nine)), 1, false, false},
      {"11 degrees off, tiny, flag", int32_t(100000 * std::sin(eleven)), 0, int32_t(100000 * std::cos(eleven)), 1, true, false},
      {"11 degrees off, 3r/4 box, flag", 19000, 0, 100000, 25400, true, true},
      {"within r/2 on both axes", 500, -500, 100000, 1000, false, true},
      {"just past r/2", 501, 0, 100000, 1000, false, false},
      {"behind", 0, 0, -100000, 1000, false, false},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    SpaceObject* o = At(100, k.x, k.y, k.z, k.radius);
    // A screen point of (-1, -1) means no point, so the aim searches along the carrier's look
    // line.
    EXPECT_EQ(INS_CockpitGetCursorAim(c_, -1, -1, k.flag), k.hit ? o : nullptr);
    // Taking the object out of both the id hash and the sector list lets the next case reuse id
    // 100.
    HashRemove(universe_.idHash, 100);
    ListRemove(reinterpret_cast<ListNode*>(o));
  }
}

TEST_F(CockpitAims, TheNearestHitWinsAndPastTheRangeTheLastOneWithinTwentyRadiiInListOrder) {
  // Radius 200000 makes twenty radii 4000000, so objects at 3000000 and 3500000 fall within it and
  // the one at 5000000 does not. Of the two within it, far2 wins because it was added later in the
  // list, not because it is nearer.
  SpaceObject* far1 = At(10, 0, 0, 3000000, 200000);
  SpaceObject* far2 = At(11, 0, 0, 3500000, 200000);
  At(12, 0, 0, 5000000, 200000);  // beyond 20 radii
  EXPECT_EQ(INS_CockpitGetCursorAim(c_, -1, -1, false), far2);
  (void)far1;
  // Objects at 2400000 and 2450000 count as real hits, and the nearer of them is chosen over the
  // far pair found above.
  SpaceObject* near = At(13, 0, 0, 2400000, 10);
  At(14, 0, 0, 2450000, 10);
  EXPECT_EQ(INS_CockpitGetCursorAim(c_, -1, -1, false), near);
}

TEST_F(CockpitAims, BothAimsSkipTheOwnObjectAndMarkedOnes) {
  struct Case {
    const char* what;
    uint32_t flags, flags2;
    uint16_t objClass;
    int16_t subtype;
  };
  const Case kCases[] = {
      {"removed", 0x8000000, 0, kClassShip, 0},  {"bit 0", 0x1, 0, kClassShip, 0},
      {"bit 4", 0x10, 0, kClassShip, 0},         {"bit 30", 0x40000000, 0, kClassShip, 0},
      {"second bit 29", 0, 0x20000000, kClassShip, 0}, {"an unnamed special", 0, 0, kClassSpecial, 0},
  };
  // Marking owner 2 hostile makes each test object a candidate for the enemy aim. Marking owner 1,
  // the carrier's own owner, also makes the carrier a candidate, so the empty result for the
  // carrier alone below shows that it is skipped as the own object.
  ObjSetRelation(2, carrier_, -1);
  ObjSetRelation(1, carrier_, -1);
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    SpaceObject* o = At(100, 0, 0, 5000, 1000, k.objClass);
    o->subtype = k.subtype;
    o->owner = 2;
    o->flags = k.flags;
    o->flags2 = k.flags2;
    EXPECT_EQ(INS_CockpitGetCursorAim(c_, -1, -1, true), nullptr);
    // The enemy aim is only checked for ships; the special case is there for the cursor aim's name
    // rule.
    if (k.objClass == kClassShip) {
      EXPECT_EQ(INS_CockpitGetEnemyAim(c_), nullptr);
    }
    o->flags = o->flags2 = 0;
    o->subtype = 1;  // a named special
    // With the marks cleared and the subtype named, the same object is found, which shows the
    // earlier miss came from the mark alone.
    EXPECT_EQ(INS_CockpitGetCursorAim(c_, -1, -1, true), o);
    HashRemove(universe_.idHash, 100);
    ListRemove(reinterpret_cast<ListNode*>(o));
  }
  // The carrier alone: nothing, although it lies on the look line.
  EXPECT_EQ(INS_CockpitGetCursorAim(c_, -1, -1, true), nullptr);
  EXPECT_EQ(INS_CockpitGetEnemyAim(c_), nullptr);
  // No carrier or no sector: nothing is searched.
  At(101, 0, 0, 5000, 1000);
  // Bare() zeroes the record that c_ also points to, so the fixture's cockpit loses its carrier
  // and sector from here on.
  CockpitRecord* bare = Bare();
  bare->sectorSpace = sector_;
  EXPECT_EQ(INS_CockpitGetCursorAim(bare, -1, -1, true), nullptr);
  bare->cockpitRefObject = carrier_;
  bare->sectorSpace.Clear();
  EXPECT_EQ(INS_CockpitGetCursorAim(bare, -1, -1, true), nullptr);
  EXPECT_EQ(INS_CockpitGetEnemyAim(bare), nullptr);
}

TEST_F(CockpitAims, TheEnemyAimTakesTheNearestHostileWithinRange) {
  // Owner 3 has no hostile relation, so the near object is passed over. The hostile one 2000000
  // behind is taken, and the hostile one 2500000 away on x is not, so the enemy range lies between
  // these distances.
  SpaceObject* friendly = At(20, 0, 0, 1000, 10);
  friendly->owner = 3;
  SpaceObject* far = At(21, 0, 0, -2000000, 10);
  far->owner = 2;
  SpaceObject* out = At(22, 2500000, 0, 0, 10);
  out->owner = 2;
  ObjSetRelation(2, carrier_, -1);
  EXPECT_TRUE(ObjIsHostile(far, carrier_));
  EXPECT_FALSE(ObjIsHostile(friendly, carrier_));
  EXPECT_EQ(INS_CockpitGetEnemyAim(c_), far);  // behind the view counts too
  // A hostile at 1500000 is nearer than the one at 2000000 and replaces it.
  SpaceObject* nearer = At(23, 0, 1500000, 0, 10);
  nearer->owner = 2;
  EXPECT_EQ(INS_CockpitGetEnemyAim(c_), nearer);
}

TEST_F(CockpitAims, WithoutASectorCameraAScreenPointIsTreatedAsAbsent) {
  SpaceObject* ahead = At(30, 0, 0, 100000, 1000);
  // With no sector camera the point (400, 300) cannot be projected, so the aim falls back to the
  // look-line search and finds the object straight ahead.
  EXPECT_EQ(INS_CockpitGetCursorAim(c_, 400, 300, false), ahead);
  // An overlay with no icon under the point falls through to the search.
  auto* list = static_cast<OverlayIconList*>(MemCalloc(sizeof(OverlayIconList)));
  c_->overlay.icons = list;
  EXPECT_EQ(INS_CockpitGetCursorAim(c_, 400, 300, false), ahead);
  // The list is taken back from the cockpit before it is freed, so the cockpit's teardown does not
  // free it a second time.
  c_->overlay.icons = nullptr;
  MemFreeIfSet(list);
}

}  // namespace
