// The sector motion pass and the contact handler: the four walks over a sector's child list
// (reset, beam shots, pairs, finish), the shot, planet and containment-sphere cases, and what one
// contact does (wares caught, hit damage, rams, kills). Called by the frame step for every
// simulated sector. Runs under the universe guard and, after every script event, stops for the
// frame when an object it holds has left the sector: it never walks a list a handler changed.
// The cheap rejections (flag masks, classes, the ships' box test, the sphere distance) come
// before any instance-tree test.
#include "simulation/sector_motion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/fixed_math.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "scene/engine_state.h"
#include "render/records/instance_records.h"
#include "simulation/damage.h"
#include "simulation/shot_hits.h"
#include "simulation/simulation_services.h"
#include "simulation/universe_guard.h"
#include "simulation/universe_steps.h"
#include "universe/object_classes.h"
#include "universe/object_lifecycle.h"
#include "universe/object_math.h"
#include "universe/object_placement.h"
#include "universe/object_queries.h"
#include "universe/space_objects.h"
#include "universe/type_access.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

namespace {

// `flags`.
constexpr uint32_t kFlagPlayer = 1u << 1;
constexpr uint32_t kFlagNew = 1u << 2;  // takes no part until its first pass has ended
constexpr uint32_t kFlagNoContacts = 1u << 10;
constexpr uint32_t kFlagNoThreats = 1u << 11;
constexpr uint32_t kFlagThreatWarning = 1u << 12;
constexpr uint32_t kFlagThreatsRecorded = 1u << 13;
constexpr uint32_t kFlagDiesOnImpact = 1u << 17;
constexpr uint32_t kFlagContainer = 1u << 20;
constexpr uint32_t kFlagBeamTested = 1u << 21;
constexpr uint32_t kFlagShipNear = 1u << 22;
constexpr uint32_t kFlagMissileArmed = 1u << 24;
constexpr uint32_t kFlagGuideLights = 1u << 25;
constexpr uint32_t kFlagRemoving = 1u << 27;
constexpr uint32_t kFlagApart = 1u << 30;  // no contact with another object that has it
constexpr uint32_t kPassMask = kFlagNew | kFlagNoContacts | kFlagBeamTested | kFlagRemoving;
constexpr uint32_t kLeftPassMask = kFlagNew | kFlagNoContacts | kFlagRemoving;

// `flags2`.
constexpr uint32_t kFlag2Near = 1u << 0;
constexpr uint32_t kFlag2Contact = 1u << 1;
constexpr uint32_t kFlag2CountedHit = 1u << 6;
constexpr uint32_t kFlag2Immovable = 1u << 7;
constexpr uint32_t kFlag2Counted = 1u << 8;  // on a missile: shots of its own shooter hit it
constexpr uint32_t kFlag2InRestricted = 1u << 10;
constexpr uint32_t kFlag2CountedAlready = 1u << 11;
constexpr uint32_t kFlag2NoContacts = 1u << 17;
constexpr uint32_t kFlag2NoEffect = 1u << 18;
constexpr uint32_t kFlag2HitThisFrame = 1u << 19;
constexpr uint32_t kFlag2Held = 1u << 25;
constexpr uint32_t kFlag2AsteroidPending = 1u << 31;

constexpr uint32_t kSectorFlagRestricted = 1u << 2;
constexpr int16_t kSphereSubtype = 92;
constexpr uint16_t kOrderAvoidCollision = 18;
constexpr uint32_t kGlobalScriptId = 150;
constexpr int32_t kHeatBand = 750000;
constexpr int32_t kBoxMargin = 250000;
constexpr int64_t kSphereSlack = 66191;  // 16.16: the sphere test reaches 1 % past the radii

enum class PairEnd { kNext, kStopInner, kEndPass };

bool IsShot(const SpaceObject* o) { return o->objClass == kClassBullet; }
bool IsShip(const SpaceObject* o) { return o->objClass == kClassShip; }
bool IsPlanet(const SpaceObject* o) { return o->objClass == kClassPlanet; }
bool IsSphere(const SpaceObject* o) { return o->objClass == kClassSpecial && o->subtype == kSphereSubtype; }
bool IsFlaggedMissile(const SpaceObject* o) { return o->objClass == kClassMissile && (o->flags & kFlagMissileArmed); }

uint32_t ShotFlags(const SpaceObject* shot) {
  const ObjectTypeRecord* row = IsShot(shot) ? TypeRow(kClassBullet, shot->subtype) : nullptr;
  return row ? row->bullet.flags : 0;
}

SpaceObject* Shooter(const SpaceObject* shot) {
  return shot->ext ? static_cast<const BulletExt*>(shot->ext)->firedBy.Get() : nullptr;
}

SpaceObject* Launcher(const SpaceObject* missile) {
  return missile->ext ? static_cast<const MissileExt*>(missile->ext)->launcher.Get() : nullptr;
}

int32_t IdOf(const SpaceObject* o) { return o ? static_cast<int32_t>(o->id) : 0; }

// Bumped by every contact and every heat damage: whatever the pass itself changes in objects
// (hull, speeds, poses, kills) happens under one of them. With the count of script events it
// tells whether a pair test left every object as it found it.
uint64_t gChanges = 0;

int64_t FrameStepMs() { return gSystem ? static_cast<int32_t>(gSystem->frameStep) : 0; }

// The sector whose contact pass is running: what "still there" is measured against.
struct Pass {
  SectorObject* sector;
  bool restricted;

  // After an event: false when the object has gone, which ends the pass.
  bool Holds(const SpaceObject* o) const {
    return sector ? ObjectInSector(sector, o) : !ObjectIsQueuedForFree(o);
  }
  bool HoldsBoth(const SpaceObject* a, const SpaceObject* b) const { return Holds(a) && Holds(b); }

  bool TakesPart(const SpaceObject* o) const {
    return !(o->flags & kPassMask) && (!restricted || (o->flags2 & kFlag2InRestricted));
  }
};

bool Holding(const SpaceObject* holder, const SpaceObject* held) {
  return (held->flags2 & kFlag2Held) && held->linkedObject.Get() == holder;
}

// The places the contact pass raises its events. After each, the pass goes on only while both
// objects of its pair are still members of its sector (a move into another sector or a ship is a
// leave, like a free); the walks find their place again (the pair walk rebuilds its copy and finds
// both objects' rows in it, the beam and finish walks keep a cursor).
constexpr RaiseSite kRamAttackedSecondRaise{
    "contact pass, ram: AttackedBy on the second object",
    "both objects still in the sector, else the pass ends; toughness and hull read afresh, the impact "
    "is of the velocities taken before the exchange"};
constexpr RaiseSite kRamAttackedFirstRaise{
    "contact pass, ram: AttackedBy on the first object",
    "both objects still in the sector, else the pass ends; toughness and hull read afresh, the impact "
    "is of the velocities taken before the exchange"};
constexpr RaiseSite kRamDamageFirstRaise{
    "contact pass, ram: MakeDamage on the first object",
    "both objects still in the sector, else the pass ends; the damage told is the damage struck; the "
    "saved pose and the instance read afresh"};
constexpr RaiseSite kRamDamageSecondRaise{
    "contact pass, ram: MakeDamage on the second object",
    "both objects still in the sector, else the pass ends; the damage told is the damage struck; the "
    "saved pose and the instance read afresh"};
constexpr RaiseSite kHitAttackedRaise{
    "contact pass, hit: AttackedBy",
    "both objects still in the sector, else the pass ends; the counted flags read afresh; nothing else "
    "taken before the raise is used after it"};
constexpr RaiseSite kDestroyRockRaise{
    "contact pass, destruction: CreateRock",
    "both objects still in the sector, else the pass ends; the dying object's script, cause and killer "
    "read afresh (the kill of a scriptless one a handler killed already does nothing)"};
constexpr RaiseSite kDestroyKillRaise{
    "contact pass, destruction: KilledBy",
    "both objects still in the sector, else the pass ends; after the first object's, the second's "
    "death is weighed from its flags as they are; after the second's, the contact ends"};
constexpr RaiseSite kCatchRockRaise{
    "contact pass, ware catch: CreateRock",
    "both objects still in the sector, else the pass ends; the catcher's script read afresh"};
constexpr RaiseSite kCatchWareRaise{
    "contact pass, ware catch: CatchWare",
    "both objects still in the sector, else the pass ends; the answer is the catcher's event value"};
constexpr RaiseSite kPlanetNoticeRaise{
    "contact pass, planet: NotifyPlanetCollision",
    "both objects still in the sector, else the pass ends; the distance to the planet measured again "
    "(instances, radii, body): no heat outside the band, else the heat of where the ship is now"};
constexpr RaiseSite kPlanetHeatRaise{
    "contact pass, planet: MakeDamage",
    "both objects still in the sector, else the pass ends; the damage told is the damage struck; the "
    "hull and the removal flag read afresh"};
constexpr RaiseSite kPlanetKillRaise{
    "contact pass, planet: KilledBy",
    "both objects still in the sector, else the pass ends; nothing taken before the raise is used after "
    "it"};
constexpr RaiseSite kCanWarpRaise{
    "contact pass, gate: CanWarp",
    "both objects still in the sector, else the pass ends; the gate is marked near; the threat records "
    "check the copy's rows hold the same objects and remake their facts; the pair's distance is "
    "measured again when a handler moved either object or changed its model"};
constexpr RaiseSite kCanLandRaise{
    "contact pass, container: CanLand",
    "both objects still in the sector, else the pass ends; the threat records check the copy's rows "
    "hold the same objects and remake their facts; the pair's distance is measured again when a "
    "handler moved either object or changed its model"};
constexpr RaiseSite kCollisionWarnRaise{
    "contact pass: CollisionWarn",
    "the ship still in the sector, else the pass ends; the walk's place is its cursor, which meets "
    "an object moved out and back, or moved in, at its new place once and passes over one it met"};

// Event helpers: each answers whether the pass may go on. A raise names the pair the pass holds
// and its sector.
bool Raise(const Pass& pass, const RaiseSite& site, SpaceObject* to, const char* name, int32_t argCount, int32_t a,
           int32_t b, int32_t c, const SpaceObject* x, const SpaceObject* y) {
  if (!to || to->scriptId == 0) return true;
  EventRaise raise(site, {x, y, pass.sector});
  RaiseObjectEvent(raise, to, name, argCount, a, b, c);
  return raise.AllKept() && pass.HoldsBoth(x, y);
}

// A kill without a script; false when the pass must end. The kill itself may raise events (a
// missile's blast reaches the objects around it), whose handlers may take either object away.
bool Kill(const Pass& pass, SpaceObject* o, int32_t cause, SpaceObject* killer, const SpaceObject* x,
          const SpaceObject* y) {
  const uint32_t events = ObjectEventCount();
  KillObject(o, cause, killer, 0);
  return events == ObjectEventCount() || pass.HoldsBoth(x, y);
}

FixedVector Velocity(const SpaceObject* o) {
  FixedVector v = o->baseVelocity;
  if (const InstanceRecord* inst = o->instance.Get()) {
    v.x += inst->velocity.x;
    v.y += inst->velocity.y;
    v.z += inst->velocity.z;
  }
  return v;
}

int64_t MaxAbsDifference(const FixedVector& a, const FixedVector& b) {
  return std::max({std::llabs(int64_t{a.x} - b.x), std::llabs(int64_t{a.y} - b.y), std::llabs(int64_t{a.z} - b.z)});
}

int32_t ScaleFixed(int32_t value, int32_t factor) {
  return SaturateToInt32((int64_t{value} * factor + 0x8000) >> 16);
}

// The polar direction of the impact in the input device's units (hundredths of a degree,
// clockwise from straight ahead, -y, through +x).
int32_t ImpactDirection(const FixedVector& impact, const SpaceObject* player) {
  const int32_t top = GetObjectMaxSpeed(const_cast<SpaceObject*>(player));
  auto unit = [top](int32_t c) { return std::clamp(FixedDiv(c, top), -65536, 65536); };
  const double x = unit(impact.x), y = unit(impact.y);
  double degrees = std::atan2(x, -y) * 180.0 / M_PI;
  if (degrees < 0) degrees += 360.0;
  return static_cast<int32_t>(std::lround(degrees * 100.0)) % 36000;
}

// The ram: momentum exchange, force feedback, events, damage both ways, the pose put back.
bool Ram(const Pass& pass, SpaceObject* a, SpaceObject* b) {
  const FixedVector va = Velocity(a), vb = Velocity(b);
  const int64_t impact = MaxAbsDifference(va, vb);
  const int32_t total = SaturateToInt32(int64_t{a->mass} + b->mass);
  const int32_t ka = MulDiv(SaturateToInt32(2 * int64_t{b->mass}), 65536, total);
  const int32_t kb = MulDiv(SaturateToInt32(2 * int64_t{a->mass}), 65536, total);
  auto exchange = [](SpaceObject* o, const FixedVector& own, const FixedVector& other, int32_t k) {
    if (o->flags2 & kFlag2Immovable) return;
    o->baseVelocity.x = SaturateToInt32(int64_t{own.x} + ScaleFixed(SaturateToInt32(int64_t{other.x} - own.x), k));
    o->baseVelocity.y = SaturateToInt32(int64_t{own.y} + ScaleFixed(SaturateToInt32(int64_t{other.y} - own.y), k));
    o->baseVelocity.z = SaturateToInt32(int64_t{own.z} + ScaleFixed(SaturateToInt32(int64_t{other.z} - own.z), k));
    if (InstanceRecord* inst = o->instance.Get()) inst->velocity = FixedVector{0, 0, 0, inst->velocity.w};
  };
  exchange(a, va, vb, ka);
  exchange(b, vb, va, kb);

  if (gSimulationServices.forceFeedbackPlay && ((a->flags | b->flags) & kFlagPlayer)) {
    const bool aIsPlayer = a->flags & kFlagPlayer;
    const FixedVector& own = aIsPlayer ? va : vb;
    const FixedVector& other = aIsPlayer ? vb : va;
    const FixedVector hit{SaturateToInt32(int64_t{other.x} - own.x), SaturateToInt32(int64_t{other.y} - own.y),
                          SaturateToInt32(int64_t{other.z} - own.z), 0};
    gSimulationServices.forceFeedbackPlay(ImpactDirection(hit, aIsPlayer ? a : b));
  }

  const bool told = (ObjTestFlag18Not19(a) || ObjTestFlag18Not19(b)) && !IsObjectClass7Type267(a) &&
                    !IsObjectClass7Type267(b);
  if (told) {
    if (!Raise(pass, kRamAttackedSecondRaise, b, "AttackedBy", 2, IdOf(a), 0, 0, a, b)) return false;
    if (!Raise(pass, kRamAttackedFirstRaise, a, "AttackedBy", 2, IdOf(b), 0, 0, a, b)) return false;
  }

  const int64_t ta = 2 * int64_t{ObjGetMaxHull(a)} + ObjGetShield(a);
  const int64_t tb = 2 * int64_t{ObjGetMaxHull(b)} + ObjGetShield(b);
  int64_t damageA, damageB;
  if (IsPlanet(a) || IsPlanet(b)) {
    damageA = damageB = std::max(ta, tb);
  } else {
    int64_t m = std::min(ta, tb);
    if (m == 0) m = std::max(ta, tb);
    const int64_t base = m * impact / 100000;
    auto share = [m, base](const SpaceObject* o) { return IsShip(o) ? std::max(m / 50, base) : std::max<int64_t>(100, base); };
    damageA = share(a);
    damageB = share(b);
  }
  const int32_t da = SaturateToInt32(damageA), db = SaturateToInt32(damageB);
  if (told) {
    if (IsShip(a) && !Raise(pass, kRamDamageFirstRaise, a, "MakeDamage", 2, da, 1, 0, a, b)) return false;
    if (IsShip(b) && !Raise(pass, kRamDamageSecondRaise, b, "MakeDamage", 2, db, 1, 0, a, b)) return false;
  }
  auto pendingAsteroid = [](const SpaceObject* o) {
    return o->objClass == kClassAsteroid && (o->flags2 & kFlag2AsteroidPending);
  };
  if (!pendingAsteroid(a) && !pendingAsteroid(b)) {
    DamageObject(a, b, da, -1);
    DamageObject(b, a, db, -1);
  }
  for (SpaceObject* o : {a, b}) {
    for (int i = 0; i < 3; ++i) o->angles[i] = o->savedAngles[i];
    InstanceRecord* inst = o->instance.Get();
    if (!inst) continue;
    const FixedVector saved = o->savedPosition;
    inst->position = FixedVector{saved.x, saved.y, saved.z, inst->position.w};
    MatrixFromAngles(&inst->matrix, static_cast<uint32_t>(o->angles[0]), static_cast<uint32_t>(o->angles[1]),
                     static_cast<uint32_t>(o->angles[2]));
  }
  return true;
}

// Hit damage done by `a` to `b`, when `a` is a flagged missile or a shot.
bool HitDamage(const Pass& pass, SpaceObject* a, SpaceObject* b) {
  SpaceObject* attacker;
  if (IsFlaggedMissile(a)) {
    const int64_t damage = int64_t{ObjGetShield(a)} * (95 + GameRand() * 6 / 32768) / 100;
    DamageObject(b, a, SaturateToInt32(damage), -1);
    attacker = Launcher(a);
  } else if (IsShot(a)) {
    const ObjectTypeRecord* row = TypeRow(kClassBullet, a->subtype);
    const BulletType type = row ? row->bullet : BulletType{};
    int32_t damageA = type.energy, damageB = type.value1;
    if (type.flags & (kBulletFlagBeam | kBulletFlagArc)) {
      // Beams and arcs deal their damage over their lifetime, a frame's share at a time.
      const auto step = static_cast<int32_t>(std::min<int64_t>(FrameStepMs(), type.lifetime));
      damageA = InterpolateClamped(type.lifetime, 0, step, 0, damageA);
      damageB = InterpolateClamped(type.lifetime, 0, step, 0, damageB);
    } else if ((type.flags & kBulletFlagCarried) && a->ext) {
      damageA = SaturateToInt32(int64_t{damageA} + static_cast<const BulletExt*>(a->ext)->charge);
    }
    DamageObject(b, a, damageA, damageB);
    if (type.flags & kBulletFlagStartsTimer) ShipStartTypeTimer(b, a->subtype);
    if (type.flags & kBulletFlagDrainsEnergy) ShipDrainShotEnergy(b, a->subtype);
    if (type.flags & kBulletFlagUpdatesRatio) ShipUpdateRatio(b, a->subtype);
    attacker = Shooter(a);
  } else {
    return true;
  }
  if (!Raise(pass, kHitAttackedRaise, b, "AttackedBy", 2, IdOf(attacker), IdOf(a), 0, a, b)) return false;
  if ((a->flags2 & kFlag2Counted) && !(a->flags2 & kFlag2CountedAlready)) {
    if (UniverseBlock* u = gUniverse) {
      // The hit counters follow the fired counters in the statistics words.
      if (IsShot(a)) ++u->statWords[0];
      else if (!IsShot(b)) ++u->statWords[1];
    }
    b->flags2 |= kFlag2CountedHit;
    a->flags2 |= kFlag2CountedAlready;
  }
  b->flags2 |= kFlag2HitThisFrame;
  return true;
}

bool Dies(const SpaceObject* o) {
  if (IsShot(o)) {
    const bool lasting = ShotFlags(o) & (kBulletFlagBeam | kBulletFlagArc | kBulletFlagGrowing);
    return !lasting || (o->flags & kFlagDiesOnImpact);
  }
  return o->objClass == kClassMissile || o->hull == 0 || (o->flags & kFlagDiesOnImpact);
}

// The destruction of `o` by its contact with `other`; false when the pass must end.
bool Destroy(const Pass& pass, SpaceObject* o, SpaceObject* other, SpaceObject* a, SpaceObject* b) {
  if (!Dies(o) || (o->flags & kFlagRemoving)) return true;
  {
    EventRaise rock(kDestroyRockRaise, {a, b, pass.sector});
    if (CreateRockIfHeld(rock, o) && (!rock.AllKept() || !pass.HoldsBoth(a, b))) return false;
  }
  int32_t cause = kKillByCollision;
  SpaceObject* killer = other;
  if (IsShot(other)) {
    cause = kKillByShot;
    killer = Shooter(other);
  } else if (IsFlaggedMissile(other)) {
    cause = kKillByMissile;
    killer = Launcher(other);
  }
  if (o->scriptId != 0) return Raise(pass, kDestroyKillRaise, o, "KilledBy", 3, cause, IdOf(killer), IdOf(other), a, b);
  return Kill(pass, o, cause, killer, a, b);
}

bool IsCatcher(const SpaceObject* o) {
  return IsShip(o) || o->objClass == kClassSector || o->objClass == kClassGate || (o->flags & kFlagContainer);
}

// One contact; false when the pass must end.
bool Contact(const Pass& pass, SpaceObject* a, SpaceObject* b) {
  ++gChanges;
  const bool aWare = ObjIsWareObject(a), bWare = ObjIsWareObject(b);
  if ((IsCatcher(a) && bWare) || (IsCatcher(b) && aWare)) {
    SpaceObject* catcher = (IsCatcher(a) && !aWare) ? a : b;
    SpaceObject* ware = catcher == a ? b : a;
    {
      EventRaise rock(kCatchRockRaise, {a, b, pass.sector});
      if (CreateRockIfHeld(rock, ware) && (!rock.AllKept() || !pass.HoldsBoth(a, b))) return false;
    }
    if (catcher->scriptId != 0) {
      EventRaise raise(kCatchWareRaise, {a, b, pass.sector});
      RaiseObjectEventForResult(raise, catcher, "CatchWare", catcher->id, 1, IdOf(ware));
      if (!raise.AllKept() || !pass.HoldsBoth(a, b)) return false;
      if (ValueIsTrue(&catcher->scriptValue)) return true;
    }
  }
  if ((IsShot(a) && Shooter(a) == b) || (IsShot(b) && Shooter(b) == a)) return true;

  if (!HitDamage(pass, a, b) || !HitDamage(pass, b, a)) return false;
  const bool rams = !IsShot(a) && !IsShot(b) && a->objClass != kClassMissile && b->objClass != kClassMissile;
  if (rams && !Ram(pass, a, b)) return false;

  return Destroy(pass, a, b, a, b) && Destroy(pass, b, a, a, b);
}

// After a contact of the pair (a, b) in list order: the inner walk stops when A is out.
PairEnd AfterContact(const Pass& pass, bool goOn, const SpaceObject* a) {
  if (!goOn) return PairEnd::kEndPass;
  if (!pass.Holds(a) || (a->flags & kLeftPassMask)) return PairEnd::kStopInner;
  return PairEnd::kNext;
}

int64_t InstanceDistance(const InstanceRecord* a, const InstanceRecord* b) {
  const FixedVector& p = a->position;
  const FixedVector& q = b->position;
  const double dx = double(p.x) - q.x, dy = double(p.y) - q.y, dz = double(p.z) - q.z;
  return std::llround(std::sqrt(dx * dx + dy * dy + dz * dz));
}

PairEnd ShotCase(const Pass& pass, SpaceObject* a, SpaceObject* b, int64_t reach) {
  SpaceObject* shot = IsShot(a) ? a : b;
  SpaceObject* target = shot == a ? b : a;
  SpaceObject* shooter = Shooter(shot);
  if (target == shooter || IsPlanet(target)) return PairEnd::kNext;
  const bool flaggedMissile = IsFlaggedMissile(target);
  if (flaggedMissile && Launcher(target) == shooter && !(target->flags2 & kFlag2Counted)) return PairEnd::kNext;
  InstanceRecord* inst = shot->instance.Get();
  InstanceRecord* targetInst = target->instance.Get();
  if (!inst || !targetInst || InstanceDistance(inst, targetInst) > reach) return PairEnd::kNext;

  const uint32_t flags = ShotFlags(shot);
  auto* ext = static_cast<BulletExt*>(shot->ext);
  const bool replaced = !(flags & (kBulletFlagBeam | kBulletFlagArc)) && ext;
  const FixedMatrix world = inst->worldMatrix;
  if (replaced) inst->worldMatrix = ext->lastTransform;
  const int32_t targetSize = flaggedMissile ? target->radius : 0;
  const bool hit = (flags & (kBulletFlagArc | kBulletFlagGrowing))
                       ? gSimulationServices.instCollideWith(targetInst, inst, targetSize, shot->radius) > 0
                       : gSimulationServices.instCollide(inst, targetInst, shot->radius, targetSize);
  if (!hit) {
    if (replaced) inst->worldMatrix = world;
    return PairEnd::kNext;
  }
  if (replaced) inst->matrix = ext->lastTransform;
  if (ext) ObjRelativeTransform(shot, target, &ext->hitPoint);
  return AfterContact(pass, Contact(pass, a, b), a);
}

// How far `other` lies from the planet's surface: false when either has no instance.
bool MeasurePlanetReach(const SpaceObject* planet, const SpaceObject* other, int64_t* limit, int64_t* distance) {
  const InstanceRecord* planetInst = planet->instance.Get();
  const InstanceRecord* otherInst = other->instance.Get();
  if (!planetInst || !otherInst) return false;
  int64_t radius = planet->radius;
  const int32_t bodyRadius = GetBodyDataField(planetInst->bodyId);
  if (bodyRadius > 0) radius = bodyRadius;
  *limit = other->radius / 10 + radius;
  // Planets sit in a space scaled down tenfold.
  const FixedVector& p = otherInst->position;
  const FixedVector scaled{p.x / 10, p.y / 10, p.z / 10, 0};
  *distance = GetDistance(&scaled, &planetInst->position);
  return true;
}

PairEnd PlanetCase(const Pass& pass, SpaceObject* a, SpaceObject* b) {
  SpaceObject* planet = IsPlanet(a) ? a : b;
  SpaceObject* other = planet == a ? b : a;
  if (other->objClass == kClassSpecial || IsPlanet(other)) return PairEnd::kNext;
  int64_t limit = 0, distance = 0;
  if (!MeasurePlanetReach(planet, other, &limit, &distance)) return PairEnd::kNext;

  if (distance <= limit) {
    planet->flags2 |= kFlag2Contact;
    other->flags2 |= kFlag2Contact;
    if (other->flags2 & kFlag2NoEffect) return PairEnd::kNext;
    return AfterContact(pass, Contact(pass, planet, other), a);
  }
  if (distance >= limit + kHeatBand || IsShot(other)) return PairEnd::kNext;

  if (other->flags & kFlagPlayer) {
    EventRaise raise(kPlanetNoticeRaise, {a, b, pass.sector});
    RaiseScriptIdEvent(raise, kGlobalScriptId, "NotifyPlanetCollision");
    if (!raise.AllKept() || !pass.HoldsBoth(a, b)) return PairEnd::kEndPass;
    // The heat is that of where the ship lies now: a handler may have moved it (or the planet),
    // out of the band or into it deeper, or given either another model.
    if (!MeasurePlanetReach(planet, other, &limit, &distance)) return PairEnd::kNext;
    if (distance <= limit || distance >= limit + kHeatBand) return PairEnd::kNext;
  }
  // Heat damage on FrameStep frames in 200, scaled to a frame of at least 200 ms.
  const int64_t step = FrameStepMs();
  if (step <= RandomBelow16(200)) return PairEnd::kNext;
  const int64_t k = (limit - distance + kHeatBand) / 5000;
  const int64_t damage = int64_t{MulDiv(ObjGetMaxHull(other), SaturateToInt32(k * k), 22500)} * std::max<int64_t>(step, 200) / 1000;
  if (damage < 1) return PairEnd::kNext;
  const int32_t heat = SaturateToInt32(damage);
  if (IsShip(other) && ObjTestFlag18Not19(other) && !IsObjectClass7Type267(other) &&
      !Raise(pass, kPlanetHeatRaise, other, "MakeDamage", 2, heat, 0, 0, a, b)) {
    return PairEnd::kEndPass;
  }
  ++gChanges;
  DamageObject(other, planet, heat, -1);
  if (other->hull == 0 && !(other->flags & kFlagRemoving)) {
    if (other->scriptId != 0) {
      if (!Raise(pass, kPlanetKillRaise, other, "KilledBy", 3, kKillByCollision, IdOf(planet), 0, a, b)) {
        return PairEnd::kEndPass;
      }
    } else if (!Kill(pass, other, kKillByCollision, planet, a, b)) {
      return PairEnd::kEndPass;
    }
  }
  return AfterContact(pass, true, a);
}

// The sphere case; `handled` tells whether the pair was a sphere contact.
PairEnd SphereCase(const Pass& pass, SpaceObject* sphere, SpaceObject* other, bool* handled) {
  *handled = false;
  if (!IsShip(other) || !sphere->instance || !other->instance) return PairEnd::kNext;
  if (ObjectDistance(sphere, other) < sphere->radius) return PairEnd::kNext;
  *handled = true;
  sphere->flags2 |= kFlag2Contact;
  other->flags2 |= kFlag2Contact;
  if ((other->flags2 & kFlag2NoEffect) || !sphere->parent) return PairEnd::kNext;
  return Contact(pass, sphere, other) ? PairEnd::kNext : PairEnd::kEndPass;
}

// Where an object's model lies: a handler that moved the object, or gave it another model,
// changed it.
struct Whereabouts {
  const InstanceRecord* instance;
  int32_t x, y, z;
  bool operator==(const Whereabouts&) const = default;
};

Whereabouts WhereIs(const SpaceObject* o) {
  const InstanceRecord* inst = o->instance.Get();
  return inst ? Whereabouts{inst, inst->position.x, inst->position.y, inst->position.z} : Whereabouts{};
}

// A docking event on the ship of the pair (a, b); false when the pass must end. The pair's
// threats are weighed after it at `distance`: measured again when a handler moved either object.
bool RaiseDockingEvent(const Pass& pass, const RaiseSite& site, SpaceObject* ship, const char* name,
                       const SpaceObject* container, SpaceObject* a, SpaceObject* b, int32_t* distance) {
  const Whereabouts wasA = WhereIs(a), wasB = WhereIs(b);
  if (!Raise(pass, site, ship, name, 1, IdOf(container), 0, 0, a, b)) return false;
  if (!(WhereIs(a) == wasA) || !(WhereIs(b) == wasB)) *distance = ObjectDistance(a, b);
  return true;
}

// A ship reaching a gate or a container.
bool Docking(const Pass& pass, SpaceObject* a, SpaceObject* b, int32_t* distance) {
  SpaceObject* ship = nullptr;
  SpaceObject* container = nullptr;
  if (IsShip(a) && (b->flags & kFlagContainer)) {
    ship = a;
    container = b;
  } else if (IsShip(b) && (a->flags & kFlagContainer)) {
    ship = b;
    container = a;
  } else {
    return true;
  }
  if (container->objClass == kClassGate) {
    if (container->subtype == 4 || (container->subtype >= 15 && container->subtype <= 20)) return true;
    const int32_t near = gSimulationServices.dockingProximity(ship, container, *distance);
    if (near == 3 && !RaiseDockingEvent(pass, kCanWarpRaise, ship, "CanWarp", container, a, b, distance)) return false;
    if (near == 2 && ((ship->flags & kFlagPlayer) || ObjTestFlag18Not19(ship))) container->flags |= kFlagGuideLights;
    if (near >= 1) container->flags |= kFlagShipNear;
    return true;
  }
  const int32_t near = gSimulationServices.dockingProximity(ship, container, *distance);
  if (near >= 1) container->flags |= kFlagShipNear;
  if (near == 2 && ship->speed <= GetObjectMaxSpeedQuarterMin(ship) && !ObjIsHostile(container, ship)) {
    return RaiseDockingEvent(pass, kCanLandRaise, ship, "CanLand", container, a, b, distance);
  }
  return true;
}

void RecordThreatOfRows(size_t shipRow, SpaceObject* ship, size_t obstacleRow, SpaceObject* obstacle, int32_t distance);

// The pair (a, b) at rows i and j of the walk's copy.
PairEnd TestPair(const Pass& pass, SpaceObject* a, SpaceObject* b, size_t i, size_t j) {
  const int64_t reach = int64_t{a->radius} + b->radius;
  if (IsShot(a) || IsShot(b)) return ShotCase(pass, a, b, reach);
  if (IsPlanet(a) || IsPlanet(b)) return PlanetCase(pass, a, b);
  if (IsSphere(a) || IsSphere(b)) {
    bool handled = false;
    const PairEnd end = IsSphere(a) ? SphereCase(pass, a, b, &handled) : SphereCase(pass, b, a, &handled);
    if (end == PairEnd::kEndPass) return end;
    if (!handled) return PairEnd::kNext;
    if (AfterContact(pass, true, a) == PairEnd::kStopInner) return PairEnd::kStopInner;
  }
  if (a->objClass == kClassSpecial && b->objClass == kClassSpecial) return PairEnd::kNext;
  InstanceRecord* instA = a->instance.Get();
  InstanceRecord* instB = b->instance.Get();
  if (!instA || !instB) return PairEnd::kNext;
  const bool ship = IsShip(a) || IsShip(b);
  if (ship && MaxAbsDifference(instA->position, instB->position) > reach * 3 + kBoxMargin) {
    return PairEnd::kNext;
  }

  int32_t distance = ObjectDistance(a, b);
  if (distance <= (reach * kSphereSlack + 0x8000) >> 16 && !ObjPairIgnoresCollision(a, b)) {
    a->flags2 |= kFlag2Near;
    b->flags2 |= kFlag2Near;
    const int32_t sizeA = IsFlaggedMissile(a) ? a->radius : 0, sizeB = IsFlaggedMissile(b) ? b->radius : 0;
    if (gSimulationServices.instCollideWith(instA, instB, sizeA, sizeB) > 0) {
      a->flags2 |= kFlag2Contact;
      b->flags2 |= kFlag2Contact;
      if (!((a->flags2 | b->flags2) & kFlag2NoEffect)) {
        const PairEnd end = AfterContact(pass, Contact(pass, a, b), a);
        if (end != PairEnd::kNext || !pass.Holds(b) || (b->flags & kLeftPassMask)) return end;
      }
    }
  }
  if (!ship) return PairEnd::kNext;
  if (!Docking(pass, a, b, &distance)) return PairEnd::kEndPass;
  if (gSimulationServices.recordCollisionThreat) {
    if (IsShip(a) && !(a->flags & kFlagNoThreats)) RecordThreatOfRows(i, a, j, b, distance);
    if (IsShip(b) && !(b->flags & kFlagNoThreats)) RecordThreatOfRows(j, b, i, a, distance);
  }
  return PairEnd::kNext;
}

// The pair walk keeps a flat copy of what decides whether a pair can act (position, radius and the
// kind of test the pair gets) in list order, in columns, so the many pairs that cannot act cost no
// visit to either object or its instance. The copy is refreshed for the two objects of every pair
// that was tested in full, and rebuilt from the list when script code ran or the list changed
// around the walk; pairs are tested in list order, exactly as a walk over the list itself would.
// Positions and radii are held as doubles, which hold every sum the tests form exactly.
//
// How far apart (largest axis distance of the instance positions) two objects can lie and still
// have a pair test act on them, by the first case of TestPair the pair falls into:
// - an object without an instance: never (every case needs both instances);
// - a shot: the shot case acts only within the sum of the radii of the rounded distance, so within
//   that sum plus one on every axis;
// - a planet or a containment sphere: at any range (the heat band of a planet, a ship outside a
//   sphere);
// - a ship: the box test, three times the sum of the radii plus the margin;
// - any other pair acts only within the sphere test's reach, 1 % past the radii (the root is taken
//   in single precision: 2 % and a few units more cover its rounding), or at a distance too large
//   for a word, where the distance wraps to the lowest word and passes the test.
enum RowKind : uint8_t { kRowNever, kRowShot, kRowAll, kRowShip, kRowOther };

constexpr double kSphereReachBound = 1.02;
constexpr double kSphereReachUnits = 1024;
// At or beyond this largest axis distance the single-precision distance may reach 2^31 (the
// distance is at most the axis distance times the root of 3).
constexpr double kWrappingDistance = 1.2e9;

// `inst` is the object's instance, as its reference answers now.
RowKind KindOf(const SpaceObject* o, const InstanceRecord* inst) {
  if (!inst) return kRowNever;
  if (IsShot(o)) return kRowShot;
  if (IsPlanet(o) || IsSphere(o)) return kRowAll;
  return IsShip(o) ? kRowShip : kRowOther;
}

// The largest axis distance at which a pair of these kinds and radii may still act; the pair of
// two other objects also acts at kWrappingDistance and beyond.
double PairReach(uint8_t ki, double ri, uint8_t kj, double rj) {
  const double inf = std::numeric_limits<double>::infinity();
  if (ki == kRowNever || kj == kRowNever) return -inf;
  if (ki == kRowShot || kj == kRowShot) return ri + rj + 1;
  if (ki == kRowAll || kj == kRowAll) return inf;
  if (ki == kRowShip || kj == kRowShip) return 3 * ri + 3 * rj + double(kBoxMargin);
  return kSphereReachBound * (ri + rj) + kSphereReachUnits;
}

// With `slack`, whether the pair may act once the two rows have moved toward or away from each
// other by up to `slack` along every axis.
bool PairMayAct(uint8_t ki, double ri, uint8_t kj, double rj, double d, double slack = 0) {
  return !(d - slack > PairReach(ki, ri, kj, rj)) ||
         (ki == kRowOther && kj == kRowOther && d + slack >= kWrappingDistance);
}

struct PairColumns {
  std::vector<SpaceObject*> object;
  std::vector<double> x, y, z, r;
  std::vector<uint8_t> kind;
  // What else the pair tests read of each row, filled when first asked for after the objects may
  // have changed (factsStamp behind gFactsEpoch).
  struct Facts {
    CourseReach course;  // what the course test's far-pair filter reads
    // A ship that takes part, holds nothing, is held by nothing, is no container and lacks the
    // apart flag: with another such ship, the pair is decided by the box, sphere and course
    // tests alone.
    bool plainShip;
    bool recordsThreats;  // a ship without the no-threats flag
    // As the ship of a pair: beyond this distance the far-pair filter clears it from any row's
    // object (while gCourseBound holds).
    double clearBeyond;
    // The same as a squared distance of the copy's positions, padded past the rounding of the
    // distance's root: a pair at least this far apart is beyond clearBeyond.
    double clearSquared;
  };
  std::vector<Facts> facts;
  std::vector<uint64_t> factsStamp;

  // Answers how the row changed: not at all, in its position only, or in its radius or kind.
  enum Change { kSame, kMoved, kReshaped };
  Change Set(size_t k, SpaceObject* o) { return Set(k, o, o->instance.Get()); }
  Change Set(size_t k, SpaceObject* o, const InstanceRecord* inst) {
    const RowKind rowKind = KindOf(o, inst);
    const double px = inst ? inst->position.x : 0;
    const double py = inst ? inst->position.y : 0;
    const double pz = inst ? inst->position.z : 0;
    const double radius = o->radius;
    const bool reshaped = object[k] != o || kind[k] != rowKind || r[k] != radius;
    const bool moved = x[k] != px || y[k] != py || z[k] != pz;
    object[k] = o;
    kind[k] = rowKind;
    x[k] = px;
    y[k] = py;
    z[k] = pz;
    r[k] = radius;
    return reshaped ? kReshaped : moved ? kMoved : kSame;
  }
  // With `keepStamps` false every row's facts are old.
  void Resize(size_t n, bool keepStamps = false) {
    object.resize(n);
    x.resize(n);
    y.resize(n);
    z.resize(n);
    r.resize(n);
    kind.resize(n);
    facts.resize(n);
    if (keepStamps) factsStamp.resize(n, 0);
    else factsStamp.assign(n, 0);
  }
  size_t size() const { return object.size(); }
  double AxisDistance(size_t i, size_t j) const {
    return std::max({std::fabs(x[i] - x[j]), std::fabs(y[i] - y[j]), std::fabs(z[i] - z[j])});
  }
  bool MayAct(size_t i, size_t j, double slack = 0) const {
    return PairMayAct(kind[i], r[i], kind[j], r[j], AxisDistance(i, j), slack);
  }
};

PairColumns gPairs;

// Whether the pair walk finds a row's partners through the grid index below (the usual case) or
// is the plain walk over the list itself, with no copy.
bool gPlainPairScan = false;

// A grid index over the rows that act only within a bounded reach. The rows are kept sorted by
// (cell of x and z, y, row), each entry holding what the reach test reads, so the test runs over
// contiguous memory; the rows that act at any range are listed apart in list order. A row farther
// from row i along any axis than the largest reach row i has with any row is rejected whatever its
// other coordinates, so row i's partners lie in the few cells its reach spans, within a y range of
// each. Kept up to date row by row as the walk refreshes the copy; rebuilt when a row's radius or
// kind changes.
struct GridIndex {
  struct Entry {
    int64_t cell;
    double y;
    uint32_t row;
    uint8_t kind;
    double x, z, r;
    bool operator<(const Entry& o) const { return cell != o.cell ? cell < o.cell : y != o.y ? y < o.y : row < o.row; }
  };
  std::vector<Entry> entries;
  std::vector<uint32_t> unbounded;
  // The largest radius of each kind of bounded row (-inf when none): with it a row's largest reach.
  double widest[5] = {};
  // The box around the other objects, for the pairs of them at wrapping distance.
  double low[3] = {}, high[3] = {};
  double cellWidth = 1;
  bool stale = true;
  // Where each cell's entries begin, for the cells that hold any; redone after a row changes cell.
  std::vector<std::pair<int64_t, size_t>> cells;
  bool cellsStale = true;
  std::vector<uint8_t> seen;  // Resort's record of the rows met

  static bool Bounded(uint8_t kind) { return kind == kRowShot || kind == kRowShip || kind == kRowOther; }
  int64_t Slot(double v) const {
    constexpr double kMost = double(int64_t{1} << 30);
    return static_cast<int64_t>(std::clamp(std::floor(v / cellWidth), -kMost, kMost));
  }
  // Cells of x in the high half, of z in the low: the order is that of (x slot, z slot).
  static int64_t CellOf(int64_t sx, int64_t sz) { return sx * (int64_t{1} << 33) + sz; }
  Entry EntryOf(size_t k, double x, double y, double z) const {
    return {CellOf(Slot(x), Slot(z)), y, static_cast<uint32_t>(k), gPairs.kind[k], x, z, gPairs.r[k]};
  }

  // The largest reach row i has with any bounded row.
  double Band(size_t i) const {
    double band = -std::numeric_limits<double>::infinity();
    for (uint8_t k : {kRowShot, kRowShip, kRowOther}) {
      if (widest[k] > -std::numeric_limits<double>::infinity()) {
        band = std::max(band, PairReach(gPairs.kind[i], gPairs.r[i], k, widest[k]));
      }
    }
    return band;
  }

  void Build() {
    const double inf = std::numeric_limits<double>::infinity();
    unbounded.clear();
    for (double& w : widest) w = -inf;
    for (int a = 0; a < 3; ++a) low[a] = inf, high[a] = -inf;
    size_t bounded = 0;
    for (size_t k = 0; k < gPairs.size(); ++k) {
      const uint8_t kind = gPairs.kind[k];
      if (kind == kRowAll) unbounded.push_back(static_cast<uint32_t>(k));
      if (!Bounded(kind)) continue;
      ++bounded;
      widest[kind] = std::max(widest[kind], gPairs.r[k]);
      if (kind == kRowOther) Stretch(k);
    }
    // A cell as wide as the reach of the widest rows of the same kind: a query spans two or
    // three cells per axis, and the sweep, which looks only forward in the cells' order, scans
    // about one and a half times the area the reach covers.
    double width = 1;
    for (uint8_t k : {kRowShot, kRowShip, kRowOther}) {
      if (widest[k] > -inf) width = std::max(width, PairReach(k, widest[k], k, widest[k]));
    }
    cellWidth = width;
    if (!Resort(bounded)) {
      entries.clear();
      for (size_t k = 0; k < gPairs.size(); ++k) {
        if (Bounded(gPairs.kind[k])) entries.push_back(EntryOf(k, gPairs.x[k], gPairs.y[k], gPairs.z[k]));
      }
      std::sort(entries.begin(), entries.end());
    }
    stale = false;
    cellsStale = true;
  }

  void Stretch(size_t k) {
    const double p[3] = {gPairs.x[k], gPairs.y[k], gPairs.z[k]};
    for (int a = 0; a < 3; ++a) low[a] = std::min(low[a], p[a]), high[a] = std::max(high[a], p[a]);
  }

  // From one frame to the next the rows keep their order in the list and barely move: the last
  // order, refilled with the rows' new values, is nearly sorted, and an insertion sort settles it
  // in about one pass. False (the entries to be made afresh) when the bounded rows are not the
  // same ones, or the order has changed too much for that to pay.
  bool Resort(size_t bounded) {
    const size_t n = gPairs.size();
    if (entries.size() != bounded) return false;
    seen.assign(n, 0);
    for (Entry& e : entries) {
      if (e.row >= n || seen[e.row] || !Bounded(gPairs.kind[e.row])) return false;
      seen[e.row] = 1;
      e = EntryOf(e.row, gPairs.x[e.row], gPairs.y[e.row], gPairs.z[e.row]);
    }
    size_t shifts = 0;
    const size_t most = 8 * entries.size() + 64;
    for (size_t e = 1; e < entries.size(); ++e) {
      const Entry value = entries[e];
      size_t k = e;
      for (; k > 0 && value < entries[k - 1] && shifts < most; --k, ++shifts) entries[k] = entries[k - 1];
      entries[k] = value;
      if (shifts >= most) return false;
    }
    return true;
  }

  void FindCells() {
    cells.clear();
    for (size_t e = 0; e < entries.size(); ++e) {
      if (cells.empty() || cells.back().first != entries[e].cell) cells.emplace_back(entries[e].cell, e);
    }
    cellsStale = false;
  }

  // Row k, bounded, moved from (oldX, oldY, oldZ).
  void Move(size_t k, double oldX, double oldY, double oldZ) {
    if (stale || !Bounded(gPairs.kind[k])) return;
    if (gPairs.kind[k] == kRowOther) Stretch(k);
    const Entry from = EntryOf(k, oldX, oldY, oldZ), to = EntryOf(k, gPairs.x[k], gPairs.y[k], gPairs.z[k]);
    auto at = std::lower_bound(entries.begin(), entries.end(), from);
    if (at == entries.end() || at->cell != from.cell || at->y != from.y || at->row != from.row) {
      stale = true;
      return;
    }
    if (from.cell != to.cell) cellsStale = true;
    auto place = std::lower_bound(entries.begin(), entries.end(), to);
    if (place > at) {
      std::rotate(at, at + 1, place);
      *(place - 1) = to;
    } else {
      std::rotate(place, at, at + 1);
      *place = to;
    }
  }

  // Whether an other object at row i may have an other object at wrapping distance (or will
  // have, once rows have moved by up to `slack` toward or away from each other).
  bool MayWrap(size_t i, double slack = 0) const {
    if (gPairs.kind[i] != kRowOther) return false;
    const double p[3] = {gPairs.x[i], gPairs.y[i], gPairs.z[i]};
    for (int a = 0; a < 3; ++a) {
      if (p[a] - low[a] + slack >= kWrappingDistance || high[a] - p[a] + slack >= kWrappingDistance) return true;
    }
    return false;
  }

  // Every row from `from` on that may act with row i, in ascending order, into `out`.
  void Partners(size_t i, size_t from, std::vector<uint32_t>* out) {
    if (stale) Build();
    if (cellsStale) FindCells();
    out->clear();
    const uint8_t ki = gPairs.kind[i];
    const double ax = gPairs.x[i], ay = gPairs.y[i], az = gPairs.z[i], ri = gPairs.r[i];
    // Padded well beyond any rounding of the sums: the reach test itself decides each row.
    const double band = Band(i) * (1 + 1e-9) + 1;
    const int64_t firstX = Slot(ax - band), lastX = Slot(ax + band);
    const int64_t firstZ = Slot(az - band), lastZ = Slot(az + band);
    if (SearchedAlone(i, band)) {
      // Far apart in a huge sector, or radii far apart in size: every later row is weighed on its
      // own.
      for (size_t j = from; j < gPairs.size(); ++j) {
        if (gPairs.MayAct(i, j)) out->push_back(static_cast<uint32_t>(j));
      }
      return;
    }
    if (band >= 0) {
      for (int64_t sx = firstX; sx <= lastX; ++sx) {
        for (auto c = std::lower_bound(cells.begin(), cells.end(), std::pair<int64_t, size_t>{CellOf(sx, firstZ), 0});
             c != cells.end() && c->first <= CellOf(sx, lastZ); ++c) {
          const auto begin = entries.begin() + static_cast<ptrdiff_t>(c->second);
          const auto end =
              c + 1 == cells.end() ? entries.end() : entries.begin() + static_cast<ptrdiff_t>((c + 1)->second);
          const Entry lowest{c->first, ay - band, 0, 0, 0, 0, 0};
          auto it = std::lower_bound(begin, end, lowest);
          auto stop = it;
          while (stop != end && stop->y <= ay + band) ++stop;
          // Every entry is written and kept only when it may act: which ones do follows no
          // pattern the processor could guess.
          size_t count = out->size();
          out->resize(count + static_cast<size_t>(stop - it));
          uint32_t* rows = out->data();
          for (; it != stop; ++it) {
            const double d = std::max({std::fabs(ax - it->x), std::fabs(ay - it->y), std::fabs(az - it->z)});
            rows[count] = it->row;
            count += static_cast<size_t>(it->row >= from) & static_cast<size_t>(PairMayAct(ki, ri, it->kind, it->r, d));
          }
          out->resize(count);
        }
      }
    }
    for (uint32_t k : unbounded) {
      if (k >= from) out->push_back(k);
    }
    std::sort(out->begin(), out->end());
  }
  // Every row's later partners at once, made in one sweep over the cells right after a build:
  // sweepRows[sweepStart[i] .. sweepStart[i + 1]) are row i's partners after it, ascending. Good
  // while the copy is the one it was made of (sweepVersion); Partners answers row by row after.
  std::vector<uint32_t> sweepStart, sweepRows;
  std::vector<std::pair<uint32_t, uint32_t>> sweepPairs;
  std::vector<uint8_t> alone;  // rows weighed against every row, as Partners does for them
  std::vector<double> bands;   // each entry's padded band
  uint64_t sweepVersion = 0;
  size_t sweepCursor = 0;  // NextUnrejected's place in sweepRows

  // Whether row i's band spans too many cells (or none) for the grid to narrow its partners.
  bool SearchedAlone(size_t i, double band, double slack = 0) const {
    constexpr int64_t kMostCells = 64;
    const double ax = gPairs.x[i], az = gPairs.z[i];
    return MayWrap(i, slack) || (band >= 0 && (Slot(ax + band) - Slot(ax - band) > kMostCells ||
                                        Slot(az + band) - Slot(az - band) > kMostCells));
  }

  // The rows as the last sweep found them: its lists hold, with its slack, for as long as the
  // rows are the same objects of the same kinds and radii, and none has moved by more than half
  // the slack along any axis.
  struct Anchor {
    const SpaceObject* object;
    double x, y, z, r;
    uint8_t kind;
  };
  std::vector<Anchor> anchors;
  double slack = 0;

  // Whether row k is where the last sweep found it, as far as its lists care.
  bool Anchored(size_t k) const {
    const Anchor& a = anchors[k];
    const double half = slack / 2;
    return !(a.object != gPairs.object[k] || a.kind != gPairs.kind[k] || a.r != gPairs.r[k] ||
             std::fabs(a.x - gPairs.x[k]) > half || std::fabs(a.y - gPairs.y[k]) > half ||
             std::fabs(a.z - gPairs.z[k]) > half);
  }

  // Whether every row is anchored, weighed row by row as a copy is made (while the rows are at
  // hand) for the copy of anchoredVersion.
  bool anchoring = false;
  bool anchoredHolds = false;
  uint64_t anchoredVersion = 0;
  void BeginAnchoring() { anchoring = sweepVersion != 0; }
  void WeighAnchor(size_t k) {
    if (anchoring) anchoring = k < anchors.size() && Anchored(k);
  }
  void EndAnchoring(uint64_t version) {
    anchoredHolds = anchoring && anchors.size() == gPairs.size();
    anchoredVersion = version;
  }

  bool SweepStillHolds(uint64_t version) const {
    if (anchoredVersion == version) return sweepVersion != 0 && anchoredHolds;
    const size_t n = gPairs.size();
    if (sweepVersion == 0 || anchors.size() != n) return false;
    for (size_t k = 0; k < n; ++k) {
      if (!Anchored(k)) return false;
    }
    return true;
  }

  // The copy of this version is covered by the last sweep's lists, or gets new ones.
  void SweepOrKeep(uint64_t version) {
    if (SweepStillHolds(version)) {
      sweepVersion = version;
      return;
    }
    Sweep(version);
  }

  // Each pair that may act, now or once the rows have moved by up to half the slack each, is met
  // once: from the earlier of its two entries in the grid's order, as its partner lies within
  // that entry's band, in its own cell or a later one.
  void Sweep(uint64_t version) {
    if (stale) Build();
    if (cellsStale) FindCells();
    const size_t n = gPairs.size();
    // Rows move little from one frame to the next: with a slack of a sixteenth of a cell the
    // lists serve many frames, for about an eighth more partners to reject.
    slack = cellWidth / 16;
    sweepPairs.clear();
    alone.assign(n, 0);
    bands.resize(entries.size());
    for (size_t e = 0; e < entries.size(); ++e) {
      const uint32_t row = entries[e].row;
      bands[e] = Band(row) * (1 + 1e-9) + 1 + slack;
      if (SearchedAlone(row, bands[e], slack)) alone[row] = 1;
    }
    for (size_t ci = 0; ci < cells.size(); ++ci) {
      const size_t begin = cells[ci].second, end = ci + 1 == cells.size() ? entries.size() : cells[ci + 1].second;
      const double inf = std::numeric_limits<double>::infinity();
      double lowX = inf, highX = -inf, lowZ = inf, highZ = -inf, band = -inf;
      for (size_t e = begin; e < end; ++e) {
        if (alone[entries[e].row] || bands[e] < 0) continue;
        lowX = std::min(lowX, entries[e].x), highX = std::max(highX, entries[e].x);
        lowZ = std::min(lowZ, entries[e].z), highZ = std::max(highZ, entries[e].z);
        band = std::max(band, bands[e]);
      }
      if (band < 0) continue;
      const int64_t firstZ = Slot(lowZ - band), lastZ = Slot(highZ + band);
      for (int64_t sx = Slot(lowX - band); sx <= Slot(highX + band); ++sx) {
        const std::pair<int64_t, size_t> key{std::max(CellOf(sx, firstZ), cells[ci].first), 0};
        for (auto c = std::lower_bound(cells.begin() + static_cast<ptrdiff_t>(ci), cells.end(), key);
             c != cells.end() && c->first <= CellOf(sx, lastZ); ++c) {
          const bool same = c->first == cells[ci].first;
          const auto cellEnd =
              c + 1 == cells.end() ? entries.end() : entries.begin() + static_cast<ptrdiff_t>((c + 1)->second);
          for (size_t e = begin; e < end; ++e) {
            const Entry& a = entries[e];
            if (alone[a.row] || bands[e] < 0) continue;
            const Entry lowest{c->first, a.y - bands[e], 0, 0, 0, 0, 0};
            auto it = same ? entries.begin() + static_cast<ptrdiff_t>(e + 1)
                           : std::lower_bound(entries.begin() + static_cast<ptrdiff_t>(c->second), cellEnd, lowest);
            for (; it != cellEnd && it->y <= a.y + bands[e]; ++it) {
              if (alone[it->row]) continue;
              const double d = std::max({std::fabs(a.x - it->x), std::fabs(a.y - it->y), std::fabs(a.z - it->z)});
              if (PairMayAct(a.kind, a.r, it->kind, it->r, d, slack)) {
                sweepPairs.emplace_back(std::min(a.row, it->row), std::max(a.row, it->row));
              }
            }
          }
        }
      }
    }
    for (size_t i = 0; i < n; ++i) {
      if (!alone[i]) continue;
      for (size_t j = 0; j < n; ++j) {
        if (j == i || (alone[j] && j < i) || !Bounded(gPairs.kind[j])) continue;
        if (gPairs.MayAct(i, j, slack)) sweepPairs.emplace_back(std::min(i, j), std::max(i, j));
      }
    }
    // Bucketed by the earlier row, then each bucket in list order.
    sweepStart.assign(n + 1, 0);
    for (const auto& p : sweepPairs) ++sweepStart[p.first + 1];
    for (size_t i = 0; i < n; ++i) {
      if (!Bounded(gPairs.kind[i])) continue;
      for (auto k = std::upper_bound(unbounded.begin(), unbounded.end(), static_cast<uint32_t>(i));
           k != unbounded.end(); ++k) {
        ++sweepStart[i + 1];
      }
    }
    for (size_t i = 0; i < n; ++i) sweepStart[i + 1] += sweepStart[i];
    sweepRows.resize(sweepStart[n]);
    std::vector<uint32_t> fill(sweepStart.begin(), sweepStart.end() - 1);
    for (const auto& p : sweepPairs) sweepRows[fill[p.first]++] = p.second;
    for (size_t i = 0; i < n; ++i) {
      if (!Bounded(gPairs.kind[i])) continue;
      for (auto k = std::upper_bound(unbounded.begin(), unbounded.end(), static_cast<uint32_t>(i));
           k != unbounded.end(); ++k) {
        sweepRows[fill[i]++] = *k;
      }
      std::sort(sweepRows.begin() + static_cast<ptrdiff_t>(sweepStart[i]),
                sweepRows.begin() + static_cast<ptrdiff_t>(sweepStart[i + 1]));
    }
    sweepVersion = version;
    anchoredVersion = 0;  // weighed against the anchors before these
    anchors.resize(n);
    for (size_t k = 0; k < n; ++k) {
      anchors[k] = {gPairs.object[k], gPairs.x[k], gPairs.y[k], gPairs.z[k], gPairs.r[k], gPairs.kind[k]};
    }
  }
};

GridIndex gGrid;

// Row i's partners from `from` on, as last found: valid while the copy has not changed since.
struct RowPartners {
  size_t row = SIZE_MAX;
  uint64_t version = 0;
  size_t from = 0;
  std::vector<uint32_t> rows;
  size_t next = 0;  // the first of `rows` not yet passed
};
RowPartners gPartners;
uint64_t gCopyVersion = 1;  // bumped by every change of the copy

void RefreshRow(size_t k, SpaceObject* o) {
  const double oldX = gPairs.x[k], oldY = gPairs.y[k], oldZ = gPairs.z[k];
  switch (gPairs.Set(k, o)) {
    case PairColumns::kSame: return;
    case PairColumns::kMoved: gGrid.Move(k, oldX, oldY, oldZ); break;
    case PairColumns::kReshaped: gGrid.stale = true; break;
  }
  ++gCopyVersion;
}

// The rows' facts are good while no object changed: bumped when the copy is made afresh, and
// when a contact, a heat damage or a script event may have changed objects.
uint64_t gFactsEpoch = 1;
uint64_t gFactsChanges = 0;
uint32_t gFactsEvents = 0;
bool gFactsRestricted = false;  // the running pass's sector takes only objects that ask to

// The largest radius and speed share among the rows' facts, made when the walk fills them all;
// false once a row's facts, made again, exceed them.
struct CourseBound {
  bool holds = false;
  int32_t widestRadius = 0;
  double largestShare = 0;
};
CourseBound gCourseBound;

// The least squared offset whose rounded distance (DistanceOfOffsets) surely exceeds `beyond`:
// the root of a float within a few parts in 2^24 of the square, truncated, against the next
// whole distance but one. Zero when every distance that does not wrap exceeds it.
double SquaredPast(double beyond) {
  if (!(beyond >= 0)) return beyond < 0 ? 0 : std::numeric_limits<double>::infinity();
  const double past = std::floor(beyond) + 2;
  return past * past * (1 + 0x1p-20);
}

void SetClearBeyond(PairColumns::Facts* f, double beyond) {
  f->clearBeyond = beyond;
  f->clearSquared = SquaredPast(beyond);
}

PairColumns::Facts MakeFacts(const SpaceObject* o, InstanceRecord* inst) {
  PairColumns::Facts f;
  f.course = CourseReachOf(o, inst);
  const Pass pass{nullptr, gFactsRestricted};
  f.plainShip = IsShip(o) && inst && pass.TakesPart(o) && !(o->flags2 & (kFlag2NoContacts | kFlag2Held)) &&
                !(o->flags & (kFlagApart | kFlagContainer));
  f.recordsThreats = IsShip(o) && !(o->flags & kFlagNoThreats);
  SetClearBeyond(&f, std::numeric_limits<double>::infinity());
  return f;
}

// Each row's clearBeyond from the facts of all rows.
void BoundCourses() {
  CourseBound& b = gCourseBound;
  b.holds = true;
  int32_t widest = std::numeric_limits<int32_t>::min();
  double largest = 0;
  for (const PairColumns::Facts& f : gPairs.facts) {
    widest = std::max(widest, f.course.radius);
    largest = std::max(largest, ObstacleSpeedShare(f.course));
  }
  b.widestRadius = widest;
  b.largestShare = largest;
  for (PairColumns::Facts& f : gPairs.facts) {
    SetClearBeyond(&f, CourseClearBeyond(f.course, b.widestRadius, b.largestShare));
  }
}

// Every fact made before a contact, a heat damage or a script event is old after it.
void SyncFactsEpoch() {
  if (gFactsChanges != gChanges || gFactsEvents != ObjectEventCount()) {
    gFactsChanges = gChanges;
    gFactsEvents = ObjectEventCount();
    ++gFactsEpoch;
  }
}

void RemakeFacts(size_t k, const SpaceObject* o) {
  PairColumns::Facts& f = gPairs.facts[k] = MakeFacts(o, o->instance.Get());
  gPairs.factsStamp[k] = gFactsEpoch;
  CourseBound& b = gCourseBound;
  if (f.course.radius > b.widestRadius || ObstacleSpeedShare(f.course) > b.largestShare) b.holds = false;
  if (b.holds) SetClearBeyond(&f, CourseClearBeyond(f.course, b.widestRadius, b.largestShare));
}

// Row k's facts, when the epoch is known to be in step with the objects: the pair walk syncs it
// after every pair test that ran a contact or an event, and nothing else in the walk changes them.
inline const PairColumns::Facts& SyncedFactsOf(size_t k, const SpaceObject* o) {
  if (gPairs.factsStamp[k] != gFactsEpoch) [[unlikely]] RemakeFacts(k, o);
  return gPairs.facts[k];
}

const PairColumns::Facts& FactsOf(size_t k, const SpaceObject* o) {
  SyncFactsEpoch();
  return SyncedFactsOf(k, o);
}

// Whether the far-pair filter clears the ship of one row from the obstacle of another.
bool RowsSurelyClear(const PairColumns::Facts& ship, const PairColumns::Facts& obstacle, int32_t distance) {
  if (gCourseBound.holds && distance > ship.clearBeyond) return true;
  return CourseSurelyClear(ship.course, obstacle.course, distance);
}

// The threat record of the ship at one row against the obstacle at another. The game's own record
// changes nothing before its course test says yes, and reads nothing of either object that the
// rows' facts do not hold: the far-pair filter skips the call from the facts, and the course test
// takes them instead of making them again. Any other record, and the plain walk, get the call.
void RecordThreatOfRows(size_t shipRow, SpaceObject* ship, size_t obstacleRow, SpaceObject* obstacle, int32_t distance) {
  const auto record = gSimulationServices.recordCollisionThreat;
  if (gPlainPairScan || record != RecordCollisionThreat || shipRow >= gPairs.size() ||
      obstacleRow >= gPairs.size() || gPairs.object[shipRow] != ship || gPairs.object[obstacleRow] != obstacle) {
    record(ship, obstacle, distance);
    return;
  }
  const PairColumns::Facts& own = FactsOf(shipRow, ship);
  const PairColumns::Facts& other = FactsOf(obstacleRow, obstacle);
  if (!RowsSurelyClear(own, other, distance)) {
    RecordCollisionThreatWithReaches(ship, obstacle, distance, own.course, other.course);
  }
}

// The objects in list order, gathered before the copy is filled so that the objects a few rows
// ahead can be fetched while a row is filled: in a large sector every object is far from the
// processor by the time the walk comes back to it.
std::vector<SpaceObject*> gListed;

// The reset walk makes the pass's first copy on its way, so that each object is fetched once for
// both; it holds while nothing has run since that could change the list (a beam's hit).
bool gCopyFromReset = false;

// Where the last copy's objects, instances and ship extensions lie, in list order. A walk over the
// list reaches each object only through the one before it, a wait for memory at every step in a
// large sector; from one frame to the next the list is mostly the same, so these tell what to
// fetch a few objects ahead. They are only ever fetched, never read through: an object they name
// may have changed or gone since.
struct WalkAhead {
  const ListHead* list = nullptr;  // the list they were taken from
  std::vector<const SpaceObject*> object;
  std::vector<const InstanceRecord*> instance;
  std::vector<const ShipExt*> shipExt;

  void Resize(size_t n) {
    object.resize(n);
    instance.resize(n);
    shipExt.resize(n);
  }
  void Set(size_t k, const SpaceObject* o, const InstanceRecord* inst) {
    object[k] = o;
    instance[k] = inst;
    shipExt[k] = IsShip(o) ? static_cast<const ShipExt*>(o->ext) : nullptr;
  }
};
WalkAhead gAhead;

constexpr size_t kFetchAhead = 8;

// A function whose only effect is a fetch has none as far as the compiler knows: unless it is
// inlined before the compiler weighs what each function does, the calls to it are dropped.
template <typename T, typename F>
[[gnu::always_inline]] inline void PrefetchField(const T* record, F T::*field) {
  __builtin_prefetch(&(record->*field));
}

// What the copy and the facts read of an object, its instance and its ship extension.
[[gnu::always_inline]] inline void PrefetchObject(const SpaceObject* o) {
  PrefetchField(o, &SpaceObject::speed);
  PrefetchField(o, &SpaceObject::flags);
  PrefetchField(o, &SpaceObject::instance);
  PrefetchField(o, &SpaceObject::radius);
}
[[gnu::always_inline]] inline void PrefetchParts(const SpaceObject* o, bool facts) {
  const InstanceRecord* inst = o->instance.FetchHint();  // fetched only; the row reads it checked
  if (inst) PrefetchField(inst, &InstanceRecord::position);
  if (!facts) return;
  if (inst) {
    PrefetchField(inst, &InstanceRecord::children);
    PrefetchField(inst, &InstanceRecord::bodyId);
  }
  if (!IsShip(o) || !o->ext) return;
  const auto* ext = static_cast<const ShipExt*>(o->ext);
  PrefetchField(ext, &ShipExt::commandState);
  __builtin_prefetch(&ext->rotation.m[2]);
  PrefetchField(ext, &ShipExt::avoidValue);
}

// A copy made afresh, of about n rows. With `facts`, each row's facts are made with it, as FactsOf
// would make them when first asked: the walk asks for nearly every row's.
void BeginCopy(const ListHead* list, size_t n, bool facts) {
  gPairs.Resize(n);
  gAhead.list = list;
  gAhead.Resize(n);
  gGrid.BeginAnchoring();
  ++gFactsEpoch;
  if (facts) {
    gFactsChanges = gChanges;
    gFactsEvents = ObjectEventCount();
  }
}

// The row's parts all read the object's instance: its reference is checked once for them.
[[gnu::always_inline]] inline void FillRow(size_t k, SpaceObject* o, bool facts) {
  InstanceRecord* inst = o->instance.Get();
  gPairs.Set(k, o, inst);
  gAhead.Set(k, o, inst);
  gGrid.WeighAnchor(k);
  if (facts) {
    gPairs.facts[k] = MakeFacts(o, inst);
    gPairs.factsStamp[k] = gFactsEpoch;
  }
}

void EndCopy(bool facts) {
  if (facts) BoundCourses();
  gGrid.stale = true;
  ++gCopyVersion;
  gGrid.EndAnchoring(gCopyVersion);
}

// The copy made afresh from the list.
void BuildPairColumns(ListHead* list, bool facts = false) {
  gListed.clear();
  for (SpaceObject* o = ObjectListFirst(list); o; o = ObjectListNext(o)) gListed.push_back(o);
  const size_t n = gListed.size();
  BeginCopy(list, n, facts);
  for (size_t k = 0; k < n; ++k) {
    if (k + 2 * kFetchAhead < n) PrefetchObject(gListed[k + 2 * kFetchAhead]);
    if (k + kFetchAhead < n) PrefetchParts(gListed[k + kFetchAhead], facts);
    FillRow(k, gListed[k], facts);
  }
  EndCopy(facts);
}

// The first j from `from` on whose pair with row i may act: every case but the usual one below.
[[gnu::noinline]] size_t NextUnrejectedElsewhere(size_t i, size_t from) {
  const size_t n = gPairs.size();
  switch (gPairs.kind[i]) {
    case kRowNever: return n;
    case kRowAll:
      // Planets and spheres are few: their partners are found by a scan.
      for (size_t j = from; j < n; ++j) {
        if (gPairs.kind[j] != kRowNever) return j;
      }
      return n;
    default: break;
  }
  if (gGrid.sweepVersion == gCopyVersion) {
    // The walk asks for ever later rows of one row at a time: go on from the last answer.
    const size_t first = gGrid.sweepStart[i], last = gGrid.sweepStart[i + 1];
    size_t& at = gGrid.sweepCursor;
    if (at < first || at > last || (at > first && gGrid.sweepRows[at - 1] >= from)) at = first;
    while (at < last && gGrid.sweepRows[at] < from) ++at;
    return at < last ? gGrid.sweepRows[at] : n;
  }
  RowPartners& p = gPartners;
  if (p.row != i || p.version != gCopyVersion || from < p.from) {
    p.row = i;
    p.version = gCopyVersion;
    p.from = from;
    gGrid.Partners(i, from, &p.rows);
    p.next = 0;
  }
  // The walk asks for ever later rows: go on from the last answer.
  if (p.next > 0 && p.rows[p.next - 1] >= from) p.next = 0;
  while (p.next < p.rows.size() && p.rows[p.next] < from) ++p.next;
  return p.next < p.rows.size() ? p.rows[p.next] : n;
}

// The same; the usual case, a bounded row whose partners the last sweep listed, without a call.
inline size_t NextUnrejected(size_t i, size_t from) {
  const uint8_t kind = gPairs.kind[i];
  if (gGrid.sweepVersion != gCopyVersion || kind == kRowNever || kind == kRowAll) {
    return NextUnrejectedElsewhere(i, from);
  }
  // The walk asks for ever later rows of one row at a time: go on from the last answer.
  const uint32_t* rows = gGrid.sweepRows.data();
  const size_t first = gGrid.sweepStart[i], last = gGrid.sweepStart[i + 1];
  size_t at = gGrid.sweepCursor;
  if (at < first || at > last || (at > first && rows[at - 1] >= from)) at = first;
  while (at < last && rows[at] < from) ++at;
  gGrid.sweepCursor = at;
  return at < last ? rows[at] : gPairs.size();
}

// The index of `o` in the copy, or -1.
int64_t IndexOf(const SpaceObject* o) {
  for (size_t k = 0; k < gPairs.size(); ++k) {
    if (gPairs.object[k] == o) return static_cast<int64_t>(k);
  }
  return -1;
}

SpaceObject* EntryAfter(size_t k) { return k + 1 < gPairs.size() ? gPairs.object[k + 1] : nullptr; }

// After a pair tested in full: whether the copy still matches the list around the walk.
bool CopyStillHolds(ListHead* list, size_t i, size_t j, uint32_t events) {
  if (ObjectEventCount() != events) return false;
  SpaceObject* a = gPairs.object[i];
  SpaceObject* b = gPairs.object[j];
  if (a->parent == nullptr || b->parent == nullptr) return false;
  if (ObjectListNext(a) != EntryAfter(i) || ObjectListNext(b) != EntryAfter(j)) return false;
  ListNode* last = ListLast(list);
  return gPairs.size() > 0 && last && ObjectOfNode(last) == gPairs.object.back();
}

// A pair of plain ships decided from the copy, as TestPair would decide it: true when done, false
// when the pair needs the full test. Past the box test and short
// of the sphere test's reach, two plain ships only have their threats recorded, which changes
// nothing the copy holds.
bool PlainShipPairDone(size_t i, size_t j) {
  if (gSimulationServices.recordCollisionThreat != RecordCollisionThreat) return false;
  SpaceObject* a = gPairs.object[i];
  SpaceObject* b = gPairs.object[j];
  const PairColumns::Facts& fa = SyncedFactsOf(i, a);
  if (!fa.plainShip) return false;
  const PairColumns::Facts& fb = SyncedFactsOf(j, b);
  if (!fb.plainShip) return false;
  const double dx = gPairs.x[i] - gPairs.x[j], dy = gPairs.y[i] - gPairs.y[j], dz = gPairs.z[i] - gPairs.z[j];
  const auto reach = static_cast<int64_t>(gPairs.r[i] + gPairs.r[j]);
  if (std::max({std::fabs(dx), std::fabs(dy), std::fabs(dz)}) > double(reach * 3 + kBoxMargin)) return true;
  const int32_t distance = DistanceOfOffsets(dx, dy, dz);
  if (distance <= (reach * kSphereSlack + 0x8000) >> 16) return false;
  // The game's threat record changes no fact: both rows' facts hold for the second side.
  if (fa.recordsThreats && !RowsSurelyClear(fa, fb, distance)) {
    RecordCollisionThreatWithReaches(a, b, distance, fa.course, fb.course);
  }
  if (fb.recordsThreats && !RowsSurelyClear(fb, fa, distance)) {
    RecordCollisionThreatWithReaches(b, a, distance, fb.course, fa.course);
  }
  return true;
}

// The partners of a plain ship's row that the walk must visit: the last sweep's list without the
// pairs of two plain ships that PlainShipPairDone would pass over doing nothing (beyond the box
// test, or short of the sphere test's reach with both sides' threats cleared by the course bound).
// Most of a row's partners are such pairs; weighed here in one go, with no branch on their
// outcome, they cost no mispredicted jump each. Good while the copy, the facts and the bound are
// the ones it was made from.
struct AudiblePartners {
  size_t row = SIZE_MAX;
  size_t from = 0;
  uint64_t copyVersion = 0;
  uint64_t factsEpoch = 0;
  bool boundHolds = false;
  std::vector<uint32_t> rows;
  size_t next = 0;  // the first of `rows` not yet passed
};
AudiblePartners gAudible;

// Makes gAudible for row i from `from` on; false when the row is not a plain ship's whose
// partners the sweep listed.
bool FilterPartners(size_t i, size_t from) {
  if (gSimulationServices.recordCollisionThreat != RecordCollisionThreat) return false;
  const uint8_t kind = gPairs.kind[i];
  if (gGrid.sweepVersion != gCopyVersion || kind == kRowNever || kind == kRowAll) return false;
  const PairColumns::Facts& fa = SyncedFactsOf(i, gPairs.object[i]);
  if (!fa.plainShip) return false;
  AudiblePartners& q = gAudible;
  q.row = i;
  q.from = from;
  q.copyVersion = gCopyVersion;
  q.factsEpoch = gFactsEpoch;
  q.boundHolds = gCourseBound.holds;
  q.next = 0;
  const uint32_t* partners = gGrid.sweepRows.data();
  size_t at = gGrid.sweepStart[i];
  const size_t last = gGrid.sweepStart[i + 1];
  while (at < last && partners[at] < from) ++at;
  q.rows.resize(last - at);
  uint32_t* out = q.rows.data();
  size_t count = 0;
  // Past this squared offset a distance may wrap, which the walk weighs itself.
  constexpr double kMostSquared = 0x1p60;
  const bool bound = gCourseBound.holds;
  const double aClear = !fa.recordsThreats ? 0 : bound ? fa.clearSquared : std::numeric_limits<double>::infinity();
  for (; at < last; ++at) {
    const uint32_t j = partners[at];
    const PairColumns::Facts& fb = gPairs.facts[j];
    // A row whose facts are not in step is left to the walk, which makes them.
    const bool plain = gPairs.factsStamp[j] == gFactsEpoch && fb.plainShip;
    const double dx = gPairs.x[i] - gPairs.x[j], dy = gPairs.y[i] - gPairs.y[j], dz = gPairs.z[i] - gPairs.z[j];
    const auto reach = static_cast<int64_t>(gPairs.r[i] + gPairs.r[j]);
    const bool beyondBox = std::max({std::fabs(dx), std::fabs(dy), std::fabs(dz)}) > double(reach * 3 + kBoxMargin);
    const double squared = dx * dx + dy * dy + dz * dz;
    const double sphere = SquaredPast(double((reach * kSphereSlack + 0x8000) >> 16));
    const double bClear = !fb.recordsThreats ? 0 : bound ? fb.clearSquared : std::numeric_limits<double>::infinity();
    const bool between = (squared < kMostSquared) & (squared >= sphere) & (squared >= aClear) & (squared >= bClear);
    const bool quiet = plain & (beyondBox | between);
    out[count] = j;
    count += !quiet;
  }
  q.rows.resize(count);
  return true;
}

// The next partner of row i from `from` on that the walk must visit.
inline size_t NextAudible(size_t i, size_t from) {
  AudiblePartners& q = gAudible;
  const bool holds = q.row == i && from >= q.from && q.copyVersion == gCopyVersion && q.factsEpoch == gFactsEpoch &&
                     q.boundHolds == gCourseBound.holds;
  if (!holds && !FilterPartners(i, from)) {
    q.row = SIZE_MAX;
    return NextUnrejected(i, from);
  }
  if (q.next > 0 && q.rows[q.next - 1] >= from) q.next = 0;
  while (q.next < q.rows.size() && q.rows[q.next] < from) ++q.next;
  return q.next < q.rows.size() ? q.rows[q.next] : gPairs.size();
}

// Whether the pair (a, b) is one the walk hands to the pair tests at all. A handler that moves a
// out of the sector and back puts it at the tail, where the walk after b comes upon it again:
// an object never meets itself.
bool PairTakesPart(const Pass& pass, const SpaceObject* a, const SpaceObject* b) {
  if (a == b || !pass.TakesPart(b) || (b->flags2 & kFlag2NoContacts)) return false;
  if (Holding(a, b) || Holding(b, a)) return false;
  return !((a->flags & kFlagApart) && (b->flags & kFlagApart));
}

// After a pair test: false when an event it raised took either object away, which ends the pass.
bool HeldAfter(const Pass& pass, uint32_t events, const SpaceObject* a, const SpaceObject* b) {
  return events == ObjectEventCount() || pass.HoldsBoth(a, b);
}

// The pair walk over the list itself, with no copy, index or kept facts: every later object is
// handed to the pair tests, the walk goes on from b's successor as the list links it now, and
// from a's when the inner walk ends. The reference the indexed walk is held to.
bool PlainPairWalk(const Pass& pass, ListHead* list) {
  for (SpaceObject* a = ObjectListFirst(list); a; a = ObjectListNext(a)) {
    if (!pass.TakesPart(a) || (a->flags2 & kFlag2NoContacts)) continue;
    for (SpaceObject* b = ObjectListNext(a); b; b = ObjectListNext(b)) {
      if (!PairTakesPart(pass, a, b)) continue;
      const uint32_t events = ObjectEventCount();
      const PairEnd end = TestPair(pass, a, b, SIZE_MAX, SIZE_MAX);
      if (end == PairEnd::kEndPass || !HeldAfter(pass, events, a, b)) return false;
      if (end == PairEnd::kStopInner) break;
    }
  }
  return true;
}

// The pair walk; false when the pass must end.
bool PairWalk(const Pass& pass, ListHead* list) {
  gFactsRestricted = pass.restricted;
  if (gPlainPairScan) {
    gCopyFromReset = false;
    return PlainPairWalk(pass, list);
  }
  if (!gCopyFromReset) BuildPairColumns(list, true);
  gCopyFromReset = false;
  gGrid.SweepOrKeep(gCopyVersion);
  for (size_t i = 0; i < gPairs.size(); ++i) {
    if (i + kFetchAhead < gPairs.size()) PrefetchField(gPairs.object[i + kFetchAhead], &SpaceObject::flags);
    SpaceObject* a = gPairs.object[i];
    if (!pass.TakesPart(a) || (a->flags2 & kFlag2NoContacts)) continue;
    for (size_t j = NextAudible(i, i + 1); j < gPairs.size(); j = NextAudible(i, j + 1)) {
      if (j == i) continue;
      if (PlainShipPairDone(i, j)) continue;
      SpaceObject* b = gPairs.object[j];
      if (!PairTakesPart(pass, a, b)) continue;
      const uint32_t events = ObjectEventCount();
      const uint64_t changes = gChanges;
      const PairEnd end = TestPair(pass, a, b, i, j);
      if (end == PairEnd::kEndPass || !HeldAfter(pass, events, a, b)) return false;
      if (changes == gChanges && events == ObjectEventCount()) {
        // Nothing ran that could move, reshape or free an object: the copy holds as it is.
      } else if (SyncFactsEpoch(); CopyStillHolds(list, i, j, events)) {
        RefreshRow(i, a);
        RefreshRow(j, b);
      } else {
        // Go on from where a walk over the list would: after b, or after a when the inner walk
        // stops.
        BuildPairColumns(list);
        const int64_t ai = IndexOf(a), bj = IndexOf(b);
        if (ai < 0) return false;
        i = static_cast<size_t>(ai);
        if (bj < 0) break;
        j = static_cast<size_t>(bj);
      }
      if (end == PairEnd::kStopInner) break;
    }
  }
  return true;
}

// How many objects ahead the walks over the list fetch: many fetches must be on their way at once
// to cover the wait for each.
constexpr size_t kWalkAhead = 16;

// What the reset walk and the copy read and write of an object: its flags, what the copy and the
// facts read of its instance and ship extension, and the ship's threat count; `known` rows ahead
// are the list's.
[[gnu::always_inline]] inline void FetchAheadOfReset(size_t k, size_t known) {
  const WalkAhead& w = gAhead;
  if (k + kWalkAhead >= known) return;
  PrefetchObject(w.object[k + kWalkAhead]);
  if (const InstanceRecord* instance = w.instance[k + kWalkAhead]) {
    PrefetchField(instance, &InstanceRecord::position);
    PrefetchField(instance, &InstanceRecord::children);
    PrefetchField(instance, &InstanceRecord::bodyId);
  }
  if (const ShipExt* ext = w.shipExt[k + kWalkAhead]) {
    PrefetchField(ext, &ShipExt::commandState);
    PrefetchField(ext, &ShipExt::threatCount);
    __builtin_prefetch(&ext->rotation.m[2]);
    PrefetchField(ext, &ShipExt::avoidValue);
  }
}

// What the finish walk writes: the object's flags and its instance's contact word.
[[gnu::always_inline]] inline void FetchAheadOfFinish(size_t k) {
  const WalkAhead& w = gAhead;
  if (k + kWalkAhead >= w.object.size()) return;
  PrefetchField(w.object[k + kWalkAhead], &SpaceObject::flags);
  if (const InstanceRecord* instance = w.instance[k + kWalkAhead]) PrefetchField(instance, &InstanceRecord::contact);
}

}  // namespace

void UpdateSectorMotion(SectorObject* sector) {
  ListHead* list = sector ? ObjectChildren(sector) : nullptr;
  if (!list) return;
  UniverseGuardScope guard;
  const Pass pass{sector, (sector->sectorFlags & kSectorFlagRestricted) != 0};

  // The beam walk looks for shots only: without one in the sector it has nothing to do. An
  // object's row and facts depend on nothing but the object, so each is made right after the
  // object is reset, as they would be after the whole walk.
  bool anyShot = false;
  const bool facts = !gPlainPairScan;
  gFactsRestricted = pass.restricted;
  // What the last copy knows of the list: nothing when it was another sector's.
  const size_t known = gAhead.list == list ? gAhead.object.size() : 0;
  BeginCopy(list, known, facts);
  size_t rows = 0;
  for (SpaceObject* o = ObjectListFirst(list); o; o = ObjectListNext(o), ++rows) {
    FetchAheadOfReset(rows, known);
    o->flags &= ~(kFlagThreatWarning | kFlagThreatsRecorded | kFlagBeamTested | kFlagShipNear);
    o->flags2 &= ~(kFlag2Near | kFlag2Contact | kFlag2CountedHit | kFlag2HitThisFrame);
    if (IsShip(o) && o->ext) static_cast<ShipExt*>(o->ext)->threatCount = 0;
    anyShot |= IsShot(o);
    // A list longer than the last copy of it (or any list after another sector's) grows the copy
    // by doubling, not by a row at a time: the rows past the list are dropped after the walk.
    if (rows >= gPairs.size()) {
      const size_t room = std::max<size_t>(2 * rows, 64);
      gPairs.Resize(room, true);
      gAhead.Resize(room);
    }
    FillRow(rows, o, facts);
  }
  if (rows != gPairs.size()) {
    gPairs.Resize(rows, true);
    gAhead.Resize(rows);
  }
  EndCopy(facts);
  gCopyFromReset = true;

  if (anyShot) {
    // A beam's hit runs handlers, which may move any object out of the list and back in at its
    // tail: the walk keeps its place with a cursor, which goes on from the successor of a shot
    // that leaves the list (its predecessor's successor) and passes over what it has visited, so
    // it neither ends at a beam put back at the tail nor visits one twice.
    ObjectListCursor walk(list);
    while (SpaceObject* o = walk.Next()) {
      if (!pass.TakesPart(o) || !IsShot(o) || !(ShotFlags(o) & kBulletFlagBeam)) continue;
      o->flags |= kFlagBeamTested;
      gCopyFromReset = false;
      SpaceObject* target = gSimulationServices.findShotTarget ? gSimulationServices.findShotTarget(o) : nullptr;
      if (target && !Contact(pass, o, target)) return;
    }
  }

  if (!PairWalk(pass, list)) return;

  // A ship's "CollisionWarn" handler may move objects out of the list and back in at its tail,
  // or bring others in: the cursor visits each object it reaches in the list once.
  size_t at = 0;
  ObjectListCursor finish(list);
  while (SpaceObject* o = finish.Next()) {
    FetchAheadOfFinish(at++);
    if (InstanceRecord* inst = o->instance.Get()) inst->contact.w = 0;
    if (o->objClass == kClassAsteroid && !(o->flags & kPassMask) && !(o->flags2 & kFlag2NoContacts)) {
      o->flags2 &= ~kFlag2AsteroidPending;
    }
    const bool warned = (o->flags & kFlagThreatWarning) && (o->flags & kFlagThreatsRecorded);
    if (warned && IsShip(o) && o->ext && static_cast<ShipExt*>(o->ext)->commandState != kOrderAvoidCollision &&
        o->scriptId != 0 && !(o->flags & kFlagRemoving)) {
      EventRaise raise(kCollisionWarnRaise, {pass.sector});
      RaiseObjectEvent(raise, o, "CollisionWarn", 0);
      if (!raise.AllKept() || !pass.Holds(o)) return;
    }
    o->flags &= ~kFlagNew;
  }
}

void SetPlainPairScan(bool plain) { gPlainPairScan = plain; }

void HandleObjectCollision(SpaceObject* a, SpaceObject* b) {
  if (!a || !b) return;
  UniverseGuardScope guard;
  SectorObject* sector = nullptr;
  for (SpaceObject* o : {a, b}) {
    if (!sector && o->parent && o->parent->objClass == kClassSector) sector = static_cast<SectorObject*>(o->parent);
  }
  Contact(Pass{sector, false}, a, b);
}

int32_t ResolveShipCollision(SpaceObject* sphere, SpaceObject* other) {
  if (!sphere || !other) return 0;
  UniverseGuardScope guard;
  SectorObject* sector = (sphere->parent && sphere->parent->objClass == kClassSector)
                             ? static_cast<SectorObject*>(sphere->parent)
                             : nullptr;
  bool handled = false;
  SphereCase(Pass{sector, false}, sphere, other, &handled);
  return handled ? 1 : 0;
}
