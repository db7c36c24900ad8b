// The body cache: LoadBody (one hash probe on a hit), the missing marks of the BodyData rows,
// binding a body to an instance, the sweeps that free bodies and the cut frees that take their
// private bodies along. Called by the scene code, the natives, the save writer, the low-memory
// handler and the lifecycle. Never hands out a body whose parts were freed.
#include "scene/body_cache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/catalog.h"
#include "core/data_damage.h"
#include "core/data_reader.h"
#include "core/deferred_frees.h"
#include "core/file_object.h"
#include "core/hash_table.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "platform/os.h"
#include "render/body_meshes.h"
#include "render/effect_textures.h"
#include "render/texture_table.h"
#include "scene/body_binary.h"
#include "scene/body_materials.h"
#include "scene/body_names.h"
#include "scene/body_text.h"
#include "scene/instance.h"
#include "scene/instance_collision.h"
#include "scene/cut_files.h"
#include "scene/cut_records.h"
#include "scene/engine_state.h"
#include "render/records/instance_records.h"
#include "scene/instance_tree.h"
#include "scene/scene.h"
#include "render/records/scene_records.h"
#include "scene/script_frees.h"

namespace {

constexpr const char* kBodyTypes = "pbb bob pbd bod";
// Body flags that carry over to the instances bound to the body.
constexpr uint32_t kBodyInstanceFlags = 0x40;  // flags 0x100000 and 0x08000000
constexpr uint32_t kBodyPrivateCopy = 0x08;    // flag2 0x20
BodyConvertedHook gBodyConvertedHook = nullptr;

void NoteFileName(HashTable* table, int32_t id, const std::string& path, const char* extension) {
  if (!gEngine3D || !(gEngine3D->engineFlags & kEngineNoteFileNames) || !table || id == 0) return;
  const std::string full = path + extension;
  if (char* old = reinterpret_cast<char*>(HashRemove(table, static_cast<uint32_t>(id)))) FreeString(old);
  HashInsert(table, static_cast<uint32_t>(id), reinterpret_cast<HashValue>(DuplicateString(full.c_str())));
}

bool ConvertingBodies() { return gSystem && (gSystem->modeFlags & kModeConvertBodies); }

// Whether the file the lookup chooses for `path` has one of the binary body types (listed first).
bool ChosenBodyFileIsBinary(const std::string& path) {
  FileObject probe;
  FileObjectInit(&probe);
  const bool found = FindGameFile(&probe, path.c_str(), kBodyTypes, false);
  const bool binary =
      found && probe.type && (std::strcmp(probe.type, "pbb") == 0 || std::strcmp(probe.type, "bob") == 0);
  FileClose(&probe);
  return binary;
}

BodyRecord* ReadBodyFile(int32_t id) {
  std::string name;
  B3D_GetBodyFilename(&name, id, 1);
  if (name.empty()) {
    char buffer[20];
    std::snprintf(buffer, sizeof buffer, "v\\%05d", static_cast<int>(id));
    name = buffer;
  }
  const std::string path =
      BodyFolderName(gSystem && gSystem->product ? gSystem->product->objectsTemplate : nullptr, name);
  DataReader reader{};
  DataReaderOpenFile(&reader, path.c_str(), kBodyTypes, kBodySectionTable, kBodySectionCount);
  if (!reader.base) {
    ReleaseLoadBuffer(&reader);
    // The game goes on without the body, but a scene that silently lacks it plays differently.
    if (ChosenBodyFileIsBinary(path)) {
      ReportDamagedFile(path.c_str(), "damaged binary body file (empty or too short to hold one); the body is left out");
    } else {
      ReportDamagedFile(path.c_str(), "no body file of this name (.pbb, .bob, .pbd or .bod), or an empty one; the body is left out");
    }
    return nullptr;
  }
  if (reader.size >= 3 && std::memcmp(reader.base, "BOB", 3) == 0) {
    NoteFileName(gEngine3D->pbbNameTable, id, path, ".pbb");
    return ReadBodyBinary(id, &reader);
  }
  // A binary body whose first bytes are damaged is no text body: read as text it would end the
  // game naming the wrong form. It is left out as any other damaged binary body is.
  if (ChosenBodyFileIsBinary(path)) {
    ReleaseLoadBuffer(&reader);
    ReportDamagedFile(path.c_str(), "damaged binary body file (it does not begin with \"BOB\"); the body is left out");
    return nullptr;
  }
  NoteFileName(gEngine3D->pbdNameTable, id, path, ".pbd");
  BodyRecord* body = ParseBodyText(id, &reader);
  if (body && ConvertingBodies()) {
    WriteBodyBinary(body);
    // A conversion run writes many bodies in a row; the movie playing meanwhile is kept fed.
    if (gBodyConvertedHook) gBodyConvertedHook();
  }
  return body;
}

// Whether some instance still holds a use of the body's meshes.
bool BodyMeshesInUse(const BodyRecord* body) {
  for (int32_t m = 0; body->meshes && m < body->meshCount; ++m) {
    const BodyMesh* mesh = body->meshes[m];
    if (mesh && mesh->renderRecord && mesh->renderRecord->useCount > 0) return true;
  }
  return false;
}

}  // namespace

void SetBodyConvertedHook(BodyConvertedHook hook) { gBodyConvertedHook = hook; }
BodyConvertedHook GetBodyConvertedHook() { return gBodyConvertedHook; }

BodyRecord* LoadBody(int32_t id) {
  if (!gEngine3D) return nullptr;
  BodyRecord* body = B3D_FindBody(id);
  if (!body) {
    if (id < 0 || BodyDataIsLoaded(id)) return nullptr;
    body = ReadBodyFile(id);
    if (body && body->meshCount <= 0) {
      FreeUnloadedBody(body);
      body = nullptr;
    }
    if (!body) {
      BodyDataSetLoaded(id);  // the missing mark: the file is not looked for again
      return nullptr;
    }
  }
  body->lastUse = 0;
  if (!(body->flags & kBodyOwnMaterials) && body->meshCount > 3 && body->materialCount > 1) {
    BodyMesh* last = body->meshes[body->meshCount - 1];
    if (last && last->partCount > 0 && last->parts) {
      for (int32_t p = 0; p < last->partCount; ++p) {
        BodyPart* part = last->parts[p];
        for (int32_t g = 0; part && g < part->groupCount; ++g) part->groups[g].material = kLastPartMaterial;
      }
    }
  }
  return body;
}

bool InstEnsureBodyMeshes(InstanceRecord* instance) {
  const int32_t id = instance ? instance->bodyId : -1;
  BodyRecord* body = id >= 0 ? LoadBody(id) : nullptr;
  if (!BodyCreateMeshes(body)) return false;
  instance->meshBody = body;
  return true;
}

bool InstReleaseBodyMeshes(InstanceRecord* instance) {
  if (!instance) return false;
  BodyRecord* body = instance->meshBody.Get();
  instance->meshBody.Clear();
  // Only the body the cache still holds under the id: one a script freed went whole with its
  // meshes (its holders' references answer none), and another loaded under the id since is not
  // this instance's to release.
  if (!body || !gEngine3D || B3D_FindBody(instance->bodyId) != body) return false;
  BodyReleaseUse(body);
  // The last instance that held the body's meshes has let go: from now the body idles, and the
  // cache sweep may free it once it has idled long enough. The next LoadBody clears the stamp.
  if (!BodyMeshesInUse(body)) {
    const int32_t now = gSystem ? static_cast<int32_t>(gSystem->gameTime) : 0;
    body->lastUse = now != 0 ? now : 1;  // 0 means "in use"
  }
  return true;
}

bool IsBodyAvailable(int32_t id) {
  if (id >= kFirstCutBodyId) return true;
  if (id < 0 || BodyDataIsLoaded(id)) return false;
  return LoadBody(id) != nullptr;
}

bool B3D_InstSetBody(InstanceRecord* instance, int32_t id) {
  if (!instance) return false;
  if (instance->bodyId != 0 && instance->bodyId == id) return true;
  BodyRecord* body = id < 0 ? nullptr : LoadBody(id);
  if (!body) return false;
  // Children made for the previous body go with it; a rebinding from a script event while the
  // engine walks its instances leaves them to the walk's end, which may be standing on one.
  for (ListNode* child = ListFirst(&instance->children); child;) {
    ListNode* next = ListNext(child);
    if (InstanceOfNode(child)->flags & kInstScaledWithParent) ScriptFreeInstance(InstanceOfNode(child));
    child = next;
  }
  const bool enabled = instance->scene && (instance->scene->flags & kSceneEnabled);
  if (enabled) InstReleaseRenderData(instance);
  // What the instance holds for the previous body: its texture-animation states and the sibling
  // parts its bones named. Kept, they would animate or move it by the old body's rules.
  InstFreeTexAnim(instance);
  InstFreeLinkedParts(instance);
  instance->bodyId = id;
  const BodyMesh* first = body->meshCount > 0 ? body->meshes[0] : nullptr;
  instance->size = first ? first->size : 0;
  instance->scale = FixedVector{kFixedOne, kFixedOne, kFixedOne, 0};
  instance->sizeVector[0] = instance->size;
  // The measured size (and so the object's radius, the box pre-tests and the light reach) is the
  // new body's at scale 1, whatever the instance measured before.
  instance->scaledSize = instance->size;
  instance->subtreeSize = -1;
  instance->soundSample = body->sound.sample;
  FreeString(instance->name);
  instance->name = body->name ? DuplicateString(body->name) : nullptr;
  if (body->flags & kBodyInstanceFlags) instance->flags |= kInstInvisible | kInstNoSweepHit;
  if (body->flags & kBodyPrivateCopy) instance->flags2 |= kInst2HasLinkedParts;
  InstCreateBodyTexAnims(instance, body);
  // A level of detail flagged for collision gets its box tree at its own level.
  for (int32_t level = 0; level < body->meshCount; ++level) {
    const BodyMesh* mesh = body->meshes[level];
    if (mesh && (mesh->flags & kMeshCollisionModel)) B3D_InstMakeRapidBox(instance, level);
  }
  if (enabled && !(instance->flags & kInstRenderReady)) InstPrepareRenderData(instance);
  return true;
}

bool InstSetSound(InstanceRecord* instance, int32_t sample) {
  if (!instance || instance->bodyId < 0) return false;
  BodyRecord* body = LoadBody(instance->bodyId);
  if (!body) return false;
  body->sound = BodySound{static_cast<int16_t>(sample), 1, {180, 60}, {0, 0, -kFixedOne}, {-1, -1}, {255, 255}};
  instance->soundSample = sample;
  return true;
}

namespace {

// The script's frees wait for the end of a stretch of deferred frees (scene/script_frees.h); the
// engine's own (its reset and exit) are immediate.
void FreeLoadedBodies(bool scripts) {
  if (!gEngine3D) return;
  while (ListNode* node = ListFirst(&gEngine3D->loadedBodies)) {
    BodyRecord* body = ListRecord<BodyRecord>(node);
    if (scripts) ScriptFreeBody(body);
    else FreeBody(body);
  }
}

void FreeCuts(bool scripts) {
  if (!gEngine3D || !gEngine3D->cutTable) return;
  while (const uint32_t key = HashNextKey(gEngine3D->cutTable, 0)) {
    auto* cut = reinterpret_cast<CutRecord*>(HashGet(gEngine3D->cutTable, key));
    if (!cut) {
      HashRemove(gEngine3D->cutTable, key);
      continue;
    }
    if (scripts) ScriptFreeCut(cut);
    else J3D_FreeCut(cut);
    // A cut entered under a key other than its handle leaves the table all the same.
    if (HashGet(gEngine3D->cutTable, key) == reinterpret_cast<HashValue>(cut)) HashRemove(gEngine3D->cutTable, key);
  }
}

// Either way the settings' low-memory counter, which the low-memory handler raises and the
// texture quality follows, starts again from 0.
void FreeBodiesAndCuts(bool all, bool scripts) {
  if (all || !gSystem || gSystem->physicalMemoryMB < kBodyKeepMemoryMB) {
    FreeCuts(scripts);
    FreeLoadedBodies(scripts);
    FreeUnusedTextures();
  }
  if (gSystem) gSystem->qualityReduction = 0;
}

}  // namespace

void FreeEveryLoadedBody() { FreeLoadedBodies(false); }

void FreeUnusedBodies(bool all) { FreeBodiesAndCuts(all, false); }

void ScriptFreeUnusedBodies(bool all) { FreeBodiesAndCuts(all, true); }

void BodyCacheTick() {
  if (!gEngine3D) return;
  const int32_t now = gSystem ? static_cast<int32_t>(gSystem->gameTime) : 0;
  for (ListNode* node = ListFirst(&gEngine3D->loadedBodies); node;) {
    ListNode* next = ListNext(node);
    BodyRecord* body = ListRecord<BodyRecord>(node);
    if (body->lastUse != 0 && body->id < kFirstCutBodyId && now - body->lastUse > 1) FreeBody(body);
    node = next;
  }
}

void FreeBodiesNotInUse() {
  EngineState3D* e = gEngine3D;
  if (!e || !e->bodyDataRows) return;
  const int32_t rows = e->bodyDataFixedRows + e->bodyDataAddedRows;
  for (int32_t r = 0; r < rows; ++r) e->bodyDataRows[r].useCount = 0;
  for (ListNode* node = ListFirst(&e->instances); node; node = ListNext(node)) BodyDataCountUses(InstanceOfNode(node));
  for (ListNode* s = ListFirst(&e->scenes); s; s = ListNext(s)) {
    SceneRecord* scene = ListRecord<SceneRecord>(s);
    for (ListNode* m = ListFirst(&scene->members); m; m = ListNext(m)) BodyDataCountUses(InstanceOfNode(m));
  }
  for (ListNode* node = ListFirst(&e->loadedBodies); node;) {
    ListNode* next = ListNext(node);
    BodyRecord* body = ListRecord<BodyRecord>(node);
    const int32_t row = BodyDataRowIndex(body->id);
    if (row >= 0 && e->bodyDataRows[row].useCount == 0) ScriptFreeBody(body);
    node = next;
  }
}

void B3D_DumpUsedBodies(EngineState3D* engine) {
  if (engine && engine == gEngine3D) FreeBodiesNotInUse();
}

// A cut body that another loaded cut names stays: a cut freed after a new one was loaded under its
// id (a free that waited for the frame's end) shares its bodies with it.
bool LoadedCutNamesBody(const CutRecord* freed, int32_t id) {
  if (!gEngine3D || !gEngine3D->cutTable) return false;
  for (uint32_t key = HashNextKey(gEngine3D->cutTable, 0); key; key = HashNextKey(gEngine3D->cutTable, key)) {
    const auto* cut = reinterpret_cast<const CutRecord*>(HashGet(gEngine3D->cutTable, key));
    if (!cut || cut == freed) continue;
    for (int32_t p = 0; p < cut->pathCount && cut->paths; ++p) {
      if (static_cast<int32_t>(cut->paths[p].lookupWord) == id) return true;
    }
  }
  return false;
}

void J3D_FreeCut(CutRecord* cut) {
  if (!cut) return;
  CheckRealFreeAllowed("cut", cut);
  if (gEngine3D && HashGet(gEngine3D->cutTable, cut->handle) == reinterpret_cast<HashValue>(cut)) {
    HashRemove(gEngine3D->cutTable, cut->handle);
  }
  for (int32_t p = 0; p < cut->pathCount && cut->paths; ++p) {
    const int32_t id = static_cast<int32_t>(cut->paths[p].lookupWord);
    if (id >= kFirstCutBodyId && !LoadedCutNamesBody(cut, id)) FreeBody(B3D_FindBody(id));
  }
  FreeCut(cut);
}

void FreeAllCuts() { FreeCuts(false); }

void ConvertAllBodies() {
  OsFindData found{};
  const intptr_t handle = OsFindFirst("v\\*.*", &found);
  if (handle == kOsFindInvalid) return;
  do {
    const size_t length = std::strlen(found.name);
    if (length > 4 && strcasecmp(found.name + length - 4, ".pbd") == 0) {
      const long id = std::strtol(found.name, nullptr, 10);
      if (id >= 0 && id <= INT32_MAX) LoadBody(static_cast<int32_t>(id));
    }
  } while (OsFindNext(handle, &found) == 0);
  OsFindClose(handle);
}

void FreeBodyRenderData() {
  // The effects give up their textures first, so no effect still points at a released image.
  EffectTexturesUnbindAll();
  if (gEngine3D) {
    for (ListNode* node = ListFirst(&gEngine3D->loadedBodies); node; node = ListNext(node)) {
      BodyRecord* body = ListRecord<BodyRecord>(node);
      for (int32_t i = 0; body->materials && i < body->materialCount; ++i) {
        FreeEffectParamList(body->materials[i].params);
        body->materials[i].params = nullptr;
      }
    }
  }
  // Names and flags stay, so every texture loads again on its next use.
  ReleaseAllTextures();
}
