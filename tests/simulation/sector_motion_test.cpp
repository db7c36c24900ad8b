// The sector motion pass: which pairs meet (shooters, flagged missiles, the restricted sector,
// bit-18 pairs, containment spheres), the ram's momentum exchange and damage, planet heat, ware
// catching, gates and landings, collision warnings, the event order of a hit, a ram, a planet
// crash and a kill, and handlers that free objects in the middle of the pass. Instances touch
// when they lie within the sum of their sizes; the generator is seeded with 1.
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "contact_world.h"

#include "core/hash_table.h"
#include "render/records/body_records.h"
#include "scene/collision_model.h"
#include "scene/engine_state.h"
#include "simulation/order_modes.h"
#include "simulation/universe_guard.h"

namespace {

constexpr uint32_t kFlagPlayer = 1u << 1;
constexpr uint32_t kFlagTold = 1u << 18;  // with bit 19 clear: hears rams and heat
constexpr uint32_t kFlagContainer = 1u << 20;
constexpr uint32_t kFlagShipNear = 1u << 22;
constexpr uint32_t kFlagGuideLights = 1u << 25;
constexpr uint32_t kFlag2Near = 1u << 0;
constexpr uint32_t kFlag2Contact = 1u << 1;
constexpr uint32_t kFlag2Immovable = 1u << 7;
constexpr uint32_t kFlag2Counted = 1u << 8;
constexpr uint32_t kFlag2InRestricted = 1u << 10;
constexpr uint32_t kFlag2NoEffect = 1u << 18;
constexpr uint32_t kFlag2HitThisFrame = 1u << 19;
constexpr uint32_t kSectorRestricted = 1u << 2;

class SectorMotion : public ContactWorld {
 protected:
  // A ram far away from the ships a case watches, heard by the story and first in the list: its
  // event comes before the walk reaches them. Returns the rammed ship, whose "AttackedBy" it is.
  SpaceObject* FarRamHeardByTheStory() {
    SpaceObject* rammed = In(kClassShip, 0, -3000000, 1000);
    In(kClassShip, 0, -3000000 + 15, 1000);
    rammed->flags |= kFlagTold | kFlagPlayer;
    Listen(rammed);
    return rammed;
  }
};

// Bodies of one box each that the pass's collision tests load and sweep, as the game's instance
// tests do: a test of an instance loads its body into the engine's body cache, and, once a few are
// loaded, every third test sweeps the one loaded longest ago. All start swept; the fixture must
// end before the world's scene engine does.
class SweptBodies {
 public:
  static constexpr int32_t kFirst = 700;
  static constexpr int32_t kCount = 3;

  SweptBodies() {
    for (int32_t k = 0; k < kCount; ++k) {
      Hand& h = hands_[k];
      for (float& half : h.box.half) half = 0.5f;
      h.model.boxes = &h.box;
      h.model.boxCount = 1;
      h.model.state = kModelBuilt;
      h.body.id = kFirst + k;
      h.body.collision = &h.model;
    }
    self_ = this;
  }
  ~SweptBodies() {
    SweepAll();
    self_ = nullptr;
  }
  void SweepAll() {
    for (int32_t k = 0; k < kCount; ++k) Sweep(kFirst + k);
    tests_ = 0;
  }
  bool Loaded(int32_t id) const { return B3D_FindBody(id) != nullptr; }

  // Puts the instance test in place that loads both instances' bodies before the world's own test.
  void Install() {
    inner_ = gSimulationServices.instCollideWith;
    gSimulationServices.instCollideWith = [](InstanceRecord* a, InstanceRecord* b, int32_t sa, int32_t sb) {
      for (const InstanceRecord* i : {a, b}) self_->Load(i->bodyId);
      if (++self_->tests_ % 3 == 0 && self_->order_.size() > 1) self_->Sweep(self_->order_.front());
      return self_->inner_(a, b, sa, sb);
    };
  }

 private:
  struct Hand {
    CollisionBox box{};
    CollisionModel model{};
    BodyRecord body{};
  };
  void Load(int32_t id) {
    if (id < kFirst || id >= kFirst + kCount || Loaded(id)) return;
    BodyCacheInsert(id, &hands_[id - kFirst].body);
    order_.push_back(id);
  }
  void Sweep(int32_t id) {
    if (gEngine3D && Loaded(id)) HashRemove(gEngine3D->bodyCache, static_cast<uint32_t>(id) + 1);
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
  }
  Hand hands_[kCount];
  std::vector<int32_t> order_;
  int tests_ = 0;
  decltype(SimulationServices::instCollideWith) inner_ = nullptr;
  static inline SweptBodies* self_ = nullptr;
};

TEST_F(SectorMotion, ShotSparesItsShooterAndItsShootersMissiles) {
  enum Target { kShooter, kOwnMissile, kOwnCountedMissile, kOtherShip };
  struct Case {
    Target target;
    bool hit;
  };
  const Case kCases[] = {{kShooter, false}, {kOwnMissile, false}, {kOwnCountedMissile, true}, {kOtherShip, true}};
  for (const Case& c : kCases) {
    SectorObject* s = Sector();
    sector_ = s;
    SpaceObject* shooter = In(kClassShip, 0, c.target == kShooter ? 5 : -100000);
    SpaceObject* target = shooter;
    if (c.target == kOwnMissile || c.target == kOwnCountedMissile) target = MissileFrom(shooter, 5);
    if (c.target == kOwnCountedMissile) target->flags2 |= kFlag2Counted;
    if (c.target == kOtherShip) target = In(kClassShip, 0, 5);
    ShotFrom(shooter, 0, 0);
    UpdateSectorMotion(s);
    EXPECT_EQ((target->flags2 & kFlag2HitThisFrame) != 0, c.hit) << c.target;
  }
}

// A beam reaches its target through the target search, far beyond its own radius, and then
// takes no part in the pairs; without a shot in the sector the beam walk finds nothing to do.
TEST_F(SectorMotion, BeamHitsWhatItsTargetSearchFinds) {
  bullets_[1].bullet.flags = 0x2;  // a beam
  static SpaceObject* found = nullptr;
  gSimulationServices.findShotTarget = [](SpaceObject*) { return found; };
  struct Case {
    bool beam;
    bool hit;
  };
  const Case kCases[] = {{true, true}, {false, false}};
  for (const Case& c : kCases) {
    sector_ = Sector();
    SpaceObject* shooter = In(kClassShip, 0, -100000);
    SpaceObject* target = In(kClassShip, 0, 500000);
    found = target;
    SpaceObject* beam = c.beam ? ShotFrom(shooter, 1, 0) : nullptr;
    UpdateSectorMotion(sector_);
    EXPECT_EQ((target->flags2 & kFlag2HitThisFrame) != 0, c.hit) << c.beam;
    if (beam) {
      EXPECT_EQ(beam->flags & (1u << 21), 1u << 21);  // tested this frame
    }
  }
  found = nullptr;
}

// A beam's hit runs its target's handler before the pairs are walked; what the handler does to the
// sector's list holds for the pairs: a ship it takes out of the sector meets nothing there, a ship
// it brings in meets the ship it lands on.
TEST_F(SectorMotion, BeamHandlerChangingTheListChangesThePairs) {
  bullets_[1].bullet.flags = 0x2;  // a beam
  static SpaceObject* found = nullptr;
  gSimulationServices.findShotTarget = [](SpaceObject*) { return found; };
  struct Case {
    bool bringsIn;  // else takes out
    bool touches;
  };
  const Case kCases[] = {{false, false}, {true, true}};
  for (const Case& c : kCases) {
    SectorObject* elsewhere = Sector();
    sector_ = Sector();
    SpaceObject* shooter = In(kClassShip, 0, -100000);
    found = In(kClassShip, 0, 500000);
    Listen(found);
    ShotFrom(shooter, 1, 0);
    SpaceObject* d = In(kClassShip, 0, 2000000);
    // The player's ship meets peaceful ships too.
    SpaceObject* moved = c.bringsIn ? Into(elsewhere, kClassShip, 0, 2000015) : In(kClassShip, 0, 2000015);
    moved->flags |= kFlagPlayer;
    SpaceObject* to = c.bringsIn ? sector_ : elsewhere;
    onEvent_ = [&](SpaceObject* o, const char* name) {
      if (o != found || std::string(name) != "AttackedBy") return;
      ObjectListRemove(moved);
      ObjectListAddTail(ObjectChildren(to), moved);
      moved->parent = to;
    };
    UpdateSectorMotion(sector_);
    onEvent_ = nullptr;
    ASSERT_NE(found->flags2 & kFlag2HitThisFrame, 0u);
    EXPECT_EQ((d->flags2 & kFlag2Contact) != 0, c.touches) << c.bringsIn;
    EXPECT_EQ((moved->flags2 & kFlag2Contact) != 0, c.touches) << c.bringsIn;
  }
  found = nullptr;
}

// A counted shot's hit goes to the laser-hit counter, not to the word that counts shots fired.
TEST_F(SectorMotion, CountedShotHitGoesToTheHitCounter) {
  SpaceObject* shooter = In(kClassShip, 0, -100000);
  SpaceObject* target = In(kClassShip, 0, 5);
  ShotFrom(shooter, 0, 0)->flags2 |= kFlag2Counted;
  UpdateSectorMotion(sector_);
  ASSERT_NE(target->flags2 & kFlag2HitThisFrame, 0u);
  EXPECT_EQ(universe_.statWord, 0u);
  EXPECT_EQ(universe_.missileCount, 0u);
  EXPECT_EQ(universe_.statWords[0], 1u);
  EXPECT_EQ(universe_.statWords[1], 0u);
}

TEST_F(SectorMotion, RamExchangesMomentumByMass) {
  struct Case {
    bool aImmovable;
    int32_t aAfter, bAfter;
  };
  const Case kCases[] = {{false, -500, 500}, {true, 1000, 500}};
  for (const Case& c : kCases) {
    SpaceObject* a = In(kClassShip, 0, 0);
    SpaceObject* b = In(kClassShip, 0, 15);
    a->flags |= kFlagPlayer;  // two peaceful ships pass each other; the player's never does
    a->mass = 1;
    b->mass = 3;
    a->instance.Get()->velocity = {1000, 0, 0, 0};  // its own motion folds into the exchange
    if (c.aImmovable) a->flags2 |= kFlag2Immovable;
    UpdateSectorMotion(sector_);
    const int32_t aVelocity = a->baseVelocity.x + a->instance.Get()->velocity.x;
    EXPECT_EQ(aVelocity, c.aAfter) << c.aImmovable;
    EXPECT_EQ(b->baseVelocity.x, c.bAfter) << c.aImmovable;
    EXPECT_EQ(b->instance.Get()->velocity.x, 0);
    ObjectListRemove(a);  // out of the next case's way
    ObjectListRemove(b);
    DeleteObject(a);
    DeleteObject(b);
  }
}

TEST_F(SectorMotion, RamDamageFollowsToughnessAndImpact) {
  ships_[1].ship.maxHull = 1000;
  struct Case {
    int32_t impact;
    int32_t damage;
  };
  // Toughness 2 x 1000 for both: a fiftieth (40) until the impact share 2000 x impact / 100000
  // passes it.
  const Case kCases[] = {{1000, 40}, {100000, 2000}};
  for (const Case& c : kCases) {
    events_.clear();
    SpaceObject* a = In(kClassShip, 1, 0);
    SpaceObject* b = In(kClassShip, 1, 15);
    a->flags |= kFlagPlayer;
    a->baseVelocity.x = c.impact;
    for (SpaceObject* o : {a, b}) {
      o->flags |= kFlagTold;
      Listen(o);
    }
    UpdateSectorMotion(sector_);
    const std::string d = std::to_string(c.damage);
    EXPECT_EQ(EventLines(), (std::vector<std::string>{Line(b, "AttackedBy " + Id(a) + " 0"),
                                                      Line(a, "AttackedBy " + Id(b) + " 0"),
                                                      Line(a, "MakeDamage " + d + " 1"),
                                                      Line(b, "MakeDamage " + d + " 1")}))
        << c.impact;
    EXPECT_LT(b->hull, 100000);
    EXPECT_GE(b->hull, 100000 - c.damage);
    ObjectListRemove(a);
    ObjectListRemove(b);
    DeleteObject(a);
    DeleteObject(b);
  }
}

TEST_F(SectorMotion, PlayerRammedFeelsTheImpactsDirection) {
  ships_[0].ship.speed = 1000;
  SpaceObject* a = In(kClassShip, 0, 0);
  SpaceObject* b = In(kClassShip, 0, 15);
  a->flags |= kFlagPlayer;
  b->baseVelocity = {0, 5000, 0, 0};  // comes from +y: straight behind, half a turn
  UpdateSectorMotion(sector_);
  EXPECT_EQ(calls_.front(), "feedback 18000");
}

// Max hull 160000, 375000 beyond the planet's limit, 250 ms frames: k = 75, 160000 x 75^2 /
// 22500 = 40000, a quarter of it per frame.
TEST_F(SectorMotion, PlanetHeatsShipsWithinItsBand) {
  ships_[0].ship.maxHull = 160000;
  struct Case {
    int32_t beyond;
    std::vector<std::string> perFrame;
  };
  SpaceObject* planet = In(kClassPlanet, 0, 0, 1000);
  const Case kCases[] = {
      {375000, {"150 NotifyPlanetCollision", "? MakeDamage 10000 0"}},
      {750000, {}},
  };
  for (const Case& c : kCases) {
    SpaceObject* ship = In(kClassShip, 0, (1000 + c.beyond) * 10, 0, 160000);
    ship->flags |= kFlagPlayer | kFlagTold;
    Listen(ship);
    SetTime(system_.gameTime, 250);
    for (int frame = 0; frame < 2; ++frame) {
      events_.clear();
      UpdateSectorMotion(sector_);
      std::vector<std::string> expected;
      for (const std::string& e : c.perFrame) expected.push_back(e[0] == '?' ? Id(ship) + e.substr(1) : e);
      EXPECT_EQ(EventLines(), expected) << c.beyond;
    }
    EXPECT_EQ(planet->hull, 100000);
    ObjectListRemove(ship);
    DeleteObject(ship);
  }
}

TEST_F(SectorMotion, CaughtWareEndsTheContact) {
  for (int32_t answer : {1, 0}) {
    SpaceObject* ship = In(kClassShip, 0, 0);
    SpaceObject* ware = In(kClassWareFirst, 0, 15);
    Listen(ship);
    events_.clear();
    answer_ = [answer](SpaceObject*, const char*) { return answer; };
    UpdateSectorMotion(sector_);
    EXPECT_EQ(EventLines().front(), Line(ship, "CatchWare " + Id(ware))) << answer;
    EXPECT_EQ(ware->hull == 100000, answer == 1) << answer;
    ObjectListRemove(ship);
    ObjectListRemove(ware);
    DeleteObject(ship);
    DeleteObject(ware);
  }
}

TEST_F(SectorMotion, WhichPairsTouch) {
  struct Case {
    const char* what;
    uint32_t sectorFlags;
    uint32_t flags2A, flags2B;
    bool contact, effect;
  };
  const Case kCases[] = {
      {"plain pair", 0, 0, 0, true, true},
      {"bit 18 gives the flag and no effect", 0, kFlag2NoEffect, 0, true, false},
      {"restricted sector ignores unmarked objects", kSectorRestricted, 0, kFlag2InRestricted, false, false},
      {"restricted sector takes marked objects", kSectorRestricted, kFlag2InRestricted, kFlag2InRestricted, true,
       true},
  };
  for (const Case& c : kCases) {
    SectorObject* s = Sector();
    sector_ = s;
    s->sectorFlags = c.sectorFlags;
    SpaceObject* a = In(kClassShip, 0, 0);
    SpaceObject* b = In(kClassShip, 0, 15);
    a->flags |= kFlagPlayer;
    a->flags2 |= c.flags2A;
    b->flags2 |= c.flags2B;
    UpdateSectorMotion(s);
    EXPECT_EQ((a->flags2 & kFlag2Contact) != 0, c.contact) << c.what;
    EXPECT_EQ((b->flags2 & kFlag2Contact) != 0, c.contact) << c.what;
    EXPECT_EQ(a->hull < 100000, c.effect) << c.what;
  }
}

TEST_F(SectorMotion, ShipTouchesAContainmentSphereFromOutside) {
  struct Case {
    int32_t x;
    bool contact;
  };
  const Case kCases[] = {{500, false}, {999, false}, {1000, true}, {1500, true}};
  for (const Case& c : kCases) {
    SectorObject* s = Sector();
    sector_ = s;
    SpaceObject* sphere = In(kClassSpecial, 92, 0, 1000);
    SpaceObject* ship = In(kClassShip, 0, c.x, 10);
    EXPECT_EQ(ResolveShipCollision(sphere, ship), c.contact ? 1 : 0) << c.x;
    ship->flags2 = 0;
    UpdateSectorMotion(s);
    EXPECT_EQ((ship->flags2 & kFlag2Contact) != 0, c.contact) << c.x;
  }
}

TEST_F(SectorMotion, GatesAndStationsAnswerByProximity) {
  struct Case {
    int32_t objClass, subtype, proximity, speed;
    std::vector<std::string> events;  // "?" stands for the container's id
    uint32_t containerFlags;
  };
  const Case kCases[] = {
      {kClassGate, 1, 3, 0, {"CanWarp ?"}, kFlagShipNear},
      {kClassGate, 1, 2, 0, {}, kFlagShipNear | kFlagGuideLights},
      {kClassGate, 4, 3, 0, {}, 0},
      {kClassGate, 17, 3, 0, {}, 0},
      {kClassDock, 0, 2, 0, {"CanLand ?"}, kFlagShipNear},
      {kClassDock, 0, 2, 30000, {}, kFlagShipNear},  // faster than a quarter of its top speed
      {kClassDock, 0, 1, 0, {}, kFlagShipNear},
  };
  for (const Case& c : kCases) {
    SectorObject* s = Sector();
    sector_ = s;
    SpaceObject* ship = In(kClassShip, 0, 0);
    SpaceObject* container = In(c.objClass, c.subtype, 100000);
    container->flags |= kFlagContainer;
    ship->flags |= kFlagPlayer;
    ship->speed = c.speed;
    Listen(ship);
    proximity_ = c.proximity;
    events_.clear();
    UpdateSectorMotion(s);
    std::vector<std::string> expected;
    for (const std::string& e : c.events) expected.push_back(Id(ship) + " " + e.substr(0, e.size() - 1) + Id(container));
    EXPECT_EQ(EventLines(), expected) << c.objClass << "/" << c.subtype << " " << c.proximity;
    EXPECT_EQ(container->flags & (kFlagShipNear | kFlagGuideLights), c.containerFlags) << c.objClass;
  }
}

TEST_F(SectorMotion, CollisionWarningSparesShipsAvoidingCollisions) {
  gSimulationServices.recordCollisionThreat = [](SpaceObject* ship, SpaceObject*, int32_t) {
    ship->flags |= (1u << 12) | (1u << 13);
  };
  for (uint16_t mode : {uint16_t{0}, uint16_t{18}}) {
    SectorObject* s = Sector();
    sector_ = s;
    SpaceObject* ship = In(kClassShip, 0, 0);
    In(kClassShip, 0, 1000);  // near, not touching
    static_cast<ShipExt*>(ship->ext)->commandState = mode;
    Listen(ship);
    events_.clear();
    UpdateSectorMotion(s);
    const std::vector<std::string> warned = {Line(ship, "CollisionWarn")};
    EXPECT_EQ(EventLines(), mode == 18 ? std::vector<std::string>{} : warned) << mode;
  }
}

// The logged events of four stories: a shot kills a ship, two ships ram, a ship crashes into a
// planet, a missile's blast kills a ship.
TEST_F(SectorMotion, EventOrderOfAHitARamACrashAndAKill) {
  // A hit: the shot's shooter is named, then the ship dies of the shot.
  {
    SectorObject* s = Sector();
    sector_ = s;
    SpaceObject* shooter = In(kClassShip, 0, -100000);
    bullets_[0].bullet.energy = 5000;
    bullets_[0].bullet.value1 = 5000;
    SpaceObject* shot = ShotFrom(shooter, 0, 0);
    SpaceObject* ship = In(kClassShip, 0, 5, 10, 10);
    Listen(ship);
    events_.clear();
    UpdateSectorMotion(s);
    EXPECT_EQ(EventLines(), (std::vector<std::string>{Line(ship, "AttackedBy " + Id(shooter) + " " + Id(shot)),
                                                      Line(ship, "KilledBy 2 " + Id(shooter) + " " + Id(shot))}));
    EXPECT_TRUE(shot->flags & kObjFlagRemoving);
  }
  // A crash: the planet rams the ship, which dies of the collision.
  {
    SectorObject* s = Sector();
    sector_ = s;
    SpaceObject* planet = In(kClassPlanet, 0, 0, 1000);
    SpaceObject* ship = In(kClassShip, 0, 5000, 10, 10);
    ship->flags |= kFlagTold;
    Listen(ship);
    events_.clear();
    UpdateSectorMotion(s);
    // Against a planet both sides take the larger toughness: the planet's.
    const std::string toughness = std::to_string(2 * int64_t{ObjGetMaxHull(planet)} + ObjGetShield(planet));
    EXPECT_EQ(EventLines(), (std::vector<std::string>{Line(ship, "AttackedBy " + Id(planet) + " 0"),
                                                      Line(ship, "MakeDamage " + toughness + " 1"),
                                                      Line(ship, "KilledBy 3 " + Id(planet) + " " + Id(planet))}));
  }
  // A kill by a blast: the launcher is the killer, the missile the centre.
  {
    SectorObject* s = Sector();
    sector_ = s;
    missiles_[0].missile.damage = 100000;
    missiles_[0].missile.blastRadius = 1000;
    SpaceObject* launcher = In(kClassShip, 0, -100000);
    SpaceObject* missile = MissileFrom(launcher, 0);
    SpaceObject* ship = In(kClassShip, 0, 100, 10, 10);
    Listen(ship);
    events_.clear();
    KillObject(missile, kKillByExpiry, nullptr, 0);
    EXPECT_EQ(EventLines(), (std::vector<std::string>{Line(ship, "KilledBy 5 " + Id(launcher) + " " + Id(missile))}));
  }
}

// A ram through the recording story: its AttackedBy and MakeDamage methods log their arguments.
TEST_F(SectorMotion, RamEventsReachTheStory) {
  const std::string story = std::string(kRecordingStory)
                                .replace(std::string(kRecordingStory).find(".method MakeBreak"), 0,
                                         ".method AttackedBy recorded frame=8 params=2\n"
                                         ".method MakeDamage recorded frame=8 params=2\n");
  SpaceObject* a = In(kClassShip, 0, 0);
  SpaceObject* b = In(kClassShip, 0, 15);
  a->baseVelocity.x = 1000;
  a->flags |= kFlagTold | kFlagPlayer;
  ListenThroughStory(a, story.c_str());
  ListenThroughStory(b, story.c_str());
  UpdateSectorMotion(sector_);
  RunAll();
  const std::string aId = Id(a), bId = Id(b);
  EXPECT_EQ(log_, (std::vector<std::string>{"2," + aId + ",0", "0", "2," + bId + ",0", "0", "2,4000,1", "0",
                                            "2,4000,1", "0"}));
}

// The walk's own copy of positions must not hide what a handler changed: a ship a handler moves
// next to another is tested against it in the same walk, and a far pair stays untouched.
TEST_F(SectorMotion, HandlerMovingAFarShipBringsItsPairIntoTheWalk) {
  struct Case {
    int32_t movedTo;
    bool touches;
  };
  const Case kCases[] = {{30, true}, {3000000, false}};
  for (const Case& c : kCases) {
    sector_ = Sector();
    SpaceObject* a = In(kClassShip, 0, 0);
    SpaceObject* b = In(kClassShip, 0, 15);
    In(kClassShip, 0, 5000000);
    SpaceObject* d = In(kClassShip, 0, 2000000);
    // The player's ship meets peaceful ships too: a meets b, then b meets d wherever d is.
    a->flags |= kFlagPlayer;
    d->flags |= kFlagPlayer;
    for (SpaceObject* o : {a, b}) {
      o->flags |= kFlagTold;
      Listen(o);
    }
    onEvent_ = [&](SpaceObject* o, const char* name) {
      if (o == b && std::string(name) == "AttackedBy") Place(d, c.movedTo);
    };
    UpdateSectorMotion(sector_);
    EXPECT_EQ((d->flags2 & kFlag2Contact) != 0, c.touches) << c.movedTo;
    onEvent_ = nullptr;
  }
}

// Takes the object out of its list and links it at the tail of `to`'s, as a script's move does.
void MoveInto(SpaceObject* o, SpaceObject* to) {
  ObjectListRemove(o);
  ObjectListAddTail(ObjectChildren(to), o);
  o->parent = to;
}

// A "CollisionWarn" handler that moves ships: one taken out of the sector and put back (at the
// tail), the warned ship itself, one warned before it or one the walk has still to reach, or a
// warned ship brought in from another sector. The finish walk still goes through every object of
// the sector (the new object at its end loses its new flag) and warns each ship it reaches once:
// the one moved ahead of it and the one brought in at their new places.
TEST_F(SectorMotion, WarningHandlerMovingShipsWarnsEachShipOnce) {
  gSimulationServices.recordCollisionThreat = [](SpaceObject* ship, SpaceObject*, int32_t) {
    ship->flags |= (1u << 12) | (1u << 13);
  };
  struct Case {
    const char* what;
    int hearer;  // the ship whose warning's handler moves one
    int moved;   // 0 to 2 the sector's ships, 3 the other sector's
    bool back;   // out and back, else brought in
    std::vector<int> warned;
  };
  const Case kCases[] = {
      {"the warned ship out and back", 0, 0, true, {0, 1, 2}},
      {"a ship warned before out and back", 1, 0, true, {0, 1, 2}},
      {"a ship not reached yet out and back", 0, 2, true, {0, 1, 2}},
      {"a warned ship brought in", 0, 3, false, {0, 1, 2, 3}},
  };
  for (const Case& c : kCases) {
    sector_ = Sector();
    SectorObject* elsewhere = Sector();
    std::vector<SpaceObject*> ships;
    for (int32_t x : {0, 1000, 2000}) ships.push_back(In(kClassShip, 0, x));
    SpaceObject* fresh = In(kClassAsteroid, 0, 9000000);
    fresh->flags |= kNew;
    ships.push_back(Into(elsewhere, kClassShip, 0, 0));
    ships[3]->flags |= (1u << 12) | (1u << 13);  // warned by its own sector's pass
    for (SpaceObject* o : ships) Listen(o);
    bool moved = false;
    onEvent_ = [&](SpaceObject* o, const char* name) {
      if (moved || o != ships[c.hearer] || std::string(name) != "CollisionWarn") return;
      moved = true;
      if (c.back) MoveInto(ships[c.moved], elsewhere);
      MoveInto(ships[c.moved], sector_);
    };
    events_.clear();
    UpdateSectorMotion(sector_);
    onEvent_ = nullptr;
    ASSERT_TRUE(moved) << c.what;
    std::vector<std::string> expected;
    for (int k : c.warned) expected.push_back(Line(ships[k], "CollisionWarn"));
    EXPECT_EQ(EventLines(), expected) << c.what;
    EXPECT_EQ(fresh->flags & kNew, 0u) << c.what;
  }
}

// A beam's hit runs its target's handler, which takes the beam out of the sector and puts it back
// at the tail: the beam walk goes on with the beam that followed it, whose target is hit too.
TEST_F(SectorMotion, BeamPutBackByAHandlerLeavesTheNextBeamTested) {
  bullets_[1].bullet.flags = 0x2;  // a beam
  static std::map<const SpaceObject*, SpaceObject*>* targets = nullptr;
  std::map<const SpaceObject*, SpaceObject*> targetOf;
  targets = &targetOf;
  gSimulationServices.findShotTarget = [](SpaceObject* shot) { return (*targets)[shot]; };
  SectorObject* elsewhere = Sector();
  SpaceObject* shooter = In(kClassShip, 0, -1000000);
  SpaceObject* first = ShotFrom(shooter, 1, 0);
  SpaceObject* second = ShotFrom(shooter, 1, 2000000);
  SpaceObject* firstTarget = In(kClassShip, 0, 500000);
  SpaceObject* secondTarget = In(kClassShip, 0, 2500000);
  targetOf = {{first, firstTarget}, {second, secondTarget}};
  for (SpaceObject* o : {firstTarget, secondTarget}) Listen(o);
  bool moved = false;
  onEvent_ = [&](SpaceObject* o, const char* name) {
    if (moved || o != firstTarget || std::string(name) != "AttackedBy") return;
    moved = true;
    MoveInto(first, elsewhere);
    MoveInto(first, sector_);
  };
  UpdateSectorMotion(sector_);
  onEvent_ = nullptr;
  targets = nullptr;
  ASSERT_TRUE(moved);
  const std::string by = "AttackedBy " + Id(shooter) + " ";
  EXPECT_EQ(EventLines(),
            (std::vector<std::string>{Line(firstTarget, by + Id(first)), Line(secondTarget, by + Id(second))}));
  EXPECT_NE(second->flags & (1u << 21), 0u);  // tested this frame
  EXPECT_NE(secondTarget->flags2 & kFlag2HitThisFrame, 0u);
}

// A ship's threat against the gate or station it reached is weighed at the distance the pair
// lies at after the ship's "CanWarp" or "CanLand": a handler that moved the ship moved the threat.
TEST_F(SectorMotion, DockingHandlerMovingTheShipMovesItsThreat) {
  static std::vector<int32_t>* distances = nullptr;
  std::vector<int32_t> recorded;
  distances = &recorded;
  gSimulationServices.recordCollisionThreat = [](SpaceObject*, SpaceObject*, int32_t distance) {
    distances->push_back(distance);
  };
  struct Case {
    int32_t objClass, subtype, proximity;
    const char* event;
    int32_t movedTo;  // 0: not moved
    int32_t distance;
  };
  const Case kCases[] = {
      {kClassGate, 1, 3, "CanWarp", -400000, 500000},
      {kClassDock, 0, 2, "CanLand", -400000, 500000},
      {kClassDock, 0, 2, "CanLand", 0, 100000},
  };
  for (const Case& c : kCases) {
    sector_ = Sector();
    SpaceObject* ship = In(kClassShip, 0, 0);
    SpaceObject* container = In(c.objClass, c.subtype, 100000);
    container->flags |= kFlagContainer;
    ship->flags |= kFlagPlayer;
    Listen(ship);
    proximity_ = c.proximity;
    onEvent_ = [&](SpaceObject* o, const char* name) {
      if (o == ship && std::string(name) == c.event && c.movedTo != 0) Place(ship, c.movedTo);
    };
    events_.clear();
    recorded.clear();
    UpdateSectorMotion(sector_);
    onEvent_ = nullptr;
    EXPECT_EQ(EventLines(), (std::vector<std::string>{Line(ship, std::string(c.event) + " " + Id(container))}))
        << c.event;
    EXPECT_EQ(recorded, (std::vector<int32_t>{c.distance})) << c.event << " " << c.movedTo;
  }
  distances = nullptr;
}

// The player's notice of a planet may move the ship: its heat is that of where it lies then. With
// max hull 160000 and 250 ms frames, 375000 beyond the planet's limit gives 10000 (k = 75), 75000
// beyond gives 32400 (k = 135); at the band's edge, or inside the limit (a contact, which is the
// next frame's), none.
TEST_F(SectorMotion, PlanetHeatIsOfWhereTheNoticeLeftTheShip) {
  ships_[0].ship.maxHull = 160000;
  struct Case {
    int32_t movedBeyond;
    int32_t heat;  // 0: none
  };
  const Case kCases[] = {{375000, 10000}, {75000, 32400}, {750000, 0}, {-500, 0}};
  for (const Case& c : kCases) {
    sector_ = Sector();
    In(kClassPlanet, 0, 0, 1000);
    SpaceObject* ship = In(kClassShip, 0, (1000 + 375000) * 10, 0, 160000);
    ship->flags |= kFlagPlayer | kFlagTold;
    Listen(ship);
    SetTime(system_.gameTime, 250);
    onEvent_ = [&](SpaceObject*, const char* name) {
      if (std::string(name) == "NotifyPlanetCollision") Place(ship, (1000 + c.movedBeyond) * 10);
    };
    events_.clear();
    UpdateSectorMotion(sector_);
    onEvent_ = nullptr;
    std::vector<std::string> expected = {"150 NotifyPlanetCollision"};
    if (c.heat > 0) expected.push_back(Line(ship, "MakeDamage " + std::to_string(c.heat) + " 0"));
    EXPECT_EQ(EventLines(), expected) << c.movedBeyond;
    EXPECT_EQ(ship->hull < 160000, c.heat > 0) << c.movedBeyond;
  }
}

// Handlers that free objects through the deferred free: the pass ends at once, the finish walk
// does not run, nothing is read after its free (AddressSanitizer watches).
TEST_F(SectorMotion, HandlerFreeingAnObjectEndsThePass) {
  SpaceObject* a = In(kClassShip, 0, 0);
  SpaceObject* b = In(kClassShip, 0, 15);
  SpaceObject* c = In(kClassShip, 0, 1000000);
  SpaceObject* d = In(kClassShip, 0, 1000015);
  a->flags |= kFlagPlayer;
  c->flags |= kFlagPlayer;
  for (SpaceObject* o : {a, b}) {
    o->flags |= kFlagTold;
    Listen(o);
  }
  c->instance.Get()->contact.w = 7;
  onEvent_ = [&](SpaceObject* o, const char* name) {
    if (o == b && std::string(name) == "AttackedBy") FreeObjectForScript(b);
  };
  {
    UniverseGuardScope step;
    UpdateSectorMotion(sector_);
    EXPECT_EQ(EventLines(), (std::vector<std::string>{Line(b, "AttackedBy " + Id(a) + " 0")}));
    EXPECT_EQ(c->instance.Get()->contact.w, 7);  // no finish walk
    EXPECT_FALSE(d->flags2 & kFlag2Contact);  // the later pair was never reached
    EXPECT_EQ(a->hull, 100000);
  }
  EXPECT_EQ(QueuedObjectCount(), 0);
}

TEST_F(SectorMotion, BlastHandlerFreeingTheNextObjectStopsTheBlast) {
  missiles_[0].missile.damage = 100000;
  missiles_[0].missile.blastRadius = 1000;
  SpaceObject* launcher = In(kClassShip, 0, -100000);
  SpaceObject* missile = MissileFrom(launcher, 0);
  SpaceObject* first = In(kClassShip, 0, 100, 10, 10);
  SpaceObject* next = In(kClassShip, 0, 200, 10, 10);
  Listen(first);
  Listen(next);
  onEvent_ = [&](SpaceObject* o, const char* name) {
    if (o == first && std::string(name) == "KilledBy") {
      FreeObjectForScript(next);
      FreeObjectForScript(first);
    }
  };
  {
    UniverseGuardScope step;
    KillObject(missile, kKillByExpiry, nullptr, 0);
    EXPECT_EQ(EventLines(), (std::vector<std::string>{Line(first, "KilledBy 5 " + Id(launcher) + " " + Id(missile))}));
    EXPECT_EQ(next->hull, 10);  // queued, not yet freed: the blast stopped before it
  }
  EXPECT_EQ(QueuedObjectCount(), 0);
}

}  // namespace

// The pair walk finds each object's partners through a spatial index; the plain scan tests every
// later object. On a crowded sector placed at random (ships, shots, flagged missiles, asteroids,
// clusters that collide and far objects the box test rejects, a few heard by the story, whose
// handlers move other objects and so make the walk rebuild its copy), stepped a few frames with the
// objects drifting between them, both must give the same pairs in the same order (every pair that
// reaches the threat test is logged), the same events and the same end state of every object. The
// objects drift far between frames, or little over more frames, which the index's lists made for
// an earlier frame must still cover.
TEST_F(SectorMotion, IndexedPairWalkMatchesThePlainScan) {
  static std::vector<std::string>* threatLog = nullptr;
  static std::map<const SpaceObject*, int>* indexOf = nullptr;
  struct Drift {
    int32_t most;  // per frame, along x and y (a tenth of it along z)
    int frames;
  };
  const Drift kDrifts[] = {{60000, 4}, {2500, 12}};
  auto run = [&](bool plain, uint32_t seed, const Drift& pace) {
    std::vector<std::string> log;
    std::map<const SpaceObject*, int> index;
    std::map<uint32_t, int> indexOfId;
    threatLog = &log;
    indexOf = &index;
    gSimulationServices.recordCollisionThreat = [](SpaceObject* ship, SpaceObject* obstacle, int32_t distance) {
      threatLog->push_back("pair " + std::to_string((*indexOf)[ship]) + " " + std::to_string((*indexOf)[obstacle]) +
                           " " + std::to_string(distance));
    };
    sector_ = Sector();
    events_.clear();
    GameSrand(1);
    std::mt19937 g(seed);
    auto uniform = [&g](int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(g() % uint32_t(hi - lo + 1)); };
    std::vector<SpaceObject*> made;
    std::map<const SpaceObject*, FixedVector> drift;
    for (int k = 0; k < 160; ++k) {
      const int kind = uniform(0, 9);
      const int32_t radius = uniform(10, 9000);
      SpaceObject* o;
      if (kind == 0 && !made.empty()) o = ShotFrom(made[g() % made.size()], 0, 0, radius);
      else if (kind == 1 && !made.empty()) o = MissileFrom(made[g() % made.size()], 0, radius);
      else o = In(kind == 2 ? kClassAsteroid : kClassShip, 0, 0, radius, uniform(1000, 3000000));
      // A tight cluster, a ring about as wide as the box test's reach and a far scatter beyond it.
      const int32_t spread = k % 3 == 0 ? 40000 : k % 3 == 1 ? 400000 : 3000000;
      Place(o, uniform(-spread, spread), uniform(-spread, spread), uniform(-spread / 4, spread / 4));
      o->baseVelocity = {uniform(-300, 300), uniform(-300, 300), 0, 0};
      drift[o] = {uniform(-pace.most, pace.most), uniform(-pace.most, pace.most),
                  uniform(-pace.most / 10, pace.most / 10), 0};
      if (uniform(0, 15) == 0) {
        o->flags |= kFlagTold;
        Listen(o);
      }
      index[o] = k;
      indexOfId[o->id] = k;
      made.push_back(o);
    }
    onEvent_ = [&](SpaceObject* o, const char* name) {
      // A handler moves the object after the one it was told about.
      SpaceObject* next = o ? ObjectListNext(o) : nullptr;
      if (next && next->instance && std::string(name) == "AttackedBy") Place(next, next->instance.Get()->position.x + 7000);
    };
    for (int frame = 0; frame < pace.frames; ++frame) {
      SetPlainPairScan(plain);
      UpdateSectorMotion(sector_);
      SetPlainPairScan(false);
      // The objects drift; a ram puts them back where they were, which moves them in the walk.
      for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
        if (!o->instance) continue;
        const FixedVector p = o->instance.Get()->position;
        o->savedPosition = p;
        const FixedVector d = drift[o];
        o->instance.Get()->position = {p.x + d.x, p.y + d.y, p.z + d.z, 0};
      }
    }
    onEvent_ = nullptr;
    auto id = [&indexOfId](int32_t value) {
      auto it = indexOfId.find(static_cast<uint32_t>(value));
      return it == indexOfId.end() ? "raw " + std::to_string(value) : "#" + std::to_string(it->second);
    };
    for (const ObjectEventRecord& e : events_) {
      // Which arguments carry object ids, by event.
      const bool ids[3] = {e.name != "MakeDamage" && e.name != "KilledBy",
                           e.name == "AttackedBy" || e.name == "KilledBy", e.name == "KilledBy"};
      std::string line = "event " + id(static_cast<int32_t>(e.objectId)) + " " + e.name;
      const int32_t args[3] = {e.a, e.b, e.c};
      for (int32_t i = 0; i < e.argCount && i < 3; ++i) line.append(" ").append(ids[i] ? id(args[i]) : std::to_string(args[i]));
      log.push_back(line);
    }
    for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
      const FixedVector p = o->instance ? o->instance.Get()->position : FixedVector{};
      log.push_back("object " + std::to_string(index[o]) + " " + std::to_string(o->flags) + " " +
                    std::to_string(o->flags2) + " " + std::to_string(o->hull) + " " + std::to_string(p.x) + " " +
                    std::to_string(p.y) + " " + std::to_string(p.z) + " " + std::to_string(o->baseVelocity.x) + " " +
                    std::to_string(o->baseVelocity.y));
    }
    gSimulationServices.recordCollisionThreat = nullptr;
    threatLog = nullptr;
    indexOf = nullptr;
    return log;
  };
  size_t events = 0;
  for (const Drift& pace : kDrifts) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
      const std::vector<std::string> plain = run(true, seed, pace);
      const std::vector<std::string> indexed = run(false, seed, pace);
      size_t pairs = 0;
      for (const std::string& line : plain) {
        pairs += line.rfind("pair ", 0) == 0;
        events += line.rfind("event ", 0) == 0;
      }
      // The sector must be crowded enough to test something: many pairs, some of them heard.
      EXPECT_GT(pairs, 100u) << seed;
      EXPECT_EQ(indexed, plain) << seed << " " << pace.most;
    }
  }
  EXPECT_GT(events, 0u);
}

// The plain walk hands every later object to the pair tests; the indexed walk only those whose
// reach the index admits. On sectors of every kind of object (ships, shots, beams, arcs, flagged
// missiles, asteroids, wares, containment spheres and other specials, planets, docks and gates,
// objects without an instance, two wares so far apart that their distance wraps), placed at
// random and stepped a few frames with the objects drifting between them, where rams and hits
// kill objects and handlers move the next object or free the one they were told about (which
// ends the pass), both must give the same threat records, events, effects and end state of every
// object, frame by frame.
TEST_F(SectorMotion, IndexedPairWalkMatchesThePlainWalkOnMixedSectors) {
  static std::vector<std::string>* log = nullptr;
  static std::map<const SpaceObject*, int>* indexOf = nullptr;
  bullets_[1].bullet.flags = 0x2;  // a beam
  bullets_[2].bullet.flags = 0x4;  // an arc
  bullets_[3].bullet.flags = 0x8;  // a growing shot
  proximity_ = 2;
  auto run = [&](bool plain, uint32_t seed) {
    std::vector<std::string> lines;
    std::map<const SpaceObject*, int> index;
    log = &lines;
    indexOf = &index;
    gSimulationServices.recordCollisionThreat = [](SpaceObject* ship, SpaceObject* obstacle, int32_t distance) {
      log->push_back("pair " + std::to_string((*indexOf)[ship]) + " " + std::to_string((*indexOf)[obstacle]) + " " +
                     std::to_string(distance));
    };
    // A beam hits the object after it in the list.
    gSimulationServices.findShotTarget = [](SpaceObject* shot) -> SpaceObject* {
      SpaceObject* next = ObjectListNext(shot);
      return next && next->instance ? next : nullptr;
    };
    sector_ = Sector();
    events_.clear();
    calls_.clear();
    GameSrand(1);
    std::mt19937 g(seed);
    auto uniform = [&g](int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(g() % uint32_t(hi - lo + 1)); };
    std::vector<SpaceObject*> made;
    std::map<const SpaceObject*, FixedVector> drift;
    SpaceObject* farA = nullptr;
    SpaceObject* farB = nullptr;
    for (int k = 0; k < 200; ++k) {
      const int kind = uniform(0, 15);
      const int32_t radius = uniform(10, 9000);
      const int32_t hull = uniform(1, 200000);
      SpaceObject* o;
      SpaceObject* someone = made.empty() ? nullptr : made[g() % made.size()];
      if (k == 50 || k == 51) o = In(kClassWareFirst, 0, 0, radius, hull);
      else if (kind <= 3 && someone) o = ShotFrom(someone, kind, 0, radius);
      else if (kind == 4 && someone) o = MissileFrom(someone, 0, radius);
      else if (kind == 5) o = In(kClassAsteroid, 0, 0, radius, hull);
      else if (kind == 6) o = In(kClassWareFirst, 0, 0, radius, hull);
      else if (kind == 7 && k % 5 == 0) o = In(kClassSpecial, 92, 0, uniform(100000, 3000000), hull);
      else if (kind == 7) o = In(kClassSpecial, 1, 0, radius, hull);
      else if (kind == 8 && k % 4 == 0) o = In(kClassPlanet, 0, 0, uniform(1000, 50000), hull);
      else if (kind == 9) o = In(kClassDock, 0, 0, radius, hull);
      else if (kind == 10) o = In(kClassGate, uniform(0, 5), 0, radius, hull);
      else o = In(kClassShip, 0, 0, radius, hull);
      if (kind == 9 || kind == 10) o->flags |= kFlagContainer;
      // A tight cluster, a ring about as wide as the box test's reach and a far scatter beyond it;
      // two wares near opposite edges of the coordinates.
      const int32_t spread = k % 3 == 0 ? 40000 : k % 3 == 1 ? 400000 : 3000000;
      if (k == 50 || k == 51) Place(o, k == 50 ? -2000000000 : 2000000000, 1000, -1000);
      else Place(o, uniform(-spread, spread), uniform(-spread, spread), uniform(-spread / 4, spread / 4));
      if (k == 50) farA = o;
      if (k == 51) farB = o;
      o->baseVelocity = {uniform(-300, 300), uniform(-300, 300), 0, 0};
      drift[o] = {uniform(-60000, 60000), uniform(-60000, 60000), uniform(-6000, 6000), 0};
      if (uniform(0, 11) == 0) {
        o->flags |= kFlagTold;
        Listen(o);
      }
      index[o] = static_cast<int>(index.size());
      made.push_back(o);
      if (uniform(0, 40) == 0 && o->instance) {
        // An object without an instance never meets another.
        FreeInstance(o->instance.Get());
        o->shownInstance = o->instance = nullptr;
      }
    }
    std::map<uint32_t, int> indexOfId;
    for (const auto& [o, i] : index) indexOfId[o->id] = i;
    onEvent_ = [&](SpaceObject* o, const char* name) {
      if (!o) return;
      const std::string event = name;
      if (event == "KilledBy" && index[o] % 3 == 0) {
        FreeObjectForScript(o);
        return;
      }
      // A handler moves the object after the one it was told about.
      SpaceObject* next = ObjectListNext(o);
      if (next && next->instance && event == "AttackedBy") Place(next, next->instance.Get()->position.x + 7000);
    };
    for (int frame = 0; frame < 4; ++frame) {
      SetPlainPairScan(plain);
      UpdateSectorMotion(sector_);
      SetPlainPairScan(false);
      lines.push_back("frame " + std::to_string(frame));
      if (frame == 0 && (farA->flags2 & kFlag2Near) && (farB->flags2 & kFlag2Near)) lines.push_back("far pair near");
      auto id = [&indexOfId](int32_t value) {
        auto it = indexOfId.find(static_cast<uint32_t>(value));
        return it == indexOfId.end() ? "raw " + std::to_string(value) : "#" + std::to_string(it->second);
      };
      for (const ObjectEventRecord& e : events_) {
        // Which arguments carry object ids, by event.
        const bool ids[3] = {e.name != "MakeDamage" && e.name != "KilledBy",
                             e.name == "AttackedBy" || e.name == "KilledBy", e.name == "KilledBy"};
        std::string line = "event " + id(static_cast<int32_t>(e.objectId)) + " " + e.name;
        const int32_t args[3] = {e.a, e.b, e.c};
        for (int32_t i = 0; i < e.argCount && i < 3; ++i) line.append(" ").append(ids[i] ? id(args[i]) : std::to_string(args[i]));
        lines.push_back(line);
      }
      events_.clear();
      for (const std::string& call : calls_) {
        // Effects, sounds and explosions name their object by id.
        const size_t space = call.rfind(' ');
        const bool named = call.rfind("percent", 0) != 0 && call.rfind("feedback", 0) != 0;
        lines.push_back("call " + (named ? call.substr(0, space) + " " + id(std::stoi(call.substr(space + 1))) : call));
      }
      calls_.clear();
      for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
        const FixedVector p = o->instance ? o->instance.Get()->position : FixedVector{};
        lines.push_back("object " + std::to_string(index[o]) + " " + std::to_string(o->flags) + " " +
                        std::to_string(o->flags2) + " " + std::to_string(o->hull) + " " + std::to_string(p.x) + " " +
                        std::to_string(p.y) + " " + std::to_string(p.z) + " " + std::to_string(o->baseVelocity.x) +
                        " " + std::to_string(o->baseVelocity.y));
      }
      // The objects drift; a ram puts them back where they were, which moves them in the walk.
      for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
        if (!o->instance) continue;
        const FixedVector p = o->instance.Get()->position;
        o->savedPosition = p;
        const FixedVector d = drift[o];
        o->instance.Get()->position = {p.x + d.x, p.y + d.y, p.z + d.z, 0};
      }
    }
    onEvent_ = nullptr;
    gSimulationServices.recordCollisionThreat = nullptr;
    gSimulationServices.findShotTarget = [](SpaceObject*) -> SpaceObject* { return nullptr; };
    log = nullptr;
    indexOf = nullptr;
    return lines;
  };
  size_t pairs = 0, events = 0, kills = 0, wrapped = 0;
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    const std::vector<std::string> plain = run(true, seed);
    const std::vector<std::string> indexed = run(false, seed);
    for (const std::string& line : plain) {
      pairs += line.rfind("pair ", 0) == 0;
      events += line.rfind("event ", 0) == 0;
      kills += line.rfind("call explosion ", 0) == 0;
    }
    // The first line that differs tells more than the whole logs.
    size_t at = 0;
    while (at < plain.size() && at < indexed.size() && plain[at] == indexed[at]) ++at;
    EXPECT_EQ(at, plain.size()) << seed << ": plain \"" << (at < plain.size() ? plain[at] : "(end)")
                                << "\", indexed \"" << (at < indexed.size() ? indexed[at] : "(end)") << "\"";
    EXPECT_EQ(indexed.size(), plain.size()) << seed;
    for (const std::string& line : plain) wrapped += line == "far pair near";
  }
  // The two far wares meet by the wrapped distance whenever the pass reaches them.
  EXPECT_GT(wrapped, 0u);
  // The sectors must be busy enough to test something: many pairs, events and kills.
  EXPECT_GT(pairs, 400u);
  EXPECT_GT(events, 20u);
  EXPECT_GT(kills, 5u);
}

// The fixture's services with the game's own threat record, the one service these walks compare.
static void UseTheGamesThreatRecord() {
  SimulationServices fixture = gSimulationServices;
  BindGameServices();
  const auto record = gSimulationServices.recordCollisionThreat;
  gSimulationServices = fixture;
  gSimulationServices.recordCollisionThreat = record;
}

// One pass over the sector, by the plain pair walk or by the indexed one.
static void PassBy(bool plain, SectorObject* sector) {
  SetPlainPairScan(plain);
  UpdateSectorMotion(sector);
  SetPlainPairScan(false);
}

// Whether the ship's threat records name the obstacle.
static bool RecordsThreat(const SpaceObject* ship, const SpaceObject* obstacle) {
  const auto* ext = static_cast<const ShipExt*>(ship->ext);
  bool recorded = false;
  for (int t = 0; t < ext->threatCount && t < kShipThreatCapacity; ++t) recorded |= ext->threats[t].Get() == obstacle;
  return recorded;
}

// The game's threat record finds a ship off course to most of the ships near it, and the indexed
// walk skips those calls from copies of what the course test reads (speeds, acceleration, radii,
// orders, forward rows), kept until a contact or an event may have changed objects. Ships of two
// types (one without acceleration) at random speeds, headings and orders (attacking, avoiding,
// escorting other ships), crowded so that many pairs reach the course test and some ram; ships
// heard by the story whose handlers stop the next ship, turn it about, make it faster and wider
// than any ship was, or put it into collision avoidance, or free the one killed; and docks, big
// obstacles whose boxes come and go as the pass's collision tests load and sweep their bodies.
// Frame by frame, both walks must leave every ship the same threat list, flags and state, and
// raise the same events.
TEST_F(SectorMotion, IndexedPairWalkKeepsTheThreatRecordsOfThePlainWalk) {
  UseTheGamesThreatRecord();
  SweptBodies bodies;
  bodies.Install();
  std::vector<std::pair<SpaceObject*, uint32_t>> docks;
  ships_[0].ship.speed = 20000;
  ships_[0].ship.speed2 = 900;
  ships_[1].ship.speed = 20000;
  ships_[1].ship.speed2 = 0;  // never brakes: never on a collision course
  auto turn = [](SpaceObject* ship, uint32_t heading, uint32_t pitch) {
    if (auto* ext = static_cast<ShipExt*>(ship->ext)) MatrixFromAngles(&ext->rotation, heading, pitch, 0);
  };
  size_t changed = 0, dockThreats = 0;
  auto run = [&](bool plain, uint32_t seed) {
    std::vector<std::string> lines;
    std::map<const SpaceObject*, int> index;
    sector_ = Sector();
    events_.clear();
    GameSrand(1);
    std::mt19937 g(seed);
    auto uniform = [&g](int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(g() % uint32_t(hi - lo + 1)); };
    std::vector<SpaceObject*> made;
    std::map<const SpaceObject*, FixedVector> drift;
    bodies.SweepAll();
    for (int k = 0; k < 150; ++k) {
      const int kind = uniform(0, 9);
      SpaceObject* o;
      if (kind == 0) o = In(kClassAsteroid, 0, 0, uniform(100, 9000), uniform(1, 200000));
      else if (kind == 2 && k % 2 == 0) o = In(kClassDock, 0, 0, uniform(100, 9000), uniform(1, 200000));
      else o = In(kClassShip, kind == 1 ? 1 : 0, 0, uniform(100, 9000), uniform(1, 200000));
      if (o->objClass == kClassDock) {
        o->instance.Get()->bodyId = SweptBodies::kFirst + k % SweptBodies::kCount;
        // Its hull lies well inside its radius: a neighbour's collision test may load its body
        // without a contact that would make every copy old.
        o->instance.Get()->size = o->radius / 4;
        docks.emplace_back(o, o->id);
      }
      // A tight cluster where ships ram and die, a crowd within the course test's reach, and a
      // wider ring.
      const int32_t spread = k % 3 == 0 ? 20000 : k % 3 == 1 ? 150000 : 500000;
      Place(o, uniform(-spread, spread), uniform(-spread, spread), uniform(-spread / 8, spread / 8));
      o->speed = uniform(0, 3) == 0 ? 0 : uniform(-20000, 20000);
      if (auto* ext = o->objClass == kClassShip ? static_cast<ShipExt*>(o->ext) : nullptr) {
        turn(o, static_cast<uint32_t>(uniform(0, 65535)), static_cast<uint32_t>(uniform(-4000, 4000)));
        const int32_t modes[] = {0, OM_ATTACK, OM_AVOID_COLLISION, OM_ESCORT};
        ext->commandState = static_cast<uint16_t>(modes[uniform(0, 3)]);
        ext->avoidValue = uniform(-1, 1);
        ext->commandObject = made.empty() ? nullptr : made[g() % made.size()];
      }
      if (uniform(0, 11) == 0) o->flags |= 1u << 10;  // takes no part
      drift[o] = {uniform(-20000, 20000), uniform(-20000, 20000), uniform(-2000, 2000), 0};
      if (uniform(0, 9) == 0) {
        o->flags |= kFlagTold;
        Listen(o);
      }
      index[o] = k;
      made.push_back(o);
    }
    // Berths far from the crowd, where a ship's threat list is not full: a dock, a rock within
    // its collision test's reach that does not touch it, and a ship heading for the dock.
    for (int b = 0; b < 6; ++b) {
      const int32_t x = 2000000 + b * 600000, y = uniform(-100000, 100000);
      const FixedVector pace{uniform(-20000, 20000), uniform(-20000, 20000), 0, 0};
      SpaceObject* dock = In(kClassDock, 0, 0, uniform(1000, 4000));
      dock->instance.Get()->bodyId = SweptBodies::kFirst + b % SweptBodies::kCount;
      dock->instance.Get()->size = dock->radius / 4;
      docks.emplace_back(dock, dock->id);
      Place(dock, x, y, 100000);
      SpaceObject* rock = In(kClassAsteroid, 0, 0, 1000);
      Place(rock, x, y, 100000 + dock->radius + 500);
      rock->instance.Get()->size = 10;
      SpaceObject* ship = In(kClassShip, 0, 0, 1000);
      Place(ship, x, y, 0);
      ship->speed = 20000;
      turn(ship, 0, 0);
      static_cast<ShipExt*>(ship->ext)->commandState = static_cast<uint16_t>(b % 2 ? OM_AVOID_COLLISION : 0);
      for (SpaceObject* o : {dock, rock, ship}) {
        drift[o] = pace;
        index[o] = static_cast<int>(index.size());
      }
    }
    std::map<uint32_t, int> indexOfId;
    for (const auto& [o, i] : index) indexOfId[o->id] = i;
    onEvent_ = [&](SpaceObject* o, const char* name) {
      if (!o) return;
      const std::string event = name;
      if (event == "KilledBy" && index[o] % 2 == 0) {
        FreeObjectForScript(o);
        return;
      }
      // A handler changes the course of the ship it was told about, or of the one after it.
      SpaceObject* next = index[o] % 4 == 0 ? o : ObjectListNext(o);
      if (!next || next->objClass != kClassShip) return;
      changed += plain;
      switch (index[o] % 4) {
        case 0: next->speed = 0, next->speedLimit = 0; break;
        case 1: turn(next, static_cast<uint32_t>(index[o] * 7919), 0), next->speed = 20000; break;
        // Faster and wider than any ship was when the walk began.
        case 2: next->speed = 150000, next->radius += 100000; break;
        default: ShipSetOrderMode(next, OM_AVOID_COLLISION); break;
      }
    };
    for (int frame = 0; frame < 4; ++frame) {
      bodies.SweepAll();  // between frames the body cache lets go of what no frame drew
      SetPlainPairScan(plain);
      UpdateSectorMotion(sector_);
      SetPlainPairScan(false);
      lines.push_back("frame " + std::to_string(frame));
      auto id = [&indexOfId](int64_t value) {
        auto it = indexOfId.find(static_cast<uint32_t>(value));
        return it == indexOfId.end() ? "raw " + std::to_string(value) : "#" + std::to_string(it->second);
      };
      for (const ObjectEventRecord& e : events_) {
        // AttackedBy names its attacker first, KilledBy its killer second.
        const bool firstIsId = e.name == "AttackedBy", secondIsId = e.name == "KilledBy";
        lines.push_back("event " + id(e.objectId) + " " + e.name + " " +
                        (firstIsId ? id(e.a) : std::to_string(e.a)) + " " +
                        (secondIsId ? id(e.b) : std::to_string(e.b)));
      }
      events_.clear();
      for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
        const FixedVector p = o->instance ? o->instance.Get()->position : FixedVector{};
        std::string line = "object " + std::to_string(index[o]) + " " + std::to_string(o->flags) + " " +
                           std::to_string(o->flags2) + " " + std::to_string(o->hull) + " " + std::to_string(p.x) +
                           " " + std::to_string(p.y) + " " + std::to_string(o->baseVelocity.x);
        if (const auto* ext = o->objClass == kClassShip ? static_cast<const ShipExt*>(o->ext) : nullptr) {
          line += " threats " + std::to_string(ext->threatCount);
          for (int t = 0; t < ext->threatCount && t < kShipThreatCapacity; ++t) {
            line += " " + std::to_string(index[ext->threats[t].Get()]) + "@" + std::to_string(ext->threatDistances[t]);
            dockThreats += plain && ext->threats[t].Get()->objClass == kClassDock;
          }
        }
        lines.push_back(line);
      }
      for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
        if (!o->instance) continue;
        const FixedVector p = o->instance.Get()->position;
        o->savedPosition = p;
        const FixedVector d = drift[o];
        o->instance.Get()->position = {p.x + d.x, p.y + d.y, p.z + d.z, 0};
      }
    }
    onEvent_ = nullptr;
    return lines;
  };
  size_t threats = 0, events = 0;
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    const std::vector<std::string> plain = run(true, seed);
    const std::vector<std::string> indexed = run(false, seed);
    size_t at = 0;
    while (at < plain.size() && at < indexed.size() && plain[at] == indexed[at]) ++at;
    EXPECT_EQ(at, plain.size()) << seed << ": plain \"" << (at < plain.size() ? plain[at] : "(end)")
                                << "\", indexed \"" << (at < indexed.size() ? indexed[at] : "(end)") << "\"";
    EXPECT_EQ(indexed.size(), plain.size()) << seed;
    for (const std::string& line : plain) {
      events += line.rfind("event ", 0) == 0;
      const size_t at = line.find(" threats ");
      if (at != std::string::npos) threats += static_cast<size_t>(std::stoi(line.substr(at + 9)));
    }
  }
  // Busy enough to test something: many threats recorded, events whose handlers change ships.
  EXPECT_GT(threats, 200u);
  EXPECT_GT(events, 10u);
  EXPECT_GT(changed, 5u);
  EXPECT_GT(dockThreats, 0u);
  // The hand-made bodies go with the test: the docks still in the universe let go of them.
  for (const auto& [dock, id] : docks) {
    if (FindObjectById(&universe_, id) == dock && dock->instance) dock->instance.Get()->bodyId = -1;
  }
}

// A ship killed by a ram without a script takes no further part in the walk: a ship behind it,
// heading for it, records it as a threat only while it lives. The indexed walk decides that pair
// from its copy of each ship's facts, which the kill must make old.
TEST_F(SectorMotion, ShipKilledByARamIsNoLongerAThreat) {
  UseTheGamesThreatRecord();
  ships_[0].ship.speed = 20000;
  ships_[0].ship.speed2 = 900;
  struct Case {
    bool plain;
    int32_t hull;
    bool threat;
  };
  const Case kCases[] = {{true, 10, false}, {false, 10, false}, {true, 1000000, true}, {false, 1000000, true}};
  for (const Case& c : kCases) {
    sector_ = Sector();
    SpaceObject* rammer = In(kClassShip, 0, 0, 10);
    rammer->flags |= kFlagPlayer;  // the player's ship rams peaceful ships too
    SpaceObject* behind = In(kClassShip, 0, 15, 1000);
    Place(behind, 15, 0, -200000);
    behind->speed = 20000;
    SpaceObject* rammed = In(kClassShip, 0, 15, 10, c.hull);
    PassBy(c.plain, sector_);
    EXPECT_EQ(RecordsThreat(behind, rammed), c.threat) << c.plain << " " << c.hull;
  }
}

// The indexed walk clears most ship pairs with one comparison against a bound made from the
// widest and fastest ships at the start of the walk. A handler that widens a ship during the walk
// must not leave that bound in use: a ship heading for the widened one, farther than the bound
// its old radius gave, still records it as a threat, as the plain walk does.
TEST_F(SectorMotion, ShipWidenedByAHandlerIsStillWeighedAsAThreat) {
  UseTheGamesThreatRecord();
  ships_[0].ship.speed = 20000;
  ships_[0].ship.speed2 = 900;
  struct Case {
    bool plain;
    int32_t widenedTo;
    bool threat;
  };
  const Case kCases[] = {{true, 100000, true}, {false, 100000, true}, {false, 1000, false}};
  for (const Case& c : kCases) {
    sector_ = Sector();
    SpaceObject* rammed = FarRamHeardByTheStory();
    SpaceObject* ship = In(kClassShip, 0, 0, 1000);
    ship->speed = 20000;
    SpaceObject* ahead = In(kClassShip, 0, 0, 1000);
    Place(ahead, 0, 0, 400000);
    onEvent_ = [&](SpaceObject* o, const char* name) {
      if (o == rammed && std::string(name) == "AttackedBy") ahead->radius = c.widenedTo;
    };
    PassBy(c.plain, sector_);
    onEvent_ = nullptr;
    const auto* ext = static_cast<const ShipExt*>(ship->ext);
    const bool recorded = ext->threatCount == 1 && ext->threats[0].Get() == ahead;
    EXPECT_EQ(recorded, c.threat) << c.plain << " " << c.widenedTo;
  }
}

// The threat records of a pair that has just rammed weigh each ship as the ram's handlers left
// it: a ship stopped by its handler is no longer on a course to the ship it rammed, and one that
// its handler set moving is. The indexed walk hands the course test its copies of the ships'
// facts, which the handler's event must make old.
TEST_F(SectorMotion, RamHandlerChangingTheShipChangesItsThreatRecord) {
  UseTheGamesThreatRecord();
  ships_[0].ship.speed = 20000;
  ships_[0].ship.speed2 = 900;
  struct Case {
    bool plain;
    int32_t speedBefore, speedAfter;
    bool threat;
  };
  const Case kCases[] = {{true, 20000, 0, false},    {false, 20000, 0, false},    {true, 0, 20000, true},
                         {false, 0, 20000, true},    {true, 20000, 20000, true}, {false, 20000, 20000, true},
                         {false, 0, 0, false}};
  for (const Case& c : kCases) {
    sector_ = Sector();
    SpaceObject* rammer = In(kClassShip, 0, 0, 1000);
    rammer->flags |= kFlagTold | kFlagPlayer;  // the player's ship rams peaceful ships too
    rammer->speed = c.speedBefore;
    Listen(rammer);
    SpaceObject* rammed = In(kClassShip, 0, 15, 1000);
    onEvent_ = [&](SpaceObject* o, const char* name) {
      if (o != rammer || std::string(name) != "AttackedBy") return;
      rammer->speed = c.speedAfter;
      rammer->speedLimit = 0;
    };
    PassBy(c.plain, sector_);
    onEvent_ = nullptr;
    EXPECT_NE(rammed->flags2 & kFlag2Contact, 0u);
    EXPECT_EQ(RecordsThreat(rammer, rammed), c.threat) << c.plain << " " << c.speedBefore << " " << c.speedAfter;
  }
}

// The indexed walk passes over most of a row's partners at once, from its copy of each ship's
// facts. A handler that sets a standing ship moving makes every copy old: a ship standing behind
// the one it was told of, set moving by a ram's handler earlier in the list, records a threat of
// the ship ahead of it, as the plain walk does.
TEST_F(SectorMotion, ShipSetMovingByAHandlerWeighsTheShipAheadAsAThreat) {
  UseTheGamesThreatRecord();
  ships_[0].ship.speed = 20000;
  ships_[0].ship.speed2 = 900;
  struct Case {
    bool plain;
    int32_t speedAfter;
    bool threat;
  };
  const Case kCases[] = {{true, 20000, true}, {false, 20000, true}, {true, 0, false}, {false, 0, false}};
  for (const Case& c : kCases) {
    sector_ = Sector();
    SpaceObject* rammed = FarRamHeardByTheStory();
    SpaceObject* ahead = In(kClassShip, 0, 0, 1000);
    SpaceObject* behind = In(kClassShip, 0, 0, 1000);
    Place(behind, 0, 0, -200000);
    behind->speed = 0;
    behind->speedLimit = 0;
    onEvent_ = [&](SpaceObject* o, const char* name) {
      if (o == rammed && std::string(name) == "AttackedBy") behind->speed = c.speedAfter;
    };
    PassBy(c.plain, sector_);
    onEvent_ = nullptr;
    EXPECT_EQ(RecordsThreat(behind, ahead), c.threat) << c.plain << " " << c.speedAfter;
    EXPECT_FALSE(RecordsThreat(ahead, behind)) << c.plain << " " << c.speedAfter;
  }
}

// A ram's handler that takes the ship out of the sector and puts it back links it at the tail,
// where the walk, going on after its partner, comes upon it again: it must not ram itself
// (attacked by its own id, told of its damage twice, its hull struck twice), in either walk.
TEST_F(SectorMotion, ShipPutBackByAHandlerNeverMeetsItself) {
  for (bool plain : {true, false}) {
    sector_ = Sector();
    SectorObject* elsewhere = Sector();
    SpaceObject* a = In(kClassShip, 0, 0);
    SpaceObject* b = In(kClassShip, 0, 15);
    a->flags |= kFlagTold | kFlagPlayer;  // the player's ship rams peaceful ships too
    for (SpaceObject* o : {a, b}) Listen(o);
    bool moved = false;
    onEvent_ = [&](SpaceObject* o, const char* name) {
      if (moved || o != a || std::string(name) != "AttackedBy") return;
      moved = true;
      for (SpaceObject* to : {static_cast<SpaceObject*>(elsewhere), static_cast<SpaceObject*>(sector_)}) {
        ObjectListRemove(a);
        ObjectListAddTail(ObjectChildren(to), a);
        a->parent = to;
      }
    };
    events_.clear();
    PassBy(plain, sector_);
    onEvent_ = nullptr;
    ASSERT_TRUE(moved) << plain;
    const std::vector<std::string> lines = EventLines();
    ASSERT_EQ(lines.size(), 4u) << plain;
    EXPECT_EQ(lines[0], Line(b, "AttackedBy " + Id(a) + " 0")) << plain;
    EXPECT_EQ(lines[1], Line(a, "AttackedBy " + Id(b) + " 0")) << plain;
    EXPECT_EQ(lines[2].rfind(Line(a, "MakeDamage "), 0), 0u) << plain;
    EXPECT_EQ(lines[3].rfind(Line(b, "MakeDamage "), 0), 0u) << plain;
    // Struck once, by no more than the damage it was told of.
    const std::string told = Line(a, "MakeDamage ");
    const int32_t damage = std::stoi(lines[2].substr(told.size()));
    EXPECT_GT(a->hull, 100000 - damage - 1) << plain;
  }
}

// A big obstacle is a threat only where a box of its instance tree lies ahead. When the pass
// begins its body is not loaded, so its tree holds no box; a collision test of the same pass (its
// pair with a neighbour that it does not touch) loads the body, and from then on a ship heading
// for it records it, in either walk. Without that test it stays boxless and is no threat.
TEST_F(SectorMotion, ObstacleWhoseBodyThePassLoadsBecomesAThreat) {
  UseTheGamesThreatRecord();
  ships_[0].ship.speed = 20000;
  ships_[0].ship.speed2 = 900;
  SweptBodies bodies;
  bodies.Install();
  struct Case {
    bool plain;
    bool neighbour;  // the pair that loads the body
    bool threat;
  };
  const Case kCases[] = {{true, true, true}, {false, true, true}, {true, false, false}, {false, false, false}};
  for (const Case& c : kCases) {
    bodies.SweepAll();
    sector_ = Sector();
    SpaceObject* dock = In(kClassDock, 0, 0, 1000);
    Place(dock, 0, 0, 100000);
    dock->instance.Get()->bodyId = SweptBodies::kFirst;
    if (c.neighbour) {
      // Within the sphere test's reach of the dock, yet its instance is too small to touch it.
      SpaceObject* rock = In(kClassAsteroid, 0, 0, 1000);
      Place(rock, 0, 0, 101500);
      rock->instance.Get()->size = 10;
    }
    SpaceObject* ship = In(kClassShip, 0, 0, 1000);
    ship->speed = 20000;
    PassBy(c.plain, sector_);
    EXPECT_EQ(bodies.Loaded(SweptBodies::kFirst), c.neighbour) << c.plain << " " << c.neighbour;
    EXPECT_EQ(RecordsThreat(ship, dock), c.threat) << c.plain << " " << c.neighbour;
    dock->instance.Get()->bodyId = -1;  // the hand-made bodies go with the case
  }
}
