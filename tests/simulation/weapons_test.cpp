// Weapons fire: the refusals, the slot mask, stale and in-frame next-fire times, the alternation
// of two lasers, weapon energy and ammunition, the held beam's payment, the exact spread and
// jitter under the seeded generator, the tractor shot, a freed last laser and an out-of-range
// quality level; the arc chain's plan; and, with the game's services, the target and the cursor
// aim that the cockpit in control lends the turret it views, the target read from the cockpit
// again after every script answer of the fire.
#include <cmath>
#include <cstdlib>

#include "contact_world.h"

#include "app/game_wiring.h"
#include "core/hash_table.h"
#include "core/memory.h"
#include "devices/steering.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/hud/gui_master.h"
#include "render/d3d_context.h"
#include "render/records/camera_records.h"
#include "scene/scene_cameras.h"
#include "scene/scene_small_ops.h"
#include "script/tasks.h"
#include "simulation/tractor_beams.h"
#include "simulation/universe_guard.h"
#include "simulation/weapons.h"
#include "universe/object_math.h"
#include "universe/space_objects.h"

namespace {

constexpr int32_t kReload = 100;
constexpr int32_t kEnergyPerShot = 5;
constexpr int32_t kSpeed = 100000;
constexpr int32_t kLifetime = 1000;

class Weapons : public ContactWorld {
 protected:
  void SetUp() override {
    ContactWorld::SetUp();
    lasers_ = Rows(kClassLaser, 30);
    for (int i = 0; i < 30; ++i) {
      lasers_[i].laser.value0 = kReload;
      lasers_[i].laser.bulletType = i == 29 ? 29 : 0;
    }
    for (int i = 0; i < 30; ++i) {
      bullets_[i].bullet.lifetime = kLifetime;
      bullets_[i].bullet.speed = kSpeed;
      bullets_[i].bullet.impactValue[3] = kEnergyPerShot;
    }
    ShipType& type = ships_[0].ship;
    type.turretCount = 1;
    type.turrets[0].firstSlot = 0;
    type.turrets[0].slotCount = 2;
    type.maxWeaponEnergy = 100;
    ship_ = In(kClassShip, 0, 0, 50);
    MatrixSetIdentity(&ShipOf()->rotation);
    ShipOf()->weaponEnergy = 100 * 1000;
    a_ = Laser(0);
    b_ = Laser(1);
    SetTime(10000, 30);
  }

  void TearDown() override {
    for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
      if (o->instance) o->instance.Get()->scene = nullptr;
    }
    ContactWorld::TearDown();
  }

  ShipExt* ShipOf() { return static_cast<ShipExt*>(ship_->ext); }
  static LaserExt* L(SpaceObject* laser) { return static_cast<LaserExt*>(laser->ext); }

  SpaceObject* Laser(int32_t slot, int32_t subtype = 0) {
    SpaceObject* laser = Into(ship_, kClassLaser, subtype, 0);
    laser->flags |= kObjFlagArmed;
    L(laser)->laserSlot = static_cast<uint16_t>(slot);
    L(laser)->readyAt = 0;
    return laser;
  }

  int32_t Fire(int32_t flags = 0, uint32_t mask = 3, int32_t turret = 0) {
    return FireWeapons(ship_, nullptr, turret, flags, mask);
  }

  std::vector<SpaceObject*> Shots() {
    std::vector<SpaceObject*> shots;
    for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
      if (o->objClass == kClassBullet) shots.push_back(o);
    }
    return shots;
  }

  std::vector<SpaceObject*> ShipLasers() {
    std::vector<SpaceObject*> lasers;
    for (SpaceObject* o = ObjectListFirst(ObjectChildren(ship_)); o; o = ObjectListNext(o)) lasers.push_back(o);
    return lasers;
  }

  ObjectTypeRecord* lasers_ = nullptr;
  SpaceObject* ship_ = nullptr;
  SpaceObject* a_ = nullptr;
  SpaceObject* b_ = nullptr;
};

TEST_F(Weapons, RefusalsFireNothing) {
  SpaceObject* rock = In(kClassAsteroid, 0, 0);
  struct Case {
    const char* what;
    SpaceObject* object;
    int32_t turret;
    uint32_t mask;
    uint32_t flags2;
  };
  const Case kCases[] = {
      {"slot mask 0", ship_, 0, 0, 0},
      {"negative turret", ship_, -1, 3, 0},
      {"turret past the type's count", ship_, 1, 3, 0},
      {"not a ship", rock, 0, 3, 0},
      {"held by another object", ship_, 0, 3, kObjFlag2Attached},
  };
  for (const Case& c : kCases) {
    c.object->flags2 |= c.flags2;
    EXPECT_EQ(FireWeapons(c.object, nullptr, c.turret, 0, c.mask), kFireResultNone) << c.what;
    c.object->flags2 &= ~c.flags2;
    EXPECT_TRUE(Shots().empty()) << c.what;
  }
  EXPECT_EQ(ShipOf()->weaponEnergy, 100 * 1000);
}

TEST_F(Weapons, NextFireTimeDecidesWhetherALaserFires) {
  b_->flags &= ~kObjFlagArmed;
  struct Case {
    const char* what;
    int64_t readyIn;  // from now
    int32_t result;
  };
  const Case kCases[] = {
      {"still reloading", 1000, kFireResultNone},
      {"just reloaded", 0, kFireResultFired},
      {"a stale time far ahead fires at once", 300001, kFireResultFired},
  };
  for (const Case& c : kCases) {
    L(a_)->readyAt = static_cast<uint32_t>(10000 + c.readyIn);
    EXPECT_EQ(Fire(), c.result) << c.what;
    if (c.result == kFireResultFired) {
      EXPECT_EQ(L(a_)->readyAt, 10000u + kReload) << c.what;
    }
  }
}

TEST_F(Weapons, ShotGoesAlongTheAimWithTheShipsOwnersAndLinks) {
  ASSERT_EQ(Fire(), kFireResultFired);
  const std::vector<SpaceObject*> shots = Shots();
  ASSERT_EQ(shots.size(), 2u);
  for (SpaceObject* shot : shots) {
    auto* ext = static_cast<BulletExt*>(shot->ext);
    EXPECT_EQ(ext->shooter.Get(), ship_);
    EXPECT_EQ(ext->expiresAt, 10000u + kLifetime);
    EXPECT_EQ(shot->owner, ship_->owner);
    EXPECT_EQ(shot->parent, sector_);
    EXPECT_EQ(L(ext->laser.Get())->currentShot.Get(), shot);
    // Straight ahead (+z) with a small spread.
    EXPECT_GT(shot->instance.Get()->velocity.z, kSpeed * 99 / 100);
    EXPECT_NEAR(shot->speed, kSpeed, 2);
  }
  EXPECT_EQ(ShipOf()->weaponEnergy, (100 - 2 * kEnergyPerShot) * 1000);
}

// The motion pass tests a plain shot with the transform the shot keeps: the heading it was fired
// on, not an empty matrix that no hull could ever be hit by.
FixedMatrix gShotMatrixTested;
int gShotTests = 0;
constexpr uint32_t kHitThisFrame = 1u << 19;

TEST_F(Weapons, FiredShotMeetsWhatItFliesIntoWithItsHeading) {
  b_->flags &= ~kObjFlagArmed;
  ASSERT_EQ(Fire(), kFireResultFired);
  const std::vector<SpaceObject*> shots = Shots();
  ASSERT_EQ(shots.size(), 1u);
  SpaceObject* shot = shots[0];
  const FixedMatrix heading = shot->instance.Get()->matrix;
  ASSERT_GT(heading.m[2][2], 0);  // along +z
  SpaceObject* target = In(kClassShip, 1, 0);
  Place(target, shot->instance.Get()->position.x, shot->instance.Get()->position.y, shot->instance.Get()->position.z);
  gShotTests = 0;
  gSimulationServices.instCollide = [](InstanceRecord* a, InstanceRecord*, int32_t, int32_t) {
    gShotMatrixTested = a->worldMatrix;
    ++gShotTests;
    return true;
  };
  UpdateSectorMotion(sector_);
  ASSERT_EQ(gShotTests, 1);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(gShotMatrixTested.m[r][c], heading.m[r][c]) << r << " " << c;
  }
  EXPECT_NE(target->flags2 & kHitThisFrame, 0u);
}

// With energy for one shot per call, the laser that fired goes behind the other.
TEST_F(Weapons, TwoLasersAlternateByChildOrder) {
  std::vector<SpaceObject*> firing;
  for (int call = 0; call < 4; ++call) {
    ShipOf()->weaponEnergy = kEnergyPerShot * 1000;
    L(a_)->readyAt = L(b_)->readyAt = 0;
    L(a_)->currentShot = L(b_)->currentShot = nullptr;
    ASSERT_EQ(Fire(), kFireResultFired);
    SpaceObject* fired = L(a_)->currentShot ? a_ : b_;
    EXPECT_EQ(L(a_)->currentShot.Get() != nullptr, L(b_)->currentShot.Get() == nullptr);
    EXPECT_EQ(ShipLasers().back(), fired) << call;
    firing.push_back(fired);
  }
  for (size_t i = 1; i < firing.size(); ++i) EXPECT_NE(firing[i], firing[i - 1]) << i;
}

TEST_F(Weapons, LaserDueInsideTheFrameStartsAlongItsPathAndKeepsTheRhythm) {
  b_->flags &= ~kObjFlagArmed;
  L(a_)->readyAt = 10000 - 10;  // due 10 ms into a 30 ms frame
  ASSERT_EQ(Fire(kFireNoOwnMotion), kFireResultFired);
  SpaceObject* shot = L(a_)->currentShot.Get();
  ASSERT_NE(shot, nullptr);
  const FixedVector v = shot->instance.Get()->velocity;
  const FixedVector p = shot->instance.Get()->position;
  EXPECT_EQ(p.x, v.x * 10 / 1000);
  EXPECT_EQ(p.y, v.y * 10 / 1000);
  EXPECT_EQ(p.z, int32_t(int64_t{v.z} * 10 / 1000));
  EXPECT_GE(shot->instance.Get()->size, 1000);
  EXPECT_EQ(L(a_)->readyAt, 10000u - 10 + kReload);
}

// The shot also moves with the ship, for the time since the ship last moved (at most a second),
// whatever the frame step.
TEST_F(Weapons, AShotMovesWithTheShipForTheTimeSinceTheShipLastMoved) {
  b_->flags &= ~kObjFlagArmed;
  ship_->instance.Get()->velocity = {0, 0, 1000, 0};
  struct Case {
    uint32_t since;  // ms since the ship last moved
    int32_t z;
  };
  const Case kCases[] = {{50, 50}, {0, 0}, {5000, 1000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.since);
    ship_->createdAt = 10000 - c.since;
    L(a_)->readyAt = 0;
    L(a_)->currentShot = nullptr;
    ASSERT_EQ(Fire(), kFireResultFired);
    SpaceObject* shot = L(a_)->currentShot.Get();
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->instance.Get()->position.z, c.z);
  }
}

TEST_F(Weapons, TooLittleEnergyFiresNothing) {
  ShipOf()->weaponEnergy = kEnergyPerShot * 1000 - 1;
  EXPECT_EQ(Fire(), kFireResultNone);
  EXPECT_TRUE(Shots().empty());
  EXPECT_EQ(ShipOf()->weaponEnergy, kEnergyPerShot * 1000 - 1);
}

TEST_F(Weapons, AmmunitionIsAskedForAndUsed) {
  b_->flags &= ~kObjFlagArmed;
  bullets_[0].bullet.flags = kBulletFlagFlaggedId;
  bullets_[0].tailValue[0] = 7;
  const int32_t ammoClass = 16, ammoSubtype = 7;  // the flagged id names a ware of class 16
  struct Case {
    const char* what;
    bool script;
    int32_t answer;
    int32_t result;
  };
  const Case kCases[] = {
      {"no ship script", false, 1, kFireResultNone},
      {"answered false", true, 0, kFireResultNone},
      {"answered true", true, 1, kFireResultFired},
  };
  for (const Case& c : kCases) {
    ship_->scriptId = c.script ? 1 : 0;
    events_.clear();
    answer_ = [&](SpaceObject*, const char*) { return c.answer; };
    const int32_t before = ShipOf()->weaponEnergy;
    EXPECT_EQ(Fire(), c.result) << c.what;
    std::vector<std::string> expected;
    if (c.script) expected.push_back(Line(ship_, "GetAmmunitionCountReload 16 7"));
    if (c.result == kFireResultFired) {
      expected.push_back(Line(ship_, "UseAmmunition " + std::to_string(ammoClass) + " " + std::to_string(ammoSubtype) + " -1"));
      EXPECT_EQ(ShipOf()->weaponEnergy, before - kEnergyPerShot * 1000) << c.what;
    } else {
      EXPECT_EQ(ShipOf()->weaponEnergy, before) << c.what;
    }
    EXPECT_EQ(EventLines(), expected) << c.what;
  }
}

// The answer to the ammunition question may take the laser off the ship: the walk stops there.
TEST_F(Weapons, LaserTakenAwayByTheAmmunitionAnswerDoesNotFire) {
  bullets_[0].bullet.flags = kBulletFlagFlaggedId;
  Listen(ship_);
  answer_ = [&](SpaceObject*, const char*) {
    ObjectListRemove(a_);
    ObjectListAddTail(ObjectChildren(sector_), a_);
    a_->parent = sector_;
    return 1;
  };
  EXPECT_EQ(Fire(), kFireResultNone);
  EXPECT_TRUE(Shots().empty());
}

// The turret's firing mask is asked of the ship's script while a laser is about to fire (a
// player's shot aimed ahead of its target); a handler that frees that laser, or the beam the laser
// holds, leaves nothing to fire from it: no shot is made for a laser a script freed and no held
// beam it freed is stepped on.
TEST_F(Weapons, LaserOrBeamFreedByTheFiringMaskAnswerFiresNothing) {
  b_->flags &= ~kObjFlagArmed;
  SpaceObject* target = In(kClassShip, 1, 0, 10);
  Place(target, 0, 0, 20000);
  struct Case {
    const char* what;
    bool beam;      // a held beam is stepped; else the normal path makes a shot
    bool freeBeam;  // the handler frees the held beam, not the laser
  };
  const Case kCases[] = {
      {"the laser, on the normal path", false, false},
      {"the laser holding a beam", true, false},
      {"the held beam", true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    bullets_[0].bullet.flags = c.beam ? kBulletFlagBeam : 0;
    ship_->scriptId = 0;
    answer_ = nullptr;
    SpaceObject* beam = nullptr;
    if (c.beam) {
      ASSERT_EQ(FireWeapons(ship_, target, 0, kFireManual, 1), kFireResultFired);
      beam = L(a_)->currentShot.Get();
      ASSERT_NE(beam, nullptr);
    }
    const size_t shotsBefore = Shots().size();
    Listen(ship_);
    events_.clear();
    SpaceObject* laser = a_;
    answer_ = [&](SpaceObject*, const char* name) {
      if (std::string(name) == "GetTurretFiringMask") FreeObjectForScript(c.freeBeam ? beam : laser);
      return -1;
    };
    const int32_t energy = ShipOf()->weaponEnergy;
    EXPECT_EQ(FireWeapons(ship_, target, 0, kFireManual | kFireLeadAim, 1), kFireResultNone);
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_[0].name, "GetTurretFiringMask");
    EXPECT_EQ(ShipOf()->weaponEnergy, energy);
    EXPECT_LE(Shots().size(), shotsBefore - (c.freeBeam ? 1 : 0));
    answer_ = nullptr;
    ship_->scriptId = 0;
    if (!c.freeBeam) a_ = Laser(0);
    if (beam && !c.freeBeam) FreeObjectForScript(beam);
    L(a_)->currentShot = nullptr;
    L(a_)->readyAt = 0;
  }
}

TEST_F(Weapons, HeldPlayerBeamPaysAtMostOneShotPerReload) {
  b_->flags &= ~kObjFlagArmed;
  bullets_[0].bullet.flags = kBulletFlagBeam;
  bullets_[0].bullet.impactValue[3] = 100;
  ShipOf()->weaponEnergy = 1000 * 1000;
  ASSERT_EQ(Fire(kFireManual), kFireResultFired);  // the beam starts on the normal path
  SpaceObject* beam = L(a_)->currentShot.Get();
  ASSERT_NE(beam, nullptr);
  EXPECT_EQ(ShipOf()->weaponEnergy, 900 * 1000);
  struct Case {
    uint32_t now;
    int32_t paid;  // energy per shot 100 over a reload of 100 ms
  };
  const Case kCases[] = {
      {10050, 50},   // half a reload since the last payment
      {10050, 0},    // held again at once
      {10650, 100},  // long after: one shot's energy, no more
  };
  for (const Case& c : kCases) {
    SetTime(c.now, 30);
    const int32_t before = ShipOf()->weaponEnergy;
    EXPECT_EQ(Fire(kFireManual), kFireResultFired) << c.now;
    EXPECT_EQ(before - ShipOf()->weaponEnergy, c.paid * 1000) << c.now;
    EXPECT_EQ(static_cast<BulletExt*>(beam->ext)->expiresAt, c.now + kLifetime);
    EXPECT_EQ(L(a_)->currentShot.Get(), beam);
  }
  EXPECT_EQ(Shots().size(), 1u);
}

// A carried shot charges while held: each frame before its attach time pays its share of the
// charging energy; a released shot is forgotten and the next call fires a new one.
TEST_F(Weapons, CarriedShotChargesWhileHeld) {
  b_->flags &= ~kObjFlagArmed;
  BulletType& type = bullets_[0].bullet;
  type.flags = kBulletFlagCarried;
  type.energy = 40;
  type.impactValue[0] = 300;  // attach time, ms
  type.lateValues[0] = 3;     // charge factor
  ShipOf()->weaponEnergy = 1000 * 1000;
  ASSERT_EQ(Fire(kFireManual), kFireResultFired);
  SpaceObject* shot = L(a_)->currentShot.Get();
  ASSERT_NE(shot, nullptr);
  auto* ext = static_cast<BulletExt*>(shot->ext);
  EXPECT_EQ(ext->attachUntil, 10000u + 300);
  EXPECT_NE(ext->hitFlags & kBulletAttached, 0u);
  EXPECT_EQ(ShipOf()->weaponEnergy, (1000 - kEnergyPerShot) * 1000);

  SetTime(10030, 30);  // a 30 ms frame: a tenth of the attach time
  ASSERT_EQ(Fire(kFireManual), kFireResultFired);
  EXPECT_EQ(L(a_)->currentShot.Get(), shot);
  // The share is whole energy units (15 x 30 / 300 = 1), paid in thousandths.
  EXPECT_EQ(ShipOf()->weaponEnergy, (1000 - kEnergyPerShot) * 1000 - (kEnergyPerShot * 3 * 30 / 300) * 1000);
  EXPECT_EQ(ext->charge, 40 * 3 / 10);
  EXPECT_EQ(ext->expiresAt, 10030u + kLifetime);

  SetTime(10400, 30);  // past the attach time: let go, nothing fed
  EXPECT_EQ(Fire(kFireManual), kFireResultNone);
  EXPECT_EQ(L(a_)->currentShot.Get(), nullptr);

  ext->hitFlags |= kBulletReleased;
  L(a_)->currentShot = shot;
  L(a_)->readyAt = 0;
  ASSERT_EQ(Fire(kFireManual), kFireResultFired);
  EXPECT_NE(L(a_)->currentShot.Get(), shot);
  EXPECT_EQ(Shots().size(), 2u);
}

TEST_F(Weapons, SpreadAndJitterFollowTheSeededGenerator) {
  GameSrand(7);
  ASSERT_EQ(Fire(), kFireResultFired);
  // The replica: per laser three spread draws, then the jitter (two lasers of the type armed).
  GameSrand(7);
  // In the order the walk fired them.
  for (SpaceObject* shot : Shots()) {
    SpaceObject* laser = static_cast<BulletExt*>(shot->ext)->laser.Get();
    int32_t spread[3];
    for (int32_t& s : spread) s = RandomUpTo(1048) - 524;
    const int32_t jitter = RandomBelow(kReload) / 2 - kReload / 4;
    ASSERT_NE(laser, nullptr);
    EXPECT_EQ(L(laser)->currentShot.Get(), shot);
    // The aim point lay one range ahead of the muzzle, moved by the spread.
    FixedVector d{spread[0], spread[1], kSpeed * kLifetime / 1000 + spread[2], 0};
    NormalizeVector(&d);
    EXPECT_EQ(shot->instance.Get()->velocity.x, int32_t((int64_t{d.x} * kSpeed) >> 16));
    EXPECT_EQ(shot->instance.Get()->velocity.y, int32_t((int64_t{d.y} * kSpeed) >> 16));
    EXPECT_EQ(L(laser)->readyAt, uint32_t(10000 + kReload + jitter));
  }
}

TEST_F(Weapons, TractorShotReleasesTheShipsBeam) {
  b_->flags &= ~kObjFlagArmed;
  a_->subtype = 28;
  lasers_[28].laser.bulletType = 29;
  SpaceObject* held = In(kClassAsteroid, 0, 500);
  TractorConnect(ship_, held, 0, 0, 0);
  ASSERT_EQ(ship_->tractorTarget.Get(), held);
  ASSERT_EQ(Fire(), kFireResultFired);
  EXPECT_EQ(ship_->tractorTarget.Get(), nullptr);
  EXPECT_EQ(held->tractorAux.Get(), nullptr);
}

TEST_F(Weapons, PlayerOnlyLaserNeedsThePlayersHand) {
  b_->flags &= ~kObjFlagArmed;
  a_->subtype = kPlayerOnlyLaser;
  lasers_[kPlayerOnlyLaser].laser.bulletType = 0;
  EXPECT_EQ(Fire(kFireManual), kFireResultNone);  // not the player's ship
  universe_.player = ship_;
  EXPECT_EQ(Fire(0), kFireResultNone);            // not by hand
  EXPECT_EQ(Fire(kFireManual), kFireResultFired);
  // The player's shots are counted as fired and marked for the hit statistics.
  EXPECT_EQ(universe_.statWord, 1u);
  EXPECT_NE(L(a_)->currentShot.Get()->flags2 & 0x100u, 0u);
  universe_.player = nullptr;
}

// The walk keeps the last laser it examined; a freed laser and a quality level past 100 fault
// nothing.
TEST_F(Weapons, FreedLastLaserAndHighQualityLevelDoNotFault) {
  SpaceObject* player = In(kClassShip, 1, 10);
  universe_.player = player;
  system_.qualityLevel = 110;  // an unclamped light throttle would divide by 0
  ASSERT_EQ(Fire(), kFireResultFired);
  system_.qualityLevel = 150;
  for (SpaceObject* laser : {a_, b_}) {
    ObjectListRemove(laser);
    DeleteObject(laser);
  }
  a_ = Laser(0);
  EXPECT_EQ(Fire(), kFireResultFired);
  EXPECT_EQ(Shots().size(), 3u);
  universe_.player = nullptr;
}

// A lit shot's light hangs under the shot's own instance, so it lights the shot's scene and goes
// when the game removes the shot.
TEST_F(Weapons, AShotsLightHangsUnderItAndGoesWithIt) {
  b_->flags &= ~kObjFlagArmed;
  bullets_[0].bullet.lightRed = 200;
  universe_.player = In(kClassShip, 1, 10);
  system_.qualityLevel = 100;  // every shot near the player is lit
  const uint32_t handles = HashCount(engine3d_.engine().handleTable);
  ASSERT_EQ(Fire(), kFireResultFired);
  SpaceObject* shot = L(a_)->currentShot.Get();
  ASSERT_NE(shot, nullptr);
  InstanceRecord* light = static_cast<BulletExt*>(shot->ext)->attachedInstance.Get();
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->parent, shot->instance.Get());
  EXPECT_EQ(light->scene, shot->instance.Get()->scene);
  EXPECT_EQ(HashCount(engine3d_.engine().handleTable), handles + 2);
  DeleteObject(shot);
  EXPECT_EQ(HashCount(engine3d_.engine().handleTable), handles);
  universe_.player = nullptr;
}

// An arc shot's instance takes the size that follows its radius scale, the 16.16 factor from its
// instance size to its radius.
TEST_F(Weapons, ArcShotsSizeFollowsItsRadiusScale) {
  b_->flags &= ~kObjFlagArmed;
  bullets_[0].bullet.flags = kBulletFlagArc;
  bullets_[0].bullet.shapeSizeC = 0x8000;  // the arc's shape: its radius is half its size
  ASSERT_EQ(Fire(), kFireResultFired);
  SpaceObject* shot = L(a_)->currentShot.Get();
  ASSERT_NE(shot, nullptr);
  shot->instance.Get()->bodyId = 77;
  UpdateArcBulletChain(shot);
  const int32_t scale = static_cast<BulletExt*>(shot->ext)->collisionSize;
  ASSERT_GT(scale, 0);
  ASSERT_NE(scale, shot->radius);
  EXPECT_EQ(shot->instance.Get()->size, 65536000 / scale);
}

// An arc chain jumps at most 20 times, each time within the cone of its direction, and never to
// the shot itself.
TEST_F(Weapons, ArcChainJumpsWithinTheConeAndNeverToTheShot) {
  SpaceObject* shot = In(kClassBullet, 0, 0);
  struct Spot {
    int32_t x, y, z;
  };
  const Spot kSpots[] = {
      {0, 0, 8000},     {1000, 0, 16000}, {0, 9000, 16000},  // the last lies outside the cone
      {0, 0, -5000},    {500, 0, 24000},  {0, 0, 200000},     // behind, in reach, out of reach
  };
  std::vector<SpaceObject*> rocks;
  for (const Spot& p : kSpots) {
    SpaceObject* rock = In(kClassAsteroid, 0, p.x);
    Place(rock, p.x, p.y, p.z);
    rocks.push_back(rock);
  }
  const FixedVector start{0, 0, 0, 0}, ahead{0, 0, 65536, 0};
  ArcLink links[kArcMaxSegments];
  const int32_t n = PlanArcChain(shot, &start, &ahead, links);
  ASSERT_EQ(n, kArcMaxSegments);
  EXPECT_EQ(links[0].object, rocks[0]);
  EXPECT_EQ(links[1].object, rocks[1]);
  EXPECT_EQ(links[2].object, rocks[4]);
  FixedVector direction = ahead;
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_NE(links[i].object, shot) << i;
    FixedVector d{links[i].to.x - links[i].from.x, links[i].to.y - links[i].from.y, links[i].to.z - links[i].from.z, 0};
    NormalizeVector(&d);
    if (links[i].object) {
      EXPECT_GT(FixDot3(&d, &direction), kArcMinDot) << i;
    }
    direction = d;
  }
}

TEST_F(Weapons, ArcShotDrawsItsChainAndStands) {
  b_->flags &= ~kObjFlagArmed;
  bullets_[0].bullet.flags = kBulletFlagArc;
  for (int i = 0; i < 3; ++i) Place(In(kClassAsteroid, 0, 0), 0, 0, 8000 * (i + 1));
  ASSERT_EQ(Fire(), kFireResultFired);
  SpaceObject* shot = L(a_)->currentShot.Get();
  ASSERT_NE(shot, nullptr);
  // Without a body the shot has no chain to draw and flies on.
  EXPECT_GT(shot->speed, 0);
  shot->instance.Get()->bodyId = 77;
  UpdateArcBulletChain(shot);
  EXPECT_EQ(shot->speed, 0);
  EXPECT_EQ(shot->instance.Get()->velocity.z, 0);
  int32_t segments = 0;
  for (ListNode* n = ListFirst(&shot->instance.Get()->children); n; n = ListNext(n)) ++segments;
  EXPECT_GT(segments, 0);
  EXPECT_LE(segments, kArcMaxSegments);
  EXPECT_EQ(L(a_)->readyAt, 10000u + kReload);
  // A second frame reuses the segments.
  UpdateArcBulletChain(shot);
  int32_t again = 0;
  for (ListNode* n = ListFirst(&shot->instance.Get()->children); n; n = ListNext(n)) ++again;
  EXPECT_EQ(again, segments);
}

// ---------------------------------------------------------------------------------------------
// The cockpit in control and the turret it views, through the game's own services: a cockpit on
// the ship looking along +z from the ship, its sector camera a little above the ship, on a
// 640 x 480 screen.

class CockpitFire : public Weapons {
 protected:
  static constexpr int32_t kCameraLift = 5000;
  static constexpr int32_t kRange = kLifetime * kSpeed / 1000;

  void SetUp() override {
    Weapons::SetUp();
    BindGameServices();
    b_->flags &= ~kObjFlagArmed;
    ShipType& type = ships_[0].ship;
    type.componentCount = 2;
    type.components[0].turret = 0;
    type.components[1].turret = 1;
    for (int i = 0; i < kCursorSteeringWordCount; ++i) savedSteering_[i] = gCursorSteering[i];
    mode_.width = 640;
    mode_.height = 480;
    engine3d_.engine().screenMode = &mode_;
    gGuiMaster = InitGuiMaster(static_cast<GuiMaster*>(MemCalloc(sizeof(GuiMaster))));
    ASSERT_NE(gGuiMaster, nullptr);
    handle_ = CockpitAlloc(gGuiMaster);
    cockpit_ = CockpitFromHandle(gGuiMaster, handle_);
    ASSERT_NE(cockpit_, nullptr);
    gGuiMaster->activeControlCockpit = handle_;
    cockpit_->refObject = cockpit_->cockpitRefObject = ship_;
    cockpit_->sectorSpace = sector_;
    camera_ = B3D_CameraAlloc();
    ASSERT_NE(camera_, nullptr);
    camera_->instance.position = {0, kCameraLift, 0, 0};
    // Aspect words that spread the 4:3 screen over the camera's whole field of view.
    camera_->aspectWidth = 0x15555;
    camera_->aspectHeight = 0x10000;
    cockpit_->sectorCamera = HoldCamera(camera_);
    other_ = At(0, 0, -50000, 10);  // behind the view: never under the cursor
  }

  void TearDown() override {
    FreeAllCockpits(gGuiMaster);
    MemFreeIfSet(gGuiMaster);
    gGuiMaster = nullptr;
    B3D_CameraFree(camera_);
    engine3d_.engine().screenMode = nullptr;
    for (int i = 0; i < kCursorSteeringWordCount; ++i) gCursorSteering[i] = savedSteering_[i];
    Weapons::TearDown();
  }

  SpaceObject* At(int32_t x, int32_t y, int32_t z, int32_t radius) {
    SpaceObject* o = In(kClassShip, 1, 0, radius);
    Place(o, x, y, z);
    return o;
  }

  // The player points at a screen pixel (the scripts pass the cursor on to the steering), or
  // nowhere (-1).
  static void PointAt(int32_t x, int32_t y) {
    gCursorSteering[kCursorSteeringX] = x;
    gCursorSteering[kCursorSteeringY] = y;
  }

  // Fires the first laser once; the shot's velocity (the ship stands still).
  FixedVector FireOnce(int32_t flags, SpaceObject* target = nullptr) {
    L(a_)->readyAt = 0;
    L(a_)->currentShot = nullptr;
    ShipOf()->weaponEnergy = 100 * 1000;
    EXPECT_EQ(FireWeapons(ship_, target, 0, flags, 3), kFireResultFired);
    SpaceObject* shot = L(a_)->currentShot.Get();
    return shot ? shot->instance.Get()->velocity : FixedVector{};
  }

  // The shot leaves the muzzle at the ship's centre toward the point, give or take the spread of
  // half 1048 units on each axis of the aim point.
  static void ExpectHeading(const FixedVector& velocity, const FixedVector& point) {
    const double length = std::sqrt(double(point.x) * point.x + double(point.y) * point.y + double(point.z) * point.z);
    const double speed = std::sqrt(double(velocity.x) * velocity.x + double(velocity.y) * velocity.y +
                                   double(velocity.z) * velocity.z);
    ASSERT_GT(speed, 0.0);
    const double tolerance = 1000.0 / length;
    EXPECT_NEAR(velocity.x / speed, point.x / length, tolerance);
    EXPECT_NEAR(velocity.y / speed, point.y / length, tolerance);
    EXPECT_NEAR(velocity.z / speed, point.z / length, tolerance);
  }

  FixedVector AboveTheShip(int32_t depth) const { return {0, kCameraLift, depth, 0}; }

  static constexpr int32_t kCursorAimNative = 40;
  DisplayModeRecord mode_{};
  uint32_t handle_ = 0;
  CockpitRecord* cockpit_ = nullptr;
  CameraRecord* camera_ = nullptr;
  SpaceObject* other_ = nullptr;
  int32_t savedSteering_[kCursorSteeringWordCount] = {};
};

TEST_F(CockpitFire, ATurretFiredWithoutATargetTakesTheTargetOfTheCockpitViewingIt) {
  SpaceObject* target = At(5000, 0, 20000, 10);
  SpaceObject* given = At(-5000, 0, 20000, 10);
  const FixedVector ahead{0, 0, kRange, 0};
  struct Case {
    const char* what;
    bool inControl, onThisShip;
    int32_t cockpitNumber;  // the component it views
    bool hasTarget, callerGivesOne;
    int32_t heading;  // 0 ahead, 1 the cockpit's target, 2 the caller's
  };
  const Case kCases[] = {
      {"the cockpit viewing the turret lends its target", true, true, 0, true, false, 1},
      {"a target the caller gives wins", true, true, 0, true, true, 2},
      {"the cockpit has no target", true, true, 0, false, false, 0},
      {"the cockpit views another turret", true, true, 1, true, false, 0},
      {"the cockpit is another ship's", true, false, 0, true, false, 0},
      {"no cockpit is in control", false, true, 0, true, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    gGuiMaster->activeControlCockpit = c.inControl ? handle_ : 0;
    cockpit_->refObject = c.onThisShip ? ship_ : other_;
    cockpit_->cockpitNumber = c.cockpitNumber;
    cockpit_->trackObject = c.hasTarget ? target : nullptr;
    const FixedVector velocity = FireOnce(kFireLeadAim, c.callerGivesOne ? given : nullptr);
    const FixedVector points[] = {ahead, target->instance.Get()->position, given->instance.Get()->position};
    ExpectHeading(velocity, points[c.heading]);
  }
}

// Both lasers of the turret fire, each after the ship's script answered its ammunition question
// (and, for the player's shot, the turret's firing mask); the first answer's handler changes what
// the cockpit viewing the turret lends: it tracks another object, stops tracking, or the cockpit
// is taken to another ship (INS_ natives). The shots after it go at the target the cockpit lends
// as it is then (none: straight ahead), not at the one it lent when the fire began.
TEST_F(CockpitFire, TheTargetTheCockpitLendsIsReadAgainAfterTheScriptsAnswers) {
  SpaceObject* tracked = At(5000, 0, 20000, 10);
  SpaceObject* next = At(-5000, 0, 20000, 10);
  const FixedVector ahead{0, 0, kRange, 0};
  const FixedVector trackedAt = tracked->instance.Get()->position, nextAt = next->instance.Get()->position;
  bullets_[0].bullet.flags = kBulletFlagFlaggedId;
  bullets_[0].tailValue[0] = 7;
  b_->flags |= kObjFlagArmed;
  gCursorSteering[1] = 0;  // no cursor aiming: a player's shot without a target goes ahead
  Listen(ship_);
  answer_ = [](SpaceObject*, const char* name) { return std::string(name) == "GetTurretFiringMask" ? -1 : 1; };
  constexpr int32_t kSetRefObject = 12, kSetTracking = 38;
  constexpr int32_t kPlayers = kFireManual | kFireLeadAim;
  struct Case {
    const char* event;      // the answer whose handler acts
    int32_t flags;          // of the fire
    const char* what;       // what the handler does
    int32_t function;       // the native it calls on the cockpit; 0: none
    SpaceObject* argument;  // its object; null: 0
    FixedVector point;      // where both shots go
  };
  const Case kCases[] = {
      {"GetAmmunitionCountReload", kFireLeadAim, "nothing", 0, nullptr, trackedAt},
      {"GetAmmunitionCountReload", kFireLeadAim, "tracks another object", kSetTracking, next, nextAt},
      {"GetAmmunitionCountReload", kFireLeadAim, "stops tracking", kSetTracking, nullptr, ahead},
      {"GetAmmunitionCountReload", kFireLeadAim, "goes to another ship", kSetRefObject, other_, ahead},
      {"GetTurretFiringMask", kPlayers, "nothing", 0, nullptr, trackedAt},
      {"GetTurretFiringMask", kPlayers, "tracks another object", kSetTracking, next, nextAt},
      {"GetTurretFiringMask", kPlayers, "stops tracking", kSetTracking, nullptr, ahead},
      {"GetTurretFiringMask", kPlayers, "goes to another ship", kSetRefObject, other_, ahead},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.event) + ": the cockpit " + c.what);
    cockpit_->refObject = ship_;
    cockpit_->trackObject = tracked;
    cockpit_->trackMode = kTrackObject;
    bool acted = false;
    onEvent_ = [&](SpaceObject*, const char* name) {
      if (acted || c.function == 0 || std::string(name) != c.event) return;
      acted = true;
      std::vector<ScriptValue> args(2);
      SetValueInt(&args[0], static_cast<int32_t>(handle_));
      SetValueInt(&args[1], c.argument ? static_cast<int32_t>(c.argument->id) : 0);
      ScriptTask task{};
      task.state = kTaskNew;
      DispatchINSNative(0, &task, c.function, 2, args.data());
      ReleaseValue(&task.result);
    };
    for (SpaceObject* laser : {a_, b_}) {
      L(laser)->readyAt = 0;
      L(laser)->currentShot = nullptr;
    }
    ShipOf()->weaponEnergy = 100 * 1000;
    EXPECT_EQ(FireWeapons(ship_, nullptr, 0, c.flags, 3), kFireResultFired);
    onEvent_ = nullptr;
    EXPECT_EQ(acted, c.function != 0);
    for (SpaceObject* laser : {a_, b_}) {
      SCOPED_TRACE(laser == a_ ? "first laser" : "second laser");
      SpaceObject* shot = L(laser)->currentShot.Get();
      ASSERT_NE(shot, nullptr);
      ExpectHeading(shot->instance.Get()->velocity, c.point);
    }
  }
}

TEST_F(CockpitFire, TheCursorAimsTheTurretOfTheCockpitInControl) {
  // On the cockpit's look line, near enough to set the depth.
  SpaceObject* under = At(0, kCameraLift, 20000, 12000);
  // Far off the look line: only the overlay mark can name it.
  SpaceObject* tracked = At(40000, 0, 30000, 10);
  const int32_t underDepth = ObjectDistance(ship_, under);
  const int32_t trackedDepth = ObjectDistance(ship_, tracked);
  FixedVector offCentre{};
  CameraUnprojectToWorld(560, 120, kRange, camera_, &offCentre);
  const FixedVector ahead{0, 0, kRange, 0};
  constexpr int32_t kAimed = kFireManual | kFireCursorAim;
  struct Case {
    const char* what;
    int32_t aimSwitch;
    int32_t flags;
    bool onThisShip;
    int32_t x, y;      // where the player points; -1: nowhere
    bool tracking;     // the cockpit's target is `tracked`
    int32_t markX;     // its overlay mark, pixels from the view's centre
    FixedVector point; // where the shot goes
  };
  const Case kCases[] = {
      {"no object under the point: along the cursor at the shot's range", 1, kAimed, true, 560, 120, false, -1,
       offCentre},
      {"without a point the object on the look line sets the depth", 1, kAimed, true, -1, -1, false, -1,
       AboveTheShip(underDepth)},
      {"on the overlay mark the cockpit's target sets the depth", 1, kAimed, true, -1, -1, true, 10,
       AboveTheShip(trackedDepth)},
      {"off the mark the object under the cursor does", 1, kAimed, true, -1, -1, true, 18, AboveTheShip(underDepth)},
      {"cursor aiming switched off", 0, kAimed, true, 560, 120, false, -1, ahead},
      {"the caller does not allow it", 1, kFireManual, true, -1, -1, false, -1, ahead},
      {"another ship's cockpit", 1, kAimed, false, 560, 120, false, -1, ahead},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    gCursorSteering[1] = c.aimSwitch;
    cockpit_->refObject = c.onThisShip ? ship_ : other_;
    cockpit_->trackObject = c.tracking ? tracked : nullptr;
    cockpit_->overlay.leadX = c.markX;
    cockpit_->overlay.leadY = c.markX < 0 ? -1 : 0;
    PointAt(c.x, c.y);
    ExpectHeading(FireOnce(c.flags), c.point);
  }
}

// A script that asks what lies under some other point does not move the player's aim.
TEST_F(CockpitFire, AScriptsCursorQueryDoesNotMoveThePlayersAim) {
  gCursorSteering[1] = 1;
  PointAt(560, 120);
  FixedVector offCentre{};
  CameraUnprojectToWorld(560, 120, kRange, camera_, &offCentre);
  std::vector<ScriptValue> args(3);
  SetValueInt(&args[0], static_cast<int32_t>(handle_));
  SetValueInt(&args[1], 80);
  SetValueInt(&args[2], 400);
  ScriptTask task{};
  task.state = kTaskNew;
  EXPECT_EQ(DispatchINSNative(0, &task, kCursorAimNative, static_cast<int32_t>(args.size()), args.data()), 1);
  ReleaseValue(&task.result);
  ExpectHeading(FireOnce(kFireManual | kFireCursorAim), offCentre);
}

// A player's shot without a target and without the caller's cursor aim goes where the player
// points, at the shot's range, while cursor aiming is on; else straight ahead.
TEST_F(CockpitFire, WithoutATargetThePlayersShotGoesWhereThePlayerPoints) {
  FixedVector offCentre{};
  CameraUnprojectToWorld(400, 200, kRange, camera_, &offCentre);
  const FixedVector ahead{0, 0, kRange, 0};
  struct Case {
    const char* what;
    int32_t aimSwitch;
    int32_t x, y;
    int32_t flags;
    FixedVector point;
  };
  const Case kCases[] = {
      {"the player points off the centre", 1, 400, 200, kFireManual, offCentre},
      {"the player points nowhere", 1, -1, -1, kFireManual, ahead},
      {"cursor aiming switched off", 0, 400, 200, kFireManual, ahead},
      {"not the player's shot", 1, 400, 200, 0, ahead},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    gCursorSteering[1] = c.aimSwitch;
    PointAt(c.x, c.y);
    ExpectHeading(FireOnce(c.flags), c.point);
  }
}

}  // namespace
