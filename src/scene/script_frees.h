// Frees that scripts ask for (the natives that free instances, lights, cameras and scenes, and
// the take free) while the engine may stand on them: inside a stretch of deferred frees
// (core/deferred_frees.h: a frame, a native call, a walk over instances and scenes) the record is
// gone at once for every lookup, search, count and save: the handles of its tree (for a scene: the
// scene's and those of every member and camera tree) leave their tables, the tree is marked, and
// its root leaves the list that holds it (the engine's instance list, a scene's member or camera
// list, a parent's child list, the scene list), its own link words kept so that a walk standing on
// it still steps on. Only the memory waits: the free is finished at the end of the outermost
// stretch, and every operation that would move, link or start a marked record does nothing. Outside
// a stretch the free happens at once. Called by the cut-scene step, the note lookup, the take code
// and the native dispatcher; never frees a record twice.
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

// The real free of an instance, camera or scene begins (FreeInstance, B3D_CameraFree,
// B3D_SceneFree). Queued roots that left their lists but still name this record as parent or
// scene are freed first, as they would have been had they stayed in its lists; a queued free of the
// record itself is taken over: its tree is unmarked, so the free's own moves work on it, and a node
// that left its list is linked to itself, so the free's own unlink changes nothing.
void InstBeginRealFree(InstanceRecord* instance);
void SceneBeginRealFree(SceneRecord* scene);

// J3D_FreeCut and SA_FreeCutScene: the cut leaves the cut table at once (a load under its id makes
// a new one) and the takes and jobs that play it stop at once, their waiting tasks answered; its
// paths and bodies go when the free is finished.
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
