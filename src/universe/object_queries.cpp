// The rules that answer questions about one space object or a pair of them: shield, hull and
// weapon energy, maximum speed, relations, collision exemptions, valid targets, weapon ranges,
// turret and dock-port facts, viewpoints and body-type names. Called by the script natives, the
// simulation and the HUD. Products that can pass 32 bits are formed in 64 and saturated; type rows
// and auxiliary tables are read only within their counts; no walk along object links is unbounded.
#include "universe/object_queries.h"

#include "core/memory.h"
#include "core/system_block.h"
#include "render/records/instance_records.h"
#include "scene/instance_tree.h"
#include "scene/lights.h"
#include "script/engine.h"
#include "script/text_database.h"
#include "script/value.h"
#include "universe/dock_ports.h"
#include "universe/object_math.h"
#include "universe/space_objects.h"
#include "universe/type_access.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

namespace {

// Suns and planets report this maximum shield, and because ShieldIsFixed lists them their current
// shield is the same figure.
constexpr int32_t kCelestialShield = 10000000;
// Specials other than subtypes 3, 4 and 28 get this fixed maximum shield, and also report it as
// their current shield.
constexpr int32_t kSpecialShield = 100;
// Used twice: as the ceiling for a ship whose parent has flags2 bit 15, and as the floor of
// GetObjectMaxSpeedQuarterMin.
constexpr int32_t kSpeedCap = 20000;
// ObjGetMaxHull returns 0 for an object with this flag, and GetObjectMaxSpeed then skips its
// hull-based slowdown.
constexpr uint32_t kObjFlagDead = kObjFlagNoHull;  // bit 30: dead, no hull left
constexpr uint32_t kObjFlag2Bit15 = 1u << 15;      // a container that caps its ships' speed
// In ObjPairIgnoresCollision, a special passes through a partner that carries this bit. Two
// specials pass through each other when either of them carries it.
constexpr uint32_t kObjFlag2Bit16 = 1u << 16;
// When either of two mutually peaceful ships carries this bit, the pair still collides.
constexpr uint32_t kObjFlag2Bit18 = 1u << 18;
// With this bit set, ObjChangeHull keeps the hull at or above kHullFloorPercent of the maximum
// hull.
constexpr uint32_t kObjFlag2HullFloor = 1u << 23;
// Ships owned by this race are also held to their race10SpeedLimit when it is zero or above.
constexpr uint16_t kSpeedLimitedRace = 10;
// The ids GetShipGlobalsScaledSpeed looks up in gGlobalsTable: the large id for large-class ships,
// the small one for the rest.
constexpr int32_t kGlobalSpeedSmall = 1;
constexpr int32_t kGlobalSpeedLarge = 2;
constexpr int32_t kHullFloorPercent = 93;
// While less than this has passed, the launching ship and its armed missile pass through each
// other. The difference is taken in unsigned arithmetic.
constexpr uint32_t kMissileCollisionGrace = 2001;  // game time after launch
// Both minima in ShipTurretLaserMinima start here, so a laser whose turn rate is higher cannot
// raise the result above this value.
constexpr int32_t kTurretRateStart = 16384;
// Past this many steps ChainReaches answers false.
constexpr int32_t kMaxFactoryChain = 4096;  // a longer chain is taken as a loop of links
// A ship of this subtype is a valid target only for ships of the same subtype.
constexpr int32_t kSubtypeSpecialOnly = 275;
// Viewpoints per group: a group's n-th row sits at index group * kViewpointCount + n of
// gFlightViewTable.
constexpr int32_t kViewpointCount = kFlightViewRowsPerGroup;

// The script classes whose ships count as ware-like objects.
constexpr uint32_t kWareScriptClasses[] = {2079, 2066, 2061, 2011, 2070, 2064};

// Ship command states these rules look at.
constexpr uint16_t kStateApproach = 5;
// A ship in either of these states whose command object is another ship is no valid target for
// that ship.
constexpr uint16_t kStateDocking = 20;
constexpr uint16_t kStateLaunching = 21;
constexpr uint16_t kStateCollect = 24;
constexpr uint16_t kStateApproachB = 30;
// In this state or kStateCollect, wares are not targets. Mining also passes over small asteroids
// under the strength test in ShipIsValidTarget.
constexpr uint16_t kStateMining = 36;

// Reads 0 without a system block, so the time checks then measure against 0.
uint32_t Now() { return gSystem ? gSystem->gameTime : 0; }

// Null for a null object. Callers still check the row, since they treat TypeRow's result as
// possibly null.
const ObjectTypeRecord* RowOf(const SpaceObject* object) {
  return object ? TypeRow(object->objClass, object->subtype) : nullptr;
}

// Doubles as the class test: null for any object that is not a ship, otherwise the extension as a
// ShipExt.
ShipExt* ShipOf(const SpaceObject* object) {
  return object && object->objClass == kClassShip ? static_cast<ShipExt*>(object->ext) : nullptr;
}

// Only armed missiles count here. Unarmed ones are wares in ObjIsWareObject and get
// gMaxHullContainer as their maximum hull.
const MissileExt* GuidedMissile(const SpaceObject* object) {
  if (!object || object->objClass != kClassMissile || !(object->flags & kObjFlagArmed)) return nullptr;
  return static_cast<const MissileExt*>(object->ext);
}

// Relies on the wreck classes being numbered contiguously from kClassDockWreck to kClassShipWreck,
// and likewise the ware classes.
bool IsWreck(uint16_t objClass) { return objClass >= kClassDockWreck && objClass <= kClassShipWreck; }
bool IsWare(uint16_t objClass) { return objClass >= kClassWareFirst && objClass <= kClassWareLast; }
bool IsRock(uint16_t objClass) { return objClass == kClassAsteroid || objClass == kClassDebris; }
// These specials get a maximum shield of 0, and they are the only specials whose hull
// ObjChangeHull changes.
bool IsSpecialWithoutShield(int16_t subtype) { return subtype == 3 || subtype == 4 || subtype == 28; }

// The classes whose shield is their maximum shield: they carry no charge of their own.
bool ShieldIsFixed(const SpaceObject* o) {
  // For these classes ObjGetShield returns ObjGetMaxShield directly.
  switch (o->objClass) {
    case kClassBullet:
    case kClassMissile:
    case kClassSun:
    case kClassPlanet:
    case kClassAsteroid:
    case kClassDebris:
    case kClassSpecial: return true;
    default: return IsWreck(o->objClass);
  }
}

// Charge is a fraction of kShieldFullFraction applied to the type's capacity, formed in 64 bits.
// Example: capacity 1000 with charge at half of kShieldFullFraction gives 500. Zero without a row
// or extension.
int64_t ShieldObjectCharge(const SpaceObject* shield) {
  const ObjectTypeRecord* row = RowOf(shield);
  if (!row || !shield->ext) return 0;
  const int64_t charge = static_cast<const ShieldExt*>(shield->ext)->charge;
  return static_cast<int64_t>(row->shield.capacity) * charge / kShieldFullFraction;
}

// Sum over the shield children of a container, each by `value`.
template <typename Value>
int32_t SumShieldChildren(const SpaceObject* container, Value value) {
  // ObjectChildren takes a non-const object. The sum is kept in 64 bits and saturated, so many
  // large shields cannot wrap.
  ListHead* children = ObjectChildren(const_cast<SpaceObject*>(container));
  if (!children) return 0;
  int64_t sum = 0;
  for (SpaceObject* c = ObjectListFirst(children); c; c = ObjectListNext(c)) {
    if (c->objClass == kClassShield) sum += value(c);
  }
  return SaturateToInt32(sum);
}

// The ship command state and target, or (0, null) for anything else.
uint16_t CommandState(const SpaceObject* o) {
  const ShipExt* ship = ShipOf(o);
  return ship ? ship->commandState : 0;
}
const SpaceObject* CommandTarget(const SpaceObject* o) {
  const ShipExt* ship = ShipOf(o);
  return ship ? ship->commandObject.Get() : nullptr;
}

// Both directions are tested because ObjGetRelationEx is not symmetric: it consults the reciprocal
// flag of its context only.
bool MutuallyPeaceful(const SpaceObject* a, const SpaceObject* b) {
  return !ObjIsHostile(a, b) && !ObjIsHostile(b, a);
}

// Rule 2: a container never collides with a ship that approaches it, nor with its docking aids.
bool ContainerLetsThrough(const SpaceObject* container, const SpaceObject* other) {
  // Only objects flagged as containers pass anything through. Ships count only in states 5 or 30
  // with this container as their command object.
  if (!(container->flags & kObjFlagContainer)) return false;
  if (other->objClass == kClassShip) {
    const uint16_t state = CommandState(other);
    if ((state == kStateApproach || state == kStateApproachB) && CommandTarget(other) == container) return true;
  }
  return other->objClass == kClassSpecial && other->subtype >= 45 && other->subtype <= 47;
}

// Null for a factory without an extension, which also ends a ChainReaches walk.
SpaceObject* LinkedFactory(const SpaceObject* factory) {
  return factory->ext ? static_cast<const FactoryExt*>(factory->ext)->linkedFactory.Get() : nullptr;
}

// Whether `target` lies on the chain of links that starts at `from`. A loop of links never
// reaches a factory without a link, so the walk is cut off after a bounded number of steps.
bool ChainReaches(const SpaceObject* from, const SpaceObject* target) {
  // The walk starts at from's link, so from itself is never compared. Reaching an object that is
  // neither the target nor a factory ends it. Example: A→B→C gives ChainReaches(A, C) true at the
  // second step.
  const SpaceObject* at = LinkedFactory(from);
  for (int32_t steps = 0; at && steps < kMaxFactoryChain; ++steps) {
    if (at == target) return true;
    if (at->objClass != kClassFactory) return false;
    at = LinkedFactory(at);
  }
  return false;
}

// Rule 4 from the missile's side; false when the pair is not shaped so.
bool MissileLetsThrough(const SpaceObject* m, const SpaceObject* x) {
  // A missile never passes through its own target, and always through its launcher. Otherwise x
  // must be a small ship, or an armed missile aimed elsewhere. Then a shared owner, or mutually
  // peaceful launchers, lets it through.
  const MissileExt* missile = GuidedMissile(m);
  if (!missile || missile->target.Get() == x) return false;
  if (missile->launcher.Get() == x) return true;
  const MissileExt* otherMissile = GuidedMissile(x);
  const bool smallShip = x->objClass == kClassShip && !ShipIsLargeClass(x);
  if (!smallShip && !(otherMissile && otherMissile->target.Get() != m)) return false;
  if (m->owner == x->owner) return true;
  // For a missile x, its launcher stands in for it in the peace test; a ship x stands for itself.
  const SpaceObject* stand = otherMissile ? otherMissile->launcher.Get() : x;
  const SpaceObject* launcher = missile->launcher.Get();
  return launcher && stand && MutuallyPeaceful(launcher, stand);
}

// True only when m is an armed missile launched by this ship within kMissileCollisionGrace of now.
bool LaunchedRecently(const SpaceObject* ship, const SpaceObject* m) {
  const MissileExt* missile = GuidedMissile(m);
  return ship->objClass == kClassShip && missile && missile->launcher.Get() == ship &&
         Now() - missile->launchedAt < kMissileCollisionGrace;
}

bool DockingOrLaunchingToward(const SpaceObject* target, const SpaceObject* ship) {
  const uint16_t state = CommandState(target);
  return target->objClass == kClassShip && (state == kStateDocking || state == kStateLaunching) &&
         CommandTarget(target) == ship;
}

// The classes ShipIsValidTarget accepts at all; everything else, bullets and missiles included, is
// refused first.
bool IsTargetClass(uint16_t objClass) {
  switch (objClass) {
    case kClassSun:
    case kClassPlanet:
    case kClassDock:
    case kClassFactory:
    case kClassShip:
    case kClassAsteroid:
    case kClassGate:
    case kClassSpecial:
    case kClass21:
    case kClassDockWreck:
    case kClassFactoryWreck:
    case kClassShipWreck: return true;
    default: return false;
  }
}

// False when the script engine has no object for this class. Otherwise true when it is any of the
// kWareScriptClasses.
bool ScriptClassIsWare(int32_t scriptClass) {
  const ObjectInstance* object = FindScriptObject(gScriptEngine, scriptClass);
  if (!object) return false;
  for (uint32_t id : kWareScriptClasses) {
    if (ObjectIsClass(object, id)) return true;
  }
  return false;
}

// Visits every object below the list depth-first. The recursion goes as deep as the tree of
// children, and nothing is read or changed.
void WalkObjectTrees(ListHead* list) {
  for (SpaceObject* o = ObjectListFirst(list); o; o = ObjectListNext(o)) {
    if (ListHead* children = ObjectChildren(o)) WalkObjectTrees(children);
  }
}

const DockPortType* TypePort(int32_t objClass, int32_t subtype, int32_t port) {
  return DockPortOfList(GetTypeDockSlotList(objClass, subtype), port);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shield, hull and energy.

int32_t ObjGetMaxShield(const SpaceObject* object) {
  // The class switch comes first, then wrecks, then containers, which sum their shield children's
  // maxima. Last come lasers and wares, priced per unit of quantity.
  if (!object) return 0;
  const ObjectTypeRecord* row = RowOf(object);
  switch (object->objClass) {
    case kClassBullet: return row ? row->bullet.energy : 0;
    case kClassMissile: return row ? row->missile.damage : 0;
    case kClassShield: return row ? row->shield.capacity : 0;
    case kClassSun:
    case kClassPlanet: return kCelestialShield;
    case kClassAsteroid:
    case kClassDebris: return 0;
    case kClassSpecial: return IsSpecialWithoutShield(object->subtype) ? 0 : kSpecialShield;
    default: break;
  }
  if (IsWreck(object->objClass)) return 0;
  if (ObjIsContainer(object)) {
    return SumShieldChildren(object, [](const SpaceObject* s) { return int64_t{ObjGetMaxShield(s)}; });
  }
  if (object->objClass == kClassLaser || IsWare(object->objClass)) {
    int64_t perUnit = 100;
    // Example: three units of kClassWareFirst give 3 * 500 = 1500. kClassWareLast subtype 0 gives
    // 5000 per unit, every other ware or laser 100.
    if (object->objClass == kClassWareLast && object->subtype == 0) perUnit = 5000;
    else if (object->objClass == kClassWareFirst) perUnit = 500;
    return SaturateToInt32(perUnit * ObjGetQuantity(object));
  }
  return 0;
}

// A container's shield is the sum of its shield children's charges, each scaled from its own
// capacity. Other classes report 0.
int32_t ObjGetShield(const SpaceObject* object) {
  if (!object) return 0;
  if (ShieldIsFixed(object)) return ObjGetMaxShield(object);
  if (object->objClass == kClassShield) return SaturateToInt32(ShieldObjectCharge(object));
  if (ObjIsContainer(object)) return SumShieldChildren(object, ShieldObjectCharge);
  return 0;
}

// Clamps to [0, maximum] and writes the same fraction into every shield child. Example: children
// of 100 and 200 (maximum 300) set to 150 are each half charged, ending at 50 and 100. The clamped
// value is returned.
int32_t ObjSetShield(SpaceObject* object, int32_t value) {
  if (!ObjIsContainer(object)) return 0;
  const int32_t maximum = ObjGetMaxShield(object);
  if (maximum <= 0) return 0;
  if (value > maximum) value = maximum;
  if (value < 0) value = 0;  // a negative charge would read back as a negative shield
  const int64_t fraction = static_cast<int64_t>(value) * kShieldFullFraction / maximum;
  for (SpaceObject* c = ObjectListFirst(ObjectChildren(object)); c; c = ObjectListNext(c)) {
    if (c->objClass == kClassShield && c->ext) static_cast<ShieldExt*>(c->ext)->charge = SaturateToInt32(fraction);
  }
  return value;
}

// Added in 64 bits and saturated so the sum cannot wrap.
int32_t ObjGetShieldPlusEnergy(const SpaceObject* object) {
  return SaturateToInt32(int64_t{ObjGetShield(object)} + ShipGetWeaponEnergy(object));
}

// A ship's value goes to ShipSetWeaponEnergy. Objects that are neither ships nor containers return
// 0.
int32_t ObjSetEnergy(int32_t value, SpaceObject* object) {
  if (ShipOf(object)) return ShipSetWeaponEnergy(object, value);
  if (!ObjIsContainer(object)) return 0;
  // A container that is no ship has no weapon energy: its maximum is 0 and nothing is stored.
  return value < 0 ? value : 0;
}

// Dead objects have no maximum. An unarmed missile, being a ware, takes gMaxHullContainer instead
// of its type's hull.
int32_t ObjGetMaxHull(const SpaceObject* object) {
  if (!object || (object->flags & kObjFlagDead)) return 0;
  if (object->objClass == kClassMissile && !(object->flags & kObjFlagArmed)) return gMaxHullContainer;
  return GetTypeMaxHull(object->subtype, object->objClass);
}

// The hull ends within [0, maximum], so a dead object's hull is set to 0.
int32_t ObjSetHull(SpaceObject* object, int32_t value) {
  if (!object) return 0;
  if (value < 0) value = 0;
  const int32_t maximum = ObjGetMaxHull(object);
  if (value > maximum) value = maximum;
  object->hull = value;
  return value;
}

// Positive damage lowers the hull, negative heals it. Only classes from kClassDock through
// kClassWareLast and the shieldless specials are touched.
void ObjChangeHull(SpaceObject* object, int32_t damage) {
  if (!object) return;
  const bool hullClass = object->objClass >= kClassDock && object->objClass <= kClassWareLast;
  const bool hullSpecial = object->objClass == kClassSpecial && IsSpecialWithoutShield(object->subtype);
  if (!hullClass && !hullSpecial) return;
  const int64_t maximum = ObjGetMaxHull(object);
  int64_t hull = int64_t{object->hull} - damage;
  if (hull < 0) hull = 0;
  // Healing stops at the maximum but never lowers a hull already above it. Example: maximum 1000,
  // hull 950, damage -100 gives 1000.
  if (damage < 0 && hull > maximum) hull = object->hull > maximum ? object->hull : maximum;
  if (object->flags2 & kObjFlag2HullFloor) {
    // Example: maximum 1000 gives a floor of 930, so even a hit larger than the hull leaves 930.
    const int64_t floor = maximum * kHullFloorPercent / 100;
    if (hull < floor) hull = floor;
  }
  object->hull = SaturateToInt32(hull);
}

// ---------------------------------------------------------------------------------------------
// Speed.

int32_t GetObjectMaxSpeed(SpaceObject* object) {
  // The order matters: the type speed, then for ships the tuning, hull, slowdown, race limit and
  // tow limit, then the container cap.
  if (!object) return 0;
  int32_t v = TypeGetSpeed(object->objClass, object->subtype);
  if (ShipExt* ship = ShipOf(object)) {
    // A ship held by a tractor beam is towed no faster than the beam allows.
    // The beam's reference is looked up only for a speed above a limit that is set.
    const auto held = [ship, object](int32_t speed) {
      // Towing applies only when a limit is set, the speed exceeds it and tractorAux is non-null.
      const bool towed = ship->heldSpeedLimit >= 0 && speed > ship->heldSpeedLimit && object->tractorAux;
      return towed ? ship->heldSpeedLimit : speed;
    };
    // The override skips every later rule, including the container cap, except the tow limit.
    if (ship->maxSpeedOverride >= 0) return held(ship->maxSpeedOverride);
    // speedTuning is a 16.16 fraction added to one, rounded. Example: 0x8000 turns a speed of 100
    // into 150.
    if (ship->speedTuning != 0) v = SaturateToInt32((int64_t{v} * (kFixedOne + int64_t{ship->speedTuning}) + 32768) >> 16);
    const int32_t maxHull = ObjGetMaxHull(object);
    // Dead ships skip the hull scaling, as do types whose maximum hull is 0.
    if (!(object->flags & kObjFlagDead) && maxHull > 0) {
      // Full speed from 90 % hull upward, 30 % of it at 10 % hull and below.
      v = InterpolateClamped(SaturateToInt32(int64_t{maxHull} * 90 / 100), SaturateToInt32(int64_t{maxHull} * 10 / 100),
                             object->hull, SaturateToInt32(int64_t{v} * 30 / 100), v);
    }
    // The slowdown lasts until the game time passes slowdownEnd. Example: a factor of 0x4000 turns
    // 100 into 75. Once expired, both fields are cleared here, which is why the object is not
    // const.
    if (ship->slowdownFactor != 0) {
      if (static_cast<int32_t>(Now() - ship->slowdownEnd) < 1) {
        v = SaturateToInt32((int64_t{v} * (kFixedOne - int64_t{ship->slowdownFactor}) + 32768) >> 16);
      } else {
        ship->slowdownFactor = 0;
        ship->slowdownEnd = 0;
      }
    }
    if (object->owner == kSpeedLimitedRace && ship->race10SpeedLimit >= 0 && v > ship->race10SpeedLimit) {
      v = ship->race10SpeedLimit;
    }
    v = held(v);
  }
  if (object->parent && (object->parent->flags2 & kObjFlag2Bit15) && v > kSpeedCap) v = kSpeedCap;
  return v;
}

// A quarter of the maximum speed, never below kSpeedCap. Example: 60000 gives 15000 and so 20000,
// while 100000 gives 25000.
int32_t GetObjectMaxSpeedQuarterMin(SpaceObject* object) {
  const int32_t quarter = GetObjectMaxSpeed(object) / 4;
  return quarter <= kSpeedCap ? kSpeedCap : quarter;
}

// A valueOverride of zero or above wins. Otherwise the first globals entry with the matching id
// scales the tuned speed as 16.16: a value of 0x20000 doubles it. Without such an entry the result
// is 0.
int32_t ShipGetGlobalsScaledSpeed(const SpaceObject* ship) {
  const ShipExt* ext = ShipOf(ship);
  if (ext && ext->valueOverride >= 0) return ext->valueOverride;
  const int32_t id = ShipIsLargeClass(ship) ? kGlobalSpeedLarge : kGlobalSpeedSmall;
  for (int32_t i = 0; gGlobalsTable.entries && i < gGlobalsTable.count; ++i) {
    if (gGlobalsTable.entries[i].id != id) continue;
    return SaturateToInt32((int64_t{gGlobalsTable.entries[i].value} * ObjGetTunedSpeed(ship) + 32768) >> 16);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Relations.

int32_t ObjGetRelationEx(const SpaceObject* other, const SpaceObject* context) {
  // Only ships, docks and factories carry the reciprocal flag. With it set, a context that
  // dislikes other answers -1 whatever other feels toward it. Otherwise other's relation to
  // context decides.
  if (!other || !context) return 0;
  uint32_t reciprocal = 0;
  if (context->ext) {
    if (context->objClass == kClassShip) reciprocal = static_cast<const ShipExt*>(context->ext)->reciprocalHostile;
    if (context->objClass == kClassDock || context->objClass == kClassFactory) {
      reciprocal = static_cast<const DockExt*>(context->ext)->reciprocalHostile;
    }
  }
  if (reciprocal && ObjGetRelation(context, other) < 0) return -1;
  return ObjGetRelation(other, context);
}

bool ObjIsHostile(const SpaceObject* other, const SpaceObject* context) {
  return other && ObjGetRelationEx(other, context) < 0;
}

// Sets how the race that owns other stands toward context.
void ObjSetRelationToRaceOf(SpaceObject* context, const SpaceObject* other, int32_t value) {
  if (context && other) ObjSetRelation(other->owner, context, value);
}

// Lasers and shields are always wares, unarmed missiles are wares, and asteroids of subtype 9
// holding a linked object are wares. So are non-player ships whose script class is ware-like, and
// the ware classes.
bool ObjIsWareObject(const SpaceObject* object) {
  if (!object) return false;
  switch (object->objClass) {
    case kClassLaser:
    case kClassShield: return true;
    case kClassMissile: return !(object->flags & kObjFlagArmed);
    case kClassAsteroid:
      // An asteroid of subtype 9 that holds an object (its linked object) counts as a ware.
      return object->subtype == 9 && object->linkedObject.Get() != nullptr;
    case kClassShip: {
      const ObjectTypeRecord* row = RowOf(object);
      return row && ScriptClassIsWare(row->ship.scriptClass) && !IsPlayerObject(object);
    }
    default: return IsWare(object->objClass);
  }
}

// ---------------------------------------------------------------------------------------------
// Pairs and targets.

bool ObjPairIgnoresCollision(const SpaceObject* a, const SpaceObject* b) {
  // The exemptions up to the missile rules come before the bit 1 test, so an object with bit 1 can
  // still be let through by them.
  if (!a || !b) return false;
  if (IsRock(a->objClass) && IsRock(b->objClass)) return true;
  if (ContainerLetsThrough(a, b) || ContainerLetsThrough(b, a)) return true;
  if (a->objClass == kClassFactory && b->objClass == kClassFactory) {
    // Two factories that both have a link never collide, whether or not their chains meet.
    if (LinkedFactory(a) && LinkedFactory(b)) return true;
    if (ChainReaches(a, b) || ChainReaches(b, a)) return true;
  }
  if (MissileLetsThrough(a, b) || MissileLetsThrough(b, a)) return true;

  const bool aBit1 = a->flags & kObjFlagBit1, bBit1 = b->flags & kObjFlagBit1;
  if ((aBit1 || bBit1) && !(a->flags2 & kObjFlag2Bit3) && !(b->flags2 & kObjFlag2Bit3)) return false;
  if (!aBit1 && !bBit1 && ((a->flags2 | b->flags2) & kObjFlag2Bit28)) return true;
  // Peaceful in both directions is required.
  if (a->objClass == kClassShip && b->objClass == kClassShip && MutuallyPeaceful(a, b) &&
      !((a->flags2 | b->flags2) & kObjFlag2Bit18)) {
    return true;
  }
  if (LaunchedRecently(a, b) || LaunchedRecently(b, a)) return true;
  if (a->objClass == kClassSpecial) {
    // Two specials pass through each other when either has flags2 bit 16. A special and a
    // non-special pass only when the non-special has it.
    return (b->flags2 & kObjFlag2Bit16) || (b->objClass == kClassSpecial && (a->flags2 & kObjFlag2Bit16));
  }
  if (b->objClass == kClassSpecial) return (a->flags2 & kObjFlag2Bit16) != 0;
  return false;
}

// Capital-ship limits come first, then ships docking or launching toward this one, then the ship's
// own command state.
bool ShipIsValidTarget(const SpaceObject* target, SpaceObject* ship) {
  if (!ship || ship->objClass != kClassShip || !target || !IsTargetClass(target->objClass)) return false;
  if (ShipIsCapitalClass(ship)) {
    if (target->objClass == kClassShip && !ShipIsLargeClass(target)) return false;
    if (ObjIsWareObject(target)) return false;
  }
  if (DockingOrLaunchingToward(target, ship)) return false;

  const uint16_t state = CommandState(ship);
  if ((state == kStateCollect || state == kStateMining) && ObjIsWareObject(target)) return false;
  // Example: shield 1000, maximum hull 2000, speed 20 give (1000 + 4000) * 20 / 100000 = 1, below
  // the shield. Such a miner, if below half its maximum speed, passes over the rock.
  if (state == kStateMining && target->objClass == kClassAsteroid && int64_t{target->radius} < 5 * int64_t{ship->radius}) {
    // A slow, weakly protected miner leaves small rocks alone.
    const int64_t shield = ObjGetShield(ship);
    const int64_t strength = (shield + 2 * int64_t{ObjGetMaxHull(ship)}) * ship->speed / 100000;
    if (ship->speed < GetObjectMaxSpeed(ship) / 2 && strength < shield) return false;
  }
  if (target->objClass == kClassShip && target->subtype == kSubtypeSpecialOnly) {
    return ship->subtype == kSubtypeSpecialOnly;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Weapons and turrets.

int32_t BulletGetRange(const SpaceObject* bullet) {
  if (!bullet || bullet->objClass != kClassBullet) return 0;
  return TypeGetScaledValue(RowOf(bullet));
}

int32_t LaserGetBulletRange(const SpaceObject* laser) {
  if (!laser || laser->objClass != kClassLaser) return 0;
  return TypeGetScaledValueOfSub(RowOf(laser));
}

// Formed in 64 bits so that first + count cannot overflow. The slot must lie in [first, first +
// count).
bool LaserIsInTurret(const SpaceObject* laser, const SpaceObject* ship, int32_t turret) {
  if (!laser || laser->objClass != kClassLaser || !laser->ext || !ship || ship->objClass != kClassShip) return false;
  if (turret < 0 || GetShipTurretCount(ship) <= turret) return false;
  const int64_t slot = static_cast<const LaserExt*>(laser->ext)->laserSlot;
  const int64_t first = ShipTurretFirstSlot(ship->subtype, turret);
  return slot >= first && slot < first + ShipTurretSlotCount(ship->subtype, turret);
}

// An object that is not a ship yields 0 and 0. A ship without lasers in that turret yields
// kTurretRateStart for both. Both cases return false.
bool ShipTurretLaserMinima(SpaceObject* ship, int32_t turret, int32_t* outA, int32_t* outB) {
  int32_t a = 0, b = 0;
  bool found = false;
  if (ShipOf(ship)) {
    a = b = kTurretRateStart;
    for (SpaceObject* c = ObjectListFirst(ObjectChildren(ship)); c; c = ObjectListNext(c)) {
      const ObjectTypeRecord* row = RowOf(c);
      if (!row || !LaserIsInTurret(c, ship, turret)) continue;
      found = true;
      if (row->turnRate[0] < a) a = row->turnRate[0];
      if (row->turnRate[1] < b) b = row->turnRate[1];
    }
  }
  if (outA) *outA = a;
  if (outB) *outB = b;
  return found;
}

// Both results are 0 when there is no laser child, and the first laser sets both.
void ObjGetLaserMinMax(SpaceObject* object, int32_t* outMin, int32_t* outMax) {
  bool any = false;
  int32_t smallest = 0, largest = 0;
  for (SpaceObject* c = ObjectListFirst(ObjectChildren(object)); c; c = ObjectListNext(c)) {
    if (c->objClass != kClassLaser) continue;
    const int32_t range = LaserGetBulletRange(c);
    if (!any || range < smallest) smallest = range;
    if (!any || range > largest) largest = range;
    any = true;
  }
  if (outMin) *outMin = smallest;
  if (outMax) *outMax = largest;
}

// Bullets whose type colour is black get no light. The light's pointer is stored in the bullet's
// attachedInstance.
void BulletCreateLight(SpaceObject* bullet) {
  if (!bullet || bullet->objClass != kClassBullet || !bullet->ext) return;
  const ObjectTypeRecord* row = RowOf(bullet);
  if (!row || (row->bullet.lightRed == 0 && row->bullet.lightGreen == 0 && row->bullet.lightBlue == 0)) return;
  InstanceRecord* light = B3D_LightAlloc();
  if (!light) return;
  B3D_LightSetColor(light, static_cast<int16_t>(row->bullet.lightRed), static_cast<int16_t>(row->bullet.lightGreen),
                    static_cast<int16_t>(row->bullet.lightBlue));
  light->flags |= 0x400000u | 0x20000000u;  // a point light that also shines on its own body
  light->words31[0] = 0x10000;
  light->words31[1] = 0xA0000;
  light->words31[2] = 0;
  light->lightParam = 8;
  B3D_LightSetRange(light, 1000000);
  static_cast<BulletExt*>(bullet->ext)->attachedInstance = light;
  // The light hangs under the bullet's own instance: it goes where the bullet goes, lights its
  // scene and is freed with it.
  if (bullet->instance) B3D_InstAddToInst(light, bullet->instance.Get());
}

// ---------------------------------------------------------------------------------------------
// Dock-port facts of a type.

int32_t TypeGetDockSlotCount(int32_t subtype, int32_t objClass) {
  return DockPortCount(GetTypeDockSlotList(objClass, subtype));
}

uint32_t TypeGetDockSlotValue(int32_t subtype, int32_t port, int32_t objClass) {
  const DockPortType* entry = TypePort(objClass, subtype, port);
  return entry ? entry->animFlags : 0;
}

// Returns the port's whole flags word, not just the bit. It is 0 for a bit outside 0 to 31, a
// clear bit, or an inside-only or outside-only restriction that does not match.
uint32_t TypeDockSlotHasFlag(int32_t objClass, int32_t port, int32_t subtype, int32_t bit, bool inside) {
  const DockPortType* entry = TypePort(objClass, subtype, port);
  if (!entry || bit < 0 || bit > 31 || !((entry->flags >> bit) & 1u)) return 0;
  if ((entry->flags & kDockPortInsideOnly) && !inside) return 0;
  if ((entry->flags & kDockPortOutsideOnly) && inside) return 0;
  return entry->flags;
}

// ---------------------------------------------------------------------------------------------
// Viewpoints, names and the object dump.

void ShipSelectViewpoint(SpaceObject* ship, int32_t n, bool apply, bool force) {
  // Choosing the current viewpoint again does nothing unless forced. n = -1, or a type without a
  // group (-1), resets the angles to zero.
  ShipExt* ext = ShipOf(ship);
  // Scripts choose n: a viewpoint or a group beyond the table changes nothing.
  if (!ext || n < -1 || n >= kViewpointCount || (n == ext->viewpoint && !force)) return;
  const ObjectTypeRecord* row = RowOf(ship);
  const int32_t group = row ? row->ship.viewpointGroup : -1;
  const FlightViewRow* view = nullptr;
  if (n != -1 && group != -1) {
    // A group outside the table leaves the ship unchanged.
    if (group < 0 || group >= gFlightViewTable.groupCount || !gFlightViewTable.rows) return;
    view = &gFlightViewTable.rows[static_cast<int64_t>(group) * kViewpointCount + n];
  }
  ext->viewpoint = n;
  // The viewpoint bit is cleared first, then set again only when the row's flag has bit 0.
  ship->flags2 &= ~kObjFlag2Viewpoint;
  for (int i = 0; i < 3; ++i) ext->viewAngles[i] = view ? view->angle[i] : 0;
  if (view && (view->flag & 1)) ship->flags2 |= kObjFlag2Viewpoint;
  // Applying copies the angles into viewAnglesB and zeroes viewAnglesC. It rebuilds the rotation
  // from those angles, combined with the instance matrix when the ship has an instance.
  if (!apply) return;
  for (int i = 0; i < 3; ++i) {
    ext->viewAnglesB[i] = ext->viewAngles[i];
    ext->viewAnglesC[i] = 0;
  }
  FixedMatrix view3;
  MatrixFromAngles(&view3, static_cast<uint32_t>(ext->viewAnglesB[0]), static_cast<uint32_t>(ext->viewAnglesB[1]),
                   static_cast<uint32_t>(ext->viewAnglesB[2]));
  if (ship->instance) MatrixMultiply(&ext->rotation, &view3, &ship->instance.Get()->matrix);
  else ext->rotation = view3;
}

// Falls back to the fixed text when the body id matches no type or the type has no row.
const char* GetBodyTypeName(int32_t bodyId) {
  int32_t objClass = 0, subtype = 0;
  const ObjectTypeRecord* row = FindTypeByBodyId(bodyId, &objClass, &subtype) ? TypeRow(objClass, subtype) : nullptr;
  return row ? ReadText(0, row->nameTextId) : "--- Unknown Body ---";
}

// The second parameter is ignored, and only the object's children are walked.
void DumpObjectTree(SpaceObject* object, int32_t) {
  if (!object) return;
  if (ListHead* children = ObjectChildren(object)) WalkObjectTrees(children);
}

void DumpAllObjects() {
  // The dump has no output of its own: it walks every tree and changes nothing.
  if (gUniverse) WalkObjectTrees(&gUniverse->objects);
}
