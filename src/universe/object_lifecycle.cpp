// Creating and destroying objects: creation with an id in the top-level list, sectors,
// destruction through the ordered release of what an object holds, emptying the universe after
// a game loop and tearing it down at shutdown, the take records, the freed-instance hook and the
// object events. Called by the script natives, the save reader, the game loop and the shutdown.
// Never frees a record it did not allocate itself: `ObjDestroy` leaves the record to its owner.
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/deferred_frees.h"
#include "core/hash_table.h"
#include "core/memory.h"
#include "core/record_ref.h"
#include "core/system_block.h"
#include "platform/huge_blocks.h"
#include "scene/body_cache.h"
#include "scene/cut_events.h"
#include "scene/cut_keys.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/script_frees.h"
#include "scene/take_instances.h"
#include "scene/takes_jobs.h"
#include "script/engine.h"
#include "script/tasks.h"
#include "script/script_calls.h"
#include "universe/dock_ports.h"
#include "universe/object_effects.h"
#include "universe/object_lifecycle.h"
#include "universe/object_references.h"
#include "universe/type_access.h"
#include "universe/type_loader.h"
#include "universe/universe.h"
#include "universe/universe_frame.h"
#include "universe/universe_registry.h"

namespace {

uint32_t Now() { return gSystem ? gSystem->gameTime : 0; }

// Deeper than containers may nest (a damaged save could chain more): the gone test stops there.
constexpr int32_t kGoneSearchDepth = 256;

ObjectEventSink gEventSink = nullptr;


size_t RecordSize(int32_t objClass) { return objClass == kClassSector ? sizeof(SectorObject) : sizeof(SpaceObject); }

// Creation proper, on a record the caller has sized for the class.
SpaceObject* CreateInRecord(SpaceObject* object, uint32_t typeWord) {
  object->scriptValue.type = kValueNone;
  InitObject(object, static_cast<int16_t>((typeWord >> 16) & 0xFF), static_cast<int16_t>(typeWord & 0xFFFF));
  UniverseBlock* u = gUniverse;
  if (u) {
    ObjectListAddTail(&u->objects, object);
    object->createdAt = Now();
    object->id = HashInsertNewKey(u->idHash, reinterpret_cast<HashValue>(object));
  }
  return object;
}

}  // namespace

void ObjWakeWaitingTasks(SpaceObject* o) {
  ReleaseModuleHandle(o, kWakeObjectGone);
  if (o->objClass == kClassShip && o->ext) {
    for (int32_t row = 0; row < kShipTurretCapacity; ++row) ShipReleaseModuleHandle(o, row, kWakeObjectGone);
  }
}

void ObjDeleteChildren(SpaceObject* o, bool whole) {
  if (!ObjIsContainer(o)) return;
  ListHead* children = ObjectChildren(o);
  if (!children) return;
  while (SpaceObject* child = ObjectListFirst(children)) {
    std::optional<RealFreesAllowedScope> asPart;
    if (whole) asPart.emplace();
    DeleteObject(child);
  }
}

void ObjFreeOwnRecord(SpaceObject* o) {
  if (o->ext) {
    ObjFreeDockSlots(o);
    FreeObjectExtension(o->ext);
    o->ext = nullptr;
  }
  // An object a script freed left the id hash when it was queued; the key is never handed out
  // again, so only the object's own entry is taken out.
  if (gUniverse && gUniverse->idHash && o->id && HashGet(gUniverse->idHash, o->id) == reinterpret_cast<HashValue>(o)) {
    HashRemove(gUniverse->idHash, o->id);
  }
  if (o->link.succ || o->link.pred) ObjectListRemove(o);
  *o = SpaceObject{};
}

void ObjFreeDockSlots(SpaceObject* o) {
  if (!o || !o->ext) return;
  DockSlotTable* table = nullptr;
  if (o->objClass == kClassDock || o->objClass == kClassFactory) {
    auto* dock = static_cast<DockExt*>(o->ext);
    table = dock->dockSlots;
    dock->dockSlots = nullptr;
  } else if (o->objClass == kClassShip) {
    auto* ship = static_cast<ShipExt*>(o->ext);
    table = ship->dockSlots;
    ship->dockSlots = nullptr;
  }
  if (table) {
    MemFreeIfSet(table->rows);
    MemFreeIfSet(table);
  }
}

namespace {

// Every instance field is a checked reference; these read and clear one.
InstanceRecord* HeldInstance(const RecordRef<InstanceRecord>& field) { return field.Get(); }
void ForgetField(RecordRef<InstanceRecord>& field) { field.Clear(); }

// Every field of one object that holds a scene instance (not its children's).
template <typename Visit>
void EachInstanceField(SpaceObject* o, Visit visit) {
  visit(o->instance);
  visit(o->shownInstance);
  visit(o->carrierNode);
  if (!o->ext) return;
  if (o->objClass == kClassSun) {
    auto* sun = static_cast<SunExt*>(o->ext);
    visit(sun->lightA);
    visit(sun->lightB);
  } else if (o->objClass == kClassPlanet) {
    visit(static_cast<PlanetExt*>(o->ext)->light);
  } else if (o->objClass == kClassShip) {
    visit(static_cast<ShipExt*>(o->ext)->attachedInstance);
  } else if (o->objClass == kClassBullet) {
    visit(static_cast<BulletExt*>(o->ext)->attachedInstance);
  } else if (o->objClass == kClassCamera) {
    // A script may free the engine camera a camera object drives.
    visit(static_cast<CameraExt*>(o->ext)->sceneInstance);
  }
}

void ForgetInObject(SpaceObject* o, const InstanceRecord* instance) {
  EachInstanceField(o, [instance](auto& field) {
    if (instance && HeldInstance(field) == instance) ForgetField(field);
  });
}

void ForgetIn(ListHead* list, InstanceRecord* instance) {
  for (SpaceObject* o = ObjectListFirst(list); o; o = ObjectListNext(o)) {
    ForgetInObject(o, instance);
    if (ListHead* children = ObjectChildren(o)) ForgetIn(children, instance);
  }
}

// While the whole universe is freed, each freed instance would walk the universe for the objects
// that hold it. One walk notes the holders of every instance instead; it only ever names more
// holders than there are as long as no script or module code runs (fields are only cleared
// meanwhile, and each holder's fields are looked at again), so it is made afresh once an event or
// a module wake has run since. Freed records leave it.
struct InstanceHolders {
  int32_t active = 0;
  bool built = false;
  uint32_t events = 0;
  uint32_t resumes = 0;
  std::unordered_set<const SpaceObject*> alive;
  std::unordered_map<const InstanceRecord*, std::vector<SpaceObject*>> holders;
};
InstanceHolders gHolders;
uint32_t gEventCount = 0;

void NoteHolders(ListHead* list) {
  for (SpaceObject* o = ObjectListFirst(list); o; o = ObjectListNext(o)) {
    gHolders.alive.insert(o);
    EachInstanceField(o, [o](auto& field) {
      if (const InstanceRecord* held = HeldInstance(field)) gHolders.holders[held].push_back(o);
    });
    if (ListHead* children = ObjectChildren(o)) NoteHolders(children);
  }
}

void ForgetThroughHolders(InstanceRecord* instance) {
  if (!gHolders.built || gHolders.events != gEventCount || gHolders.resumes != ModuleResumeCount()) {
    gHolders.alive.clear();
    gHolders.holders.clear();
    NoteHolders(&gUniverse->objects);
    gHolders.events = gEventCount;
    gHolders.resumes = ModuleResumeCount();
    gHolders.built = true;
  }
  auto found = gHolders.holders.find(instance);
  if (found == gHolders.holders.end()) return;
  for (SpaceObject* o : found->second) {
    if (gHolders.alive.count(o)) ForgetInObject(o, instance);
  }
  gHolders.holders.erase(found);
}

// The script call an object event makes when no test watches: inside the raise, which has
// checked its named records once for this event.
void DefaultEvent(EventRaise& raise, const ObjectEvent& e) {
  const int32_t module = gUniverse ? static_cast<int32_t>(gUniverse->moduleNo) : 0;
  const auto id = static_cast<int32_t>(e.scriptId);
  const bool answered = e.resultHolder != 0 || e.forResult;
  raise.Call(module, answered ? e.resultHolder : 0, id, e.name, answered ? kResultInt : 0, e.args, e.argCount);
}

// Like MemCalloc: the low-memory hook has one chance to make room before the request fails.
void* NewObjectBlock(size_t size) { return AllocWithLowMemoryRetry(OsRecordBlockAlloc, size); }

// Every object event goes out inside its raise, to a test's sink as to the script: a raise
// whose named records are gone sends nothing. The count moves before the handler runs, so code
// the handler reaches knows that script code ran.
bool SendEvent(EventRaise& raise, const ObjectEvent& e) {
  return raise.Raise([&] {
    ++gEventCount;
    if (gEventSink) gEventSink(e);
    else DefaultEvent(raise, e);
  });
}

}  // namespace

SpaceObject* AllocObjectRecord(int32_t objClass) { return static_cast<SpaceObject*>(NewObjectBlock(RecordSize(objClass))); }

void FreeObjectRecord(SpaceObject* object, int32_t) {
  if (gHolders.active > 0) gHolders.alive.erase(object);
  OsRecordBlockFree(object);
}

void* AllocObjectExtension(uint16_t objClass) {
  const size_t size = ObjectExtensionSize(objClass);
  return size ? NewObjectBlock(size) : nullptr;
}

void FreeObjectExtension(void* ext) { OsRecordBlockFree(ext); }

SpaceObject* CreateObject(SpaceObject* object, uint32_t typeWord) {
  // A sector needs the longer record; writing its fields into a common one would run past it.
  if (!object || ((typeWord >> 16) & 0xFF) == kClassSector) return nullptr;
  return CreateInRecord(object, typeWord);
}

SpaceObject* NewObject(int32_t objClass, int32_t subtype) {
  if (objClass == kClassSector) return nullptr;
  SpaceObject* record = AllocObjectRecord(objClass);
  if (!record) return nullptr;
  SpaceObject* object = CreateObject(record, MakeTypeWord(objClass, subtype));
  if (!object) FreeObjectRecord(record, objClass);
  return object;
}

void CreateSector(SectorObject* sector, uint32_t typeWord) {
  if (!sector || ((typeWord >> 16) & 0xFF) != kClassSector) return;
  CreateInRecord(sector, typeWord);
  sector->sceneA.Clear();
  sector->sceneB.Clear();
  sector->sceneC.Clear();
  for (uint32_t& w : sector->sceneWords) w = 0;
  sector->sectorFlags = sector->subtype == 0 ? kSectorFlagActiveWithPlayer : 0;
  sector->sectorHull = kSectorHull;
  for (uint32_t& w : sector->sectorWords) w = 0;
  sector->sectorLast = -1;
}

RecordGoneTest RaiseGoneTest(const SpaceObject*) {
  return [](const void* record) { return ObjectIsGone(static_cast<const SpaceObject*>(record)); };
}

bool ObjectIsGone(const SpaceObject* object) {
  // A freed container keeps its children linked inside it, and a freed object its own `parent`:
  // the chain up from any of them reaches the queued root. Nesting is bounded, so the walk is.
  int32_t level = 0;
  for (const SpaceObject* o = object; o && level < kGoneSearchDepth; o = o->parent, ++level) {
    if (FreeIsDeferred(o)) return true;
  }
  return false;
}

void ObjDestroy(SpaceObject* object) {
  if (!object) return;
  NotifyObjectDestroyed(object);
  if (object->scriptValue.type >= kValueFirstOwning) ReleaseValue(&object->scriptValue);
  object->scriptValue.type = kValueNone;
  ObjFreeResources(object);
}

void DeleteObject(SpaceObject* object) {
  if (!object) return;
  CheckRealFreeAllowed("space object", object);
  const int32_t objClass = object->objClass;
  ObjDestroy(object);
  FreeObjectRecord(object, objClass);
}

void FreeAllObjects(UniverseBlock* universe) {
  if (!universe) return;
  const bool whole = universe == gUniverse;
  // Every object of the universe goes as a whole: the reset's frees are the real ones (another
  // universe's objects, a load's, were never the live game's).
  const RealFreesAllowedScope reset;
  if (whole) {
    // A free queued earlier in the stretch would otherwise reach an object freed here.
    FinishDeferredFreesNow();
    ObjBeginWholeUniverseFree();
    if (gHolders.active++ == 0) gHolders.built = false;
  }
  while (SpaceObject* first = ObjectListFirst(&universe->objects)) DeleteObject(first);
  if (whole) {
    ObjEndWholeUniverseFree();
    if (--gHolders.active == 0) gHolders = InstanceHolders{};
  }
  universe->player.Clear();
  // Every take record goes with its actors, engine take and cut, so none survives into the
  // engine's reset.
  if (HashTable* takes = universe->takeHash) {
    while (const uint32_t key = HashNextKey(takes, 0)) {
      auto* record = reinterpret_cast<ObjTakeRecord*>(HashGet(takes, key));
      if (record) {
        ObjTakeFree(record);
      }
      HashRemove(takes, key);  // a record whose key was changed under it still leaves the hash
    }
  }
}

void DestroyUniverse(UniverseBlock* universe) {
  if (!universe) return;
  FreeAllObjects(universe);
  if (universe->idHash) HashDestroy(universe->idHash);
  universe->idHash = nullptr;
  if (universe->takeHash) HashDestroy(universe->takeHash);
  universe->takeHash = nullptr;
  FreeTypes();
  ReleaseValue(&universe->scriptValue);
}

void ObjTakeStop(ObjTakeRecord* takeRecord, TakeActorFree freeActor) {
  if (!takeRecord) return;
  TakeRecord* take = takeRecord->take.Get();
  if (take && take->cutHandle != 0 && GetCutByHandle(take->cutHandle) && take->instances) {
    for (int32_t i = 0; i < take->instanceCount; ++i) {
      InstanceRecord* instance = take->instances[i].Get();
      if (instance && instance->scene) AddInstanceToScene(instance, instance->scene);
    }
    // An actor's release tells scripts, whose handlers may stop, free or restart this take: after
    // each the record, its take and their slot arrays are found again, and the stop ends where one
    // is gone or is another (the handler's own stop or free did the rest).
    const RecordRef<ObjTakeRecord> record(takeRecord);
    const RecordRef<TakeRecord> heldTake(take);
    const RecordRef<RecordRef<SpaceObject>> actors(takeRecord->actors);
    const RecordRef<RecordRef<InstanceRecord>> slots(take->instances);
    const uint32_t cutHandle = take->cutHandle;
    auto sameTake = [&] {
      return record && heldTake && takeRecord->take.Is(take) && take->cutHandle == cutHandle &&
             slots.Is(take->instances) && (actors.WasSet() ? actors.Is(takeRecord->actors) : !takeRecord->actors);
    };
    for (int32_t i = 0; i < take->instanceCount; ++i) {
      SpaceObject* actor = takeRecord->actors ? takeRecord->actors[i].Get() : nullptr;
      if (actor) {
        // The slot is emptied first, so a stop run by a handler does not free the actor's model too.
        takeRecord->actors[i].Clear();
        take->instances[i].Clear();
        if (freeActor) {
          freeActor(actor);
        } else {
          ObjReleaseReferences(actor, 0);
          DeleteObject(actor);
        }
        if (!sameTake()) return;
      } else if (InstanceRecord* instance = take->instances[i].Get()) {
        // A free wakes the tasks that wait on the instance.
        if (freeActor) {
          ScriptFreeInstance(instance);
        } else {
          FreeInstance(instance);
        }
        if (!sameTake()) return;
      }
      take->instances[i].Clear();
    }
    MemFreeIfSet(takeRecord->actors);
    takeRecord->actors = nullptr;
    TakeSlotsFree(take);
    if (freeActor) {
      ScriptFreeCut(GetCutByHandle(take->cutHandle));
    } else {
      J3D_FreeCut(GetCutByHandle(take->cutHandle));
    }
    take->cutHandle = 0;
  }
  ClearEffectInstances();
  if (take) take->state = 0;
}

bool NodeStartPathJob(ObjTakeRecord* takeRecord, const FixedVector* position, const int32_t* label, bool loop,
                      const FixedMatrix* path) {
  TakeRecord* take = takeRecord ? takeRecord->take.Get() : nullptr;
  CutRecord* cut = take ? GetCutByHandle(take->cutHandle) : nullptr;
  if (!cut) return false;
  if (position && path) {
    PathSetPosAndRot(cut, position, path);
  } else if (position) {
    cut->originPosition = *position;
    if (!(cut->originFlags & kCutOriginGiven)) CutOriginInit(cut);
  }
  int32_t from = 0, to = -1;
  bool labelled = false;
  if (label) {
    int32_t start = -1, end = -1;
    bool looped = false;
    if (FindAnimNoteRange(cut, *label, &start, &end, &looped)) {
      from = start;
      to = end;
      labelled = true;
      if (looped) loop = true;
    }
  }
  const SpaceObject* sector = takeRecord->sector.Get();
  const int32_t scriptId = sector ? static_cast<int32_t>(sector->scriptId) : 0;
  bool running = false;
  for (int32_t i = 0; i < take->instanceCount && take->instances; ++i) {
    SpaceObject* actor = takeRecord->actors ? takeRecord->actors[i].Get() : nullptr;
    if (actor && ObjectIsGone(actor)) continue;
    InstanceRecord* instance = actor ? actor->instance.Get() : take->instances[i].Get();
    // A model freed in this stretch (an actor's goes with it) is not started.
    if (!instance || InstIsFreeQueued(instance)) continue;
    if (loop) {
      instance->jobFlags |= kJobLoops;
    } else {
      instance->jobFlags &= ~kJobLoops;
    }
    instance->jobFlags |= kJobRangeAsGiven;
    // The instance keeps the label its range came from; a label the cut lacks plays the whole
    // cut and leaves none.
    if (labelled) {
      instance->label = *label;
      instance->flags3 |= kInst3Labelled;
    } else {
      instance->label = 0;
      instance->flags3 &= ~kInst3Labelled;
    }
    InstJobPlay(instance, i, cut, from, to, false);
    if (actor) {
      actor->flags |= kObjFlagCarried;
    } else {
      // The sector's script owns the take's own instances and hears their cut events.
      instance->ownerScriptId = scriptId;
      instance->scriptReceiver = scriptId;
    }
    if (!(instance->jobFlags & kJobEndReported)) running = true;
  }
  // The notes at the range start reach scripts, which may free the take, stop it or start it on
  // another cut: after each instance's notes the take is found again by its key, and the start
  // ends where it is gone or no longer plays this cut.
  // The take runs from here on: a handler that stops it leaves it stopped.
  if (running) take->state = kTakeRunning;
  const uint32_t key = takeRecord->key;
  const uint32_t cutHandle = take->cutHandle;
  for (int32_t i = 0;; ++i) {
    takeRecord = FindTakeById(key);
    take = takeRecord ? takeRecord->take.Get() : nullptr;
    if (!take || take->cutHandle != cutHandle || GetCutByHandle(cutHandle) != cut) return false;
    if (running && take->state != kTakeRunning) return false;  // a handler stopped it
    if (i >= take->instanceCount || !take->instances) break;
    SpaceObject* actor = takeRecord->actors ? takeRecord->actors[i].Get() : nullptr;
    if (actor && ObjectIsGone(actor)) continue;
    InstanceRecord* instance = actor ? actor->instance.Get() : take->instances[i].Get();
    if (instance && !InstIsFreeQueued(instance)) InstPathFindEvent(instance, from);
  }
  return running && take->state == kTakeRunning;
}

void ObjTakeFree(ObjTakeRecord* takeRecord) {
  if (!takeRecord) return;
  CheckRealFreeAllowed("universe take", takeRecord);
  if (const TakeRecord* take = takeRecord->take.Get(); take && take->cutHandle != 0) {
    // The stop's events may free the record themselves (a handler's SA_FreeTake).
    const RecordRef<ObjTakeRecord> record(takeRecord);
    ObjTakeStop(takeRecord);
    if (!record) return;
  }
  if (gUniverse && gUniverse->takeHash && HashGet(gUniverse->takeHash, takeRecord->key) ==
                                              reinterpret_cast<HashValue>(takeRecord)) {
    HashRemove(gUniverse->takeHash, takeRecord->key);
  }
  if (TakeRecord* take = takeRecord->take.Get()) J3D_TakeFree(take);
  // Actors still alive belong to the universe's lists; only the array is the record's.
  MemFreeIfSet(takeRecord->actors);
  MemFreeIfSet(takeRecord);
}

void ObjectsForgetScene(const SceneRecord* scene) {
  if (!scene || !gUniverse) return;
  for (SpaceObject* o = ObjectListFirst(&gUniverse->objects); o; o = ObjectListNext(o)) {
    if (o->objClass != kClassSector) continue;
    auto* sector = static_cast<SectorObject*>(o);
    for (RecordRef<SceneRecord>* held : {&sector->sceneA, &sector->sceneB, &sector->sceneC}) {
      if (held->Is(scene)) held->Clear();
    }
  }
}

void ObjectsForgetTake(TakeRecord* take) {
  if (!take || !gUniverse || !gUniverse->takeHash) return;
  for (uint32_t key = HashNextKey(gUniverse->takeHash, 0); key; key = HashNextKey(gUniverse->takeHash, key)) {
    auto* record = reinterpret_cast<ObjTakeRecord*>(HashGet(gUniverse->takeHash, key));
    if (record && record->take.Is(take)) record->take.Clear();
  }
}

void ObjectsForgetInstance(InstanceRecord* instance) {
  if (!instance || !gUniverse) return;
  if (gHolders.active > 0) {
    ForgetThroughHolders(instance);
    return;
  }
  ForgetIn(&gUniverse->objects, instance);
}

void SetObjectEventSink(ObjectEventSink sink) { gEventSink = sink; }

bool RaiseObjectEvent(EventRaise& raise, SpaceObject* object, const char* name, int32_t argCount, int32_t a, int32_t b,
                      int32_t c) {
  if (!object) return false;
  raise.Hold(object);
  if (object->scriptId == 0) return false;
  return SendEvent(raise, ObjectEvent{object, object->scriptId, name, argCount, {a, b, c}, 0, false});
}

bool RaiseObjectEventForResult(EventRaise& raise, SpaceObject* object, const char* name, uint32_t holderId,
                               int32_t argCount, int32_t a, int32_t b) {
  if (!object) return false;
  raise.Hold(object);
  if (object->scriptId == 0) return false;
  return SendEvent(raise, ObjectEvent{object, object->scriptId, name, argCount, {a, b, 0}, holderId, true});
}

bool ObjectScriptHasFunction(const SpaceObject* object, const char* name) {
  if (!object || object->scriptId == 0) return false;
  return gEventSink || ScriptMethodExists(gScriptEngine, static_cast<int32_t>(object->scriptId), name);
}

uint32_t ObjectEventCount() { return gEventCount; }

bool ObjectOutlivedEvents(const SpaceObject* object, uint32_t id, uint32_t events) {
  if (!object) return false;
  return gEventCount == events || (id != 0 && FindObjectById(gUniverse, id) == object);
}

InstanceRecord* InstanceOutlivingEvents(const SpaceObject* object, uint32_t events) {
  InstanceRecord* instance = object ? object->instance.Get() : nullptr;
  if (!instance || gEventCount == events) return instance;
  return GetInstanceByHandle(instance->handle) == instance ? instance : nullptr;
}

bool RaiseScriptIdEvent(EventRaise& raise, uint32_t scriptId, const char* name, int32_t argCount, int32_t a) {
  if (scriptId == 0) return false;
  return SendEvent(raise, ObjectEvent{nullptr, scriptId, name, argCount, {a, 0, 0}, 0, false});
}

bool RaiseGlobalEventForResult(EventRaise& raise, const char* name, int32_t argCount, const int32_t args[6]) {
  ObjectEvent e{nullptr, 0, name, argCount, {}, 0, true};
  for (int i = 0; i < 6; ++i) e.args[i] = args[i];
  return SendEvent(raise, e);
}
