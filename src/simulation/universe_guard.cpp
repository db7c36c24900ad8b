// The universe guard's nesting count; the objects freed while it (or any other stretch of
// deferred frees) is held join the one queue of deferred frees. Called by the frame step, the
// command dispatcher, the game loop and the object-life commands. Never frees an object while a
// stretch is held, and never frees a queued object twice.
#include "simulation/universe_guard.h"

#include <vector>

#include "core/deferred_frees.h"
#include "core/hash_table.h"
#include "render/records/engine_records.h"
#include "render/records/list_records.h"
#include "scene/script_frees.h"
#include "scene/take_records.h"
#include "simulation/object_removal.h"
#include "simulation/tractor_beams.h"
#include "universe/object_effects.h"
#include "universe/object_lifecycle.h"
#include "universe/universe.h"
#include "universe/universe_frame.h"
#include "universe/universe_registry.h"

namespace {

int32_t gGuardDepth = 0;

// The object left its list when the script freed it, and its container may have gone since: its
// node is linked to itself, so the real free's own unlink changes nothing.
void FinishObject(void* record) {
  auto* object = static_cast<SpaceObject*>(record);
  ListSelfLink(&object->link);
  object->parent = nullptr;
  UniverseRecordDelete(object, 1);
}
void FinishObjTake(void* record) { ObjTakeFree(static_cast<ObjTakeRecord*>(record)); }

// An object freed by other means (its sector going, the shutdown) leaves the queue.
void OnObjectDestroyed(SpaceObject* object) { ForgetDeferredFree(object); }

// The object and everything inside it, the object first.
std::vector<SpaceObject*> TreeOf(SpaceObject* object) {
  std::vector<SpaceObject*> tree{object};
  for (size_t k = 0; k < tree.size(); ++k) {
    ListHead* children = ObjectChildren(tree[k]);
    for (SpaceObject* c = children ? ObjectListFirst(children) : nullptr; c; c = ObjectListNext(c)) tree.push_back(c);
  }
  return tree;
}

// A take record keeps the sector it plays in until that sector's real free; a freed sector is
// gone for the takes at once.
void TakesForgetSector(const SpaceObject* sector) {
  HashTable* takes = gUniverse ? gUniverse->takeHash : nullptr;
  if (!takes || sector->objClass != kClassSector) return;
  for (uint32_t key = HashNextKey(takes, 0); key; key = HashNextKey(takes, key)) {
    auto* record = reinterpret_cast<ObjTakeRecord*>(HashGet(takes, key));
    if (record && record->sector.Is(sector)) record->sector.Clear();
  }
}

// The models the object's free frees (its instance, a sun's or a planet's lights, a shot's
// attached light, a sector's explosions and other effects in its scenes) leave their scenes with
// the object, through the scene engine's own queued free.
void QueueModels(SpaceObject* o) {
  ScriptFreeInstance(o->instance.Get());
  if (o->objClass == kClassSector) {
    // The sector's scenes stay (a cockpit may show them); only the effects playing in them go.
    auto* sector = static_cast<SectorObject*>(o);
    RemoveSceneEffectInstances(sector->sceneA.Get());
    RemoveSceneEffectInstances(sector->sceneB.Get());
    RemoveSceneEffectInstances(sector->sceneC.Get());
  }
  if (!o->ext) return;
  if (o->objClass == kClassSun) {
    auto* sun = static_cast<SunExt*>(o->ext);
    ScriptFreeInstance(sun->lightA.Get());
    ScriptFreeInstance(sun->lightB.Get());
  } else if (o->objClass == kClassPlanet) {
    ScriptFreeInstance(static_cast<PlanetExt*>(o->ext)->light.Get());
  } else if (o->objClass == kClassBullet) {
    ScriptFreeInstance(static_cast<BulletExt*>(o->ext)->attachedInstance.Get());
  }
}

}  // namespace

void UniverseGuardEnter() {
  SetObjectDestroyHook(OnObjectDestroyed);
  ++gGuardDepth;
  DeferredFreesBegin();
}

void UniverseGuardLeave() {
  if (gGuardDepth <= 0) return;
  DeferredFreesEnd();
  --gGuardDepth;
}

int32_t UniverseGuardDepth() { return gGuardDepth; }

int32_t QueuedObjectCount() { return static_cast<int32_t>(DeferredFreeCount(FinishObject)); }

bool ObjectIsQueuedForFree(const SpaceObject* object) { return ObjectIsGone(object); }

bool ObjectLeftItsList(const SpaceObject* object) { return FreeIsDeferred(object); }

void DropQueuedObject(SpaceObject* object) { ForgetDeferredFree(object); }

void FreeObjectForScript(SpaceObject* object) {
  if (!object || ObjectIsBeingFreed(object)) return;
  SetObjectDestroyHook(OnObjectDestroyed);
  if (!DeferringFrees()) {
    UniverseRecordDelete(object, 1);
    return;
  }
  if (ObjectIsGone(object)) return;
  // Queued first, so a handler of the releases below cannot free it (or anything inside it) again.
  DeferFree(object, FinishObject);
  // Everything the real free frees is gone at once for every search, step and script: each object
  // of the tree is marked and leaves the id hash, the tree leaves its list as a whole (the root's
  // own link words stay, so a walk standing on it steps on), and the models leave their scenes.
  const std::vector<SpaceObject*> tree = TreeOf(object);
  for (SpaceObject* o : tree) {
    o->flags |= kObjFlagRemoving;
    if (gUniverse && gUniverse->player.Is(o)) gUniverse->player.Clear();
    if (gUniverse && gUniverse->idHash && o->id)
      HashRemoveIfValue(gUniverse->idHash, o->id, reinterpret_cast<HashValue>(o));
  }
  if (object->link.succ && object->link.pred) ObjectListRemove(object);
  // The tree has left the universe, so the reference walk below no longer meets a tractor link
  // whose both ends lie inside it: each object lets go of its links and its beam's model now.
  std::vector<SpaceObject*> released;
  for (SpaceObject* o : tree) {
    ReleaseTractorLinks(o, &released);
    QueueModels(o);
    TakesForgetSector(o);
    // A task waiting on the object or a turret of it hears now that it went, as from the free: a
    // save written before the free is finished must not keep it waiting on what is not there.
    ReleaseModuleHandle(o, kWakeObjectGone);
    if (o->objClass == kClassShip && o->ext) {
      for (int32_t row = 0; row < kShipTurretCapacity; ++row) ShipReleaseModuleHandle(o, row, kWakeObjectGone);
    }
  }
  // What others hold of any of them goes now too, as the real free would drop it; the events this
  // raises go out last, to scripts that already find the whole tree gone.
  ReleaseReferencesToAll(tree.data(), tree.size());
  TellTractorReleased(released);
}

void FreeTakenBackMissile(SpaceObject* missile) { FreeObjectForScript(missile); }

void FreeObjTakeForScript(ObjTakeRecord* takeRecord) {
  if (!takeRecord) return;
  if (!DeferringFrees()) {
    ObjTakeFree(takeRecord);
    return;
  }
  if (FreeIsDeferred(takeRecord)) return;
  // Queued first, so a handler of the stop's events cannot free it again.
  DeferFree(takeRecord, FinishObjTake);
  // Gone for every native at once: a search by its key finds nothing, and its engine take leaves
  // the engine's table with it, or a save written before the pass would carry that take into the
  // game read back, where no record holds it.
  if (gUniverse && gUniverse->takeHash)
    HashRemoveIfValue(gUniverse->takeHash, takeRecord->key, reinterpret_cast<HashValue>(takeRecord));
  if (const TakeRecord* take = takeRecord->take.Get(); take && gEngine3D)
    HashRemoveIfValue(gEngine3D->takeTable, take->handle, reinterpret_cast<HashValue>(take));
  // A take that still holds a cut stops now, as a restart on another cut stops it: the actors and
  // the take's own models go as a script's free of each (gone at once, their memory kept for the
  // walks that may stand on them), the cut leaves the cut table, so a take started on it in this
  // frame loads a fresh one that no later pass frees under it, and the effect instances leave
  // their scenes. Only the records' memory waits for the pass. A take that holds none (never
  // started, its start refused, its engine take gone) has nothing to stop, and the effects other
  // code shows play on.
  if (const TakeRecord* take = takeRecord->take.Get(); take && take->cutHandle != 0) {
    ObjTakeStop(takeRecord, FreeObjectForScript);
  }
  // A take whose cut went before it keeps its actors and models through the stop: they go the same
  // way. Each slot is emptied first, since the record no longer stands in the take hash where an
  // actor's release would find it.
  for (int32_t i = 0;; ++i) {
    TakeRecord* take = takeRecord->take.Get();
    if (!take || !take->instances || i >= take->instanceCount) break;
    SpaceObject* actor = takeRecord->actors ? takeRecord->actors[i].Get() : nullptr;
    InstanceRecord* model = take->instances[i].Get();
    if (takeRecord->actors) takeRecord->actors[i].Clear();
    take->instances[i].Clear();
    if (actor) {
      FreeObjectForScript(actor);
    } else {
      ScriptFreeInstance(model);
    }
  }
}
