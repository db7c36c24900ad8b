// Turrets: turning capped at 250 ms, the waiting-task service (woken once with 1, 3 or 13), a
// target behind the ship, a ship with one turret, the lead solution and the firing-range codes.
#include "update_world.h"

#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "simulation/turrets.h"
#include "universe/object_math.h"
#include "universe/type_access.h"

namespace {

constexpr uint32_t kNow = 20000;

class TurretTest : public UpdateWorld {
 protected:
  void SetUp() override {
    UpdateWorld::SetUp();
    ships_[0].ship.turretCount = 2;
    ships_[0].ship.turrets[1].slot = 1;
    SetTime(kNow);
  }

  SpaceObject* Gunship() {
    SpaceObject* ship = ShipAt(0);
    MatrixSetIdentity(&ship->instance.Get()->matrix);
    ship->instance.Get()->velocity = {};
    ship->baseVelocity = {};
    return ship;
  }

  void TearDown() override {
    gDummyTable = {};
    UpdateWorld::TearDown();
  }

  static TurretControlRow& Row(SpaceObject* ship, int t = 1) { return Ext(ship)->turrets[t]; }

  // Turret 1 of the ship type serves component 0 with one gun on a gun dummy whose row names a
  // turning base (part flag 1) and an aiming barrel (4); the ship gets the dummy node and parts.
  struct GunParts {
    InstanceRecord* base;
    InstanceRecord* barrel;
  };
  static constexpr int32_t kDummyBody = 910, kBaseBody = 911, kBarrelBody = 912, kPath = 4;
  GunParts MountGunDummy(SpaceObject* ship) {
    ShipType& type = ships_[0].ship;
    type.componentCount = 1;
    type.components[0] = {1, 1, kDummyBody, kPath, -1, 0};
    type.turrets[1].gunCount = 1;
    type.turrets[1].gun[0] = {0, 1, kDummyBody, kPath, -1, -1};
    gunDummy_ = DummyRow{};
    gunDummy_.body = kDummyBody;
    gunDummy_.gunPartCount = 2;
    gunDummy_.gunPart[0] = {kBaseBody, 1};
    gunDummy_.gunPart[1] = {kBarrelBody, 4};
    gDummyTable.kinds[kDummyKindGun] = {1, &gunDummy_};
    auto node = [](InstanceRecord* parent, int32_t body, int32_t path) {
      InstanceRecord* n = B3D_InstAlloc();
      EXPECT_TRUE(B3D_InstAddToInst(n, parent));
      n->bodyId = body;
      n->nodeId = path;
      MatrixSetIdentity(&n->matrix);
      return n;
    };
    InstanceRecord* gun = node(ship->instance.Get(), kDummyBody, kPath);
    gun->position = {500, 0, 0, 0};
    return {node(gun, kBaseBody, 0), node(gun, kBarrelBody, 0)};
  }

  static void ExpectNear(const FixedMatrix& got, const FixedMatrix& want, int32_t tolerance) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got.m[r][c], want.m[r][c], tolerance) << r << c;
    }
  }

  static inline const SpaceObject* viewedShip_ = nullptr;
  DummyRow gunDummy_{};

  void Wait(SpaceObject* ship, SpaceObject* target, uint32_t aimUntil, uint32_t checkAfter = kNow - 1) {
    TurretControlRow& row = Row(ship);
    row.moduleNo = kWaitModule;
    row.handle = ++cookie_;
    row.targetObject = target;
    row.words[kTurretAimUntilWord] = aimUntil;
    row.words[kTurretAlignCheckWord] = checkAfter;
  }
};

TEST_F(TurretTest, TurningIsCappedAtAQuarterSecond) {
  struct Case {
    uint32_t frameStep;
    int32_t yaw;
  };
  // Without lasers the turn rates are 16384 per second.
  const Case kCases[] = {{400, 4096}, {250, 4096}, {100, 1638}, {16, 262}};
  for (const Case& c : kCases) {
    SpaceObject* ship = Gunship();
    Row(ship).vector = {0, 0, 16000, -100};
    Row(ship).since = kNow + 5000;
    SetTime(kNow, c.frameStep);
    AimShipTurrets(ship);
    EXPECT_EQ(Row(ship).vector.x, c.yaw) << c.frameStep;
    EXPECT_EQ(Row(ship).vector.y, -100) << c.frameStep;  // never past its target
    KillObject(ship, 16, nullptr, 0);
  }
}

TEST_F(TurretTest, OneTurretShipIsNeverProcessed) {
  ships_[0].ship.turretCount = 1;
  SpaceObject* ship = Gunship();
  Row(ship).vector = {0, 0, 16000, 0};
  Row(ship).since = kNow - 1;
  Wait(ship, nullptr, kNow + 1000);
  AimShipTurrets(ship);
  EXPECT_EQ(Row(ship).vector.x, 0);
  EXPECT_EQ(Row(ship).vector.z, 16000);
  EXPECT_TRUE(woken_.empty());
}

TEST_F(TurretTest, IdleTurretReturnsToRestAfterItsTime) {
  SpaceObject* ship = Gunship();
  Row(ship).vector = {100, 100, 2000, 2000};
  Row(ship).since = kNow - 1;
  AimShipTurrets(ship);
  EXPECT_EQ(Row(ship).vector.z, 0);
  EXPECT_EQ(Row(ship).vector.w, 0);
  EXPECT_EQ(Row(ship).since, kNow + 10000);
  EXPECT_EQ(Row(ship).vector.x, 0);
}

TEST_F(TurretTest, WaitingTaskIsWokenOnceWithItsResult) {
  struct Case {
    const char* what;
    int32_t targetX, targetZ;  // no target when both are 0
    uint32_t aimUntil;
    int32_t result;  // 0: still waiting
  };
  const Case kCases[] = {
      {"no target", 0, 0, kNow + 1000, kTurretNoTarget},
      {"aim time over", 0, 100000, kNow, kTurretTimeOver},
      {"aligned ahead", 0, 100000, kNow + 1000, kTurretAligned},
      {"still turning", 100000, 1000, kNow + 1000, 0},
  };
  for (const Case& c : kCases) {
    woken_.clear();
    SpaceObject* ship = Gunship();
    SpaceObject* target = nullptr;
    if (c.targetX != 0 || c.targetZ != 0) {
      target = ShipAt(c.targetX, 0, c.targetZ);
    }
    Wait(ship, target, c.aimUntil);
    for (int frame = 0; frame < 3; ++frame) AimShipTurrets(ship);
    if (c.result == 0) {
      EXPECT_TRUE(woken_.empty()) << c.what;
      EXPECT_EQ(Row(ship).moduleNo, uint32_t{kWaitModule}) << c.what;
    } else {
      ASSERT_EQ(woken_.size(), 1u) << c.what;
      EXPECT_EQ(woken_[0].second, c.result) << c.what;
      EXPECT_EQ(Row(ship).moduleNo, 0u) << c.what;
    }
    Row(ship).moduleNo = 0;
    KillObject(ship, 16, nullptr, 0);
    if (target) KillObject(target, 16, nullptr, 0);
  }
}

TEST_F(TurretTest, TargetBehindKeepsTheTargetAngles) {
  SpaceObject* ship = Gunship();
  SpaceObject* behind = ShipAt(1000, 0, -100000);
  Row(ship).vector = {0, 0, 1234, -321};
  Row(ship).since = kNow + 5000;
  Wait(ship, behind, kNow + 1000, kNow + 1000);
  AimShipTurrets(ship);
  EXPECT_EQ(Row(ship).vector.z, 1234);
  EXPECT_EQ(Row(ship).vector.w, -321);
  SpaceObject* aside = ShipAt(100000, 0, 1);
  Row(ship).targetObject = aside;
  AimShipTurrets(ship);
  EXPECT_NEAR(std::abs(Row(ship).vector.z), 16384, 20);  // a quarter turn to the side
}

// A turret mounted facing aft (its node turned half a turn) measures its angles from its own
// node: a target straight behind the ship lies straight ahead of it, so it aims there at rest, is
// aligned at once, and points aft in the world; a target ahead of the ship lies behind it.
TEST_F(TurretTest, ARearTurretAimsAtWhatLiesBehindTheShip) {
  struct Case {
    const char* what;
    int32_t targetZ;
    bool aims;
  };
  const Case kCases[] = {{"behind the ship", -100000, true}, {"ahead of the ship", 100000, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    woken_.clear();
    SpaceObject* ship = Gunship();
    MatrixFromAngles(&Row(ship).nodeMatrix, 32768, 0, 0);
    SpaceObject* target = ShipAt(0, 0, c.targetZ);
    Row(ship).vector = {0, 0, 1234, -321};
    Row(ship).since = kNow + 5000;
    Wait(ship, target, kNow + 1000);
    AimShipTurrets(ship);
    FixedVector aim;
    TurretWorldDirection(ship, 1, &aim);
    if (c.aims) {
      EXPECT_EQ(Row(ship).vector.z, 0);
      EXPECT_EQ(Row(ship).vector.w, 0);
      ASSERT_EQ(woken_.size(), 1u);
      EXPECT_EQ(woken_[0].second, kTurretAligned);
      EXPECT_LT(aim.z, -65000) << "points aft";
    } else {
      EXPECT_EQ(Row(ship).vector.z, 1234) << "a target behind the turret keeps its angles";
      EXPECT_TRUE(woken_.empty());
    }
    Row(ship).moduleNo = 0;
    KillObject(ship, 16, nullptr, 0);
    KillObject(target, 16, nullptr, 0);
  }
}

// A turret's gun on a gun dummy: the dummy names a turning base (yaw) and a barrel that aims
// (yaw and pitch). As the turret turns toward a target ahead, right and above, the parts turn
// with it and end pointing at the target; a target behind the ship leaves them where they were.
TEST_F(TurretTest, ATurretTurnsItsGunPartsTowardItsTarget) {
  SpaceObject* ship = Gunship();
  const GunParts parts = MountGunDummy(ship);
  InstanceRecord* base = parts.base;
  InstanceRecord* barrel = parts.barrel;
  barrel->rotationWords[2] = 0x2000;  // the barrel's model roll stays under the aim

  SpaceObject* target = ShipAt(500 + 40000, 30000, 40000);
  Wait(ship, target, kNow + 100000, kNow + 100000);
  SetTime(kNow, 250);
  for (int frame = 0; frame < 8; ++frame) AimShipTurrets(ship);
  const auto forward = [](const InstanceRecord* n) {
    FixedVector f{n->matrix.m[2][0], n->matrix.m[2][1], n->matrix.m[2][2], 0};
    return f;
  };
  FixedVector toTarget{40000, 30000, 40000, 0};
  NormalizeVector(&toTarget);
  FixedVector level{40000, 0, 40000, 0};
  NormalizeVector(&level);
  const FixedVector aim = forward(barrel), turn = forward(base);
  EXPECT_GE(FixDot3(&aim, &toTarget), 0xFF00) << "the barrel points at the target";
  EXPECT_GE(FixDot3(&turn, &level), 0xFF00) << "the base turns level toward it";
  FixedMatrix roll;
  MatrixFromAngles(&roll, 0, 0, 0x2000);
  FixedMatrix expected, turned;
  MatrixFromAngles(&turned, static_cast<uint32_t>(Row(ship).vector.x) & 0xFFFF,
                   static_cast<uint32_t>(Row(ship).vector.y) & 0xFFFF, 0);
  MatrixMultiply(&expected, &roll, &turned);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(barrel->matrix.m[r][c], expected.m[r][c], 2) << r << c;
  }

  const FixedMatrix before = barrel->matrix;
  Row(ship).targetObject = ShipAt(0, 0, -100000);  // behind: out of the turret's reach
  for (int frame = 0; frame < 4; ++frame) AimShipTurrets(ship);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(barrel->matrix.m[r][c], before.m[r][c]) << r << c;
  }
  Row(ship).moduleNo = 0;
}

// A player viewing turret 1 in view mode 1 sets its angles, past a quarter turn too. The base
// (yaw only) stops at the quarter turn; the barrel that aims points straight along the turret's
// direction: yaw from the heading, pitch from the arc cosine of the upward part, so a view over
// the top or round the back turns the barrel the short way to the same direction.
TEST_F(TurretTest, AnAimingGunPartPointsAlongTheTurretsDirection) {
  struct Case {
    const char* what;
    int32_t yaw, pitch;        // the cockpit's view angles
    int32_t baseYaw;           // the base's yaw after the clamp
    int32_t aimYaw, aimPitch;  // the barrel's angles, signed
  };
  const Case kCases[] = {
      {"ahead, right and up", 6000, 3000, 6000, 6000, 3000},
      {"left and down", -9000, -5000, -9000, -9000, -5000},
      {"round the back", 24576, 0, 16384, 24576, 0},
      {"over the top", 0, 24576, 0, 32768, 8192},
      {"over the top and left", -4096, 20480, -4096, -4096 + 32768, 12288},
      {"down behind", 0, -28672, 0, 32768, -4096},
  };
  static int32_t viewAngles[3];
  gSimulationServices.currentCockpitView = [](TurretCockpitView* out) {
    *out = TurretCockpitView{viewedShip_, 0, 1, viewAngles, nullptr, nullptr};
    return true;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SpaceObject* ship = Gunship();
    viewedShip_ = ship;
    const GunParts parts = MountGunDummy(ship);
    viewAngles[0] = c.yaw;
    viewAngles[1] = c.pitch;
    AimShipTurrets(ship);
    EXPECT_EQ(Row(ship).vector.x, c.yaw);
    FixedMatrix expected;
    MatrixFromAngles(&expected, static_cast<uint32_t>(c.baseYaw) & 0xFFFF, 0, 0);
    ExpectNear(parts.base->matrix, expected, 2);
    MatrixFromAngles(&expected, static_cast<uint32_t>(c.aimYaw) & 0xFFFF, static_cast<uint32_t>(c.aimPitch) & 0xFFFF,
                     0);
    ExpectNear(parts.barrel->matrix, expected, 2);
    FixedMatrix view;
    MatrixFromAngles(&view, static_cast<uint32_t>(c.yaw) & 0xFFFF, static_cast<uint32_t>(c.pitch) & 0xFFFF, 0);
    const FixedVector looks{view.m[2][0], view.m[2][1], view.m[2][2], 0};
    const FixedVector points{parts.barrel->matrix.m[2][0], parts.barrel->matrix.m[2][1], parts.barrel->matrix.m[2][2],
                             0};
    EXPECT_GE(FixDot3(&points, &looks), 0xFFF0) << "the barrel points where the view looks";
    KillObject(ship, 16, nullptr, 0);
  }
  viewedShip_ = nullptr;
}

TEST_F(TurretTest, InterceptSolutions) {
  struct Case {
    const char* what;
    FixedVector targetAt, targetVelocity;
    int32_t bulletSpeed;
    int32_t found;
    FixedVector aim;
  };
  const Case kCases[] = {
      {"stationary target", {0, 0, 100000, 0}, {0, 0, 0, 0}, 5000, 1, {0, 0, 100000, 0}},
      {"moving across", {0, 0, 30000, 0}, {4000, 0, 0, 0}, 5000, 1, {40000, 0, 30000, 0}},
      {"faster and moving away", {0, 0, 30000, 0}, {0, 0, 6000, 0}, 5000, 0, {}},
      // |a| below 0.0001: t = -c / (2b) = 900000000 / 60000000 = 15 s, running toward the muzzle.
      {"as fast and coming closer", {0, 0, 30000, 0}, {0, 0, -1000, 0}, 1000, 1, {0, 0, 15000, 0}},
      {"as fast and moving away", {0, 0, 30000, 0}, {0, 0, 1000, 0}, 1000, 0, {}},
  };
  SpaceObject* shooter = Gunship();
  const FixedVector muzzle = {0, 0, 0, 0};
  for (const Case& c : kCases) {
    SpaceObject* target = ShipAt(c.targetAt.x, c.targetAt.y, c.targetAt.z);
    target->instance.Get()->velocity = c.targetVelocity;
    target->baseVelocity = {};
    FixedVector direction{}, aim{};
    EXPECT_EQ(ComputeInterceptPoint(shooter, target, &muzzle, c.bulletSpeed, &direction, &aim, 1), c.found) << c.what;
    if (c.found) {
      EXPECT_NEAR(aim.x, c.aim.x, 1) << c.what;
      EXPECT_NEAR(aim.z, c.aim.z, 1) << c.what;
    }
    KillObject(target, 16, nullptr, 0);
  }
}

TEST_F(TurretTest, TurretAimWithoutLasersAimsAtTheTarget) {
  SpaceObject* ship = Gunship();
  SpaceObject* target = ShipAt(0, 0, 50000);
  const FixedVector muzzle = {0, 0, 0, 0};
  FixedVector direction{}, aim{};
  EXPECT_EQ(ComputeTurretAim(ship, 1, target, &muzzle, &direction, &aim), 1);
  EXPECT_EQ(aim.z, 50000);
  EXPECT_EQ(direction.z, 65536);
  EXPECT_EQ(ComputeTurretAim(ship, -1, target, &muzzle, &direction, &aim), 0);
  EXPECT_EQ(ComputeTurretAim(target->parent, 1, target, &muzzle, &direction, &aim), 0);
}

TEST_F(TurretTest, FiringRangeCodes) {
  // A laser whose shots fly 100000 in turret 1's first slot, armed, on a ship without components
  // (its gun node is the ship's own instance, looking along +z).
  Rows(kClassLaser, 1)[0].laser.bulletType = 0;
  bullets_[0].bullet.speed = 10000;
  bullets_[0].bullet.lifetime = 10000;
  ships_[0].ship.turrets[1].firstSlot = 1;
  ships_[0].ship.turrets[1].slotCount = 1;
  ships_[0].ship.turrets[1].gunCount = 1;
  ships_[0].ship.turrets[1].gun[0] = {1, 1, 0, 0, 0, -1};
  SpaceObject* ship = Gunship();
  ship->instance.Get()->world = ship->instance.Get()->position;
  MatrixSetIdentity(&ship->instance.Get()->worldMatrix);
  SpaceObject* laser = Into(ship, kClassLaser, 0, 0);
  laser->flags |= kObjFlagArmed;
  static_cast<LaserExt*>(laser->ext)->laserSlot = 1;
  const int32_t range = LaserGetBulletRange(laser);
  ASSERT_GT(range, 0);
  const FixedVector ahead = {0, 0, 65536, 0}, aside = {65536, 0, 0, 0};
  struct Case {
    const char* what;
    int32_t x, z;
    int32_t flags;
    const FixedVector* direction;
    int32_t answer;
  };
  const Case kCases[] = {
      {"in range ahead", 0, range / 2, 0, nullptr, 2},
      {"pointing along the direction", 0, range / 2, kRangeCheckDirection, &ahead, 3},
      {"pointing elsewhere", 0, range / 2, kRangeCheckDirection, &aside, 2},
      {"behind, outside the angle", 0, -range / 2, 0, nullptr, 0},
      {"behind, reported", 0, -range / 2, kRangeReportOutsideAngle, nullptr, 1},
      {"out of range", 0, range * 2, kRangeReportOutsideAngle, nullptr, 0},
  };
  for (const Case& c : kCases) {
    SpaceObject* target = ShipAt(c.x, 0, c.z);
    target->radius = 10;
    EXPECT_EQ(IsTargetInFiringRangeOfTurret(ship, target, 1, c.flags, c.direction), c.answer) << c.what;
    KillObject(target, 16, nullptr, 0);
  }
  SpaceObject* target = ShipAt(0, 0, range / 2);
  EXPECT_EQ(IsTargetInFiringRangeOfTurret(ship, target, 2, 0, nullptr), 0);   // no such turret
  EXPECT_EQ(IsTargetInFiringRangeOfTurret(ship, target, -1, 0, nullptr), 0);
  ships_[0].ship.turrets[1].slot = 0;  // not usable
  EXPECT_EQ(IsTargetInFiringRangeOfTurret(ship, target, 1, 0, nullptr), 0);
}

// Each barrel of a gun is tested from its own muzzle along its own direction, as the gun body's
// muzzle table gives them: here the second barrel of the ship's gun sits half a range aft of the
// ship's centre and points aft.
TEST_F(TurretTest, FiringRangeIsTestedFromEachBarrelsMuzzle) {
  constexpr int32_t kGunBody = 4711;
  Rows(kClassLaser, 1)[0].laser.bulletType = 0;
  bullets_[0].bullet.speed = 10000;
  bullets_[0].bullet.lifetime = 10000;
  ships_[0].ship.turrets[1].firstSlot = 1;
  ships_[0].ship.turrets[1].slotCount = 2;
  ships_[0].ship.turrets[1].gunCount = 1;
  ships_[0].ship.turrets[1].gun[0] = {1, 2, 0, 0, 0, -1};
  SpaceObject* ship = Gunship();
  ship->instance.Get()->bodyId = kGunBody;
  ship->instance.Get()->world = ship->instance.Get()->position;
  MatrixSetIdentity(&ship->instance.Get()->worldMatrix);
  SpaceObject* laser = Into(ship, kClassLaser, 0, 0);
  laser->flags |= kObjFlagArmed;
  static_cast<LaserExt*>(laser->ext)->laserSlot = 2;  // the second barrel's
  const int32_t range = LaserGetBulletRange(laser);
  ASSERT_GT(range, 0);
  ComponentPoint barrels[2] = {{0, {0, 0, 0}, {0, 0, 0}}, {0, {0, 0, -range / 2}, {0, 0, -65536}}};
  ComponentEntry entry{kGunBody, 2, barrels};
  const ComponentKindTable saved = gComponentTable.kinds[kComponentKindLaser];
  gComponentTable.kinds[kComponentKindLaser] = {1, &entry};
  struct Case {
    const char* what;
    int32_t z;
    int32_t answer;
  };
  const Case kCases[] = {
      {"aft, in reach of the aft barrel only", -(range + range / 4), 2},
      {"ahead, behind the aft barrel", range / 4, 0},
  };
  for (const Case& c : kCases) {
    SpaceObject* target = ShipAt(0, 0, c.z);
    target->radius = 10;
    EXPECT_EQ(IsTargetInFiringRangeOfTurret(ship, target, 1, 0, nullptr), c.answer) << c.what;
    KillObject(target, 16, nullptr, 0);
  }
  gComponentTable.kinds[kComponentKindLaser] = saved;
}

}  // namespace
