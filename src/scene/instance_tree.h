// Scene membership and the instance tree: where an instance lives (the engine's list, a scene's
// member list or its parent's child list), moving it between them, render data that follows the
// enabled state of scenes, freeing instances, trees and scenes, and copying a tree. Called by the
// natives, the takes, the replay, the universe model and the engine's lifecycle.
#pragma once

#include <cstdint>

struct InstanceRecord;
struct SceneRecord;

// Frees the instance and every descendant. The owning script module is woken once with
// (token, 2); every engine link to a freed instance is cleared and the freed-instance hook told.
// A camera is freed as B3D_CameraFree frees it.
void FreeInstance(InstanceRecord* instance);
// Holders outside the engine that keep instance pointers register here; the hook sees every
// freed instance (children included) before its record goes. Null removes it.
using FreedInstanceHook = void (*)(InstanceRecord* instance);
void SetFreedInstanceHook(FreedInstanceHook hook);
// The floors above the universe that keep instances and scenes they do not own (the cockpits'
// slots, tooltips and overlays) hear of every freed instance and camera, and of every freed
// scene before its members go; the game binds them. Null members hear nothing.
struct FreedRecordListeners {
  void (*instance)(const InstanceRecord* instance);
  void (*scene)(const SceneRecord* scene);
};
void SetFreedRecordListeners(const FreedRecordListeners& listeners);
FreedRecordListeners GetFreedRecordListeners();
// Every engine record and holder that may point at the instance forgets it; called for every
// instance and camera just before its record goes.
void InstClearEngineLinks(InstanceRecord* instance);
// A script's free of the instance was queued: what its real free would tell other records that a
// script can see happens now. The take slots that name it are cleared, a camera that moves with it
// from outside its tree is left where it stands, the lists of linked parts that name it are
// dropped, a task waiting on its job is answered (2, or 3 for a camera), and every checked
// reference to it answers null.
void InstTellFreedAtOnce(InstanceRecord* instance);
// Every place that puts an instance into a take's slots or its camera field passes it through
// here (null passes), so that the instance's free looks for it there.
InstanceRecord* InstNamedByTake(InstanceRecord* instance);

// Makes the instance a root member of the scene (leaving its old scene or parent first); every
// descendant takes the scene, and an enabled scene prepares the tree's render data. This and every
// other move below does nothing for an instance whose free is queued or a scene whose free is: the
// record is gone, and linking it anywhere would bring it back.
void AddInstanceToScene(InstanceRecord* instance, SceneRecord* scene);
// Nothing unless the instance is in that scene; a root goes back to the engine's instance list.
void RemoveInstanceFromScene(InstanceRecord* instance, SceneRecord* scene);
// Whether `instance` is `root` or lies anywhere in the tree under it.
bool InstanceInTree(const InstanceRecord* root, const InstanceRecord* instance);
// Attaches the child under the parent. Refused (false) for a null argument, the instance itself
// or one of its descendants as parent.
bool B3D_InstAddToInst(InstanceRecord* child, InstanceRecord* parent);
// Frees each child whose 16-bit mask shares a bit with the mask, or, with invert, each one whose
// mask shares none.
void InstFreeChildrenByMask(InstanceRecord* instance, uint32_t mask, int32_t invert);
void CopyInstanceTree(const InstanceRecord* source, InstanceRecord* destination, InstanceRecord* parent);

// Render data (ready is instance flag 0x1000).
void InstPrepareRenderData(InstanceRecord* instance);
void InstPrepareRenderDataTree(InstanceRecord* instance);
void InstReleaseRenderData(InstanceRecord* instance);
void InstReleaseRenderDataTree(InstanceRecord* instance);

void B3D_SceneEnable(SceneRecord* scene);
void B3D_SceneDisable(SceneRecord* scene);
void B3D_EnableAllObjects3D();
void B3D_DisableAllObjects3D();
void B3D_FreeAllBodies();
// Sends every member back to the engine list and every camera out of the scene; frees nothing.
void B3D_SceneClear(SceneRecord* scene);
// Frees the scene's member trees, its cameras, its handle, its name and the record.
void B3D_SceneFree(SceneRecord* scene);
