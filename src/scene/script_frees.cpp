// Frees asked for by scripts while the engine walks its instances and scenes: the walk depth, the
// queues of instances and scenes whose handles are already gone, and the drain at the end of the
// outermost walk. Called by the freeing natives, the take free, the cut-scene step and the note
// lookup; the instance tree tells it when a queued record is freed some other way, so the drain
// never frees one twice.
#include "scene/script_frees.h"

#include <algorithm>
#include <vector>

#include "core/hash_table.h"
#include "render/records/camera_records.h"
#include "render/records/engine_records.h"
#include "render/records/instance_records.h"
#include "scene/instance_tree.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"

namespace {

int32_t gWalkDepth = 0;
std::vector<InstanceRecord*> gQueue;
std::vector<SceneRecord*> gSceneQueue;

// The handles go now, so a script that looks the record up again finds nothing; the mark keeps
// the walk off the tree until the drain frees it.
void MarkTree(InstanceRecord* instance) {
  if (gEngine3D && instance->handle != 0)
    HashRemoveIfValue(gEngine3D->handleTable, instance->handle, reinterpret_cast<HashValue>(instance));
  instance->handle = 0;
  instance->flags3 |= kInst3FreeQueued;
  for (InstanceRecord* child = InstFirstChild(instance); child; child = InstNextSibling(child)) MarkTree(child);
}

void Queue(InstanceRecord* instance) {
  if (instance->flags3 & kInst3FreeQueued) return;  // already going with its tree
  MarkTree(instance);
  gQueue.push_back(instance);
}

// The scene stays in the scene list, and its members and cameras in theirs, until the drain:
// a walk standing on any of their nodes can still step to the next one.
void QueueScene(SceneRecord* scene) {
  if (SceneIsFreeQueued(scene)) return;
  if (gEngine3D && scene->handle != 0)
    HashRemoveIfValue(gEngine3D->sceneTable, scene->handle, reinterpret_cast<HashValue>(scene));
  scene->handle = 0;
  for (ListNode* m = ListFirst(&scene->members); m; m = ListNext(m)) MarkTree(InstanceOfNode(m));
  for (ListNode* c = ListFirst(&scene->cameras); c; c = ListNext(c)) MarkTree(&ListRecord<CameraRecord>(c)->instance);
  gSceneQueue.push_back(scene);
}

void Drain() {
  // A freed record's owner may be woken and free more; those frees are immediate now, and a
  // queued record freed that way leaves its queue through InstForgetQueuedFree or
  // SceneForgetQueuedFree. Instances go first: a queued instance may have moved out of a queued
  // scene, and the scene free takes whatever members it still has.
  while (!gQueue.empty() || !gSceneQueue.empty()) {
    if (!gQueue.empty()) {
      InstanceRecord* instance = gQueue.front();
      gQueue.erase(gQueue.begin());
      FreeInstance(instance);
      continue;
    }
    SceneRecord* scene = gSceneQueue.front();
    gSceneQueue.erase(gSceneQueue.begin());
    B3D_SceneFree(scene);
  }
}

}  // namespace

void BeginScriptFreeWalk() { ++gWalkDepth; }

void EndScriptFreeWalk() {
  if (gWalkDepth > 0) --gWalkDepth;
  if (gWalkDepth == 0) Drain();
}

bool ScriptFreeWalkRunning() { return gWalkDepth > 0; }

bool InstIsFreeQueued(const InstanceRecord* instance) { return instance && (instance->flags3 & kInst3FreeQueued); }

void InstForgetQueuedFree(InstanceRecord* instance) {
  if (!(instance->flags3 & kInst3FreeQueued)) return;
  instance->flags3 &= ~kInst3FreeQueued;
  gQueue.erase(std::remove(gQueue.begin(), gQueue.end(), instance), gQueue.end());
}

void ScriptFreeInstance(InstanceRecord* instance) {
  if (!instance) return;
  if (gWalkDepth > 0) {
    Queue(instance);
  } else {
    FreeInstance(instance);
  }
}

void ScriptFreeCamera(CameraRecord* camera) {
  if (!camera) return;
  if (gWalkDepth > 0) {
    Queue(&camera->instance);
  } else {
    B3D_CameraFree(camera);
  }
}

void ScriptFreeScene(SceneRecord* scene) {
  if (!scene) return;
  if (gWalkDepth > 0) {
    QueueScene(scene);
  } else {
    B3D_SceneFree(scene);
  }
}

bool SceneIsFreeQueued(const SceneRecord* scene) {
  return scene && std::find(gSceneQueue.begin(), gSceneQueue.end(), scene) != gSceneQueue.end();
}

void SceneForgetQueuedFree(SceneRecord* scene) {
  gSceneQueue.erase(std::remove(gSceneQueue.begin(), gSceneQueue.end(), scene), gSceneQueue.end());
}
