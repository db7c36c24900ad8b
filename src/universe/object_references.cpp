// The universe's side of the reference releases: the table the game binds the simulation's walks
// into, and the operations the universe calls through it, with what each does while nothing is
// bound. Called by object destruction, the registry and the object accessors; never walks the
// references itself.
#include "universe/object_references.h"

#include "core/deferred_frees.h"
#include "universe/object_effects.h"
#include "universe/object_lifecycle.h"
#include "universe/type_access.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

namespace {

ObjectReferenceServices gServices{};

// What the universe model keeps of an object itself, for a program that binds no simulation: the
// same order as the full release, without the tractor beams, the models and the references.
void FreeOwnResources(SpaceObject* o) {
  ObjWakeWaitingTasks(o);
  ObjDeleteChildren(o, RealFreesAllowedNow());
  ObjFreeName(o);
  RemoveObjectEffects(o);
  if (gUniverse && gUniverse->player.Is(o)) gUniverse->player.Clear();
  ObjFreeOwnRecord(o);
}

}  // namespace

void SetObjectReferenceServices(const ObjectReferenceServices* services) {
  gServices = services ? *services : ObjectReferenceServices{};
}

const ObjectReferenceServices& GetObjectReferenceServices() { return gServices; }

void ObjReleaseReferences(SpaceObject* object, int32_t keepOwners) {
  if (gServices.releaseReferences) gServices.releaseReferences(object, keepOwners);
}

void ObjBeginWholeUniverseFree() {
  if (gServices.beginWholeUniverseFree) gServices.beginWholeUniverseFree();
}

void ObjEndWholeUniverseFree() {
  if (gServices.endWholeUniverseFree) gServices.endWholeUniverseFree();
}

void ObjFreeResources(SpaceObject* object) {
  if (!object) return;
  if (gServices.freeResources) {
    gServices.freeResources(object);
  } else {
    FreeOwnResources(object);
  }
}
