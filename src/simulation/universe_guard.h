// The universe guard and the deferred free of objects that scripts release. While a frame step,
// a release pass or a script command runs, somebody may hold pointers into the object lists, so
// an object freed by a script is only marked, made unreachable by id and queued with the other
// deferred frees (core/deferred_frees.h); the guard is such a stretch, and the queue is finished
// when the outermost stretch (the guard, the frame, a native call) ends. Called by the frame step, the command dispatcher, the
// game loop and the object-life commands.
#pragma once

#include <cstdint>

struct SpaceObject;
struct ObjTakeRecord;

void UniverseGuardEnter();
// Ends one hold; the outermost end of all stretches frees every queued object.
void UniverseGuardLeave();
int32_t UniverseGuardDepth();

// Frees the object at once when no stretch of deferred frees is held; otherwise it and everything
// inside it are gone at once: marked removed, out of the id hash, the object out of its list (its
// own link words kept), their models out of their scenes, and what refers to any of them dropped;
// the object is queued for the real free. An object already gone (queued, or inside a queued
// container) stays queued once, and one whose resources are being released meanwhile is left to
// that release.
void FreeObjectForScript(SpaceObject* object);
// Frees a missile whose launch was taken back once scripts could reach it, as a script's free
// does: gone at once for every search, step and script; its memory waits for the stretch's end.
// The missile launch reaches it through its services (universe/missile_services.h).
void FreeTakenBackMissile(SpaceObject* missile);
int32_t QueuedObjectCount();
// SA_FreeTake: inside a stretch of deferred frees the take record and its engine take leave their
// tables and the take is stopped at once, as a restart on another cut stops it: its actors and
// models are freed as a script's free of each, its cut leaves the cut table and the effect
// instances go; only the records' memory waits for the end of the stretch. Otherwise all now.
void FreeObjTakeForScript(ObjTakeRecord* takeRecord);
// The object, or a container it lies in, was freed in this stretch: it is gone (ObjectIsGone).
bool ObjectIsQueuedForFree(const SpaceObject* object);
// The object itself is a queued free's root: it already left its list.
bool ObjectLeftItsList(const SpaceObject* object);
// Takes an object whose resources are released by other means out of the queue.
void DropQueuedObject(SpaceObject* object);

// Holds the guard for a scope.
struct UniverseGuardScope {
  UniverseGuardScope() { UniverseGuardEnter(); }
  ~UniverseGuardScope() { UniverseGuardLeave(); }
  UniverseGuardScope(const UniverseGuardScope&) = delete;
  UniverseGuardScope& operator=(const UniverseGuardScope&) = delete;
};
