// Whether an instance's body can be seen by a camera: screen-space and always-drawn instances
// pass untested, the others by the bounding sphere of their body's first part against the
// camera's view volume. Called by the frame driver's draw-list walk before a part is drawn.
// Loads nothing: the caller hands in the instance's loaded body.
#pragma once

#include <cstdint>

struct BodyRecord;
struct CameraRecord;
struct InstanceRecord;

// Instance flags that draw without a test, and the camera flag that draws everything.
constexpr uint32_t kInstAlwaysDrawnFlags = 0x14;
constexpr uint32_t kInstAlwaysDrawnFlagsWide = 0x20C80000;
constexpr uint32_t kCameraNoCulling = 0x8000;

// True to draw. `body` is the instance's body (null when it cannot be loaded: false), `scale`
// the scene's world scale.
bool InstProjectToScreen(const InstanceRecord* instance, const CameraRecord* camera, float scale,
                         const BodyRecord* body);

// The view volume of a view-projection matrix: six planes (a, b, c, d) with unit normals, their
// sign masks (bit 0: a < 0, bit 1: b < 0, bit 2: c < 0) and the eight corner points; a corner
// whose planes do not meet in one point is left as it was.
struct ViewVolume {
  float planes[6][4];
  int32_t signMasks[6];
  float corners[8][3];
};
void FrustumFromMatrix(const float matrix[4][4], ViewVolume* out);
// True when the sphere (centre x, y, z, radius) is not wholly behind any of the six planes.
bool PointInsidePlanes(const float planes[6][4], const float sphere[4]);
