// Ship nodes and the ware test (see ship_nodes.h). Every turret, gun and component index is
// checked against the type row before it is read.
#include "universe/ship_nodes.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_math.h"
#include "scene/cut_files.h"
#include "scene/cut_records.h"
#include "scene/instance.h"
#include "render/records/instance_records.h"
#include "scene/takes_jobs.h"
#include "universe/object_placement.h"
#include "universe/type_access.h"
#include "universe/universe.h"

namespace {

const ShipType* ShipTypeOf(const SpaceObject* ship) {
  if (!ship || ship->objClass != kClassShip) return nullptr;
  const ObjectTypeRecord* row = TypeRow(kClassShip, ship->subtype);
  return row ? &row->ship : nullptr;
}

bool IsNode(const InstanceRecord* instance, int32_t body, int32_t path) {
  return instance->bodyId == body && instance->nodeId == path;
}

InstanceRecord* FindChild(InstanceRecord* parent, int32_t body, int32_t path) {
  for (ListNode* node = ListFirst(&parent->children); node; node = ListNext(node)) {
    auto* child = ListRecord<InstanceRecord>(node);
    if (IsNode(child, body, path)) return child;
  }
  return nullptr;
}

// The instance itself or its first child with the body and path.
InstanceRecord* FindNode(InstanceRecord* instance, int32_t body, int32_t path) {
  if (!instance) return nullptr;
  return IsNode(instance, body, path) ? instance : FindChild(instance, body, path);
}


const DummyRow* GunDummyRow(int32_t body) {
  const DummyKindTable& guns = gDummyTable.kinds[kDummyKindGun];
  for (int32_t i = 0; i < guns.count && guns.rows; ++i) {
    if (guns.rows[i].body == body) return &guns.rows[i];
  }
  return nullptr;
}

// The cut slot of a gun dummy's firing status ("GUNSTATUS_FIRING").
constexpr int kGunStatusFiring = 1;
constexpr uint32_t kGunPartYaw = 1;
constexpr uint32_t kGunPartPitch = 2;
constexpr uint32_t kGunPartAim = 4;
constexpr int32_t kGunPartLimit = 16384;
constexpr double kQuarterTurn = 16384.0;
constexpr double kAngleToRadians = 3.14159265358979323846 / 32768.0;

// The rotation the part's model path placed it with: three angles, or a quaternion.
FixedMatrix RestRotation(const InstanceRecord* part) {
  FixedMatrix rest;
  const int32_t* w = part->rotationWords;
  if (part->jobFlags & kJobQuaternion) {
    if (w[0] == 0 && w[1] == 0 && w[2] == 0 && w[3] == 0) {
      MatrixSetIdentity(&rest);
    } else {
      const Quaternion q{w[0], w[1], w[2], w[3]};
      MatrixFromQuaternion(&rest, &q);
    }
  } else {
    MatrixFromAngles(&rest, static_cast<uint32_t>(w[0]), static_cast<uint32_t>(w[1]), static_cast<uint32_t>(w[2]));
  }
  return rest;
}

// The direction a turret at (yaw, pitch) points along, unit length, in the turret's frame.
struct AimDirection {
  double x, y, z;
};

AimDirection TurretAim(int32_t yaw, int32_t pitch) {
  const double a = static_cast<uint32_t>(yaw & 0xFFFF) * kAngleToRadians;
  const double b = static_cast<uint32_t>(pitch & 0xFFFF) * kAngleToRadians;
  return {-std::sin(a) * std::cos(b), std::sin(b), std::cos(a) * std::cos(b)};
}

// A part that aims points straight along the direction, whatever the turret's angles were: its
// yaw is the heading of the direction (atan2 of its sideways and forward parts, a full turn) and
// its pitch the quarter turn less the arc cosine of its upward part, held within a quarter turn.
// A turret turned past the quarter turn (a cockpit view looking back) thus has its aiming parts
// look back the short way instead of stopping at the side or the top.
void AimAlong(const AimDirection& d, uint32_t* yaw, uint32_t* pitch) {
  const double heading = std::atan2(-d.x, d.z) / kAngleToRadians;
  *yaw = static_cast<uint32_t>(static_cast<int64_t>(std::lround(heading))) & 0xFFFF;
  const double up = std::clamp(d.y, -1.0, 1.0);
  const auto tilt = static_cast<int32_t>(std::lround(kQuarterTurn - std::acos(up) / kAngleToRadians));
  *pitch = static_cast<uint32_t>(std::clamp(tilt, -kGunPartLimit, kGunPartLimit)) & 0xFFFF;
}

}  // namespace

void PoseTurretGuns(SpaceObject* ship, int32_t turret, int32_t yaw, int32_t pitch) {
  const ShipType* type = ShipTypeOf(ship);
  if (!type || type->componentCount <= 0 || turret < 0 || turret >= type->turretCount ||
      turret >= kShipTurretCapacity) {
    return;
  }
  const int32_t clampedYaw = std::clamp(yaw, -kGunPartLimit, kGunPartLimit);
  const int32_t clampedPitch = std::clamp(pitch, -kGunPartLimit, kGunPartLimit);
  const AimDirection aim = TurretAim(yaw, pitch);
  const ShipTurretRow& row = type->turrets[turret];
  for (int32_t g = 0; g < row.gunCount && g < kTurretGunCapacity; ++g) {
    InstanceRecord* gun = FindNode(ship->instance.Get(), row.gun[g].gunBody, row.gun[g].gunPath);
    const DummyRow* dummy = gun ? GunDummyRow(gun->bodyId) : nullptr;
    if (!dummy) continue;
    for (ListNode* node = ListFirst(&gun->children); node; node = ListNext(node)) {
      auto* part = ListRecord<InstanceRecord>(node);
      for (int32_t p = 0; p < dummy->gunPartCount && p < kDummyGunPartCapacity; ++p) {
        if (dummy->gunPart[p].body != part->bodyId) continue;
        const uint32_t moves = dummy->gunPart[p].flags;
        uint32_t partYaw = 0, partPitch = 0;
        if (moves & kGunPartAim) {
          AimAlong(aim, &partYaw, &partPitch);
        } else if (moves & (kGunPartYaw | kGunPartPitch)) {
          if (moves & kGunPartYaw) partYaw = static_cast<uint32_t>(clampedYaw) & 0xFFFF;
          if (moves & kGunPartPitch) partPitch = static_cast<uint32_t>(clampedPitch) & 0xFFFF;
        } else {
          break;
        }
        FixedMatrix turn;
        MatrixFromAngles(&turn, partYaw, partPitch, 0);
        // The part keeps its own rest pose and is turned in its gun's frame.
        const FixedMatrix rest = RestRotation(part);
        MatrixMultiply(&part->matrix, &rest, &turn);
        break;
      }
    }
  }
}

InstanceRecord* FindShipGunNode(const SpaceObject* ship, int32_t turret, int32_t gun) {
  const ShipType* type = ShipTypeOf(ship);
  if (!type) return nullptr;
  if (type->componentCount <= 0) return ship->instance.Get();
  if (turret < 0 || turret >= type->turretCount) return nullptr;
  const ShipTurretRow& row = type->turrets[turret];
  if (gun < 0 || gun >= row.gunCount) return nullptr;
  const TurretGunRow& g = row.gun[gun];
  InstanceRecord* first = FindNode(ship->instance.Get(), g.gunBody, g.gunPath);
  if (!first || g.gunPath2 < 0 || g.gunBody2 < 1 || !GunDummyRow(first->bodyId)) return first;
  InstanceRecord* second = FindChild(first, g.gunBody2, g.gunPath2);
  return second ? second : first;
}

bool FindNearestGunPosition(const SpaceObject* target, const FixedVector* from, FixedVector* out) {
  if (!target || !target->instance || !out) return false;
  // Without a gun node (no ship type, or no node found) the target's own place is the aim point.
  *out = target->instance.Get()->world;
  const ShipType* type = ShipTypeOf(target);
  if (!type || !from) return true;
  int32_t nearest = 0;
  bool found = false;
  for (int32_t t = 0; t < type->turretCount; ++t) {
    for (int32_t g = 0; g < type->turrets[t].gunCount; ++g) {
      const InstanceRecord* node = FindShipGunNode(target, t, g);
      if (!node) continue;
      // The first of equally near guns is kept.
      const int32_t d = GetDistance(from, &node->world);
      if (found && d >= nearest) continue;
      nearest = d;
      found = true;
      *out = node->world;
    }
  }
  return true;
}

InstanceRecord* FindSlotGunNode(const SpaceObject* ship, int32_t turret, int32_t slot, FixedVector* muzzle,
                                FixedVector* direction) {
  if (muzzle) *muzzle = FixedVector{};
  if (direction) *direction = FixedVector{0, 0, kFixedOne, 0};
  const ShipType* type = ShipTypeOf(ship);
  if (!type) return nullptr;
  const int32_t first = turret < 0 ? 0 : turret;
  const int32_t last = turret < 0 ? type->turretCount - 1 : turret;
  for (int32_t t = first; t <= last && t < type->turretCount && t < kShipTurretCapacity; ++t) {
    const ShipTurretRow& row = type->turrets[t];
    for (int32_t g = 0; g < row.gunCount && g < kTurretGunCapacity; ++g) {
      const TurretGunRow& gun = row.gun[g];
      if (slot < gun.firstSlot || slot >= gun.firstSlot + gun.slotCount) continue;
      InstanceRecord* node = FindShipGunNode(ship, t, g);
      if (!node) return nullptr;
      const int32_t barrel = slot - gun.firstSlot;
      const ComponentEntry* table = FindEntry12ById(kComponentKindLaser, node->bodyId);
      if (table && table->points && barrel < table->pointCount) {
        const ComponentPoint& point = table->points[barrel];
        if (muzzle) *muzzle = FixedVector{point.position[0], point.position[1], point.position[2], 0};
        // The direction is optional: a row without one fires along the node's own forward axis.
        const FixedVector d{point.direction[0], point.direction[1], point.direction[2], 0};
        if (direction && (d.x != 0 || d.y != 0 || d.z != 0)) {
          *direction = d;
          NormalizeVector(direction);
        }
      }
      return node;
    }
  }
  return nullptr;
}

InstanceRecord* FindSlotMuzzle(const SpaceObject* ship, int32_t turret, int32_t slot, FixedVector* position,
                               FixedVector* direction) {
  FixedVector local{}, localDirection{};
  InstanceRecord* node = FindSlotGunNode(ship, turret, slot, &local, &localDirection);
  InstanceRecord* frame = node ? node : (ship ? ship->instance.Get() : nullptr);
  if (!frame) return nullptr;
  FixedMatrix orientation;
  GetInstanceAbsPos(frame, position);
  GetInstanceAbsMatrix(frame, &orientation);
  FixedVector turned;
  MatrixMulVector(&turned, &orientation, &local);
  *position = {SaturateToInt32(int64_t{position->x} + turned.x), SaturateToInt32(int64_t{position->y} + turned.y),
               SaturateToInt32(int64_t{position->z} + turned.z), 0};
  MatrixMulVector(direction, &orientation, &localDirection);
  direction->w = 0;
  return node;
}

void PlayGunRecoil(SpaceObject* ship, int32_t laserSlot) {
  InstanceRecord* node = ship ? FindSlotGunNode(ship, -1, laserSlot, nullptr, nullptr) : nullptr;
  if (!node || node == ship->instance.Get()) return;
  // The gun dummy the node is, or the one it is a part of.
  InstanceRecord* dummyNode = node;
  const DummyRow* dummy = GunDummyRow(node->bodyId);
  if (!dummy && node->parent) {
    dummyNode = node->parent;
    dummy = GunDummyRow(dummyNode->bodyId);
  }
  if (!dummy || dummy->cut[kGunStatusFiring] <= 0) return;
  CutRecord* firing = J3D_LoadCut(dummy->cut[kGunStatusFiring]);
  if (!firing || !firing->paths) return;
  // The firing cut moves the dummy's parts on the paths their resting cut gave them.
  auto recoil = [firing](InstanceRecord* part) {
    if (part->nodeId >= 0 && part->nodeId < firing->pathCount) StartInstancePath(part, firing, part->nodeId);
  };
  if (node != dummyNode) return recoil(node);
  for (ListNode* child = ListFirst(&node->children); child; child = ListNext(child)) {
    recoil(ListRecord<InstanceRecord>(child));
  }
}

InstanceRecord* FindShipComponentNode(int32_t component, const SpaceObject* ship) {
  const ShipType* type = ShipTypeOf(ship);
  if (!type) return nullptr;
  if (type->componentCount <= 0) return ship->instance.Get();
  if (component < 0 || component >= type->componentCount) return nullptr;
  const ShipComponentRow& row = type->components[component];
  return FindNode(ship->instance.Get(), row.nodeBody, row.nodePath);
}

void ShipSetGunNodeFlag(int32_t laserSlot, SpaceObject* ship, bool on) {
  const ShipType* type = ShipTypeOf(ship);
  if (!type) return;
  for (int32_t t = 0; t < type->turretCount; ++t) {
    const ShipTurretRow& row = type->turrets[t];
    if (laserSlot < row.firstSlot || laserSlot - row.firstSlot >= row.slotCount) continue;
    InstanceRecord* node = FindShipGunNode(ship, t, laserSlot - row.firstSlot);
    // The flag hides a gun's own node; a ship whose guns have no node of their own fires from its
    // hull, which must stay in sight.
    if (!node || node == ship->instance.Get()) return;
    if (on) node->flags |= kGunNodeFiringFlag;
    else node->flags &= ~kGunNodeFiringFlag;
    return;
  }
}

int32_t GetComponentNodeTransform(int32_t component, const SpaceObject* object, int32_t out[12]) {
  for (int i = 0; i < 12; ++i) out[i] = 0;
  out[0] = out[4] = out[8] = kFixedOne;
  const InstanceRecord* node = object ? FindShipComponentNode(component, object) : nullptr;
  if (!node) return 0;
  // A component without a node of its own stands on the ship's: the ship's placement is no turn
  // or offset of the component's.
  if (node == object->instance.Get()) return 1;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r * 3 + c] = node->matrix.m[r][c];
  }
  out[9] = node->position.x;
  out[10] = node->position.y;
  out[11] = node->position.z;
  return 1;
}

InstanceRecord* ShotEmitterNode(const SpaceObject* bullet) {
  if (!bullet || bullet->objClass != kClassBullet || !bullet->ext) return nullptr;
  const auto* ext = static_cast<const BulletExt*>(bullet->ext);
  const SpaceObject* shooter = ext->firedBy.Get();
  if (!shooter || !shooter->instance) return nullptr;
  InstanceRecord* node = shooter->instance.Get();
  const SpaceObject* laser = ext->laser.Get();
  if (laser && laser->objClass == kClassLaser && laser->ext) {
    const int32_t slot = static_cast<const LaserExt*>(laser->ext)->laserSlot;
    if (InstanceRecord* gun = FindSlotGunNode(shooter, -1, slot, nullptr, nullptr)) node = gun;
  }
  GetInstanceAbsMatrix(node, &node->worldMatrix);
  GetInstanceAbsPos(node, &node->world);
  return node;
}

bool ShotMuzzleInWorld(const SpaceObject* bullet, FixedVector* muzzle, FixedVector* direction) {
  const InstanceRecord* emitter = ShotEmitterNode(bullet);
  if (!emitter) return false;
  const auto* ext = static_cast<const BulletExt*>(bullet->ext);
  FixedVector offset;
  MatrixMulVector(&offset, &emitter->worldMatrix, &ext->carriedOffset);
  if (muzzle) {
    *muzzle = {SaturateToInt32(int64_t{offset.x} + emitter->world.x), SaturateToInt32(int64_t{offset.y} + emitter->world.y),
               SaturateToInt32(int64_t{offset.z} + emitter->world.z), 0};
  }
  if (direction) {
    FixedVector aim;
    MatrixMulVector(&aim, &emitter->worldMatrix, &ext->aimOffset);
    if (aim.x != 0 || aim.y != 0 || aim.z != 0) NormalizeVector(&aim);
    aim.w = 0;
    *direction = aim;
  }
  return true;
}

void ObjFollowCarrierNode(SpaceObject* bullet) {
  if (!bullet || bullet->objClass != kClassBullet || !bullet->ext || !bullet->instance) return;
  const ObjectTypeRecord* row = TypeRow(kClassBullet, bullet->subtype);
  if (!row || !(row->bullet.flags & kBulletFlagCarried)) return;
  FixedVector at;
  if (!ShotMuzzleInWorld(bullet, &at, nullptr)) return;
  InstanceRecord* shot = bullet->instance.Get();
  shot->position = at;
  shot->world = shot->position;
  shot->worldMatrix = shot->matrix;
}
