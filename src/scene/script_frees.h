// Frees that scripts ask for (the natives that free instances, lights, cameras and scenes, and
// the take free) while the engine may stand on them: inside a stretch of deferred frees
// (core/deferred_frees.h: a frame, a native call, a walk over instances and scenes) a free takes
// the handles of the record's tree (for a scene: the scene's and those of every member and camera
// tree) out of their tables at once, so every later lookup fails as after a free, marks the trees
// and queues the record; walks skip marked records, and the free is finished at the end of the
// outermost stretch. Outside one the free happens at once. Called by the cut-scene step, the note
// lookup, the take code and the native dispatcher; never frees a record twice.
#pragma once

#include <cstdint>

struct InstanceRecord;
struct CameraRecord;
struct SceneRecord;
struct CutRecord;
struct TakeRecord;
struct BodyRecord;

// Walks nest, with every other stretch of deferred frees; the outermost end finishes the frees.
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

// J3D_FreeCut and SA_FreeCutScene: the cut leaves the cut table at once (a load under its id makes
// a new one); its paths and bodies go when the free is finished.
void ScriptFreeCut(CutRecord* cut);
// J3D_TakeFree: the take and its actors leave their tables at once; the actors leave their scenes
// and go with the take when the free is finished.
void ScriptFreeTake(TakeRecord* take);

// B3D_FreeAllBodies, SA_FreeAllBodies and B3D_DumpUsedBodies, one body each: the body leaves
// the loaded list, the cache and the render batches at once (a later load makes a new one); the
// record and what it owns go when the free is finished.
void ScriptFreeBody(BodyRecord* body);

// The scene is queued for freeing (its handle is already gone).
bool SceneIsFreeQueued(const SceneRecord* scene);
// The scene free calls this: a queued scene leaves the queue.
void SceneForgetQueuedFree(SceneRecord* scene);
