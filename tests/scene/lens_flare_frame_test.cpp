// Lens flares drawn by the engine frame on the OpenGL device (SDL's offscreen driver, Mesa's
// software rasteriser): a scene whose camera shows flares, a flaring light in its view, and a
// flare type of one sprite (the textured cube of the frame world). The sprite must land in the
// picture, at the source's place on the screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/system_block.h"
#include "scene/body_cache.h"
#include "render/records/camera_records.h"
#include "scene/engine_dispatch.h"
#include "scene/engine_frame.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/lights.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "script/engine.h"
#include "script/tasks.h"
#include "script/value.h"
#include "support/frame_world.h"

namespace {

constexpr uint32_t kSize = 64;
constexpr int32_t kSpriteBody = 7;
constexpr int32_t kOne = 0x10000;
// Clear the target, clear and test depth, show lens flares.
constexpr uint32_t kClearDepthFlares = 0x10 | 0x20 | 0x04 | kCameraLensFlares;
constexpr uint32_t kBackground = 0x102030;

// Pixels that differ from the background in some channel by more than 8.
int Lifted(const std::vector<uint32_t>& frame, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  int count = 0;
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = x0; x < x1; ++x) {
      const uint32_t p = frame[y * kSize + x];
      for (int c = 0; c < 3; ++c) {
        const int d = static_cast<int>(p >> (8 * c) & 0xFF) - static_cast<int>(kBackground >> (8 * c) & 0xFF);
        if (d > 8 || d < -8) {
          ++count;
          break;
        }
      }
    }
  }
  return count;
}

// A scene whose one camera shows flares of type 0 (one sprite of the frame world's cube) and a
// white flaring light up and to the right of the view's centre.
struct FlaringScene {
  SceneRecord* scene = nullptr;
  CameraRecord* camera = nullptr;
  InstanceRecord* light = nullptr;
  LensflareElement element{{kSpriteBody, kOne, 200, 200, 0}};
  LensflareRow row{1, &element};

  void Build(FrameWorld& world) {
    ASSERT_NE(world.CacheCube(kSpriteBody, false), nullptr);
    gSystem->textureOptions |= kTextureOptionLensFlares;
    gEngine3D->halfScreenWidth = kSize / 2;
    gEngine3D->lensFlareTypes = &row;
    gEngine3D->lensFlareTypeCount = 1;
    scene = B3D_SceneAlloc();
    ASSERT_NE(scene, nullptr);
    camera = B3D_CameraAlloc();
    ASSERT_NE(camera, nullptr);
    B3D_CameraAddToScene(camera, scene);
    CameraSetViewport(camera, 0, kOne, 0, kOne);
    B3D_CameraSetBackgroundColor(camera, kBackground >> 16 & 0xFF, kBackground >> 8 & 0xFF, kBackground & 0xFF);
    camera->cameraFlags |= kClearDepthFlares;
    MatrixSetIdentity(&camera->instance.matrix);
    light = B3D_LightAlloc();
    ASSERT_NE(light, nullptr);
    B3D_LightSetColor(light, 255, 255, 255);
    B3D_LightSetRange(light, 100000);
    B3D_InstSetPos(light, 1000, 1000, 4000);
    light->flags |= kInstLensFlareSource;
    light->flareType = 0;
    AddInstanceToScene(light, scene);
    B3D_SceneEnable(scene);
  }
  ~FlaringScene() {
    if (gEngine3D && gEngine3D->lensFlareTypes == &row) {
      gEngine3D->lensFlareTypes = nullptr;
      gEngine3D->lensFlareTypeCount = 0;
    }
  }
};

TEST(LensFlareFrame, TheSpritesOfAFlaringLightInViewAreDrawn) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  FrameWorld world;
  std::string error;
  ASSERT_TRUE(world.Open(kSize, kSize, false, &error)) << error;
  FlaringScene flaring;
  flaring.Build(world);

  for (int frame = 0; frame < 3; ++frame) UpdateEngine3DFrame();
  const std::vector<uint32_t> frame = world.ReadBackBuffer();
  ASSERT_EQ(frame.size(), kSize * kSize);
  std::string picture;
  for (uint32_t y = 0; y < kSize; y += 4) {
    for (uint32_t x = 0; x < kSize; x += 2) picture += Lifted(frame, x, y, x + 1, y + 1) ? '#' : '.';
    picture += '\n';
  }
  // The light stands a quarter of the way from the centre to the right edge and to the top: the
  // sprite (factor 1) covers that point, and nothing is drawn in the lower half.
  EXPECT_EQ(Lifted(frame, 40, 24, 41, 25), 1) << picture;
  EXPECT_GT(Lifted(frame, kSize / 2, 0, kSize, kSize / 2), 20) << picture;
  EXPECT_EQ(Lifted(frame, 0, kSize / 2, kSize, kSize), 0) << picture;
}


// A script takes the camera out of its scene, frees the flaring light and puts the camera back
// (B3D_LightFree, then B3D_CameraAddToScene): whichever native took it out (B3D_CameraDeleteFromScene,
// B3D_InstDeleteFromScene, or B3D_InstAddToInst under a free instance), the frames after it never
// reach the freed light, and no sprite of it is drawn.
TEST(LensFlareFrame, ACameraOutOfItsSceneForgetsTheFlaresOfALightFreedMeanwhile) {
  struct Case {
    const char* what;
    int32_t native;
    bool underInstance;  // the second argument is a free instance, not the scene
  };
  const Case kCases[] = {
      {"B3D_CameraDeleteFromScene", 17, false},
      {"B3D_InstDeleteFromScene", 13, false},
      {"B3D_InstAddToInst", 18, true},
  };
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FrameWorld world;
    std::string error;
    ASSERT_TRUE(world.Open(kSize, kSize, false, &error)) << error;
    FlaringScene flaring;
    flaring.Build(world);
    for (int frame = 0; frame < 2; ++frame) UpdateEngine3DFrame();
    ASSERT_GT(Lifted(world.ReadBackBuffer(), kSize / 2, 0, kSize, kSize / 2), 0) << "the flare is drawn first";

    ScriptEngine* engine = static_cast<ScriptEngine*>(MemCalloc(sizeof(ScriptEngine)));
    ASSERT_TRUE(InitEngineContext(engine));
    ScriptEngine* const saved = gScriptEngine;
    gScriptEngine = engine;
    auto native = [&](int32_t function, std::vector<int32_t> args) {
      std::vector<ScriptValue> slots(args.size() + 1);
      for (size_t k = 0; k < args.size(); ++k) SetValueInt(&slots[k], args[k]);
      ScriptTask* task = NewTask(engine, 8);
      ASSERT_NE(task, nullptr);
      EXPECT_EQ(DispatchEngineNative(0, task, function, int32_t(args.size()), slots.data()), 1);
      ReleaseValue(&task->result);
      FreeTask(engine, task);
    };
    InstanceRecord* holder = B3D_InstAlloc();  // at the origin, unturned: the camera stays put
    ASSERT_NE(holder, nullptr);
    const int32_t camera = int32_t(flaring.camera->instance.handle), scene = int32_t(flaring.scene->handle);
    native(c.native, {camera, c.underInstance ? int32_t(holder->handle) : scene});
    native(4, {int32_t(flaring.light->handle)});  // B3D_LightFree
    native(16, {camera, scene});                  // B3D_CameraAddToScene
    gScriptEngine = saved;
    FreeEngineTables(engine);
    MemFreeIfSet(engine);

    for (int frame = 0; frame < 3; ++frame) UpdateEngine3DFrame();
    EXPECT_EQ(Lifted(world.ReadBackBuffer(), 0, 0, kSize, kSize), 0) << "nothing but the background";
    B3D_SceneFree(flaring.scene);
    FreeInstance(holder);
  }
}

}  // namespace
