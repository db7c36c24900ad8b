// A ship's turrets: per-frame aiming and turning of turrets 1 and up, the waiting-task service of
// the turret orders, the lead solution and the firing-range test. Called by the flight pass
// (`AimShipTurrets`), the weapons, the object commands and the HUD. Waking a task or asking the
// ship's script for its firing mask may run script code, so the callers hold the universe guard;
// nothing here frees or allocates an object.
#include "simulation/turrets.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/system_block.h"
#include "render/records/instance_records.h"
#include "simulation/order_modes.h"
#include "simulation/simulation_services.h"
#include "simulation/universe_guard.h"
#include "universe/object_lifecycle.h"
#include "universe/object_math.h"
#include "universe/object_queries.h"
#include "universe/ship_nodes.h"
#include "universe/type_access.h"
#include "universe/universe_registry.h"

namespace {

constexpr RaiseSite kFiringMaskRaise{"turret aim: GetTurretFiringMask",
                                     "the ship and the target kept (else no aim); the answer, the ship's lasers "
                                     "and slots and the target's place are read after it; the caller checks its "
                                     "own laser, its slot and its next-fire time again, and whether the target "
                                     "is still its target (a cockpit's, from the cockpit as it is now; the lead "
                                     "marker: the cockpit's gun, target, camera and ship)"};
// Caps the frame step fed to `TurnTurret`, whose rates are per 1000 of step, so a long frame turns
// a turret no further than this step would.
constexpr int32_t kMaxTurretStep = 250;
// How long a turret keeps its last aim; once `now` passes `since`, `AimShipTurrets` sets its
// wanted angles back to 0, and each new aim pushes `since` forward again.
constexpr uint32_t kReturnDelay = 10000;
// Largest wanted yaw or pitch, a quarter of the 65536-unit turn `SignedAngle` assumes; a wanted
// angle beyond it is dropped and the current angle kept.
constexpr int32_t kAngleLimit = 16384;
// 16.16 dot product of the turret's current direction and the wanted one at or above which the
// waiting task is released as aligned.
constexpr int32_t kAlignedDot = 0xFEF9;
// 16.16 dot product of the turret's world direction and the caller's direction at or above which
// the range test answers 3 rather than 2.
constexpr int32_t kPointingDot = 0xFE55;
// Centre-to-centre distance beyond which no barrel is tested at all.
constexpr int64_t kFiringRangeLimit = 5000000;
constexpr int32_t kRangeShare = 0xFD70;  // 0.99
// Turret 0's barrels must have at least this cosine to the target; every other turret accepts any
// target not behind the barrel (cosine 0 or more).
constexpr double kMainGroupCosine = 0.8;
// Lasers whose bullets carry either flag add nothing to the lead speed in `ComputeTurretAim`.
constexpr uint32_t kBulletFlagBeam = 0x2;
constexpr uint32_t kBulletFlagArc = 0x4;
// Below this, the quadratic or linear term of the intercept equation counts as zero.
constexpr double kSmall = 0.0001;

// Only a ship carries a `ShipExt`; a null object or any other class gives null, which every public
// entry treats as nothing to do.
ShipExt* ShipExtOf(SpaceObject* ship) {
  return ship && ship->objClass == kClassShip ? static_cast<ShipExt*>(ship->ext) : nullptr;
}

// Capped at the row capacity, so indexing `ext->turrets` by any turret below this count stays in
// range.
int32_t TurretCountOf(const SpaceObject* ship) { return std::min(GetShipTurretCount(ship), kShipTurretCapacity); }

FixedVector PositionOf(const SpaceObject* o) { return o->instance ? o->instance.Get()->position : FixedVector{}; }

FixedVector VelocityOf(const SpaceObject* o) {
  const FixedVector v = o->instance ? o->instance.Get()->velocity : FixedVector{};
  return FixedVector{v.x + o->baseVelocity.x, v.y + o->baseVelocity.y, v.z + o->baseVelocity.z, 0};
}

const FixedMatrix* ShipMatrix(const SpaceObject* ship) {
  return ship->instance ? &ship->instance.Get()->matrix : GetObjectRotationMatrix(ship);
}

// An angle as a signed value: above half a turn it counts backwards.
int32_t SignedAngle(uint32_t angle) {
  // Example: 40000 gives 40000 - 65536 = -25536; exactly 32768 stays positive.
  angle &= 0xFFFF;
  return angle > 32768 ? static_cast<int32_t>(angle) - 65536 : static_cast<int32_t>(angle);
}

// The 16.16 direction a turret at (yaw, pitch) points along, in the ship's frame.
FixedVector TurretDirection(int32_t yaw, int32_t pitch) {
  FixedMatrix m;
  MatrixFromAngles(&m, static_cast<uint32_t>(yaw), static_cast<uint32_t>(pitch), 0);
  return FixedVector{m.m[2][0], m.m[2][1], m.m[2][2], 0};
}

int32_t Dot16(const FixedVector& a, const FixedVector& b) { return FixDot3(&a, &b); }

// A turret's angles are measured in its own node's frame, so a turret mounted facing aft rests
// pointing aft and aims at what lies behind the ship. A row whose node frame was never filled (no
// component node) counts as facing along the ship.
FixedMatrix TurretNodeFrame(const TurretControlRow& row) {
  // A frame counts as filled when any of its first three columns in any row is nonzero; only an
  // all-zero frame is replaced by the identity.
  const FixedMatrix& m = row.nodeMatrix;
  for (const auto& r : m.m) {
    if (r[0] != 0 || r[1] != 0 || r[2] != 0) return m;
  }
  FixedMatrix identity;
  MatrixSetIdentity(&identity);
  return identity;
}

// A direction in the turret's frame, in the ship's frame and back.
FixedVector TurretToShip(const TurretControlRow& row, const FixedVector& local) {
  const FixedMatrix frame = TurretNodeFrame(row);
  FixedVector out;
  MatrixMulVector(&out, &frame, &local);
  return out;
}
FixedVector ShipToTurret(const TurretControlRow& row, const FixedVector& inShip) {
  const FixedMatrix frame = TurretNodeFrame(row);
  FixedVector out;
  // The transpose undoes the frame only because the frame is a rotation; `TurretToShip` and this
  // are inverses for such frames.
  MatrixTransposeMulVector(&out, &frame, &inShip);
  return out;
}

// The turret's world position: its component offset turned by the ship and added to its position.
FixedVector TurretPosition(const SpaceObject* ship, const TurretControlRow& row) {
  // Without a ship matrix the component offset is ignored and the ship's own position returned.
  FixedVector p = PositionOf(ship);
  if (const FixedMatrix* m = ShipMatrix(ship)) {
    FixedVector offset;
    MatrixMulVector(&offset, m, &row.offset);
    p.x += offset.x;
    p.y += offset.y;
    p.z += offset.z;
  }
  return p;
}

// Moves `current` toward `target` by at most `limit`, never past it.
void TurnToward(int32_t* current, int32_t target, int64_t limit) {
  // The gap is taken in 64 bits so a wrap-around difference cannot overflow. Example: current 100,
  // target 400, limit 120 gives 220; with target 150 it lands on 150.
  const int64_t gap = int64_t{target} - *current;
  *current = static_cast<int32_t>(*current + std::clamp(gap, -limit, limit));
}

void TurnTurret(SpaceObject* ship, int32_t turret, TurretControlRow* row, int32_t step) {
  int32_t yawRate = 0, pitchRate = 0;
  ShipTurretLaserMinima(ship, turret, &yawRate, &pitchRate);
  // `vector.x`/`.y` are the current yaw and pitch, `.z`/`.w` the wanted ones. Example: a yaw rate
  // of 2000 and a step of 50 let yaw move at most 100 this frame.
  TurnToward(&row->vector.x, row->vector.z, int64_t{yawRate} * step / 1000);
  TurnToward(&row->vector.y, row->vector.w, int64_t{pitchRate} * step / 1000);
}

// Step 1: the task waiting on the turret's order.
void ServeWaitingTask(SpaceObject* ship, int32_t turret, TurretControlRow* row, uint32_t now) {
  // Releases come first in this order: no target and mode 0, then the order's time having run out
  // (now at or past the until word); either ends the service for this frame.
  const uint32_t mode = row->words[kTurretAimModeWord];
  if (!row->targetObject && mode == 0) {
    ShipReleaseModuleHandle(ship, turret, kTurretNoTarget);
    return;
  }
  if (TimeSince(now, row->words[kTurretAimUntilWord]) >= 0) {
    ShipReleaseModuleHandle(ship, turret, kTurretTimeOver);
    return;
  }
  FixedVector to = TurretTargetPoint(*row);
  // In direction mode the stored point is already a direction; otherwise it is the line from the
  // turret to the target, or to the stored point when the target reference is gone.
  if (mode != kTurretAimDirection) {
    const SpaceObject* target = row->targetObject.Get();
    const FixedVector at = target ? PositionOf(target) : to;
    const FixedVector from = TurretPosition(ship, *row);
    to = FixedVector{at.x - from.x, at.y - from.y, at.z - from.z, 0};
  }
  FixedVector inShip = to;
  // World to ship frame, then ship to turret frame, so the angles match what `TurretDirection` is
  // given.
  if (const FixedMatrix* m = ShipMatrix(ship)) MatrixTransposeMulVector(&inShip, m, &to);
  FixedVector local = ShipToTurret(*row, inShip);
  // Only a point in the turret's front half (z not negative) sets new wanted angles; one behind
  // leaves the last wanted angles and `since` as they were, though the align check below still
  // runs.
  if (local.z >= 0) {
    uint32_t yaw = 0, pitch = 0;
    AnglesFromVector(&local, &yaw, &pitch);
    const int32_t y = SignedAngle(yaw), p = SignedAngle(pitch);
    row->vector.z = std::abs(y) > kAngleLimit ? row->vector.x : y;
    row->vector.w = std::abs(p) > kAngleLimit ? row->vector.y : p;
    row->since = now + kReturnDelay;
  }
  // The alignment check waits until its own time word has passed, then compares the current
  // direction, not the wanted one, with the wanted line.
  if (TimeSince(now, row->words[kTurretAlignCheckWord]) > 0) {
    NormalizeVector(&local);
    if (Dot16(TurretDirection(row->vector.x, row->vector.y), local) >= kAlignedDot) {
      ShipReleaseModuleHandle(ship, turret, kTurretAligned);
    }
  }
}

// A row counts as serving a task while it holds a module number; `AimShipTurrets` calls
// `ServeWaitingTask` only then.
bool Waiting(const TurretControlRow& row) { return row.moduleNo != 0; }

const BulletType* BulletTypeOfLaser(const SpaceObject* laser) {
  const ObjectTypeRecord* row = TypeRow(kClassLaser, laser->subtype);
  // Null when the laser's type row or its bullet's type row is missing.
  const ObjectTypeRecord* bullet = row ? TypeRow(kClassBullet, row->laser.bulletType) : nullptr;
  return bullet ? &bullet->bullet : nullptr;
}

bool Armed(const SpaceObject* laser) { return laser->objClass == kClassLaser && (laser->flags & kObjFlagArmed); }

// The armed laser of the ship mounted in `slot`, or null.
SpaceObject* LaserInSlot(SpaceObject* ship, int32_t slot) {
  // The first armed child laser with an ext naming this slot wins.
  for (SpaceObject* c = ObjectListFirst(ObjectChildren(ship)); c; c = ObjectListNext(c)) {
    if (Armed(c) && c->ext && static_cast<const LaserExt*>(c->ext)->laserSlot == slot) return c;
  }
  return nullptr;
}

FixedVector Normalised(FixedVector v) {
  NormalizeVector(&v);
  return v;
}

}  // namespace

FixedVector TurretTargetPoint(const TurretControlRow& row) {
  // The target point is stored bit for bit in the first three state words; w is always 0.
  return FixedVector{static_cast<int32_t>(row.stateWords[0]), static_cast<int32_t>(row.stateWords[1]),
                     static_cast<int32_t>(row.stateWords[2]), 0};
}

void SetTurretTargetPoint(TurretControlRow* row, const FixedVector& point) {
  row->stateWords[0] = static_cast<uint32_t>(point.x);
  row->stateWords[1] = static_cast<uint32_t>(point.y);
  row->stateWords[2] = static_cast<uint32_t>(point.z);
}

void AimShipTurrets(SpaceObject* ship) {
  ShipExt* ext = ShipExtOf(ship);
  const int32_t count = ext ? TurretCountOf(ship) : 0;
  // Turret 0 is not aimed here, so a ship with fewer than two turrets has nothing to do.
  if (count < 2) return;
  // Without a system block the step is 0 and no turret turns, though tasks are still served.
  const int32_t frame = gSystem ? static_cast<int32_t>(gSystem->frameStep) : 0;
  const int32_t step = std::clamp(frame, 0, kMaxTurretStep);
  const uint32_t now = SimulationNow();
  TurretCockpitView view{};
  // A cockpit counts only when it belongs to this ship and views a component (number 0 or more);
  // the component is mapped to its turret.
  const bool viewed = gSimulationServices.currentCockpitView && gSimulationServices.currentCockpitView(&view) &&
                      view.refObject == ship && view.cockpitNumber >= 0;
  const int32_t viewedTurret = viewed ? ShipComponentValue(ship->subtype, view.cockpitNumber) : -1;
  for (int32_t t = 1; t < count; ++t) {
    TurretControlRow* row = &ext->turrets[t];
    // The task is served before turning so this frame's turn already heads for the newly wanted
    // angles.
    if (Waiting(*row)) ServeWaitingTask(ship, t, row, now);
    if (t == viewedTurret) {
      // A viewed turret never returns to rest; in any view mode but 1 it is not turned at all.
      row->since = now + kReturnDelay;
      if (view.viewMode != 1) continue;
      // With no task, the viewed turret snaps to the cockpit's view angles, current and wanted
      // alike.
      if (!Waiting(*row)) {
        if (view.viewAngles) {
          row->vector.x = row->vector.z = view.viewAngles[0];
          row->vector.y = row->vector.w = view.viewAngles[1];
        }
        continue;
      }
      TurnTurret(ship, t, row, step);
      // With a task, the turret turns toward it and the view follows the turret; a set refresh
      // flag also copies the angles to the stored ones and is cleared.
      if (view.viewAngles) {
        view.viewAngles[0] = row->vector.x;
        view.viewAngles[1] = row->vector.y;
      }
      if (view.refreshFlag && *view.refreshFlag && view.storedViewAngles) {
        view.storedViewAngles[0] = row->vector.x;
        view.storedViewAngles[1] = row->vector.y;
        *view.refreshFlag = 0;
      }
      continue;
    }
    // Rest is applied once per delay: `since` is pushed forward when the wanted angles are zeroed.
    if (TimeSince(now, row->since) > 0) {
      row->since = now + kReturnDelay;
      row->vector.z = row->vector.w = 0;
    }
    TurnTurret(ship, t, row, step);
  }
  // The guns show where their turrets point.
  for (int32_t t = 1; t < count; ++t) PoseTurretGuns(ship, t, ext->turrets[t].vector.x, ext->turrets[t].vector.y);
}

int32_t ComputeTurretAim(SpaceObject* ship, int32_t turret, SpaceObject* target, const FixedVector* muzzle,
                         FixedVector* outDirection, FixedVector* outAimPoint) {
  if (!ShipExtOf(ship) || turret < 0 || !target || !muzzle) return 0;
  uint32_t mask = 0xFFFFFFFFu;
  // Without a script every slot may fire; with one, the handler's answer is read as a bit mask
  // over the turret's slots.
  if (ship->scriptId != 0) {
    // The handler may free objects; they stay in place until the caller's walk is over.
    UniverseGuardScope guard;
    EventRaise raise(kFiringMaskRaise, {ship, target});
    RaiseObjectEventForResult(raise, ship, "GetTurretFiringMask", ship->id, 1, turret);
    // A ship or target the handler freed leaves nothing to aim, as had it gone before.
    if (!raise.AllKept()) return 0;
    mask = static_cast<uint32_t>(ship->scriptValue.i);
  }
  const int32_t first = ShipTurretFirstSlot(ship->subtype, turret);
  int32_t speed = 0;
  bool found = false;
  for (SpaceObject* c = ObjectListFirst(ObjectChildren(ship)); c; c = ObjectListNext(c)) {
    if (!Armed(c) || !LaserIsInTurret(c, ship, turret)) continue;
    // Bit k stands for the turret's k-th slot from its first; slots outside 0 to 31 are skipped.
    const int32_t bit = static_cast<const LaserExt*>(c->ext)->laserSlot - first;
    if (bit < 0 || bit >= 32 || !(mask & (1u << bit))) continue;
    const BulletType* bullet = BulletTypeOfLaser(c);
    if (!bullet || (bullet->flags & (kBulletFlagBeam | kBulletFlagArc))) continue;
    // The slowest bullet among the allowed lasers sets the lead; a speed of 0 or no allowed laser
    // falls back to aiming at the target's current position, still returning 1.
    if (!found || bullet->speed < speed) speed = bullet->speed;
    found = true;
  }
  if (speed > 0) return ComputeInterceptPoint(ship, target, muzzle, speed, outDirection, outAimPoint, 1);
  const FixedVector at = PositionOf(target);
  if (outAimPoint) *outAimPoint = at;
  if (outDirection) *outDirection = Normalised(FixedVector{at.x - muzzle->x, at.y - muzzle->y, at.z - muzzle->z, 0});
  return 1;
}

int32_t ComputeInterceptPoint(SpaceObject* shooter, SpaceObject* target, const FixedVector* muzzle, int32_t bulletSpeed,
                              FixedVector* outDirection, FixedVector* outAimPoint, int32_t skipGuns) {
  if (!shooter || !target || !muzzle) return 0;
  FixedVector aim = PositionOf(target);
  // Only when a direction is wanted and guns are not skipped is a large target aimed at its gun
  // node nearest the shooter's position (not the muzzle).
  if (outDirection && skipGuns == 0 && ShipIsLargeClass(target)) {
    const FixedVector from = PositionOf(shooter);
    int64_t best = -1;
    const int32_t count = TurretCountOf(target);
    for (int32_t t = 1; t < count; ++t) {
      for (int32_t g = 0; g < kTurretGunCapacity; ++g) {
        const InstanceRecord* node = FindShipGunNode(target, t, g);
        if (!node) continue;
        const double dx = static_cast<double>(node->world.x) - from.x, dy = static_cast<double>(node->world.y) - from.y,
                     dz = static_cast<double>(node->world.z) - from.z;
        const auto d = static_cast<int64_t>(dx * dx + dy * dy + dz * dz);
        if (best < 0 || d < best) {
          best = d;
          aim = node->world;
        }
      }
    }
  }
  const double p[3] = {static_cast<double>(aim.x) - muzzle->x, static_cast<double>(aim.y) - muzzle->y, static_cast<double>(aim.z) - muzzle->z};
  const FixedVector vt = VelocityOf(target), vs = VelocityOf(shooter);
  const double v[3] = {static_cast<double>(vt.x) - vs.x, static_cast<double>(vt.y) - vs.y, static_cast<double>(vt.z) - vs.z};
  const double s = bulletSpeed;
  // Solves |p + v t| = s t, that is a t^2 - 2 b t - c = 0, for the first positive t. Example: p =
  // (300, 0, 0), v = (0, 40, 0), s = 50 give a = 900, b = 0, c = 90000, d = 8.1e7, t = 9000 / 900
  // = 10, and aim (300, 400, 0), 500 = 50 x 10 away.
  const double a = s * s - (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double b = v[0] * p[0] + v[1] * p[1] + v[2] * p[2];
  const double c = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
  double t = 0;
  if (std::fabs(a) >= kSmall) {
    const double d = a * c + b * b;
    if (d < 0) return 0;
    t = (std::sqrt(d) + b) / a;
    if (t < 0) t = (b - std::sqrt(d)) / a;
  } else if (std::fabs(b) >= kSmall) {
    t = -c / (2 * b);
  } else {
    return 0;
  }
  // No real root, or no root ahead in time, answers 0 and leaves both outputs untouched.
  if (!(t > 0)) return 0;
  aim = FixedVector{TruncateToInt32(aim.x + v[0] * t), TruncateToInt32(aim.y + v[1] * t),
                    TruncateToInt32(aim.z + v[2] * t), 0};
  if (outAimPoint) *outAimPoint = aim;
  if (outDirection) *outDirection = Normalised(FixedVector{aim.x - muzzle->x, aim.y - muzzle->y, aim.z - muzzle->z, 0});
  return 1;
}

void TurretWorldDirection(const SpaceObject* ship, int32_t turret, FixedVector* out) {
  *out = FixedVector{0, 0, 65536, 0};
  if (!ship) return;
  FixedVector local = *out;
  const ShipExt* ext = ShipExtOf(const_cast<SpaceObject*>(ship));
  if (ext && turret > 0 && turret < TurretCountOf(ship)) {
    const TurretControlRow& row = ext->turrets[turret];
    local = TurretToShip(row, TurretDirection(row.vector.x, row.vector.y));
  }
  *out = local;
  if (const FixedMatrix* m = ShipMatrix(ship)) MatrixMulVector(out, m, &local);
}

int32_t IsTargetInFiringRangeOfTurret(SpaceObject* ship, SpaceObject* target, int32_t turret, int32_t flags,
                                      const FixedVector* direction) {
  ShipExt* ext = ShipExtOf(ship);
  if (!ext || !target || turret < 0 || turret >= TurretCountOf(ship)) return 0;
  // Both objects must lie directly in the same sector.
  if (!ship->parent || ship->parent != target->parent || ship->parent->objClass != kClassSector) return 0;
  const ObjectTypeRecord* type = TypeRow(kClassShip, ship->subtype);
  if (!type || type->ship.turrets[turret].slot == 0) return 0;
  const FixedVector from = PositionOf(ship), at = PositionOf(target);
  const double dx = static_cast<double>(at.x) - from.x, dy = static_cast<double>(at.y) - from.y, dz = static_cast<double>(at.z) - from.z;
  if (std::sqrt(dx * dx + dy * dy + dz * dz) > kFiringRangeLimit) return 0;
  bool pointing = false;
  // `pointing` is set only when the caller asks for it and passes a direction.
  if ((flags & kRangeCheckDirection) && direction) {
    const TurretControlRow& row = ext->turrets[turret];
    const FixedVector local = TurretToShip(row, TurretDirection(row.vector.x, row.vector.y));
    FixedVector world = local;
    if (const FixedMatrix* m = ShipMatrix(ship)) MatrixMulVector(&world, m, &local);
    pointing = Dot16(world, *direction) >= kPointingDot;
  }
  const ShipTurretRow& turretRow = type->ship.turrets[turret];
  const double minimumCosine = turret == 0 ? kMainGroupCosine : 0.0;
  int32_t answer = 0;
  // Gun rows beyond the capacity and guns with no node in the instance tree are skipped.
  for (int32_t g = 0; g < std::min(turretRow.gunCount, kTurretGunCapacity); ++g) {
    if (!FindShipGunNode(ship, turret, g)) continue;
    const TurretGunRow& gun = turretRow.gun[g];
    // Each barrel of the gun from its own muzzle, along its own direction.
    for (int32_t k = 0; k < gun.slotCount; ++k) {
      const SpaceObject* laser = LaserInSlot(ship, gun.firstSlot + k);
      if (!laser) continue;
      FixedVector muzzle{}, barrel{0, 0, kFixedOne, 0};
      if (!FindSlotMuzzle(ship, turret, gun.firstSlot + k, &muzzle, &barrel)) continue;
      const double tx = static_cast<double>(at.x) - muzzle.x, ty = static_cast<double>(at.y) - muzzle.y,
                   tz = static_cast<double>(at.z) - muzzle.z;
      const double distance = std::sqrt(tx * tx + ty * ty + tz * tz);
      // Example: a bullet range of 10000 gives a reach of 10000 x 64880 / 65536, about 9900; a
      // target of radius 400 at 10050 is in reach, since 10050 - 200 = 9850.
      const double reach = static_cast<double>(LaserGetBulletRange(laser)) * kRangeShare / 65536.0;
      if (distance - target->radius / 2.0 > reach) continue;
      // The barrel is read as a 16.16 unit vector; a muzzle at the target's position counts as
      // dead ahead.
      const double cosine = distance > 0 ? (barrel.x * tx + barrel.y * ty + barrel.z * tz) / 65536.0 / distance : 1.0;
      // The first barrel in reach and angle decides at once: 3 when the turret also points along
      // the caller's direction, else 2.
      if (cosine >= minimumCosine) return pointing ? 3 : 2;
      if (flags & kRangeReportOutsideAngle) answer = 1;
    }
  }
  // 1 only when asked for and some barrel had the target in reach but outside its angle; otherwise
  // 0.
  return answer;
}
