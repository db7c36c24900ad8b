// The body cache: bodies loaded by id on first use and kept until a sweep frees them, binding a
// body to an instance, and the sweeps. Called by everything that draws, collides or measures an
// instance, the natives, the save writer, the low-memory handler and the engine's lifecycle.
#pragma once

#include <cstdint>

struct BodyRecord;
struct CutRecord;
struct InstanceRecord;

// Ids from 100000 up belong to cuts: always available, never freed by the idle sweep.
constexpr int32_t kFirstCutBodyId = 100000;
// Material index every face group of a global-material body's last part is given.
constexpr int32_t kLastPartMaterial = 1157;
// The memory word (megabytes) from which FreeUnusedBodies(false) keeps the bodies.
constexpr int32_t kBodyKeepMemoryMB = 1200;

// The cache lookup, else a load; null for a missing, malformed or empty body (its row is then
// marked missing and the file not looked for again).
BodyRecord* LoadBody(int32_t id);
// Builds or shares the meshes of the instance's body and notes that body as the one it holds;
// false without a body or when they cannot be made.
bool InstEnsureBodyMeshes(InstanceRecord* instance);
// Gives back the instance's use of the meshes of the body it holds; false when that body is no
// longer the one loaded under its id (it went whole, with its meshes).
bool InstReleaseBodyMeshes(InstanceRecord* instance);
bool IsBodyAvailable(int32_t id);
bool B3D_InstSetBody(InstanceRecord* instance, int32_t id);
bool InstSetSound(InstanceRecord* instance, int32_t sample);
void FreeEveryLoadedBody();
void FreeUnusedBodies(bool all);
// The same for a script's native (B3D_FreeAllBodies, SA_FreeAllBodies): inside a stretch of
// deferred frees the cuts and bodies leave their tables at once and are freed at its end.
void ScriptFreeUnusedBodies(bool all);
// B3D_DumpUsedBodies: the bodies no instance uses, as a script's frees.
void FreeBodiesNotInUse();
// The low-memory hook's step: frees the bodies no instance of the engine uses (the hook frees
// the unused textures after it). Nothing without an engine.
struct EngineState3D;
void B3D_DumpUsedBodies(EngineState3D* engine);
// A cut's free frees the bodies its file embeds (ids from kFirstCutBodyId on) that no other loaded
// cut names.
void J3D_FreeCut(CutRecord* cut);
bool LoadedCutNamesBody(const CutRecord* freed, int32_t id);
void FreeAllCuts();
void ConvertAllBodies();
// Run once after each body the conversion option wrote in binary form (the game services the
// movie player there); null for none.
using BodyConvertedHook = void (*)();
void SetBodyConvertedHook(BodyConvertedHook hook);
BodyConvertedHook GetBodyConvertedHook();
