// The cockpit's scenes and views: the three scene builders, the view connect modes with their
// per-frame placement of the view point and angles, and the enemy and cursor aim searches over the
// cockpit's sector. Called by the cockpit allocation, the target overlay, the INS_ natives and the
// HUD frame step. Nothing here draws or frees an object; a missing camera, object or type row
// leaves the view as it is, and no division is made by a zero duration.
#include "frontend/cockpit/cockpit_views.h"

#include <cmath>
#include <cstdlib>

#include "core/memory.h"
#include "core/system_block.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/hud/target_overlay.h"
#include "render/render_matrices.h"
#include "render/records/camera_records.h"
#include "scene/instance.h"
#include "scene/lights.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "universe/object_math.h"
#include "universe/object_placement.h"
#include "universe/object_queries.h"
#include "universe/ship_nodes.h"
#include "universe/type_access.h"
#include "universe/universe.h"

namespace {

// The cockpit scene and both overlay scenes use this system scale.
constexpr float kCockpitSceneScale = 0.01f;
constexpr uint32_t kMainCameraFlags = 0x24;
constexpr int32_t kMainCameraPriority = 0;
constexpr int32_t kTooltipCameraPriority = 195;
constexpr int32_t kOverlayCameraPriority = 30;
// Each cockpit light is placed at this z and given the same level in all three colour channels.
constexpr int32_t kCockpitLightZ = 0x10000;
constexpr int32_t kCockpitLightLevel = 128;

// Angles are 16-bit turns: kFullTurn is one whole turn, so kQuarterTurn is 90 degrees and
// kHalfTurn is 180.
constexpr int32_t kHalfTurn = 0x8000;
constexpr int32_t kFullTurn = 0x10000;
constexpr int32_t kQuarterTurn = 0x4000;
constexpr int32_t kMoveMs = 10000;  // connect mode 8
// The targets decay at one full turn per kDecayPeriodMs. For example, a 16 ms frame takes 16 ×
// 65536 / 3000 = 349 off a target.
constexpr int32_t kDecayPeriodMs = 3000;

// connect modes
constexpr uint32_t kModeCockpitPosition = 0;
constexpr uint32_t kModeTrack = 1;
constexpr uint32_t kModeFollowPosition = 2;
constexpr uint32_t kModeLookAt = 3;
constexpr uint32_t kModeCinematic = 4;
constexpr uint32_t kModeWatch = 5;
constexpr uint32_t kModeScripted = 6;
constexpr uint32_t kModeMove = 8;
constexpr uint32_t kModeOrbit = 9;

// `flags` bits of the scripted modes.
constexpr uint32_t kViewUsesRefPos = 0x2;
constexpr uint32_t kViewAddsLookPoint = 0x4;
constexpr uint32_t kViewFromRefViewObject = 0x10;
constexpr uint32_t kViewFromRefViewPos = 0x20;
constexpr uint32_t kViewLooksAtRefObject = 0x40;
constexpr uint32_t kViewLookPointTurned = 0x80;

constexpr uint32_t kOrbitStandsStill = 0x1;

// Objects neither aim takes.
constexpr uint32_t kAimSkipFlags = 0x48000011;
// Together kCursorSkipFlags and kCursorSkipRemoving cover the same bits as kAimSkipFlags, so both
// searches skip the same first-word flags.
constexpr uint32_t kCursorSkipFlags = 0x40000011;
constexpr uint32_t kCursorSkipRemoving = 0x8000000;
constexpr uint32_t kAimSkipFlags2 = 0x20000000;
// kAimRange is both the search limit and the starting best distance, so an object must be strictly
// nearer than it to win.
constexpr int32_t kAimRange = 2500000;
constexpr int32_t kCursorDepth = 500000;
// 0xFC1B / 65536 is about 0.985 and bounds the wide cursor cone. kNearRadii is the fallback
// distance, counted in object radii.
constexpr int64_t kCosTenDegrees = 0xFC1B;  // 16.16
constexpr int64_t kNearRadii = 20;

// With no system block, time and frame step read 0. Every elapsed time is then 0, and the easing
// makes no move.
uint32_t Now() { return gSystem ? gSystem->gameTime : 0; }
int32_t FrameMs() { return gSystem ? static_cast<int32_t>(gSystem->frameStep) : 0; }

// The subtraction is unsigned, so a wrapped game clock still gives the right small difference. A
// start later than now comes out negative, and the modes treat that as out of range.
int32_t Elapsed(uint32_t since) { return static_cast<int32_t>(Now() - since); }

// Maps an angle above half a turn to its negative form. For example, 0xC000 (49152) becomes
// -16384, while 0x8000 itself stays positive.
int32_t WrapAngle(int32_t a) { return a > kHalfTurn ? a - kFullTurn : a; }
// Limits an angle to ±90 degrees. For example, 0xA000 wraps to -24576 and is then clamped to
// -16384.
int32_t ClampQuarter(int32_t a) { return a < -kQuarterTurn ? -kQuarterTurn : (a > kQuarterTurn ? kQuarterTurn : a); }

FixedVector Vec(const int32_t v[3]) { return FixedVector{v[0], v[1], v[2], 0}; }
void Store(int32_t out[3], const FixedVector& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// Each coordinate is summed or subtracted in 64 bits and saturated, so positions near the int32
// ends clamp instead of wrapping.
FixedVector Minus(const FixedVector& a, const FixedVector& b) {
  return FixedVector{SaturateToInt32(int64_t{a.x} - b.x), SaturateToInt32(int64_t{a.y} - b.y),
                     SaturateToInt32(int64_t{a.z} - b.z), 0};
}
FixedVector Plus(const FixedVector& a, const FixedVector& b) {
  return FixedVector{SaturateToInt32(int64_t{a.x} + b.x), SaturateToInt32(int64_t{a.y} + b.y),
                     SaturateToInt32(int64_t{a.z} + b.z), 0};
}

// a + (b - a) * t / d, formed wide enough for any script-set words and durations; d is never 0.
int32_t Between(int64_t a, int64_t b, int64_t t, int64_t d) {
  // The product is formed in 128 bits so that (b - a) × t cannot overflow, and the division
  // truncates toward zero. For example, a = 100, b = 1100, t = 250, d = 1000 gives 350. A t beyond
  // d extrapolates along the same line and is then saturated.
  const __int128 step = static_cast<__int128>(b - a) * t / d;
  const __int128 sum = a + step;
  return sum > INT32_MAX ? INT32_MAX : (sum < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sum));
}
FixedVector BetweenVec(const int32_t a[3], const int32_t b[3], int64_t t, int64_t d) {
  return FixedVector{Between(a[0], b[0], t, d), Between(a[1], b[1], t, d), Between(a[2], b[2], t, d), 0};
}

// Gives the length of v using the same rounding as RoundedDistance, measured from the origin.
int64_t RoundedLength(const FixedVector& v) {
  const FixedVector origin{};
  return RoundedDistance(&origin, &v);
}

// The object's node position in its sector.
FixedVector ObjectPosition(const SpaceObject* object) {
  FixedVector p{};
  ObjGetWorldPosition(object, -1, &p);
  p.w = 0;
  return p;
}

// The direction angles of v into alpha and beta.
void DirectionAngles(const FixedVector& v, int32_t* alpha, int32_t* beta) {
  uint32_t yaw = 0, pitch = 0;
  AnglesFromVector(&v, &yaw, &pitch);
  *alpha = static_cast<int32_t>(yaw);
  *beta = static_cast<int32_t>(pitch);
}

void LookAlong(CockpitRecord* cockpit, const FixedVector& v) {
  // Whenever the view is aimed along a direction this way, the roll target is set to 0.
  DirectionAngles(v, &cockpit->viewAngleTarget[0], &cockpit->viewAngleTarget[1]);
  cockpit->viewAngleTarget[2] = 0;
}

FixedVector Turned(const FixedVector& v, uint32_t a, uint32_t b, uint32_t c) {
  FixedMatrix m;
  MatrixFromAngles(&m, a, b, c);
  FixedVector out;
  // The result is v rotated by the matrix built from the three angles, with w reset to 0.
  MatrixMulVector(&out, &m, &v);
  out.w = 0;
  return out;
}

// Only ships with an extension record count, because ComponentAngles reads turret rows from that
// extension.
bool IsShip(const SpaceObject* object) { return object && object->objClass == kClassShip && object->ext; }

// The carrying ship's cockpit position is used while its type has that many component rows.
bool HasCockpitPosition(const CockpitRecord* cockpit) {
  const SpaceObject* carrier = cockpit->cockpitRefObject.Get();
  // For example, cockpitNumber 2 needs at least 3 component rows. A negative number never uses the
  // cockpit position.
  return IsShip(carrier) && cockpit->cockpitNumber >= 0 && ShipGetComponentCount(carrier) > cockpit->cockpitNumber;
}

// The two angle words a ship keeps for one of its components (the turret row it names).
bool ComponentAngles(const SpaceObject* ship, int32_t cockpitNumber, int32_t* alpha, int32_t* beta) {
  // ShipComponentValue maps the cockpit number to a turret index k. An index outside [0,
  // kShipTurretCapacity) gives false, and callers then use zero angles.
  const int32_t k = ShipComponentValue(ship->subtype, cockpitNumber);
  if (k < 0 || k >= kShipTurretCapacity) return false;
  const TurretRow& row = static_cast<const ShipExt*>(ship->ext)->turrets[k];
  *alpha = row.vector.x;
  *beta = row.vector.y;
  return true;
}

// The base orientation B of the view: the carrying ship's cockpit position, else the carrying
// object's node, else the identity.
FixedMatrix BaseOrientation(const CockpitRecord* cockpit) {
  FixedMatrix b;
  MatrixSetIdentity(&b);
  const SpaceObject* carrier = cockpit->cockpitRefObject.Get();
  if (!carrier) return b;
  ObjectTransform t;
  // The component's world rotation is used only when the transform lookup succeeds. Otherwise the
  // carrier's node matrix is used, if it has one.
  if (HasCockpitPosition(cockpit) && ObjGetWorldTransform(carrier, cockpit->cockpitNumber, &t)) return t.rotation;
  if (carrier->instance) b = carrier->instance.Get()->matrix;
  return b;
}

// v in the frame of B.
FixedVector InFrame(const FixedMatrix& b, const FixedVector& v) {
  FixedVector out;
  // For a rotation matrix the transpose is the inverse, so this turns a world offset into B's
  // local axes. There, a positive z means in front.
  MatrixTransposeMulVector(&out, &b, &v);
  out.w = 0;
  return out;
}

// Scales the GameRand value by one full turn over 0x7FFF to give a random orbit angle.
uint32_t DrawOrbitAngle() { return static_cast<uint32_t>(int64_t{GameRand()} * kFullTurn / 0x7FFF); }

// The point on a circle of radius rz at angle a = one turn * t / loop (low 16 bits).
FixedVector CirclePoint(int32_t rz, int32_t y, int64_t t, int64_t loop) {
  // For example, t = loop / 4 gives a = 0x4000, a quarter turn. At t = loop the mask brings a back
  // to 0, the start of the circle.
  const uint32_t a = static_cast<uint32_t>(kFullTurn * t / loop) & 0xFFFF;
  return FixedVector{FixedMul(rz, TableSine(a)), y, FixedMul(rz, TableCosine(a)), 0};
}

// INT32_MIN has no positive counterpart in int32, so it is mapped to INT32_MAX instead of being
// passed to std::abs.
int32_t AbsZ(const int32_t v[3]) { return v[2] == INT32_MIN ? INT32_MAX : std::abs(v[2]); }

// ---- The connect modes, one frame each. ------------------------------------------------------

void FrameTrack(CockpitRecord* c) {
  int32_t* target = c->viewAngleTarget;
  // The targets are reset to straight ahead first. A missing object, or one at or behind the eye,
  // then centres the view instead of holding the last aim.
  target[0] = target[1] = target[2] = 0;
  if (!c->trackObject.Get() || !c->cockpitRefObject.Get()) return;
  FixedVector eye;
  CockpitViewPoint(c, &eye);
  // The offset from the eye to the tracked object is expressed in the cockpit's base frame, so v.z
  // <= 0 means the object is not in front.
  const FixedVector v = InFrame(BaseOrientation(c), Minus(ObjectPosition(c->trackObject.Get()), eye));
  if (v.z <= 0) return;
  int32_t a, b;
  DirectionAngles(v, &a, &b);
  target[0] = ClampQuarter(WrapAngle(a));
  target[1] = ClampQuarter(WrapAngle(b));
}

void FrameFollowPosition(CockpitRecord* c) {
  const SpaceObject* ship = c->cockpitRefObject.Get();
  if (!IsShip(ship)) return;
  int32_t a = 0, b = 0;
  if (ComponentAngles(ship, c->cockpitNumber, &a, &b)) {
    // The turret row's angles are clamped to ±90 degrees. A missing row gives straight ahead.
    c->viewAngleTarget[0] = ClampQuarter(a);
    c->viewAngleTarget[1] = ClampQuarter(b);
  } else {
    c->viewAngleTarget[0] = c->viewAngleTarget[1] = 0;
  }
  c->viewAngleTarget[2] = 0;
}

void FrameLookAt(CockpitRecord* c) {
  int32_t* target = c->viewAngleTarget;
  const SpaceObject* ref = c->refObject.Get();
  // Needs both a carrier and a reference object other than the carrier. The direction to the
  // reference, seen in the base frame, is turned back into world space and then made relative to
  // the reference's rotation when it has one.
  if (const SpaceObject* carrier = c->cockpitRefObject.Get(); carrier && ref && ref != carrier) {
    FixedVector eye;
    CockpitViewPoint(c, &eye);
    const FixedMatrix base = BaseOrientation(c);
    int32_t a, b;
    DirectionAngles(InFrame(base, Minus(ObjectPosition(ref), eye)), &a, &b);
    FixedMatrix look, world;
    MatrixFromAngles(&look, static_cast<uint32_t>(a), static_cast<uint32_t>(b), 0);
    MatrixMultiply(&world, &look, &base);
    if (const FixedMatrix* rotation = GetObjectRotationMatrix(ref)) {
      MatrixMultiplyTransposed(&c->viewMatrix, &world, rotation);
    } else {
      c->viewMatrix = world;
    }
    MatrixToAngles(&c->viewMatrix, &target[0], &target[1], &target[2]);
    // The three angles read back from the matrix are wrapped to signed form, so they ease the
    // short way.
    for (int i = 0; i < 3; ++i) target[i] = WrapAngle(target[i]);
  } else {
    // Without both objects, the view matrix is rebuilt from the targets, which are left unchanged.
    MatrixFromAngles(&c->viewMatrix, static_cast<uint32_t>(target[0]), static_cast<uint32_t>(target[1]),
                     static_cast<uint32_t>(target[2]));
  }
  // The current angles are set directly, so this mode jumps to its angles instead of easing toward
  // them.
  for (int i = 0; i < 3; ++i) c->viewAngle[i] = target[i];
}

void FrameCinematic(CockpitRecord* c) {
  const SpaceObject* ref = c->refObject.Get();
  const int64_t loop = c->cinematicLoopTime;
  // A loop time of 0 has no pass to follow: the view stays where it is.
  if (!ref || loop <= 0 || c->cinematicLoopTime > INT32_MAX) return;
  const int64_t t = Elapsed(c->viewStart);
  const int32_t rz = AbsZ(c->viewCameraOffset);
  FixedVector pos;
  if (c->orbitFlags & kOrbitStandsStill) {
    pos = CirclePoint(rz, 0, t, loop);
  } else {
    // A fly-by: z runs from rz/2 to -rz/2 while x bends out to the radius at the middle.
    const double u = static_cast<double>(loop / 2 - t) * 0.707 / static_cast<double>(loop);
    pos.x = TruncateToInt32(((u * u - 1.0) * u * u + 0.25) * ref->radius * 4.0);
    pos.y = 0;
    pos.z = TruncateToInt32(u * 1.4144271612167358 * rz);
    pos.w = 0;
  }
  // The pass is turned by the random orbitAngle drawn when the mode was entered, given as the
  // third angle.
  pos = Turned(pos, 0, 0, c->orbitAngle);
  Store(c->viewPos, pos);
  LookAlong(c, Minus(FixedVector{}, pos));
  // Once the pass is over, or the clock reads before its start, re-entering the mode restarts it.
  // It gets a fresh start time, a new orbit angle and the still-or-moving choice made again.
  if (t < 0 || t >= loop) INS_CockpitSetViewConnectMode(c, kModeCinematic);
}

void FrameWatch(CockpitRecord* c) {
  const SpaceObject* ref = c->refObject.Get();
  if (!ref) return;
  // Only the aim follows the object here. viewPos stays where INS_CockpitRefreshViewConnectMode
  // placed it.
  LookAlong(c, Minus(ObjectPosition(ref), Vec(c->viewPos)));
  const int64_t t = Elapsed(c->viewStart);
  // After the loop time, re-entering the mode draws a new angle and places the view beside the
  // object again.
  if (t < 0 || t > int64_t{c->cinematicLoopTime}) INS_CockpitSetViewConnectMode(c, kModeWatch);
}

void FrameScriptedMove(CockpitRecord* c) {
  // A zero position or view duration leaves the view unchanged, which keeps Between from dividing
  // by zero.
  if (c->posDuration == 0 || c->viewDuration == 0) return;
  const int64_t posDuration = c->posDuration;
  const int64_t viewDuration = c->viewDuration;
  const int64_t tp = Elapsed(c->posStart);
  // tp is not clamped, so past posDuration the position carries on along the same line, saturating
  // at the int32 ends. tv below is held at viewDuration instead.
  FixedVector pos = BetweenVec(c->viewCameraOffset, c->viewCameraOffset2, tp, posDuration);
  // A turn is applied only when posAngle1 has a nonzero component. The first angle turns alone,
  // then the other two together.
  if (c->posAngle1[0] || c->posAngle1[1] || c->posAngle1[2]) {
    // posAngle2 is the turn over the whole duration.
    auto angle = [&](int i) {
      // For example, posAngle1 0x1000 and posAngle2 0x2000 halfway through the duration give
      // 0x2000.
      return static_cast<uint32_t>(Between(c->posAngle1[i], int64_t{c->posAngle1[i]} + c->posAngle2[i], tp, posDuration));
    };
    pos = Turned(pos, angle(0), 0, 0);
    pos = Turned(pos, 0, angle(1), angle(2));
  }
  int64_t tv = Elapsed(c->viewStart);
  if (tv < 0 || tv > viewDuration) tv = viewDuration;
  if (const SpaceObject* ref = c->refObject.Get()) {
    FixedVector turned = pos;
    // With a reference object, the offset is turned by its node matrix and placed at its position.
    // The shift from the unturned offset is kept in refPos, so once the object is gone the else
    // branch keeps adding the last shift.
    if (ref->instance) MatrixMulVector(&turned, &ref->instance.Get()->matrix, &pos);
    turned.w = 0;
    const FixedVector shift = Minus(Plus(ObjectPosition(ref), turned), pos);
    pos = Plus(pos, shift);
    Store(c->refPos, shift);
  } else {
    pos = Plus(pos, Vec(c->refPos));
  }
  Store(c->viewPos, pos);
  // refViewPos follows the viewed object's node each frame and keeps its last value after the
  // object goes.
  if (const SpaceObject* viewed = c->refViewObject.Get(); viewed && viewed->instance)
    Store(c->refViewPos, viewed->instance.Get()->position);
  // The look point moves between the two view-point offsets over viewDuration, measured around
  // refViewPos.
  const FixedVector point = Plus(BetweenVec(c->viewPointOffset, c->viewPointOffset2, tv, viewDuration), Vec(c->refViewPos));
  Store(c->viewPointPos, point);
  int32_t a, b;
  DirectionAngles(Minus(point, pos), &a, &b);
  c->viewAngleTarget[0] = a;
  c->viewAngleTarget[1] = b;
  // The roll target is not reset: a scripted roll builds up for as long as the move runs.
  for (int i = 0; i < 3; ++i) {
    // The turn from viewAngle1 to viewAngle2 is added on top of the direction angles, so it acts
    // relative to looking at the point.
    const int64_t turn = Between(c->viewAngle1[i], c->viewAngle2[i], tv, viewDuration);
    c->viewAngleTarget[i] = SaturateToInt32(c->viewAngleTarget[i] + turn);
  }
}

void FrameScriptedFixed(CockpitRecord* c) {
  // By default the last viewPos is kept. kViewFromRefViewPos takes precedence over the viewed
  // object's node.
  FixedVector pos = Vec(c->viewPos);
  if (c->flags & kViewFromRefViewPos) {
    pos = Plus(Vec(c->viewCameraOffset), Vec(c->refViewPos));
  } else if (const SpaceObject* viewed = c->refViewObject.Get(); viewed && viewed->instance) {
    pos = Plus(Vec(c->viewCameraOffset), viewed->instance.Get()->position);
  }
  Store(c->viewPos, pos);
  // Without either look flag, the targets are left as they were and the easing carries on toward
  // them.
  if (!(c->flags & (kViewLooksAtRefObject | kViewUsesRefPos))) return;
  FixedVector look = Vec(c->refPos);
  const SpaceObject* ref = c->refObject.Get();
  if ((c->flags & kViewLooksAtRefObject) && ref) {
    look = ObjectPosition(ref);
    // With kViewLookPointTurned, the look point is offset from the object by viewCameraOffset
    // turned by the object's own three angles.
    if (c->flags & kViewLookPointTurned) {
      look = Plus(look, Turned(Vec(c->viewCameraOffset), static_cast<uint32_t>(ref->angles[0]),
                               static_cast<uint32_t>(ref->angles[1]), static_cast<uint32_t>(ref->angles[2])));
    }
  }
  LookAlong(c, Minus(look, pos));
}

void FrameScripted(CockpitRecord* c) {
  // Either fixed-source flag selects the fixed placement; otherwise the timed move runs.
  if (c->flags & (kViewFromRefViewObject | kViewFromRefViewPos)) FrameScriptedFixed(c);
  else FrameScriptedMove(c);
}

// The target nearest the current angle: a whole turn off when that is the shorter way round.
int32_t ShortWay(int32_t target, int32_t current) {
  const int64_t d = int64_t{target} - current;
  // For example, a target of 0xF000 (61440) with current 0 is more than half a turn off, so -4096
  // is returned. The view then turns 22.5 degrees back instead of 337.5 forward.
  if (d > kHalfTurn) return SaturateToInt32(int64_t{target} - kFullTurn);
  if (d < -kHalfTurn) return SaturateToInt32(int64_t{target} + kFullTurn);
  return target;
}

void FrameMove(CockpitRecord* c) {
  const SpaceObject* ref = c->refObject.Get();
  // Needs either a reference object or kViewUsesRefPos, because the look point may be based on one
  // of them.
  if (!ref && !(c->flags & kViewUsesRefPos)) return;
  c->viewDuration = kMoveMs;
  int64_t s = Elapsed(c->viewStart);
  // An out-of-range clock counts as 0. After kMoveMs the view snaps back to the start offsets
  // instead of holding the end.
  if (s < 0 || s > kMoveMs) s = 0;
  const FixedVector pos = BetweenVec(c->viewCameraOffset, c->viewCameraOffset2, s, kMoveMs);
  Store(c->viewPos, pos);
  FixedVector point = BetweenVec(c->viewPointOffset, c->viewPointOffset2, s, kMoveMs);
  // The look point is made relative to refPos when kViewUsesRefPos is set, and otherwise to the
  // reference object. The guard above ensures the object exists in that case.
  if (c->flags & kViewAddsLookPoint) point = Plus(point, (c->flags & kViewUsesRefPos) ? Vec(c->refPos) : ObjectPosition(ref));
  int32_t a, b;
  DirectionAngles(Minus(point, pos), &a, &b);
  c->viewAngleTarget[0] = ShortWay(a, c->viewAngle[0]);
  c->viewAngleTarget[1] = ShortWay(b, c->viewAngle[1]);
  c->viewAngleTarget[2] = 0;
}

void FrameOrbit(CockpitRecord* c) {
  if (!c->refObject.Get() && !(c->flags & kViewUsesRefPos)) return;
  const int64_t loop = c->cinematicLoopTime;
  if (loop <= 0 || c->cinematicLoopTime > INT32_MAX) return;
  int64_t t = Elapsed(c->viewStart);
  // Past the loop, or before its start, the clock restarts from now. The orbit therefore repeats
  // without the mode being re-entered.
  if (t < 0 || t > loop) {
    c->viewStart = Now();
    t = 0;
  }
  // The circle's radius is |z| of the first offset, and its height is the z of the second offset.
  const FixedVector pos = CirclePoint(AbsZ(c->viewCameraOffset), c->viewCameraOffset2[2], t, loop);
  Store(c->viewPos, pos);
  LookAlong(c, Minus(FixedVector{}, pos));
}

// One axis of the common tail: accelerate toward the target and stop on it, then let the target
// fall back toward 0.
void ApproachAxis(CockpitRecord* c, int i, int32_t dt) {
  int32_t& current = c->viewAngle[i];
  int32_t& target = c->viewAngleTarget[i];
  int32_t& speed = c->viewAngleSpeed[i];
  const int32_t accel = c->viewAngleAccel;
  if (target > current) {
    int32_t newSpeed = 0, step = 0;
    // SolveAccelDistance gets the remaining distance, the current speed and the acceleration, and
    // gives back the new speed and the step for dt. For a falling target the same call is made on
    // mirrored values and the results are negated back.
    SolveAccelDistance(SaturateToInt32(int64_t{target} - current), speed, accel, accel, &newSpeed, &step, dt);
    const int64_t next = int64_t{current} + step;
    speed = newSpeed;
    // Reaching or passing the target snaps onto it with zero speed, so the axis never swings round
    // it.
    if (next >= target) {
      current = target;
      speed = 0;
    } else {
      current = static_cast<int32_t>(next);
    }
  } else if (target < current) {
    int32_t newSpeed = 0, step = 0;
    SolveAccelDistance(SaturateToInt32(int64_t{current} - target), SaturateToInt32(-int64_t{speed}), accel, accel,
                       &newSpeed, &step, dt);
    const int64_t next = int64_t{current} - step;
    speed = SaturateToInt32(-int64_t{newSpeed});
    if (next <= target) {
      current = target;
      speed = 0;
    } else {
      current = static_cast<int32_t>(next);
    }
  }
  // noDecay keeps the target where it is. Otherwise the target relaxes toward 0 by up to `decay`
  // without crossing it, and the angle follows it on later frames.
  if (c->noDecay) return;
  const int64_t decay = int64_t{dt} * kFullTurn / kDecayPeriodMs;
  if (target > 0) target = static_cast<int32_t>(target > decay ? target - decay : 0);
  else if (target < 0) target = static_cast<int32_t>(-int64_t{target} > decay ? target + decay : 0);
}

// The object's type has no name: such specials are markers, never aims.
bool IsUnnamedSpecial(const SpaceObject* o) {
  if (o->objClass != kClassSpecial) return false;
  // A missing type row counts as unnamed too.
  const ObjectTypeRecord* row = TypeRow(o->objClass, o->subtype);
  return !row || row->nameTextId == 0;
}

ListHead* SectorObjects(SpaceObject* sector) { return sector ? ObjectChildren(sector) : nullptr; }

// The cockpit position's orientation for the cursor aim: the view turned into the component's
// node (and its parent's frame), or the identity.
FixedMatrix CockpitPositionMatrix(const CockpitRecord* c) {
  FixedMatrix m;
  MatrixSetIdentity(&m);
  if (!HasCockpitPosition(c)) return m;
  // m is the view matrix times the component node's matrix, then its parent's matrix. Only one
  // parent level is taken.
  const InstanceRecord* node = FindShipComponentNode(c->cockpitNumber, c->cockpitRefObject.Get());
  if (!node) return m;
  MatrixMultiply(&m, &c->viewMatrix, &node->matrix);
  if (node->parent) {
    FixedMatrix withParent;
    MatrixMultiply(&withParent, &m, &node->parent->matrix);
    m = withParent;
  }
  return m;
}

bool OverlayPickQualifies(const SpaceObject* o, const SpaceObject* carrier) {
  // A null object never qualifies. Otherwise it uses the enemy search's skip masks plus the
  // unnamed-special rule.
  return o && o != carrier && !(o->flags & kAimSkipFlags) && !(o->flags2 & kAimSkipFlags2) && !IsUnnamedSpecial(o);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Scenes.

void CockpitCreateScene(CockpitRecord* cockpit) {
  SceneRecord* scene = B3D_SceneAlloc();
  // The scene is held even if null. On failure no camera or lights are made, and the instances are
  // left as they were.
  cockpit->scene = HoldScene(scene);
  if (!scene) return;
  B3D_SceneSetName(scene, "Cockpit Scene");
  scene->systemScale = kCockpitSceneScale;
  if (CameraRecord* camera = B3D_CameraAlloc()) {
    cockpit->camera = HoldCamera(camera);
    camera->cameraFlags |= kMainCameraFlags;
    B3D_CameraSetPri(camera, kMainCameraPriority);
    B3D_CameraAddToScene(camera, scene);
    B3D_InstSetPos(&camera->instance, 0, 0, 0);
    MatrixFromAngles(&camera->instance.matrix, 0, 0, 0);
  }
  for (CockpitInstanceRef& ref : cockpit->instances) {
    // Each entry of instances gets its own light. A failed allocation leaves a null reference and
    // the loop goes on to the next.
    InstanceRecord* light = B3D_LightAlloc();
    ref = HoldInstance(light);
    if (!light) continue;
    B3D_InstSetPos(light, 0, 0, kCockpitLightZ);
    B3D_LightSetColor(light, kCockpitLightLevel, kCockpitLightLevel, kCockpitLightLevel);
    light->flags |= kInstLightRankedHigh;
    MatrixFromAngles(&light->matrix, 0, 0, 0);
  }
}

namespace {

// A scene that is not saved, with one camera at the origin.
void CreateOverlayScene(const char* name, int32_t priority, RecordRef<SceneRecord>* sceneOut,
                        RecordRef<CameraRecord>* cameraOut) {
  SceneRecord* scene = B3D_SceneAlloc();
  *sceneOut = scene;
  if (!scene) return;
  B3D_SceneSetName(scene, name);
  scene->systemScale = kCockpitSceneScale;
  // kSceneNotSaved keeps both overlay scenes out of a save.
  scene->flags |= kSceneNotSaved;
  CameraRecord* camera = B3D_CameraAlloc();
  *cameraOut = camera;
  if (!camera) return;
  B3D_CameraSetPri(camera, priority);
  B3D_CameraAddToScene(camera, scene);
  B3D_InstSetPos(&camera->instance, 0, 0, 0);
  MatrixSetIdentity(&camera->instance.matrix);
}

}  // namespace

void CockpitCreateTooltipScene(TooltipRecord* tooltip) {
  CreateOverlayScene("Tooltip Scene", kTooltipCameraPriority, &tooltip->scene, &tooltip->camera);
  // Made again by every cockpit's initialiser, so a save never carries it.
  if (CameraRecord* camera = tooltip->camera.Get()) camera->instance.flags2 |= kInst2NotSaved;
}

void CockpitCreateTargetOverlayScene(OverlayIconList* list, CockpitRecord* cockpit) {
  list->cockpit = cockpit;
  // The camera is cleared before building, so a failed scene allocation leaves no camera from
  // before.
  list->camera.Clear();
  for (uint8_t& byte : list->reserved) byte = 0;
  CreateOverlayScene("Cockpit Target Overlay Scene", kOverlayCameraPriority, &list->scene, &list->camera);
}

// ---------------------------------------------------------------------------------------------
// Connect modes.

void INS_CockpitSetViewConnectMode(CockpitRecord* cockpit, uint32_t mode) {
  // The mode is stored before the per-mode setup. The watch case needs this, because
  // INS_CockpitRefreshViewConnectMode returns unless the mode is already watch.
  cockpit->viewConnectMode = mode;
  switch (mode) {
    case kModeCockpitPosition: {
      const SpaceObject* ship = cockpit->cockpitRefObject.Get();
      // Only with viewMode 1 and a ship carrier are the angles taken from the component's turret
      // row. Both target and current are set, so there is no easing.
      if (cockpit->viewMode != 1 || !IsShip(ship)) break;
      int32_t a = 0, b = 0;
      if (!ComponentAngles(ship, cockpit->cockpitNumber, &a, &b)) a = b = 0;
      cockpit->viewAngleTarget[0] = cockpit->viewAngle[0] = a;
      cockpit->viewAngleTarget[1] = cockpit->viewAngle[1] = b;
      cockpit->viewAngleTarget[2] = cockpit->viewAngle[2] = 0;
      break;
    }
    case kModeCinematic: {
      cockpit->viewStart = Now();
      const SpaceObject* ref = cockpit->refObject.Get();
      // The still-or-moving choice is made from the reference's speed on entry. A missing
      // reference counts as moving.
      const bool still = ref && ref->speed == 0;
      if (still) cockpit->orbitFlags |= kOrbitStandsStill;
      else cockpit->orbitFlags &= ~kOrbitStandsStill;
      cockpit->orbitAngle = DrawOrbitAngle();
      break;
    }
    case kModeWatch:
      cockpit->viewStart = Now();
      cockpit->orbitAngle = DrawOrbitAngle();
      INS_CockpitRefreshViewConnectMode(cockpit);
      break;
    case kModeScripted:
      // Both clocks restart together.
      cockpit->viewStart = cockpit->posStart = Now();
      break;
    case kModeMove:
    case kModeOrbit:
      cockpit->viewStart = Now();
      break;
    default:
      break;
  }
}

void INS_CockpitRefreshViewConnectMode(CockpitRecord* cockpit) {
  const SpaceObject* ref = cockpit->refObject.Get();
  if (cockpit->viewConnectMode != kModeWatch || !ref) return;
  // The view sits one radius to the side and |z| of the offset along z, turned by orbitAngle. With
  // a node it is turned by the node's matrix and moved to its position. For example, radius 100
  // and offset z -500 give (100, 0, 500) before any turn.
  FixedVector pos = Turned(FixedVector{ref->radius, 0, AbsZ(cockpit->viewCameraOffset), 0}, 0, 0, cockpit->orbitAngle);
  if (ref->instance) {
    FixedVector turned;
    MatrixMulVector(&turned, &ref->instance.Get()->matrix, &pos);
    turned.w = 0;
    pos = Plus(turned, ref->instance.Get()->position);
  }
  Store(cockpit->viewPos, pos);
}

void UpdateCockpitView(CockpitRecord* cockpit) {
  switch (cockpit->viewConnectMode) {
    case kModeTrack: FrameTrack(cockpit); break;
    case kModeFollowPosition: FrameFollowPosition(cockpit); break;
    case kModeLookAt: FrameLookAt(cockpit); break;
    case kModeCinematic: FrameCinematic(cockpit); break;
    case kModeWatch: FrameWatch(cockpit); break;
    case kModeScripted: FrameScripted(cockpit); break;
    case kModeMove: FrameMove(cockpit); break;
    case kModeOrbit: FrameOrbit(cockpit); break;
    // An unknown mode reverts to the cockpit-position mode, which has no per-frame step. The
    // easing below still runs.
    default: cockpit->viewConnectMode = kModeCockpitPosition; break;
  }
  // viewLocked copies the targets straight over. Otherwise each axis eases over the frame's
  // milliseconds.
  if (cockpit->viewLocked) {
    for (int i = 0; i < 3; ++i) cockpit->viewAngle[i] = cockpit->viewAngleTarget[i];
  } else {
    const int32_t dt = FrameMs();
    for (int i = 0; i < 3; ++i) ApproachAxis(cockpit, i, dt);
  }
  // The view matrix is rebuilt from the eased angles every frame, replacing whatever a mode step
  // wrote there.
  MatrixFromAngles(&cockpit->viewMatrix, static_cast<uint32_t>(cockpit->viewAngle[0]),
                   static_cast<uint32_t>(cockpit->viewAngle[1]), static_cast<uint32_t>(cockpit->viewAngle[2]));
}

// ---------------------------------------------------------------------------------------------
// View point and aims.

int64_t RoundedDistance(const FixedVector* a, const FixedVector* b) {
  // The differences are taken in doubles, so coordinates far apart cannot overflow. For example,
  // (0,0,0) to (3,4,0) gives 5.
  const double x = double(b->x) - a->x, y = double(b->y) - a->y, z = double(b->z) - a->z;
  return std::llround(std::sqrt(x * x + y * y + z * z));
}

void CockpitViewPoint(const CockpitRecord* cockpit, FixedVector* point) {
  *point = FixedVector{};
  const SpaceObject* carrier = cockpit->cockpitRefObject.Get();
  if (!carrier) return;
  // Uses the component's position when the cockpit has one, otherwise the carrier's node. A
  // carrier with neither leaves the origin.
  if (HasCockpitPosition(cockpit)) ObjGetWorldPosition(carrier, cockpit->cockpitNumber, point);
  else if (carrier->instance) *point = carrier->instance.Get()->position;
  point->w = 0;
}

SpaceObject* INS_CockpitGetEnemyAim(const CockpitRecord* cockpit) {
  const SpaceObject* carrier = cockpit->cockpitRefObject.Get();
  ListHead* objects = SectorObjects(cockpit->sectorSpace.Get());
  // With no carrier, or no sector with children, there is no aim.
  if (!carrier || !objects) return nullptr;
  FixedVector eye;
  CockpitViewPoint(cockpit, &eye);
  SpaceObject* best = nullptr;
  int64_t bestDistance = kAimRange;
  for (ListNode* node = ListFirst(objects); node; node = ListNext(node)) {
    auto* o = reinterpret_cast<SpaceObject*>(node);
    if (o == carrier || (o->flags & kAimSkipFlags) || (o->flags2 & kAimSkipFlags2)) continue;
    if (!ObjIsHostile(o, carrier)) continue;
    const FixedVector at = ObjectPosition(o);
    const int64_t d = RoundedDistance(&eye, &at);
    // Strictly nearer wins, so of two objects at the same distance the first in the list is kept.
    if (d < bestDistance) {
      best = o;
      bestDistance = d;
    }
  }
  return best;
}

SpaceObject* INS_CockpitGetCursorAim(const CockpitRecord* cockpit, int32_t x, int32_t y, bool flag) {
  const SpaceObject* carrier = cockpit->cockpitRefObject.Get();
  ListHead* objects = SectorObjects(cockpit->sectorSpace.Get());
  if (!carrier || !objects) return nullptr;
  FixedVector eye;
  CockpitViewPoint(cockpit, &eye);
  const FixedMatrix position = CockpitPositionMatrix(cockpit);

  if (cockpit->overlay.icons) {
    int32_t px = x, py = y;
    // A negative coordinate means there is no cursor, so the overlay is asked at the main
    // viewport's centre. For example, x 0, width 640, y 0, height 480 gives (320, 240); with no
    // camera it is (0, 0).
    if (x < 0 || y < 0) {
      const CameraRecord* main = CockpitCamera(cockpit);
      const DeviceViewport* view = main ? main->viewport : nullptr;
      px = view ? static_cast<int32_t>(view->x + view->width / 2) : 0;
      py = view ? static_cast<int32_t>(view->y + view->height / 2) : 0;
    }
    SpaceObject* picked = INS_CockpitGetObjectByTargetOverlayIconPos(cockpit, px, py);
    // A qualifying overlay icon wins outright; otherwise the sector search below runs.
    if (OverlayPickQualifies(picked, carrier)) return picked;
  }

  // Without a sector camera no screen point can be turned into a direction: the view's own line.
  FixedMatrix look;
  MatrixMultiply(&look, &cockpit->viewMatrix, &position);
  const CameraRecord* sectorCamera = CockpitSectorCamera(cockpit);
  if (x >= 0 && y >= 0 && sectorCamera) {
    FixedVector v;
    // The screen point is unprojected at kCursorDepth. Its direction angles turn the view before
    // the cockpit frame is applied.
    CameraUnproject(sectorCamera, x, y, kCursorDepth, &v);
    int32_t a, b;
    DirectionAngles(v, &a, &b);
    FixedMatrix turn, turned;
    MatrixFromAngles(&turn, static_cast<uint32_t>(a), static_cast<uint32_t>(b), 0);
    MatrixMultiply(&turned, &turn, &cockpit->viewMatrix);
    MatrixMultiply(&look, &turned, &position);
  }

  SpaceObject* answer = nullptr;
  int64_t best = kAimRange;
  for (ListNode* node = ListFirst(objects); node; node = ListNext(node)) {
    auto* o = reinterpret_cast<SpaceObject*>(node);
    if ((o->flags & kCursorSkipRemoving) || (o->flags & kCursorSkipFlags) || o == carrier) continue;
    if ((o->flags2 & kAimSkipFlags2) || IsUnnamedSpecial(o)) continue;
    const FixedVector v = InFrame(look, Minus(ObjectPosition(o), eye));
    // Objects behind the view are skipped; z = 0 is kept.
    if (v.z < 0) continue;
    const int64_t d = RoundedLength(v);
    const int64_t r = o->radius;
    const int64_t ax = std::llabs(int64_t{v.x});
    const int64_t ay = std::llabs(int64_t{v.y});
    bool hit;
    // With flag, an object hits when it lies within about 10 degrees of the line, or within 3/4 of
    // its radius on both side axes. Without flag it must be within half its radius on both. For
    // example, r = 400 gives boxes of 300 and 200.
    if (flag) hit = v.z >= ((d * kCosTenDegrees) >> 16) || (ax <= 3 * r / 4 && ay <= 3 * r / 4);
    else hit = ax <= r / 2 && ay <= r / 2;
    if (!hit) continue;
    // The nearest hit in range wins. While nothing in range has been found, a hit within
    // kNearRadii radii is taken, and a later one replaces it.
    if (d < best) {
      answer = o;
      best = d;
    } else if (best == kAimRange && d <= kNearRadii * r) {
      answer = o;
    }
  }
  return answer;
}
