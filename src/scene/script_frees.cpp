// Frees of instances, cameras and scenes asked for by scripts while a stretch of deferred frees
// runs (a frame, a walk over instances and scenes, a native call): their handles go at once, their
// trees are marked, their roots leave the lists that hold them (their own link words kept), and
// the frees are finished with every other deferred free. Called by the freeing natives, the take
// free, the cut-scene step and the note lookup; the instance tree tells it when a queued record is
// freed some other way, so none is freed twice, and none outlives the parent or scene it names.
#include "scene/script_frees.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/deferred_frees.h"
#include "core/hash_table.h"
#include "core/record_ref.h"
#include "render/records/camera_records.h"
#include "render/records/engine_records.h"
#include "render/records/instance_records.h"
#include "scene/instance_tree.h"
#include "scene/body_cache.h"
#include "scene/body_text.h"
#include "scene/cut_records.h"
#include "scene/engine_state.h"
#include "scene/lens_flares.h"
#include "scene/scene_cameras.h"
#include "scene/take_instances.h"
#include "scene/take_records.h"
#include "scene/takes_jobs.h"
#include "render/records/scene_records.h"

namespace {

// The engine's own walks over instances and scenes: inside one, even the engine's frees of those
// records wait (the walk may stand on them). Elsewhere only the frees a script asks for wait.
int32_t gWalkDepth = 0;

// Queued roots and scenes that left their lists and are not yet really freed. Their real free
// finds them here (to link their nodes to themselves first), and the real free of a parent or
// scene they still name frees them first, so they never outlive what their own links point at.
struct LeftRoot {
  const void* parent;
  const void* scene;
};
std::unordered_map<InstanceRecord*, LeftRoot> gLeftInstances;
// The left roots that name each parent or scene, so that owner's real free finds its dependents
// without a walk over every left root.
std::unordered_map<const void*, std::unordered_set<InstanceRecord*>> gLeftOwners;
std::vector<SceneRecord*> gLeftScenes;

void AddDependent(const void* owner, InstanceRecord* root) {
  if (owner) gLeftOwners[owner].insert(root);
}

void DropDependent(const void* owner, InstanceRecord* root) {
  if (!owner) return;
  auto it = gLeftOwners.find(owner);
  if (it == gLeftOwners.end()) return;
  it->second.erase(root);
  if (it->second.empty()) gLeftOwners.erase(it);
}

void AddLeftRoot(InstanceRecord* root) {
  const LeftRoot left{root->parent, root->scene};
  gLeftInstances.emplace(root, left);
  AddDependent(left.parent, root);
  AddDependent(left.scene, root);
}

bool DropLeftRoot(InstanceRecord* root) {
  auto it = gLeftInstances.find(root);
  if (it == gLeftInstances.end()) return false;
  DropDependent(it->second.parent, root);
  DropDependent(it->second.scene, root);
  gLeftInstances.erase(it);
  return true;
}

void FinishInstance(void* record) { FreeInstance(static_cast<InstanceRecord*>(record)); }
void FinishScene(void* record) { B3D_SceneFree(static_cast<SceneRecord*>(record)); }
void FinishCut(void* record) { J3D_FreeCut(static_cast<CutRecord*>(record)); }
void FinishTake(void* record) { J3D_TakeFree(static_cast<TakeRecord*>(record)); }
void FinishBody(void* record) { FreeUnlistedBody(static_cast<BodyRecord*>(record)); }

// The handles go now, so a script that looks the record up again finds nothing; the mark keeps
// the walks off the tree and every move away from it until the queued free is finished. What the
// real free tells other records that a script could see (take slots, waiting tasks) it hears now.
// Its render data goes now too: its use of its body's meshes is given back to the body it holds
// today, before a free of every body and a reload put another body under the same id, whose
// meshes other instances hold; its sound stops and a light's device light goes.
void MarkTree(InstanceRecord* instance) {
  if (gEngine3D && instance->handle != 0)
    HashRemoveIfValue(gEngine3D->handleTable, instance->handle, reinterpret_cast<HashValue>(instance));
  instance->handle = 0;
  InstReleaseRenderData(instance);
  instance->flags3 |= kInst3FreeQueued;
  if (instance->flags3 & kInst3CameraNamed) ForgetFlareSprites(instance);
  if (instance->flags & kInstCamera) ForgetCameraFlareSprites(CameraOfInstance(instance));
  InstTellFreedAtOnce(instance);
  for (InstanceRecord* child = InstFirstChild(instance); child; child = InstNextSibling(child)) MarkTree(child);
}

void UnmarkTree(InstanceRecord* instance) {
  instance->flags3 &= ~kInst3FreeQueued;
  for (InstanceRecord* child = InstFirstChild(instance); child; child = InstNextSibling(child)) UnmarkTree(child);
}

// A node in no list has a null successor; one linked to itself left its list before.
bool InAList(ListNode* node) { return NodeSucc(node) && NodeSucc(node) != node; }

void Queue(InstanceRecord* instance) {
  if (instance->flags3 & kInst3FreeQueued) return;  // already going with its tree
  MarkTree(instance);
  if (InAList(&instance->node)) {
    ListRemove(&instance->node);
    AddLeftRoot(instance);
    // The parent chain's totals held the subtree's reach.
    for (InstanceRecord* at = instance->parent; at; at = at->parent) at->subtreeSize = -1;
  }
  DeferFree(instance, FinishInstance);
}

// The scene leaves the scene list; its members and cameras stay linked inside it, marked, and go
// with it. A walk standing on any of those nodes can still step to the next one.
void QueueScene(SceneRecord* scene) {
  if (SceneIsFreeQueued(scene)) return;
  if (gEngine3D && scene->handle != 0)
    HashRemoveIfValue(gEngine3D->sceneTable, scene->handle, reinterpret_cast<HashValue>(scene));
  scene->handle = 0;
  for (ListNode* m = ListFirst(&scene->members); m; m = ListNext(m)) MarkTree(InstanceOfNode(m));
  for (ListNode* c = ListFirst(&scene->cameras); c; c = ListNext(c)) MarkTree(&ListRecord<CameraRecord>(c)->instance);
  if (InAList(&scene->node)) {
    ListRemove(&scene->node);
    gLeftScenes.push_back(scene);
  }
  // The engine's own lens-flare scene is made again by the next frame, as after the real free.
  if (gEngine3D && gEngine3D->lensFlareScene.Is(scene)) gEngine3D->lensFlareScene.Clear();
  DeferFree(scene, FinishScene);
  // A sector, a cockpit or a take that holds the scene has none from now on.
  ForgetReferencesTo(scene);
}

// Frees, before `owner`'s own real free, every left root whose parent or scene is `owner`.
void FreeLeftDependents(const void* owner) {
  for (;;) {
    auto it = gLeftOwners.find(owner);
    if (it == gLeftOwners.end()) return;
    InstanceRecord* dependent = *it->second.begin();
    FreeInstance(dependent);  // its real free drops it from the tables and takes it off the list
    DropLeftRoot(dependent);  // never comes back here, whatever the free did (the key is not read)
  }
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

void InstBeginRealFree(InstanceRecord* instance) {
  if (!instance) return;
  if (!gLeftOwners.empty()) FreeLeftDependents(instance);
  if (!gLeftInstances.empty() && DropLeftRoot(instance)) ListSelfLink(&instance->node);
  if (!(instance->flags3 & kInst3FreeQueued)) return;
  UnmarkTree(instance);
  ForgetDeferredFree(instance);
}

void SceneBeginRealFree(SceneRecord* scene) {
  if (!scene) return;
  if (!gLeftOwners.empty()) FreeLeftDependents(scene);
  auto it = std::find(gLeftScenes.begin(), gLeftScenes.end(), scene);
  if (it == gLeftScenes.end()) return;
  gLeftScenes.erase(it);
  ListSelfLink(&scene->node);
  ForgetDeferredFree(scene);
  for (ListNode* m = ListFirst(&scene->members); m; m = ListNext(m)) UnmarkTree(InstanceOfNode(m));
  for (ListNode* c = ListFirst(&scene->cameras); c; c = ListNext(c)) UnmarkTree(InstanceOfNode(c));
}

bool SceneIsFreeQueued(const SceneRecord* scene) { return FreeIsDeferred(scene); }

void SceneForgetQueuedFree(SceneRecord* scene) { ForgetDeferredFree(scene); }

void ScriptFreeCut(CutRecord* cut) {
  if (!cut) return;
  // The takes and jobs that play the cut stop with its free, not at the next cut-scene step: a
  // save written meanwhile would carry them playing into a game that loads the cut anew. Only the
  // cut a search by its handle finds is the one they play.
  const uint32_t handle = cut->handle;
  const bool played = gEngine3D && HashGet(gEngine3D->cutTable, handle) == reinterpret_cast<HashValue>(cut);
  if (!DeferringFrees()) {
    J3D_FreeCut(cut);
    if (played) StopRunsOfCut(handle);
    return;
  }
  if (FreeIsDeferred(cut)) return;
  if (gEngine3D) HashRemoveIfValue(gEngine3D->cutTable, cut->handle, reinterpret_cast<HashValue>(cut));
  DeferFree(cut, FinishCut);
  ForgetReferencesTo(cut);
  if (played) StopRunsOfCut(handle);
  // The bodies its file embeds go with it now, as its real free takes them: no instance takes
  // them up again, and the cut loaded again under its id reads them anew.
  for (int32_t p = 0; p < cut->pathCount && cut->paths; ++p) {
    const auto id = static_cast<int32_t>(cut->paths[p].lookupWord);
    if (id >= kFirstCutBodyId && !LoadedCutNamesBody(cut, id)) ScriptFreeBody(B3D_FindBody(id));
  }
}

void ScriptFreeTake(TakeRecord* take) {
  if (!take) return;
  if (!DeferringFrees()) {
    J3D_TakeFree(take);
    return;
  }
  if (FreeIsDeferred(take)) return;
  if (gEngine3D) HashRemoveIfValue(gEngine3D->takeTable, take->handle, reinterpret_cast<HashValue>(take));
  // A task waiting on the take hears now that it stopped, as it would from the free: a save
  // written before the free is finished must not keep it waiting on a take that is not there.
  TakeWakeWaiter(take);
  // The take goes first: its free takes its actors out of their scenes, and their own queued
  // frees then finish them.
  DeferFree(take, FinishTake);
  for (int32_t i = 0; i < take->instanceCount && take->instances; ++i) {
    if (InstanceRecord* actor = take->instances[i].Get()) Queue(actor);
  }
  ForgetReferencesTo(take);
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
  ForgetReferencesTo(body);
}
