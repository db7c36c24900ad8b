// Placing objects and switching their detail: orientation, position, facing, moves between
// containers (with the sector scenes their instances and lights belong to), whether an object
// wants its detailed form, and the switch between the simple model and the detailed set of part
// objects (with debris shrinking to smaller types). Called by the script natives, the simulation
// and object creation. Every placement collapses a detail-managed object first and re-evaluates
// after, so parts always follow the latest placement; the debris successor walk is bounded.
#include "universe/object_detail.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "core/system_block.h"
#include "scene/body_cache.h"
#include "scene/cut_files.h"
#include "scene/cut_keys.h"
#include "scene/cut_records.h"
#include "scene/instance.h"
#include "scene/instance_collision.h"
#include "scene/instance_tree.h"
#include "scene/script_frees.h"
#include "universe/object_lifecycle.h"
#include "universe/object_math.h"
#include "universe/object_references.h"
#include "universe/object_view.h"
#include "universe/type_access.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

namespace {

constexpr int32_t kPlanetLightFar = 100000000;       // beyond this on any axis the light is pushed out
constexpr int32_t kPlanetLightDistance = 1000000000;  // ... to this distance
constexpr int32_t kPlanetLightNearScale = 10;
constexpr int32_t kFacingUpLimit = 0xF333;  // 0.95: closer to vertical needs another up vector
constexpr uint32_t kDetailInstFlags = 0x8100000;
constexpr int32_t kSelfDestructLinkGone = 19;
constexpr int32_t kSelfDestructUsedUp = 20;
constexpr int kSunLightSectorWordA = 6;  // sector words that depend on its suns and planets
constexpr int kSunLightSectorWordB = 8;

SectorObject* SectorParent(const SpaceObject* o) {
  return o && o->parent && o->parent->objClass == kClassSector ? static_cast<SectorObject*>(o->parent) : nullptr;
}

void CopyPlacement(InstanceRecord* to, const InstanceRecord* from) {
  to->matrix = from->matrix;
  to->worldMatrix = from->matrix;
  to->position = from->position;
  to->world = from->position;
}

void ResetSectorLightWords(SpaceObject* o) {
  if (SectorObject* s = SectorParent(o)) s->sectorWords[kSunLightSectorWordA] = s->sectorWords[kSunLightSectorWordB] = 0;
}

// A far planet's light sits on the line through it at a fixed great distance, a near one's at
// ten times its position, so its light always falls from the planet's side.
void PlacePlanetLight(SpaceObject* o) {
  auto* planet = static_cast<PlanetExt*>(o->ext);
  InstanceRecord* light = planet ? planet->light.Get() : nullptr;
  if (!light || !o->instance) return;
  FixedVector p = o->instance.Get()->position;
  if (std::abs(static_cast<int64_t>(p.x)) > kPlanetLightFar || std::abs(static_cast<int64_t>(p.y)) > kPlanetLightFar ||
      std::abs(static_cast<int64_t>(p.z)) > kPlanetLightFar) {
    SetVectorLength(&p.x, &p.y, &p.z, kPlanetLightDistance);
  } else {
    p.x *= kPlanetLightNearScale;
    p.y *= kPlanetLightNearScale;
    p.z *= kPlanetLightNearScale;
  }
  light->position = p;
  light->world = p;
}

const ObjectTypeRecord* DebrisRow(int32_t objClass, int32_t subtype) {
  return objClass == kClassDebris ? TypeRow(objClass, subtype) : nullptr;
}

uint32_t Amount(const SpaceObject* o) { return o->ext ? static_cast<const AmountExt*>(o->ext)->amount : 0; }

// The debris type that fits the object's amount: follow successors while the threshold is above
// the amount. A chain that loops ends after as many steps as the table has rows.
void DebrisTypeForAmount(const SpaceObject* o, int32_t* objClass, int32_t* subtype) {
  const ObjectTypeRecord* row = DebrisRow(*objClass, *subtype);
  if (!row) return;
  const int64_t amount = Amount(o);
  int64_t t = row->debris.value;
  for (int32_t steps = gObjectTypeTables[kClassDebris].count; t != 0 && t > amount && steps > 0; --steps) {
    int32_t c = 0, s = 0;
    if (row->debris.body == 0 || !FindTypeByBodyId(row->debris.body, &c, &s)) return;
    const ObjectTypeRecord* next = DebrisRow(c, s);
    if (!next) return;
    *objClass = c;
    *subtype = s;
    row = next;
    t = row->debris.value;
  }
}

// Used up: below its threshold with no smaller type to turn into.
bool DebrisUsedUp(const SpaceObject* o) {
  const ObjectTypeRecord* row = DebrisRow(o->objClass, o->subtype);
  if (!row || row->debris.value == 0 || static_cast<int64_t>(Amount(o)) >= row->debris.value) return false;
  int32_t c = 0, s = 0;
  return row->debris.body == 0 || !FindTypeByBodyId(row->debris.body, &c, &s);
}

constexpr RaiseSite kPartGoneRaise{"object detail: SelfDestruct of a part",
                                   "the object kept and not switched again by the handler (else the switch stops); "
                                   "the walk starts again at the first child of the container the object is in then"};
constexpr RaiseSite kUsedUpRaise{"object detail: SelfDestruct of used-up debris",
                                 "nothing taken before the raise is used after it"};
constexpr RaiseSite kDetailSwitchRaise{"object detail: DetailSwitch",
                                       "the object kept and not switched again by the handler (the form chosen before "
                                       "holds only then); its instance found again"};

// The switches under way, innermost first. A handler of an event raised inside a switch may place
// the object again (SA_SetPosition, a move to another sector), which switches it anew for its new
// place: the form that inner switch leaves holds, and the outer one, whose form was chosen for the
// place before, does not set its own over it.
struct SwitchUnderWay {
  const SpaceObject* object;
  uint32_t laterSwitches;  // of the same object, begun while this one was under way
  SwitchUnderWay* outer;
};
SwitchUnderWay* gSwitches = nullptr;

class SwitchScope {
 public:
  explicit SwitchScope(const SpaceObject* object) : self_{object, 0, gSwitches} {
    for (SwitchUnderWay* s = gSwitches; s; s = s->outer) {
      if (s->object == object) ++s->laterSwitches;
    }
    gSwitches = &self_;
  }
  ~SwitchScope() { gSwitches = self_.outer; }
  SwitchScope(const SwitchScope&) = delete;
  SwitchScope& operator=(const SwitchScope&) = delete;

  // The word a raise watches: it changes once another switch of the object began.
  const uint32_t& LaterSwitches() const { return self_.laterSwitches; }

 private:
  SwitchUnderWay self_;
};

void RemoveOrTell(EventRaise& raise, SpaceObject* o, int32_t reason) {
  if (o->scriptId != 0) {
    RaiseObjectEvent(raise, o, "SelfDestruct", 2, reason, 0);
  } else {
    o->flags |= kObjFlagRemoving;
    ObjReleaseReferences(o, 0);
  }
}

// A part's "SelfDestruct" handler may free parts, the object or its container: after each event
// the walk starts again from the container's first child (the parts it has told are unlinked
// already) and stops when the object is gone. False when it is gone.
// `laterSwitches` counts the switches of the object begun since this one (SwitchScope): once a
// handler switched the object again, the parts are that switch's to keep or remove.
bool RemoveParts(SpaceObject* o, const uint32_t& laterSwitches) {
  for (bool again = true; again;) {
    again = false;
    for (SpaceObject* part = ObjectListFirst(ObjectChildren(o->parent)); part; part = ObjectListNext(part)) {
      if (part->linkedObject.Get() != o) continue;
      part->linkedObject = nullptr;
      // A scriptless part's release tells its own dependants: any script code that ran counts.
      const uint32_t events = ObjectEventCount();
      EventRaise raise(kPartGoneRaise, {o});
      raise.Watch(o, laterSwitches);
      RemoveOrTell(raise, part, kSelfDestructLinkGone);
      if (ObjectEventCount() == events) continue;
      if (!raise.Kept(o)) return false;
      again = true;
      break;
    }
  }
  return true;
}

// A detail cut whose parts are themselves detailed (a cut naming its own type, say) would build
// parts of parts without end; nesting stops at this depth.
constexpr int kPartNestingLimit = 4;
int gPartNesting = 0;

// Each part's placement switches its own detail and may raise events whose handlers free the
// object, its instance or the cut: those are found again after every part, and the making stops
// when one is gone. False when the object is gone.
bool CreateParts(SpaceObject* o, const uint32_t& laterSwitches) {
  if (gPartNesting >= kPartNestingLimit) return true;
  CutRecord* cut = J3D_LoadCut(GetTypeLookupId(o->subtype, o->objClass));
  if (!cut || !cut->paths) return true;
  const uint32_t id = o->id;
  const uint32_t cutHandle = cut->handle;
  ++gPartNesting;
  bool outlived = true;
  for (int32_t p = 0; p < cut->pathCount; ++p) {
    const InstanceRecord* whole = o->instance.Get();
    if (!whole) break;
    const PathRecord& path = cut->paths[p];
    int32_t c = 0, s = 0;
    if (path.positions.count <= 0 || path.rotations.count <= 0 || !path.positions.keys) continue;
    if (!FindTypeByBodyId(static_cast<int32_t>(path.lookupWord), &c, &s) || c == kClassSector) continue;
    SpaceObject* part = AllocObjectRecord(c);
    if (!part) continue;
    CreateObject(part, MakeTypeWord(c, s));
    if (o->objClass == kClassDebris) part->flags2 |= kObjFlag2DetailPart;
    part->linkedObject = o;
    if (InstanceRecord* inst = part->instance.Get()) {
      FixedVector offset;
      MatrixMulVector(&offset, &whole->matrix, &path.positions.keys[0].position);
      inst->position = {whole->position.x + offset.x, whole->position.y + offset.y, whole->position.z + offset.z, 0};
      FixedMatrix start;
      GetPathRotMatrix(&path, 0, &start);
      MatrixMultiply(&inst->matrix, &whole->matrix, &start);
      MatrixToAngles(&inst->matrix, &part->angles[0], &part->angles[1], &part->angles[2]);
    }
    const uint32_t events = ObjectEventCount();
    ObjAttachInstance(part, o->parent);
    if (ObjectEventCount() == events) continue;
    if (!ObjectOutlivedEvents(o, id, events)) {
      outlived = false;
      break;
    }
    if (!InstanceOutlivingEvents(o, events) || GetCutByHandle(cutHandle) != cut) break;
    // A placement's handler switched the object again: that switch made or removed its parts.
    if (laterSwitches != 0) break;
  }
  --gPartNesting;
  return outlived;
}

// A detail switch raises events whose handlers may free the object, its scene or its instance:
// the placement goes on with the object found again by its id and the instance it has then, or
// stops (null) when either is gone.
InstanceRecord* SwitchDetailAndFindAgain(SpaceObject* object, bool detailed) {
  const uint32_t id = object->id;
  const uint32_t events = ObjectEventCount();
  ObjSwitchDetail(object, 1, detailed);
  if (!ObjectOutlivedEvents(object, id, events)) return nullptr;
  return InstanceOutlivingEvents(object, events);
}

}  // namespace

void ObjSetAngles(SpaceObject* object, int32_t a, int32_t b, int32_t c) {
  if (!object) return;
  object->angles[0] = a;
  object->angles[1] = b;
  object->angles[2] = c;
  InstanceRecord* inst = object->instance.Get();
  if (!inst) return;
  if (object->parent && (object->flags2 & kObjFlag2DetailManaged) && !(inst = SwitchDetailAndFindAgain(object, false))) {
    return;
  }
  MatrixFromAngles(&inst->matrix, static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c));
  inst->worldMatrix = inst->matrix;
  if ((object->flags2 & kObjFlag2DetailManaged) && !(inst = SwitchDetailAndFindAgain(object, WantsDetail(object)))) {
    return;
  }
  if (object->objClass == kClassSun && object->ext) {
    auto* sun = static_cast<SunExt*>(object->ext);
    for (InstanceRecord* light : {sun->lightA.Get(), sun->lightB.Get()}) {
      if (!light) continue;
      light->matrix = inst->matrix;
      light->worldMatrix = inst->matrix;
    }
  }
}

void ObjSetPosition(SpaceObject* object, int32_t x, int32_t y, int32_t z) {
  InstanceRecord* inst = object ? object->instance.Get() : nullptr;
  if (!inst) return;
  if (object->parent && (object->flags2 & kObjFlag2DetailManaged) && !(inst = SwitchDetailAndFindAgain(object, false))) {
    return;
  }
  inst->position = {x, y, z, inst->position.w};
  inst->world = inst->position;
  if ((object->flags2 & kObjFlag2DetailManaged) && !(inst = SwitchDetailAndFindAgain(object, WantsDetail(object)))) {
    return;
  }
  if (object->objClass == kClassSun) {
    if (auto* sun = static_cast<SunExt*>(object->ext)) {
      for (InstanceRecord* light : {sun->lightA.Get(), sun->lightB.Get()}) {
        if (!light) continue;
        light->position = inst->position;
        light->world = inst->position;
      }
    }
    ResetSectorLightWords(object);
  } else if (object->objClass == kClassPlanet) {
    ResetSectorLightWords(object);
    PlacePlanetLight(object);
  }
}

void ObjFaceDirection(SpaceObject* object, int32_t x, int32_t y, int32_t z) {
  if (!object || (x == 0 && y == 0 && z == 0)) return;
  FixedVector f{x, y, z, 0};
  NormalizeVector(&f);
  FixedVector up{0, kFixedOne, 0, 0};
  // Facing (nearly) straight up or down, the usual up vector is no use for the frame.
  if (std::abs(FixDot3(&f, &up)) > kFacingUpLimit) up = {0, 0, -kFixedOne, 0};
  FixedVector right, up2;
  CrossVector(&right, &up, &f);
  CrossVector(&up2, &f, &right);
  NormalizeVector(&right);
  NormalizeVector(&up2);
  FixedMatrix m{};
  const FixedVector* rows[3] = {&right, &up2, &f};
  for (int r = 0; r < 3; ++r) {
    m.m[r][0] = rows[r]->x;
    m.m[r][1] = rows[r]->y;
    m.m[r][2] = rows[r]->z;
  }
  int32_t a = 0, b = 0, c = 0;
  MatrixToAngles(&m, &a, &b, &c);
  ObjSetAngles(object, a, b, c);
}

bool ObjectMayHold(SpaceObject* container, SpaceObject* object) {
  if (!container || !object) return false;
  int32_t level = 0;  // the container's own level, counted from the top
  for (const SpaceObject* p = container; p; p = p->parent) {
    if (p == object || ++level >= kMaxObjectNesting) return false;
  }
  // The levels left below the object itself, walked with a stack of our own.
  const int32_t room = kMaxObjectNesting - level - 1;
  ListHead* children = ObjectChildren(object);
  if (!children || !ObjectListFirst(children)) return true;
  std::vector<std::pair<SpaceObject*, int32_t>> stack{{object, 0}};
  while (!stack.empty()) {
    const auto [o, below] = stack.back();
    stack.pop_back();
    if (below > room) return false;
    ListHead* list = ObjectChildren(o);
    for (SpaceObject* c = list ? ObjectListFirst(list) : nullptr; c; c = ObjectListNext(c)) {
      stack.push_back({c, below + 1});
    }
  }
  return true;
}

namespace {

// A scene a script freed in this stretch takes no new member: its free would take the member's
// model with it at the end of the stretch.
SceneRecord* LiveScene(const RecordRef<SceneRecord>& held) {
  SceneRecord* scene = held.Get();
  return scene && !SceneIsFreeQueued(scene) ? scene : nullptr;
}

}  // namespace

bool ObjAttachInstance(SpaceObject* object, SpaceObject* newParent) {
  if (!object || !newParent) return false;
  // A freed object is never linked again, nor anything linked into a freed container.
  if (ObjectIsGone(object) || ObjectIsGone(newParent)) return false;
  if (object->parent == newParent) return true;
  ListHead* children = ObjectChildren(newParent);
  if (!children) return false;  // only containers hold objects
  if (!ObjectMayHold(newParent, object)) return false;  // never into itself, nor nested without end
  if (SectorParent(object)) {
    if (InstanceRecord* inst = object->instance.Get()) RemoveInstanceFromScene(inst, inst->scene);
    if (object->objClass == kClassSun && object->ext) {
      auto* sun = static_cast<SunExt*>(object->ext);
      for (InstanceRecord* light : {sun->lightA.Get(), sun->lightB.Get()}) {
        if (light) RemoveInstanceFromScene(light, light->scene);
      }
    } else if (object->objClass == kClassPlanet && object->ext) {
      auto* planet = static_cast<PlanetExt*>(object->ext);
      if (InstanceRecord* light = planet->light.Get()) RemoveInstanceFromScene(light, light->scene);
    }
    // The release tells scripts, whose handlers may free either side: then nothing moves.
    ObjReleaseReferences(object, 1);
    if (ObjectIsGone(object) || ObjectIsGone(newParent) || !ObjectChildren(newParent)) return false;
  }
  if (object->link.succ || object->link.pred) ObjectListRemove(object);
  object->parent = nullptr;
  object->refAngles[0] = object->refAngles[1] = object->refAngles[2] = 0;
  object->createdAt = gSystem ? gSystem->gameTime : 0;
  ObjectListAddTail(children, object);
  object->parent = newParent;

  // Scenes belong to sectors; an object put into any other container stays out of them.
  if (SectorObject* sector = SectorParent(object)) {
    const bool sky = object->objClass == kClassSun || object->objClass == kClassPlanet;
    SceneRecord* space = LiveScene(sector->sceneA);
    SceneRecord* galaxy = LiveScene(sector->sceneB);
    SceneRecord* scene = sky ? galaxy : space;
    if (object->instance && scene) AddInstanceToScene(object->instance.Get(), scene);
    if (object->objClass == kClassSun && object->ext) {
      auto* sun = static_cast<SunExt*>(object->ext);
      if (InstanceRecord* a = sun->lightA.Get(); a && space) AddInstanceToScene(a, space);
      if (InstanceRecord* b = sun->lightB.Get(); b && galaxy) AddInstanceToScene(b, galaxy);
    } else if (object->objClass == kClassPlanet && object->ext) {
      PlacePlanetLight(object);
      auto* planet = static_cast<PlanetExt*>(object->ext);
      if (InstanceRecord* light = planet->light.Get(); light && space) AddInstanceToScene(light, space);
    }
  }
  InstanceRecord* attached = nullptr;
  if (object->objClass == kClassShip && object->ext) attached = static_cast<ShipExt*>(object->ext)->attachedInstance.Get();
  if (object->objClass == kClassBullet && object->ext) attached = static_cast<BulletExt*>(object->ext)->attachedInstance.Get();
  if (attached && object->instance) B3D_InstAddToInst(attached, object->instance.Get());
  if (InstanceRecord* inst = object->instance.Get()) {
    inst->worldMatrix = inst->matrix;
    inst->world = inst->position;
  }
  if (object->flags2 & kObjFlag2DetailManaged) ObjSwitchDetail(object, 1, WantsDetail(object));
  return true;
}

bool WantsDetail(const SpaceObject* object) { return ObjIsInViewRange(object); }

int32_t ObjSwitchDetail(SpaceObject* object, int32_t force, bool detailed) {
  if (!object || !object->parent || ObjectIsGone(object) || !(object->flags2 & kObjFlag2DetailManaged) ||
      (object->flags2 & kObjFlag2DetailHeld)) {
    return 0;
  }
  if (!force) {
    detailed = WantsDetail(object);
    if (detailed == ((object->flags2 & kObjFlag2Detailed) != 0)) return 0;
  }
  if (!object->instance) return 0;
  const SwitchScope underWay(object);

  int32_t newClass = object->objClass, newSubtype = object->subtype;
  DebrisTypeForAmount(object, &newClass, &newSubtype);
  InstanceRecord* replacement = nullptr;
  if (newClass != object->objClass || newSubtype != object->subtype) {
    const ObjectTypeRecord* row = TypeRow(newClass, newSubtype);
    if ((replacement = B3D_InstAlloc())) {
      B3D_InstSetBody(replacement, row ? static_cast<uint16_t>(row->bodyId) : -1);
      B3D_InstMakeRapidBox(replacement, 0);
      CopyPlacement(replacement, object->instance.Get());
      replacement->worldMatrix = object->instance.Get()->worldMatrix;
      replacement->world = object->instance.Get()->world;
    }
  }

  // The parts' events may free the object (the new model, made here and held by nobody else, goes
  // with it) or its scene and instance (the new model then joins no scene).
  uint32_t events = ObjectEventCount();
  const uint32_t& later = underWay.LaterSwitches();
  // The parts' events may also switch the object again (a handler that places it): the form that
  // switch left holds, and this one stops.
  if (!(detailed ? CreateParts(object, later) : RemoveParts(object, later)) || later != 0) {
    if (replacement) FreeInstance(replacement);
    return 0;
  }

  if (replacement) {
    object->objClass = static_cast<uint16_t>(newClass);
    object->subtype = static_cast<int16_t>(newSubtype);
    InstanceRecord* old = InstanceOutlivingEvents(object, events);
    SceneRecord* scene = old ? old->scene : nullptr;
    object->instance = nullptr;
    object->shownInstance.Clear();
    if (old) FreeInstance(old);
    object->instance = replacement;
    object->shownInstance = replacement;
    if (scene) AddInstanceToScene(replacement, scene);
    events = ObjectEventCount();
    EventRaise raise(kDetailSwitchRaise);
    raise.Watch(object, underWay.LaterSwitches());
    RaiseObjectEvent(raise, object, "DetailSwitch", 1, 0);
    if (!raise.Kept(object)) return 1;
  }

  // The event's handler may have freed the new instance, or the scene and the instance with it;
  // the freed-instance hook has then cleared the object's pointer.
  InstanceRecord* shown = InstanceOutlivingEvents(object, events);
  if (detailed) {
    object->flags2 |= kObjFlag2Detailed;
    if (shown) shown->flags |= kDetailInstFlags;
    return 1;
  }
  object->flags2 &= ~kObjFlag2Detailed;
  if (shown) shown->flags &= ~kDetailInstFlags;
  if (!force && DebrisUsedUp(object)) {
    EventRaise raise(kUsedUpRaise);
    RemoveOrTell(raise, object, kSelfDestructUsedUp);
  }
  return 1;
}
