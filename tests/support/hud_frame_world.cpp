// The demo HUD drawn by the engine frame; see hud_frame_world.h.
#include "support/hud_frame_world.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine_types/demo_engine_files.h"
#include "engine_types/type_file_writer.h"
#include "images/image_writer.h"
#include "scene/body_cache.h"
#include "scene/engine_frame.h"
#include "scene/engine_state.h"
#include "scene/engine_types.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/scene_cameras.h"
#include "support/temp_dir.h"

namespace {

constexpr int32_t kOne = 0x10000;
// Camera flags: clear the target, clear and test depth, draw the glow output.
constexpr uint32_t kClearAndDepth = 0x10 | 0x20 | 0x04;

}  // namespace

// The icon sets are freed only when LoadDemoIcons ran, and before the `world` member is destroyed,
// so they go while the renderer is still open.
HudFrameWorld::~HudFrameWorld() {
  if (icons_) FreeIconSets();
}

// SDL_VIDEODRIVER must be set before world.Open makes the window. A failed ASSERT returns from
// this void method at once, leaving `scene` or `camera` null.
void HudFrameWorld::Open(uint32_t pixels) {
  size = pixels;
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  std::string error;
  ASSERT_TRUE(world.Open(size, size, false, &error)) << error;
  // The world's game folder exists only once Open has succeeded, so the HUD pictures are written
  // after it.
  for (const image_tool::NamedFile& file : image_tool::DemoHudTextures()) {
    world.WriteGameFile(file.name, std::string(file.bytes.begin(), file.bytes.end()));
  }
  // Half the buffer's width, e.g. 64 for a 128-pixel square, so that marks given in pixels from
  // the centre land inside the buffer.
  gEngine3D->halfScreenWidth = static_cast<int32_t>(size / 2);
  scene = B3D_SceneAlloc();
  ASSERT_NE(scene, nullptr);
  camera = B3D_CameraAlloc();
  ASSERT_NE(camera, nullptr);
  B3D_CameraAddToScene(camera, scene);
  CameraSetViewport(camera, 0, kOne, 0, kOne);
  B3D_CameraSetFocus(camera, 0x4000);
  B3D_CameraSetBackgroundColor(camera, 0, 0, 0);
  camera->cameraFlags |= kClearAndDepth;
  camera->aspectWidth = kOne;
  camera->aspectHeight = kOne;
  // The identity matrix keeps the camera at the origin, looking down the scene's z axis.
  MatrixSetIdentity(&camera->instance.matrix);
}

bool HudFrameWorld::CacheBody(int32_t id, const std::string& text) {
  // An id already in the body cache is kept and its text ignored, so repeated calls don't cache a
  // second body.
  return B3D_FindBody(id) || world.CacheBodyText(id, text);
}

InstanceRecord* HudFrameWorld::Plate(int32_t id, const std::string& text, int32_t distance, int32_t yaw, int32_t x) {
  if (!CacheBody(id, text)) return nullptr;
  InstanceRecord* plate = B3D_InstAlloc();
  if (!plate || !B3D_InstSetBody(plate, id)) return nullptr;
  B3D_InstSetPos(plate, x, 0, distance);
  MatrixFromAngles(&plate->matrix, 0, yaw, 0);
  AddInstanceToScene(plate, scene);
  return plate;
}

void HudFrameWorld::LoadDemoIcons() {
  TempDir scratch;
  for (const typetool::TypeFile& file : typetool::DemoTypeFiles()) {
    // Only the IconData table is written; the scratch folder holds the file the writer makes on
    // the way.
    if (std::string(file.name) != "IconData") continue;
    world.WriteGameFile("types/IconData.txt",
                        typetool::TypeFileBytes(scratch.File("IconData.txt"), file.fields, false));
  }
  LoadIconData();
  icons_ = true;
}

std::vector<uint32_t> HudFrameWorld::Frame() {
  B3D_SceneEnable(scene);
  // The first update makes the meshes of new instances, and the second draws them.
  for (int i = 0; i < 2; ++i) UpdateEngine3DFrame();
  return world.ReadBackBuffer();
}
