// Frees that scripts ask for (the natives that free instances, lights, cameras and scenes, and
// the take free) while the engine walks its instances and scenes and raises script events.
// Inside such a walk a free takes the handles of the record's tree (for a scene: the scene's and
// those of every member and camera tree) out of their tables at once, so every later lookup fails
// as after a free, marks the trees and queues the record; the walk skips marked records, and the
// queue is freed when the outermost walk ends. Outside a walk the free happens at once. Called
// by the cut-scene step, the note lookup, the take code and the native dispatcher; never frees a
// record twice.
#pragma once

#include <cstdint>

struct InstanceRecord;
struct CameraRecord;
struct SceneRecord;

// Walks nest; the queue is freed when the outermost one ends.
void BeginScriptFreeWalk();
void EndScriptFreeWalk();
bool ScriptFreeWalkRunning();

// The record (or an ancestor) is queued for freeing and must not be stepped.
bool InstIsFreeQueued(const InstanceRecord* instance);

// The instance tree calls this for every record it frees: a queued record leaves the queue.
void InstForgetQueuedFree(InstanceRecord* instance);

// B3D_InstFree and B3D_LightFree: the instance with its subtree.
void ScriptFreeInstance(InstanceRecord* instance);
// B3D_CameraFree.
void ScriptFreeCamera(CameraRecord* camera);
// B3D_SceneFree: the scene with its members and cameras.
void ScriptFreeScene(SceneRecord* scene);

// The scene is queued for freeing (its handle is already gone).
bool SceneIsFreeQueued(const SceneRecord* scene);
// The scene free calls this: a queued scene leaves the queue.
void SceneForgetQueuedFree(SceneRecord* scene);
