// Explosions, impacts and trails (see object_explosions.h): type effect rows, the explosion and
// break-up of killed objects into part objects, hull propagation in steps and bands, impacts,
// weapon fire, trails, the flat explosion sprite and the hit and explosion sounds. Called by the
// simulation, the object commands and the object effects. Every effect row taken from type data
// or BodyData is looked up through the checked table accessor before it is read, and propagation
// times are formed in 64 bits. It never frees an object record.
#include "universe/object_explosions.h"

#include <algorithm>
#include <vector>

#include "core/hash_table.h"
#include "core/deferred_frees.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "scene/body_cache.h"
#include "render/records/body_records.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/instance_collision.h"
#include "scene/instance_tree.h"
#include "universe/carried_objects.h"
#include "universe/effect_definitions.h"
#include "universe/object_detail.h"
#include "universe/object_effects.h"
#include "universe/object_lifecycle.h"
#include "universe/object_references.h"
#include "universe/type_access.h"
#include "universe/universe.h"

namespace {

// GetTypeEffectIndex returns the bullet's own row whenever this bit is set, and
// CreateObjectExplosion also stops such a bullet in place (speed, speed limit and instance
// velocity zeroed) before its explosion is shown.
constexpr uint32_t kBulletFlagOwnEffectRow = 0x100;  // the bullet type's row holds, even when 0
constexpr uint32_t kInstHidden = 0x100000;
constexpr uint32_t kInstFlat = 0x4000;
constexpr uint32_t kInst2Emitter = 0x1;  // a child that emits trails; never a part of a break-up
// Set on a body once ShowRelativeExplosion uses it for a flat sprite.
constexpr uint32_t kBodyUsedByEffect = 0x20;
// Body given to an explosion's part object when the exploding instance has no positive body id.
constexpr int32_t kPartFallbackBody = 1;
// A ship of this subtype plays kHitSoundSubtype275 in PlayHitSound instead of the size-based hit
// sound.
constexpr int32_t kSubtypeHitSound992 = 275;
// PlayHitSound picks the small sound only when both radii are at or below this value.
constexpr int32_t kSmallHitRadius = 20000;
// PlayExplosionSound: a radius above 100000 plays the large sound, above 20000 the medium one,
// anything else the small one; a radius of 50000 gives medium.
constexpr int32_t kMediumExplosionRadius = 20000;
constexpr int32_t kLargeExplosionRadius = 100000;
constexpr uint32_t kD3DParticles = 0x40000000;       // the settings' particle switch
constexpr uint32_t kD3D2BulletParticles = 0x2;  // bit 1 of the second Direct3D word: particles on bullets too
// Emitter path-mask bits: bits 1..11 switch the emitter off, 13 its particles, 14 its trail.
constexpr uint32_t kEmitterPathOff = 0xFFE;
constexpr uint32_t kEmitterNoParticles = 1u << 13;
constexpr uint32_t kEmitterNoTrail = 1u << 14;
// The random start vertex of a propagation step: visible instances that are no emitters, and no
// instance whose path mask switches it off.
constexpr uint32_t kPickFlags = 0x100000;
constexpr uint32_t kPickFlags2 = 0x11;
constexpr uint32_t kPickPath = 0xFFE;
constexpr int32_t kPickLevel = 2;
// Vertex coordinates are multiplied by this before the 16.16 size scaling: vertex x = 100 at size
// 0x10000 gives 400.
constexpr int32_t kVertexToUnits = 4;
// The step count of one propagation entry never exceeds what its 16-bit random part can reach.
constexpr int32_t kMaxPropagationSteps = 0x7FFF;
// Flat sprites from ShowRelativeExplosion end this long after their start in game time.
constexpr uint32_t kSpriteLifetime = 4000;
constexpr uint32_t kSpriteFlags = 2;
constexpr int32_t kSpriteRunning = 2;

// Without the system block the time is 0, so a sprite then gets start 0 and end 4000.
uint32_t Now() { return gSystem ? gSystem->gameTime : 0; }

// 16.16 multiply rounded to nearest, with the product formed in 64 bits and saturated: 0x18000
// (1.5) times 0x20000 (2.0) gives 0x30000 (3.0).
int32_t Mul16(int64_t a, int64_t b) { return SaturateToInt32((a * b + 0x8000) >> 16); }

// Needs the object, its instance reference and that instance's scene all present; most entry
// points here return early otherwise.
bool InScene(const SpaceObject* o) { return o && o->instance && o->instance.Get()->scene; }

bool IsShot(const SpaceObject* o) { return o->objClass == kClassBullet || o->objClass == kClassMissile; }

// An entry's random extra delay: the low 16 bits of its bound as a signed value, when positive.
int32_t ExtraDelay(const EffectDefinitionEntry* entry) {
  // Bound 0x00000064 gives a draw from RandomBelow(100); bound 0x0001FFF6 has low half 0xFFF6,
  // which is -10 as int16, so it adds nothing.
  const auto bound = static_cast<int16_t>(entry->propagation.extraDelay & 0xFFFF);
  return bound > 0 ? RandomBelow(bound) : 0;
}

// The vertex queries look at each instance's third level (or its last one).
const BodyVertex* QueryVertex(const InstanceRecord* instance, int32_t index) {
  const BodyRecord* body = B3D_FindBody(instance->bodyId);
  if (!body || body->meshCount <= 0 || !body->meshes) return nullptr;
  // Level 2 when the body has at least three meshes, else its last mesh; a body with one mesh uses
  // mesh 0.
  const BodyMesh* mesh = body->meshes[std::min<int32_t>(kPickLevel, body->meshCount - 1)];
  // Null for a missing mesh or vertex array and for an index outside the mesh, so callers skip
  // that vertex.
  if (!mesh || !mesh->vertices || index < 0 || index >= mesh->vertexCount) return nullptr;
  return &mesh->vertices[index];
}

// A vertex of the object's tree in the frame of the object's instance.
bool VertexInObjectFrame(const InstanceRecord* root, const InstanceRecord* instance, int32_t index,
                         FixedVector* out) {
  const BodyVertex* v = QueryVertex(instance, index);
  if (!v) return false;
  FixedVector p{Mul16(v->x * kVertexToUnits, instance->size), Mul16(v->y * kVertexToUnits, instance->size),
                Mul16(v->z * kVertexToUnits, instance->size), 0};
  // A child's vertex is taken to world space (child world matrix, then child world position),
  // moved relative to the root's world position and turned back by the transposed root world
  // matrix.
  if (instance != root) {
    FixedVector world;
    MatrixMulVector(&world, &instance->worldMatrix, &p);
    AddVectorTo(&world, &instance->world);
    SubVectorFrom(&world, &root->world);
    MatrixTransposeMulVector(&p, &root->worldMatrix, &world);
  }
  // Offsets built from this vector copy only x, y and z as group words, with the fourth word kept
  // 0.
  p.w = 0;
  *out = p;
  return true;
}

// One group of a propagation step at a vertex.
void PropagationGroup(SpaceObject* object, int32_t kind, uint32_t key, const EffectDefinitionEntry* entry,
                      const FixedVector* position, int64_t delay) {
  const int32_t offset[4] = {position->x, position->y, position->z, 0};
  // The group's key B is the step key, so each step and band gets its own group instead of
  // restarting an earlier one; the 64-bit delay is saturated into the group's 32-bit delay.
  AddEffectGroup(kind, static_cast<int32_t>(key), entry->propagation.row, object, nullptr, 0, 0, offset,
                 SaturateToInt32(delay), nullptr);
}

// One step: a group at the starting vertex, then one per band of the vertices around it. The
// delay of the last group made.
int64_t PropagateStep(SpaceObject* object, int32_t kind, int32_t stepKey, const EffectDefinitionEntry* entry,
                      int64_t a, const FixedVector* point) {
  InstanceRecord* root = object->instance.Get();
  InstanceRecord* start = nullptr;
  int32_t index = 0;
  // With an impact point the step starts at the tree's vertex nearest to it; without one a random
  // vertex is picked under the kPick filters.
  const bool found = point ? FindNearestVertexInTree(root, point, &start, &index)
                           : PickRandomInstancePoint(root, kPickFlags, kPickFlags2, kPickPath, true, kPickLevel,
                                                     &start, &index, nullptr);
  FixedVector position;
  // When no vertex is found the step makes nothing and returns its scheduled time unchanged, which
  // StartPropagation still counts.
  if (!found || !start || !VertexInObjectFrame(root, start, index, &position)) return a;
  int64_t delay = a + ExtraDelay(entry);
  // Unsigned sum, so it wraps rather than overflows; the frame random keeps keys of separate
  // propagations apart within the same owner.
  const uint32_t key = static_cast<uint32_t>(EffectFrameRandom()) + static_cast<uint32_t>(stepKey) + object->id;
  PropagationGroup(object, kind, key, entry, &position, delay);

  const EffectPropagation& p = entry->propagation;
  // With one band or none the step is only its starting group.
  if (p.bands <= 1) return delay;
  const int64_t total = B3D_InstGetTotalSize(root);
  const int64_t width = p.bandWidth;
  // Search radius covers all bands: total size 1000, bandWidth 0x8000 (0.5) and 3 bands give (1000
  // * 0x8000 * 2) >> 16 = 1000.
  const int32_t reach = SaturateToInt32((total * width * (p.bands - 1)) >> 16);
  // Buffers sized for the most records CollectVerticesInRadius is given room to fill; count says
  // how many it filled.
  std::vector<InstanceRecord*> instances(kMaxVertexRecords);
  std::vector<int32_t> indices(kMaxVertexRecords);
  std::vector<int32_t> distances(kMaxVertexRecords);
  const int32_t count =
      CollectVerticesInRadius(root, &position, reach, instances.data(), indices.data(), distances.data());
  std::vector<int32_t> inBand;
  for (int32_t b = 0; b + 1 < p.bands; ++b) {
    // Without EEDF_WAVE every band is a disc from 0, so bands nest; with it band b is the ring
    // between b and b+1 widths. With the numbers above, band 1 spans 0..1000, or 500..1000 for a
    // wave.
    const int64_t inner = (entry->flags & EEDF_WAVE) ? (total * width * b + 0x8000) >> 16 : 0;
    const int64_t outer = (total * width * (b + 1) + 0x8000) >> 16;
    inBand.clear();
    for (int32_t i = 0; i < count; ++i) {
      if (distances[i] >= inner && distances[i] <= outer) inBand.push_back(i);
    }
    if (inBand.empty()) continue;
    // One random vertex per band; an empty band, or a vertex that cannot be placed, adds no group
    // and no delay.
    const int32_t chosen = inBand[RandomBelow(static_cast<int32_t>(inBand.size()))];
    FixedVector at;
    if (!VertexInObjectFrame(root, instances[chosen], indices[chosen], &at)) continue;
    // Delays accumulate across bands, so outer bands never start before inner ones.
    delay += ExtraDelay(entry);
    PropagationGroup(object, kind, key + static_cast<uint32_t>(b) + 1, entry, &at, delay);
  }
  return delay;
}

// A new part object (class 27) of the body, in the universe's top-level list; null when memory
// fails or it has no instance.
SpaceObject* NewPartObject(int32_t body) {
  // Each part object is its own record of class 27, typed by the given body.
  SpaceObject* part = AllocObjectRecord(kClassBodyObject);
  if (!part) return nullptr;
  // A record whose creation fails goes back to the allocator directly; once created it must go
  // through DeleteObject.
  if (!CreateObject(part, MakeTypeWord(kClassBodyObject, body))) {
    FreeObjectRecord(part, kClassBodyObject);
    return nullptr;
  }
  if (!part->instance) {
    // Made just now and never told to a script: nothing but this call can reach it.
    const RealFreesAllowedScope unpublished;
    DeleteObject(part);
    return nullptr;
  }
  return part;
}

// Copies local and world position and rotation only; body, size and velocity stay as the new part
// made them.
void CopyPose(InstanceRecord* to, const InstanceRecord* from) {
  to->position = from->position;
  to->world = from->world;
  to->matrix = from->matrix;
  to->worldMatrix = from->worldMatrix;
}

// Bullets use their type's effect row, missiles their lateValue field; 0 without a type row.
int32_t ImpactRow(const SpaceObject* shot) {
  const ObjectTypeRecord* row = TypeRow(shot->objClass, shot->subtype);
  if (!row) return 0;
  return shot->objClass == kClassBullet ? row->bullet.effectRow : row->missile.lateValue;
}

// Start delay of the row's first break-up entry, 0 when it has none.
void FirstBreakUpDelay(const EffectDefinitionRow* row, int32_t* delay) {
  *delay = 0;
  for (int32_t i = 0; i < row->entryCount; ++i) {
    if (row->entries[i].flags & EEDF_BREAKUP) {
      *delay = row->entries[i].startDelay;
      return;
    }
  }
}

// True when any entry carries any of the given bits; false for a row outside the table or without
// entries.
bool RowHasEntryFlag(int32_t rowIndex, uint32_t flags) {
  const EffectDefinitionRow* row = EffectRowAt(rowIndex);
  if (!row || !row->entries) return false;
  for (int32_t i = 0; i < row->entryCount; ++i) {
    if (row->entries[i].flags & flags) return true;
  }
  return false;
}

// The trail row and particle type of a bullet, ship or missile type; false for every other class.
bool TrailOf(const SpaceObject* o, int32_t* row, int32_t* particle) {
  const ObjectTypeRecord* type = TypeRow(o->objClass, o->subtype);
  if (!type) return false;
  switch (o->objClass) {
    case kClassBullet: *row = type->bullet.trailRow, *particle = type->bullet.trailParticle; return true;
    case kClassShip: *row = type->ship.trailRow, *particle = type->ship.trailParticle; return true;
    case kClassMissile: *row = type->missile.trailRow, *particle = type->missile.trailParticle; return true;
    default: return false;
  }
}

// Both particle paths check this switch; bullets also need the second Direct3D word's bit.
bool ParticlesOn() { return gSystem && (gSystem->d3dFlags & kD3DParticles); }

// An emitter child's position in the object's frame, through the object instance's size and scale.
FixedVector EmitterPosition(const InstanceRecord* objectInstance, const InstanceRecord* emitter) {
  FixedVector p = emitter->position;
  // Scaled children first follow the object instance's size, then every child follows its per-axis
  // scale: x 0x20000 with size 0x8000 and scale.x 0x10000 gives 0x10000.
  if (emitter->flags & kInstScaledWithParent) {
    p.x = Mul16(p.x, objectInstance->size);
    p.y = Mul16(p.y, objectInstance->size);
    p.z = Mul16(p.z, objectInstance->size);
  }
  return {Mul16(p.x, objectInstance->scale.x), Mul16(p.y, objectInstance->scale.y),
          Mul16(p.z, objectInstance->scale.z), 0};
}

}  // namespace

// Every class yields a nonzero row: a zero or missing type field falls back to the default
// explosion row, except that a bullet with kBulletFlagOwnEffectRow keeps its field even when 0.
int32_t GetTypeEffectIndex(int32_t subtype, int32_t objClass, uint32_t objectFlags) {
  const ObjectTypeRecord* row = TypeRow(objClass, subtype);
  int32_t index = 0;
  switch (objClass) {
    case kClassBullet:
      return row && (row->bullet.flags & kBulletFlagOwnEffectRow) ? row->bullet.effectRow : kDefaultExplosionRow;
    case kClassDock:
    case kClassFactory: index = row ? row->station.effectRow : 0; break;
    case kClassShip: index = row ? row->ship.effectRow : 0; break;
    case kClassAsteroid: index = row ? row->asteroid.effectRow : 0; break;
    // A missile's own row is used only for nonzero object flags; with flags 0 it gets the default
    // explosion row.
    case kClassMissile: index = row && objectFlags != 0 ? row->missile.effectRow : 0; break;
    default: break;
  }
  return index != 0 ? index : kDefaultExplosionRow;
}

// Only docks, factories, ships and asteroids have a break-up row; other classes get 0, which
// BreakUpObject takes as no break-up.
int32_t GetTypeEffectIndexB(int32_t subtype, int32_t objClass, uint32_t) {
  const ObjectTypeRecord* row = TypeRow(objClass, subtype);
  int32_t index = 0;
  switch (objClass) {
    case kClassDock:
    case kClassFactory: index = row ? row->station.effectRowB : 0; break;
    case kClassShip: index = row ? row->ship.effectRowB : 0; break;
    case kClassAsteroid: index = row ? row->asteroid.effectRowB : 0; break;
    default: return 0;
  }
  return index != 0 ? index : kDefaultBreakUpRow;
}

bool TypeEffectsCreateWreck(int32_t subtype, int32_t objClass) {
  // Queried with flags 0, so a missile type is judged by the default explosion row.
  return RowHasEntryFlag(GetTypeEffectIndex(subtype, objClass, 0), EEDF_WRECK);
}

bool TypeEffectsCreateDebris(int32_t subtype, int32_t objClass) {
  return RowHasEntryFlag(GetTypeEffectIndex(subtype, objClass, 0), EEDF_DEBRIS | EEDF_DEBRISMAP);
}

// Groups are keyed by owner, kind (key A) and objectId (key B), so a repeat call for the same pair
// restarts the existing group.
EffectGroup* StartObjectEffect(int32_t kind, int32_t row, SpaceObject* owner, const FixedVector* offset,
                               const FixedMatrix* matrix, int32_t objectId) {
  SpaceObject* second = nullptr;
  // A push row on an impact names the object that caused it: the id is looked up in the universe's
  // id table and, when found, becomes the group's second object.
  if (kind == kEffectKindImpact && RowHasEntryFlag(row, EEDF_PUSH) && gUniverse && gUniverse->idHash) {
    second = reinterpret_cast<SpaceObject*>(HashGet(gUniverse->idHash, static_cast<uint32_t>(objectId)));
  }
  // The offset is copied into four group words with the last one 0; a null offset passes no words
  // at all.
  const int32_t words[4] = {offset ? offset->x : 0, offset ? offset->y : 0, offset ? offset->z : 0, 0};
  return AddEffectGroup(kind, objectId, row, owner, second, 0, 0, offset ? words : nullptr, 0, matrix);
}

bool ShowObjectEffect(int32_t kind, int32_t row, SpaceObject* owner, int32_t objectId) {
  return StartObjectEffect(kind, row, owner, nullptr, nullptr, objectId) != nullptr;
}

int32_t CreateObjectExplosion(SpaceObject* object, int32_t valueA, int32_t valueB) {
  // Returns 0 when nothing can be shown; every later exit returns 1, even when no part or group
  // was made.
  if (!object || object->objClass == kClassDebris || !InScene(object)) return 0;
  const int32_t rowIndex = GetTypeEffectIndex(object->subtype, object->objClass, object->flags);
  // An armed missile called with a nonzero valueA shows nothing here.
  if (object->objClass == kClassMissile && (object->flags & kObjFlagArmed) && valueA != 0) return 1;
  if (object->objClass == kClassBullet) {
    const ObjectTypeRecord* type = TypeRow(kClassBullet, object->subtype);
    if (type && (type->bullet.flags & kBulletFlagOwnEffectRow)) {
      object->speed = 0;
      object->speedLimit = 0;
      object->instance.Get()->velocity = {};
    }
  }
  // A row outside the table shows nothing, as row 0 does: a part object without its group would
  // never be removed.
  const EffectDefinitionRow* row = rowIndex != 0 ? EffectRowAt(rowIndex) : nullptr;
  if (!row) return 1;
  InstanceRecord* source = object->instance.Get();
  // The explosion plays on a new part object carrying the source's body, so the group outlives the
  // killed object.
  SpaceObject* part = NewPartObject(source->bodyId > 0 ? source->bodyId : kPartFallbackBody);
  if (!part) return 1;
  CopyPose(part->instance.Get(), source);
  if (row->flags & EDF_HIDEOBJECT) part->instance.Get()->flags |= kInstHidden;
  for (int i = 0; i < 3; ++i) part->angles[i] = object->angles[i];
  part->scriptId = object->scriptId;
  part->speed = 0;
  // The part drifts with the object's base velocity plus its instance's current velocity, so it
  // keeps the wreck's motion.
  AddVector(&part->baseVelocity, &object->baseVelocity, &source->velocity);
  if (!(row->flags & EDF_NOROTATE)) {
    // Draw g gives g * 0x400 / 0x8000 - 0x200 per axis; g = 0x4000 gives 0.
    for (int32_t& rate : part->turnRates) rate = GameRand() * 0x400 / 0x8000 - 0x200;
  }
  ObjAttachInstance(part, object->parent);

  SpaceObject* carrier = nullptr;
  int32_t delay = 0;
  if (row->flags & EDF_PROPAGATE) {
    // The carrier holds a copy of the source's whole instance tree so the hull propagation has
    // vertices to run over; it moves and turns as the part does.
    carrier = NewPartObject(part->subtype);
    if (carrier) {
      CopyInstanceTree(source, carrier->instance.Get(), nullptr);
      for (int i = 0; i < 3; ++i) {
        carrier->angles[i] = object->angles[i];
        carrier->turnRates[i] = part->turnRates[i];
      }
      carrier->speed = 0;
      carrier->baseVelocity = part->baseVelocity;
      // Keeps the source's class in the low 16 bits and its subtype in the high 16 bits.
      carrier->classWord = static_cast<uint32_t>(object->objClass) |
                           (static_cast<uint32_t>(static_cast<uint16_t>(object->subtype)) << 16);
      ObjAttachInstance(carrier, object->parent);
      FirstBreakUpDelay(row, &delay);
      // The explosion group waits for the first break-up entry's delay plus the time the whole
      // propagation needs; the sum is formed in 64 bits, then saturated.
      const int64_t total = int64_t{delay} + StartPropagation(carrier, kEffectKindImpact, rowIndex, nullptr);
      delay = SaturateToInt32(total);
    }
  }
  // The carrier is the group's second object, valueB its event value and the rock cut id its extra
  // value.
  AddEffectGroup(kEffectKindExplosion, static_cast<int32_t>(part->id), rowIndex, part, carrier, valueB,
                 RockTypeGetCutId(object->objClass, object->subtype), nullptr, delay, nullptr);
  return 1;
}

int32_t BreakUpObject(SpaceObject* object) {
  if (!InScene(object)) return 0;
  // Zero for classes without a break-up row; the object is then left untouched.
  const int32_t secondRow = GetTypeEffectIndexB(object->subtype, object->objClass, object->flags);
  if (secondRow == 0) return 0;
  // The first row only supplies flags, the time spread (valueA) and the drift factor (valueB);
  // without it these are 0, so parts get no drift and no random extra delay.
  const EffectDefinitionRow* first = EffectRowAt(GetTypeEffectIndex(object->subtype, object->objClass, object->flags));
  const uint32_t rowFlags = first ? first->flags : 0;
  const int32_t valueA = first ? first->valueA : 0;
  const int32_t drift = first ? first->valueB : 0;
  InstanceRecord* source = object->instance.Get();
  // Only direct children become parts; emitters, children without a body and bodies whose BodyData
  // field is 0 are skipped.
  for (InstanceRecord* child = InstFirstChild(source); child; child = InstNextSibling(child)) {
    if (child->bodyId <= 0 || (child->flags2 & kInst2Emitter)) continue;
    const int32_t bodyRow = GetBodyDataField(child->bodyId);
    if (bodyRow == 0) continue;
    SpaceObject* part = NewPartObject(child->bodyId);
    if (!part) continue;
    InstanceRecord* instance = part->instance.Get();
    FixedVector turned;
    // The child's position is turned by the source's rotation and added to the source position,
    // giving the part's place in the parent frame.
    MatrixMulVector(&turned, &source->matrix, &child->position);
    AddVector(&instance->position, &source->position, &turned);
    MatrixMultiply(&instance->matrix, &child->matrix, &source->matrix);
    MatrixToAngles(&instance->matrix, &part->angles[0], &part->angles[1], &part->angles[2]);
    part->speed = 0;
    if (!(rowFlags & EDF_NODRIFT)) {
      FixedVector away;
      SubVector(&away, &source->position, &instance->position);
      // The offset between source and part, each axis scaled by the 16.16 drift factor, plus the
      // source's velocity.
      part->baseVelocity = {Mul16(away.x, drift), Mul16(away.y, drift), Mul16(away.z, drift), 0};
      AddVectorTo(&part->baseVelocity, &source->velocity);
    }
    if (!(rowFlags & EDF_NOROTATE)) {
      // Draw g gives g * 0x2000 / 0x8000 - 0x1000 on the first two axes and twice that spread on
      // the third.
      part->turnRates[0] = GameRand() * 0x2000 / 0x8000 - 0x1000;
      part->turnRates[1] = GameRand() * 0x2000 / 0x8000 - 0x1000;
      part->turnRates[2] = GameRand() * 0x4000 / 0x8000 - 0x2000;
    }
    ObjAttachInstance(part, object->parent);
    // A BodyData row outside the effect table counts as none.
    const int32_t groupRow = bodyRow > 0 && EffectRowAt(bodyRow) ? bodyRow : secondRow;
    // Each part's group waits until its own propagation ends, plus a random spread below valueA.
    const int64_t delay =
        int64_t{StartPropagation(part, kEffectKindImpact, secondRow, nullptr)} + (valueA > 0 ? RandomBelow(valueA) : 0);
    AddEffectGroup(kEffectKindBreakUp, static_cast<int32_t>(part->id), groupRow, part, nullptr, 0, 0, nullptr,
                   SaturateToInt32(delay), nullptr);
  }
  // Marked and released even when no part was made; the record itself is not freed here.
  object->flags |= kObjFlagRemoving;
  ObjReleaseReferences(object, 0);
  return 1;
}

int32_t StartPropagation(SpaceObject* object, int32_t kind, int32_t rowIndex, const FixedVector* point) {
  const EffectDefinitionRow* row = EffectRowAt(rowIndex);
  // The result is the latest time any propagation entry reaches, 0 for a missing object or row.
  if (!object || !row || !row->entries) return 0;
  int64_t result = 0;
  for (int32_t i = 0; i < row->entryCount; ++i) {
    const EffectDefinitionEntry* entry = &row->entries[i];
    if (!(entry->flags & EEDF_PROPAGATE)) continue;
    const int64_t d0 = entry->startDelay;
    int64_t time = d0;
    // Outside a scene, or for kind 0, an entry makes no groups and counts only its start delay.
    if (InScene(object) && kind != 0) {
      const EffectPropagation& p = entry->propagation;
      int64_t n = std::clamp<int64_t>(p.stepsMin, 0, kMaxPropagationSteps);
      // A range adds a 16-bit random draw over stepsMin..stepsMax; the total is capped again, so
      // the count stays within kMaxPropagationSteps.
      if (p.stepsMax > p.stepsMin) n += RandomBelow16(static_cast<int32_t>(int64_t{p.stepsMax} - p.stepsMin + 1));
      n = std::min<int64_t>(n, kMaxPropagationSteps);
      const int64_t f = p.intervalFirst;
      const int64_t l = p.intervalLast;
      int64_t a = d0;
      for (int64_t k = 0; k < n; ++k) {
        // Intervals shrink from intervalLast towards intervalFirst: n = 4, first 100, last 500
        // gives 500, 400, 300, 200, so steps fall at d0+500, +900, +1200, +1400. With n = 0 the
        // loop body, and its division, never run.
        a += f + (l - f) * (n - k) / n;
        // Steps get keys 0, 1000, 2000 and so on, kept apart from the band offsets PropagateStep
        // adds.
        time = std::max(time, PropagateStep(object, kind, static_cast<int32_t>(1000 * k), entry, a, point));
      }
    }
    result = std::max(result, time);
  }
  return SaturateToInt32(result);
}

int32_t ShowCollisionEffect(SpaceObject* a, SpaceObject* b) {
  if (!InScene(a) || !InScene(b)) return 0;
  // The contact point comes from the smaller object, or from b when both radii are equal.
  const SpaceObject* smaller = a->radius < b->radius ? a : b;
  FixedVector point;
  MatrixMulVector(&point, &smaller->instance.Get()->matrix, &smaller->instance.Get()->contact);
  AddVectorTo(&point, &smaller->instance.Get()->position);
  SpaceObject* target = a;
  SpaceObject* shot = b;
  // When both are shots, a counts as the shot and b as the target; when neither is, no effect is
  // made but 1 is still returned.
  if (IsShot(a)) {
    target = b;
    shot = a;
  } else if (!IsShot(b)) {
    return 1;
  }
  FixedVector local;
  // Moves the contact point into the target's own frame, where impact groups and propagation place
  // their offsets.
  SubVectorFrom(&point, &target->instance.Get()->position);
  MatrixTransposeMulVector(&local, &target->instance.Get()->matrix, &point);
  local.w = 0;
  const int32_t row = ImpactRow(shot);
  StartPropagation(target, kEffectKindImpact, row, &local);
  if (EffectGroup* g = StartObjectEffect(kEffectKindImpact, row, target, &local, nullptr, static_cast<int32_t>(shot->id))) {
    g->impactMatrix = shot->instance.Get()->matrix;
    // The shot replaces any second object the push lookup set, and the group keeps the shot's
    // rotation.
    g->second = shot;
  }
  return 1;
}

int32_t StartBulletEffect(int32_t bulletSubtype, SpaceObject* owner, int32_t keyB, const FixedVector* offset,
                          const FixedMatrix* matrix) {
  const ObjectTypeRecord* type = TypeRow(kClassBullet, bulletSubtype);
  // Types without a fire row show nothing; the result is 1 either way.
  if (type && type->bullet.fireRow != 0) {
    const int32_t words[4] = {offset ? offset->x : 0, offset ? offset->y : 0, offset ? offset->z : 0, 0};
    AddEffectGroup(kEffectKindFire, keyB, type->bullet.fireRow, owner, nullptr, 0, 0, offset ? words : nullptr, 0,
                   matrix);
  }
  return 1;
}

void UpdateEngineTrailEffects(SpaceObject* object) {
  int32_t row = 0, particle = 0;
  // Nothing for classes without trails, or when the type has neither a trail row nor a particle
  // type.
  if (!object || !object->instance || !TrailOf(object, &row, &particle) || (row == 0 && particle == 0)) return;
  const FixedVector zero{};
  if (object->objClass == kClassBullet) {
    // A bullet has one trail and one emitter at its origin, both with key 0, so repeated calls
    // restart them instead of adding more.
    AddEffectGroup(kEffectKindTrail, 0, row, object, nullptr, 0, 0, &zero.x, 0, nullptr);
    if (particle != 0 && ParticlesOn() && (gSystem->d3dFlags2 & kD3D2BulletParticles)) {
      StartParticleEmitter(0, particle, object, &zero);
    }
    return;
  }
  InstanceRecord* instance = object->instance.Get();
  int32_t n = 0;
  for (InstanceRecord* child = InstFirstChild(instance); child; child = InstNextSibling(child)) {
    if (!(child->flags2 & kInst2Emitter)) continue;
    // Keys count every emitter child, including switched-off ones, so a child keeps the same key
    // whichever others are off.
    const int32_t key = n++;
    if (child->pathWord & kEmitterPathOff) continue;
    const FixedVector at = EmitterPosition(instance, child);
    // Each child's path bits can turn off its trail and its particles separately.
    if (row != 0 && !(child->pathWord & kEmitterNoTrail)) {
      AddEffectGroup(kEffectKindTrail, key, row, object, nullptr, 0, 0, &at.x, 0, nullptr);
    }
    if (particle != 0 && !(child->pathWord & kEmitterNoParticles) && ParticlesOn()) {
      StartParticleEmitter(key, particle, object, &at);
    }
  }
}

int32_t ShowRelativeExplosion(SceneRecord* scene, int32_t bodyId, int32_t size, const FixedVector* position) {
  InstanceRecord* instance = B3D_InstAlloc();
  if (!instance) return 0;
  auto* fx = static_cast<EffectInstance*>(MemCalloc(sizeof(EffectInstance)));
  if (!fx) {
    FreeInstance(instance);
    return 0;
  }
  if (position) instance->position = *position;
  // Draw g gives a roll of 16 * (g * 0x1000 / 0x7FFF).
  const auto roll = static_cast<uint32_t>(16 * (GameRand() * 0x1000 / 0x7FFF));
  MatrixFromAngles(&instance->matrix, 0, 0, roll);
  instance->flags |= kInstFlat;
  B3D_InstSetBody(instance, bodyId);
  if (BodyRecord* body = B3D_FindBody(bodyId)) body->flags |= kBodyUsedByEffect;
  // The sprite gets a quarter of the requested size.
  instance->size = size / 4;
  // Without a scene the instance is not added to one, but its effect record is still listed and
  // ends by time.
  if (scene) AddInstanceToScene(instance, scene);
  fx->startTime = Now();
  fx->endTime = Now() + kSpriteLifetime;
  SetEffectInstanceRecord(fx, instance);
  fx->state = kSpriteRunning;
  fx->flags = kSpriteFlags;
  // The effects step ends the sprite once the game time passes endTime.
  ListAddTail(EffectInstanceList(), &fx->node);
  return 1;
}

void PlayExplosionSound(SpaceObject* object) {
  if (!InScene(object)) return;
  int32_t sound = kExplosionSoundSmall;
  if (object->objClass == kClassMissile && (object->flags & kObjFlagArmed)) {
    const ObjectTypeRecord* type = TypeRow(kClassMissile, object->subtype);
    // An armed missile uses its type's explosion sound, 0 without a type row; size plays no part
    // here.
    sound = type ? type->missile.explosionSound : 0;
  } else if (object->radius > kLargeExplosionRadius) {
    sound = kExplosionSoundLarge;
  } else if (object->radius > kMediumExplosionRadius) {
    sound = kExplosionSoundMedium;
  }
  ObjPlaySound3D(object, sound);
}

void PlayHitSound(SpaceObject* attacker, SpaceObject* target) {
  if (!InScene(target) || !attacker || !attacker->instance) return;
  int32_t sound = 0;
  if (attacker->objClass == kClassBullet) {
    const ObjectTypeRecord* type = TypeRow(kClassBullet, attacker->subtype);
    sound = type ? type->bullet.hitSound : 0;
  } else if (attacker->objClass == kClassMissile && (attacker->flags & kObjFlagArmed)) {
    // Armed missiles play no hit sound.
    return;
  } else if (attacker->objClass == kClassShip && attacker->subtype == kSubtypeHitSound992) {
    sound = kHitSoundSubtype275;
  } else {
    // Nothing when the target is smaller than the attacker; only this size branch checks whether
    // its sound is already playing.
    if (target->radius < attacker->radius) return;
    const bool small = target->radius <= kSmallHitRadius && attacker->radius <= kSmallHitRadius;
    sound = small ? kHitSoundSmall : kHitSoundLarge;
    if (ObjSoundIsPlaying(sound)) return;
  }
  // The sound is placed at the attacker, not at the target.
  ObjPlaySound3D(attacker, sound);
}
