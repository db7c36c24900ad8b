// The engine state's pools and per-camera records: draw-list nodes, render entries with their
// nodes, camera nodes and entries, the particle pool operations and the render-table cleanup.
// Called by the frame driver, the scene code and shutdown. Allocations are counted in the
// engine's memory statistics; nothing here walks a list it is unlinking from without reading the
// successor first.
#include "core/hash_table.h"
#include "core/memory.h"
#include "render/draw_batches.h"
#include "render/render_matrices.h"
#include "render/records/camera_records.h"
#include "scene/engine_state.h"
#include "scene/instance_tree.h"
#include "scene/scene.h"
#include "scene/script_frees.h"
#include "render/records/scene_records.h"

// ---------------------------------------------------------------------------------------------
// Draw list.

DrawListNode* DrawListNodeAlloc() {
  if (!gEngine3D) return nullptr;
  DrawListNode* node;
  if (ListNode* spare = ListFirst(&gEngine3D->drawNodePool)) {
    ListRemove(spare);
    node = ListRecord<DrawListNode>(spare);
  } else {
    node = EngineAllocRecord<DrawListNode>(kDrawListNodeNominalBytes);
    if (!node) return nullptr;
  }
  ListAddTail(&gEngine3D->drawList, &node->node);
  return node;
}

void DrawListRelease() {
  if (gEngine3D) ListAppendList(&gEngine3D->drawNodePool, &gEngine3D->drawList);
}

// ---------------------------------------------------------------------------------------------
// Render entries.

void FreeRenderEntryNodes(RenderEntry* entry) {
  if (!entry) return;
  LIST_FOR_EACH_SAFE(node, next, &entry->nodes) {
    RenderEntryNode* renderNode = ListRecord<RenderEntryNode>(node);
    VbRecRelease(renderNode);
    ListRemove(node);
    EngineFree(renderNode, kRenderEntryNodeNominalBytes);
  }
  if (entry->node.succ) ListRemove(&entry->node);
  EngineFree(entry, kRenderEntryNominalBytes);
}

RenderEntryNode* RenderEntryNodeGet(RenderEntry* entry, uint16_t key) {
  if (!entry) return nullptr;
  for (ListNode* node = ListFirst(&entry->nodes); node; node = ListNext(node)) {
    RenderEntryNode* renderNode = ListRecord<RenderEntryNode>(node);
    if (renderNode->key == key) return renderNode;
  }
  RenderEntryNode* renderNode = EngineAllocRecord<RenderEntryNode>(kRenderEntryNodeNominalBytes);
  if (!renderNode) return nullptr;
  renderNode->key = key;
  ListAddTail(&entry->nodes, &renderNode->node);
  return renderNode;
}

void RenderEntriesResetPass(SceneRecord* scene) {
  if (!scene) return;
  for (ListNode* node = ListFirst(&scene->renderEntries); node; node = ListNext(node)) {
    RenderEntry* entry = ListRecord<RenderEntry>(node);
    entry->flags &= ~(kRenderEntrySelected | kRenderEntryBit1);
    entry->count = 0;
    for (ListNode* n = ListFirst(&entry->nodes); n; n = ListNext(n)) VbRecEnsure(ListRecord<RenderEntryNode>(n));
  }
}

namespace {

// A scene's render entries as a priority list: the head's words stand as the sentinels, and an
// entry's priority follows its list node.
struct RenderEntryLinks {
  using Node = ListNode;
  ListHead* list;
  Node* Head() const { return ListHeadNode(list); }
  Node* Tail() const { return ListTailNode(list); }
  static Node* Next(Node* node) { return NodeSucc(node); }
  static Node* Prev(Node* node) { return NodePred(node); }
  static int32_t Priority(Node* node) { return ListRecord<RenderEntry>(node)->priority; }
  static void Unlink(Node* node) { ListRemove(node); }
  static void InsertBefore(Node* at, Node* node) { ListInsertBefore(at, node); }
};

}  // namespace

void RenderEntriesSelect(SceneRecord* scene) {
  if (!scene) return;
  for (ListNode* node = ListFirst(&scene->renderEntries); node; node = ListNext(node)) {
    RenderEntry* entry = ListRecord<RenderEntry>(node);
    entry->priority = entry->count > 1 ? static_cast<int32_t>(int64_t{entry->size} * 100 + entry->count) : 0;
  }
  SortedListResortBy(RenderEntryLinks{&scene->renderEntries});
  int64_t total = 0;
  for (ListNode* node = ListFirst(&scene->renderEntries); node; node = ListNext(node)) {
    RenderEntry* entry = ListRecord<RenderEntry>(node);
    if (entry->priority == 0) continue;
    const int64_t amount = int64_t{entry->count} * entry->size;
    if (total + amount >= kRenderEntryBudget) continue;  // a later, smaller entry may still fit
    entry->flags |= kRenderEntrySelected;
    total += amount;
  }
}

void FreeStringTable(HashTable* table) {
  if (!table) return;
  for (uint32_t key = HashNextKey(table, 0); key != 0; key = HashNextKey(table, 0)) {
    FreeString(reinterpret_cast<char*>(HashRemove(table, key)));
  }
}

void FreeEngineRenderTables() {
  if (gEngine3D) {
    HashTable* table = gEngine3D->entryTable60;
    if (table) {
      for (uint32_t key = HashNextKey(table, 0); key != 0; key = HashNextKey(table, 0)) {
        FreeRenderEntryNodes(reinterpret_cast<RenderEntry*>(HashRemove(table, key)));
      }
    }
    gEngine3D->entryTableWords[0] = gEngine3D->entryTableWords[1] = -1;
  }
  FreeRenderGlobals();
}

// ---------------------------------------------------------------------------------------------
// Camera nodes and entries.

CameraNode* CameraNodeFind(CameraRecord* camera, const InstanceRecord* instance) {
  if (!camera) return nullptr;
  for (ListNode* node = ListFirst(&camera->nodes); node; node = ListNext(node)) {
    CameraNode* cameraNode = ListRecord<CameraNode>(node);
    if (cameraNode->key == instance) return cameraNode;
  }
  return nullptr;
}

CameraEntry* CameraEntryGet(CameraRecord* camera, InstanceRecord* instance) {
  if (!camera || !instance) return nullptr;
  // The instance's chain holds one entry per camera that drew it: a few at most.
  for (CameraEntry* entry = instance->cameraEntries; entry; entry = entry->nextOfKey) {
    if (entry->camera == camera) return entry;
  }
  CameraEntry* entry = EngineAllocRecord<CameraEntry>(kCameraEntryNominalBytes);
  if (!entry) return nullptr;
  entry->camera = camera;
  entry->key = instance;
  ListAddTail(&camera->entries, &entry->node);
  entry->nextOfKey = instance->cameraEntries;
  instance->cameraEntries = entry;
  return entry;
}

void CameraNodeFree(CameraNode* node) {
  if (!node) return;
  // A sprite that went with the lens-flare scene, or that a script freed, is not freed again; one
  // whose free is queued goes with its queue.
  for (RecordRef<InstanceRecord>& sprite : node->sprites) {
    InstanceRecord* instance = sprite.Get();
    if (instance && !InstIsFreeQueued(instance)) FreeInstance(instance);
    sprite.Clear();
  }
  EngineFree(node, kCameraNodeNominalBytes);
}

void SceneForgetInstance(SceneRecord* scene, const InstanceRecord* instance) {
  if (!scene) return;
  for (ListNode* node = ListFirst(&scene->cameras); node; node = ListNext(node)) {
    CameraRecord* camera = ListRecord<CameraRecord>(node);
    if (CameraNode* cameraNode = CameraNodeFind(camera, instance)) {
      ListRemove(&cameraNode->node);
      CameraNodeFree(cameraNode);
    }
  }
}

void FreeAllCameraNodes() {
  if (!gEngine3D) return;
  for (ListNode* s = ListFirst(&gEngine3D->scenes); s; s = ListNext(s)) {
    SceneRecord* scene = ListRecord<SceneRecord>(s);
    for (ListNode* c = ListFirst(&scene->cameras); c; c = ListNext(c)) {
      CameraRecord* camera = ListRecord<CameraRecord>(c);
      while (ListNode* node = ListFirst(&camera->nodes)) {
        ListRemove(node);
        CameraNodeFree(ListRecord<CameraNode>(node));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Particles.

void ReleaseSceneParticles(SceneRecord* scene) {
  if (!gEngine3D || !scene) return;
  // Every particle of the scene goes, with a particle batch or without one: a scene whose cameras
  // see particles without drawing them (no particle camera) has them too, and a particle left
  // naming a freed scene would fly on in the next scene made at its address.
  LIST_FOR_EACH_SAFE(node, next, &gEngine3D->activeParticles) {
    ParticleRecord* particle = ListRecord<ParticleRecord>(node);
    if (particle->scene != scene) continue;
    ListRemove(node);
    ListAddTail(&gEngine3D->particleFreeList, node);
    particle->state = kParticleFree;
  }
  if (!(scene->flags & kSceneBatch)) return;
  SceneBatchRelease(scene);
  scene->flags &= ~kSceneBatch;
}

ParticleRecord* TakeParticle() {
  if (!gEngine3D) return nullptr;
  ParticleRecord* particle;
  if (ListNode* node = ListFirst(&gEngine3D->particleFreeList)) {
    particle = ListRecord<ParticleRecord>(node);
    particle->state = kParticleFromFreeList;
  } else {
    // With no free particle the oldest active one is taken over, but only once it has flown.
    ListNode* oldest = ListFirst(&gEngine3D->activeParticles);
    if (!oldest || ListRecord<ParticleRecord>(oldest)->state != kParticleUpdated) return nullptr;
    particle = ListRecord<ParticleRecord>(oldest);
    particle->state = kParticleTakenOver;
  }
  ListRemove(&particle->node);
  ListAddTail(&gEngine3D->activeParticles, &particle->node);
  return particle;
}

void FreeParticlePools() {
  if (!gEngine3D) return;
  for (ListHead* list : {&gEngine3D->particleFreeList, &gEngine3D->activeParticles}) {
    while (ListNode* node = ListFirst(list)) {
      ListRemove(node);
      EngineFree(node, kParticleRecordNominalBytes);
    }
  }
  for (ParticleTypeRow& row : gEngine3D->particleTypes) {
    if (row.kinds) EngineFree(row.kinds, static_cast<uint32_t>(row.kindCount) * kParticleKindNominalBytes);
    row.kinds = nullptr;
    row.kindCount = 0;
  }
  gEngine3D->screenOverlayName = FreeString(gEngine3D->screenOverlayName);
}
