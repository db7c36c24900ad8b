// The combat, statistics and effect commands of the `SA_` module: the combat statistics, firing
// and missiles, the hostile searches, stopping a ship's order, explosions, effects and sounds,
// tractor links, and the two orders that leave the caller waiting (turning a turret toward a
// point, collecting debris). Reached only through the dispatcher's table; the commands hand the
// work to the weapons, turret, tractor and damage code and never free an object.
#include <climits>
#include <cstdlib>

#include "core/fixed_math.h"
#include "core/system_block.h"
#include "scene/instance.h"
#include "script/event_raise.h"
#include "simulation/commands/sa_call.h"
#include "simulation/damage.h"
#include "simulation/order_modes.h"
#include "simulation/simulation_services.h"
#include "simulation/tractor_beams.h"
#include "simulation/turrets.h"
#include "simulation/weapons.h"
#include "universe/carried_objects.h"
#include "universe/object_explosions.h"
#include "universe/object_lifecycle.h"
#include "universe/object_math.h"
#include "universe/object_placement.h"
#include "universe/object_queries.h"
#include "universe/type_access.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

namespace {

// The script the landing-abort event in StopObject is raised on.
constexpr uint32_t kGlobalScriptId = 150;
// Cleared by StopObject once a ship's order has been ended.
constexpr uint32_t kObjFlagStopClears = 1u << 7;
constexpr uint32_t kObjFlagWarpHidden = kObjFlagBit10;  // no collisions while warping in
// The flag CollisionObject reports as 1 or 0.
constexpr uint32_t kObjFlagCollisionObject = 1u << 12;
// Set or cleared by ForceMove according to its optional second argument.
constexpr uint32_t kObjFlagForcedMove = 1u << 23;
constexpr uint32_t kObjFlag2RockField = kObjFlag2Detailed;  // a debris field that holds rocks
// The range the hostile searches get when the script leaves the range argument out.
constexpr int32_t kNoRange = INT_MAX;
// The effect kind ShowObjectEffectOn passes to the effect service.
constexpr int32_t kEffectKindObject = 6;

// A missing object answers 0, so every search or launch that finds nothing answers the script with
// id 0.
int32_t IdOf(const SpaceObject* o) { return o ? static_cast<int32_t>(o->id) : 0; }
// An optional integer argument.
int32_t IntOr(const SACall* call, int32_t i, int32_t fallback) {
  // Reads argument i only when the call has that many arguments; with three arguments, IntOr(call,
  // 4, -1) gives -1.
  return i < call->argCount ? SAArgInt(call, i) : fallback;
}
// The explosion and effect commands check this before they dereference the instance, so an object
// without an instance or without a scene is silently skipped.
bool InScene(const SpaceObject* o) { return o && o->instance && o->instance.Get()->scene; }

// ---- Statistics (in the order the save section stores them) ----------------------------------

void GetLaserFired(SACall* call) { SAAnswerInt(call, static_cast<int32_t>(call->universe->statWord)); }
void GetMissileFired(SACall* call) { SAAnswerInt(call, static_cast<int32_t>(call->universe->missileCount)); }
void GetLaserHits(SACall* call) { SAAnswerInt(call, static_cast<int32_t>(call->universe->statWords[0])); }
void GetMissileHits(SACall* call) { SAAnswerInt(call, static_cast<int32_t>(call->universe->statWords[1])); }
// statWords[2] is the remainder below one distance unit; no command reads it.
void GetTotalDistance(SACall* call) { SAAnswerInt(call, static_cast<int32_t>(call->universe->statWords[3])); }

// With exactly one argument, that object's tree is dumped from level 0, and a null object dumps
// nothing; any other argument count dumps all objects.
void DumpObject(SACall* call) {
  if (call->argCount == 1) {
    if (SpaceObject* o = SAArgObject(call, 0)) DumpObjectTree(o, 0);
  } else {
    DumpAllObjects();
  }
  SAAnswerInt(call, 0);
}

// ---- Orders ---------------------------------------------------------------------------------

constexpr RaiseSite kStopLandingRaise{"SA_StopObject: NotifyDockingAbort",
                                      "the ship kept, with the waiting call it had (else the stop is over: a "
                                      "waiting call the handler stored is its new order's, and its task is not "
                                      "woken); the order mode read again: an order the handler gave stands"};

// Ends a ship's current order and releases its module handle with the second argument. A landing
// first raises NotifyDockingAbort, whose handler may free the ship or give it a new order. A
// warp-in is put at its order point. Objects that are not ships only have their handle released.
void StopObject(SACall* call) {
  SpaceObject* o = SAArgObject(call, 0);
  const int32_t value = SAArgInt(call, 1);
  if (ShipExt* ship = ShipExtOrNull(o)) {
    const int32_t mode = ShipOrderMode(o);
    if (mode == OM_PLAYER_LAND) {
      // The dock slot is cleared before the event is raised, so the handler already sees the ship
      // without a slot.
      ship->dockSlot = -1;
      EventRaise raise(kStopLandingRaise, {o});
      // The handler may give the ship a new order that leaves a task of its own waiting on it: the
      // stop ends the landing, not the order that came after it, and wakes no task of that order.
      raise.Watch(o, o->moduleHandle);
      // One argument, the ship's id (0 if null).
      RaiseScriptIdEvent(raise, kGlobalScriptId, "NotifyDockingAbort", 1, IdOf(o));
      // A ship the handler freed is stopped already, as had the free come first.
      if (!raise.Kept(o)) {
        SAAnswerInt(call, 0);
        return;
      }
      // An order the handler gave without a task of its own stands, but the task that waited on
      // the landing still hears the stop: nobody else answers it now. A handler that only ended
      // the landing leaves the stop as it would have been.
      const int32_t after = ShipOrderMode(o);
      // Mode unchanged, or set to OM_NONE by the handler, falls through to the ordinary stop
      // below. Any other mode is the handler's new order: it is left as it is, and only the handle
      // is released.
      if (after != mode && after != OM_NONE) {
        ReleaseModuleHandle(o, value);
        SAAnswerInt(call, 0);
        return;
      }
    } else if (mode == OM_WARP_IN) {
      // The override effect is cleared and the instance placed at the order point before the
      // warp-hidden flag drops, so collisions resume at that position.
      if (o->instance) {
        B3D_InstSetOverrideEffect(o->instance.Get(), 0);
        o->instance.Get()->position = ship->commandPoint;
      }
      o->flags &= ~kObjFlagWarpHidden;
    }
    // Thinking is due at once, so the ship acts on the empty order on the next simulation pass.
    ShipSetOrderMode(o, OM_NONE);
    ship->thinkDue = SimulationNow();
    o->flags &= ~kObjFlagStopClears;
  }
  // Reached for ships and non-ships alike; a null object releases nothing.
  if (o) ReleaseModuleHandle(o, value);
  SAAnswerInt(call, 0);
}

// A missing second argument sets the flag, and a zero one clears it.
void ForceMove(SACall* call) {
  if (SpaceObject* o = SAArgObject(call, 0)) {
    if (call->argCount < 2 || SAArgBool(call, 1)) o->flags |= kObjFlagForcedMove;
    else o->flags &= ~kObjFlagForcedMove;
  }
  SAAnswerInt(call, 0);
}

// An angle as the turret order keeps it: -32767..32768.
int32_t SignedAngle(int64_t angle) {
  // Only the low 16 bits count: 0xC000 (49152) is above 32768 and becomes -16384; 32768 stays
  // 32768; 70000 becomes 4464.
  angle &= 0xFFFF;
  return static_cast<int32_t>(angle > 32768 ? angle - 65536 : angle);
}

// Turns one turret toward a world point and leaves the caller waiting on the ship. The index must
// be below both the ship's turret count and the array capacity; otherwise the call answers 0 at
// once and does not wait.
void RotateTurretToPos(SACall* call) {
  SpaceObject* o = SAArgObject(call, 0);
  ShipExt* ship = ShipExtOrNull(o);
  const int32_t turret = SAArgInt(call, 1);
  if (!ship || turret < 0 || turret >= GetShipTurretCount(o) || turret >= kShipTurretCapacity) {
    SAAnswerInt(call, 0);
    return;
  }
  int32_t at[3];
  SAArgTriple(call, 2, at);
  ShipSetOrderMode(o, OM_ROTATE_TO_ANGLES);
  const FixedVector from = InstancePositionOf(o);
  // The differences are taken in 64 bits and saturated, so a point far from the ship cannot
  // overflow a coordinate.
  FixedVector toward{SaturateToInt32(int64_t{at[0]} - from.x), SaturateToInt32(int64_t{at[1]} - from.y),
                     SaturateToInt32(int64_t{at[2]} - from.z), 0};
  NormalizeVector(&toward);
  uint32_t yaw1 = 0, pitch1 = 0, yaw2 = 0, pitch2 = 0;
  AnglesFromVector(&toward, &yaw1, &pitch1);
  const TurretRow& row = ship->turrets[turret];
  AnglesFromVector(&row.vector, &yaw2, &pitch2);
  const int32_t y1 = SignedAngle(yaw1), p1 = SignedAngle(pitch1);
  const int32_t y2 = SignedAngle(yaw2), p2 = SignedAngle(pitch2);
  // The target yaw is interpolated between itself and its negation by the magnitude of the mount's
  // pitch, and the target pitch by the magnitude of the mount's yaw.
  const int32_t a = InterpolateClamped(32768, 0, std::abs(p2), y1, -y1);
  const int32_t b = InterpolateClamped(32768, 0, std::abs(y2), p1, -p1);
  FixedMatrix m{}, r{};
  // The signed angles are masked back to 16-bit unsigned form for the matrix builder.
  MatrixFromAngles(&m, static_cast<uint32_t>(a) & 0xFFFF, static_cast<uint32_t>(b) & 0xFFFF, 0);
  // The rotation is combined with the turret's node matrix, so the resulting angles come from r
  // rather than from a and b directly.
  MatrixMultiplyTransposed(&r, &m, &row.nodeMatrix);
  int32_t angles[3] = {};
  MatrixToAngles(&r, &angles[0], &angles[1], &angles[2]);
  // The order reads its angles from the order point.
  ship->commandPoint.x = SignedAngle(angles[0]);
  ship->commandPoint.y = SignedAngle(angles[1]);
  ship->commandPoint.z = SignedAngle(angles[2]);
  // No answer is given here; the waiting call is answered later, when the ship is done.
  SAWaitOn(call, o);
}

// A null object is not debris.
bool IsDebris(const SpaceObject* o) { return o && o->objClass == kClassDebris; }

void CollectDebris(SACall* call) {
  SpaceObject* o = SAArgObject(call, 0);
  SpaceObject* target = SAArgObject(call, 1);
  ShipExt* ship = ShipExtOrNull(o);
  // Either debris itself, or an asteroid that is a ware object and is linked to a debris object.
  const bool collectable =
      IsDebris(target) ||
      (target && target->objClass == kClassAsteroid && IsDebris(target->linkedObject.Get()) && ObjIsWareObject(target));
  if (!ship || !collectable) {
    SAAnswerInt(call, 0);
    return;
  }
  int32_t at[3];
  SAArgTriple(call, 2, at);
  ShipSetOrderMode(o, OM_COLLECT_DEBRIS);
  ship->commandObject = target;
  // The w component of the old order point is kept; only x, y and z are taken from the arguments.
  ship->commandPoint = {at[0], at[1], at[2], ship->commandPoint.w};
  // Thinking is due now, so the order starts on the next pass rather than after the ship's
  // previous delay.
  ship->thinkDue = SimulationNow();
  // The position array carries no time limit, so the order runs until it ends by itself.
  OrderWord(ship, kOrderEndFlagWord) = 0;
  SAWaitOn(call, o);
}

// ---- Weapons --------------------------------------------------------------------------------

void FireOnObject(SACall* call) {
  // A null ship answers 0 without firing. The optional fifth argument defaults to -1, which as
  // uint32_t has all bits set (0xFFFFFFFF).
  SpaceObject* ship = SAArgObject(call, 0);
  if (!ship) {
    SAAnswerInt(call, 0);
    return;
  }
  SAAnswerInt(call, FireWeapons(ship, SAArgObject(call, 1), SAArgInt(call, 2), SAArgInt(call, 3),
                                static_cast<uint32_t>(IntOr(call, 4, -1))));
}

// Passes no target and skips argument 1; the ship is handed to FireWeapons even when null.
void FireAhead(SACall* call) {
  SAAnswerInt(call, FireWeapons(SAArgObject(call, 0), nullptr, SAArgInt(call, 2), SAArgInt(call, 3),
                                static_cast<uint32_t>(IntOr(call, 4, -1))));
}

// Null when the ship is missing or no missile launcher service is installed, and IdOf turns that
// into an answer of 0.
SpaceObject* Launch(SpaceObject* ship, SpaceObject* target, int32_t turret, int32_t subtype, int32_t flags,
                    int32_t shotNo) {
  if (!ship || !gSimulationServices.launchMissile) return nullptr;
  return gSimulationServices.launchMissile(ship, target, turret, subtype, flags, shotNo);
}

// Always launches from turret 0; the subtype is argument 2, and flags and shot number are
// optional.
void ShootMissileOnObject(SACall* call) {
  SAAnswerInt(call, IdOf(Launch(SAArgObject(call, 0), SAArgObject(call, 1), 0, SAArgInt(call, 2), IntOr(call, 3, 0),
                                IntOr(call, 4, 0))));
}

// The target comes as an id: id 0 means no target. The arguments sit one place later than in
// ShootMissileOnObject, because argument 1 is the turret.
void ShootMissile(SACall* call) {
  const int32_t targetId = SAArgInt(call, 2);
  SpaceObject* target = targetId != 0 ? FindObjectByIdGlobal(static_cast<uint32_t>(targetId)) : nullptr;
  SAAnswerInt(call, IdOf(Launch(SAArgObject(call, 0), target, SAArgInt(call, 1), SAArgInt(call, 3), IntOr(call, 4, 0),
                                IntOr(call, 5, 0))));
}

void RemoteDetonateMissile(SACall* call) { SAAnswerInt(call, RemoteDetonateMissiles(SAArgObject(call, 0))); }

void GetMissileAim(SACall* call) {
  const SpaceObject* o = SAArgObject(call, 0);
  // The extension is cast only for a missile; any other object, or a null one, answers 0.
  const MissileExt* missile = o && o->objClass == kClassMissile ? static_cast<const MissileExt*>(o->ext) : nullptr;
  SAAnswerInt(call, missile ? IdOf(missile->target.Get()) : 0);
}

void ReloadShipLasers(SACall* call) {
  SpaceObject* o = SAArgObject(call, 0);
  if (ShipExt* ship = ShipExtOrNull(o)) {
    // Maximum weapon energy times 1000, saturated: a maximum of 5000 gives 5,000,000.
    ship->weaponEnergy = SaturateToInt32(int64_t{ShipTypeGetMaxWeaponEnergy(o)} * 1000);
  }
  SAAnswerInt(call, 0);
}

// ---- Enemies and collisions -----------------------------------------------------------------

void FindNearestEnemy(SACall* call) {
  const SpaceObject* o = SAArgObject(call, 0);
  // An omitted range searches without limit (kNoRange).
  SAAnswerInt(call, o ? IdOf(FindNearestHostile(o, IntOr(call, 1, kNoRange))) : 0);
}

void FindNearestEnemyFromPos(SACall* call) {
  const SpaceObject* o = SAArgObject(call, 0);
  const SpaceObject* other = SAArgObject(call, 1);
  // Both objects must exist; otherwise the answer is 0.
  SAAnswerInt(call, o && other ? IdOf(FindNearestHostileExcept(o, other, IntOr(call, 2, kNoRange))) : 0);
}

void FindNearestEnemyByStrength(SACall* call) {
  const SpaceObject* o = SAArgObject(call, 0);
  // The two strength bounds are required, and only the range is optional.
  SAAnswerInt(call, o ? IdOf(FindNearestHostileInStrength(o, SAArgInt(call, 1), SAArgInt(call, 2),
                                                          IntOr(call, 3, kNoRange)))
                      : 0);
}

void IsTargetInFiringRange(SACall* call) {
  SpaceObject* ship = SAArgObject(call, 0);
  // A missing fourth argument is 0; a null ship answers 0.
  SAAnswerInt(call, ship ? IsTargetInFiringRangeOfTurret(ship, SAArgObject(call, 1), SAArgInt(call, 2),
                                                         IntOr(call, 3, 0), nullptr)
                         : 0);
}

void CollisionObject(SACall* call) {
  const SpaceObject* o = SAArgObject(call, 0);
  SAAnswerInt(call, o && (o->flags & kObjFlagCollisionObject) ? 1 : 0);
}

void GetCollisionObjects(SACall* call) {
  const ShipExt* ship = ShipExtOrNull(SAArgObject(call, 0));
  // threatCount is clamped to the array capacity. A count of zero or below answers the integer 0,
  // not an empty array.
  const int32_t n = ship ? std::min(ship->threatCount, kShipThreatCapacity) : 0;
  if (n <= 0) {
    SAAnswerInt(call, 0);
    return;
  }
  int32_t ids[kShipThreatCapacity] = {};
  // A threat slot whose object is gone gives id 0 in the array.
  for (int32_t i = 0; i < n; ++i) ids[i] = IdOf(ship->threats[i].Get());
  SAAnswerIntArray(call, ids, n);
}

void FindNearestRockInDebris(SACall* call) {
  SpaceObject* field = SAArgObject(call, 0);
  const SpaceObject* o = SAArgObject(call, 1);
  const int32_t filter = SAArgInt(call, 2);
  // A filter of -1 accepts any subtype, and values below -1 are rejected. The field must be debris
  // marked as holding rocks, and must have a parent, whose children are scanned.
  if (!field || !o || filter < -1 || !IsDebris(field) || !(field->flags2 & kObjFlag2RockField) || !field->parent) {
    SAAnswerInt(call, 0);
    return;
  }
  const SpaceObject* last = nullptr;
  // Keeps the last matching asteroid in list order. If that one is being removed, the answer is 0
  // even when an earlier match exists.
  for (SpaceObject* c = ObjectListFirst(ObjectChildren(field->parent)); c; c = ObjectListNext(c)) {
    if (c->objClass == kClassAsteroid && c->linkedObject.Is(field) && (filter == -1 || c->subtype == filter)) last = c;
  }
  SAAnswerInt(call, last && !(last->flags & kObjFlagRemoving) ? IdOf(last) : 0);
}

// The argument is cut to 16 bits before the lookup: 65537 becomes 1.
void GetAsteroidDensity(SACall* call) { SAAnswerInt(call, GetTierWeight(static_cast<int16_t>(SAArgInt(call, 0)))); }

// ---- Sounds, explosions and effects ---------------------------------------------------------

void DoObjectSound(SACall* call) {
  SpaceObject* o = SAArgObject(call, 0);
  // Silent outside the active sector, but the call still answers 0.
  if (o && ObjIsInActiveSector(o)) ObjPlaySound3D(o, SAArgInt(call, 1));
  SAAnswerInt(call, 0);
}

void ShowRelativeExplosionAt(SACall* call) {
  SpaceObject* o = SAArgObject(call, 0);
  if (InScene(o)) {
    // Arguments 2 to 4 are the offset and 1 and 5 go to the explosion; the offset is turned by the
    // instance matrix.
    const FixedVector offset{SAArgInt(call, 2), SAArgInt(call, 3), SAArgInt(call, 4), 0};
    FixedVector turned{};
    MatrixMulVector(&turned, &o->instance.Get()->matrix, &offset);
    // Each turned component is a 16.16 fraction of the radius, rounded: 32768 with radius 200
    // gives (6553600 + 32768) >> 16 = 100.
    const auto scale = [o](int32_t c) { return SaturateToInt32((int64_t{c} * o->radius + 32768) >> 16); };
    const FixedVector p = o->instance.Get()->position;
    const FixedVector at{SaturateToInt32(int64_t{p.x} + scale(turned.x)), SaturateToInt32(int64_t{p.y} + scale(turned.y)),
                         SaturateToInt32(int64_t{p.z} + scale(turned.z)), 0};
    ShowRelativeExplosion(o->instance.Get()->scene, SAArgInt(call, 1), SAArgInt(call, 5), &at);
  }
  SAAnswerInt(call, 0);
}

bool StartEffect(int32_t kind, int32_t row, SpaceObject* o) {
  // False when no effect service is installed; the callers ignore the result.
  return gSimulationServices.startObjectEffect && gSimulationServices.startObjectEffect(kind, row, o);
}

void ShowObjectEffectOn(SACall* call) {
  SpaceObject* o = SAArgObject(call, 0);
  if (InScene(o)) StartEffect(kEffectKindObject, SAArgInt(call, 1), o);
  SAAnswerInt(call, 0);
}

// The explosion row of the object's type; 0 for a class without one.
int32_t ExplosionRowOf(const SpaceObject* o) {
  // A missing type row gives 0, which ShowDummyExplosion replaces with the default row.
  const ObjectTypeRecord* row = TypeRow(o->objClass, o->subtype);
  if (!row) return 0;
  switch (o->objClass) {
    case kClassDock:
    case kClassFactory: return row->station.effectRow;
    case kClassShip: return row->ship.effectRow;
    // An unarmed missile has no explosion row of its own.
    case kClassMissile: return (o->flags & kObjFlagArmed) ? row->missile.effectRow : 0;
    default: return 0;
  }
}

void ShowDummyExplosion(SACall* call) {
  SpaceObject* o = SAArgObject(call, 0);
  if (InScene(o)) {
    const int32_t row = ExplosionRowOf(o);
    // Row 0 falls back to kDefaultExplosionRow; the sound plays only in the active sector and only
    // when the service exists.
    StartEffect(kEffectKindExplosion, row != 0 ? row : kDefaultExplosionRow, o);
    if (ObjIsInActiveSector(o) && gSimulationServices.playExplosionSound) gSimulationServices.playExplosionSound(o);
  }
  SAAnswerInt(call, 0);
}

void SetEnemyOfEnabled(SACall* call) {
  // Any nonzero argument stores 1.
  ObjSetExtField84(SAArgObject(call, 0), SAArgInt(call, 1) != 0 ? 1 : 0);
  SAAnswerInt(call, 0);
}

// ---- Tractor beams --------------------------------------------------------------------------

void TractorConnectCommand(SACall* call) {
  SpaceObject* holder = SAArgObject(call, 0);
  SpaceObject* held = SAArgObject(call, 1);
  // The releases tell scripts, whose handlers may free either ship: one freed is neither let go
  // again nor linked, as had its free come first.
  const HeldRecords ships{holder, held};
  // The holder is let go first; the held ship is let go only if the holder's release left it
  // alive, and they are linked only if both survived.
  if (holder) ReleaseTractorBeam(holder);
  if (held && ships.Kept(held)) ReleaseTractorBeam(held);
  if (holder && held && ships.AllKept()) {
    TractorConnect(holder, held, SAArgInt(call, 2), SAArgInt(call, 3), SAArgInt(call, 4));
  }
  SAAnswerInt(call, 0);
}

void TractorDisconnect(SACall* call) {
  if (SpaceObject* o = SAArgObject(call, 0)) ReleaseTractorBeam(o);
  SAAnswerInt(call, 0);
}

}  // namespace

// Each row pairs a command number with its handler; the dispatcher finds commands only through
// this table.
extern const SACommandRow kCombatCommands[] = {
    {236, GetLaserFired},
    {237, GetMissileFired},
    {238, GetLaserHits},
    {239, GetMissileHits},
    {240, GetTotalDistance},
    {241, DumpObject},
    {243, StopObject},
    {244, ForceMove},
    {245, FireOnObject},
    {246, FireAhead},
    {247, ShootMissileOnObject},
    {248, ShootMissile},
    {249, RemoteDetonateMissile},
    {250, FindNearestEnemy},
    {251, FindNearestEnemyFromPos},
    {252, FindNearestEnemyByStrength},
    {253, IsTargetInFiringRange},
    {254, CollisionObject},
    {255, GetCollisionObjects},
    {270, DoObjectSound},
    {285, ShowRelativeExplosionAt},
    {286, ShowObjectEffectOn},
    {333, SetEnemyOfEnabled},
    {334, GetMissileAim},
    {339, ReloadShipLasers},
    {348, ShowDummyExplosion},
    {358, TractorConnectCommand},
    {359, TractorDisconnect},
    {363, RotateTurretToPos},
    {364, FindNearestRockInDebris},
    {365, GetAsteroidDensity},
    {367, CollectDebris},
};
// The family list declares the rows with this count.
static_assert(sizeof(kCombatCommands) / sizeof(kCombatCommands[0]) == 32);
