// Object removal: dropping what other objects and takes hold of an object that is being removed,
// releasing what an object owns before its record is cleared, moving an object into a container,
// and the hook through which the cockpits forget a removed object. The simulation, the commands
// and the script's frees call it here; the universe model reaches the releases through the
// services the game binds (universe/object_references.h). Neither release frees the object's
// record.
#pragma once

#include <cstddef>
#include <cstdint>

struct SpaceObject;

// Clears every reference to the object in the universe, in one walk over the top-level list and
// the children of every container. Dependants (objects whose `linkedObject` it is) lose the link;
// one with a script is told "SelfDestruct" (19, 0) once the walk is done, one without is marked
// removed and released the same way, as are its own dependants. keepOwners = 1 keeps shooters and
// launchers (the object only changes container).
void ReleaseObjectReferences(SpaceObject* object, int32_t keepOwners = 0);
// The same for several objects leaving together (a freed container and everything inside it), in
// one walk: each reference to any of them is cleared, and the events go out once it is done.
void ReleaseReferencesToAll(SpaceObject* const* objects, size_t count);
// Between the two, every object of the universe is being freed (FreeAllObjects): the releases
// find the references to each object through one index of the universe instead of one walk each,
// with the same effects and events.
void BeginWholeUniverseFree();
void EndWholeUniverseFree();
// Clears the references `object` and the objects inside it hold to `removed`.
void ClearReferencesTo(SpaceObject* object, SpaceObject* removed, int32_t keepOwners);
// In order: tractor link, a sector's scene effects, the waiting tasks (woken with 8), the children
// (each deleted, deepest first), the name, the instance and lights, the player link, the
// references, the extension, the id, the list link; then the common record is cleared.
void FreeObjectResources(SpaceObject* object);
// True while the object's resources are being released; it must not be freed again meanwhile.
bool ObjectIsBeingFreed(const SpaceObject* object);

// 1 when the object now lies in the container; 0 when the container holds no objects, may not
// hold it (it is the object or lies inside it, or the nesting would grow too deep), or when a
// laser finds every laser place of a ship taken. A capturing ship container is woken only by a
// move that happened.
int32_t MoveObjectIntoContainer(SpaceObject* container, SpaceObject* object);

// The cockpits' forgetting of a removed object; the cockpit module registers it, and without it
// (no cockpits) nothing is told.
using ObjectForgetHook = void (*)(const SpaceObject* object);
void SetCockpitsForgetHook(ObjectForgetHook hook);
ObjectForgetHook GetCockpitsForgetHook();
