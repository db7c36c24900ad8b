// What object destruction and the universe's removals need of the simulation, which owns the
// reference walks (simulation/object_removal.h): dropping what other objects and takes hold of an
// object that is being removed, the one index those releases share while the whole universe is
// freed, and releasing what an object owns before its record is cleared. The universe may not call
// up there, so it calls the operations below, and the game binds the simulation's walks behind
// them in its one wiring (app/game_wiring.cpp). The object accessors, the registry and object
// destruction call them. Neither frees the object's record.
#pragma once

#include <cstdint>

struct SpaceObject;

struct ObjectReferenceServices {
  void (*releaseReferences)(SpaceObject* object, int32_t keepOwners);
  void (*beginWholeUniverseFree)();
  void (*endWholeUniverseFree)();
  void (*freeResources)(SpaceObject* object);
};
// A null table, or a null entry, leaves the operation to its default below.
void SetObjectReferenceServices(const ObjectReferenceServices* services);
const ObjectReferenceServices& GetObjectReferenceServices();

// Clears every reference to the object in the universe; dependants lose the link and are told or
// removed. keepOwners = 1 keeps shooters and launchers (the object only changes container).
// Unbound, nothing is released.
void ObjReleaseReferences(SpaceObject* object, int32_t keepOwners = 0);
// Between the two, every object of the universe is being freed: the releases may find the
// references through one index of the universe instead of one walk each. Unbound, nothing.
void ObjBeginWholeUniverseFree();
void ObjEndWholeUniverseFree();
// Releases what the object owns, unlinks it and clears its common record. Unbound, only what the
// universe model keeps itself goes (the tasks waiting on it are woken; its children, deleted
// deepest first; its name, effects, player link, docking places, extension, id and list link)
// before the record is cleared; its tractor beam, its models (the scene engine frees them at its
// end) and the references others hold to it stay.
void ObjFreeResources(SpaceObject* object);
