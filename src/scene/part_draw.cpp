// The per-part draw entry: the body a part waits for, the sun lights, the projection depth terms
// of the camera, then the renderer's part drawing. Called by the frame driver's draw-list walk;
// never touches a light slot outside the engine's active light list.
#include "scene/part_draw.h"

#include "render/body_meshes.h"
#include "render/instance_parts.h"
#include "render/part_depth.h"
#include "render/render_matrices.h"
#include "scene/body_cache.h"
#include "render/records/body_records.h"
#include "render/records/camera_records.h"
#include "render/records/engine_records.h"
#include "render/records/instance_records.h"
#include "render/records/light_records.h"
#include "scene/scene.h"
#include "render/records/scene_records.h"

namespace {

// A light with this flag counts as a sun whatever its range.
constexpr uint32_t kLightUnlimited = 0x800000;
constexpr int32_t kModeWithLights = 2;
// Scale used when neither the camera nor the instance is in a scene; otherwise the camera's scene
// wins over the instance's.
constexpr float kNewSceneScale = 0.01f;

float CameraSceneScale(const CameraRecord* camera, const InstanceRecord* instance) {
  if (camera->instance.scene) return camera->instance.scene->systemScale;
  return instance->scene ? instance->scene->systemScale : kNewSceneScale;
}

// The bodyId check keeps an instance with a negative body id from matching, whatever the lookup
// returns.
bool IsStarBackground(const InstanceRecord* instance) {
  return instance->bodyId >= 0 && instance->bodyId == B3D_GetBodyID(kStarBackgroundBody);
}

}  // namespace

// Walks the slots in order, heaviest first once InstSelectLights has sorted them. It stops at the
// first free slot, an index outside the active list or a null light. Up to two unlimited or
// sun-range lights are taken and others are skipped; unfilled outputs stay null.
int32_t FindSunLights(InstanceRecord* out[2]) {
  out[0] = out[1] = nullptr;
  int32_t found = 0;
  for (int32_t i = 0; gEngine3D && i < kLightSlotCapacity && found < 2; ++i) {
    const int32_t index = gEngine3D->lightSlots[i].light;
    if (index < 0 || index >= kActiveLightCapacity) break;
    InstanceRecord* light = gEngine3D->activeLights[index];
    if (!light) break;
    if ((light->flags & kLightUnlimited) || light->lightRange >= kSunLightRange) out[found++] = light;
  }
  return found;
}

// A part waiting for its body returns false until the body loads, then drops the wait flag so
// later calls skip the load. A hidden part returns true without drawing. The depth terms go into
// m[2][2] and m[3][2] of the projection before the draw, with star depth only for the
// star-background body when the near-from-fov flag is clear.
bool DrawInstancePart(BodyPart* renderPart, InstanceRecord* instance, CameraRecord* camera) {
  if (!renderPart || !renderPart->renderSection || !instance || !camera) return false;
  if (renderPart->flags & kPartAwaitsBody) {
    if (instance->bodyId < 0 || !LoadBody(instance->bodyId)) return false;
    renderPart->flags &= ~kPartAwaitsBody;
  }
  if (renderPart->flags & kPartHidden) return true;
  InstanceRecord* sun[2];
  const int32_t suns = FindSunLights(sun);
  const float scale = CameraSceneScale(camera, instance);
  const bool starDepth = (camera->cameraFlags & kCameraStarDepth) && !(camera->cameraFlags & kCameraNearFromFov);
  const DepthTerms terms =
      PartDepthTerms(camera->cameraFlags, camera->fieldOfView, static_cast<uint32_t>(camera->fog[kCameraFogEnd]),
                     scale, starDepth && IsStarBackground(instance));
  if (gRenderMatrices.projection) {
    gRenderMatrices.projection->m[2][2] = terms.scale;
    gRenderMatrices.projection->m[3][2] = terms.offset;
  }
  const BodyMesh* mesh = renderPart->mesh;
  DrawInstanceParts(&renderPart->renderSection->meshes, mesh, instance, camera, suns ? kModeWithLights : 0, sun[0],
                    sun[1], scale);
  return true;
}
