// The scene nodes of a ship's guns and components (found by the body and path the type rows
// name), the nearest gun position a missile aims at, the gun-node flag, a component node's
// transform, and the ware test of an object. Called by the weapons, the turrets, the missile
// launch and the object code; also moves a carried shot with its emitter.
// Never changes a type row.
#pragma once

#include <cstdint>

struct SpaceObject;
struct InstanceRecord;
struct FixedVector;
struct FixedMatrix;

// Instance flag of a gun node that is firing.
constexpr uint32_t kGunNodeFiringFlag = 0x100000;

// The node of gun g of turret t: the ship's own instance for a type without components;
// otherwise the instance or first child with the gun's body and path (the child with the second
// body and path instead, below a gun dummy's node). Null when there is none or t, g name no gun.
InstanceRecord* FindShipGunNode(const SpaceObject* ship, int32_t turret, int32_t gun);
// The gun node that serves laser slot `slot` of the ship, searched in turret `turret` (every
// turret when it is negative), and the barrel's muzzle and unit direction in that node's frame:
// the point of the node body's muzzle table row for the barrel (slot - the gun's first slot), zero
// without one, and the row's direction, the node's forward axis when the row gives none.
// Null when no gun of the ship serves the slot.
InstanceRecord* FindSlotGunNode(const SpaceObject* ship, int32_t turret, int32_t slot, FixedVector* muzzle,
                                FixedVector* direction);
// The same barrel in world space, through the gun node and the ship's instance: its muzzle point
// and unit direction. Without a gun serving the slot, the ship's centre and forward axis (and a
// null answer); null without a ship instance, the outputs then untouched.
InstanceRecord* FindSlotMuzzle(const SpaceObject* ship, int32_t turret, int32_t slot, FixedVector* position,
                               FixedVector* direction);
// Turns the gun parts of turret `turret`'s guns to the turret's angles: for a gun whose node is a
// gun dummy, every part the dummy's row names moves with the yaw (part flag 1), the pitch (2), each
// clamped to a quarter turn, or points straight along the turret's direction (4: yaw from atan2,
// pitch from the arc cosine), on top of the rest rotation its model path gave it.
void PoseTurretGuns(SpaceObject* ship, int32_t turret, int32_t yaw, int32_t pitch);
// A gun recoils when it fires: when the gun node serving laser slot `laserSlot` is a gun dummy
// (or a part of one) whose row names a firing cut, that cut's paths are played on the dummy's
// parts (on the node alone when it is a part), each on the path its resting cut gave it.
void PlayGunRecoil(SpaceObject* ship, int32_t laserSlot);
// The world position of the target ship's gun nearest to `from`, else (no gun node, or no ship)
// the target's own place; false when the target has no instance.
bool FindNearestGunPosition(const SpaceObject* target, const FixedVector* from, FixedVector* out);
// The node of component n, found the same way by the component's body and path.
InstanceRecord* FindShipComponentNode(int32_t component, const SpaceObject* ship);
// Sets or clears the firing flag of the gun node that serves laser slot g.
void ShipSetGunNodeFlag(int32_t laserSlot, SpaceObject* ship, bool on);
// The rotation (3x3) and position of the node of the object's component n (FindShipComponentNode)
// in out[0..8] and out[9..11]; 1 with a node, 0 without. Without a node, and for a component that
// stands on the ship's own node, the identity with a zero position.
int32_t GetComponentNodeTransform(int32_t component, const SpaceObject* object, int32_t out[12]);

// Bullet type flag of a shot carried along by its emitter.
constexpr uint32_t kBulletFlagCarried = 0x2000;
// The node a beam or carried shot is fed from: the gun node serving its laser's slot on the
// ship that fired it, else the firing object's own node; null without one. Its world place and
// frame are brought up to date.
InstanceRecord* ShotEmitterNode(const SpaceObject* bullet);
// The world muzzle and aim direction (unit, zero when it has none) of a beam or carried shot:
// its gun-local muzzle offset and aim offset carried through its emitter's world frame. False
// without an emitter.
bool ShotMuzzleInWorld(const SpaceObject* bullet, FixedVector* muzzle, FixedVector* direction);
// For a carried shot whose emitter has a scene node: puts the shot's node at its gun-local
// offset from the emitter (so it turns with the ship), world = local.
void ObjFollowCarrierNode(SpaceObject* bullet);
