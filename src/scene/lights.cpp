// Light allocation and settings, the per-camera gathering of lights into the active light list
// and the per-instance ranking into light slots. Called by the natives and the frame driver;
// the renderer reads the list and the slots. Both are engine-wide scratch that each call
// overwrites, so nothing here keeps state between calls.
#include "scene/lights.h"

#include <algorithm>

#include "core/hash_table.h"
#include "render/device_lights.h"
#include "render/records/camera_records.h"
#include "scene/engine_state.h"
#include "scene/fixed_geometry.h"
#include "scene/instance.h"
#include "render/records/scene_records.h"

namespace {

// Starting parameter of a new light; only a light type with a positive parameter replaces it.
constexpr int32_t kNewLightParam = 0x20000;
constexpr int32_t kActiveLightMax = kActiveLightCapacity - 1;  // the last cell holds the null end
// The lightest-slot search only picks a slot lighter than this. If every full slot weighs this
// much or more, the light is dropped and the threshold stays as it was.
constexpr int32_t kSlotSearchStart = 65535;
constexpr int32_t kSpotNearFactor = 16;
constexpr uint32_t kRangedLight = kInstPointLight | kInstSpotLight;

// Lights with neither ranged bit reach everywhere. Past its range, a ranged light still reaches
// while range * 65536 / distance is at least kLightReachFraction: range 1000 reaches a distance of
// 19998 (3277) but not 19999 (3276).
bool Reaches(const InstanceRecord* light, const FixedVector& viewer) {
  if (!(light->flags & kRangedLight)) return true;
  const int64_t d = ChebyshevDistance(&light->world, &viewer);
  const int64_t range = light->lightRange;
  if (range > d) return true;
  // 64-bit, as a range above 32767 would overflow the shift.
  return d > 0 && (range << 16) / d >= kLightReachFraction;
}

// Stops at kActiveLightMax so the null end keeps its cell. Later candidates are then dropped, so
// list order decides which lights make it in.
void Collect(InstanceRecord* candidate, const FixedVector& viewer, int32_t* count) {
  if (!(candidate->flags & kInstLight) || *count >= kActiveLightMax || !Reaches(candidate, viewer)) return;
  gEngine3D->activeLights[(*count)++] = candidate;
}

int32_t SlotCount() { return std::clamp(gEngine3D->lightSlotCount, 0, kLightSlotCapacity); }

// Luma of the colour (0.299, 0.587, 0.114). Ranked-high lights, which the directional type marks,
// add kDirectionalLightBonus at any distance. A ranged light falls linearly over its reach
// (distance less the instance's scaled size, at least 0) to half its luma at the range edge, and
// to 0 past it: luma 200, range 1000, reach 500 gives 200 - 200 * 500 / 2000 = 150.
int32_t LightWeight(const InstanceRecord* instance, const InstanceRecord* light) {
  const int32_t lum = static_cast<int32_t>(0.299 * light->lightColor[0] + 0.587 * light->lightColor[1] +
                                           0.114 * light->lightColor[2]);
  if (light->flags & kInstLightRankedHigh) return lum + kDirectionalLightBonus;
  if (!(light->flags & kRangedLight)) return kLightWeightNone;
  const int64_t distance = ChebyshevDistance(&instance->world, &light->world);
  const int64_t reach = std::max<int64_t>(distance - instance->scaledSize, 0);
  const int64_t range = light->lightRange;
  int64_t w = 0;
  if (range > reach) w = 2 * range == 0 ? lum : lum - (int64_t{lum} * reach) / (2 * range);
  // Far enough away, a spot's weight is multiplied by the instance's offset along the light's
  // forward row and divided by 65536. An instance level with or behind the light falls to 0 or
  // below and is never placed.
  if ((light->flags & kInstSpotLight) && w >= 1 && distance > int64_t{kSpotNearFactor} * instance->scaledSize) {
    const int32_t* dir = light->worldMatrix.m[2];
    const int64_t dot = MulRound16(int64_t{instance->world.x} - light->world.x, dir[0]) +
                        MulRound16(int64_t{instance->world.y} - light->world.y, dir[1]) +
                        MulRound16(int64_t{instance->world.z} - light->world.z, dir[2]);
    w = MulRound16(w, dot);
  }
  return SaturateToInt32(w);
}

}  // namespace

// A zero handle is a failed insert, and the record is freed again. The light joins the engine's
// instance list, not a scene, so it is gathered only once it is a member of a scene or a member's
// child.
InstanceRecord* B3D_LightAlloc() {
  if (!gEngine3D) return nullptr;
  auto* light = EngineAllocInstanceRecord();
  if (!light) return nullptr;
  light->handle = HashInsertNewKey(gEngine3D->handleTable, reinterpret_cast<HashValue>(light));
  if (light->handle == 0) {
    EngineFreeInstanceRecord(light);
    return nullptr;
  }
  ListInit(&light->children);
  light->flags |= kInstLight;
  light->bodyId = -1;
  light->size = -1;
  light->scaledSize = 0;
  light->lightParam = kNewLightParam;
  MatrixFromAngles(&light->matrix, 0, 0, 0);
  ListAddTail(&gEngine3D->instances, &light->node);
  return light;
}

// Kind bits are only added, never cleared, so a second type keeps the first one's bits. A
// parameter of 0 or less leaves lightParam as it was.
void B3D_LightSetParameters(InstanceRecord* light, int32_t type) {
  if (!light || !gEngine3D) return;
  if (type >= 0 && type < kLightTypeCount) {
    const LightTypeRecord& row = gEngine3D->lightTypes[type];
    if (row.kind == kLightKindDirectional) light->flags |= kInstLightRankedHigh;
    else if (row.kind == kLightKindPoint) light->flags |= kInstPointLight;
    else if (row.kind == kLightKindSpot) light->flags |= kInstSpotLight;
    if (row.parameter > 0) {
      light->flags |= kInstLightParamSet;
      light->lightParam = row.parameter;
    }
    if (row.secondValue > 0) light->flags |= kInstLightSecondPositive;
  }
  if (light->deviceLight) LightGetD3DLight(light);
}

void B3D_LightSetColor(InstanceRecord* light, int32_t red, int32_t green, int32_t blue) {
  if (!light) return;
  light->lightColor[0] = static_cast<int16_t>(red);
  light->lightColor[1] = static_cast<int16_t>(green);
  light->lightColor[2] = static_cast<int16_t>(blue);
  if (light->deviceLight) LightGetD3DLight(light);
}

void B3D_LightSetRange(InstanceRecord* light, int32_t range) {
  if (!light) return;
  light->lightRange = range;
  if (light->deviceLight) LightGetD3DLight(light);
}

void SceneCollectLights(SceneRecord* scene, CameraRecord* viewer) {
  SceneCollectLightsAt(viewer ? scene : nullptr, viewer ? &viewer->instance.world : nullptr);
}

// Two passes: every top-level member first, then their direct children. Members take the list
// before any child, and deeper descendants are never gathered. With no scene or no point, the list
// is just the null end.
void SceneCollectLightsAt(SceneRecord* scene, const FixedVector* at) {
  if (!gEngine3D) return;
  int32_t count = 0;
  if (scene && at) {
    for (ListNode* node = ListFirst(&scene->members); node; node = ListNext(node)) {
      Collect(InstanceOfNode(node), *at, &count);
    }
    for (ListNode* node = ListFirst(&scene->members); node; node = ListNext(node)) {
      for (ListNode* child = ListFirst(&InstanceOfNode(node)->children); child; child = ListNext(child)) {
        Collect(InstanceOfNode(child), *at, &count);
      }
    }
  }
  gEngine3D->activeLights[count] = nullptr;
}

void ResetLightSlots() {
  if (!gEngine3D) return;
  for (LightSlot& slot : gEngine3D->lightSlots) slot = LightSlot{-1, 0, 0};
}

int CompareLightSlots(const void* a, const void* b) {
  const int32_t wa = static_cast<const LightSlot*>(a)->weight;
  const int32_t wb = static_cast<const LightSlot*>(b)->weight;
  return wb > wa ? 1 : (wb < wa ? -1 : 0);
}

// Slots fill front first. When all are full, a heavier light replaces the first of the lightest
// slots, and a light no heavier raises the threshold to that weight, so later lights must beat it.
// With slots at 100 and 40, a light of 30 sets the threshold to 40, and a later 35 is skipped at
// once.
void InstSelectLights(InstanceRecord* instance) {
  if (!gEngine3D || !instance) return;
  if (instance->scaledSize < 2 || B3D_InstGetTotalSize(instance) < 2) return;
  ResetLightSlots();
  LightSlot* slots = gEngine3D->lightSlots;
  const int32_t slotCount = SlotCount();
  int32_t threshold = kLightThreshold;
  for (int32_t i = 0; i < kActiveLightMax && gEngine3D->activeLights[i]; ++i) {
    const InstanceRecord* light = gEngine3D->activeLights[i];
    const int32_t w = LightWeight(instance, light);
    if (w <= threshold) continue;
    const int32_t stored =
        SaturateToInt32(std::max<int64_t>(ChebyshevDistance(&instance->world, &light->world) - instance->scaledSize, 0));
    LightSlot* lightest = nullptr;
    int32_t lightestWeight = kSlotSearchStart;
    bool placed = false;
    for (int32_t s = 0; s < slotCount; ++s) {
      if (slots[s].light == -1) {
        slots[s] = LightSlot{i, w, stored};
        placed = true;
        break;
      }
      if (slots[s].weight < lightestWeight) {
        lightestWeight = slots[s].weight;
        lightest = &slots[s];
      }
    }
    if (placed || !lightest) continue;
    if (w > lightest->weight) *lightest = LightSlot{i, w, stored};
    else threshold = lightest->weight;
  }
  // Stable, so equal weights keep their slot order and a frame repeats exactly.
  int32_t filled = 0;
  while (filled < slotCount && slots[filled].light > -1) ++filled;
  std::stable_sort(slots, slots + filled, [](const LightSlot& a, const LightSlot& b) { return a.weight > b.weight; });
}
