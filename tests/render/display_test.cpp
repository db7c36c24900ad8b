// The display's device side on the null device: presenting, a device that stays lost, the reset
// order and a reset the device refuses (no record may keep the released back buffer), the
// screen extents, the window placement and the surface slots.
#include "render/display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu_constants.h"
#include "platform/gpu_null.h"
#include "render/body_meshes.h"
#include "render/pixel_formats.h"
#include "render/records/engine_records.h"
#include "render/render_logo.h"
#include "support/display_world.h"

namespace {

using Strings = std::vector<std::string>;

// Gets one "effects" entry each time the reset hook from SetUp runs, so a test can see that a
// successful reset calls the hook once and that a refused or skipped reset never calls it.
Strings gHookCalls;

// Counts the log lines that start with the prefix; rfind(prefix, 0) only matches at position 0, so
// "Reset(" never matches a line that merely contains it.
int Count(const Strings& log, const std::string& prefix) {
  return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

class Display : public DisplayWorld {
 protected:
  // Each test starts with a ready world, an empty hook log and gDeviceReady at 0, so a 1 can only
  // come from that test's own present.
  void SetUp() override {
    DisplayWorld::SetUp();
    ASSERT_TRUE(ready_);
    gHookCalls.clear();
    SetDeviceResetHook([] { gHookCalls.push_back("effects"); });
    gDeviceReady = 0;
  }
  void TearDown() override {
    // The hook is removed before the world shuts down, so teardown and later tests cannot add to
    // gHookCalls.
    SetDeviceResetHook(nullptr);
    DisplayWorld::TearDown();
  }
};

TEST_F(Display, NormalPresentSetsTheReadyFlag) {
  PresentFrame();
  EXPECT_EQ(gDeviceReady, 1);
  EXPECT_EQ(GpuNullLog(), Strings{"Present()"});
}

TEST_F(Display, LostDeviceWaitsUntilItCanBeReset) {
  // With these injections, the first two frames see a lost device that cannot be reset yet, so
  // they issue no Reset and leave the flag at 0; only the third frame gets the not-reset answer.
  GpuInjectResult("Present", kGpuErrDeviceLost, 3);
  GpuInjectResult("TestCooperativeLevel", kGpuErrDeviceLost, 2);
  GpuInjectResult("TestCooperativeLevel", kGpuErrDeviceNotReset, 1, 2);
  PresentFrame();
  PresentFrame();
  EXPECT_EQ(gDeviceReady, 0);
  EXPECT_EQ(Count(GpuNullLog(), "Reset("), 0);
  EXPECT_TRUE(gHookCalls.empty());

  GpuNullClearLog();
  PresentFrame();
  EXPECT_EQ(gDeviceReady, 1);
  const Strings log = GpuNullLog();
  // The device accepts the reset because every default-pool reference was given back first.
  auto reset = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Reset(", 0) == 0; });
  ASSERT_NE(reset, log.end());
  // After the reset, the back buffer is fetched again; the screen pointer and both display
  // surfaces must then hold that same new surface.
  EXPECT_GE(Count(Strings(reset, log.end()), "GetBackBuffer("), 2);
  EXPECT_EQ(gHookCalls, Strings{"effects"});
  ASSERT_NE(gScreenBackBuffer, nullptr);
  EXPECT_EQ(video_.deviceSurface, gScreenBackBuffer);
  EXPECT_EQ(backBuffer_.deviceSurface, gScreenBackBuffer);
  EXPECT_NE(Record()->backBuffer, nullptr);
  EXPECT_NE(Record()->depthStencil, nullptr);
}

TEST_F(Display, RefusedResetLeavesNoSurfacePointingAtTheOldBackBuffer) {
  GpuInjectResult("Reset", kGpuErrDeviceLost, 1);
  // ResetDevice returns 0 on refusal; the old back buffer is already released by then, so each
  // pointer to it must be null and the hook must not run.
  EXPECT_EQ(ResetDevice(), 0);
  EXPECT_EQ(gScreenBackBuffer, nullptr);
  EXPECT_EQ(video_.deviceSurface, nullptr);
  EXPECT_EQ(backBuffer_.deviceSurface, nullptr);
  EXPECT_EQ(Record()->backBuffer, nullptr);
  EXPECT_TRUE(gHookCalls.empty());

  // The next lost-device report retries, and this time the reset succeeds.
  GpuInjectResult("Present", kGpuErrDeviceLost, 1);
  GpuInjectResult("TestCooperativeLevel", kGpuErrDeviceNotReset, 1);
  PresentFrame();
  EXPECT_EQ(gDeviceReady, 1);
  EXPECT_NE(gScreenBackBuffer, nullptr);
  EXPECT_EQ(video_.deviceSurface, gScreenBackBuffer);
}

// A loaded body's drawing clones live in the default pool unless the "-managed" option is set.
// A lost device moves them out of the way so the device takes the reset, and the reset clones
// them back to their drawing form.
TEST_F(Display, ALostDeviceWithBodiesLoadedIsResetAndTheBodiesGetTheirDrawingClonesBack) {
  // The vertex declarations must exist before BodyCreateMeshes builds the drawing clones.
  ASSERT_TRUE(CreateVertexDeclarations());
  block_.d3dFlags2 = 0;
  BodyVertex vertices[3] = {{0, 0, 0, 0, 0, 16384, 0, 0, 0}, {100, 0, 0, 0, 0, 16384, 0, 0, 0},
                            {0, 100, 0, 0, 0, 16384, 0, 0, 0}};
  BodyTriangle triangle{{0, 1, 2}, 0};
  FaceGroup group{};
  group.triangleCount = 1;
  group.triangles = &triangle;
  group.material = -1;
  BodyPart part{};
  part.groupCount = 1;
  part.groups = &group;
  BodyPart* parts[1] = {&part};
  BodyMesh mesh{};
  mesh.vertexCount = 3;
  mesh.vertices = vertices;
  mesh.partCount = 1;
  mesh.parts = parts;
  BodyRecord body{};
  // Mesh and body point at each other, and the body is linked into a temporary engine's
  // loadedBodies list so the reset path can find it.
  mesh.body = &body;
  BodyMesh* meshes[1] = {&mesh};
  body.meshes = meshes;
  body.meshCount = 1;
  auto engine = std::make_unique<EngineState3D>();
  ListInit(&engine->scenes);
  ListInit(&engine->loadedBodies);
  ListAddTail(&engine->loadedBodies, &body.node);
  // The global engine is swapped for the test's engine here and restored only after the meshes are
  // released at the end.
  EngineState3D* savedEngine = gEngine3D;
  gEngine3D = engine.get();
  ASSERT_TRUE(BodyCreateMeshes(&body));
  const RenderPart& drawn = part.renderSection->meshes.parts[0];
  // Reads the pool of the drawn part's vertex buffer, so the same check runs before the loss and
  // after the reset.
  const auto pool = [&] {
    GpuBufferDesc desc{};
    EXPECT_EQ(drawn.vertexBuffer->GetDesc(&desc), kGpuOk);
    return desc.pool;
  };
  ASSERT_EQ(pool(), static_cast<uint32_t>(kGpuPoolDefault));

  GpuInjectResult("Present", kGpuErrDeviceLost, 1);
  GpuInjectResult("TestCooperativeLevel", kGpuErrDeviceNotReset, 1);
  PresentFrame();
  EXPECT_NE(gScreenBackBuffer, nullptr) << "the device refused the reset";
  EXPECT_NE(Record()->backBuffer, nullptr);
  ASSERT_NE(drawn.mesh, nullptr);
  EXPECT_EQ(pool(), static_cast<uint32_t>(kGpuPoolDefault)) << "the drawing clone is made again";
  // The clone is no longer parked and still holds the single triangle, so it was rebuilt from the
  // body's data.
  EXPECT_EQ(drawn.parked, 0);
  EXPECT_EQ(drawn.mesh->GetNumFaces(), 1u);

  BodyReleaseMeshes(&mesh);
  gEngine3D = savedEngine;
}

TEST_F(Display, OtherCooperativeAnswerKeepsTheReadyFlag) {
  gDeviceReady = 0;
  GpuInjectResult("Present", kGpuErrDeviceLost, 1);
  // An invalid-call answer is neither lost nor not-reset, so no Reset is attempted and the flag
  // stays 0.
  GpuInjectResult("TestCooperativeLevel", kGpuErrInvalidCall, 1);
  PresentFrame();
  EXPECT_EQ(gDeviceReady, 0);
  EXPECT_EQ(Count(GpuNullLog(), "Reset("), 0);
}

// Extents are 16.16. A frame taller than 4:3 keeps horizontal at 1.0 with vertical = height/width
// (1024/1280 = 0.8). Otherwise vertical is 0.75 and horizontal = 0.75 × width/height (0.75 ×
// 1920/1080 ≈ 1.333).
TEST(DisplayGeometry, ExtentsAgainstAFourToThreeFrame) {
  struct Case {
    int32_t width, height, horizontal, vertical;
  };
  const Case kCases[] = {
      {1280, 1024, 0x10000, 0xCCCC},  // 0.8: taller than 4:3
      {1920, 1080, 0x15555, 0xC000},  // 1.333 wide
      {1024, 768, 0x10000, 0xC000},   // exactly 4:3
  };
  for (const Case& c : kCases) {
    int32_t h = 0, v = 0;
    ComputeDisplayExtents(c.width, c.height, &h, &v);
    EXPECT_EQ(h, c.horizontal) << c.width << "x" << c.height;
    EXPECT_EQ(v, c.vertical) << c.width << "x" << c.height;
  }
}

TEST(DisplayGeometry, WindowIsCentredAcrossAndAnEighthDown) {
  int32_t left = 0, top = 0;
  // left = area left + (1920 − 1024)/2 = 448; top = area top + (1050 − 768)/8 = 282/8, which
  // truncates to 35.
  PlaceWindow(0, 0, 1920, 1050, 1024, 768, &left, &top);
  EXPECT_EQ(left, 448);
  EXPECT_EQ(top, 35);
  // The same window in an area starting at (1920, 20) is shifted by that origin.
  PlaceWindow(1920, 20, 1920, 1050, 1024, 768, &left, &top);
  EXPECT_EQ(left, 1920 + 448);
  EXPECT_EQ(top, 20 + 35);
}

TEST(DisplayGeometry, SurfaceSlotsAndBufferCounts) {
  DisplaySurface video{}, back{}, spare0{}, spare1{};
  DisplayObject display{};
  display.videoSurface = &video;
  display.backBufferSurface = &back;
  display.spareSurfaces[0] = &spare0;
  display.spareSurfaces[1] = &spare1;
  DisplayObject* saved = gDisplay;
  // gDisplay points at a local record and is restored at the end.
  gDisplay = &display;
  // Index 0 is the back buffer, 1 the video surface, and 2 and 3 the spares in reverse order;
  // negative or larger indices give null.
  EXPECT_EQ(GetDisplaySurface(0), &back);
  EXPECT_EQ(GetDisplaySurface(1), &video);
  EXPECT_EQ(GetDisplaySurface(2), &spare1);
  EXPECT_EQ(GetDisplaySurface(3), &spare0);
  EXPECT_EQ(GetDisplaySurface(4), nullptr);
  EXPECT_EQ(GetDisplaySurface(-1), nullptr);
  // The surface words the logo screen takes are the record's own order.
  EXPECT_EQ(DisplaySurfaceWord(&display, 0), &video);
  EXPECT_EQ(DisplaySurfaceWord(&display, 1), &back);
  EXPECT_EQ(DisplaySurfaceWord(&display, 2), &spare0);
  EXPECT_EQ(DisplaySurfaceWord(&display, 3), &spare1);
  EXPECT_EQ(DisplaySurfaceWord(&display, 4), nullptr);
  EXPECT_EQ(DisplaySurfaceWord(nullptr, 0), nullptr);
  struct Case {
    uint32_t flags;
    int32_t count;
  };
  // 0x2000000 alone gives 2 buffers, together with 0x20 it gives 4, and 0x20 alone or no flag
  // gives 1.
  const Case kCases[] = {{0x20 | 0x2000000, 4}, {0x20, 1}, {0x2000000, 2}, {0, 1}};
  for (const Case& c : kCases) {
    display.flags = c.flags;
    EXPECT_EQ(DisplayBufferCount(), c.count) << std::hex << c.flags;
  }
  gDisplay = saved;
}

}  // namespace
