// The demo HUD drawn by the engine frame on the OpenGL device (SDL's offscreen driver, Mesa's
// software rasteriser): a square back buffer, the demo's HUD pictures in the game folder, one
// scene with one camera looking down its z axis over the whole buffer, and the demo's icon table
// on request. Plates stand in the scene; screen-space marks in pixels from its centre.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/records/camera_records.h"
#include "render/records/instance_records.h"
#include "render/records/scene_records.h"
#include "support/frame_world.h"

class HudFrameWorld {
 public:
  HudFrameWorld() = default;
  ~HudFrameWorld();
  HudFrameWorld(const HudFrameWorld&) = delete;
  HudFrameWorld& operator=(const HudFrameWorld&) = delete;

  // Makes the world with a back buffer of size x size pixels; fails the test when it cannot.
  void Open(uint32_t size);
  // Body `id` from the text, cached once; later calls with the same id keep the first body.
  bool CacheBody(int32_t id, const std::string& text);
  // A plate of body `text` (body `id`) at (x, 0, distance) in the view, turned by `yaw` about
  // the view's up axis.
  InstanceRecord* Plate(int32_t id, const std::string& text, int32_t distance, int32_t yaw, int32_t x = 0);
  // The demo's icon table ("IconData"), whose GUI set lies in the HUD's icon sheet; freed with
  // the world.
  void LoadDemoIcons();
  // The scene drawn (twice, so meshes made on the first frame are drawn); the back buffer as
  // 0xAARRGGBB, rows top to bottom.
  std::vector<uint32_t> Frame();

  uint32_t size = 0;
  FrameWorld world;
  SceneRecord* scene = nullptr;
  CameraRecord* camera = nullptr;

 private:
  bool icons_ = false;
};
