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

// Frees the object at once when no stretch of deferred frees is held; otherwise marks it removed, drops what refers
// to it, takes its id out of the id hash and queues it. An object already queued stays queued once,
// and one whose resources are being released meanwhile is left to that release.
void FreeObjectForScript(SpaceObject* object);
int32_t QueuedObjectCount();
// SA_FreeTake: inside a stretch of deferred frees the take record leaves the take hash at once,
// and its actors are freed as a script's free of each (they leave the ids and the walks at once);
// the record goes (with its engine take and cut) when the stretch ends. Otherwise now.
void FreeObjTakeForScript(ObjTakeRecord* takeRecord);
bool ObjectIsQueuedForFree(const SpaceObject* object);
// Takes an object whose resources are released by other means out of the queue.
void DropQueuedObject(SpaceObject* object);

// Holds the guard for a scope.
struct UniverseGuardScope {
  UniverseGuardScope() { UniverseGuardEnter(); }
  ~UniverseGuardScope() { UniverseGuardLeave(); }
  UniverseGuardScope(const UniverseGuardScope&) = delete;
  UniverseGuardScope& operator=(const UniverseGuardScope&) = delete;
};
