// The scene engine's lifecycle: making the one engine state (tables, lists, the native module,
// the 20000-record particle pool), start-up (name tables, type files, the reserved pools), the
// reset between game runs, the instance sweep before a save game loads, and the shutdown that
// gives every byte back. Called by the game main, the script reset, the save container and the
// shutdown. Never leaves a table null that later code uses: a failed allocation fails start-up.
#include <cstddef>
#include <vector>

#include "core/deferred_frees.h"
#include "core/hash_table.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "render/d3d_context.h"
#include "render/display.h"
#include "render/instance_parts.h"
#include "render/material_table.h"
#include "render/render.h"
#include "render/texture_animation.h"
#include "render/texture_table.h"
#include "scene/body_cache.h"
#include "scene/body_scratch.h"
#include "scene/cut_files.h"
#include "scene/cut_keys.h"
#include "scene/effect_registry.h"
#include "scene/engine_dispatch.h"
#include "scene/engine_lifecycle.h"
#include "scene/engine_state.h"
#include "scene/engine_types.h"
#include "render/records/instance_records.h"
#include "scene/instance_tree.h"
#include "scene/recording.h"
#include "scene/replay.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "scene/take_instances.h"
#include "scene/take_records.h"
#include "script/engine.h"
#include "script/tasks.h"

namespace {

EngineState3D gEngineRecord;

static_assert(int32_t{kBodyScratchPoolCount} + int32_t{kKeyPoolCount} == kEnginePoolCount);

void FreeDrawNodes(ListHead* list) {
  while (ListNode* node = ListFirst(list)) {
    ListRemove(node);
    EngineFree(node, kDrawListNodeNominalBytes);
  }
}

// Each take goes with the objects it made from its cut.
void FreeAllTakes() {
  HashTable* table = gEngine3D->takeTable;
  while (const uint32_t key = HashNextKey(table, 0)) {
    if (auto* take = reinterpret_cast<TakeRecord*>(HashGet(table, key))) {
      J3D_TakeFree(take);
    } else {
      HashRemove(table, key);
    }
  }
}

void DestroyTable(HashTable*& table) {
  if (table) HashDestroy(table);
  table = nullptr;
}

void ReleasePools() {
  ReleaseBodyScratch();
  ReleaseKeyPools();
}

}  // namespace

int32_t EnginePoolsReserved() {
  return KeyPoolsReserved() + BodyScratchReserved();
}

int32_t ParticlePoolCount() {
  if (!gEngine3D) return 0;
  int32_t count = 0;
  for (ListNode* node = ListFirst(&gEngine3D->particleFreeList); node; node = ListNext(node)) ++count;
  for (ListNode* node = ListFirst(&gEngine3D->activeParticles); node; node = ListNext(node)) ++count;
  return count;
}

void FillParticlePool(EngineState3D* state) {
  for (int32_t i = 0; i < kParticlePoolSize; ++i) {
    // A record that cannot be had even after the retry leaves the pool one short.
    auto* particle = static_cast<ParticleRecord*>(EngineAlloc(sizeof(ParticleRecord), kParticleRecordNominalBytes));
    if (!particle) particle = static_cast<ParticleRecord*>(EngineAlloc(sizeof(ParticleRecord), kParticleRecordNominalBytes));
    if (particle) ListAddTail(&state->particleFreeList, &particle->node);
  }
}

bool CreateEngine3D(EngineState3D* state) {
  EngineState3D& e = *state;
  e.gammaValue = 127;
  ListInit(&e.loadedBodies);
  ListInit(&e.scenes);
  ListInit(&e.instances);
  ListInit(&e.drawNodePool);
  ListInit(&e.drawList);
  ListInit(&e.lights);
  ListInit(&e.particleFreeList);
  ListInit(&e.activeParticles);
  ListInit(&e.particleList3);
  e.handleTable = HashCreate();
  e.sceneTable = HashCreate();
  e.bodyCache = HashCreate();
  e.cutTable = HashCreate();
  e.takeTable = HashCreate();
  e.entryTable60 = HashCreate();
  e.entryTableWords[0] = e.entryTableWords[1] = -1;
  e.pbbNameTable = HashCreate();
  e.pbdNameTable = HashCreate();
  e.cutFileNameTable = HashCreate();
  e.shadowAlpha = kDefaultShadowAlpha;
  e.moduleIndex = gScriptEngine ? RegisterNativeModule(gScriptEngine, DispatchEngineNative, kEngineNativeNames,
                                                       nullptr, nullptr, nullptr)
                                : 0;
  e.particleTable = HashCreate();
  FillParticlePool(&e);
  e.effectTable = HashCreate();
  InstallEffectRegistry();
  SetDeviceResetHook(SceneOnDeviceReset);
  SetPartTextureRemap(MapEffectTexture);
  return e.handleTable && e.sceneTable && e.bodyCache && e.cutTable && e.takeTable && e.entryTable60 &&
         e.pbbNameTable && e.pbdNameTable && e.cutFileNameTable && e.particleTable && e.effectTable;
}

void SceneOnDeviceReset() {
  EffectsOnResetDevice();
  // The reset leaves the render targets undefined: every camera with a viewport clears its own.
  SceneCamerasRefresh();
  const DeviceRecord* record = gDirect3D ? gDirect3D->device : nullptr;
  if (gEngine3D && record && record->environmentMap) gEngine3D->engineFlags &= ~kEngineEnvRefreshed;
}

EngineState3D* InitEngine3D() {
  if (gEngine3D) ExitEngine3D();
  gEngineRecord = EngineState3D{};
  gEngine3D = &gEngineRecord;
  // Every table the engine reads later must exist: a failed one fails start-up here.
  if (!CreateEngine3D(&gEngineRecord) || !AllocCutDataTable() || !AllocBodyDataTable()) {
    ExitEngine3D();
    return nullptr;
  }
  LoadEngineTypeFiles();
  ReserveBodyScratch();
  ReserveKeyPools();
  HideShadowedBodyFiles();
  HideShadowedBodyFiles();
  return gEngine3D;
}

int32_t LoadSkinsAndIconData() {
  // Materials first: they fix the texture ids the animations and the skins refer to.
  ReadMaterials();
  ReadTextureAnimations();
  LoadIconData();
  LoadSkins();
  if (!gDirect3D) return 0;
  WriteTextureBundleRdf();
  if (gSystem && (gSystem->modeFlags & kModeConvertBodies)) ConvertAllBodies();
  return 1;
}

void ResetEngine3D() {
  if (!gEngine3D) return;
  EngineState3D& e = *gEngine3D;
  // The reset leaves the engine as start-up did: no replay, no recording. Both keep the handles of
  // records the reset frees, which the next story (or a loaded game) hands out again; a replay
  // that went on would write into those records and free them at its end.
  B3D_ExitReplay();
  B3D_ExitRecording();
  // A free queued earlier in the stretch would otherwise reach a record the reset frees.
  const ResetFreesScope reset;
  e.shadowAlpha = kDefaultShadowAlpha;
  FreeAllTakes();
  FreeDrawNodes(&e.drawList);
  FreeDrawNodes(&e.drawNodePool);
  SceneRecord* lensFlare = e.lensFlareScene.Get();
  for (ListNode* node = ListFirst(&e.scenes); node;) {
    ListNode* next = ListNext(node);
    if (ListRecord<SceneRecord>(node) != lensFlare) B3D_SceneFree(ListRecord<SceneRecord>(node));
    node = next;
  }
  B3D_SceneFree(lensFlare);
  e.lensFlareScene.Clear();
  while (ListNode* node = ListFirst(&e.instances)) FreeInstance(InstanceOfNode(node));
  FreeUnusedBodies(true);
  FreeBodyRenderData();
}

namespace {

// A record whose handle the load gave to a restored one: nothing can reach it by handle any more.
bool Displaced(HashTable* table, uint32_t handle, const void* record) {
  return handle != 0 && HashGet(table, handle) != reinterpret_cast<HashValue>(record);
}

// The topmost displaced records of a tree; a displaced record takes its subtree with it.
void CollectDisplaced(InstanceRecord* instance, std::vector<InstanceRecord*>* out) {
  if (Displaced(gEngine3D->handleTable, instance->handle, instance)) {
    out->push_back(instance);
    return;
  }
  for (InstanceRecord* child = InstFirstChild(instance); child; child = InstNextSibling(child)) CollectDisplaced(child, out);
}

// The records still in the engine when a save was read whose handles the save's records took
// over go now, after every section: until then other holders (the cockpits among them) may free
// them themselves, which takes them out of these lists.
void FreeDisplacedRecords() {
  EngineState3D& e = *gEngine3D;
  std::vector<SceneRecord*> scenes;
  std::vector<InstanceRecord*> instances;
  for (ListNode* node = ListFirst(&e.instances); node; node = ListNext(node))
    CollectDisplaced(InstanceOfNode(node), &instances);
  for (ListNode* node = ListFirst(&e.scenes); node; node = ListNext(node)) {
    SceneRecord* scene = ListRecord<SceneRecord>(node);
    if (Displaced(e.sceneTable, scene->handle, scene)) {
      scenes.push_back(scene);
      continue;
    }
    for (ListNode* m = ListFirst(&scene->members); m; m = ListNext(m)) CollectDisplaced(InstanceOfNode(m), &instances);
    for (ListNode* c = ListFirst(&scene->cameras); c; c = ListNext(c)) CollectDisplaced(InstanceOfNode(c), &instances);
  }
  for (InstanceRecord* instance : instances) FreeInstance(instance);
  for (SceneRecord* scene : scenes) B3D_SceneFree(scene);
}

}  // namespace

void FreeDisplacedEngineRecords() {
  if (gEngine3D) FreeDisplacedRecords();
}

// Runs before the sections: an instance the last load restored is freed unless something linked
// it, so what the reader now restores (an instance a script keeps only by its handle among it)
// stays until the next load.
void FreeAllInstancesForLoad() {
  if (!gEngine3D) return;
  HashTable* table = gEngine3D->handleTable;
  // The keys are taken first: freeing a subtree removes keys the walk has not reached yet.
  std::vector<uint32_t> keys;
  for (uint32_t key = HashNextKey(table, 0); key; key = HashNextKey(table, key)) keys.push_back(key);
  for (const uint32_t key : keys) {
    auto* instance = reinterpret_cast<InstanceRecord*>(HashGet(table, key));
    if (!instance) continue;
    if ((instance->flags2 & kInst2LoadFree100) && !(instance->flags2 & kInst2LoadKeep80)) {
      FreeInstance(instance);
    } else {
      instance->flags2 &= ~(kInst2LoadFree100 | kInst2LoadKeep80);
    }
  }
}

void ExitEngine3D() {
  if (!gEngine3D) return;
  EngineState3D& e = *gEngine3D;
  B3D_ExitRecording();
  B3D_ExitReplay();
  // The world first, so no instance, scene or take outlives the tables that index it.
  ResetEngine3D();
  FreeLensflareTable();
  FreeCutDataTable();
  FreeBodyDataTable();
  FreeTextureRemap();
  FreeIconSets();
  FreeMaterialTable();
  FreeTextureTables();
  ReleasePools();
  FreeUnusedBodies(true);
  FreeAllTakes();
  DestroyTable(e.entryTable60);
  DestroyTable(e.cutTable);
  DestroyTable(e.takeTable);
  FreeDrawNodes(&e.drawList);
  FreeDrawNodes(&e.drawNodePool);
  DestroyTable(e.bodyCache);
  DestroyTable(e.handleTable);
  DestroyTable(e.sceneTable);
  for (HashTable** table : {&e.pbbNameTable, &e.pbdNameTable, &e.cutFileNameTable}) {
    FreeStringTable(*table);
    DestroyTable(*table);
  }
  DestroyTable(e.particleTable);
  // Each effect entry gives back its name and its key once.
  FreeEffectRegistry();
  DestroyTable(e.effectTable);
  FreeParticlePools();
  SetDeviceResetHook(nullptr);
  e = EngineState3D{};
  gEngine3D = nullptr;
}
