// Scene membership and the instance tree: the list an instance lives in, attaching and detaching
// trees, render data that follows enabled scenes, freeing instances and scenes, copying trees.
// Called by the natives, takes, replay, the universe model and the engine's lifecycle. Never
// leaves a pointer to a freed instance in an engine record, and never links a tree into itself.
#include "scene/instance_tree.h"

#include "core/deferred_frees.h"
#include "core/hash_table.h"
#include "core/memory.h"
#include "core/record_ref.h"
#include "render/device_lights.h"
#include "render/draw_batches.h"
#include "render/render_matrices.h"
#include "scene/body_cache.h"
#include "render/records/camera_records.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "scene/scene_small_ops.h"
#include "scene/script_frees.h"
#include "scene/take_records.h"
#include "script/tasks.h"

namespace {

constexpr int32_t kWakeInstanceFreed = 2;

FreedInstanceHook gFreedInstanceHook = nullptr;
FreedRecordListeners gFreedRecordListeners = {};

template <typename Fn>
void ForEachChild(InstanceRecord* instance, Fn fn) {
  for (ListNode* child = ListFirst(&instance->children); child;) {
    ListNode* next = ListNext(child);
    fn(InstanceOfNode(child));
    child = next;
  }
}

void SetTreeScene(InstanceRecord* instance, SceneRecord* scene) {
  instance->scene = scene;
  ForEachChild(instance, [scene](InstanceRecord* child) { SetTreeScene(child, scene); });
}

// The parent chain's cached total sizes include the child's; each must be measured again.
void InvalidateChainSize(InstanceRecord* instance) {
  for (; instance; instance = instance->parent) instance->subtreeSize = -1;
}

void ClearTakeLinks(const InstanceRecord* instance) {
  for (uint32_t key = HashNextKey(gEngine3D->takeTable, 0); key; key = HashNextKey(gEngine3D->takeTable, key)) {
    auto* take = reinterpret_cast<TakeRecord*>(HashGet(gEngine3D->takeTable, key));
    if (!take) continue;
    if (take->instance.Is(instance)) take->instance.Clear();
    for (int32_t i = 0; i < take->instanceCount && take->instances; ++i) {
      if (take->instances[i].Is(instance)) take->instances[i].Clear();
    }
  }
}

// A take keeps the scene it started in to take its instances out of it again.
void ClearTakeSceneLinks(const SceneRecord* scene) {
  for (uint32_t key = HashNextKey(gEngine3D->takeTable, 0); key; key = HashNextKey(gEngine3D->takeTable, key)) {
    auto* take = reinterpret_cast<TakeRecord*>(HashGet(gEngine3D->takeTable, key));
    if (take && take->scene.Is(scene)) take->scene.Clear();
  }
}

void ClearCameraLinks(const InstanceRecord* instance) {
  for (ListNode* s = ListFirst(&gEngine3D->scenes); s; s = ListNext(s)) {
    SceneRecord* scene = ListRecord<SceneRecord>(s);
    SceneForgetInstance(scene, instance);
    for (ListNode* c = ListFirst(&scene->cameras); c; c = ListNext(c)) {
      CameraRecord* camera = ListRecord<CameraRecord>(c);
      for (RecordRef<InstanceRecord>& near : camera->nearInstances) {
        if (near.Is(instance)) near.Clear();
      }
    }
  }
}

// Every instance and camera under a handle, wherever it stands.
template <typename Fn>
void ForEachHandledInstance(Fn fn) {
  const HashTable* table = gEngine3D->handleTable;
  for (uint32_t b = 0; table && table->buckets && b < table->bucketCount; ++b) {
    for (HashEntry* e = table->buckets[b]; e; e = e->next) {
      if (auto* instance = reinterpret_cast<InstanceRecord*>(e->value)) fn(instance);
    }
  }
}

// Instances that play a path for a camera drive it through their link.
void ClearLinkedCameraLinks(const InstanceRecord* camera) {
  ForEachHandledInstance([camera](InstanceRecord* instance) {
    const CameraRecord* linked = instance->linkedCamera.Get();
    if (linked && &linked->instance == camera) instance->linkedCamera.Clear();
  });
}

// A camera moved from the instance's child list into a scene keeps it as parent; the instance's
// free leaves it a root where it stands.
void DropCameraParentLinks(const InstanceRecord* parent) {
  ForEachHandledInstance([parent](InstanceRecord* instance) {
    if ((instance->flags & kInstCamera) && instance->parent == parent) instance->parent = nullptr;
  });
}

// A holder whose list names the part drops the list; the next matrix pass builds it again from
// the bone names, from the instances that are there then.
void DropLinkedPartInTree(InstanceRecord* holder, const InstanceRecord* part) {
  for (int32_t i = 0; holder->linkedParts && i < holder->linkedPartCount; ++i) {
    if (holder->linkedParts[i].Is(part)) {
      InstFreeLinkedParts(holder);
      break;
    }
  }
  ForEachChild(holder, [part](InstanceRecord* child) { DropLinkedPartInTree(child, part); });
}

void DropLinkedPartInList(ListHead* list, const InstanceRecord* part) {
  for (ListNode* node = ListFirst(list); node; node = ListNext(node)) DropLinkedPartInTree(InstanceOfNode(node), part);
}

// A part is looked up among its holder's siblings but may have moved since, so every tree is
// searched; only instances that some list ever named pay for it.
void ForgetLinkedPart(const InstanceRecord* part) {
  if (!(part->flags3 & kInst3LinkedPart) || !gEngine3D) return;
  DropLinkedPartInList(&gEngine3D->instances, part);
  for (ListNode* s = ListFirst(&gEngine3D->scenes); s; s = ListNext(s)) {
    SceneRecord* scene = ListRecord<SceneRecord>(s);
    DropLinkedPartInList(&scene->members, part);
    DropLinkedPartInList(&scene->cameras, part);
  }
}

void FreeDeviceLight(InstanceRecord* instance) {
  D3DLightFree(instance->deviceLight);
  instance->deviceLight = nullptr;
}

}  // namespace

bool InstanceInTree(const InstanceRecord* root, const InstanceRecord* instance) {
  for (const InstanceRecord* at = instance; at; at = at->parent) {
    if (at == root) return true;
  }
  return false;
}

void SetFreedInstanceHook(FreedInstanceHook hook) { gFreedInstanceHook = hook; }

void SetFreedRecordListeners(const FreedRecordListeners& listeners) { gFreedRecordListeners = listeners; }
FreedRecordListeners GetFreedRecordListeners() { return gFreedRecordListeners; }

InstanceRecord* InstNamedByTake(InstanceRecord* instance) {
  if (instance) instance->flags3 |= kInst3TakeNamed;
  return instance;
}

void InstClearEngineLinks(InstanceRecord* instance) {
  InstForgetQueuedFree(instance);
  if (gFreedInstanceHook) gFreedInstanceHook(instance);
  if (gFreedRecordListeners.instance) gFreedRecordListeners.instance(instance);
  while (instance->cameraEntries) CameraEntryFree(instance->cameraEntries);
  if (!gEngine3D) return;
  if (gEngine3D->frameWord.Is(instance)) gEngine3D->frameWord.Clear();
  if (gEngine3D->lensFlareInstance.Is(instance)) gEngine3D->lensFlareInstance.Clear();
  if (instance->flags3 & kInst3TakeNamed) ClearTakeLinks(instance);
  if (instance->flags3 & kInst3CameraNamed) ClearCameraLinks(instance);
  if (instance->flags & kInstCamera) ClearLinkedCameraLinks(instance);
  if (instance->flags3 & kInst3CameraParent) DropCameraParentLinks(instance);
  ForgetLinkedPart(instance);
}

void InstTellFreedAtOnce(InstanceRecord* instance) {
  if (!gEngine3D) return;
  if (instance->flags3 & kInst3TakeNamed) ClearTakeLinks(instance);
  if (instance->flags3 & kInst3CameraParent) DropCameraParentLinks(instance);
  // A holder's list of linked parts is dropped by identity, so before the references go below.
  ForgetLinkedPart(instance);
  if (instance->jobFlags & kJobTaskWaits) {
    instance->jobFlags &= ~kJobTaskWaits;
    const bool camera = instance->flags & kInstCamera;
    // The wake itself checks the script engine, its active state and the module's callback.
    if (!camera || instance->waitModule < kModuleRowCount) {
      ModuleResumeInt(instance->waitModule, camera ? kWakeCameraFreed : kWakeInstanceFreed,
                      static_cast<uint32_t>(instance->waitToken));
    }
  }
  // Every holder's checked reference stops answering it now, not at the real free: an object
  // whose model went earlier in the frame has none for the rest of the frame.
  ForgetReferencesTo(instance);
}

// ---------------------------------------------------------------------------------------------
// Render data.

void InstPrepareRenderData(InstanceRecord* instance) {
  // A record whose free is queued gave its render data back at the queue and takes none again.
  if (!instance || (instance->flags & kInstRenderReady) || InstIsFreeQueued(instance)) return;
  // A ready instance holds one use of its body's device meshes, given back when it is released;
  // without them its parts have nothing to draw with. A body that cannot be loaded or built
  // leaves the instance not ready, so the next enable or bind tries again.
  if (instance->flags & kInstLight) {
    if (!instance->deviceLight && !LightCreateD3DLight(instance)) return;
  } else if (instance->bodyId != -1 && !InstEnsureBodyMeshes(instance)) {
    return;
  }
  instance->flags |= kInstRenderReady;
}

void InstPrepareRenderDataTree(InstanceRecord* instance) {
  if (!instance) return;
  InstPrepareRenderData(instance);
  ForEachChild(instance, InstPrepareRenderDataTree);
}

void InstReleaseRenderData(InstanceRecord* instance) {
  if (!instance) return;
  // A member sound loops until it is stopped, and the sound pass plays it whether or not the
  // member could be made ready: leaving the scene must not leave it playing in either case.
  if (!(instance->flags & kInstLight)) InstStopSound(instance);
  if (!(instance->flags & kInstRenderReady)) return;
  if (instance->flags & kInstLight) {
    FreeDeviceLight(instance);
  } else {
    instance->soundFlags &= ~kInstSoundPlaying;
    instance->soundChannel = -1;
    if (instance->bodyId != -1) InstReleaseBodyMeshes(instance);
  }
  instance->flags &= ~kInstRenderReady;
}

void InstReleaseRenderDataTree(InstanceRecord* instance) {
  if (!instance) return;
  ForEachChild(instance, InstReleaseRenderDataTree);
  InstReleaseRenderData(instance);
}

// ---------------------------------------------------------------------------------------------
// Membership.

void AddInstanceToScene(InstanceRecord* instance, SceneRecord* scene) {
  if (!instance || !scene || InstIsFreeQueued(instance) || SceneIsFreeQueued(scene)) return;
  if (instance->scene) RemoveInstanceFromScene(instance, instance->scene);
  InvalidateChainSize(instance->parent);
  instance->parent = nullptr;
  if (instance->node.succ) ListRemove(&instance->node);
  ListAddTail(&scene->members, &instance->node);
  SetTreeScene(instance, scene);
  if (scene->flags & kSceneEnabled) InstPrepareRenderDataTree(instance);
}

void RemoveInstanceFromScene(InstanceRecord* instance, SceneRecord* scene) {
  if (!instance || !scene || instance->scene != scene || InstIsFreeQueued(instance)) return;
  ReleaseTexture(instance);
  ForEachChild(instance, [scene](InstanceRecord* child) { RemoveInstanceFromScene(child, scene); });
  if (scene->flags & kSceneEnabled) InstReleaseRenderData(instance);
  // A camera of the scene's camera list leaves it as a camera does: without its viewport and
  // without the flare nodes that name instances of the scene.
  if ((instance->flags & kInstCamera) && CameraInSceneList(scene, CameraOfInstance(instance))) {
    B3D_CameraDeleteFromScene(scene, CameraOfInstance(instance));
    return;
  }
  if (!instance->parent) {
    ListRemove(&instance->node);
    if (gEngine3D) ListAddTail(&gEngine3D->instances, &instance->node);
  }
  instance->scene = nullptr;
}

bool B3D_InstAddToInst(InstanceRecord* child, InstanceRecord* parent) {
  // A tree linked under itself would make every walk over it endless.
  if (!child || !parent || InstanceInTree(child, parent)) return false;
  if (InstIsFreeQueued(child) || InstIsFreeQueued(parent)) return false;
  if (child->scene) RemoveInstanceFromScene(child, child->scene);
  InvalidateChainSize(child->parent);
  if (child->node.succ) ListRemove(&child->node);
  ListAddTail(&parent->children, &child->node);
  child->parent = parent;
  InvalidateChainSize(parent);
  if (parent->scene) {
    SetTreeScene(child, parent->scene);
    if (parent->scene->flags & kSceneEnabled) InstPrepareRenderDataTree(child);
  }
  return true;
}

void FreeInstance(InstanceRecord* instance) {
  if (!instance) return;
  // Inside a walk of the engine (a script handler's native, whichever module it belongs to), and
  // wherever else a stretch of deferred frees is on outside its finishing pass (an engine step that
  // drops a model in the middle of a frame), the record is gone at once for every lookup and list
  // and freed when the stretch ends: code further up the stack may still stand on it.
  if (ScriptFreeWalkRunning() || !RealFreesAllowedNow()) {
    ScriptFreeInstance(instance);
    return;
  }
  InstBeginRealFree(instance);
  // A camera has lists, records and a viewport of its own, which only the camera free gives back.
  if (instance->flags & kInstCamera) {
    B3D_CameraFree(CameraOfInstance(instance));
    return;
  }
  CheckRealFreeAllowed("instance", instance);
  InstFreeTexAnim(instance);
  if (instance->jobFlags & kJobTaskWaits) {
    instance->jobFlags &= ~kJobTaskWaits;
    ModuleResumeInt(instance->waitModule, kWakeInstanceFreed, static_cast<uint32_t>(instance->waitToken));
  }
  while (ListNode* child = ListFirst(&instance->children)) FreeInstance(InstanceOfNode(child));
  if (instance->scene) RemoveInstanceFromScene(instance, instance->scene);
  InstFreeLinkedParts(instance);
  // An instance outside every scene may still hold its render texture.
  ReleaseTexture(instance);
  // A light freed outside an enabled scene may still hold its device record.
  FreeDeviceLight(instance);
  InstClearEngineLinks(instance);
  InvalidateChainSize(instance->parent);
  if (instance->node.succ) ListRemove(&instance->node);
  if (gEngine3D) HashRemoveIfValue(gEngine3D->handleTable, instance->handle, reinterpret_cast<HashValue>(instance));
  instance->name = FreeString(instance->name);
  EngineFreeInstanceRecord(instance);
}

void InstFreeChildrenByMask(InstanceRecord* instance, uint32_t mask, int32_t invert) {
  if (!instance) return;
  ForEachChild(instance, [mask, invert](InstanceRecord* child) {
    const bool shares = (child->collisionMask & mask) != 0;
    if (shares != (invert != 0)) FreeInstance(child);
  });
}

void CopyInstanceTree(const InstanceRecord* source, InstanceRecord* destination, InstanceRecord* parent) {
  if (!source || !destination || InstIsFreeQueued(destination) || InstIsFreeQueued(parent)) return;
  if (source->bodyId != 0) B3D_InstSetBody(destination, source->bodyId);
  if (parent) B3D_InstAddToInst(destination, parent);
  destination->flags2 = source->flags2 & 1u;
  destination->position = source->position;
  destination->matrix = source->matrix;
  destination->world = source->world;
  destination->worldMatrix = source->worldMatrix;
  for (ListNode* node = ListFirst(&const_cast<InstanceRecord*>(source)->children); node; node = ListNext(node)) {
    InstanceRecord* copy = B3D_InstAlloc();
    if (!copy) return;
    CopyInstanceTree(InstanceOfNode(node), copy, destination);
  }
}

// ---------------------------------------------------------------------------------------------
// Scenes.

void B3D_SceneEnable(SceneRecord* scene) {
  if (!scene || (scene->flags & kSceneEnabled)) return;
  scene->flags |= kSceneEnabled;
  for (ListNode* c = ListFirst(&scene->cameras); c; c = ListNext(c)) {
    CameraRecord* camera = ListRecord<CameraRecord>(c);
    if (!camera->viewport && ViewportCreate(camera)) camera->cameraFlags |= kCameraEnabled;
  }
  for (ListNode* m = ListFirst(&scene->members); m; m = ListNext(m)) InstPrepareRenderDataTree(InstanceOfNode(m));
}

void B3D_SceneDisable(SceneRecord* scene) {
  if (!scene || !(scene->flags & kSceneEnabled)) return;
  for (ListNode* m = ListFirst(&scene->members); m; m = ListNext(m)) InstReleaseRenderDataTree(InstanceOfNode(m));
  for (ListNode* c = ListFirst(&scene->cameras); c; c = ListNext(c)) {
    CameraRecord* camera = ListRecord<CameraRecord>(c);
    if (camera->viewport) ViewportFree(camera);
    camera->cameraFlags &= ~kCameraEnabled;
  }
  scene->flags &= ~kSceneEnabled;
}

void B3D_EnableAllObjects3D() {
  if (!gEngine3D) return;
  for (ListNode* s = ListFirst(&gEngine3D->scenes); s; s = ListNext(s)) {
    SceneRecord* scene = ListRecord<SceneRecord>(s);
    if (!(scene->flags & kSceneEnabled)) continue;
    for (ListNode* c = ListFirst(&scene->cameras); c; c = ListNext(c)) {
      CameraRecord* camera = ListRecord<CameraRecord>(c);
      if ((camera->cameraFlags & kCameraEnabled) && !camera->viewport) ViewportCreate(camera);
    }
    for (ListNode* m = ListFirst(&scene->members); m; m = ListNext(m)) InstPrepareRenderDataTree(InstanceOfNode(m));
  }
}

void B3D_DisableAllObjects3D() {
  if (!gEngine3D) return;
  for (ListNode* s = ListFirst(&gEngine3D->scenes); s; s = ListNext(s)) {
    SceneRecord* scene = ListRecord<SceneRecord>(s);
    if (!(scene->flags & kSceneEnabled)) continue;
    for (ListNode* m = ListFirst(&scene->members); m; m = ListNext(m)) InstReleaseRenderDataTree(InstanceOfNode(m));
    // The enabled bit stays, so enabling all again rebuilds exactly these viewports.
    for (ListNode* c = ListFirst(&scene->cameras); c; c = ListNext(c)) {
      CameraRecord* camera = ListRecord<CameraRecord>(c);
      if (camera->viewport) ViewportFree(camera);
    }
    if (scene->flags & kSceneBatch) ReleaseSceneParticles(scene);
  }
}

void B3D_FreeAllBodies() {
  B3D_DisableAllObjects3D();
  ScriptFreeUnusedBodies(true);
  B3D_EnableAllObjects3D();
}

void B3D_SceneClear(SceneRecord* scene) {
  if (!scene || SceneIsFreeQueued(scene)) return;
  // Each step takes the node it stands on out of the list; the next one is read before.
  for (ListNode* member = ListFirst(&scene->members); member;) {
    ListNode* next = ListNext(member);
    RemoveInstanceFromScene(InstanceOfNode(member), scene);
    member = next;
  }
  for (ListNode* node = ListFirst(&scene->cameras); node;) {
    ListNode* next = ListNext(node);
    B3D_CameraDeleteFromScene(scene, ListRecord<CameraRecord>(node));
    node = next;
  }
}

void B3D_SceneFree(SceneRecord* scene) {
  if (!scene) return;
  // As for an instance: inside a walk, or inside any stretch outside its finishing pass, the scene
  // and its tree are gone at once and freed when the stretch ends.
  if (ScriptFreeWalkRunning() || !RealFreesAllowedNow()) {
    ScriptFreeScene(scene);
    return;
  }
  CheckRealFreeAllowed("scene", scene);
  SceneBeginRealFree(scene);
  SceneForgetQueuedFree(scene);
  if (gFreedRecordListeners.scene) gFreedRecordListeners.scene(scene);
  while (ListNode* member = ListFirst(&scene->members)) FreeInstance(InstanceOfNode(member));
  while (ListNode* node = ListFirst(&scene->cameras)) {
    CameraRecord* camera = ListRecord<CameraRecord>(node);
    B3D_CameraDeleteFromScene(scene, camera);
    B3D_CameraFree(camera);
  }
  B3D_SceneDisable(scene);
  SceneReleaseRenderEntries(scene);
  ReleaseSceneParticles(scene);
  // Cleared first, so the owner's destroy finds the scene without it and is called only once.
  if (SceneOwner* owner = scene->frameObject) {
    scene->frameObject = nullptr;
    if (owner->destroy) owner->destroy(owner, scene);
  }
  if (gEngine3D) {
    if (gEngine3D->lensFlareScene.Is(scene)) gEngine3D->lensFlareScene.Clear();
    ClearTakeSceneLinks(scene);
    HashRemoveIfValue(gEngine3D->sceneTable, scene->handle, reinterpret_cast<HashValue>(scene));
  }
  ListRemove(&scene->node);
  scene->name = FreeString(scene->name);
  EngineFree(scene, kSceneRecordNominalBytes);
}
