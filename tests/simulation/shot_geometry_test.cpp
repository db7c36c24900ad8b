// Shots against the ships' real shapes: the game's own instance tests over cube hulls (no
// stand-in for the hit test), a shot fired by a gun and one made as a script makes it; and where
// shots leave from: the barrels of a gun's muzzle table, a beam from a side turret along that
// turret's aim and a charging shot, both staying on their gun as the ship turns.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "contact_world.h"

#include "app/game_wiring.h"
#include "core/hash_table.h"
#include "scene/cut_records.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "simulation/flight.h"
#include "simulation/object_update.h"
#include "simulation/turrets.h"
#include "simulation/universe_steps.h"
#include "simulation/weapons.h"
#include "support/cached_bodies.h"
#include "universe/object_classes.h"
#include "universe/object_math.h"
#include "universe/object_placement.h"
#include "universe/ship_nodes.h"

namespace {

constexpr int32_t kHullBody = 7100;  // a flat hull: +-1000 across and along, +-100 high
constexpr int32_t kShotBody = 7101;
constexpr int32_t kGunBody = 7102;
constexpr int32_t kHullHalf = 1000;
constexpr int32_t kShotSpeed = 100000;
constexpr int32_t kGunPath = 5;
constexpr uint32_t kHitThisFrame = 1u << 19;
constexpr uint32_t kBeam = 0x2;

class ShotGeometry : public ContactWorld {
 protected:
  void SetUp() override {
    ContactWorld::SetUp();
    // The game's own instance tests, not the distance stand-ins of the contact world.
    SimulationServices mine = gSimulationServices;
    BindGameServices();
    mine.instCollide = gSimulationServices.instCollide;
    mine.instCollideWith = gSimulationServices.instCollideWith;
    mine.findShotTarget = gSimulationServices.findShotTarget;
    gSimulationServices = mine;

    ASSERT_NE(bodies_.AddCube(kHullBody, kHullHalf, 16384 / 10), nullptr);
    ASSERT_TRUE(bodies_.Add(kShotBody, 100));
    ASSERT_TRUE(bodies_.Add(kGunBody, 100));
    for (int i = 0; i < 2; ++i) ships_[i].bodyId = kHullBody;
    for (int i = 0; i < 30; ++i) {
      BulletType& b = bullets_[i].bullet;
      bullets_[i].bodyId = kShotBody;
      b.lifetime = 1000;
      b.speed = kShotSpeed;
      b.shapeSizeA = b.shapeSizeB = kFixedOne / 10;  // a cross 10 units wide on a 100 unit shot
    }
    lasers_ = Rows(kClassLaser, 4);
    for (int i = 0; i < 4; ++i) {
      lasers_[i].laser.value0 = 100;
      lasers_[i].laser.bulletType = static_cast<uint16_t>(i);
    }
    bullets_[1].bullet.flags = kBeam;
    bullets_[2].bullet.flags = kBulletFlagCarried;
    ShipType& type = ships_[0].ship;
    type.turretCount = 1;
    type.turrets[0].slotCount = 2;
    SetTime(10000, 30);
  }

  void TearDown() override {
    gComponentTable = {};
    for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
      if (o->instance) o->instance.Get()->scene = nullptr;
    }
    ContactWorld::TearDown();
    bodies_.Clear();
  }

  SpaceObject* Ship(int32_t subtype, int32_t x, int32_t z) {
    SpaceObject* ship = In(kClassShip, subtype, x, 3000);
    ship->instance.Get()->size = kHullHalf;
    Place(ship, x, 0, z);
    MatrixSetIdentity(&ship->instance.Get()->matrix);
    MatrixSetIdentity(&ship->instance.Get()->worldMatrix);
    static_cast<ShipExt*>(ship->ext)->weaponEnergy = 1000000;
    return ship;
  }

  SpaceObject* Laser(SpaceObject* ship, int32_t slot, int32_t subtype) {
    SpaceObject* laser = Into(ship, kClassLaser, subtype, 0);
    laser->flags |= kObjFlagArmed;
    static_cast<LaserExt*>(laser->ext)->laserSlot = static_cast<uint16_t>(slot);
    static_cast<LaserExt*>(laser->ext)->readyAt = 0;
    return laser;
  }

  // A gun node of the gun body on path kGunPath under the ship's node, at `at` in its frame.
  InstanceRecord* GunNode(SpaceObject* ship, FixedVector at) {
    InstanceRecord* gun = B3D_InstAlloc();
    EXPECT_TRUE(B3D_InstAddToInst(gun, ship->instance.Get()));
    gun->bodyId = kGunBody;
    gun->nodeId = kGunPath;
    gun->position = at;
    MatrixSetIdentity(&gun->matrix);
    return gun;
  }

  std::vector<SpaceObject*> Shots() {
    std::vector<SpaceObject*> shots;
    for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
      if (o->objClass == kClassBullet && !(o->flags & kObjFlagRemoving)) shots.push_back(o);
    }
    return shots;
  }

  static FixedVector Forward(const FixedMatrix& m) { return {m.m[2][0], m.m[2][1], m.m[2][2], 0}; }

  static void Turn(SpaceObject* ship, uint32_t yaw) {
    MatrixFromAngles(&ship->instance.Get()->matrix, yaw, 0, 0);
    ship->instance.Get()->worldMatrix = ship->instance.Get()->matrix;
  }

  // Where a point in the ship's frame lies in the world.
  static FixedVector InWorld(const SpaceObject* ship, FixedVector local) {
    FixedVector turned;
    MatrixMulVector(&turned, &ship->instance.Get()->matrix, &local);
    const FixedVector& p = ship->instance.Get()->position;
    return {p.x + turned.x, p.y + turned.y, p.z + turned.z, 0};
  }

  static void ExpectNear(const FixedVector& a, const FixedVector& b, int32_t slack, const char* what) {
    EXPECT_LE(std::abs(a.x - b.x), slack) << what << " x " << a.x << " " << b.x;
    EXPECT_LE(std::abs(a.y - b.y), slack) << what << " y " << a.y << " " << b.y;
    EXPECT_LE(std::abs(a.z - b.z), slack) << what << " z " << a.z << " " << b.z;
  }

  CachedBodies bodies_;
  ObjectTypeRecord* lasers_ = nullptr;
};

// A bolt fired down +z is moved just past the near face of a flat hull (within its own length,
// so the contact counts this frame), at a distance from the hull's centre line: across the hull
// it hits; beside or above it (the bolt is a thin cross) it passes by, though it lies within the
// hull's measured size.
TEST_F(ShotGeometry, AFiredShotHitsTheHullItTouchesAndMissesTheOneBesideIt) {
  SpaceObject* shooter = Ship(0, 0, 0);
  Laser(shooter, 0, 0);
  struct Case {
    const char* what;
    int32_t side, up;  // the bolt's distance from the hull's centre line
    bool hits;
  };
  const Case kCases[] = {
      {"through the middle", 0, 0, true},
      {"near the edge", 900, 50, true},
      {"above it", 0, 400, false},
      {"beside it", -1050, 0, false},
  };
  int32_t n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case far from the last, so earlier bolts and hulls stay out of its way.
    const int32_t x = 1000000 * ++n;
    SpaceObject* hull = Ship(1, x, 20000);
    SetTime(10000 + 1000 * n, 30);
    const std::vector<SpaceObject*> before = Shots();
    ASSERT_EQ(FireWeapons(shooter, nullptr, 0, 0, 1), kFireResultFired);
    SpaceObject* shot = nullptr;
    for (SpaceObject* s : Shots()) {
      if (std::find(before.begin(), before.end(), s) == before.end()) shot = s;
    }
    ASSERT_NE(shot, nullptr);
    ASSERT_GT(Forward(shot->instance.Get()->matrix).z, 65000) << "flies along +z";
    Place(shot, x + c.side, c.up, 19000 + 50);
    UpdateSectorMotion(sector_);
    EXPECT_EQ((hull->flags2 & kHitThisFrame) != 0, c.hits);
  }
}

// A shot that no gun fired (a script's, a burst's fragment) is tested with its own frame once the
// flight pass has moved it: it hits the hull it flies into and passes one it flies over.
TEST_F(ShotGeometry, AShotMadeOutsideWeaponFireIsTestedWithItsOwnFrame) {
  struct Case {
    const char* what;
    int32_t up;
    bool hits;
  };
  // A dying shot behind a ship ends the flight walk of its frame: the case whose shot dies is last.
  const Case kCases[] = {{"over it", 400, false}, {"into the hull", 50, true}};
  int32_t n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const int32_t x = 1000000 * ++n;
    SpaceObject* hull = Ship(1, x, 20000);
    SpaceObject* shot = ShotFrom(hull, 0, 0);
    static_cast<BulletExt*>(shot->ext)->firedBy = nullptr;
    static_cast<BulletExt*>(shot->ext)->expiresAt = 20000;
    Place(shot, x + 300, c.up, 19005);  // its length (10) reaches past the hull's near face
    UpdateSectorFlight(sector_);
    Place(shot, x + 300, c.up, 19005);
    UpdateSectorMotion(sector_);
    EXPECT_EQ((hull->flags2 & kHitThisFrame) != 0, c.hits);
  }
}

// Two barrels of one gun: each laser's bolt leaves from its barrel's muzzle, not the gun's node.
TEST_F(ShotGeometry, ShotsLeaveFromTheBarrelsOfTheGunsMuzzleTable) {
  ShipType& type = ships_[0].ship;
  type.componentCount = 1;
  type.components[0] = {1, 0, kGunBody, kGunPath, -1, 0};
  type.turrets[0].gunCount = 1;
  type.turrets[0].gun[0] = {0, 2, kGunBody, kGunPath, -1, -1};
  ComponentPoint barrels[2] = {{0, {-200, 0, 300}, {0, 0, 0}}, {0, {200, 0, 300}, {0, 0, 0}}};
  ComponentEntry entry{kGunBody, 2, barrels};
  gComponentTable.kinds[kComponentKindLaser] = {1, &entry};
  SpaceObject* ship = Ship(0, 0, 0);
  GunNode(ship, {0, 50, 1000, 0});
  Laser(ship, 0, 0);
  Laser(ship, 1, 0);
  ASSERT_EQ(FireWeapons(ship, nullptr, 0, kFireNoOwnMotion, 3), kFireResultFired);
  std::vector<SpaceObject*> shots = Shots();
  ASSERT_EQ(shots.size(), 2u);
  std::vector<int32_t> xs;
  for (SpaceObject* s : shots) {
    EXPECT_EQ(s->instance.Get()->position.y, 50);
    EXPECT_EQ(s->instance.Get()->position.z, 1300);
    xs.push_back(s->instance.Get()->position.x);
  }
  std::sort(xs.begin(), xs.end());
  EXPECT_EQ(xs, (std::vector<int32_t>{-200, 200}));
}

// A beam from a gun on the ship's right side, its turret turned a quarter turn: the beam starts
// at the gun and runs along the turret's aim; when the ship turns, the beam turns with it.
TEST_F(ShotGeometry, ABeamFromASideTurretLeavesAlongThatTurretsAim) {
  ShipType& type = ships_[0].ship;
  type.turretCount = 2;
  type.componentCount = 1;
  type.components[0] = {1, 1, kGunBody, kGunPath, -1, 0};
  type.turrets[1].firstSlot = 2;
  type.turrets[1].slotCount = 1;
  type.turrets[1].gunCount = 1;
  type.turrets[1].gun[0] = {2, 1, kGunBody, kGunPath, -1, -1};
  bullets_[1].bullet.lifetime = 10000;  // a long reach makes the random spread negligible
  SpaceObject* ship = Ship(0, 5000, 7000);
  const FixedVector gunAt{800, 0, 100, 0};
  GunNode(ship, gunAt);
  Laser(ship, 2, 1);
  ShipExt* ext = static_cast<ShipExt*>(ship->ext);
  ext->turrets[1].vector.x = ext->turrets[1].vector.z = 16384;  // yaw a quarter turn
  ASSERT_EQ(FireWeapons(ship, nullptr, 1, kFireManual | kFireNoOwnMotion, 1), kFireResultFired);
  std::vector<SpaceObject*> shots = Shots();
  ASSERT_EQ(shots.size(), 1u);
  SpaceObject* beam = shots[0];
  struct Case {
    const char* what;
    uint32_t shipYaw;
  };
  const Case kCases[] = {{"as fired", 0}, {"after the ship turned", 0x3000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Turn(ship, c.shipYaw);
    BulletUpdateBeamVisual(beam);
    FixedVector aim;
    TurretWorldDirection(ship, 1, &aim);
    const FixedVector nose = Forward(ship->instance.Get()->matrix);
    ASSERT_LT(std::abs(FixDot3(&aim, &nose)), 0x1000) << "the turret aims across the ship's nose";
    ExpectNear(beam->instance.Get()->position, InWorld(ship, gunAt), 2, "starts at the gun");
    const FixedVector along = Forward(beam->instance.Get()->matrix);
    EXPECT_GE(FixDot3(&along, &aim), 0xFF00) << "runs along the turret's aim";
  }
}

// The player holds a side turret's beam while the turret turns: each feed takes the turret's
// new aim, so the live beam swings with it.
TEST_F(ShotGeometry, AHeldBeamSwingsWithItsTurret) {
  ShipType& type = ships_[0].ship;
  type.turretCount = 2;
  type.componentCount = 1;
  type.components[0] = {1, 1, kGunBody, kGunPath, -1, 0};
  type.turrets[1].firstSlot = 2;
  type.turrets[1].slotCount = 1;
  type.turrets[1].gunCount = 1;
  type.turrets[1].gun[0] = {2, 1, kGunBody, kGunPath, -1, -1};
  bullets_[1].bullet.lifetime = 10000;
  SpaceObject* ship = Ship(0, 0, 0);
  GunNode(ship, {800, 0, 100, 0});
  SpaceObject* laser = Laser(ship, 2, 1);
  ShipExt* ext = static_cast<ShipExt*>(ship->ext);
  std::vector<SpaceObject*> beams;
  for (int32_t yaw : {12000, 4000, -6000}) {
    SCOPED_TRACE(yaw);
    ext->turrets[1].vector.x = ext->turrets[1].vector.z = yaw;
    SetTime(10000 + 200 * static_cast<uint32_t>(beams.size()), 30);
    ASSERT_EQ(FireWeapons(ship, nullptr, 1, kFireManual | kFireNoOwnMotion, 1), kFireResultFired);
    beams = Shots();
    ASSERT_EQ(beams.size(), 1u) << "the one beam is fed, not fired anew";
    FixedVector aim;
    TurretWorldDirection(ship, 1, &aim);
    const FixedVector along = Forward(beams[0]->instance.Get()->matrix);
    EXPECT_GE(FixDot3(&along, &aim), 0xFF00);
  }
  EXPECT_EQ(static_cast<LaserExt*>(laser->ext)->currentShot.Get(), beams[0]);
}

// A charging shot held at a gun on the ship's nose stays there while the ship turns.
TEST_F(ShotGeometry, AChargingShotStaysOnItsGunAsTheShipTurns) {
  ShipType& type = ships_[0].ship;
  type.componentCount = 1;
  type.components[0] = {1, 0, kGunBody, kGunPath, -1, 0};
  type.turrets[0].gunCount = 1;
  type.turrets[0].gun[0] = {0, 2, kGunBody, kGunPath, -1, -1};
  SpaceObject* ship = Ship(0, -3000, 2000);
  const FixedVector gunAt{0, 0, 1500, 0};
  GunNode(ship, gunAt);
  Laser(ship, 0, 2);
  ASSERT_EQ(FireWeapons(ship, nullptr, 0, kFireManual | kFireNoOwnMotion, 1), kFireResultFired);
  std::vector<SpaceObject*> shots = Shots();
  ASSERT_EQ(shots.size(), 1u);
  for (uint32_t yaw : {0u, 0x4000u, 0x9000u}) {
    SCOPED_TRACE(yaw);
    Turn(ship, yaw);
    ObjFollowCarrierNode(shots[0]);
    ExpectNear(shots[0]->instance.Get()->position, InWorld(ship, gunAt), 2, "on the gun");
  }
}

// A gun on a gun dummy whose row names a firing cut recoils when it fires: each part of the dummy
// plays that cut on the path its resting cut gave it. A dummy without a firing cut stays still.
TEST_F(ShotGeometry, AGunWithAFiringCutRecoilsWhenItFires) {
  constexpr int32_t kFiringCut = 4107, kPartBody = 7103;
  ASSERT_TRUE(bodies_.Add(kPartBody, 50));
  ShipType& type = ships_[0].ship;
  type.componentCount = 1;
  type.components[0] = {1, 0, kGunBody, kGunPath, -1, 0};
  type.turrets[0].gunCount = 1;
  type.turrets[0].gun[0] = {0, 2, kGunBody, kGunPath, -1, -1};
  // The firing cut: two paths, the barrel's (path 1) sliding back 60 units and home in 200 ms.
  std::vector<PositionKey> keys(3);
  keys[1].time = 100;
  keys[1].position = {0, 0, -60, 0};
  keys[2].time = 200;
  std::vector<PathRecord> paths(2);
  for (PathRecord& path : paths) {
    path.lookupWord = static_cast<uint32_t>(kPartBody);
    path.loaderWord = static_cast<uint32_t>(-1);
    path.positions = {3, keys.data()};
  }
  CutRecord firing{};
  firing.handle = kFiringCut;
  firing.pathCount = 2;
  firing.paths = paths.data();
  HashInsert(gEngine3D->cutTable, kFiringCut, reinterpret_cast<HashValue>(&firing));
  DummyRow dummy{};
  dummy.body = kGunBody;
  gDummyTable.kinds[kDummyKindGun] = {1, &dummy};

  struct Case {
    const char* what;
    int32_t firingCut;
    bool recoils;
  };
  for (const Case& c : {Case{"without a firing cut", 0, false}, Case{"with a firing cut", kFiringCut, true}}) {
    SCOPED_TRACE(c.what);
    dummy.cut[1] = c.firingCut;
    SpaceObject* ship = Ship(0, 0, 0);
    InstanceRecord* gun = GunNode(ship, {0, 0, 500, 0});
    InstanceRecord* barrel = B3D_InstAlloc();
    ASSERT_TRUE(B3D_InstAddToInst(barrel, gun));
    barrel->bodyId = kPartBody;
    barrel->nodeId = 1;
    barrel->position = {0, 0, 40, 0};
    Laser(ship, 0, 0);
    ASSERT_EQ(FireWeapons(ship, nullptr, 0, kFireNoOwnMotion, 1), kFireResultFired);
    EXPECT_EQ(barrel->cutHandle == uint32_t{kFiringCut}, c.recoils);
    if (c.recoils) {
      EXPECT_EQ(barrel->pathNumber, 1);
    }
  }
  gDummyTable = {};
  HashRemove(gEngine3D->cutTable, kFiringCut);
}

// A bolt of a bursting type, fired by a gun, breaks into its fragments when its time runs out;
// the fragments, of a type that bursts into itself, are left to die as they are.
TEST_F(ShotGeometry, AFiredBurstingShotBreaksIntoItsFragments) {
  BulletType& burst = bullets_[3].bullet;
  burst.flags = kBulletFlagBursts;
  DeriveBulletImpactValues(&burst, 3);  // fragments of its own type, eight of them
  SpaceObject* ship = Ship(0, 0, 0);
  Laser(ship, 0, 3);
  ASSERT_EQ(FireWeapons(ship, nullptr, 0, 0, 1), kFireResultFired);
  ASSERT_EQ(Shots().size(), 1u);
  SpaceObject* shot = Shots()[0];
  auto frame = [this](uint32_t now) {
    SetTime(now, 30);
    BeginObjectUpdateFrame();
    UpdateSectorObjects(sector_);
    EndObjectUpdateFrame();
  };
  frame(10000 + 999);  // the bolt's last moment
  EXPECT_EQ(shot->flags & kObjFlagRemoving, 0u);
  frame(10000 + 1000);
  EXPECT_NE(shot->flags & kObjFlagRemoving, 0u);
  const std::vector<SpaceObject*> fragments = Shots();
  ASSERT_EQ(fragments.size(), 8u);
  for (SpaceObject* f : fragments) {
    EXPECT_EQ(f->subtype, 3);
    EXPECT_EQ(static_cast<BulletExt*>(f->ext)->burstMarker, 0u);
  }
  frame(10000 + 3000);
  EXPECT_TRUE(Shots().empty()) << "fragments die without bursting again";
}

}  // namespace
