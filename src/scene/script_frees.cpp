// Frees of instances, cameras and scenes asked for by scripts while a stretch of deferred frees
// runs (a frame, a walk over instances and scenes, a native call): their handles go at once, their
// trees are marked, and the frees are finished with every other deferred free. Called by the
// freeing natives, the take free, the cut-scene step and the note lookup; the instance tree tells
// it when a queued record is freed some other way, so none is freed twice.
#include "scene/script_frees.h"

#include "core/deferred_frees.h"
#include "core/hash_table.h"
#include "render/records/camera_records.h"
#include "render/records/engine_records.h"
#include "render/records/instance_records.h"
#include "scene/instance_tree.h"
#include "scene/body_cache.h"
#include "scene/body_text.h"
#include "scene/cut_records.h"
#include "scene/lens_flares.h"
#include "scene/scene_cameras.h"
#include "scene/take_instances.h"
#include "scene/take_records.h"
#include "render/records/scene_records.h"

namespace {

// The engine's own walks over instances and scenes: inside one, even the engine's frees of those
// records wait (the walk may stand on them). Elsewhere only the frees a script asks for wait.
int32_t gWalkDepth = 0;

void FinishInstance(void* record) { FreeInstance(static_cast<InstanceRecord*>(record)); }
void FinishScene(void* record) { B3D_SceneFree(static_cast<SceneRecord*>(record)); }
void FinishCut(void* record) { J3D_FreeCut(static_cast<CutRecord*>(record)); }
void FinishTake(void* record) { J3D_TakeFree(static_cast<TakeRecord*>(record)); }
void FinishBody(void* record) { FreeUnlistedBody(static_cast<BodyRecord*>(record)); }

// The handles go now, so a script that looks the record up again finds nothing; the mark keeps
// the walks off the tree until the queued free is finished.
void MarkTree(InstanceRecord* instance) {
  if (gEngine3D && instance->handle != 0)
    HashRemoveIfValue(gEngine3D->handleTable, instance->handle, reinterpret_cast<HashValue>(instance));
  instance->handle = 0;
  instance->flags3 |= kInst3FreeQueued;
  if (instance->flags3 & kInst3CameraNamed) ForgetFlareSprites(instance);
  for (InstanceRecord* child = InstFirstChild(instance); child; child = InstNextSibling(child)) MarkTree(child);
}

void Queue(InstanceRecord* instance) {
  if (instance->flags3 & kInst3FreeQueued) return;  // already going with its tree
  MarkTree(instance);
  DeferFree(instance, FinishInstance);
}

// The scene stays in the scene list, and its members and cameras in theirs, until its free is
// finished: a walk standing on any of their nodes can still step to the next one. A queued
// instance freed first leaves its scene; the scene's free takes whatever members it still has.
void QueueScene(SceneRecord* scene) {
  if (SceneIsFreeQueued(scene)) return;
  if (gEngine3D && scene->handle != 0)
    HashRemoveIfValue(gEngine3D->sceneTable, scene->handle, reinterpret_cast<HashValue>(scene));
  scene->handle = 0;
  for (ListNode* m = ListFirst(&scene->members); m; m = ListNext(m)) MarkTree(InstanceOfNode(m));
  for (ListNode* c = ListFirst(&scene->cameras); c; c = ListNext(c)) MarkTree(&ListRecord<CameraRecord>(c)->instance);
  DeferFree(scene, FinishScene);
}

}  // namespace

void BeginScriptFreeWalk() {
  ++gWalkDepth;
  DeferredFreesBegin();
}

void EndScriptFreeWalk() {
  // The walk is over before the queued frees are finished, so they free for real.
  if (gWalkDepth > 0) --gWalkDepth;
  DeferredFreesEnd();
}

bool ScriptFreeWalkRunning() { return gWalkDepth > 0 && !FinishingDeferredFrees(); }

bool InstIsFreeQueued(const InstanceRecord* instance) { return instance && (instance->flags3 & kInst3FreeQueued); }

void InstForgetQueuedFree(InstanceRecord* instance) {
  if (!(instance->flags3 & kInst3FreeQueued)) return;
  instance->flags3 &= ~kInst3FreeQueued;
  ForgetDeferredFree(instance);
}

void ScriptFreeInstance(InstanceRecord* instance) {
  if (!instance) return;
  if (DeferringFrees()) {
    Queue(instance);
  } else {
    FreeInstance(instance);
  }
}

void ScriptFreeCamera(CameraRecord* camera) {
  if (!camera) return;
  if (DeferringFrees()) {
    Queue(&camera->instance);
  } else {
    B3D_CameraFree(camera);
  }
}

void ScriptFreeScene(SceneRecord* scene) {
  if (!scene) return;
  if (DeferringFrees()) {
    QueueScene(scene);
  } else {
    B3D_SceneFree(scene);
  }
}

bool SceneIsFreeQueued(const SceneRecord* scene) { return FreeIsDeferred(scene); }

void SceneForgetQueuedFree(SceneRecord* scene) { ForgetDeferredFree(scene); }

void ScriptFreeCut(CutRecord* cut) {
  if (!cut) return;
  if (!DeferringFrees()) {
    J3D_FreeCut(cut);
    return;
  }
  if (FreeIsDeferred(cut)) return;
  if (gEngine3D) HashRemoveIfValue(gEngine3D->cutTable, cut->handle, reinterpret_cast<HashValue>(cut));
  DeferFree(cut, FinishCut);
}

void ScriptFreeTake(TakeRecord* take) {
  if (!take) return;
  if (!DeferringFrees()) {
    J3D_TakeFree(take);
    return;
  }
  if (FreeIsDeferred(take)) return;
  if (gEngine3D) HashRemoveIfValue(gEngine3D->takeTable, take->handle, reinterpret_cast<HashValue>(take));
  // The take goes first: its free takes its actors out of their scenes, and their own queued
  // frees then finish them.
  DeferFree(take, FinishTake);
  for (int32_t i = 0; i < take->instanceCount && take->instances; ++i) {
    if (InstanceRecord* actor = take->instances[i].Get()) Queue(actor);
  }
}

void ScriptFreeBody(BodyRecord* body) {
  if (!body) return;
  if (!DeferringFrees()) {
    FreeBody(body);
    return;
  }
  if (FreeIsDeferred(body)) return;
  UnlistBody(body);
  DeferFree(body, FinishBody);
}
