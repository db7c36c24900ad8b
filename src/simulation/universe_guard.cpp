// The universe guard's nesting count; the objects freed while it (or any other stretch of
// deferred frees) is held join the one queue of deferred frees. Called by the frame step, the
// command dispatcher, the game loop and the object-life commands. Never frees an object while a
// stretch is held, and never frees a queued object twice.
#include "simulation/universe_guard.h"

#include "core/deferred_frees.h"
#include "core/hash_table.h"
#include "scene/take_records.h"
#include "universe/object_lifecycle.h"
#include "universe/object_references.h"
#include "universe/universe.h"
#include "universe/universe_frame.h"

namespace {

int32_t gGuardDepth = 0;

void FinishObject(void* record) { UniverseRecordDelete(static_cast<SpaceObject*>(record), 1); }
void FinishObjTake(void* record) { ObjTakeFree(static_cast<ObjTakeRecord*>(record)); }

// An object freed by other means (its sector going, the shutdown) leaves the queue.
void OnObjectDestroyed(SpaceObject* object) { ForgetDeferredFree(object); }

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

bool ObjectIsQueuedForFree(const SpaceObject* object) { return FreeIsDeferred(object); }

void DropQueuedObject(SpaceObject* object) { ForgetDeferredFree(object); }

void FreeObjectForScript(SpaceObject* object) {
  if (!object || ObjectIsBeingFreed(object)) return;
  SetObjectDestroyHook(OnObjectDestroyed);
  if (!DeferringFrees()) {
    UniverseRecordDelete(object, 1);
    return;
  }
  if (ObjectIsQueuedForFree(object)) return;
  object->flags |= kObjFlagRemoving;
  ReleaseObjectReferences(object, 0);
  if (gUniverse && gUniverse->idHash && object->id) HashRemove(gUniverse->idHash, object->id);
  DeferFree(object, FinishObject);
}

void FreeObjTakeForScript(ObjTakeRecord* takeRecord) {
  if (!takeRecord) return;
  if (!DeferringFrees()) {
    ObjTakeFree(takeRecord);
    return;
  }
  if (FreeIsDeferred(takeRecord)) return;
  // Queued first, so a handler of the actors' releases cannot free it again. The actors go while
  // the record is still in the take hash: their releases empty its slots, as any object's does,
  // so nothing holds them when the sector pass frees them before the record is finished.
  DeferFree(takeRecord, FinishObjTake);
  const TakeRecord* take = takeRecord->take.Get();
  const int32_t count = take ? take->instanceCount : 0;
  for (int32_t i = 0; i < count && takeRecord->actors; ++i) {
    if (SpaceObject* actor = takeRecord->actors[i].Get()) FreeObjectForScript(actor);
  }
  if (gUniverse && gUniverse->takeHash)
    HashRemoveIfValue(gUniverse->takeHash, takeRecord->key, reinterpret_cast<HashValue>(takeRecord));
}
