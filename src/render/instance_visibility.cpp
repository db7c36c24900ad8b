// The visibility test of an instance for a camera: the body's first part as a sphere, sized by
// the instance's size and scale, against the six planes of the camera's view-projection; and the
// view-volume operations it culls with (the planes, their sign masks and corners of a matrix, and
// the sphere test). Called by the draw-list walk; reads the body, never loads or changes it.
#include "render/instance_visibility.h"

#include <cmath>

#include "core/fixed_math.h"
#include "render/effect_textures.h"
#include "render/render_matrices.h"
#include "render/records/body_records.h"
#include "render/records/camera_records.h"
#include "render/records/instance_records.h"

namespace {

// 16.16 product.
int32_t FixedProduct(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 16);
}

// The bounding radius of the body's first part for this instance, before the world scale.
double InstanceRadius(const InstanceRecord* instance, const BodyRecord* body) {
  FixedVector extents{};
  const BodyMesh* mesh = body->meshes && body->meshCount > 0 ? body->meshes[0] : nullptr;
  const BodyPart* part = mesh && mesh->parts && mesh->partCount > 0 ? mesh->parts[0] : nullptr;
  if (part) {
    const int32_t axes[3] = {part->boundsHalf.x, part->boundsHalf.y, part->boundsHalf.z};
    const int32_t scales[3] = {instance->scale.x, instance->scale.y, instance->scale.z};
    int32_t out[3];
    for (int k = 0; k < 3; ++k) out[k] = FixedProduct(FixedProduct(axes[k], instance->size), scales[k]);
    extents = FixedVector{out[0], out[1], out[2], 0};
  }
  int32_t radius = VectorLengthI(&extents);
  if (radius == 0) radius = instance->scaledSize;
  return radius;
}

void Cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

bool PointInsidePlanes(const float planes[6][4], const float sphere[4]) {
  for (int i = 0; i < 6; ++i) {
    const float distance = planes[i][0] * sphere[0] + planes[i][1] * sphere[1] + planes[i][2] * sphere[2] + planes[i][3];
    if (distance < -sphere[3]) return false;
  }
  return true;
}

void FrustumFromMatrix(const float m[4][4], ViewVolume* out) {
  // Column c of the matrix is (m[0][c], m[1][c], m[2][c], m[3][c]); each plane is the fourth
  // column plus or minus one of the first three.
  for (int pair = 0; pair < 3; ++pair) {
    for (int side = 0; side < 2; ++side) {
      float* plane = out->planes[pair * 2 + side];
      const float sign = side == 0 ? -1.0f : 1.0f;
      for (int k = 0; k < 4; ++k) plane[k] = m[k][3] + sign * m[k][pair];
      const float length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
      if (length > 0.0f) {
        for (int k = 0; k < 4; ++k) plane[k] /= length;
      }
      out->signMasks[pair * 2 + side] =
          (plane[0] < 0.0f ? 1 : 0) | (plane[1] < 0.0f ? 2 : 0) | (plane[2] < 0.0f ? 4 : 0);
    }
  }
  // Corner i meets one plane of each pair: bit 0 picks the fifth or sixth, bit 1 the third or
  // fourth, bit 2 the first or second. Planes that meet in no single point leave it unset.
  for (int i = 0; i < 8; ++i) {
    const float* a = out->planes[(i & 1) ? 4 : 5];
    const float* b = out->planes[(i & 2) ? 2 : 3];
    const float* c = out->planes[(i & 4) ? 0 : 1];
    float bc[3], ca[3], ab[3];
    Cross(b, c, bc);
    Cross(c, a, ca);
    Cross(a, b, ab);
    const float determinant = Dot(a, bc);
    if (std::fpclassify(determinant) != FP_NORMAL) continue;
    for (int k = 0; k < 3; ++k) out->corners[i][k] = -(a[3] * bc[k] + b[3] * ca[k] + c[3] * ab[k]) / determinant;
  }
}

bool InstProjectToScreen(const InstanceRecord* instance, const CameraRecord* camera, float scale,
                         const BodyRecord* body) {
  if (!instance || !camera) return false;
  if ((instance->flags2 & kInst2ScreenSpace) || (instance->flags & (kInstAlwaysDrawnFlags | kInstAlwaysDrawnFlagsWide)) ||
      (camera->cameraFlags & kCameraNoCulling))
    return true;
  if (instance->bodyId < 1 || !body) return false;

  const GpuMatrix view = CameraViewMatrix(camera, scale);
  const GpuMatrix projection = CameraProjectionMatrix(camera);
  GpuMatrix viewProjection{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += static_cast<double>(view.m[r][k]) * projection.m[k][c];
      viewProjection.m[r][c] = static_cast<float>(sum);
    }
  const double centre[3] = {instance->world.x * static_cast<double>(scale), instance->world.y * static_cast<double>(scale),
                            instance->world.z * static_cast<double>(scale)};
  const double radius = InstanceRadius(instance, body) * scale;

  float matrix[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) matrix[r][c] = viewProjection.m[r][c];
  ViewVolume volume{};
  FrustumFromMatrix(matrix, &volume);
  const float sphere[4] = {static_cast<float>(centre[0]), static_cast<float>(centre[1]), static_cast<float>(centre[2]),
                           static_cast<float>(radius)};
  return PointInsidePlanes(volume.planes, sphere);
}
