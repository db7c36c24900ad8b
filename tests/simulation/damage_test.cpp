// The damage model: shields absorbing in list order, the hull's share, shield-piercing and
// repairing shots, the cockpit's hit display, blast fall-off, kill-once with its explosion and
// release, the subtype-28 shot blast, remote detonation, and the recharge of shields, weapon
// energy and a pending drain. The game's generator is seeded with 1 (41, 18467, 6334, ...).
#include <algorithm>
#include <string>
#include <vector>

#include "contact_world.h"
#include "simulation/object_removal.h"
#include "simulation/universe_guard.h"
#include "universe/object_lifecycle.h"

namespace {

using Damage = ContactWorld;

// The charge of a full shield, whatever its capacity. A hit of d on capacity c removes d * kFull /
// c, so 20 on capacity 50 removes 26214400.
constexpr int64_t kFull = 65536000;

TEST_F(Damage, ShieldsAbsorbInListOrder) {
  // Each row sets up one ship with one or more shields, hits it with shield damage only, then
  // checks every shield's charge and that the hull is untouched.
  struct Case {
    const char* what;
    std::vector<int32_t> capacities;
    std::vector<int32_t> charges;  // 0: full, -1: empty
    int32_t damage;
    std::vector<int64_t> expected;  // charges after the hit
  };
  const Case kCases[] = {
      {"the first empties, the second keeps 30 of 50", {100, 50}, {0, 0}, 120, {0, kFull * 30 / 50}},
      {"damage equal to a capacity moves on", {100, 50}, {0, 0}, 100, {0, kFull}},
      {"an empty shield is skipped", {100, 50}, {-1, 0}, 20, {0, kFull - 20 * kFull / 50}},
      {"a large capacity keeps exactly a quarter", {2000000}, {0}, 1500000, {kFull / 4}},
      {"negative damage charges no shield", {100}, {static_cast<int32_t>(kFull / 2)}, -50, {kFull / 2}},
  };
  // Each case builds a fresh ship, and the type rows in shields_ are written before ShieldIn
  // creates the shield that reads them.
  for (const Case& c : kCases) {
    SpaceObject* ship = In(kClassShip, 0, 0);
    std::vector<SpaceObject*> shields;
    for (size_t i = 0; i < c.capacities.size(); ++i) {
      shields_[i].shield.capacity = c.capacities[i];
      shields.push_back(ShieldIn(ship, static_cast<int32_t>(i)));
      // A -1 in the table becomes 0, an empty shield. A 0 leaves the full charge that ShieldIn
      // gives.
      if (c.charges[i] != 0) ShieldOf(shields.back())->charge = std::max(c.charges[i], 0);
    }
    // A hull damage of -1 means the hull takes whatever shield damage gets through. Every case
    // here is fully absorbed, so the hull must stay at its starting 100000.
    DamageObject(ship, nullptr, c.damage, -1);
    for (size_t i = 0; i < shields.size(); ++i) EXPECT_EQ(ShieldOf(shields[i])->charge, c.expected[i]) << c.what;
    EXPECT_EQ(ship->hull, 100000) << c.what;
  }
}

TEST_F(Damage, HullTakesWhatTheShieldsLetThrough) {
  struct Case {
    const char* what;
    int32_t capacity;  // 0: no shield
    int32_t shieldDamage, hullDamage;
    int32_t hullLost;
  };
  // The first draw, 41, gives a factor of 96 %.
  const Case kCases[] = {
      {"-1 fully absorbed leaves the hull", 100, 50, -1, 0},
      {"-1 without shields takes all", 0, 400, -1, 384},
      {"a share in proportion to what got through", 100, 300, 1000, 1000 * 200 / 300 * 96 / 100},
      {"hull damage after shields that absorbed everything", 100, 50, 1000, 0},
  };
  // The third row traced: 300 on a 100 shield lets 200 through, so 1000 * 200 / 300 = 666, then
  // 666 * 96 / 100 = 639 lost.
  for (const Case& c : kCases) {
    SpaceObject* ship = In(kClassShip, 0, 0);
    shields_[0].shield.capacity = c.capacity;
    if (c.capacity) ShieldIn(ship, 0);
    // Reseeding before every case makes each hit use the first draw, 41, and so the same 96 %
    // factor.
    GameSrand(1);
    DamageObject(ship, nullptr, c.shieldDamage, c.hullDamage);
    EXPECT_EQ(ship->hull, 100000 - c.hullLost) << c.what;
  }
}

// Kept on purpose: the bullet data are tuned with a piercing shot's hull damage applied twice.
TEST_F(Damage, PiercingShotChangesTheHullTwiceAndRepairingShotRepairs) {
  struct Case {
    uint32_t flags;
    bool shielded;
    int32_t hullBefore;
    int32_t hullAfter;
  };
  const Case kCases[] = {
      {kBulletFlagPiercing, true, 100000, 100000 - 960 - 940},  // 96 % of 1000, then 98 % of 960
      {kBulletFlagRepairs, false, 50000, 50000 + 960},
      {kBulletFlagRepairs, true, 50000, 50000},  // shields that hold keep the repair out
  };
  for (const Case& c : kCases) {
    // The flags go on bullet type 1 before the shot is made from it. Each case overwrites them.
    bullets_[1].bullet.flags = c.flags;
    SpaceObject* ship = In(kClassShip, 0, 0, 10, c.hullBefore);
    shields_[0].shield.capacity = 10000;
    if (c.shielded) ShieldIn(ship, 0);
    SpaceObject* shot = In(kClassBullet, 1, 0);
    GameSrand(1);
    // Ten points of shield damage only when shielded. A 10000 shield holds all ten, so the repair
    // case with shields never reaches the hull.
    DamageObject(ship, shot, c.shielded ? 10 : 0, 1000);
    EXPECT_EQ(ship->hull, c.hullAfter) << c.flags;
  }
}

TEST_F(Damage, PlayersHitStrengthGoesToTheCockpit) {
  struct Case {
    int32_t damage, reference, percent;
  };
  const Case kCases[] = {
      {1000, 10000, 9},        // 960 dealt
      {1000, 0, 100},          // a reference below 1 counts as 1
      {10, 10000, 5},          // never below 5
      {100000, 200000, 25},    // dealt counts up to 50000
  };
  for (const Case& c : kCases) {
    // Cleared so that front() is this case's display call, which comes before any effect.
    calls_.clear();
    SpaceObject* ship = In(kClassShip, 0, 0);
    ship->flags |= kObjFlagBit1;
    ship->hitReference = c.reference;
    GameSrand(1);
    DamageObject(ship, nullptr, c.damage, -1);
    // Traced: 1000 becomes 960 dealt, and 960 * 100 / 10000 = 9. For the third row, 10 becomes 9
    // dealt, which gives 0 %, raised to the floor of 5.
    EXPECT_EQ(calls_.front(), "percent " + std::to_string(c.percent)) << c.damage << " " << c.reference;
  }
  // Effects follow the display; a shot seen from inside the player's cockpit shows none.
  fromInside_ = true;
  calls_.clear();
  SpaceObject* ship = In(kClassShip, 0, 0);
  ship->flags |= kObjFlagBit1;
  ship->hitReference = 10000;
  // There is no reseed here. With 10 damage and a reference of 10000 any factor rounds to the
  // floor of 5 %, so the draw does not matter.
  DamageObject(ship, In(kClassBullet, 0, 0), 10, -1);
  EXPECT_EQ(calls_, (std::vector<std::string>{"percent 5", "hit sound " + Id(ship)}));
}

TEST_F(Damage, BlastFallsOffLinearlyWithDistance) {
  missiles_[0].missile.damage = 1000;
  missiles_[0].missile.blastRadius = 1000;
  // A capacity of kFull makes each hit point remove exactly one charge unit, so the charge lost
  // equals the damage dealt.
  shields_[0].shield.capacity = static_cast<int32_t>(kFull);  // a charge unit per hit point
  // The launcher sits far outside the blast radius of 1000, so only the four targets and the
  // flagged ship lie in reach.
  SpaceObject* launcher = In(kClassShip, 0, -100000);
  SpaceObject* missile = MissileFrom(launcher, 0);
  struct Case {
    int32_t x;
    int64_t absorbed;
  };
  // Draws 41 and 18467 give 95 % and 98 %.
  const Case kCases[] = {{250, 750 * 95 / 100}, {500, 500 * 98 / 100}, {1000, 0}, {1500, 0}};
  std::vector<SpaceObject*> targets;
  for (const Case& c : kCases) {
    targets.push_back(In(kClassShip, 0, c.x));
    ShieldIn(targets.back(), 0);
  }
  SpaceObject* untouchable = In(kClassShip, 0, 100);
  // With kObjFlagBit10 set, this ship at 100 keeps a full shield although it is nearer than any
  // target.
  untouchable->flags |= kObjFlagBit10;
  ShieldIn(untouchable, 0);
  GameSrand(1);
  KillObject(missile, kKillByShot, launcher, 0);
  for (size_t i = 0; i < targets.size(); ++i) {
    SpaceObject* shield = ObjectListFirst(ObjectChildren(targets[i]));
    EXPECT_EQ(kFull - ShieldOf(shield)->charge, kCases[i].absorbed) << kCases[i].x;
  }
  EXPECT_EQ(ShieldOf(ObjectListFirst(ObjectChildren(untouchable)))->charge, kFull);

  // A radius of 1 reaches nothing: no object lies strictly between 0 and 1.
  SpaceObject* near = In(kClassShip, 0, 1);
  ApplyAreaDamage(sector_, missile, 1000, 1, nullptr);
  EXPECT_EQ(near->hull, 100000);
}

// A victim's "KilledBy" handler may free the missile's launcher (a take it ends frees its
// actors): the blast goes on to the next victims, which hear of no killer, as had the launcher
// gone before the blast; no event names the freed launcher.
TEST_F(Damage, ABlastNamesNoLauncherAHandlerFreed) {
  missiles_[0].missile.damage = 1000;
  missiles_[0].missile.blastRadius = 1000;
  SpaceObject* launcher = In(kClassShip, 0, -100000);
  const std::string launcherId = Id(launcher);
  SpaceObject* missile = MissileFrom(launcher, 0);
  std::vector<SpaceObject*> victims;
  for (int32_t x : {200, 300, 400}) {
    victims.push_back(In(kClassShip, 0, x));
    // A hull of 1 makes each victim die from the blast, so each one hears KilledBy.
    victims.back()->hull = 1;
    Listen(victims.back());
  }
  // The handler frees the launcher once, on the first victim's death. Nulling the pointer keeps
  // later events from freeing it again.
  onEvent_ = [&](SpaceObject* o, const char* name) {
    if (o != victims[0] || std::string(name) != "KilledBy" || !launcher) return;
    FreeObjectForScript(launcher);  // as SA_FreeObject does
    launcher = nullptr;
  };
  GameSrand(1);
  // No killer is passed, so only the missile's own link could name the launcher.
  KillObject(missile, kKillByShot, nullptr, 0);
  onEvent_ = nullptr;
  std::vector<std::string> kills;
  for (const std::string& line : EventLines()) {
    if (line.find("KilledBy") != std::string::npos) kills.push_back(line);
  }
  const std::string told = " KilledBy " + std::to_string(kKillByMissile) + " " + launcherId + " " + Id(missile);
  // Victims after the freed launcher see 0 where the launcher's id stood.
  const std::string toldWithout = " KilledBy " + std::to_string(kKillByMissile) + " 0 " + Id(missile);
  EXPECT_EQ(kills, (std::vector<std::string>{Id(victims[0]) + told, Id(victims[1]) + toldWithout,
                                             Id(victims[2]) + toldWithout}));
}

TEST_F(Damage, KillHappensOnceAndSomeCausesOnlyRelease) {
  struct Case {
    int32_t cause;
    bool explodes;
  };
  const Case kCases[] = {{kKillByBlast, true}, {kKillByCollision, true}, {14, false}, {15, true}, {16, false},
                         {21, false}};
  for (const Case& c : kCases) {
    calls_.clear();
    events_.clear();
    SpaceObject* ship = In(kClassShip, 0, 0);
    // A nonzero turn rate shows whether the explosion path ran: it zeroes the rate, while a cause
    // that only releases leaves 300.
    ship->turnRates[0] = 300;
    SpaceObject* part = In(kClassShip, 0, 5000);  // depends on the ship: told when it is released
    part->linkedObject = ship;
    Listen(part);
    KillObject(ship, c.cause, nullptr, 0);
    // The second kill must add nothing. The checks below see a single explosion pair and a single
    // event.
    KillObject(ship, c.cause, nullptr, 0);
    EXPECT_TRUE(ship->flags & kObjFlagRemoving);
    const std::vector<std::string> shown = c.explodes
                                               ? std::vector<std::string>{"explosion " + Id(ship),
                                                                          "explosion sound " + Id(ship)}
                                               : std::vector<std::string>{};
    EXPECT_EQ(calls_, shown) << c.cause;
    // In every case, exploding or not, the dependent part is told exactly once.
    EXPECT_EQ(EventLines(), (std::vector<std::string>{Line(part, "SelfDestruct 19 0")})) << c.cause;
    EXPECT_EQ(ship->turnRates[0], c.explodes ? 0 : 300) << c.cause;
  }
}

TEST_F(Damage, SubtypeTwentyEightShotBlastsOnlyWithGlobals) {
  SpaceObject* shooter = In(kClassShip, 0, -500000);
  for (bool withGlobals : {false, true}) {
    GlobalsEntry entries[] = {{82, 5000}, {83, 1000}};
    // Without the table the shot's expiry blasts nothing. With it, the target at 100 loses hull.
    gGlobalsTable = withGlobals ? GlobalsTable{2, entries} : GlobalsTable{};
    SpaceObject* target = In(kClassShip, 0, 100);
    Listen(target);
    events_.clear();
    SpaceObject* shot = ShotFrom(shooter, 28, 0);
    KillObject(shot, kKillByExpiry, nullptr, 0);
    EXPECT_EQ(target->hull < 100000, withGlobals);
    // The table points at the loop's local entries array, so it is reset before that array goes
    // out of scope.
    gGlobalsTable = {};
  }
}

TEST_F(Damage, RemoteDetonationAnswersWhetherAMissileWentOff) {
  missiles_[0].missile.missileFlags = kMissileFlagRemoteDetonation;
  SpaceObject* launcher = In(kClassShip, 0, -100000);
  SpaceObject* other = In(kClassShip, 0, -200000);
  SpaceObject* scripted = MissileFrom(launcher, 0);
  Listen(scripted);
  SpaceObject* plain = MissileFrom(launcher, 1000);
  // A missile from a different launcher, which remote detonation by launcher must leave alone.
  MissileFrom(other, 2000);

  // The answer is 1 although the launcher owns two missiles. The scripted one is only told with
  // KilledBy and stays, while the plain one is removed.
  EXPECT_EQ(RemoteDetonateMissiles(launcher), 1);
  EXPECT_EQ(EventLines(), (std::vector<std::string>{Line(scripted, "KilledBy 2 0 0")}));
  EXPECT_TRUE(plain->flags & kObjFlagRemoving);
  EXPECT_FALSE(scripted->flags & kObjFlagRemoving);  // its script decides

  missiles_[0].missile.missileFlags = 0;
  // With the flag cleared on the missile type, the same launcher detonates nothing. A ship with no
  // missiles also answers 0.
  EXPECT_EQ(RemoteDetonateMissiles(launcher), 0);
  EXPECT_EQ(RemoteDetonateMissiles(In(kClassShip, 0, 0)), 0);
}

TEST_F(Damage, ShieldsRechargeToFullAndNoFurther) {
  shields_[0].shield.value0 = 100;           // power per ms
  shields_[0].shield.capacity = 1000;
  shields_[0].shield.fixedValue = 65536;     // efficiency 1.0
  SpaceObject* ship = In(kClassShip, 0, 0);
  SpaceObject* shield = ShieldIn(ship, 0);
  // Starting from half charge, 400 frames must never lower the charge or exceed kFull, and must
  // end exactly full.
  ShieldOf(shield)->charge = static_cast<int32_t>(kFull / 2);
  int32_t last = ShieldOf(shield)->charge;
  for (int frame = 0; frame < 400; ++frame) {
    RechargeShields(ship);
    ASSERT_GE(ShieldOf(shield)->charge, last);
    ASSERT_LE(ShieldOf(shield)->charge, kFull);
    last = ShieldOf(shield)->charge;
  }
  EXPECT_EQ(last, kFull);
}

TEST_F(Damage, BlockedShieldWaitsUntilItsTimeThenIsCleared) {
  shields_[0].shield.value0 = 100;
  shields_[0].shield.capacity = 1000;
  shields_[0].shield.fixedValue = 65536;
  SpaceObject* ship = In(kClassShip, 0, 0);
  SpaceObject* shield = ShieldIn(ship, 0);
  ShieldOf(shield)->charge = 0;
  ShieldOf(shield)->blockedUntil = system_.gameTime + 100;
  RechargeShields(ship);
  // Before its time the shield neither charges nor loses its block time.
  EXPECT_EQ(ShieldOf(shield)->charge, 0);
  EXPECT_EQ(ShieldOf(shield)->blockedUntil, system_.gameTime + 100);
  // At exactly the block time the block is cleared to 0 and recharging resumes in the same call.
  // Traced: 1600 * 65536000 / 1000000 truncates to 104857.
  SetTime(system_.gameTime + 100);
  RechargeShields(ship);
  EXPECT_EQ(ShieldOf(shield)->blockedUntil, 0u);
  EXPECT_EQ(ShieldOf(shield)->charge, 1600 * kFull / 1000000);  // 1600 power at efficiency 1.0
}

TEST_F(Damage, WeaponEnergyRechargesUpToItsMaximum) {
  ships_[0].ship.maxWeaponEnergy = 100;
  ships_[0].ship.weaponRecharge = 65536 / 10;  // a tenth per second
  SpaceObject* ship = In(kClassShip, 0, 0);
  auto* ext = static_cast<ShipExt*>(ship->ext);
  ext->weaponEnergy = 50000;
  // The 500 passed to SetTime makes the gain half a second's worth. Traced: (6553 * 100000) >> 16
  // = 9999, halved to 4999, giving 54999.
  SetTime(system_.gameTime, 500);
  RechargeShields(ship);
  EXPECT_EQ(ext->weaponEnergy, 50000 + ((6553 * int64_t{100000}) >> 16) / 2);
  ext->weaponEnergy = 99990;
  // 99990 plus 4999 would pass the maximum, so the result is held at 100000, that is 100 times
  // 1000.
  RechargeShields(ship);
  EXPECT_EQ(ext->weaponEnergy, 100000);
}

TEST_F(Damage, PendingDrainRunsDownToZero) {
  // A capacity of kFull makes each unit drained one unit of charge lost.
  shields_[0].shield.capacity = static_cast<int32_t>(kFull);
  SpaceObject* ship = In(kClassShip, 0, 0);
  SpaceObject* shield = ShieldIn(ship, 0);
  auto* ext = static_cast<ShipExt*>(ship->ext);
  ext->shieldDrainRate = 1000;  // 16 a frame
  ext->shieldDrainLeft = 40;
  // 40 left runs down by 16 a frame, reaching 0 on the third call. The fourth call finds nothing
  // left.
  const int32_t left[] = {24, 8, 0, 0};
  for (int32_t expected : left) {
    RechargeShields(ship);
    EXPECT_EQ(ext->shieldDrainLeft, expected);
  }
  EXPECT_EQ(ext->shieldDrainRate, 0);
  // The charge lost is three frames of 16, 48 in all, and the fourth frame takes nothing.
  EXPECT_EQ(kFull - ShieldOf(shield)->charge, 3 * 16);
}

}  // namespace
