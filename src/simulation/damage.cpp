// Damage and kills: how damage passes through the shield children of an object to its hull,
// the per-frame recharge of shields and weapon energy, the kill-once with explosion and blast,
// blast damage and remote detonation. Called by the motion pass, the object update, the weapons
// and the object commands. Walks that raise script events hold the universe guard and stop as
// soon as the object they hold has left the sector, so no handler can leave them on a freed
// record; every product that can pass 32 bits is formed in 64 bits.
#include "simulation/damage.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_math.h"
#include "core/memory.h"
#include "core/record_ref.h"
#include "core/system_block.h"
#include "render/records/instance_records.h"
#include "scene/script_frees.h"
#include "simulation/object_removal.h"
#include "simulation/simulation_services.h"
#include "simulation/universe_guard.h"
#include "universe/object_classes.h"
#include "universe/object_lifecycle.h"
#include "universe/object_queries.h"
#include "universe/type_access.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

namespace {

// Each raise site pairs a name with the text of what must still hold around that raise; the
// blast's two sites name the centre, its model and the killer, the same three records handed to
// each EventRaise in ApplyAreaDamage.
constexpr RaiseSite kBlastRockRaise{"blast damage: CreateRock",
                                   "the centre, its model and the killer kept, the centre still in the sector and "
                                   "with that model; the asteroid still in the sector; its distance is the one "
                                   "measured before; the walk's place is its cursor"};
constexpr RaiseSite kBlastKillRaise{"blast damage: KilledBy",
                                    "the centre, its model and the killer kept, the centre still in the sector and "
                                    "with that model; the victim still in the sector; the walk's place is its cursor"};
constexpr RaiseSite kRemoteDetonationRaise{"remote detonation: KilledBy",
                                           "the missile still in the sector the walk began in (the launcher is "
                                           "compared, never read); the walk's place is its cursor"};
// An instance flag: while the object's model carries it, DamageObject shows no collision effect
// and plays no hit sound.
constexpr uint32_t kInstHidden = 0x100000;
// The charge of a full shield. A shield holding charge c is worth c * capacity / kFullCharge
// points of damage.
constexpr int64_t kFullCharge = kShieldFullFraction;  // 1000 * 65536
constexpr int64_t kOtherClassBudget = 100000000;
// DamageObject caps the damage shown at this many points before scaling it to a percent, then
// clamps the percent to kHitDisplayMin..kHitDisplayMax.
constexpr int32_t kHitDisplayCap = 50000;
constexpr int32_t kHitDisplayMin = 5;
constexpr int32_t kHitDisplayMax = 100;
// Globals slots read by KillObject for the damage and radius of the blast of a bullet of subtype
// kBlastShotSubtype.
constexpr int32_t kGlobalsShotBlastDamage = 82;
constexpr int32_t kGlobalsShotBlastRadius = 83;
constexpr int16_t kBlastShotSubtype = 28;

// Causes for which KillObject only releases the object's references: no stop, explosion, sound or
// blast.
bool IsReleaseOnlyCause(int32_t cause) { return cause == 14 || (cause >= 16 && cause <= 21); }

int32_t ClampToInt32(int64_t value) { return SaturateToInt32(value); }

// Null for a non-bullet or a subtype with no type row, so BulletFlagsOf answers 0 and the hit
// counts as a plain one.
const BulletType* BulletTypeOf(const SpaceObject* shot) {
  if (!shot || shot->objClass != kClassBullet) return nullptr;
  const ObjectTypeRecord* row = TypeRow(kClassBullet, shot->subtype);
  return row ? &row->bullet : nullptr;
}

uint32_t BulletFlagsOf(const SpaceObject* shot) {
  const BulletType* type = BulletTypeOf(shot);
  return type ? type->flags : 0;
}

// The shooter as the shot's reference yields it; this can be null, and the blast then names no
// killer.
SpaceObject* ShotShooter(const SpaceObject* shot) {
  return shot && shot->ext ? static_cast<const BulletExt*>(shot->ext)->firedBy.Get() : nullptr;
}

SpaceObject* MissileLauncher(const SpaceObject* missile) {
  return missile && missile->ext ? static_cast<const MissileExt*>(missile->ext)->launcher.Get() : nullptr;
}

// The classes whose child lists are searched for shield children; any class counts if it carries
// the container flag.
bool HasShieldChildren(const SpaceObject* o) {
  return o->objClass == kClassShip || o->objClass == kClassSector || o->objClass == kClassGate ||
         (o->flags & kObjFlagContainer);
}

// A random factor of (base + 0..span-1) percent, drawn from the game's generator.
int64_t RandomPercent(int64_t value, int32_t base, int32_t span) {
  // With GameRand below 32768 the factor runs from base to base + span - 1. For example, value
  // 1000 with base 96 and span 5 gives 960 to 1000.
  return value * (base + GameRand() * span / 32768) / 100;
}

// The frame step as the object update counts it.
int64_t StepMs() {
  // The step is read as a signed 32-bit value, so a negative or oversized step counts as one full
  // second.
  if (!gSystem) return 0;
  const int64_t step = static_cast<int32_t>(gSystem->frameStep);
  return (step > 1000 || step < 0) ? 1000 : step;
}

uint32_t Now() { return gSystem ? gSystem->gameTime : 0; }

// The shield generation of a ship type, or of a dock or factory type; the other classes draw
// from a budget no shield can exhaust.
int64_t ShieldBudget(const SpaceObject* o, int64_t step) {
  const ObjectTypeRecord* row = TypeRow(o->objClass, o->subtype);
  int64_t generation;
  switch (o->objClass) {
    case kClassShip: generation = row ? row->ship.shieldGeneration : 0; break;
    case kClassDock:
    case kClassFactory: generation = row ? row->station.shieldGeneration : 0; break;
    default: return kOtherClassBudget;
  }
  // The budget is in thousandths, truncated to whole points first. For example, generation 500
  // with a 16 ms step gives 8 * 1000 = 8000, while generation 50 with the same step gives 0.
  return generation * step / 1000 * 1000;
}

bool IsDebris(const SpaceObject* o) { return o && o->objClass == kClassDebris; }

}  // namespace

bool CreateRockIfHeld(EventRaise& raise, SpaceObject* o) {
  // Only an unscripted asteroid whose linked object is debris qualifies. It is held before
  // raising, so the caller can tell whether it is still in the sector afterwards.
  if (o->objClass != kClassAsteroid || o->scriptId != 0 || !IsDebris(o->linkedObject.Get())) return false;
  raise.Hold(o);
  return RaiseObjectEvent(raise, o->linkedObject.Get(), "CreateRock", 1, static_cast<int32_t>(o->id));
}

namespace {

int32_t IdOf(const SpaceObject* o) { return o ? static_cast<int32_t>(o->id) : 0; }

// Zeroing the turn rates and setting the reference angles to the current ones leaves no rotation
// pending.
void StopObject(SpaceObject* o) {
  for (int i = 0; i < 3; ++i) {
    o->turnRates[i] = 0;
    o->refAngles[i] = o->angles[i];
  }
}

SectorObject* SectorParent(const SpaceObject* o) {
  return (o->parent && o->parent->objClass == kClassSector) ? static_cast<SectorObject*>(o->parent) : nullptr;
}

// The differences are taken in double so large coordinates cannot overflow; the length is
// truncated to whole units.
int64_t WorldDistance(const InstanceRecord* a, const InstanceRecord* b) {
  const double dx = double(a->world.x) - b->world.x, dy = double(a->world.y) - b->world.y,
               dz = double(a->world.z) - b->world.z;
  return static_cast<int64_t>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

}  // namespace

bool ObjectInSector(SectorObject* sector, const SpaceObject* object) {
  if (!sector || !object) return false;
  ListHead* children = ObjectChildren(sector);
  if (!children) return false;
  // Pointers only: a record that left the list is never read.
  for (SpaceObject* o = ObjectListFirst(children); o; o = ObjectListNext(o)) {
    // An object found in the list but queued for freeing counts as gone.
    if (o == object) return !ObjectIsQueuedForFree(object);
  }
  return false;
}

// Shields absorb in list order. A charged shield that can cover the rest keeps what is left of its
// charge, and the walk ends there; otherwise it gives up its whole charge as points and the rest
// moves on.
void DamageObject(SpaceObject* object, SpaceObject* attacker, int32_t shieldDamage, int32_t hullDamage) {
  if (!object) return;
  const int64_t shieldTotal = std::max<int32_t>(shieldDamage, 0);
  int64_t remaining = shieldTotal;
  int64_t absorbed = 0;
  bool allAbsorbed = false;
  if (HasShieldChildren(object)) {
    ListHead* children = ObjectChildren(object);
    for (SpaceObject* c = children ? ObjectListFirst(children) : nullptr; c; c = ObjectListNext(c)) {
      if (c->objClass != kClassShield || !c->ext) continue;
      auto* shield = static_cast<ShieldExt*>(c->ext);
      if (shield->charge <= 0) continue;
      const ObjectTypeRecord* row = TypeRow(kClassShield, c->subtype);
      const int64_t capacity = row ? row->shield.capacity : 0;
      // The charge the rest would use. For example, capacity 500 and 100 points remaining give 100
      // * 65536000 / 500 = 13107200, a fifth of a full charge.
      const int64_t need = capacity > 0 ? remaining * kFullCharge / capacity : 0;
      if (remaining < capacity && need < shield->charge) {
        shield->charge = ClampToInt32(shield->charge - need);
        absorbed += remaining;
        remaining = 0;
        allAbsorbed = true;
        break;
      }
      // This shield cannot cover the rest: all its points are taken, and it is left empty.
      const int64_t points = int64_t{shield->charge} * capacity / kFullCharge;
      absorbed += points;
      remaining = std::max<int64_t>(remaining - points, 0);
      shield->charge = 0;
    }
  }

  const uint32_t attackerFlags = BulletFlagsOf(attacker);
  const bool piercing = attackerFlags & kBulletFlagPiercing;
  int64_t dealt = absorbed;
  // The hull is hit only when some damage got through the shields, or when the shot pierces; a
  // hullDamage of 0 never touches the hull.
  if ((!allAbsorbed || piercing) && hullDamage != 0) {
    int64_t hull = hullDamage;
    // A repair shot's change is negated, so the hull > 0 step below is skipped and the repair
    // applies once. A piercing shot stays positive and is applied again below with a new random
    // factor.
    if (attackerFlags & (kBulletFlagPiercing | kBulletFlagRepairs)) {
      // The data of shield-piercing shots are tuned for this hull damage being applied twice,
      // each time with its own random factor.
      hull = RandomPercent(hull, 96, 5);
      if (attackerFlags & kBulletFlagRepairs) hull = -hull;
      ObjChangeHull(object, ClampToInt32(hull));
    } else if (hull < 0) {
      // Blast damage passes -1, so the hull takes exactly what the shields let through.
      hull = remaining;
    } else if (absorbed > 0 && shieldTotal > 0) {
      // The hull damage is scaled by the share that passed the shields. For example, hull 200,
      // shield damage 100 and 25 let through give 50.
      hull = hull * remaining / shieldTotal;
    }
    if (hull > 0) {
      const int64_t d = RandomPercent(hull, 96, 5);
      ObjChangeHull(object, ClampToInt32(d));
      dealt += d;
    }
  }

  // The shown percent includes the points the shields absorbed. For example, 300 dealt against a
  // hitReference of 1000 shows 30.
  if ((object->flags & kObjFlagBit1) && gSimulationServices.cockpitSetPercentDisplay) {
    const int64_t reference = std::max(object->hitReference, 1);
    const int64_t percent = std::min<int64_t>(dealt, kHitDisplayCap) * 100 / reference;
    gSimulationServices.cockpitSetPercentDisplay(
        static_cast<int32_t>(std::clamp<int64_t>(percent, kHitDisplayMin, kHitDisplayMax)), object);
  }

  if (object->instance && !(object->instance.Get()->flags & kInstHidden) && !(object->flags & kObjFlagNoHull)) {
    // Seeing a bullet hit from inside only suppresses the collision effect; the hit sound still
    // plays in the active sector.
    const bool seenFromInside = attacker && attacker->objClass == kClassBullet && (object->flags & kObjFlagBit1) &&
                                !ShipIsLargeClass(object) && gSimulationServices.cockpitShowsFromInside &&
                                gSimulationServices.cockpitShowsFromInside(object);
    if (!seenFromInside && gSimulationServices.showCollisionEffect) {
      gSimulationServices.showCollisionEffect(object, attacker);
    }
    if (ObjIsInActiveSector(object) && gSimulationServices.playHitSound) gSimulationServices.playHitSound(object, attacker);
  }
}

void RechargeShields(SpaceObject* object) {
  if (!object) return;
  const int64_t step = StepMs();
  int64_t budget = ShieldBudget(object, step);

  ShipExt* ship = object->objClass == kClassShip ? static_cast<ShipExt*>(object->ext) : nullptr;
  if (ship) {
    const ObjectTypeRecord* row = TypeRow(kClassShip, object->subtype);
    if (row) {
      // The cap and the gain are in thousandths, and weaponRecharge is a 16.16 fraction of the cap
      // per second. For example, max 100 with recharge 0x8000 over 20 ms gains 100000 / 2 * 20 /
      // 1000 = 1000.
      const int64_t cap = int64_t{row->ship.maxWeaponEnergy} * 1000;
      const int64_t gain = ((int64_t{row->ship.weaponRecharge} * cap) >> 16) * step / 1000;
      if (ship->weaponEnergy < cap) ship->weaponEnergy = ClampToInt32(std::min(ship->weaponEnergy + gain, cap));
    }
  }

  if (ListHead* children = HasShieldChildren(object) ? ObjectChildren(object) : nullptr) {
    for (SpaceObject* c = ObjectListFirst(children); c; c = ObjectListNext(c)) {
      if (c->objClass != kClassShield || !c->ext) continue;
      auto* shield = static_cast<ShieldExt*>(c->ext);
      // A blocked shield stays unrecharged until game time passes blockedUntil, and the block is
      // then cleared.
      if (shield->blockedUntil != 0) {
        if (shield->blockedUntil > Now()) continue;
        shield->blockedUntil = 0;
      }
      if (shield->charge / 1000 >= 65536) continue;
      const ObjectTypeRecord* row = TypeRow(kClassShield, c->subtype);
      if (!row) continue;
      const int64_t capacity = row->shield.capacity;
      const int64_t efficiency = row->shield.fixedValue;
      // The budget, in points, needed to fill the rest of the shield; efficiency is a 16.16 factor
      // turning budget into points.
      const int64_t need = efficiency != 0 ? (65536 - shield->charge / 1000) * capacity / efficiency : 0;
      // This frame's draw for the shield, never more than the budget the object still has; later
      // shields get what remains.
      const int64_t take = std::min<int64_t>(int64_t{row->shield.value0} * step, budget);
      // When take is at least need * 1000 (take > 0), the shield fills exactly and pays only need
      // * 1000. Otherwise take is spent and converted into charge, with 16.16 rounding.
      if (take == 0 || need * 1000 / take != 0) {
        const int64_t points = (take * efficiency + 0x8000) >> 16;
        const int64_t gain = capacity != 0 ? points * kFullCharge / (capacity * 1000) : 0;
        shield->charge = ClampToInt32(std::min(shield->charge + gain, kFullCharge));
        budget -= take;
      } else {
        shield->charge = static_cast<int32_t>(kFullCharge);
        budget -= need * 1000;
      }
    }
  }

  // A drain damages the ship's own shields with hull damage 0, so the hull is untouched. Both
  // drain fields reset once the remainder drops below zero.
  if (ship && ship->shieldDrainLeft > 0) {
    const int64_t amount = int64_t{ship->shieldDrainRate} * step / 1000;
    DamageObject(object, object, ClampToInt32(amount), 0);
    ship->shieldDrainLeft = ClampToInt32(ship->shieldDrainLeft - amount);
    if (ship->shieldDrainLeft < 0) {
      ship->shieldDrainLeft = 0;
      ship->shieldDrainRate = 0;
    }
  }
}

void KillObject(SpaceObject* object, int32_t cause, SpaceObject* killer, int32_t explosionFlags) {
  if (!object || (object->flags & kObjFlagRemoving)) return;
  // Setting the flag first makes repeated or nested kills of the same object return at once.
  object->flags |= kObjFlagRemoving;
  if (!IsReleaseOnlyCause(cause)) {
    bool stopped = true;
    // An object without a hull stops, and explodes, only when its bullet type has the
    // stops-when-killed flag; otherwise it keeps moving.
    if (object->flags & kObjFlagNoHull) {
      const ObjectTypeRecord* row = TypeRow(kClassBullet, object->subtype);
      stopped = row && (row->bullet.flags & kBulletFlagStopsWhenKilled);
      if (stopped) {
        object->speed = 0;
        object->speedLimit = 0;
      }
    }
    SectorObject* sector = SectorParent(object);
    if (stopped) {
      StopObject(object);
      if (sector) {
        if (gSimulationServices.createObjectExplosion) {
          gSimulationServices.createObjectExplosion(object, killer, explosionFlags);
        }
        if (ObjIsInActiveSector(object) && gSimulationServices.playExplosionSound) {
          gSimulationServices.playExplosionSound(object);
        }
      }
    }
    // The killer is passed as the excluded object, so the blast never damages whoever caused the
    // kill.
    if (sector && object->objClass == kClassMissile && (object->flags & kObjFlagArmed)) {
      const ObjectTypeRecord* row = TypeRow(kClassMissile, object->subtype);
      if (row && row->missile.blastRadius > 0) {
        ApplyAreaDamage(sector, object, row->missile.damage, row->missile.blastRadius, killer);
      }
    } else if (sector && object->objClass == kClassBullet && object->subtype == kBlastShotSubtype) {
      ApplyAreaDamage(sector, object, GlobalsGet(kGlobalsShotBlastDamage, 0), GlobalsGet(kGlobalsShotBlastRadius, 0),
                      killer);
    }
  }
  // References are released for every cause, including the release-only ones.
  ReleaseObjectReferences(object, 0);
}

void ApplyAreaDamage(SectorObject* sector, SpaceObject* centre, int32_t damage, int32_t radius,
                     SpaceObject* excluded) {
  if (!sector || !centre || damage < 1 || radius < 1 || !centre->instance) return;
  ListHead* children = ObjectChildren(sector);
  if (!children) return;
  UniverseGuardScope guard;
  const bool centreIsMissile = centre->objClass == kClassMissile;
  // The kill is credited to a bullet's shooter, a missile's launcher, or otherwise to the centre
  // itself.
  int32_t cause = kKillByBlast;
  SpaceObject* killer = centre;
  if (centre->objClass == kClassBullet) {
    cause = kKillByShot;
    killer = ShotShooter(centre);
  } else if (centreIsMissile) {
    cause = kKillByMissile;
    killer = MissileLauncher(centre);
  }

  // A victim's "KilledBy" runs a script, which may free the blast's centre, its model (or the
  // scene that holds it) or its killer (a take it ends frees the take's actors at once), or move
  // the centre elsewhere. The blast measures from the centre's model, so it ends once the centre
  // or that model is gone, the centre has another, or it has left the sector (its model then
  // lies in no space of this sector); a killer that is gone kills and is named no more, as had
  // it gone first.
  const int32_t centreId = IdOf(centre);
  InstanceRecord* const model = centre->instance.Get();
  HeldRecords blast{centre, model, killer};
  blast.Watch(centre, centre->parent);
  auto blastGone = [&] { return !blast.Kept(centre) || !blast.Kept(model) || centre->instance.Get() != model; };
  // The cursor keeps the walk's place across the script events raised below.
  ObjectListCursor walk(children);
  while (SpaceObject* o = walk.Next()) {
    if (blastGone()) return;
    if (killer && !blast.Kept(killer)) killer = nullptr;
    if ((o->flags & kObjFlagBit10) || o == excluded || !o->instance) continue;
    // A missile's blast spares missiles of the same owner.
    if (centreIsMissile && o->objClass == kClassMissile && o->owner == centre->owner) continue;
    const int64_t d = WorldDistance(o->instance.Get(), model);
    // A distance of 0, including the centre's own, is skipped, as is anything at or beyond the
    // radius.
    if (d <= 0 || d >= radius) continue;

    {
      EventRaise rock(kBlastRockRaise, {centre, model, killer});
      // The walk ends if handing over the rock removed the asteroid or ended the blast.
      if (CreateRockIfHeld(rock, o) && (!ObjectInSector(sector, o) || blastGone())) return;
    }
    if (killer && !blast.Kept(killer)) killer = nullptr;
    // The falloff is linear. For example, damage 400, radius 1000 and distance 250 give (100 - 25)
    // * 400 / 100 = 300, then 95 to 100 percent of that: 285 to 300.
    const int64_t falloff = (100 - d * 100 / radius) * damage / 100;
    DamageObject(o, centre, ClampToInt32(RandomPercent(falloff, 95, 6)), -1);
    // A victim counts as broken at hull 0, or when it carries flag bit 17 and is linked to debris.
    const bool broken = o->hull == 0 || ((o->flags & kObjFlagBit17) && IsDebris(o->linkedObject.Get()));
    if (!broken || (o->flags & kObjFlagRemoving)) continue;
    // Unscripted victims are killed directly; scripted ones receive "KilledBy" with the cause, the
    // killer's id (0 when none) and the centre's id.
    if (o->scriptId == 0) {
      KillObject(o, cause, killer, 0);
    } else {
      EventRaise raise(kBlastKillRaise, {centre, model, killer});
      RaiseObjectEvent(raise, o, "KilledBy", 3, cause, IdOf(killer), centreId);
    }
    // The cursor stands on this victim, so the walk cannot go on once it has left the sector.
    if (!ObjectInSector(sector, o)) return;
  }
}

int32_t RemoteDetonateMissiles(SpaceObject* launcher) {
  SectorObject* sector = launcher ? SectorParent(launcher) : nullptr;
  ListHead* children = sector ? ObjectChildren(sector) : nullptr;
  if (!children) return 0;
  UniverseGuardScope guard;
  int32_t result = 0;
  ObjectListCursor walk(children);
  while (SpaceObject* o = walk.Next()) {
    // Only missiles of this launcher that are not already being removed are considered.
    if (o->objClass != kClassMissile || (o->flags & kObjFlagRemoving) || MissileLauncher(o) != launcher) continue;
    const ObjectTypeRecord* row = TypeRow(kClassMissile, o->subtype);
    if (!row || !(row->missile.missileFlags & kMissileFlagRemoteDetonation)) continue;
    // The result is 1 as soon as one missile qualifies, whether or not its script then kills it.
    result = 1;
    if (o->scriptId != 0) {
      EventRaise raise(kRemoteDetonationRaise, {launcher});
      RaiseObjectEvent(raise, o, "KilledBy", 3, kKillByShot, 0, 0);
    } else {
      KillObject(o, kKillByShot, nullptr, 0);
    }
    // The cursor stands on this missile, so the walk stops once it has left the sector.
    if (!ObjectInSector(sector, o)) break;
  }
  return result;
}
