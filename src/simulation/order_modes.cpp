// The ship order modes: the time limit, the decision throttle and the handler of each mode, run
// once per frame by the object update for every ship of a simulated sector. A handler steers (it
// writes the steering angles, spin rates, desired speed or drift) and, when the order is over,
// sets the next mode and wakes the waiting task once. The docking, escort, follow and avoidance
// modes live in their own files. Nothing here frees an object; the caller checks its walk after
// every event this file raises (counted by OrderEventCount).
#include "simulation/order_modes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/fixed_math.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "scene/cut_keys.h"
#include "scene/instance.h"
#include "scene/takes_jobs.h"
#include "simulation/docking_orders.h"
#include "simulation/escort_orders.h"
#include "simulation/simulation_services.h"
#include "universe/dock_ports.h"
#include "universe/object_lifecycle.h"
#include "universe/object_math.h"
#include "universe/object_placement.h"
#include "universe/object_queries.h"
#include "universe/space_objects.h"
#include "universe/type_access.h"
#include "universe/universe_registry.h"

namespace {

// Only RunPlayerLand uses this script id: a landing abort is raised on it, because no task waits
// on the landing.
constexpr uint32_t kGlobalScriptId = 150;
// RunNone reads this bit: a ship at rest as a container keeps the desired speed it already had
// instead of having it set to 0.
constexpr uint32_t kObjFlag2KeepsSpeed = kObjFlag2VanishWhenDone;  // bit 2: keeps its speed when idle
constexpr uint32_t kObjFlag2HoldsWare = 1u << 21;                 // debris: holds a ware
// When this bit is clear, RunFollowByCut moves the cut's origin to the target's position and
// rotation every frame, so the path follows a moving target.
constexpr uint32_t kCutOriginFixed = 1u << 0;  // the cut stays where it was put

// Compared with OrderFacingCosine, a 16.16 value; 64880/65536 is about 0.99.
constexpr int32_t kFacingDot = 64880;  // the cosine at which a ship faces its point
// In RunWarp the ship's offset from the command point is k*k*kWarpDistanceFactor/1000000. For
// example, k = 900 gives 810000*1665000/1000000 = 1348650, and k = 0 puts the ship exactly on the
// point.
constexpr int32_t kWarpPathMs = 900;
constexpr int64_t kWarpDistanceFactor = 1665000;
// RunPlayerLand gives up once this many milliseconds have passed since thinkDue.
constexpr int32_t kLandingLimitMs = 300000;
// RunIdle adds a random value of about plus or minus this much to each axis of the command point
// to get its wander target.
constexpr int32_t kIdleWander = 1110000;
// The tolerance on the signed 16-bit roll difference in RunRotateToAngles.
constexpr int32_t kRollTolerance = 91;
constexpr int32_t kSlowestSpeed = 5000;
constexpr int32_t kDebrisReach = 40000;

// EndShipOrder raises this count when the ship has a module number, and RunPlayerLand raises it
// before its raise. The object update compares the value before and after RunShipOrder, so only
// equality matters and wraparound does no harm.
uint32_t gOrderEvents = 0;



// Gives the largest per-axis difference. The differences are taken in 64 bits so that opposite
// extremes cannot overflow, then saturated. For example, (0,0,0) and (3,-7,2) give 7.
int32_t MaxNorm(const FixedVector& a, const FixedVector& b) {
  const int64_t dx = std::llabs(int64_t{a.x} - b.x), dy = std::llabs(int64_t{a.y} - b.y),
                dz = std::llabs(int64_t{a.z} - b.z);
  return SaturateToInt32(std::max({dx, dy, dz}));
}

// A ship without a first-axis turn rate turns about the axis it turns fastest on.
void SteerToward(SpaceObject* ship, const FixedVector& point) {
  // When the type row is missing, the ship steers by heading and pitch.
  const ObjectTypeRecord* row = TypeRow(ship->objClass, ship->subtype);
  if (row && row->turnRate[0] == 0) ObjTurnTowardsPoint(ship, &point);
  else ObjSteerHeadingPitch(ship, &point);
}

void ClearOverrideEffects(SpaceObject* ship) {
  // A ship without an instance has no children to reset. Each child instance of the ship gets
  // override effect 0.
  if (!ship->instance) return;
  for (ListNode* n = ListFirst(&ship->instance.Get()->children); n; n = ListNext(n)) {
    B3D_InstSetOverrideEffect(ListRecord<InstanceRecord>(n), 0);
  }
}

// Moves a rate toward 0 by at most `by`, never past it.
int32_t Damp(int32_t rate, int64_t by) {
  // The subtraction is done in 64 bits and clamped at 0. For example, rate 500 with by 800 gives
  // 0, and rate -300 with by 100 gives -200.
  if (rate > 0) return static_cast<int32_t>(std::max<int64_t>(0, rate - by));
  return static_cast<int32_t>(std::min<int64_t>(0, rate + by));
}

// ---------------------------------------------------------------------------------------------

void RunNone(SpaceObject* ship, ShipExt* ext, int32_t step) {
  // A container ship at rest drops its command object. Any other ship, except the one the cockpit
  // follows, has its spin damped: r is the sum of the tuned rotation rates scaled by the step. For
  // example, a sum of 2000 with a 20 ms step gives r = 40; the first two axes then lose
  // 40*31129/65536 = 18 and the roll loses 10.
  if (ship->flags & kObjFlagContainerAtRest) {
    ext->commandObject = nullptr;
    if (!(ship->flags2 & kObjFlag2KeepsSpeed)) ship->speedLimit = 0;
  } else {
    // Without the service there is no followed object, so every such ship is damped.
    const SpaceObject* followed =
        gSimulationServices.cockpitFollowedObject ? gSimulationServices.cockpitFollowedObject() : nullptr;
    if (ship != followed) {
      const int64_t r = (int64_t{ObjGetTunedRotRate0(ship)} + ObjGetTunedRotRate1(ship) + ObjGetTunedRotRate2(ship)) *
                        step / 1000;
      ship->turnRates[0] = Damp(ship->turnRates[0], r * 31129 / 65536);
      ship->turnRates[1] = Damp(ship->turnRates[1], r * 31129 / 65536);
      ship->turnRates[2] = Damp(ship->turnRates[2], r * 16384 / 65536);
    }
  }
  // When a command flag is left over, this clears the override effects and turns collisions back
  // on. The flag is then zeroed, so this happens only once.
  if (ext->commandFlag != 0) {
    ClearOverrideEffects(ship);
    ship->flags &= ~kObjFlagNoCollisions;
  }
  ext->commandFlag = 0;
  // Setting thinkDue to now makes the next order's first OrderDecisionDue true at once.
  ext->thinkDue = SimulationNow();
  // With the end flag clear, RunShipOrder applies no time limit until a new order sets the flag.
  OrderWord(ext, kOrderEndFlagWord) = 0;
}

void RunTurnToObject(SpaceObject* ship, ShipExt* ext) {
  SpaceObject* target = ext->commandObject.Get();
  // Both failure paths end in OM_TURNED, the same as success; only the result tells them apart.
  if (!OrderTargetUsable(ship, target)) {
    ship->refAngles[0] = ship->refAngles[1] = 0;
    EndShipOrder(ship, OM_TURNED, kOrderFailed);
    return;
  }
  if (!OrderDecisionDue(ext)) return;
  // Range is measured by the max-norm distance, and only on decision frames. A target beyond the
  // arrival distance is dropped and the order fails.
  if (ObjectMaxNormDistance(ship, target) > ShipArrivalDistance(ext)) {
    ext->commandObject = nullptr;
    EndShipOrder(ship, OM_TURNED, kOrderFailed);
    return;
  }
  // The command point is overwritten with the target's current position on every decision.
  ext->commandPoint = InstancePositionOf(target);
  ObjSteerHeadingPitch(ship, &ext->commandPoint);
  if (OrderFacingCosine(ship, ext->commandPoint) > kFacingDot) EndShipOrder(ship, OM_TURNED, kOrderDone);
}

void RunTurned(SpaceObject* ship) {
  const ObjectTypeRecord* row = TypeRow(ship->objClass, ship->subtype);
  // Pitch and yaw spin stop, while the roll takes the type's own rate; with no row every rate is
  // 0.
  ship->turnRates[0] = ship->turnRates[1] = 0;
  ship->turnRates[2] = row ? row->turnRate[2] : 0;
}

void RunWarp(SpaceObject* ship, ShipExt* ext, bool away) {
  const uint32_t now = SimulationNow();
  SpaceObject* gate = ext->commandObject.Get();
  // While the time is still before nextCheckAt and the gate stands, the ship is placed directly on
  // the gate's forward axis from the command point. For arrival, k is the time still to go, so the
  // ship closes on the point; for example, 300 ms left gives 300*300*1665000/1000000 = 149850. For
  // departure, k is offset by kWarpPathMs.
  if (TimeSince(now, ext->nextCheckAt) < 0 && gate && !(gate->flags & kObjFlagRemoving)) {
    ship->flags |= kObjFlagNoCollisions;
    const int64_t k = away ? int64_t{TimeSince(now, ext->nextCheckAt)} + kWarpPathMs : TimeSince(ext->nextCheckAt, now);
    const int32_t distance = SaturateToInt32(k * k * kWarpDistanceFactor / 1000000);
    const FixedVector axis = ShipForwardAxis(gate);
    FixedVector at = ext->commandPoint;
    at.x = SaturateToInt32(at.x + ((int64_t{axis.x} * distance + 32768) >> 16));
    at.y = SaturateToInt32(at.y + ((int64_t{axis.y} * distance + 32768) >> 16));
    at.z = SaturateToInt32(at.z + ((int64_t{axis.z} * distance + 32768) >> 16));
    if (ship->instance) ship->instance.Get()->position = at;
    // Both speeds are zeroed because the position is written directly; any speed would add drift
    // to the path.
    ship->speed = ship->speedLimit = 0;
    // This lights the gate's guide lights on every frame of a departure.
    if (away) gate->flags |= kObjFlagGuideLights;
    return;
  }
  // Once the path is done, collisions come back on. An arriving ship snaps exactly onto the
  // command point and loses its override effects. Both directions then end in OM_NONE with
  // success.
  ship->flags &= ~kObjFlagNoCollisions;
  if (!away) {
    if (ship->instance) ship->instance.Get()->position = ext->commandPoint;
    ClearOverrideEffects(ship);
  }
  ext->commandFlag = 0;
  EndShipOrder(ship, OM_NONE, kOrderDone);
}

constexpr RaiseSite kLandingAbortRaise{"player landing order: NotifyDockingAbort",
                                       "nothing taken before the raise is used after it (the order ended "
                                       "first); the object update asks whether its walk still holds"};

void RunPlayerLand(SpaceObject* ship, ShipExt* ext) {
  SpaceObject* target = ext->commandObject.Get();
  const int32_t t = TimeSince(SimulationNow(), ext->thinkDue);
  // The landing goes on while the target stands and is not hostile, the time since thinkDue is
  // within the limit, and either thinkDue is still ahead or the ship is within twice the target's
  // radius. For example, with t = 200000 and the ship three radii away, the landing aborts.
  const bool goesOn = target && !(target->flags & kObjFlagRemoving) && !ObjIsHostile(target, ship) &&
                      t <= kLandingLimitMs &&
                      (t <= 0 || ObjectMaxNormDistance(ship, target) <= 2 * int64_t{target->radius});
  if (goesOn) {
    // The target is held still and its dock slot row is flagged as flying in, again on every frame
    // the landing goes on.
    target->flags |= kObjFlagHoldStill;
    if (DockSlotRow* row = ObjGetDockSlotRow(target, ext->dockSlot)) {
      row->flags |= kDockRowFlyingIn | kDockRowPlayerFlyingIn;
    }
    return;
  }
  // Nobody waits on a landing: the abort is told to the game's script instead.
  ext->dockSlot = -1;
  // The mode is set directly rather than through EndShipOrder, so no module handle is released.
  // The count rises before the raise so that the object update rechecks its walk.
  ShipSetOrderMode(ship, OM_NONE);
  ++gOrderEvents;
  EventRaise raise(kLandingAbortRaise, {ship});
  RaiseScriptIdEvent(raise, kGlobalScriptId, "NotifyDockingAbort", 1, static_cast<int32_t>(ship->id));
}

void RunFollowByCut(SpaceObject* ship, ShipExt* ext) {
  SpaceObject* target = ext->commandObject.Get();
  if (!target || (target->flags & kObjFlagRemoving)) {
    ext->dockSlot = -1;
    EndShipOrder(ship, OM_NONE, kOrderFailed);
    return;
  }
  // In this mode the arrival-distance word holds a cut handle. If there is no cut or no instance,
  // the order simply waits and stays in place.
  CutRecord* cut = GetCutByHandle(static_cast<uint32_t>(ShipArrivalDistance(ext)));
  if (!cut || !ship->instance) return;
  if (!(cut->originFlags & kCutOriginFixed) && target->instance) {
    cut->originPosition = target->instance.Get()->position;
    cut->originRotation = target->instance.Get()->matrix;
  }
  // Whenever no job is playing on the ship's instance, the path is started again from the cut.
  if (!JobIsPlaying(ship->instance.Get())) {
    StartInstancePath(ship->instance.Get(), cut, static_cast<int32_t>(OrderWord(ext, kOrderCutPathWord)));
  }
  // The path moves the instance itself, so the ship's angles are read back from its matrix every
  // frame.
  MatrixToAngles(&ship->instance.Get()->matrix, &ship->angles[0], &ship->angles[1], &ship->angles[2]);
}

void RunMovePos(SpaceObject* ship, ShipExt* ext) {
  if (!OrderDecisionDue(ext)) return;
  SteerToward(ship, ext->commandPoint);
  const FixedVector at = InstancePositionOf(ship);
  const int32_t distance = GetDistance(&at, &ext->commandPoint);
  const int32_t vmax = GetObjectMaxSpeed(ship);
  const int32_t accel = ObjGetTunedField72(ship);
  // No acceleration means no braking distance: full speed up to the point.
  const int32_t braking = accel > 0 ? SaturateToInt32(int64_t{vmax} * vmax / accel) : 0;
  ship->speedLimit = InterpolateClamped(braking, 0, distance, 0, vmax);
  // Arrival is tested only on decision frames, so the ship can pass inside the arrival distance
  // between them.
  if (distance <= ShipArrivalDistance(ext)) {
    ship->speedLimit = 0;
    EndShipOrder(ship, OM_NONE, kOrderDone);
  }
}

void RunMovePosContinue(SpaceObject* ship, ShipExt* ext) {
  if (!OrderDecisionDue(ext)) return;
  SteerToward(ship, ext->commandPoint);
  // c is the cosine between the forward axis and the direction to the point, since WideDot of two
  // 16.16 units divided by 2^32 gives a fraction.
  const double c = static_cast<double>(WideDot(ShipForwardAxis(ship), OrderDirectionTo(ship, ext->commandPoint))) / 4294967296.0;
  const double vmax = GetObjectMaxSpeed(ship);
  // Above 0.75 the ship flies at full speed. From 0 to 0.75 the speed runs from 0.4 to 0.85 of
  // vmax; for example, c = 0.5 gives 0.7 of vmax. When the point lies behind, the speed is a
  // quarter of vmax. This order never stops the ship on arrival.
  const double speed = c > 0.75 ? vmax : c >= 0 ? vmax * (0.4 + 0.6 * c) : vmax * 0.25;
  ship->speedLimit = TruncateToInt32(speed);
  const FixedVector at = InstancePositionOf(ship);
  if (GetDistance(&at, &ext->commandPoint) <= ShipArrivalDistance(ext)) EndShipOrder(ship, OM_NONE, kOrderDone);
}

void RunIdle(SpaceObject* ship, ShipExt* ext) {
  // The end time is tested before the decision throttle, so the idle ends on the first frame it is
  // due.
  if (TimeSince(SimulationNow(), OrderWord(ext, kOrderEndTimeWord)) >= 0) {
    EndShipOrder(ship, OM_NONE, kOrderDone);
    return;
  }
  if (!OrderDecisionDue(ext)) return;
  const FixedVector at = InstancePositionOf(ship);
  // Within its own radius of the point, the ship turns toward a fresh random wander target on each
  // decision; outside it, the ship heads back. The idle never touches the speed.
  if (GetDistance(&at, &ext->commandPoint) <= ship->radius) {
    FixedVector wander = ext->commandPoint;
    wander.x = SaturateToInt32(int64_t{wander.x} + RandomUpTo(2 * kIdleWander) - kIdleWander);
    wander.y = SaturateToInt32(int64_t{wander.y} + RandomUpTo(2 * kIdleWander) - kIdleWander);
    wander.z = SaturateToInt32(int64_t{wander.z} + RandomUpTo(2 * kIdleWander) - kIdleWander);
    ObjSteerHeadingPitch(ship, &wander);
  } else {
    ObjSteerHeadingPitch(ship, &ext->commandPoint);
  }
}

void RunAttack(SpaceObject* ship, ShipExt* ext, int32_t mode) {
  SpaceObject* target = ext->commandObject.Get();
  if (!OrderTargetUsable(ship, target)) {
    ext->dockSlot = -1;
    EndShipOrder(ship, OM_NONE, kOrderFailed);
    return;
  }
  if (!OrderDecisionDue(ext)) return;
  const uint32_t now = SimulationNow();
  // The aim point is the target's position plus the command point turned by the attacker's own
  // rotation.
  FixedVector aim = InstancePositionOf(target);
  if (const FixedMatrix* rotation = GetObjectRotationMatrix(ship)) {
    FixedVector offset;
    MatrixMulVector(&offset, rotation, &ext->commandPoint);
    AddVectorTo(&aim, &offset);
  }
  // r is the sum of the two radii, and distance is the max-norm distance. f is how well the ship
  // faces the aim point, and g is how closely the two forward axes agree.
  const int64_t r = int64_t{ship->radius} + target->radius;
  const int64_t distance = ObjectMaxNormDistance(ship, target);
  const int32_t f = OrderFacingCosine(ship, aim);
  const int32_t g = SaturateToInt32(WideDot(ShipForwardAxis(target), ShipForwardAxis(ship)) >> 16);
  const int32_t vmax = GetObjectMaxSpeed(ship);
  const int32_t attackTimer = TimeSince(now, OrderWord(ext, kAttackTimerWord));
  const FixedVector targetAt = InstancePositionOf(target);
  ship->speedLimit = vmax;
  int32_t lo = 0, hi = 0;
  ObjGetLaserMinMax(ship, &lo, &hi);
  // The interpolation takes 32-bit values, so the 64-bit sums are saturated first.
  const auto clampWord = [](int64_t v) { return SaturateToInt32(v); };

  if (mode == OM_ATTACK) {
    ObjTurnTowardsPoint(ship, &aim);
    const int64_t middle = (int64_t{lo} + hi) / 2;
    // Reach is r plus about 0.95 of the middle of the laser range. For example, r 50000 with
    // lasers 100000 to 300000 gives 50000 + 189999 = 239999.
    const int64_t reach = r + middle * 62259 / 65536;
    // Inside reach and facing at 0.82 or better, the speed falls toward a floor as the gap closes
    // to r. Against a ship moving the same way (g above 0.5), the floor follows that ship's speed
    // when it is below half of vmax.
    if (f >= 53739 && distance < reach) {
      int32_t floor = kSlowestSpeed;
      if (target->objClass == kClassShip) {
        int32_t slow = vmax / 2;
        if (g > 32768 && target->speed < slow) slow = target->speed;
        floor = std::max(floor, slow);
      }
      ship->speedLimit = InterpolateClamped(clampWord(reach), clampWord(r), clampWord(distance), floor, vmax);
      if (f >= 57016 && attackTimer > 0) {
        EndShipOrder(ship, OM_NONE, kOrderDone);
        return;
      }
    }
    // When the aim lies well behind (f below -0.4) and the ships are not aligned, the speed
    // shrinks toward 0 as f nears -1.
    if (f < -26214 && g < 52428) ship->speedLimit = InterpolateClamped(-26214, -65536, f, 0, ship->speedLimit);
    return;
  }
  if (mode == OM_ATTACK_BIG) {
    // The laser range is weighted toward its maximum when facing the target and toward its minimum
    // otherwise, then cut to 0.8 of that.
    const int64_t weighted = f > 0 ? (int64_t{lo} + 3 * int64_t{hi}) / 4 : (3 * int64_t{lo} + hi) / 4;
    const int64_t w = (weighted * 52428 + 32768) >> 16;
    if (distance >= r && distance >= w) {
      ObjTurnTowardsPoint(ship, &targetAt);
      if (f < 0) ship->speedLimit = InterpolateClamped(0, -65536, f, kSlowestSpeed, std::max(vmax, kSlowestSpeed));
      return;
    }
    // Inside that range, the ship only turns when it is poorly faced. The speed runs from a
    // quarter of vmax (but at least kSlowestSpeed) at r+30000 up to vmax at r+lo. The attack ends
    // on the first decision frame once the timer has passed.
    if (f <= 26214) ObjTurnTowardsPoint(ship, &targetAt);
    ship->speedLimit = InterpolateClamped(clampWord(r + lo), clampWord(r + 30000), clampWord(distance),
                                          std::max(vmax / 4, kSlowestSpeed), vmax);
    if (attackTimer >= 0) EndShipOrder(ship, OM_NONE, kOrderDone);
    return;
  }
  // OM_CAPTURE.
  if (distance < 2 * r) {
    ship->speedLimit = 0;
    EndShipOrder(ship, OM_NONE, kOrderDone);
    return;
  }
  ObjTurnTowardsPoint(ship, &targetAt);
  const int32_t from = std::clamp(target->speed, kSlowestSpeed, std::max(vmax, kSlowestSpeed));
  ship->speedLimit = InterpolateClamped(clampWord(r + 100000), clampWord(r + 30000), clampWord(distance), from, vmax);
}

// A random unit direction, components drawn in plus or minus 1.0.
FixedVector RandomDirection() {
  FixedVector d = {RandomUpTo(2 * kFixedOne) - kFixedOne, RandomUpTo(2 * kFixedOne) - kFixedOne,
                   RandomUpTo(2 * kFixedOne) - kFixedOne, 0};
  NormalizeVector(&d);
  return d;
}

void RunDefensiveMove(SpaceObject* ship, ShipExt* ext) {
  if (!OrderDecisionDue(ext)) return;
  const uint32_t now = SimulationNow();
  const int32_t vmax = GetObjectMaxSpeed(ship);
  FixedVector point = OrderVector(ext, kSecondPointWord);
  if (TimeSince(now, OrderWord(ext, kAttackTimerWord)) >= 0) {
    // When the attack timer passes, a new leg is chosen. Its length falls from 10000 ms when the
    // arrival word is 0 to 1000 ms when it is 100, and is then stretched by a random factor of up
    // to about 1.3.
    const int32_t base = InterpolateClamped(100, 0, 100 - ShipArrivalDistance(ext), 1000, 10000);
    const int32_t length = SaturateToInt32((int64_t{base} * (kFixedOne + RandomUpTo(19660))) >> 16);
    OrderWord(ext, kAttackTimerWord) = now + static_cast<uint32_t>(length);
    SpaceObject* threat = ext->commandObject.Get();
    const FixedVector at = InstancePositionOf(ship);
    const FixedVector toThreat = threat ? OrderDirectionTo(ship, InstancePositionOf(threat)) : FixedVector{0, 0, kFixedOne, 0};
    // A missile faster than the ship gets a narrower window of cosines to the threat. Up to ten
    // directions are drawn, and the last one is kept if none falls inside the window.
    const bool fastMissile = threat && threat->objClass == kClassMissile && threat->speed > vmax;
    const double low = fastMissile ? -0.85 : -0.5, high = fastMissile ? -0.1 : 0.85;
    FixedVector dir = RandomDirection();
    for (int draw = 1; draw < 10; ++draw) {
      const double c = static_cast<double>(WideDot(dir, toThreat)) / 4294967296.0;
      if (c >= low && c <= high) break;
      dir = RandomDirection();
    }
    // The leg is never shorter than the ship's radius. For example, vmax 100000 over 2000 ms gives
    // 200000.
    const int32_t reach = std::max(SaturateToInt32(int64_t{vmax} * length / 1000), ship->radius);
    point = at;
    point.x = SaturateToInt32(point.x + ((int64_t{dir.x} * reach + 32768) >> 16));
    point.y = SaturateToInt32(point.y + ((int64_t{dir.y} * reach + 32768) >> 16));
    point.z = SaturateToInt32(point.z + ((int64_t{dir.z} * reach + 32768) >> 16));
    SetOrderVector(ext, kSecondPointWord, point);
    const int32_t style = RandomBelow(100);
    // The steering style is 0 in 70 of 100 legs and 1 or 2 in 15 each. In 70 of 100 legs there is
    // also a random roll offset.
    OrderWord(ext, kEvasionStyleWord) = style < 70 ? 0u : style < 85 ? 1u : 2u;
    OrderWord(ext, kEvasionRollWord) =
        static_cast<uint32_t>(RandomBelow(100) < 70 ? RandomUpTo(2 * 16384) - 16384 : 0);
    ship->speedLimit = vmax;
  }
  switch (OrderWord(ext, kEvasionStyleWord)) {
    case 1: ObjSteerHeadingPitch2(ship, &point); break;
    case 2: ObjSteerHeadingPitch3(ship, &point); break;
    default: ObjTurnTowardsPoint(ship, &point); break;
  }
  // The roll offset is added on every frame, not only on decisions.
  ship->refAngles[2] = SaturateToInt32(int64_t{ship->refAngles[2]} + static_cast<int32_t>(OrderWord(ext, kEvasionRollWord)));
}

// The ware a debris object holds, else the debris itself.
SpaceObject* HeldWareOrSelf(SpaceObject* debris) {
  // Only debris flagged as holding a ware is searched. The search returns the first ware among its
  // siblings whose linked object is the debris.
  if (!debris || debris->objClass != kClassDebris || !(debris->flags2 & kObjFlag2HoldsWare) || !debris->parent) {
    return debris;
  }
  for (SpaceObject* o = ObjectListFirst(ObjectChildren(debris->parent)); o; o = ObjectListNext(o)) {
    if (o->objClass >= kClassWareFirst && o->objClass <= kClassWareLast && o->linkedObject.Get() == debris) return o;
  }
  return debris;
}

// Debris, or the ware a debris holds: reached from farther off than other things.
bool FromDebris(const SpaceObject* target) {
  if (target->objClass == kClassDebris) return true;
  const SpaceObject* holder = target->linkedObject.Get();
  return target->objClass >= kClassWareFirst && target->objClass <= kClassWareLast && holder &&
         holder->objClass == kClassDebris && (holder->flags2 & kObjFlag2HoldsWare);
}

void RunCollectDebris(SpaceObject* ship, ShipExt* ext) {
  SpaceObject* debris = ext->commandObject.Get();
  SpaceObject* target = HeldWareOrSelf(debris);
  // From here on the order's target is the ware; every later decision still widens its reach.
  if (target != debris) ext->commandObject = target;
  if (!OrderTargetUsable(ship, target)) {
    EndShipOrder(ship, OM_NONE, kOrderFailed);
    return;
  }
  if (!OrderDecisionDue(ext)) return;
  const FixedVector at = InstancePositionOf(target);
  ObjTurnTowardsPoint(ship, &at);
  // The wider reach also applies once the order's target has become the held ware. For example, an
  // arrival distance of 20000 becomes 60000.
  const int64_t reach = int64_t{ShipArrivalDistance(ext)} + (FromDebris(target) ? kDebrisReach : 0);
  if (ObjectMaxNormDistance(ship, target) <= reach) {
    ship->speedLimit = 0;
    EndShipOrder(ship, OM_NONE, kOrderDone);
  }
}

void RunRotateToAngles(SpaceObject* ship, ShipExt* ext) {
  FixedMatrix wanted;
  // The command point's x and y are read here as the wanted angles and z as the roll or kNoRoll.
  MatrixFromAngles(&wanted, static_cast<uint32_t>(ext->commandPoint.x), static_cast<uint32_t>(ext->commandPoint.y), 0);
  const FixedVector dir = {wanted.m[2][0], wanted.m[2][1], wanted.m[2][2], 0};
  const FixedVector at = InstancePositionOf(ship);
  // A point far along the wanted direction, so the steering's dead zone never swallows it.
  const FixedVector point = {SaturateToInt32(at.x + ((int64_t{dir.x} * 1000000) >> 16)),
                             SaturateToInt32(at.y + ((int64_t{dir.y} * 1000000) >> 16)),
                             SaturateToInt32(at.z + ((int64_t{dir.z} * 1000000) >> 16)), 0};
  ObjSteerHeadingPitch(ship, &point);
  if ((WideDot(ShipForwardAxis(ship), dir) >> 16) < kFacingDot) return;
  ship->refAngles[0] = ship->refAngles[1] = 0;
  const uint32_t roll = static_cast<uint32_t>(ext->commandPoint.z);
  if (roll == kNoRoll) {
    ship->refAngles[2] = 0;
    EndShipOrder(ship, OM_NONE, kOrderDone);
    return;
  }
  // The roll difference wraps to a signed 16-bit value, so the turn takes the short way. For
  // example, roll 65000 and angle 500 give 64500, which becomes -1036.
  const int32_t difference = static_cast<int16_t>(static_cast<uint16_t>(roll - static_cast<uint32_t>(ship->angles[2])));
  ship->refAngles[2] = difference;
  if (std::abs(difference) <= kRollTolerance) EndShipOrder(ship, OM_NONE, kOrderDone);
}

void RunGlidePos(SpaceObject* ship, ShipExt* ext) {
  // The arrival word packs the speed in its high 16 bits and the tolerance in its low 16 bits,
  // each a count of kGlideUnit. Unlike most modes, this one sets baseVelocity directly on every
  // frame, without the decision throttle.
  const uint32_t halves = static_cast<uint32_t>(ShipArrivalDistance(ext));
  const int32_t speed = static_cast<int32_t>(halves >> 16) * kGlideUnit;
  const int32_t tolerance = static_cast<int32_t>(halves & 0xFFFF) * kGlideUnit;
  const FixedVector at = InstancePositionOf(ship);
  if (MaxNorm(at, ext->commandPoint) > tolerance) {
    const FixedVector d = OrderDirectionTo(ship, ext->commandPoint);
    ship->baseVelocity = {SaturateToInt32((int64_t{d.x} * speed + 32768) >> 16),
                          SaturateToInt32((int64_t{d.y} * speed + 32768) >> 16),
                          SaturateToInt32((int64_t{d.z} * speed + 32768) >> 16), 0};
    return;
  }
  ship->baseVelocity = {};
  EndShipOrder(ship, OM_NONE, kOrderDone);
}

// Only these modes are ended by RunShipOrder's end time, and only while the end flag is set.
bool IsTimeLimited(int32_t mode) {
  switch (mode) {
    case OM_ATTACK:
    case OM_ATTACK_BIG:
    case OM_ESCORT:
    case OM_FOLLOW:
    case OM_CAPTURE:
    case OM_DEFENSIVE_MOVE:
    case OM_COLLECT_DEBRIS: return true;
    default: return false;
  }
}

}  // namespace

uint32_t OrderEventCount() { return gOrderEvents; }

FixedVector ShipForwardAxis(const SpaceObject* o) {
  const FixedMatrix* m = GetObjectRotationMatrix(o);
  // The forward axis is the third row of the rotation matrix; an object without one faces +z.
  return m ? FixedVector{m->m[2][0], m->m[2][1], m->m[2][2], 0} : FixedVector{0, 0, kFixedOne, 0};
}

FixedVector OrderDirectionTo(const SpaceObject* ship, const FixedVector& point) {
  const FixedVector from = InstancePositionOf(ship);
  FixedVector d;
  SubVector(&d, &from, &point);
  NormalizeVector(&d);
  return d;
}

int32_t OrderFacingCosine(const SpaceObject* ship, const FixedVector& point) {
  return SaturateToInt32(WideDot(ShipForwardAxis(ship), OrderDirectionTo(ship, point)) >> 16);
}

// On a due frame, the next decision is scheduled a random 0 to thinkPeriod-1 milliseconds later,
// which spreads ships with the same period. With a period of 0, every frame is due.
bool OrderDecisionDue(ShipExt* ext) {
  const uint32_t now = SimulationNow();
  if (TimeSince(now, ext->thinkDue) < 0) return false;
  const int32_t interval = static_cast<int32_t>(ext->thinkPeriod);
  ext->thinkDue = now + static_cast<uint32_t>(interval > 0 ? RandomBelow(interval) : 0);
  return true;
}

bool OrderTargetUsable(const SpaceObject* ship, const SpaceObject* target) {
  return target && target != ship && !(target->flags & kObjFlagRemoving) && ObjIsInSector(target);
}

void EndShipOrder(SpaceObject* ship, int32_t nextMode, int32_t result) {
  ShipExt* ext = ShipExtOrNull(ship);
  // A ship without a ship extension changes nothing, and no event is counted.
  if (!ext) return;
  ShipSetOrderMode(ship, nextMode);
  if (nextMode == OM_NONE) OrderWord(ext, kOrderEndFlagWord) = 0;
  // The event count rises only when the ship has a module number; the object update then rechecks
  // its walk.
  if (ship->moduleNo != 0) ++gOrderEvents;
  ReleaseModuleHandle(ship, result);
}

void RunShipOrder(SpaceObject* ship, int32_t step) {
  ShipExt* ext = ShipExtOrNull(ship);
  if (!ext) return;
  const int32_t mode = ShipOrderMode(ship);
  // The time limit is checked before any handler runs, so a timed-out order ends without one more
  // step.
  if (IsTimeLimited(mode) && OrderWord(ext, kOrderEndFlagWord) != 0 &&
      TimeSince(SimulationNow(), OrderWord(ext, kOrderEndTimeWord)) >= 0) {
    EndShipOrder(ship, OM_NONE, kOrderTimedOut);
    return;
  }
  switch (mode) {
    case OM_NONE: RunNone(ship, ext, step); break;
    case OM_FLY_BEFORE_CONTAINER: RunFlyBeforeContainer(ship, step); break;
    case OM_FLY_INTO_CONTAINER: RunFlyIntoContainer(ship, step); break;
    case OM_TURN_TO_OBJECT: RunTurnToObject(ship, ext); break;
    case OM_WARP_AWAY: RunWarp(ship, ext, true); break;
    case OM_TURNED: RunTurned(ship); break;
    case OM_ATTACK:
    case OM_ATTACK_BIG:
    case OM_CAPTURE: RunAttack(ship, ext, mode); break;
    case OM_AVOID_COLLISION: RunAvoidCollision(ship, step); break;
    case OM_ESCORT: RunEscort(ship, step); break;
    case OM_FOLLOW: RunFollow(ship, step); break;
    case OM_FOLLOW_BY_CUT: RunFollowByCut(ship, ext); break;
    case OM_MOVE_POS: RunMovePos(ship, ext); break;
    case OM_PLAYER_LAND: RunPlayerLand(ship, ext); break;
    case OM_IDLE: RunIdle(ship, ext); break;
    case OM_CLEAR_FROM_HANGAR: RunClearFromHangar(ship, step); break;
    case OM_ROTATE_TO_ANGLES: RunRotateToAngles(ship, ext); break;
    case OM_GLIDE_POS: RunGlidePos(ship, ext); break;
    case OM_WARP_IN: RunWarp(ship, ext, false); break;
    case OM_DEFENSIVE_MOVE: RunDefensiveMove(ship, ext); break;
    case OM_MOVE_POS_CONTINUE: RunMovePosContinue(ship, ext); break;
    case OM_COLLECT_DEBRIS: RunCollectDebris(ship, ext); break;
    default: break;  // the values without a handler
  }
}
