// Decoupling: a missile or a ship breaks up along a cut. Its model is replaced by a bare instance
// that plays the cut, and the objects the cut's paths name are created: carried along the paths
// under the new instance, or, for a ship, placed where the paths start and attached to the first
// of them until they break away. The object update and the object commands call it; every created
// object is announced to the global script. Nothing here frees an object record.
#include <cstdint>

#include "core/record_ref.h"
#include "core/system_block.h"
#include "scene/cut_files.h"
#include "scene/cut_keys.h"
#include "scene/engine_natives.h"
#include "scene/instance.h"
#include "render/records/instance_records.h"
#include "scene/instance_tree.h"
#include "scene/script_frees.h"
#include "universe/object_detail.h"
#include "universe/object_lifecycle.h"
#include "universe/object_placement.h"
#include "universe/object_references.h"
#include "universe/object_spawns.h"
#include "universe/scene_objects.h"
#include "universe/type_access.h"
#include "universe/universe.h"

namespace {

constexpr RaiseSite kDecoupleShipRaise{"ship break-up: CreateDecoupleShip",
                                       "the ship and the main ship kept with their models, the cut kept (one loaded "
                                       "again is another); their models read again for the next entry, the answer "
                                       "from the universe's value"};
constexpr RaiseSite kDecoupleMissileRaise{"missile break-up: CreateDecoupleMissile",
                                          "the missile kept with its model, the cut kept; the cut's path count, the "
                                          "missile's model and target read again for the next entry"};
constexpr uint32_t kDecoupledFlags = 0x401;
constexpr uint32_t kDecoupledTreeFlag = 0x100000;
constexpr uint32_t kMissileFlagSeeks = 1u << 0;
constexpr int32_t kDecoupledSeekRange = 2500000;
constexpr uint32_t kMainEntryMask = 1;
constexpr int32_t kMinBreakAwayDelay = 100;
constexpr int64_t kBreakAwayScale = 100;

uint32_t Now() { return gSystem ? gSystem->gameTime : 0; }

// Body ids that name object types by lookup id.
bool IsLookupBody(int32_t body) { return (body >= 4000 && body <= 9999) || (body >= 50000 && body <= 79999); }

bool LookupType(const PathRecord& path, int32_t* objClass, int32_t* subtype) {
  const auto body = static_cast<int32_t>(path.lookupWord);
  return IsLookupBody(body) && FindTypeByLookupId(body, objClass, subtype);
}

// A bare instance in the old one's place plays the cut; the old model goes.
bool ReplaceInstance(SpaceObject* object) {
  InstanceRecord* old = object->instance.Get();
  InstanceRecord* fresh = B3D_InstAlloc();
  if (!fresh) return false;
  fresh->position = old->position;
  fresh->matrix = old->matrix;
  fresh->velocity = old->velocity;
  fresh->world = old->world;
  fresh->worldMatrix = old->worldMatrix;
  if (old->scene) AddInstanceToScene(fresh, old->scene);
  FreeInstance(old);
  object->instance = nullptr;
  object->shownInstance.Clear();
  // The release tells scripts, whose handlers may free the new model (it lies in the scene) or the
  // object: a model that went is never stored, and nothing goes on for an object that went.
  const uint32_t id = object->id;
  const uint32_t events = ObjectEventCount();
  const RecordRef<InstanceRecord> model(fresh);
  const RecordRef<SpaceObject> record(object);
  ObjReleaseReferences(object, 0);
  // A model a handler freed waits for its real free: it is never stored.
  if (!model || InstIsFreeQueued(fresh)) return false;
  if (!record || ObjectIsGone(object)) {
    ScriptFreeInstance(fresh);
    return false;
  }
  object->flags |= kDecoupledFlags;
  object->flags2 |= kObjFlag2VanishWhenDone;
  object->instance = fresh;
  object->shownInstance = fresh;
  return ObjectOutlivedEvents(object, id, events);
}

void MarkTree(InstanceRecord* root) {
  for (InstanceRecord* i = root; i; i = InstSubtreeNext(i, root)) i->flags |= kDecoupledTreeFlag;
}

// The object rides on a new instance that follows path p under the carrier's instance.
void CarryOnPath(SpaceObject* object, SpaceObject* carrier, CutRecord* cut, int32_t p) {
  if (!object->instance) return;
  InstanceRecord* node = StartPathNode(cut, p, carrier->instance.Get());
  if (!node) return;
  PlaceOnPath(object, node, carrier->instance.Get(), true);
  object->flags |= kObjFlagCarried;
  object->carrier = carrier;
  object->carrierNode = node;
}

bool PathAnimated(const PathRecord& path) { return path.rolls.count > 1 || path.rotations.count > 1; }

// Where the ship's path starts, carried through the decoupling ship's rotation and position.
void PlaceAtPathStart(SpaceObject* made, const SpaceObject* ship, const PathRecord& path) {
  if (!made->instance || !ship->instance) return;
  const InstanceRecord* root = ship->instance.Get();
  FixedVector start, turned;
  GetPathPos(0, &path, &start);
  MatrixMulVector(&turned, &root->matrix, &start);
  FixedMatrix rotation;
  MatrixSetIdentity(&rotation);
  if (path.rotations.count > 0 && path.rotations.keys) GetPathRotMatrix(&path, 0, &rotation);
  InstanceRecord* inst = made->instance.Get();
  inst->position = {SaturateToInt32(int64_t{root->position.x} + turned.x),
                    SaturateToInt32(int64_t{root->position.y} + turned.y),
                    SaturateToInt32(int64_t{root->position.z} + turned.z), inst->position.w};
  inst->world = inst->position;
  MatrixMultiply(&inst->matrix, &rotation, &root->matrix);
  inst->worldMatrix = inst->matrix;
  MatrixToAngles(&inst->matrix, &made->angles[0], &made->angles[1], &made->angles[2]);
}

// Held at the main ship until the break-away time; the delay comes from the path's word.
void AttachToMain(SpaceObject* made, SpaceObject* main, const PathRecord& path) {
  if (made->objClass != kClassShip || !made->ext || !made->instance || !main->instance) return;
  auto* ext = static_cast<ShipExt*>(made->ext);
  const InstanceRecord* m = main->instance.Get();
  made->flags |= kObjFlagBit0;
  made->flags2 |= kObjFlag2Attached;
  made->linkedObject = main;
  MatrixMultiplyTransposed(&ext->carriedMatrix, &made->instance.Get()->matrix, &m->matrix);
  const FixedVector offset{made->instance.Get()->position.x - m->position.x, made->instance.Get()->position.y - m->position.y,
                           made->instance.Get()->position.z - m->position.z, 0};
  MatrixTransposeMulVector(&ext->carriedPosition, &m->matrix, &offset);
  ext->carriedPosition.w = 0;
  const int64_t delay = (int64_t{static_cast<int32_t>(path.loaderWord)} + kBreakAwayScale) * kBreakAwayScale;
  ext->breakAt = Now() + static_cast<uint32_t>(delay > kMinBreakAwayDelay ? delay : kMinBreakAwayDelay);
}

struct DecoupleRun {
  SpaceObject* ship;  // null: only the events
  CutRecord* cut;
  int32_t valueA, valueB;
  bool animated;
  SpaceObject* main;
  int32_t mainAnswer;
  bool stopped;   // a handler took the ship, its instance or the cut away
  bool shipGone;  // ... the ship or its instance
};

// An object the raise named is still there and has a model no handler freed.
bool KeptWithModel(const EventRaise& raise, const SpaceObject* o) {
  return raise.Kept(o) && o->instance && !InstIsFreeQueued(o->instance.Get());
}

// After an event: the ship, its instance and the cut are asked for (a handler may have freed any
// of them; a cut loaded again under the same handle is another record) and the main ship is let
// go when it is gone. False when the run has to stop.
bool RunOutlivedEvent(DecoupleRun* run, const EventRaise& raise) {
  if (run->main && !KeptWithModel(raise, run->main)) run->main = nullptr;
  if (run->ship && !KeptWithModel(raise, run->ship)) run->shipGone = true;
  run->stopped = run->shipGone || !raise.Kept(run->cut);
  return !run->stopped;
}

// One entry; true when it named a type and the event was raised.
bool DecoupleEntry(DecoupleRun* run, int32_t p, bool firstPass) {
  const PathRecord& path = run->cut->paths[p];
  int32_t objClass = 0, subtype = 0;
  SpaceObject* made = nullptr;
  if (!run->animated) {
    if (!FindTypeByBodyId(static_cast<int32_t>(path.lookupWord), &objClass, &subtype) || objClass != kClassShip) {
      return false;
    }
    if (run->ship && (made = NewObject(objClass, subtype))) {
      PlaceAtPathStart(made, run->ship, path);
      if (!firstPass && run->main) AttachToMain(made, run->main, path);
    }
  } else {
    if (!LookupType(path, &objClass, &subtype)) return false;
    if (run->ship && (made = NewObject(objClass, subtype)) && PathAnimated(path)) {
      CarryOnPath(made, run->ship, run->cut, p);
    }
  }
  const int32_t args[6] = {run->valueA,
                           static_cast<int32_t>(MakeTypeWord(objClass, subtype)),
                           made ? static_cast<int32_t>(made->id) : 0,
                           run->valueB,
                           firstPass ? 1 : 0,
                           firstPass ? 0 : run->mainAnswer};
  EventRaise raise(kDecoupleShipRaise, {run->ship, run->cut, run->main, made});
  RaiseGlobalEventForResult(raise, "CreateDecoupleShip", 6, args);
  if (firstPass) {
    run->main = made && raise.Kept(made) ? made : nullptr;
    const ScriptValue& answer = gUniverse ? gUniverse->scriptValue : ScriptValue{};
    run->mainAnswer = answer.type == kValueInt ? answer.i : 0;
  }
  RunOutlivedEvent(run, raise);
  return true;
}

}  // namespace

void ObjDecoupleMissile(SpaceObject* missile, int32_t cutId) {
  if (!missile || missile->objClass != kClassMissile || !missile->instance || missile->scriptId == 0) return;
  // A missile breaks up once: its first break-up replaced its model by the cut and marked it to
  // vanish when the cut is done, and the update asks again every frame it stays near its target.
  if (missile->flags2 & kObjFlag2VanishWhenDone) return;
  CutRecord* cut = J3D_LoadCut(cutId);
  if (!cut || !ReplaceInstance(missile)) return;
  // Each object made is announced; the handler may free the missile, its instance (with the scene
  // it is in), its target or the cut, so all are asked for after every event.
  for (int32_t p = 0; cut->paths && p < cut->pathCount; ++p) {
    int32_t objClass = 0, subtype = 0;
    if (!LookupType(cut->paths[p], &objClass, &subtype)) continue;
    SpaceObject* made = NewObject(objClass, subtype);
    if (!made) continue;
    CarryOnPath(made, missile, cut, p);
    // Only a missile's extension has a target; other classes keep what creation gave them.
    if (made->objClass == kClassMissile && made->ext) {
      const ObjectTypeRecord* row = TypeRow(kClassMissile, made->subtype);
      SpaceObject* target = missile->ext ? static_cast<MissileExt*>(missile->ext)->target.Get() : nullptr;
      if (row && (row->missile.missileFlags & kMissileFlagSeeks)) target = FindNearestHostile(made, kDecoupledSeekRange);
      static_cast<MissileExt*>(made->ext)->target = target;
    }
    const int32_t args[6] = {static_cast<int32_t>(made->id)};
    EventRaise raise(kDecoupleMissileRaise, {missile, cut, made});
    RaiseGlobalEventForResult(raise, "CreateDecoupleMissile", 1, args);
    if (!KeptWithModel(raise, missile)) return;
    if (!raise.Kept(cut)) break;
  }
  MarkTree(missile->instance.Get());
}

bool ObjDecoupleShip(SpaceObject* ship, int32_t cutId, int32_t valueA, int32_t valueB) {
  if (ship && (ship->objClass != kClassShip || !ship->instance || ship->scriptId == 0)) return false;
  CutRecord* cut = J3D_LoadCut(cutId);
  if (!cut) return false;
  if (ship && !ReplaceInstance(ship)) return false;
  const int32_t count = cut->paths ? cut->pathCount : 0;
  DecoupleRun run{ship, cut, valueA, valueB, false, nullptr, 0, false, false};
  int32_t mainEntry = -1;
  bool sawMask = false;
  for (int32_t p = 0; p < count && !run.stopped; ++p) {
    if (cut->paths[p].pathWord != kMainEntryMask) continue;
    if (!sawMask) {
      sawMask = true;
      run.animated = PathAnimated(cut->paths[p]);
    }
    if (DecoupleEntry(&run, p, true)) {
      mainEntry = p;
      break;
    }
  }
  for (int32_t p = 0; p < count && !run.stopped; ++p) {
    if (p != mainEntry) DecoupleEntry(&run, p, false);
  }
  // A ship a handler took away has nothing left to wait for.
  if (run.shipGone) return false;
  if (ship) MarkTree(ship->instance.Get());
  return run.animated || !sawMask;
}
