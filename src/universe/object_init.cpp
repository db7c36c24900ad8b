// Object initialisation by class: turns a blank space-object record into a live object of a class
// and subtype (common fields, class extension, scene instance with body and collision shape,
// name, model instances, radius, hull and the final flag bits). Only object creation calls it.
// It never links the object anywhere, never gives it an id, and never reads a type row that the
// loaded table does not hold: a subtype outside a class's table keeps the common fields only.
#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "core/system_block.h"
#include "scene/body_cache.h"
#include "render/records/body_records.h"
#include "scene/instance.h"
#include "scene/instance_collision.h"
#include "scene/lights.h"
#include "scene/scene.h"
#include "script/text_database.h"
#include "universe/object_lifecycle.h"
#include "universe/object_models.h"
#include "universe/object_placement.h"
#include "universe/object_queries.h"
#include "universe/ship_nodes.h"
#include "universe/type_access.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

namespace {

// kSunFallbackBody and kSunFallbackRadius belong together: both are chosen under the same test on
// the row's body id, in the class switch and in the radius step.
constexpr int32_t kMissileBody = 27;
constexpr int32_t kSunFallbackBody = 31;
constexpr int32_t kCameraBody = 174;
constexpr int32_t kSunFallbackRadius = 110000000;
constexpr int32_t kBoundaryRadius = 10515000;  // special subtype 92
constexpr int32_t kBulletMinSize = 100;
constexpr int32_t kBeamBulletRadius = 10000;
constexpr int32_t kShotSoundFullDistance = 10000;
constexpr uint32_t kFinalFlags = 0x80000004;
constexpr uint32_t kInst2Bit26 = 1u << 26;
constexpr uint32_t kInst2OwnerNone = 1u << 6;  // owner race still none
constexpr int16_t kPlanetSubtypeRing = 139;
constexpr int16_t kShipSubtype275 = 275;
constexpr int32_t kNameTextPage = 35;
constexpr int32_t kNameTextPageHigh = 17;
constexpr int32_t kSectorNameText = 882;
constexpr int32_t kDockPointDrop = 0x20000;  // 2.0: the outer dock point lies below the inner
constexpr size_t kWreckNameLimit = 256;

// With no system block, every time stamp written during initialisation is 0: creation time, launch
// and think times, and turret stamps.
uint32_t Now() { return gSystem ? gSystem->gameTime : 0; }

// A type's body id as the unsigned 16-bit value the instances bind (-1 reads as 65535).
int32_t Body16(const ObjectTypeRecord* row) { return row ? static_cast<uint16_t>(row->bodyId) : -1; }

// True when the class has a type file or loaded rows. InitObject stops after the common fields
// only for such a class whose row is missing, so a class with neither goes on with a null row.
bool ClassHasTable(int32_t objClass) {
  return objClass >= 0 && objClass < kObjectClassCount &&
         (kObjectClassFiles[objClass] != nullptr || gObjectTypeTables[objClass].rows != nullptr);
}

// Both ranges are inclusive, so the class constants at either end count as a wreck or a ware.
bool IsWreck(int32_t c) { return c >= kClassDockWreck && c <= kClassShipWreck; }
bool IsWare(int32_t c) { return c >= kClassWareFirst && c <= kClassWareLast; }

// Subtracting half the span centres each rate on zero, and the third axis gets half the span of
// the first two. Step 6 uses this for lasers, shields, missiles and wares.
void SetRandomTurnRates(SpaceObject* o) {
  o->turnRates[0] = RandomUpTo(0x6666) - 0x3333;
  o->turnRates[1] = RandomUpTo(0x6666) - 0x3333;
  o->turnRates[2] = RandomUpTo(0x3333) - 0x1999;
}

// These are callbacks for InstSubtreeApply, which hands each node of the instance tree the given
// value. The two flag setters OR the bits in; the colour setter overwrites.
void SetTreeFlag2(InstanceRecord* instance, intptr_t bits) { instance->flags2 |= static_cast<uint32_t>(bits); }
void SetTreeFlag(InstanceRecord* instance, intptr_t bits) { instance->flags |= static_cast<uint32_t>(bits); }
void SetTreeColour(InstanceRecord* instance, intptr_t value) { instance->colorOverride = static_cast<uint32_t>(value); }

// The working values the class switch hands on to the instance and completion steps.
struct InitState {
  // -1 means no body was chosen. Sectors and class 21 keep it, and MakeInstance binds no body for
  // either.
  int32_t bodyId = -1;
  int32_t soundId = 0;
  uint32_t instFlags = 0;
  uint32_t instFlags2 = 0;
  // Zero leaves the instance's word2 as allocated; ships and missiles copy their row's kind here.
  int32_t instKind = 0;
};

// The allocation is stored in o->ext before the check, so on failure o->ext is null. Every caller
// then skips its extension fields while the rest of initialisation goes on. The child list is
// emptied only for classes where ObjectChildren returns one.
void* NewExtension(SpaceObject* o) {
  o->ext = AllocObjectExtension(o->objClass);
  if (!o->ext) return nullptr;
  if (ListHead* children = ObjectChildren(o)) ListInit(children);
  return o->ext;
}

// Only the body's first docking point counts. Both points take its position with w set to 0, and
// the outer one moves down by kDockPointDrop: for a point at z 0x50000 the outer point lands at z
// 0x30000. With no body, entry or points, the z values from the row stay.
void DockPointsFromBody(DockExt* dock, int32_t bodyId) {
  if (!dock || bodyId < 0) return;
  const ComponentEntry* entry = FindEntry12ById(kComponentKindDocking, bodyId);
  if (!entry || entry->pointCount == 0 || !entry->points) return;
  const ComponentPoint& p = entry->points[0];
  dock->innerPoint = {p.position[0], p.position[1], p.position[2], 0};
  dock->outerPoint = dock->innerPoint;
  dock->outerPoint.z -= kDockPointDrop;
}

// flags is overwritten with the container flag alone, while flags2 only gains a bit. The row's
// inner and outer z are written first, so they survive only when DockPointsFromBody finds no
// docking point.
void InitStation(SpaceObject* o, const ObjectTypeRecord* row, InitState* s) {
  o->flags = kObjFlagContainer;
  o->flags2 |= kObjFlag2Bit7;
  s->bodyId = Body16(row);
  s->soundId = row->station.sound;
  s->instFlags = 0x20000;
  auto* dock = static_cast<DockExt*>(NewExtension(o));
  if (!dock) return;
  dock->nextLaunchAt = Now();
  dock->innerPoint.z = row->station.innerPointZ;
  dock->outerPoint.z = row->station.outerPointZ;
  if (o->objClass == kClassFactory) dock->words[kFactoryStationStateWord] = kFactoryStationStateNew;
  DockPointsFromBody(dock, s->bodyId);
}

// flags starts cleared and gains the container flag at the end only for a large ship whose row
// value is positive.
void InitShip(SpaceObject* o, const ObjectTypeRecord* row, InitState* s) {
  o->flags = 0;
  // A row body id of -1 reads as 65535 and becomes body 0, so every ship binds a body.
  s->bodyId = Body16(row) == 65535 ? 0 : Body16(row);
  s->instKind = static_cast<uint16_t>(row->ship.instanceKind);
  s->soundId = row->ship.sound;
  s->instFlags = 0x20000;
  if (o->subtype == kShipSubtype275) s->instFlags2 = 0x20000000;
  auto* ship = static_cast<ShipExt*>(NewExtension(o));
  if (ship) {
    const uint32_t now = Now();
    ship->nextLaunchAt = now;
    ship->innerPoint.z = kShipInnerPointZ;
    ship->outerPoint.z = kShipOuterPointZ;
    // Think time is scaled by 50: a think time of 20 gives a period of 1000, first due at now +
    // 1000.
    ship->thinkPeriod = static_cast<uint32_t>(row->ship.thinkTime) * 50;
    ship->thinkDue = ship->thinkPeriod + now;
    ship->nextCheckAt = now + 900;
    ship->tuning = kFixedOne;
    ship->commandState = 0;
    ship->dockSlot = -1;
    ship->race10SpeedLimit = ship->maxSpeedOverride = ship->valueOverride = -1;
    ship->heldSpeedLimit = -1;
    ship->speedFactor = kFixedOne;
    // The maximum weapon energy is multiplied by 1000 in 64 bits, then narrowed to 32.
    ship->weaponEnergy = static_cast<int32_t>(static_cast<int64_t>(row->ship.maxWeaponEnergy) * 1000);
    MatrixFromAngles(&ship->rotation, 0, 0, 0);
    MatrixFromAngles(&ship->carriedMatrix, 0, 0, 0);
    ship->viewpoint = 0;  // reset to -1 with the view angles once the instance exists
  }
  if (row->ship.shipValue > 0 && ShipIsLargeClass(o)) o->flags |= kObjFlagContainer;
}

// Step 2: extension, flags and the working values. False ends initialisation with the common
// fields only.
bool ClassSwitch(SpaceObject* o, const ObjectTypeRecord* row, InitState* s) {
  // Classes with their own case set the flags and the body; wares, debris and wrecks are ranges,
  // so they are handled after the switch. Most cases assign flags outright, but the body object,
  // debris and wrecks OR bits into the flags already there.
  const uint32_t now = Now();
  const int32_t c = o->objClass;
  switch (c) {
    case kClassBullet: {
      o->flags = 0x40004801;
      s->bodyId = Body16(row);
      s->soundId = row->bullet.sound;
      s->instFlags2 = 0x20800000;
      // expiresAt adds the attach time, the lifetime and now as unsigned values: attach 200 and
      // lifetime 3000 at time 10000 give 13200.
      if (auto* b = static_cast<BulletExt*>(NewExtension(o))) {
        // The first of the derived values: a held shot's attach time, added to its lifetime.
        b->expiresAt = static_cast<uint32_t>(row->bullet.impactValue[0]) + static_cast<uint32_t>(row->bullet.lifetime) + now;
        b->firedAt = now;
        // A shot of a bursting type bursts when it expires; the fragments made from it are
        // unmarked again, so a type that bursts into itself bursts once.
        if (row->bullet.flags & kBulletFlagBursts) b->burstMarker = 1;
      }
      return true;
    }
    case kClassSector:
      NewExtension(o);
      o->flags2 |= kObjFlag2Bit7;
      return true;
    case kClassSun:
      NewExtension(o);
      o->flags = 0x401;
      o->flags2 |= kObjFlag2Bit7;
      // A sun whose row has no positive body id takes the fallback body and extra instance flags.
      // ComputeRadius repeats this test to give such a sun kSunFallbackRadius.
      if (row->bodyId > 0) {
        s->bodyId = Body16(row);
      } else {
        s->bodyId = kSunFallbackBody;
        s->instFlags = 0x104000;
      }
      return true;
    case kClassPlanet: {
      // Subtype 139 is the ring: it gains the 0x400 flag bit, kObjFlag2Bit3 and extra instance
      // flags.
      const bool ring = o->subtype == kPlanetSubtypeRing;
      o->flags = ring ? 0xC01 : 0x801;
      o->flags2 |= kObjFlag2Bit7 | (ring ? kObjFlag2Bit3 : 0);
      s->bodyId = Body16(row);
      // Planets take their spin from the row, while asteroids below are set still.
      for (int i = 0; i < 3; ++i) o->turnRates[i] = row->turnRate[i];
      s->instFlags = ring ? 0xA000020 : 0x2000020;
      // The light colour is copied again in step 6, where it also feeds the planet's light.
      if (auto* p = static_cast<PlanetExt*>(NewExtension(o))) std::memcpy(p->lightColour, row->planet.lightColour, sizeof p->lightColour);
      return true;
    }
    case kClassDock:
    case kClassFactory: InitStation(o, row, s); return true;
    case kClassShip: InitShip(o, row, s); return true;
    case kClassLaser:
      o->flags = 0x1000800;
      s->bodyId = Body16(row);
      if (auto* l = static_cast<LaserExt*>(NewExtension(o))) l->readyAt = now;
      return true;
    case kClassShield:
      o->flags = 0x800;
      s->bodyId = Body16(row);
      if (auto* sh = static_cast<ShieldExt*>(NewExtension(o))) sh->charge = kShieldFullCharge;
      return true;
    case kClassMissile:
      o->flags = 0x4000;
      // Every missile uses the same body whatever its row says; the row supplies only the sound
      // and the instance kind.
      s->bodyId = kMissileBody;
      s->soundId = row->missile.sound;
      s->instKind = static_cast<uint16_t>(row->missile.instanceKind);
      if (auto* m = static_cast<MissileExt*>(NewExtension(o))) m->launchedAt = now;
      return true;
    case kClassAsteroid:
      NewExtension(o);
      o->flags = 0x20800;
      o->flags2 |= kObjFlag2Bit7;
      s->bodyId = Body16(row);
      o->turnRates[0] = o->turnRates[1] = o->turnRates[2] = 0;
      return true;
    case kClassGate: {
      o->flags = 0x800 | kObjFlagContainer;
      o->flags2 |= kObjFlag2Bit7;
      s->bodyId = Body16(row);
      if (auto* g = static_cast<GateExt*>(NewExtension(o))) {
        g->nextLaunchAt = now;
        g->words[kGateChaserPhaseWord] = kGateChaserIdle;
        // Gates of subtypes 5 to 8 get a different inner-point y; the outer point is the same for
        // every gate.
        const bool near = o->subtype >= 5 && o->subtype <= 8;
        g->innerPoint = {0, static_cast<int32_t>(near ? 0xFFFFF334 : 0xFFFF7334), static_cast<int32_t>(0xFFFFFD71), 0};
        g->outerPoint = {0, static_cast<int32_t>(0xFFFF3334), static_cast<int32_t>(0xFFFF0000), 0};
      }
      return true;
    }
    case kClassCamera:
      o->flags = 0xC01;
      s->bodyId = kCameraBody;
      if (auto* cam = static_cast<CameraExt*>(NewExtension(o))) cam->words[3] = 1;
      return true;
    case kClassSpecial: {
      // Subtypes 89 and 90 gain the 0x400 flag bit and kObjFlag2Bit29.
      const bool big = o->subtype == 89 || o->subtype == 90;
      o->flags = big ? 0xC00 : 0x800;
      o->flags2 |= kObjFlag2Special | (big ? kObjFlag2Bit29 : 0);
      s->bodyId = Body16(row);
      NewExtension(o);
      return true;
    }
    case kClass21:
      NewExtension(o);
      o->flags = 0x401;
      o->flags2 |= kObjFlag2Bit7;
      // No body: MakeInstance gives class 21 only the instance flags.
      s->bodyId = -1;
      return true;
    case kClassBodyObject:
      // The subtype is the body id itself and stays so: the part and save code read it back.
      o->flags |= 0xC01;
      o->flags2 |= kObjFlag2Bit29;
      s->bodyId = o->subtype;
      return true;
    default: break;
  }
  // Wares, debris and wrecks are not single case labels, so they are tested here after the switch
  // falls through.
  if (IsWare(c)) {
    o->flags = 0x800;
    s->bodyId = Body16(row);
    if (auto* a = static_cast<AmountExt*>(NewExtension(o))) a->amount = 1;
    return true;
  }
  // Debris and wrecks OR their bits in, and the amount is the row's debris value. A nonzero cut
  // adds 0x400, and for debris also 0x1 and detail management.
  if (c == kClassDebris || IsWreck(c)) {
    o->flags |= 0x20800;
    o->flags2 |= kObjFlag2Bit29;
    s->bodyId = Body16(row);
    if (auto* a = static_cast<AmountExt*>(NewExtension(o))) a->amount = static_cast<uint32_t>(row->debris.value);
    if (row->debris.cut != 0) {
      if (c == kClassDebris) {
        o->flags |= 0x401;
        o->flags2 |= kObjFlag2DetailManaged;
      } else {
        o->flags |= 0x400;
      }
    }
    return true;
  }
  return true;  // classes 2 and 22..26: no extension, no body
}

// The first matching flag picks the shape, in the order beam, octahedron, box tree, then the
// default, so a type with several shape flags takes the earliest. The beam and default branches
// divide by inst->size, which MakeInstance has raised to at least kBulletMinSize.
void MakeBulletShape(SpaceObject* o, const ObjectTypeRecord* row, InstanceRecord* inst) {
  auto* b = static_cast<BulletExt*>(o->ext);
  const BulletType& t = row->bullet;
  if (!b) return;
  if (t.flags & kBulletBeam) {
    // A beam's collision size is half its range taken relative to the instance size, so a longer
    // beam gets a longer shape.
    b->collisionSize = FixedDiv(BulletGetRange(o) / 2, inst->size);
    InstMakeTwoTriangleCollision(inst, t.shapeSizeA, t.shapeSizeB, b->collisionSize);
  } else if (t.flags & kBulletOctahedron) {
    b->collisionSize = t.shapeSizeC;
    InstMakeOctahedronCollision(inst, t.shapeSizeA, t.shapeSizeB, b->collisionSize);
  } else if (t.flags & kBulletBoxTree) {
    b->collisionSize = t.shapeSizeC;
    // The box tree is built from the body; collisionSize is still stored for the radius step.
    B3D_InstMakeRapidBox(inst, 0);
  } else {
    // The default size follows the shot's speed, scaled by 0x1999 and divided by the instance
    // size.
    b->collisionSize = MulDiv(t.speed, 0x1999, inst->size);
    InstMakeTwoTriangleCollision(inst, t.shapeSizeA, t.shapeSizeB, b->collisionSize);
  }
}

// Step 3.
void MakeInstance(SpaceObject* o, const ObjectTypeRecord* row, const InitState& s) {
  const int32_t c = o->objClass;
  // Sectors get no instance at all, so every later step that checks the instance skips them.
  if (c == kClassSector) return;
  InstanceRecord* inst = B3D_InstAlloc();
  // Both pointers are set before the null check, so a failed allocation leaves both null.
  o->instance = inst;
  o->shownInstance = inst;
  if (!inst) return;
  // The sun binds its body but builds no collision box and takes only instFlags.
  if (c == kClassSun) {
    B3D_InstSetBody(inst, s.bodyId);
    inst->flags |= s.instFlags;
  } else if (c == kClass21) {
    inst->flags |= s.instFlags;
  } else if (c == kClassBullet) {
    B3D_InstSetBody(inst, s.bodyId);
    // The size floor comes before the shape because MakeBulletShape divides by the size.
    if (inst->size <= 0) inst->size = kBulletMinSize;
    if (row) MakeBulletShape(o, row, inst);
    inst->flags |= s.instFlags;
    inst->flags2 |= s.instFlags2;
  } else {
    // The kind is written before the body is bound.
    if (s.instKind != 0) inst->word2 = static_cast<uint32_t>(s.instKind);
    B3D_InstSetBody(inst, s.bodyId);
    B3D_InstMakeRapidBox(inst, 0);
    inst->flags |= s.instFlags;
    inst->flags2 |= s.instFlags2;
  }
  // A sound id of zero means none.
  if (s.soundId != 0) InstSetSound(inst, s.soundId);
  // Shots are many and short-lived: their body's sound keeps full volume out to a fixed distance,
  // so a far volley is not lost under the nearest one.
  if (c == kClassBullet && inst->bodyId >= 0) {
    if (BodyRecord* body = LoadBody(inst->bodyId)) body->sound.ints2[0] = kShotSoundFullDistance;
  }
}

// Step 4.
void GiveName(SpaceObject* o, const ObjectTypeRecord* row) {
  // A positive name text id picks the page: ids below 1000 read from page 35, and others from page
  // 17, so id 1234 is read from page 17. Without one, a sector takes a fixed text and other
  // classes an English fallback name.
  const char* text = nullptr;
  if (row && row->nameTextId > 0) {
    text = ReadText(row->nameTextId < 1000 ? kNameTextPage : kNameTextPageHigh, row->nameTextId);
  } else if (o->objClass == kClassSector) {
    text = ReadText(kNameTextPage, kSectorNameText);
  } else {
    switch (o->objClass) {
      case kClassCamera: text = "Camera"; break;
      case kClassSun: text = "Sun"; break;
      case kClassPlanet: text = "Planet"; break;
      case kClassAsteroid: text = "Asteroid"; break;
      case kClassDebris: text = "Debris"; break;
      default: text = IsWreck(o->objClass) ? "Wreck" : "Unnamed Object"; break;
    }
  }
  ObjSetName(o, text);
}

// The light copies the instance's matrix and position at the time of the call. Step 5 has just
// reset them, so the sun's lights start at the origin, unturned. With no instance, the light keeps
// its allocated placement.
InstanceRecord* NewSunLight(const InstanceRecord* inst) {
  InstanceRecord* light = B3D_LightAlloc();
  if (!light) return nullptr;
  if (inst) {
    light->matrix = inst->matrix;
    light->position = inst->position;
  }
  return light;
}

// A wreck's body is named after the intact body with "_wreck" appended; the wreck keeps the
// intact body's size so it is hit and seen like the object it came from.
void WreckTakesIntactSize(InstanceRecord* inst) {
  const BodyRecord* body = inst && inst->bodyId >= 0 ? LoadBody(inst->bodyId) : nullptr;
  if (!body || !body->name) return;
  // At most 256 characters of the body name are copied, plus a terminator, so a longer name is cut
  // rather than overrun.
  char name[kWreckNameLimit + 1];
  std::strncpy(name, body->name, kWreckNameLimit);
  name[kWreckNameLimit] = '\0';
  // The name is cut at the first "_wreck", dropping everything after it: a body named
  // "hull_wreck_b" looks up "hull".
  char* suffix = std::strstr(name, "_wreck");
  if (!suffix) return;
  *suffix = '\0';
  const int32_t id = B3D_GetBodyID(name);
  const BodyRecord* intact = id >= 0 ? LoadBody(id) : nullptr;
  // Only the size of the intact body's first mesh is taken; without an intact body or a mesh, the
  // wreck keeps its own size.
  if (intact && intact->meshCount > 0 && intact->meshes && intact->meshes[0]) inst->size = intact->meshes[0]->size;
}

// The cut is stored before the models are rebuilt, the same order kept by the rebuild helper in
// CompleteClass. A nonzero tailValue[8] overrides the colour over the whole instance tree.
void CompleteShip(SpaceObject* o, const ObjectTypeRecord* row) {
  o->componentCut = static_cast<uint32_t>(row->ship.cut);
  RebuildObjectModelInstances(o);
  InstanceRecord* inst = o->instance.Get();
  if (inst && row->tailValue[8] != 0) InstSubtreeApply(SetTreeColour, inst, row->tailValue[8]);
  auto* ship = static_cast<ShipExt*>(o->ext);
  if (!ship) return;
  const int32_t components = ShipGetComponentCount(o);
  // Each component's slot comes from the subtype. A slot outside the turret table is skipped, and
  // a slot named twice is simply reset twice.
  for (int32_t k = 0; k < components; ++k) {
    const int32_t slot = ShipComponentValue(o->subtype, k);
    if (slot < 0 || slot >= kShipTurretCapacity) continue;
    TurretRow& t = ship->turrets[slot];
    t = TurretRow{};
    t.since = Now();
  }
  ObjUpdateComponentNodes(o);
  // A gun node that a model marks as firing starts quiet.
  if (inst) {
    // Gun nodes are numbered from 1 up to the row's laser count.
    for (int32_t g = 1; g <= row->ship.laserCount; ++g) ShipSetGunNodeFlag(g, o, false);
  }
  // InitShip left viewpoint at 0, so this reset runs for each ship that has an extension. It
  // clears the viewpoint flag, zeroes all three sets of view angles and rebuilds the rotation from
  // the instance matrix.
  if (ship->viewpoint != -1) {
    ship->viewpoint = -1;
    o->flags2 &= ~kObjFlag2Viewpoint;
    for (int i = 0; i < 3; ++i) ship->viewAngles[i] = ship->viewAnglesB[i] = ship->viewAnglesC[i] = 0;
    FixedMatrix zero;
    MatrixFromAngles(&zero, 0, 0, 0);
    if (inst) MatrixMultiply(&ship->rotation, &zero, &inst->matrix);
    else ship->rotation = zero;
  }
}

// Step 6.
void CompleteClass(SpaceObject* o, const ObjectTypeRecord* row) {
  // This runs after the placement reset, so lights and matrices built here start from the origin.
  // Classes with models store the cut and rebuild them; asteroids, debris and wrecks only store
  // the cut.
  InstanceRecord* inst = o->instance.Get();
  const int32_t c = o->objClass;
  auto rebuild = [o](int32_t cut) {
    o->componentCut = static_cast<uint32_t>(cut);
    RebuildObjectModelInstances(o);
  };
  switch (c) {
    case kClassSun: {
      auto* sun = static_cast<SunExt*>(o->ext);
      if (sun) {
        if (InstanceRecord* a = NewSunLight(inst)) {
          sun->lightA = a;
          // Both lights copy the sun's placement; the second also takes the row's light parameter.
          a->flags |= 0x820000;
          a->lightParam = 0x20000;
        }
        if (InstanceRecord* b = NewSunLight(inst)) {
          sun->lightB = b;
          b->flags |= 0x20000000;
          b->words31[2] = static_cast<uint32_t>(row->sun.lightParameter);
          b->flags |= 0x800000;
          b->lightParam = 0x20000;
        }
      }
      rebuild(row->sun.cut);
      return;
    }
    case kClassPlanet: {
      auto* planet = static_cast<PlanetExt*>(o->ext);
      if (planet) {
        std::memcpy(planet->lightColour, row->planet.lightColour, sizeof planet->lightColour);
        if (InstanceRecord* l = B3D_LightAlloc()) {
          planet->light = l;
          l->flags |= 0x400000;
          l->flags2 |= 0x80000000;
          l->words31[0] = 0x10000;
          l->words31[1] = l->words31[2] = 0;
          l->lightRange = 2000000000;
          // Only the low 16 bits of each colour word reach the light.
          for (int i = 0; i < 3; ++i) l->lightColor[i] = static_cast<int16_t>(planet->lightColour[i] & 0xFFFF);
        }
      }
      rebuild(row->planet.cut);
      if (inst) {
        InstSubtreeApply(SetTreeFlag, inst, 0x2000000);
        // Subtypes 24 to 47 and 68 to 133 get level 0, and all others get 20: subtype 30 gets 0
        // and subtype 50 gets 20.
        const bool low = (o->subtype >= 24 && o->subtype <= 47) || (o->subtype >= 68 && o->subtype <= 133);
        inst->level = low ? 0 : 20;
        inst->flags2 |= kInst2Bit26;
        if (o->subtype == kPlanetSubtypeRing) inst->flags |= 0x8000000;
      }
      return;
    }
    case kClassDock:
    case kClassFactory:
      rebuild(row->station.cut);
      // Stations whose row qualifier is 18 gain the top instance flag bit.
      if (inst && row->station.qualifier == 18) inst->flags |= 0x80000000;
      return;
    case kClassShip: CompleteShip(o, row); return;
    case kClassAsteroid:
      o->componentCut = static_cast<uint32_t>(row->asteroid.cut);
      if (inst) {
        inst->fadeValue = 10;
        inst->flags2 |= kInst2Bit26;
      }
      return;
    case kClassGate: rebuild(row->gate.cut); return;
    case kClassSpecial:
      rebuild(row->special.cut);
      // Subtypes 3, 4 and 28 are held still.
      if (o->subtype == 3 || o->subtype == 4 || o->subtype == 28) o->turnRates[0] = o->turnRates[1] = o->turnRates[2] = 0;
      if (inst) InstSubtreeCallAttached(inst, 0);
      // Subtypes 69, 76 to 79, 103 and 104 gain kObjFlag2Bit28.
      switch (o->subtype) {
        case 69: case 76: case 77: case 78: case 79: case 103: case 104: o->flags2 |= kObjFlag2Bit28; break;
        default: break;
      }
      if (inst) inst->flags2 |= kInst2Bit26;
      return;
    case kClass21:
      o->componentCut = 0;
      if (inst) inst->flags2 |= kInst2Bit26;
      return;
    case kClassBullet:
      if (inst) inst->flags2 |= kInst2Bit26;
      return;
    case kClassDebris:
      o->componentCut = static_cast<uint32_t>(row->debris.cut);
      if (inst) {
        inst->fadeValue = 10;
        inst->flags2 |= kInst2Bit26;
      }
      return;
    default: break;
  }
  // Lasers, shields, missiles and wares spin at random. Wrecks take their cut from the debris
  // fields and their size from their intact body.
  if (c == kClassLaser || c == kClassShield || c == kClassMissile || IsWare(c)) {
    SetRandomTurnRates(o);
    if (inst) inst->flags2 |= kInst2Bit26;
  } else if (IsWreck(c)) {
    o->componentCut = static_cast<uint32_t>(row->debris.cut);
    WreckTakesIntactSize(inst);
  }
}

// Step 7.
int32_t ComputeRadius(SpaceObject* o, const ObjectTypeRecord* row) {
  // Without an instance the radius is 0, which covers sectors.
  InstanceRecord* inst = o->instance.Get();
  if (!inst) return 0;
  int32_t radius;
  switch (o->objClass) {
    case kClassPlanet: radius = inst->size; break;
    case kClassSun:
      // This is the same test as in the class switch: a sun without a positive body id gets the
      // fallback radius, which is written into the size too.
      if (row && row->bodyId > 0) {
        radius = inst->size;
      } else {
        radius = kSunFallbackRadius;
        inst->size = radius;
      }
      break;
    case kClassBullet: {
      const auto* b = static_cast<const BulletExt*>(o->ext);
      int32_t s = 0;
      if (b && b->collisionSize > 0) s = b->collisionSize;
      // The largest of the collision size and both shape sizes is a 16.16 factor on the instance
      // size, rounded. For s 0x18000 and size 100: (98304 × 100 + 32768) >> 16 = 150.
      if (row) s = std::max({s, row->bullet.shapeSizeA, row->bullet.shapeSizeB});
      radius = s == 0 ? inst->size
                      : static_cast<int32_t>((static_cast<int64_t>(s) * inst->size + 0x8000) >> 16);
      break;
    }
    default:
      // The boundary subtype takes a fixed radius; every other object takes its instance tree's
      // total size.
      radius = (o->objClass == kClassSpecial && o->subtype == kSubtypeBoundary) ? kBoundaryRadius
                                                                                  : B3D_InstGetTotalSize(inst);
      break;
  }
  inst->sizeUsed = radius;
  // A beam still returns the computed radius, but its instance uses kBeamBulletRadius and gains
  // bit 5 of flags3.
  if (o->objClass == kClassBullet && row && (row->bullet.flags & kBulletBeam)) {
    inst->sizeUsed = kBeamBulletRadius;
    inst->flags3 |= 1u << 5;
  }
  return radius;
}

}  // namespace

// The common fields are written before any check on the class, so an object that stops early still
// has its class, subtype, owner, marker and creation time. After that, order matters. The instance
// exists before naming and placement, and the placement is reset before CompleteClass builds
// lights and rotation from it. The radius is read after CompleteClass rebuilds models and sets
// wreck sizes.
void InitObject(SpaceObject* object, int16_t objClass, int16_t subtype) {
  if (!object) return;
  SpaceObject* o = object;
  // Step 1: the common fields.
  o->instanceWord = 0;
  std::memset(o->clearedWords, 0, sizeof o->clearedWords);
  o->carrier = nullptr;
  o->carrierNode = nullptr;
  o->tractorTarget = nullptr;
  o->tractorAux = nullptr;
  o->beamEffect = nullptr;
  o->beamWord = 0;
  o->ext = nullptr;
  o->objClass = static_cast<uint16_t>(objClass);
  // The camera has one model whatever it was asked for.
  o->subtype = objClass == static_cast<int16_t>(kClassCamera) ? int16_t{0} : subtype;
  o->owner = kNoOwner;
  o->marker = kObjectMarker;
  o->createdAt = Now();
  ListInit(&o->spareList);
  // An out-of-range class stops here with the common fields only.
  if (objClass < 0 || objClass >= kObjectClassCount) return;

  // A row index from a script or a save is only trusted once the table has the row.
  const ObjectTypeRecord* row = TypeRow(objClass, o->subtype);
  // The camera's subtype was forced to 0 above, so its row lookup uses row 0.
  if (ClassHasTable(objClass) && !row) return;

  InitState s;
  if (!ClassSwitch(o, row, &s)) return;
  MakeInstance(o, row, s);
  GiveName(o, row);

  // Step 5: the placement starts at the origin, unturned.
  o->angles[0] = o->angles[1] = o->angles[2] = 0;
  if (InstanceRecord* inst = o->instance.Get()) {
    inst->jobClock = 0;
    MatrixFromAngles(&inst->matrix, 0, 0, 0);
    inst->position = FixedVector{};
  }

  CompleteClass(o, row);
  o->radius = ComputeRadius(o, row);
  // The hull step below reads the flags the class switch set. The no-hull flag gives 0, a missile
  // without the armed flag gets gMaxHullContainer, and every other object gets its type's maximum
  // hull.
  o->radiusCopy = static_cast<uint32_t>(o->radius);

  // Step 8.
  if (o->flags & kObjFlagNoHull) o->hull = 0;
  else if (o->objClass == kClassMissile && !(o->flags & kObjFlagArmed)) o->hull = gMaxHullContainer;
  else o->hull = GetTypeMaxHull(o->subtype, o->objClass);

  // Step 9.
  o->moduleNo = o->moduleHandle = 0;
  o->scriptId = 0;
  // The owner-none bit goes over the whole instance tree, not just its root.
  if (o->instance) InstSubtreeApply(SetTreeFlag2, o->instance.Get(), kInst2OwnerNone);
  // These bits are set only here, so an object that stopped at an earlier return lacks them.
  o->flags |= kFinalFlags;
}
