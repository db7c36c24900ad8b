// The effect cache: effect objects loaded by name from the device's shader folder into the scene
// engine's effect registry, their release, and the small device services of the render passes
// (release before a device reset, gamma ramp, whole-surface viewport, end of scene). Called by
// every drawing unit, the device reset and the scene engine's gamma setting. Never keeps an
// interface whose creation failed, never leaves a failed name in the registry, and never reads a
// file that failed again until the effects are freed.
#include "render/effect_cache.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "core/catalog.h"
#include "core/data_damage.h"
#include "core/file_object.h"
#include "core/memory.h"
#include "core/paths.h"
#include "platform/gpu_effect.h"
#include "platform/gpu_envmap.h"
#include "render/body_meshes.h"
#include "render/d3d_context.h"
#include "render/draw_batches.h"
#include "render/effect_textures.h"
#include "render/environment_map.h"
#include "render/screen_effects.h"
#include "render/state_manager.h"
#include "render/texture_table.h"
#include "render/records/effect_records.h"
#include "render/records/engine_records.h"
#include "render/records/scene_records.h"

namespace {

constexpr int32_t kVariantCount = 2;
constexpr uint32_t kGammaMax = 255;

EffectRegistryCalls gRegistry{};

// Effects whose file is missing or does not build, by shader folder, name and variant: asked for
// every frame, each would otherwise be read and reported again and again. Forgotten when the
// effects are freed.
std::set<std::string> gFailedLoads;

std::string FailureKey(const char* folder, const char* name, int32_t variant) {
  std::string key = std::string(folder) + "\\" + name + "#" + std::to_string(variant);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

const char* ShaderFolder() {
  return gDirect3D && gDirect3D->device && gDirect3D->device->device ? gDirect3D->device->shaderFolder : nullptr;
}

bool LoadFailedBefore(const char* name, int32_t variant) {
  const char* folder = ShaderFolder();
  return folder && name && gFailedLoads.count(FailureKey(folder, name, variant)) != 0;
}

GpuDevice* Device() { return gDirect3D && gDirect3D->device ? gDirect3D->device->device : nullptr; }

bool IsOutOfMemory(GpuResult result) { return result == kGpuErrOutOfMemory || result == kGpuErrOutOfVideoMemory; }

bool ValidVariant(int32_t variant) { return variant >= 0 && variant < kVariantCount; }

// False while a caller probes for an effect it does without (a two-sided form, a material's own
// particle effect): the file's absence is then no fault.
bool gReportMissingFile = true;

// An effect file that cannot be read leaves what it draws out: the user hears once of the whole
// shader folder when neither the disk nor a catalog holds it, else once of the effect file.
void ReportMissingEffect(const char* folder, const std::string& file) {
  const std::string relative = std::string("shader\\") + folder;
  char* path = MakeFilePath(relative.c_str(), 0);
  FileStatInfo info{};
  const bool there = (path && FileStat(path, &info) && info.isDirectory) || CatalogHoldsFolder(relative.c_str());
  FreeString(path);
  if (!there) ReportDamagedFile(relative.c_str(), "missing shader folder; nothing drawn by its effects is shown");
  else if (gReportMissingFile) ReportDamagedFile(file.c_str(), "missing effect file; nothing drawn by this effect is shown");
}

// Frees the object after a failed load and detaches it from its entry.
EffectObject* FailLoad(EffectEntry* entry) {
  EffectObjectRelease(entry->effect);
  entry->effect = nullptr;
  return nullptr;
}

}  // namespace

void SetEffectRegistryCalls(const EffectRegistryCalls* calls) { gRegistry = calls ? *calls : EffectRegistryCalls{}; }

static SceneDrawNodeRelease gReleaseDrawNodes = nullptr;
void SetSceneDrawNodeRelease(SceneDrawNodeRelease release) { gReleaseDrawNodes = release; }

// Nothing may keep naming an effect once it is released: its textures and the bloom pass's
// handles go with it.
static void ReleaseEffect(GpuxEffect* effect) {
  EffectTexturesUnbindEffect(effect);
  BloomForgetEffect(effect);
  effect->Release();
}

void EffectForgetFailedLoads() { gFailedLoads.clear(); }

EffectObject* EffectGetOrLoad(const char* name, int32_t variant) {
  if (!ValidVariant(variant) || !gRegistry.find || !gRegistry.add) return nullptr;
  EffectEntry* entry = gRegistry.find(name);
  if ((!entry || !entry->effect || !entry->effect->effects[variant]) && LoadFailedBefore(name, variant)) return nullptr;
  if (!entry) entry = gRegistry.add(name);
  if (!entry) return nullptr;
  if (EffectObject* object = EffectEntryLoad(entry, variant)) return object;
  if (gRegistry.free) gRegistry.free(entry);
  return nullptr;
}

EffectObject* EffectGetOrLoadIfThere(const char* name, int32_t variant) {
  gReportMissingFile = false;
  EffectObject* object = EffectGetOrLoad(name, variant);
  gReportMissingFile = true;
  return object;
}

EffectObject* EffectEntryLoad(EffectEntry* entry, int32_t variant) {
  if (!entry || !ValidVariant(variant)) return nullptr;
  if (entry->effect && entry->effect->effects[variant]) return entry->effect;
  EffectObject* object = LoadEffectFile(entry, variant);
  return object && object->effects[variant] ? object : nullptr;
}

EffectObject* LoadEffectFile(EffectEntry* entry, int32_t variant) {
  if (!entry || !ValidVariant(variant)) return nullptr;
  if (!entry->effect) {
    entry->effect = static_cast<EffectObject*>(MemAlloc(sizeof(EffectObject), 0));
    if (!entry->effect) return nullptr;
  }
  EffectObject* object = entry->effect;
  GpuDevice* device = Device();
  const char* folder = device ? gDirect3D->device->shaderFolder : nullptr;
  if (!device || !folder || !entry->name) return FailLoad(entry);

  const std::string path = std::string("shader\\") + folder + "\\" + entry->name;
  char* data = LoadGameFile(path.c_str(), "fb", false);
  if (!data) {
    gFailedLoads.insert(FailureKey(folder, entry->name, variant));
    ReportMissingEffect(folder, path + ".fb");
    return FailLoad(entry);
  }
  const uint32_t size = gLastReadSize;

  GpuxEffect* effect = nullptr;
  std::string errors;
  GpuResult result = GpuxCreateEffect(device, data, size, path.c_str(), &effect, &errors);
  if (IsOutOfMemory(result)) {
    RunLowMemoryHookForGpu(result);
    result = GpuxCreateEffect(device, data, size, path.c_str(), &effect, &errors);
  }
  MemFree(data, size, 0);
  if (GpuFailed(result) || !effect) {
    // The project's own effect files must be debuggable: the message names the file and line.
    if (!errors.empty()) std::fprintf(stderr, "%s\n", errors.c_str());
    // Running short of memory may pass; a file that does not build stays broken.
    if (!IsOutOfMemory(result)) gFailedLoads.insert(FailureKey(folder, entry->name, variant));
    return FailLoad(entry);
  }
  object->name = ReplaceString(object->name, entry->name);
  if (GpuxEffect* old = object->effects[variant]) ReleaseEffect(old);
  object->effects[variant] = effect;
  if (gDirect3D->stateManager) effect->SetStateManager(gDirect3D->stateManager);
  return object;
}

void EffectObjectRelease(EffectObject* object) {
  if (!object) return;
  object->name = FreeString(object->name);
  for (GpuxEffect*& effect : object->effects) {
    if (!effect) continue;
    ReleaseEffect(effect);
    effect = nullptr;
  }
  MemFree(object, sizeof(EffectObject), 0);
}

void RendererOnLostDevice() {
  TexturesUnlockAll();
  if (gEngine3D) {
    for (ListNode* node = ListFirst(&gEngine3D->scenes); node; node = ListNext(node)) {
      SceneRecord* scene = ListRecord<SceneRecord>(node);
      SceneBatchRelease(scene);
      // The draw nodes' vertex buffers live in the default pool: the list is emptied, and the
      // next frame's batch build makes the nodes again. Without the scene engine's release the
      // buffers at least go.
      if (gReleaseDrawNodes) {
        gReleaseDrawNodes(scene);
        continue;
      }
      for (ListNode* e = ListFirst(&scene->renderEntries); e; e = ListNext(e)) {
        RenderEntry* entry = ListRecord<RenderEntry>(e);
        for (ListNode* n = ListFirst(&entry->nodes); n; n = ListNext(n)) VbRecRelease(ListRecord<RenderEntryNode>(n));
      }
    }
  }
  BodyMeshesOnLostDevice();
  if (gRegistry.onLostDevice) gRegistry.onLostDevice();
  if (gEnvMapRenderer) {
    gEnvMapRenderer->OnLostDevice();
    gEnvMapRenderer->Release();
    gEnvMapRenderer = nullptr;
  }
  if (gEnvCubeTexture) {
    gEnvCubeTexture->Release();
    gEnvCubeTexture = nullptr;
  }
  BloomReleaseTargets();
}

void GammaRampBuild(uint32_t value) {
  // Above 255 the exponent turns negative and the entries leave the 16-bit range.
  const uint32_t v = std::min(value, kGammaMax);
  const float exponent = static_cast<float>(std::log(v / 255.0) / std::log(0.5));
  GpuGammaRamp ramp;
  for (int i = 0; i < 256; ++i) {
    const double entry = std::pow(i / 255.0, static_cast<double>(exponent)) * 65535.0;
    const auto level = static_cast<uint16_t>(std::clamp(entry, 0.0, 65535.0));
    ramp.red[i] = ramp.green[i] = ramp.blue[i] = level;
  }
  if (GpuDevice* device = Device()) device->SetGammaRamp(0, 0, &ramp);
}

GpuResult SetViewportFromSurface(GpuSurface* surface) {
  GpuDevice* device = Device();
  if (!device || !surface) return kGpuErrInvalidCall;
  GpuSurfaceDesc desc{};
  surface->GetDesc(&desc);
  const GpuViewport viewport{0, 0, desc.width, desc.height, 0.0f, 1.0f};
  return device->SetViewport(&viewport);
}

void DeviceEndScene() {
  if (GpuDevice* device = Device()) device->EndScene();
}

void DeviceBeginScene() {
  if (GpuDevice* device = Device()) device->BeginScene();
}
