// Scene objects: the objects, lights and plain instances a take or an in-game scene makes from
// the paths of a cut, their placement on the paths and the creation events the scripts receive.
// Called by the take and scene commands. It never keeps a pointer past the call and never frees
// what it made: takes give theirs back when they stop, scene objects belong to the scripts.
#include "universe/scene_objects.h"

#include "core/memory.h"
#include "scene/body_cache.h"
#include "scene/cut_files.h"
#include "scene/cut_keys.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/instance_collision.h"
#include "scene/instance_tree.h"
#include "scene/lights.h"
#include "scene/take_records.h"
#include "scene/takes_jobs.h"
#include "script/engine.h"
#include "script/script_calls.h"
#include "script/tasks.h"
#include "script/value.h"
#include "universe/object_detail.h"
#include "universe/object_lifecycle.h"
#include "universe/type_access.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

namespace {

// Body ids of take paths with a meaning of their own.
constexpr int32_t kBodyPlainInstance = -1;
// Body ids from 1000 up to 3999 make lights. Below 2000 the light's row index is b-1000. From 2000
// to 2999 it is a valued light with index b-2000. From 3000 to 3999 it is a spot light with index
// b-3000. For example, body 2005 reads light row 5 as a valued light.
constexpr int32_t kBodyLightFirst = 1000;
constexpr int32_t kBodyValuedLight = 2000;
constexpr int32_t kBodySpotLight = 3000;
constexpr int32_t kBodyLightEnd = 4000;
// MakeTakeLight maps any body outside the light range to this one, so a path that only carries the
// light flag reads light row 999.
constexpr int32_t kBodyPathLight = 1999;  // a light path whose body names no light
constexpr int32_t kBodyLookupEnd = 9999;
// 9999 lies inside the lookup range, so MakeTakePath sends it to MakeLookupObject. There it is
// swapped for the player's component cut or for the fallback body.
constexpr int32_t kBodyPlayerModel = 9999;
constexpr int32_t kBodyPlayerModelFallback = 4161;
// Both ends are inclusive here, unlike the sun bounds below.
constexpr int32_t kBodyLookupHighFirst = 50000;
constexpr int32_t kBodyLookupHighLast = 79999;
// A path with this body copies the player's own type, which is found by its component cut first
// and then by its instance's body.
constexpr int32_t kBodyPlayerType = 124;
// Stands for whatever body gUniverse->takeReplaceBody holds when the take is built.
constexpr int32_t kBodyReplace = 99999;
constexpr int32_t kBodySunFirst = 1000;  // exclusive bounds of the sun fallback
constexpr int32_t kBodySunEnd = 2000;

// Cuts with a scene of their own kind.
constexpr int32_t kCutPlayerShowcase = 2109;
// Only CreateCutSceneObjects and CreateCutSceneObjects2 compare cut ids against these. With 6240
// the objects are never carried. With 4810 each object is carried by its path node and gets no
// velocity. With 4447 a carrier ship is made at the first path, and a path with body 4445 starts
// at the origin.
constexpr int32_t kCutFreeObjects = 6240;
constexpr int32_t kCutNodeCarried = 4810;
constexpr int32_t kCutCarrierScene = 4447;
constexpr int32_t kBodyCarrierSceneFixed = 4445;
constexpr int32_t kCutKeepsDetail1 = 6235;
constexpr int32_t kCutKeepsDetail2 = 6244;
constexpr int32_t kCutRacing = 4822;
// In the carrier-scene cut, objects of these subtypes get no creation event.
constexpr int16_t kSilentSubtypeA = 117;
constexpr int16_t kSilentSubtypeB = 290;

// The size that the player's object is scaled to in the showcase cut; the scale is this size
// divided by the object's radius.
constexpr int32_t kPlayerShowcaseSize = 8000;
constexpr uint32_t kCarrierShipType = 0x70118;  // ship subtype 280
// Added by NewCarrierShip on top of the flags that NewObject already set.
constexpr uint32_t kCarrierShipFlags = (1u << 4) | kObjFlagBit10;
// Set on the objects of the node-carried cut, which have a carrier node but no carrier object.
constexpr uint32_t kNodeCarriedFlags = kObjFlagCarried | kObjFlagBit10;

// Light instance words.
constexpr int32_t kDefaultLightRange = 300000;
// Replaces the row's range for every spot light, whatever the row says.
constexpr int32_t kSpotRange = 1000000;
// The shadow light carries the light-parameter flag with its shadow value as the parameter.
constexpr uint32_t kInstShadowLight = kInstLightParamSet;
// Set when a light row's first word is non-negative and for every valued light; flareType picks
// the flare.
constexpr uint32_t kInstLensFlareSource = 0x20000000;
// Detail nodes: second flag word bit 0 marks one.
constexpr uint32_t kInst2DetailNode = 0x1;

// Creation event arguments.
constexpr int32_t kFightDroneClass = 2067;
// A ship's qualifier is this unless its script class is the fight-drone class, in which case its
// type row's qualifier is used.
constexpr int32_t kShipDefaultQualifier = 11;
constexpr int32_t kStationQualifier = 12;

// Both ranges are inclusive. For example, 4000 and 79999 pass, while 3999 (a spot light) and 10000
// fail.
bool InLookupRange(int32_t b) {
  return (b >= kBodyLightEnd && b <= kBodyLookupEnd) || (b >= kBodyLookupHighFirst && b <= kBodyLookupHighLast);
}

// Only a sector has a scene here; a null container or any other class gives null, and the caller
// then adds nothing to a scene.
SceneRecord* SceneOf(SpaceObject* container) {
  if (!container || container->objClass != kClassSector) return nullptr;
  return static_cast<SectorObject*>(container)->sceneA.Get();
}

// A new object of the type, or null when its record cannot be had (or the type is a sector's,
// which a common record cannot hold).
SpaceObject* NewCarrierShip() {
  // The subtype is the low half of the type word. The ship is placed at the origin with zero
  // angles and flagged to vanish when done.
  SpaceObject* ship = NewObject(kClassShip, static_cast<int16_t>(kCarrierShipType & 0xFFFF));
  if (!ship) return nullptr;
  ObjSetPosition(ship, 0, 0, 0);
  ObjSetAngles(ship, 0, 0, 0);
  ship->flags2 |= kObjFlag2VanishWhenDone;
  ship->flags |= kCarrierShipFlags;
  return ship;
}

// Detail nodes below the instance leave vertex searches with their direct children and stop
// being detail nodes.
void HideDetailNodes(InstanceRecord* instance) {
  // Works on one level only: children carrying the detail bit are hidden together with their
  // direct children, and deeper descendants and the instance's own bit are left alone.
  if (!instance) return;
  for (InstanceRecord* child = InstFirstChild(instance); child; child = InstNextSibling(child)) {
    if (!(child->flags2 & kInst2DetailNode)) continue;
    child->flags |= kInstVertexSkip;
    for (InstanceRecord* grandchild = InstFirstChild(child); grandchild; grandchild = InstNextSibling(grandchild)) {
      grandchild->flags |= kInstVertexSkip;
    }
    // The bit is cleared only after the grandchildren are marked, so a later pass will not treat
    // this child as a detail node again.
    child->flags2 &= ~kInst2DetailNode;
  }
}

// The first position key is the path's start point. A path with no keys gives null, and the caller
// then keeps its placement from the path node.
const FixedVector* StartPosition(const PathRecord* path) {
  return path->positions.count > 0 && path->positions.keys ? &path->positions.keys[0].position : nullptr;
}

const int32_t* StartAngles(const PathRecord* path) {
  return path->rotations.count > 0 && path->rotations.keys ? path->rotations.keys[0].angles : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Takes.

struct TakeBuild {
  ObjTakeRecord* record;
  TakeRecord* take;
  CutRecord* cut;
  int32_t jobValue;
  // The first light whose row has a positive shadow value. Only this light gets the shadow flag
  // from its row.
  InstanceRecord* shadowLight;
  // The first light made while no shadow light existed yet. CreateObjectsFromCut gives it the
  // shadow flag at the end when no row asked for one.
  InstanceRecord* firstLight;
};

// An instance made for a take whose container is not a sector joins no scene.
void PutInSectorScene(const TakeBuild& build, InstanceRecord* instance) {
  if (SceneRecord* scene = SceneOf(build.record->sector.Get())) AddInstanceToScene(instance, scene);
}

void SetAttenuation(InstanceRecord* light, int32_t a, int32_t b, int32_t c) {
  light->words31[0] = static_cast<uint32_t>(a);
  light->words31[1] = static_cast<uint32_t>(b);
  light->words31[2] = static_cast<uint32_t>(c);
}

// Builds one light from its light-type row and adds it to the sector scene. It returns null only
// when the engine gives no light.
InstanceRecord* MakeTakeLight(TakeBuild& build, int32_t b) {
  if (b < kBodyLightFirst || b >= kBodyLightEnd) b = kBodyPathLight;
  InstanceRecord* light = B3D_LightAlloc();
  if (!light) return nullptr;
  const bool spot = b >= kBodySpotLight;
  const bool valued = !spot && b >= kBodyValuedLight;
  // For example, b=3002 is a spot light with index 2, and b=2500 is a valued light with index 500.
  const int32_t index = spot ? b - kBodySpotLight : valued ? b - kBodyValuedLight : b - kBodyLightFirst;
  const LightTypeRecord& row = gEngine3D->lightTypes[index];
  const int32_t flagWord = row.secondValue, shadowValue = row.parameter;
  const int32_t lightValue = row.words[0], range = row.words[1];

  light->lightRange = range != 0 ? range : kDefaultLightRange;
  // These defaults hold for plain and valued lights; a spot light overwrites them below.
  SetAttenuation(light, kFixedOne, 0, 8 * kFixedOne);
  if (row.kind == kLightKindDirectional) light->flags |= kInstLightRankedHigh;
  else if (row.kind == kLightKindPoint) light->flags |= kInstPointLight;
  else if (row.kind == kLightKindSpot) light->flags |= kInstSpotLight;
  // Only the first light with a positive shadow value claims the shadow role, and later ones keep
  // their plain flags.
  if (shadowValue > 0 && !build.shadowLight) {
    light->flags |= kInstShadowLight;
    light->lightParam = shadowValue;
    build.shadowLight = light;
  }
  if (flagWord > 0) light->flags |= kInstLightSecondPositive;
  // The spot settings replace the range, the attenuation and the matrix, even when the row's kind
  // is not spot.
  if (spot) {
    light->flags |= kInstSpotLight;
    SetAttenuation(light, kFixedOne, 10 * kFixedOne, 0);
    light->lightRange = kSpotRange;
    MatrixSetIdentity(&light->matrix);
  }
  // When the first light already took the shadow role, firstLight stays null; the fallback at the
  // end then does nothing, because a shadow light exists.
  if (!build.shadowLight && !build.firstLight) build.firstLight = light;
  B3D_LightSetColor(light, row.red, row.green, row.blue);  // refreshes the device light
  PutInSectorScene(build, light);
  if (lightValue >= 0) {
    light->flags |= kInstLensFlareSource;
    light->flareType = lightValue;
  }
  // Runs after the row's flare type is set, so a valued light always ends with flare type 0.
  if (valued) {
    light->flags |= kInstLensFlareSource;
    light->flareType = 0;
  }
  return light;
}

// The object of slot p, attached to the take's container and carried along its path.
void AdoptActor(TakeBuild& build, int32_t p, SpaceObject* object) {
  // Writes the slot in both the actor list and the take's instance list. The object is then made a
  // child of the container and is carried, so the take moves it along its path.
  build.record->actors[p] = object;
  build.take->instances[p] = InstNamedByTake(object->instance.Get());
  ObjAttachInstance(object, build.record->sector.Get());
  object->flags |= kObjFlagCarried;
}

// If the type is unknown or no object can be had, the slot stays empty.
void MakeLookupObject(TakeBuild& build, int32_t p, int32_t b) {
  if (b == kBodyPlayerModel) {
    const SpaceObject* player = GetPlayerObject();
    const auto cut = player ? static_cast<int32_t>(player->componentCut) : 0;
    // With no player, or a player that is not a container, 4161 is used. Otherwise the player's
    // component cut is used when it lies in the lookup range and is not 9999 itself; in any other
    // case 9999 is looked up as it is.
    if (!player || !ObjIsContainer(player)) b = kBodyPlayerModelFallback;
    else if (cut != kBodyPlayerModel && InLookupRange(cut)) b = cut;
  }
  int32_t objClass = 0, subtype = 0;
  if (!FindTypeByLookupId(b, &objClass, &subtype)) return;
  SpaceObject* object = NewObject(objClass, subtype);
  if (!object) return;
  // A missile gets its type's body set again and a rapid box before it is adopted.
  if (objClass == kClassMissile && object->instance) {
    if (const ObjectTypeRecord* row = TypeRow(objClass, subtype)) B3D_InstSetBody(object->instance.Get(), row->bodyId);
    B3D_InstMakeRapidBox(object->instance.Get(), 0);
  }
  AdoptActor(build, p, object);
}

// A size of 0 or less, or a zero radius, leaves the object as it is. For example, size 8000 on
// radius 4000 gives a fixed-point scale of 2. Child trees that are detail nodes keep their own
// scale.
void ScaleObject(SpaceObject* object, int32_t size) {
  InstanceRecord* instance = object->instance.Get();
  if (size <= 0 || object->radius == 0 || !instance) return;
  const int32_t scale = FixedDiv(size, object->radius);
  B3D_InstSetScale(instance, scale, scale, scale);
  for (InstanceRecord* child = InstFirstChild(instance); child; child = InstNextSibling(child)) {
    if (!(child->flags2 & kInst2DetailNode)) InstSetScaleTree(child, scale, scale, scale);
  }
}

// The instance of the first other path with that serial that has one.
InstanceRecord* PathParentInstance(const TakeBuild& build, int32_t p, int32_t serial) {
  // Searches in path order and skips the path itself. A path whose slot holds no instance is
  // passed over.
  for (int32_t q = 0; q < build.cut->pathCount; ++q) {
    if (q == p || build.cut->paths[q].serial != serial) continue;
    if (InstanceRecord* instance = build.take->instances[q].Get()) return instance;
  }
  return nullptr;
}

void MakeBodyObject(TakeBuild& build, int32_t p, int32_t b) {
  int32_t objClass = 0, subtype = 0;
  bool found = false;
  int32_t size = 0;
  bool showcase = false;
  const SpaceObject* player = GetPlayerObject();
  // The showcase size applies only to the player-type body and only in the showcase cut.
  if (b == kBodyPlayerType && player && player->instance) {
    found = FindTypeByLookupId(static_cast<int32_t>(player->componentCut), &objClass, &subtype) ||
            FindTypeByBodyId(player->instance.Get()->bodyId, &objClass, &subtype);
    showcase = build.cut->handle == static_cast<uint32_t>(kCutPlayerShowcase);
    if (showcase) size = kPlayerShowcaseSize;
  } else {
    found = FindTypeByBodyId(b == kBodyReplace && gUniverse ? gUniverse->takeReplaceBody : b, &objClass, &subtype);
  }
  // A found type becomes an object that the take adopts. A type found but with no object available
  // leaves the slot empty, and no bare instance is tried.
  if (found) {
    SpaceObject* object = NewObject(objClass, subtype);
    if (!object) return;
    ScaleObject(object, size);
    if (showcase && object->instance) {
      HideDetailNodes(object->instance.Get());
      object->instance.Get()->flags2 &= ~kInst2DetailNode;
    }
    if (objClass == kClassMissile && object->instance) {
      if (const ObjectTypeRecord* row = TypeRow(objClass, subtype)) InstSetSound(object->instance.Get(), row->missile.sound);
    }
    AdoptActor(build, p, object);
    return;
  }
  // No type matched the body, so a bare instance of that body fills the slot. Its parent is the
  // instance of another path whose serial equals this path's loader word; a negative word means no
  // parent.
  InstanceRecord* instance = B3D_InstAlloc();
  if (!instance) return;
  B3D_InstSetBody(instance, b);
  B3D_InstMakeRapidBox(instance, 0);
  build.take->instances[p] = InstNamedByTake(instance);
  const auto f = static_cast<int32_t>(build.cut->paths[p].loaderWord);
  InstanceRecord* parent = f >= 0 ? PathParentInstance(build, p, f) : nullptr;
  // An instance that finds no parent still belongs to the scene rather than to nobody.
  if (!parent || !B3D_InstAddToInst(instance, parent)) PutInSectorScene(build, instance);
}

// The tests run in order, so a path with the light flag becomes a light even when its body lies in
// the lookup range, and any body not matched earlier goes to MakeBodyObject.
void MakeTakePath(TakeBuild& build, int32_t p) {
  const PathRecord& path = build.cut->paths[p];
  const auto b = static_cast<int32_t>(path.lookupWord);
  if (b == kBodyPlainInstance) {
    InstanceRecord* instance = B3D_InstAlloc();
    if (!instance) return;
    build.take->instances[p] = InstNamedByTake(instance);
    // A plain instance drives the camera and carries the caller's job value.
    instance->jobFlags |= kJobDrivesCamera;
    instance->jobWord = static_cast<uint32_t>(build.jobValue);
    PutInSectorScene(build, instance);
  } else if ((b >= kBodyLightFirst && b < kBodyLightEnd) || (path.flags & kPathFlagL)) {
    build.take->instances[p] = InstNamedByTake(MakeTakeLight(build, b));
  } else if (InLookupRange(b)) {
    MakeLookupObject(build, p, b);
  } else {
    MakeBodyObject(build, p, b);
  }
  InstanceRecord* instance = build.take->instances[p].Get();
  // A path with the F flag starts with its made instance's subtree switched off. A slot left empty
  // is skipped.
  if ((path.flags & kPathFlagF) && instance) {
    instance->flags |= kInstSubtreeOff;
    for (InstanceRecord* child = InstFirstChild(instance); child; child = InstNextSibling(child)) {
      InstMarkSubtree(child, 0);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// In-game scenes.

// The type a scene path makes; false for a path that makes nothing.
bool ScenePathType(const PathRecord& path, int32_t* objClass, int32_t* subtype) {
  // Bodies below 0 or above 79999 make nothing.
  const auto b = static_cast<int32_t>(path.lookupWord);
  if (b < 0 || b > kBodyLookupHighLast) return false;
  if (!FindTypeByLookupId(b, objClass, subtype) && !FindTypeByBodyId(b, objClass, subtype)) {
    // Only bodies strictly between 1000 and 2000 fall back to a sun. For example, 1500 makes a sun
    // of subtype 0, while 1000 and 2000 make nothing.
    if (b <= kBodySunFirst || b >= kBodySunEnd) return false;
    *objClass = kClassSun;
    *subtype = 0;
  }
  // A type found with a negative subtype still makes nothing.
  return *subtype >= 0;
}

void KeepLongest(int32_t* longest, InstanceRecord* node) {
  // The walk's result is the longest remaining job time over all nodes, so the caller can wait for
  // the whole scene.
  const int32_t remaining = J3D_JobGetRemainingTime(node);
  if (remaining > *longest) *longest = remaining;
}

// Events are sent to module 0 when no universe is loaded.
int32_t EventModule() { return gUniverse ? static_cast<int32_t>(gUniverse->moduleNo) : 0; }

void RaiseSceneEvent(EventRaise& raise, const char* name, int32_t a, int32_t typeWord, int32_t id, int32_t b,
                     int32_t last) {
  // Every handler declares six arguments; the sixth is passed as 0 so it never reads past them.
  static_assert(kSceneEventArgCount == 6);
  raise.Call(EventModule(), 0, kSceneEventTarget, name, kResultInt, {a, typeWord, id, b, last, 0});
}

int32_t ShipQualifier(int32_t subtype) {
  const ObjectTypeRecord* row = TypeRow(kClassShip, subtype);
  if (!row || !gScriptEngine) return kShipDefaultQualifier;
  const ObjectInstance* script = FindScriptObject(gScriptEngine, row->ship.scriptClass);
  return script && ObjectIsClass(script, kFightDroneClass) ? row->ship.qualifier : kShipDefaultQualifier;
}

// The six values are released after the call, the name string included. A path without a name
// sends an empty string.
void RaiseRacingEvent(EventRaise& raise, int32_t typeWord, int32_t id, int32_t value, const char* name) {
  ScriptValue values[kSceneEventArgCount] = {};
  SetValueInt(&values[0], 0);
  SetValueInt(&values[1], typeWord);
  SetValueInt(&values[2], id);
  SetValueInt(&values[3], value);
  SetValueInt(&values[4], kStationQualifier);
  SetValueString(&values[5], name ? name : "");
  raise.CallValues(EventModule(), 0, kRacingEventTarget, "CreateRacingSpecial", kResultInt,
                   {&values[0], &values[1], &values[2], &values[3], &values[4], &values[5]});
  for (ScriptValue& v : values) ReleaseValue(&v);
}

// The creation event of a scene object; `shipEvent` names the ship's.
void AnnounceSceneObject(EventRaise& raise, const char* shipEvent, int32_t objClass, int32_t subtype,
                         const SpaceObject* object, int32_t a, int32_t b) {
  // An object that could not be made is announced with id 0. Classes other than ship, special, sun
  // and factory raise no event.
  const auto id = object ? static_cast<int32_t>(object->id) : 0;
  const auto type = static_cast<int32_t>(MakeTypeWord(objClass, subtype));
  switch (objClass) {
    case kClassShip: RaiseSceneEvent(raise, shipEvent, a, type, id, b, ShipQualifier(subtype)); break;
    case kClassSpecial: RaiseSceneEvent(raise, "CreateSpecial", a, type, id, b, kStationQualifier); break;
    // A sun's event carries 0 for both its type word and its qualifier.
    case kClassSun: RaiseSceneEvent(raise, "CreateSun", a, 0, id, b, 0); break;
    case kClassFactory: RaiseSceneEvent(raise, "CreateFactory", a, type, id, b, kStationQualifier); break;
    default: break;
  }
}

// The three sites differ only in what they describe; each keeps the cut, the root and the carrier
// across the script call in the same way.
constexpr RaiseSite kSceneObjectRaise{"cut scene objects: the creation event of an object",
                                     "the cut and the root kept (a carrier that went carries nothing more); the cut's "
                                     "path count read again for the next path"};
constexpr RaiseSite kSceneObject2Raise{"cut scene objects, second form: the creation event of an object",
                                      "the cut and the root kept (a carrier that went carries nothing more); the "
                                      "cut's path count read again for the next path"};
constexpr RaiseSite kRacingRaise{"cut scene objects, second form: CreateRacingSpecial",
                                 "the cut and the root kept (a carrier that went carries nothing more); the cut's "
                                 "path count read again for the next path"};

}  // namespace

// Needs an object with an instance. The position is the root's position plus the node's position
// turned by the root's matrix, and each axis saturates instead of wrapping. The node's matrix is
// applied before the root's.
void PlaceOnPath(SpaceObject* object, const InstanceRecord* node, const InstanceRecord* root, bool velocity) {
  InstanceRecord* instance = object->instance.Get();
  FixedVector turned;
  MatrixMulVector(&turned, &root->matrix, &node->position);
  instance->position = {SaturateToInt32(int64_t{root->position.x} + turned.x),
                        SaturateToInt32(int64_t{root->position.y} + turned.y),
                        SaturateToInt32(int64_t{root->position.z} + turned.z), instance->position.w};
  instance->world = instance->position;
  MatrixMultiply(&instance->matrix, &node->matrix, &root->matrix);
  instance->worldMatrix = instance->matrix;
  if (velocity) {
    // The node's velocity is turned into the root's frame and then the root's own velocity is
    // added.
    MatrixMulVector(&turned, &root->matrix, &node->velocity);
    instance->velocity = {SaturateToInt32(int64_t{turned.x} + root->velocity.x),
                          SaturateToInt32(int64_t{turned.y} + root->velocity.y),
                          SaturateToInt32(int64_t{turned.z} + root->velocity.z), instance->velocity.w};
  }
}

InstanceRecord* StartPathNode(CutRecord* cut, int32_t p, InstanceRecord* root) {
  // The node is attached to the root only when a root is given. A node whose path cannot start is
  // freed at once, and the caller gets null.
  InstanceRecord* node = B3D_InstAlloc();
  if (!node) return nullptr;
  if (root) B3D_InstAddToInst(node, root);
  if (!StartInstancePath(node, cut, p)) {
    FreeInstance(node);
    return nullptr;
  }
  return node;
}

// An announcement runs a script, which may free the cut being walked (or load another under its
// id), the root the objects hang from or their carrier: its raise names them with the object it
// announces, the walk goes on only while the cut and the root are still there, and a carrier that
// is gone carries nothing more.
bool SceneWalkGoesOn(const EventRaise& raise, const CutRecord* cut, const InstanceRecord* root, SpaceObject** carrier) {
  // A carrier that is gone is cleared before the cut and the root are tested, so the caller drops
  // it even when the walk stops here.
  if (*carrier && !raise.Kept(*carrier)) *carrier = nullptr;
  return raise.Kept(cut) && raise.Kept(root);
}

int32_t CreateObjectsFromCut(int32_t cutId, ObjTakeRecord* takeRecord, int32_t jobValue) {
  // Loads nothing for a take record without a take.
  if (!takeRecord || !takeRecord->take.Get()) return 0;
  CutRecord* cut = J3D_LoadCut(cutId);
  if (!cut) return 0;
  TakeRecord* take = takeRecord->take.Get();
  if (!take) return 0;
  // A cut without paths still builds the take with no slots, and the call returns 1.
  const int32_t count = cut->paths && cut->pathCount > 0 ? cut->pathCount : 0;
  RecordRef<SpaceObject>* actors = nullptr;
  RecordRef<InstanceRecord>* slots = nullptr;
  if (count > 0) {
    // The actor list is zero-filled, so slots whose path made no object hold no actor.
    actors = static_cast<RecordRef<SpaceObject>*>(MemCalloc(static_cast<size_t>(count) * sizeof(RecordRef<SpaceObject>)));
    slots = actors ? TakeSlotsAlloc(count) : nullptr;
    if (!slots) {
      // A take without its slots holds nothing and stays unbuilt.
      MemFreeIfSet(actors);
      return 0;
    }
  }
  // These fields are written only after both lists were allocated, so a failed allocation leaves
  // the take as it was.
  take->cutHandle = static_cast<uint32_t>(cutId);
  take->instanceCount = count;
  take->instances = slots;
  takeRecord->actors = actors;
  TakeBuild build{takeRecord, take, cut, jobValue, nullptr, nullptr};
  for (int32_t p = 0; p < count; ++p) MakeTakePath(build, p);
  // When no light row asked for a shadow, the first light made carries it instead.
  if (!build.shadowLight && build.firstLight) build.firstLight->flags |= kInstShadowLight;
  // The take is left stopped; the take commands start it.
  take->state = kTakeStopped;
  return 1;
}

// Returns the longest remaining job time among the path nodes, or 0 when the cut or the root
// cannot be had.
int32_t CreateCutSceneObjects(SpaceObject* object, int32_t a, int32_t cutId, int32_t b) {
  CutRecord* cut = J3D_LoadCut(cutId);
  if (!cut) return 0;
  InstanceRecord* root = B3D_InstAlloc();
  if (!root) return 0;
  SpaceObject* carrier = object;
  int32_t longest = 0;
  // The path count and list are read again on each step, because an event handler may change the
  // cut.
  for (int32_t p = 0; p < cut->pathCount && cut->paths; ++p) {
    PathRecord& path = cut->paths[p];
    int32_t objClass = 0, subtype = 0;
    if (!ScenePathType(path, &objClass, &subtype)) continue;
    const bool fixedBody = static_cast<int32_t>(path.lookupWord) == kBodyCarrierSceneFixed;
    // Writes into the loaded cut itself, so the fixed body's first key stays at the origin for
    // later uses of this cut.
    if (cutId == kCutCarrierScene && fixedBody && path.positions.count > 0 && path.positions.keys) {
      path.positions.keys[0].position = FixedVector{0, 0, 0, 0};
    }
    SpaceObject* made = NewObject(objClass, subtype);
    const bool placed = made && made->instance;
    if (placed) {
      if (InstanceRecord* node = StartPathNode(cut, p, root)) {
        PlaceOnPath(made, node, root, cutId != kCutNodeCarried);
        KeepLongest(&longest, node);
        if (cutId == kCutNodeCarried) {
          made->flags |= kNodeCarriedFlags;
          made->carrierNode = node;
        } else if (cutId != kCutFreeObjects && carrier) {
          made->flags |= kObjFlagCarried;
          made->carrier = carrier;
          made->carrierNode = node;
        }
      }
    }
    bool silent = false;
    if (cutId == kCutCarrierScene) {
      if (p == 0) {
        // The carrier ship is made only when path 0 makes a type. If path 0 is skipped, the passed
        // object remains the carrier for the whole walk.
        if (SpaceObject* ship = NewCarrierShip()) carrier = ship;
      }
      if (placed) {
        // A second path node places the object again without velocity, and the first rotation key
        // sets its angles unless its body is the fixed one.
        if (InstanceRecord* node = StartPathNode(cut, p, root)) {
          PlaceOnPath(made, node, root, false);
          const int32_t* angles = StartAngles(&path);
          if (!fixedBody && angles) {
            for (int k = 0; k < 3; ++k) made->angles[k] = angles[k];
          }
        }
      }
      silent = subtype == kSilentSubtypeA || subtype == kSilentSubtypeB;
    }
    if (!silent) {
      EventRaise raise(kSceneObjectRaise, {cut, root, carrier, made});
      AnnounceSceneObject(raise, "CreateSceneShip", objClass, subtype, made, a, b);
      if (!SceneWalkGoesOn(raise, cut, root, &carrier)) break;
    }
  }
  return longest;
}

int32_t CreateCutSceneObjects2(int32_t cutId, int32_t value) {
  CutRecord* cut = J3D_LoadCut(cutId);
  if (!cut) return 0;
  InstanceRecord* root = B3D_InstAlloc();
  if (!root) return 0;
  // Every object of this form is carried by a fresh carrier ship when one can be had.
  SpaceObject* carrier = NewCarrierShip();
  int32_t longest = 0;
  for (int32_t p = 0; p < cut->pathCount && cut->paths; ++p) {
    const PathRecord& path = cut->paths[p];
    int32_t objClass = 0, subtype = 0;
    if (!ScenePathType(path, &objClass, &subtype)) continue;
    SpaceObject* made = NewObject(objClass, subtype);
    // Detail nodes are hidden except in the two cuts that keep them.
    if (made && cutId != kCutKeepsDetail1 && cutId != kCutKeepsDetail2) HideDetailNodes(made->instance.Get());
    if (made && made->instance) {
      // The node is not attached to the root, but it is still placed relative to it.
      if (InstanceRecord* node = StartPathNode(cut, p, nullptr)) {
        PlaceOnPath(made, node, root, true);
        if (const int32_t* angles = StartAngles(&path)) {
          for (int k = 0; k < 3; ++k) made->angles[k] = angles[k];
        }
        // The first position key then overrides the placed position without touching the matrix.
        if (const FixedVector* start = StartPosition(&path)) {
          made->instance.Get()->position = {start->x, start->y, start->z, made->instance.Get()->position.w};
          made->instance.Get()->world = made->instance.Get()->position;
        }
        if (carrier) {
          made->flags |= kObjFlagCarried;
          made->carrier = carrier;
          made->carrierNode = node;
        }
        KeepLongest(&longest, node);
      }
    }
    const auto id = made ? static_cast<int32_t>(made->id) : 0;
    // Only specials in the racing cut get the racing event; every other type gets the second
    // form's creation event.
    if (objClass == kClassSpecial && cutId == kCutRacing) {
      EventRaise raise(kRacingRaise, {cut, root, carrier, made});
      RaiseRacingEvent(raise, static_cast<int32_t>(MakeTypeWord(objClass, subtype)), id, value, path.name);
      if (!SceneWalkGoesOn(raise, cut, root, &carrier)) break;
    } else {
      EventRaise raise(kSceneObject2Raise, {cut, root, carrier, made});
      AnnounceSceneObject(raise, "CreateSceneShip2", objClass, subtype, made, 0, value);
      if (!SceneWalkGoesOn(raise, cut, root, &carrier)) break;
    }
  }
  return longest;
}
