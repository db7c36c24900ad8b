// Object removal: clearing every reference to an object that leaves the universe (or only changes
// container), releasing its dependants, releasing what an object owns before its record goes, and
// moving an object into a container. Called by object destruction, kills, the deferred free, the
// universe model's removals and the container commands. No script runs while a walk is under
// way: the events a removal causes are raised after every reference is cleared, under the
// universe guard, so a handler that frees objects only queues them.
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/deferred_frees.h"
#include "core/memory.h"
#include "core/record_ref.h"
#include "script/tasks.h"
#include "scene/instance_tree.h"
#include "scene/take_records.h"
#include "simulation/object_removal.h"
#include "simulation/order_modes.h"
#include "simulation/tractor_beams.h"
#include "simulation/universe_guard.h"
#include "simulation/weapons.h"
#include "universe/object_detail.h"
#include "universe/object_effects.h"
#include "universe/object_lifecycle.h"
#include "universe/object_placement.h"
#include "universe/ship_nodes.h"
#include "universe/type_access.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

namespace {

constexpr RaiseSite kDependantRaise{"reference release: SelfDestruct of a dependant",
                                    "nothing taken before the raise is used after it; each dependant is found "
                                    "again by its reference, and one being freed is passed over"};
constexpr int32_t kSelfDestructLinkGone = 19;
constexpr int32_t kWakeDone = 1;

ObjectForgetHook gCockpitsForget = nullptr;
std::vector<const SpaceObject*> gBeingFreed;

// The objects leaving in one release: the one asked for and its scriptless dependants, each with
// whether references from shots and missiles to it (shooters, launchers) stay. A removal that
// lists what it is asked about (`asked`) holds nothing: passed to ClearObjectReferences it
// changes no reference and collects every object the referrer points at.
struct Removal {
  std::unordered_map<const SpaceObject*, bool> keepOwners;
  std::vector<SpaceObject*> order;
  std::vector<const SpaceObject*>* asked = nullptr;

  bool Has(const SpaceObject* o) const {
    if (asked && o) asked->push_back(o);
    return o && keepOwners.count(o) != 0;
  }
  bool ClearsOwner(const SpaceObject* o) const {
    if (asked && o) asked->push_back(o);
    auto it = o ? keepOwners.find(o) : keepOwners.end();
    return it != keepOwners.end() && !it->second;
  }
  void Add(SpaceObject* o, bool keep) {
    if (keepOwners.emplace(o, keep).second) order.push_back(o);
  }
};

// What the walk found to tell afterwards, in walk order.
struct PendingEvents {
  std::vector<SpaceObject*> selfDestruct;
  std::vector<SpaceObject*> tractorReleased;
};

void ClearIf(RecordRef<SpaceObject>& field, const Removal& removal) {
  if (removal.Has(field.Get())) field.Clear();
}

// Every object of the universe, each container's children right after it, without recursion.
template <typename Visit>
void WalkUniverse(Visit visit) {
  if (!gUniverse) return;
  std::vector<SpaceObject*> resume;  // the next sibling to go on with after a child list
  SpaceObject* o = ObjectListFirst(&gUniverse->objects);
  while (o || !resume.empty()) {
    if (!o) {
      o = resume.back();
      resume.pop_back();
      continue;
    }
    SpaceObject* next = ObjectListNext(o);
    visit(o);
    ListHead* children = ObjectChildren(o);
    SpaceObject* first = children ? ObjectListFirst(children) : nullptr;
    if (first) {
      if (next) resume.push_back(next);
      o = first;
    } else {
      o = next;
    }
  }
}

// The references of one object, by its class.
void ClearObjectReferences(SpaceObject* o, const Removal& removal, PendingEvents* pending) {
  if (removal.Has(o->carrier.Get())) {
    o->carrier.Clear();
    o->carrierNode = nullptr;
    o->flags &= ~kObjFlagCarried;
  }
  if (removal.Has(o->tractorTarget.Get()) || removal.Has(o->tractorAux.Get())) {
    ReleaseTractorLinks(o, &pending->tractorReleased);
  }
  if (!o->ext) return;
  switch (o->objClass) {
    case kClassBullet: {
      auto* bullet = static_cast<BulletExt*>(o->ext);
      if (removal.ClearsOwner(bullet->shooter.Get())) bullet->shooter.Clear();
      ClearIf(bullet->firedBy, removal);
      ClearIf(bullet->hitObject, removal);
      ClearIf(bullet->laser, removal);
      break;
    }
    case kClassFactory: ClearIf(static_cast<FactoryExt*>(o->ext)->linkedFactory, removal); break;
    case kClassShip: {
      auto* ship = static_cast<ShipExt*>(o->ext);
      ClearIf(ship->commandObject, removal);
      int32_t kept = 0;
      const int32_t count = ship->threatCount < 0 ? 0 : std::min(ship->threatCount, kShipThreatCapacity);
      for (int32_t i = 0; i < count; ++i) {
        if (removal.Has(ship->threats[i].Get())) continue;
        ship->threats[kept] = ship->threats[i];
        ship->threatDistances[kept] = ship->threatDistances[i];
        ++kept;
      }
      for (int32_t i = kept; i < count; ++i) ship->threats[i].Clear();
      ship->threatCount = kept;
      for (TurretRow& row : ship->turrets) ClearIf(row.targetObject, removal);
      break;
    }
    case kClassLaser: ClearIf(static_cast<LaserExt*>(o->ext)->currentShot, removal); break;
    case kClassMissile: {
      auto* missile = static_cast<MissileExt*>(o->ext);
      if (removal.ClearsOwner(missile->launcher.Get())) missile->launcher.Clear();
      ClearIf(missile->target, removal);
      break;
    }
    case kClassGate:
      for (RecordRef<SpaceObject>& ship : static_cast<GateExt*>(o->ext)->slotShips) ClearIf(ship, removal);
      break;
    case kClassCamera: {
      auto* camera = static_cast<CameraExt*>(o->ext);
      ClearIf(camera->followedObject, removal);
      ClearIf(camera->defaultTarget, removal);
      break;
    }
    default: break;
  }
}

void TellDependants(const std::vector<SpaceObject*>& dependants) {
  if (dependants.empty()) return;
  UniverseGuardScope guard;
  // A handler may free a dependant still to be told at once (a take it ends deletes its actors),
  // and a record made meanwhile may take its place: each is named by its block before any is told.
  std::vector<RecordRef<SpaceObject>> named(dependants.size());
  for (size_t k = 0; k < dependants.size(); ++k) named[k].Set(dependants[k]);
  for (const RecordRef<SpaceObject>& ref : named) {
    SpaceObject* o = ref.Get();
    if (!o || ObjectIsBeingFreed(o)) continue;
    // A dependant freed meanwhile is not told: its raise names it and refuses.
    EventRaise raise(kDependantRaise);
    RaiseObjectEvent(raise, o, "SelfDestruct", 2, kSelfDestructLinkGone, 0);
  }
}

void ForgetInTakes(const Removal& removal) {
  HashTable* takes = gUniverse ? gUniverse->takeHash : nullptr;
  if (!takes) return;
  for (uint32_t key = HashNextKey(takes, 0); key; key = HashNextKey(takes, key)) {
    auto* record = reinterpret_cast<ObjTakeRecord*>(HashGet(takes, key));
    const TakeRecord* take = record ? record->take.Get() : nullptr;
    if (!take || !record->actors) continue;
    for (int32_t i = 0; i < take->instanceCount; ++i) {
      if (removal.Has(record->actors[i].Get())) record->actors[i].Clear();
    }
  }
}

void LeaveOwnersOf(SpaceObject* removed) {
  if (gCockpitsForget) gCockpitsForget(removed);
  if (removed->objClass == kClassLaser && removed->ext && removed->parent &&
      removed->parent->objClass == kClassShip) {
    ShipSetGunNodeFlag(static_cast<LaserExt*>(removed->ext)->laserSlot, removed->parent, false);
  }
  RemoveObjectEffects(removed);
}

// While the whole universe is freed, every object would otherwise walk the universe (and every
// take) for the references to it: the walks grow with the square of the objects. Instead one
// walk notes, for every object, which objects and take slots point at it; each release then
// visits only those, in walk order, and does to them exactly what the walk would. The note only
// ever holds more than the truth as long as no script or module code runs (references are only
// cleared meanwhile, and each visit looks at the fields themselves), so it is made afresh once
// an event or a module wake has run since it was made.
struct ReferenceIndex {
  int32_t active = 0;  // nested whole-universe frees
  bool built = false;
  uint32_t events = 0;
  uint32_t resumes = 0;
  std::unordered_map<const SpaceObject*, uint32_t> position;  // walk order of the live objects
  std::unordered_map<const SpaceObject*, std::vector<SpaceObject*>> referrers;
  std::unordered_map<const SpaceObject*, std::vector<std::pair<ObjTakeRecord*, int32_t>>> takeSlots;
};
ReferenceIndex gIndex;

bool IndexCurrent() {
  return gIndex.built && gIndex.events == ObjectEventCount() && gIndex.resumes == ModuleResumeCount();
}

void BuildIndex() {
  gIndex.position.clear();
  gIndex.referrers.clear();
  gIndex.takeSlots.clear();
  std::vector<const SpaceObject*> targets;
  Removal asking;
  asking.asked = &targets;
  PendingEvents none;
  uint32_t next = 0;
  WalkUniverse([&](SpaceObject* o) {
    gIndex.position[o] = next++;
    targets.clear();
    if (SpaceObject* linked = o->linkedObject.Get()) targets.push_back(linked);
    ClearObjectReferences(o, asking, &none);
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    for (const SpaceObject* target : targets) gIndex.referrers[target].push_back(o);
  });
  if (HashTable* takes = gUniverse ? gUniverse->takeHash : nullptr) {
    for (uint32_t key = HashNextKey(takes, 0); key; key = HashNextKey(takes, key)) {
      auto* record = reinterpret_cast<ObjTakeRecord*>(HashGet(takes, key));
      const TakeRecord* take = record ? record->take.Get() : nullptr;
      if (!take || !record->actors) continue;
      for (int32_t i = 0; i < take->instanceCount; ++i) {
        if (const SpaceObject* actor = record->actors[i].Get()) gIndex.takeSlots[actor].emplace_back(record, i);
      }
    }
  }
  gIndex.events = ObjectEventCount();
  gIndex.resumes = ModuleResumeCount();
  gIndex.built = true;
}

// The live objects that pointed at `target` when the index was made, in walk order.
const std::vector<SpaceObject*>* ReferrersOf(const SpaceObject* target) {
  auto found = gIndex.referrers.find(target);
  return found == gIndex.referrers.end() ? nullptr : &found->second;
}

bool IndexedAlive(const SpaceObject* o) { return gIndex.position.count(o) != 0; }

// The walk's two passes over the objects that may refer to one of the removal's objects.
void ClearIndexedReferences(Removal* removal, PendingEvents* pending) {
  for (size_t i = 0; i < removal->order.size(); ++i) {
    const SpaceObject* target = removal->order[i];
    const std::vector<SpaceObject*>* referrers = ReferrersOf(target);
    if (!referrers) continue;
    for (SpaceObject* dependant : *referrers) {
      if (!IndexedAlive(dependant) || !dependant->linkedObject.Is(target) || dependant->scriptId != 0 ||
          (dependant->flags & kObjFlagRemoving) || removal->Has(dependant)) {
        continue;
      }
      dependant->flags |= kObjFlagRemoving;
      removal->Add(dependant, false);
    }
  }
  std::vector<std::pair<uint32_t, SpaceObject*>> visits;
  for (const SpaceObject* target : removal->order) {
    const std::vector<SpaceObject*>* referrers = ReferrersOf(target);
    if (!referrers) continue;
    for (SpaceObject* o : *referrers) {
      auto at = gIndex.position.find(o);
      if (at != gIndex.position.end()) visits.emplace_back(at->second, o);
    }
  }
  std::sort(visits.begin(), visits.end());
  visits.erase(std::unique(visits.begin(), visits.end()), visits.end());
  for (const auto& visit : visits) {
    SpaceObject* o = visit.second;
    ClearObjectReferences(o, *removal, pending);
    if (!removal->Has(o->linkedObject.Get())) continue;
    o->linkedObject.Clear();
    if (o->scriptId != 0) pending->selfDestruct.push_back(o);
  }
  for (const SpaceObject* target : removal->order) {
    auto found = gIndex.takeSlots.find(target);
    if (found == gIndex.takeSlots.end()) continue;
    for (const auto& [record, slot] : found->second) {
      const TakeRecord* take = record->take.Get();
      if (record->actors && take && slot < take->instanceCount && record->actors[slot].Is(target)) {
        record->actors[slot].Clear();
      }
    }
  }
}

void ClearWalkedReferences(Removal* removal, PendingEvents* pending) {
  // Scriptless dependants leave with what they depend on, however long the chain: found through
  // one index of the links instead of one walk (or one stack frame) per link.
  std::unordered_map<const SpaceObject*, std::vector<SpaceObject*>> scriptless;
  WalkUniverse([&](SpaceObject* o) {
    SpaceObject* linked = o->linkedObject.Get();
    if (linked && o->scriptId == 0 && !(o->flags & kObjFlagRemoving)) {
      scriptless[linked].push_back(o);
    }
  });
  for (size_t i = 0; i < removal->order.size(); ++i) {
    auto found = scriptless.find(removal->order[i]);
    if (found == scriptless.end()) continue;
    for (SpaceObject* dependant : found->second) {
      if (removal->Has(dependant)) continue;
      dependant->flags |= kObjFlagRemoving;
      removal->Add(dependant, false);
    }
  }
  WalkUniverse([&](SpaceObject* o) {
    ClearObjectReferences(o, *removal, pending);
    if (!removal->Has(o->linkedObject.Get())) return;
    o->linkedObject.Clear();
    if (o->scriptId != 0) pending->selfDestruct.push_back(o);
  });
  ForgetInTakes(*removal);
}

void Release(Removal* removal) {
  PendingEvents pending;
  if (gIndex.active > 0) {
    if (!IndexCurrent()) BuildIndex();
    ClearIndexedReferences(removal, &pending);
  } else {
    ClearWalkedReferences(removal, &pending);
  }
  for (SpaceObject* removed : removal->order) LeaveOwnersOf(removed);

  TellTractorReleased(pending.tractorReleased);
  TellDependants(pending.selfDestruct);
}

// Frees the instances an object owns, in order, each once: one that is an earlier one or lies in
// the tree of another goes with that one (a shot's light hung under the shot; a damaged save may
// name one instance twice or hang one under another). Decided before anything is freed, while
// the trees can still be walked.
void FreeOwnedInstances(InstanceRecord* const (&owned)[3]) {
  bool separate[3] = {};
  for (size_t k = 0; k < 3; ++k) {
    separate[k] = owned[k] != nullptr;
    for (size_t other = 0; other < 3 && separate[k]; ++other) {
      if (other == k || !owned[other]) continue;
      // The same instance twice is freed at its first place; one below another goes with it.
      if (InstanceInTree(owned[other], owned[k]) && (owned[other] != owned[k] || other < k)) separate[k] = false;
    }
  }
  for (size_t k = 0; k < 3; ++k) {
    if (separate[k]) FreeInstance(owned[k]);
  }
}

void FreeInstances(SpaceObject* o) {
  InstanceRecord* owned[3] = {o->instance.Get(), nullptr, nullptr};
  o->instance = nullptr;
  o->shownInstance.Clear();
  if (o->ext && o->objClass == kClassBullet) {
    auto* bullet = static_cast<BulletExt*>(o->ext);
    owned[1] = bullet->attachedInstance.Get();
    bullet->attachedInstance.Clear();
  } else if (o->ext && o->objClass == kClassSun) {
    auto* sun = static_cast<SunExt*>(o->ext);
    owned[1] = sun->lightA.Get();
    owned[2] = sun->lightB.Get();
    sun->lightA.Clear();
    sun->lightB.Clear();
  } else if (o->ext && o->objClass == kClassPlanet) {
    auto* planet = static_cast<PlanetExt*>(o->ext);
    owned[1] = planet->light.Get();
    planet->light.Clear();
  }
  FreeOwnedInstances(owned);
}

int32_t LaserPlaces(const SpaceObject* ship) {
  const ComponentEntry* entry = FindEntry12ById(kComponentKindLaser, ObjGetTypeBodyId(ship));
  return entry ? entry->pointCount : 0;
}

int32_t LasersIn(SpaceObject* ship) {
  int32_t n = 0;
  for (SpaceObject* o = ObjectListFirst(ObjectChildren(ship)); o; o = ObjectListNext(o)) {
    if (o->objClass == kClassLaser) ++n;
  }
  return n;
}

}  // namespace

void BeginWholeUniverseFree() {
  if (gIndex.active++ == 0) gIndex.built = false;
}

void EndWholeUniverseFree() {
  if (gIndex.active > 0 && --gIndex.active == 0) gIndex = ReferenceIndex{};
}

void SetCockpitsForgetHook(ObjectForgetHook hook) { gCockpitsForget = hook; }
ObjectForgetHook GetCockpitsForgetHook() { return gCockpitsForget; }

bool ObjectIsBeingFreed(const SpaceObject* object) {
  for (const SpaceObject* o : gBeingFreed) {
    if (o == object) return true;
  }
  return false;
}

void ReleaseObjectReferences(SpaceObject* object, int32_t keepOwners) {
  if (!object || !gUniverse) return;
  Removal removal;
  removal.Add(object, keepOwners != 0);
  Release(&removal);
}

void ReleaseReferencesToAll(SpaceObject* const* objects, size_t count) {
  if (!objects || !gUniverse) return;
  Removal removal;
  for (size_t k = 0; k < count; ++k) {
    if (objects[k]) removal.Add(objects[k], false);
  }
  if (!removal.order.empty()) Release(&removal);
}

void ClearReferencesTo(SpaceObject* object, SpaceObject* removed, int32_t keepOwners) {
  if (!object || !removed) return;
  Removal removal;
  removal.Add(removed, keepOwners != 0);
  PendingEvents pending;
  std::vector<SpaceObject*> stack{object};
  while (!stack.empty()) {
    SpaceObject* o = stack.back();
    stack.pop_back();
    ClearObjectReferences(o, removal, &pending);
    for (SpaceObject* child = ObjectListFirst(ObjectChildren(o)); child; child = ObjectListNext(child)) {
      stack.push_back(child);
    }
  }
  TellTractorReleased(pending.tractorReleased);
}

void FreeObjectResources(SpaceObject* object) {
  if (!object) return;
  SpaceObject* o = object;
  // An object freed for real (outside every stretch, by the finishing pass or by a reset) frees its
  // children and its models for real too, as parts of a whole; the guard below opens a stretch only
  // for what the handlers of its releases free. Freed inside a stretch, they are queued with it.
  const bool whole = RealFreesAllowedNow();
  // Objects the release's handlers free are freed once this one is gone, not in its middle.
  UniverseGuardScope guard;
  // An object a script freed left its list then, and its link words and container are out of date
  // by now: its own unlink below must change nothing, and nothing is read through `parent`.
  if (ObjectLeftItsList(o)) {
    ListSelfLink(&o->link);
    o->parent = nullptr;
  }
  DropQueuedObject(o);
  gBeingFreed.push_back(o);
  ForgetFreedLaser(o);

  ReleaseTractorBeam(o);
  if (o->objClass == kClassSector) {
    auto* sector = static_cast<SectorObject*>(o);
    RemoveSceneEffectInstances(sector->sceneA.Get());
    RemoveSceneEffectInstances(sector->sceneB.Get());
    RemoveSceneEffectInstances(sector->sceneC.Get());
  }
  ObjWakeWaitingTasks(o);
  // Children go before their container, each as a whole deletion, deepest first.
  ObjDeleteChildren(o, whole);
  ObjFreeName(o);
  // Effects hold the instance's scene and the object itself; they go first.
  RemoveObjectEffects(o);
  {
    std::optional<RealFreesAllowedScope> asPart;
    if (whole) asPart.emplace();
    FreeInstances(o);
  }
  // Any object a script made the player's, not only a ship, leaves the universe's player.
  if (gUniverse && gUniverse->player.Is(o)) gUniverse->player.Clear();
  ReleaseObjectReferences(o, 0);
  ObjFreeOwnRecord(o);
  if (gIndex.active > 0) {
    gIndex.position.erase(o);
    gIndex.referrers.erase(o);
    gIndex.takeSlots.erase(o);
  }
  gBeingFreed.pop_back();
}

int32_t MoveObjectIntoContainer(SpaceObject* container, SpaceObject* object) {
  if (!container || !object || container == object || !ObjectChildren(container)) return 0;
  if (object->objClass == kClassLaser && container->objClass == kClassShip && object->parent != container &&
      LasersIn(container) >= LaserPlaces(container)) {
    return 0;
  }
  // Leaves the sector's scenes and drops the references to it (keeping its shots' shooter) when
  // it lay in a sector, then joins the tail of the container's children. A refused move (into
  // what the object holds, or nested too deep) moved nothing: no capture is done.
  if (!ObjAttachInstance(object, container)) return 0;
  if (ShipOrderMode(container) == OM_CAPTURE) ReleaseModuleHandle(container, kWakeDone);
  return 1;
}
