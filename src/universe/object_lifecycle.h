// The life of a space object: initialisation by class, creation with an id in the universe's
// top-level list, sectors, destruction in resource order, emptying and tearing down the
// universe, and the take records that play cuts on objects. The script natives, the save
// reader, the game loop and the shutdown call it. Records are allocated by the caller (or by
// `AllocObjectRecord`); these operations fill, link, unlink and clear them.
#pragma once

#include <cstdint>

#include "core/fixed_math.h"
#include "core/record_ref.h"
#include "script/event_raise.h"

struct SpaceObject;
struct SectorObject;
struct UniverseBlock;
struct InstanceRecord;
struct TakeRecord;
struct SceneRecord;

// A type word: class in bits 16..23, signed 16-bit subtype in bits 0..15.
constexpr uint32_t MakeTypeWord(int32_t objClass, int32_t subtype) {
  return (static_cast<uint32_t>(objClass & 0xFF) << 16) | (static_cast<uint32_t>(subtype) & 0xFFFF);
}

// The universe's record of a cut played on objects: slot i of `actors` is the object the cut
// made for its instance slot i, or null.
struct ObjTakeRecord {
  uint32_t key;  // in the universe's takeHash
  // The engine's take and the objects it made; a script may free the take or any actor while
  // the record lives, and a freed one reads as none.
  RecordRef<TakeRecord> take;
  RecordRef<SpaceObject>* actors;  // owned; one entry per instance slot of the take, or null
  RecordRef<SpaceObject> sector;  // a script may free the sector while the take lives on
  int32_t value;
};

void InitObject(SpaceObject* object, int16_t objClass, int16_t subtype);

// A zero-filled record large enough for the class (the longer sector record for class 1); null
// when memory runs out. Freed with `FreeObjectRecord`, which is given the class the record was
// allocated for.
SpaceObject* AllocObjectRecord(int32_t objClass);
void FreeObjectRecord(SpaceObject* object, int32_t objClass);
// A zero-filled class extension of the class's size: null for a class without one, or when memory
// runs out. Freed with `FreeObjectExtension` (null does nothing). Records and extensions come
// from blocks of their own size, so the objects a sector makes in a row lie side by side for the
// frame step's walks.
void* AllocObjectExtension(uint16_t objClass);
void FreeObjectExtension(void* ext);

// A record allocated for the class and created with the type; null, with nothing left behind,
// when memory runs out or the type is a sector's.
SpaceObject* NewObject(int32_t objClass, int32_t subtype);

// Initialises, links at the tail of the top-level list and gives the object a new id. A common
// record cannot hold a sector: a sector type word is refused (null, record untouched).
SpaceObject* CreateObject(SpaceObject* object, uint32_t typeWord);
// The sector record's form; any other class is refused and the record left untouched.
void CreateSector(SectorObject* sector, uint32_t typeWord);
// A script freed the object, or a container it lies in, while a stretch of deferred frees runs:
// it left its list, the id hash and its scene at once, and only its memory waits for the end of
// the stretch. Such an object is gone for every search, step and raiser, and nothing moves, links,
// attaches or starts it again (that would write through link words that are out of date, or bring
// it back).
bool ObjectIsGone(const SpaceObject* object);
// Releases what the object holds and unlinks it; the record stays allocated.
void ObjDestroy(SpaceObject* object);
// `ObjDestroy` and the free of a record from `AllocObjectRecord`.
void DeleteObject(SpaceObject* object);
// Frees the docking-place table of a dock, factory or ship; other objects have none.
void ObjFreeDockSlots(SpaceObject* object);
// The stretches of an object's release that are the universe model's own, in the release's order:
// the tasks waiting on it (and on a ship's turrets) woken as for a gone object; its children
// deleted, each as a whole deletion when `whole` (the object is freed for real), deepest first;
// and, last, its docking places and extension, its id entry and its list link, before its common
// record is cleared.
void ObjWakeWaitingTasks(SpaceObject* object);
void ObjDeleteChildren(SpaceObject* object, bool whole);
void ObjFreeOwnRecord(SpaceObject* object);

// Stops the take: its actors, its own instances and its cut go. The take's own free (at the end
// of a stretch, in a reset, or outside any stretch) frees them at once; a restart on another cut
// inside a stretch passes the script's object free, and then every one of them goes the way a
// script's free goes (gone for scripts at once, its memory kept until the stretch ends), since
// the frame's walks may stand on them.
using TakeActorFree = void (*)(SpaceObject* actor);
void ObjTakeStop(ObjTakeRecord* takeRecord, TakeActorFree freeActor = nullptr);
void ObjTakeFree(ObjTakeRecord* takeRecord);
// Plays the take's cut on its instances (or on the objects made for its slots), over the note
// range of `label` when the cut has one, from the given origin (on `path` when given). True while
// one of them has not finished; the take then counts as running.
bool NodeStartPathJob(ObjTakeRecord* takeRecord, const FixedVector* position, const int32_t* label, bool loop,
                      const FixedMatrix* path);

// The universe's freed-instance hook: an object whose instance, shown instance or carrier node
// is freed under it loses that pointer.
void ObjectsForgetInstance(InstanceRecord* instance);
// A sector whose scene a script freed shows none.
void ObjectsForgetScene(const SceneRecord* scene);
// A take record whose engine take a script freed keeps none.
void ObjectsForgetTake(TakeRecord* take);

// One script event as it leaves the universe: to the object's script (object set), or to a
// script id alone (object null, as for the game's global script).
struct ObjectEvent {
  SpaceObject* object;
  uint32_t scriptId;
  const char* name;
  int32_t argCount;
  int32_t args[6];
  uint32_t resultHolder;  // non-zero: the integer answer is kept as the value of this object id
  bool forResult;         // the answer is kept (as the universe block's value for holder 0)
};

// Object events go to the object's script, on the universe's module, only when it has a script
// id. Each is raised inside the raise of its site (script/event_raise.h), which names the object
// too: an object, or any record the raise names, that is gone gets no event. True when the event
// was raised. Tests may watch them; null restores the script call. A sink is reached inside the
// raise as the script is, so the raise's check and its watcher apply whichever way it goes.
using ObjectEventSink = void (*)(const ObjectEvent& event);
void SetObjectEventSink(ObjectEventSink sink);
bool RaiseObjectEvent(EventRaise& raise, SpaceObject* object, const char* name, int32_t argCount, int32_t a = 0,
                      int32_t b = 0, int32_t c = 0);
// The same, with the script's integer answer kept as the event value of the object `holderId`
// (read back from that object's script value once the call returns).
bool RaiseObjectEventForResult(EventRaise& raise, SpaceObject* object, const char* name, uint32_t holderId,
                               int32_t argCount, int32_t a = 0, int32_t b = 0);
// Whether the object's script has a function of that name; every event reaches a sink a test
// installed, so with one the answer is yes whenever the object has a script.
bool ObjectScriptHasFunction(const SpaceObject* object, const char* name);
// An event to the game's global script object (id 0) with up to six arguments; its integer answer
// is kept as the universe block's script value.
bool RaiseGlobalEventForResult(EventRaise& raise, const char* name, int32_t argCount, const int32_t args[6]);
// An event to a script id that is not an object's (150, the game's script), with at most one
// argument.
bool RaiseScriptIdEvent(EventRaise& raise, uint32_t scriptId, const char* name, int32_t argCount = 0, int32_t a = 0);
// How many object and script-id events have been raised so far (wrapping): a walk that keeps its
// own view of a list compares it before and after a step to learn whether script code ran.
uint32_t ObjectEventCount();

// A raiser that goes on after its events finds its records again before it touches them: with
// `events` the count taken before them, the object is still there when no event ran since or its
// id still names this very record (a handler's free takes the id away at once), and its instance
// is the one it still holds when no event ran or the engine still knows it by its handle; null
// when it is gone.
bool ObjectOutlivedEvents(const SpaceObject* object, uint32_t id, uint32_t events);
InstanceRecord* InstanceOutlivingEvents(const SpaceObject* object, uint32_t events);
