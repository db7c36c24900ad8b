// Scenes and cameras on a hand-built engine: membership and viewports, freeing a camera with a
// waiting task, unprojection, the draw-list sort, the nearest camera, near-instance collection,
// shake and the listener commit.
#include "scene/scene_cameras.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/system_block.h"
#include "render/display.h"
#include "render/display_modes.h"
#include "render/records/camera_records.h"
#include "scene/engine_lifecycle.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/pass_gathering.h"
#include "render/records/scene_records.h"
#include "script/engine.h"
#include "script/tasks.h"
#include "support/display_world.h"
#include "support/engine_fixture.h"

namespace {

constexpr int32_t kOne = 0x10000;

// Membership is by identity: the walk follows next links from the head and compares each node's
// address with the node embedded in the instance, so it costs one step per node and stops at the
// first match.
bool InList(ListHead* list, const InstanceRecord* instance) {
  for (ListNode* node = ListFirst(list); node; node = ListNext(node)) {
    if (node == &instance->node) return true;
  }
  return false;
}

// Every scene and camera a test makes through Scene() or Camera() is recorded and freed in
// TearDown. Cameras go first, so each has left its scene's camera list before FreeScene takes that
// scene apart.
class Cameras : public ::testing::Test {
 protected:
  void TearDown() override {
    for (CameraRecord* camera : cameras_) B3D_CameraFree(camera);
    for (SceneRecord* scene : scenes_) FreeScene(scene);
  }
  // The enabled bit is set straight on the flags, not through an enable call, so the scene starts
  // enabled without any other step.
  SceneRecord* Scene(bool enabled) {
    SceneRecord* scene = B3D_SceneAlloc();
    EXPECT_NE(scene, nullptr);
    if (enabled) scene->flags |= kSceneEnabled;
    scenes_.push_back(scene);
    return scene;
  }
  CameraRecord* Camera() {
    CameraRecord* camera = B3D_CameraAlloc();
    EXPECT_NE(camera, nullptr);
    cameras_.push_back(camera);
    return camera;
  }
  // Scenes are freed by the engine's shutdown code; the tests take theirs apart by hand.
  static void FreeScene(SceneRecord* scene) {
    while (ListNode* node = ListFirst(&scene->members)) FreeInstance(InstanceOfNode(node));
    // The loop above ends only because each FreeInstance unlinks its node from the members list.
    // After that, the scene leaves the engine's scene list and the handle table. It is freed at
    // its nominal size, so the memory counters balance.
    ListRemove(&scene->node);
    HashRemove(gEngine3D->sceneTable, scene->handle);
    scene->name = FreeString(scene->name);
    EngineFree(scene, kSceneRecordNominalBytes);
  }

  EngineFixture fixture_;
  std::vector<SceneRecord*> scenes_;
  std::vector<CameraRecord*> cameras_;
};

// The defaults are checked straight after allocation: 0.01 system scale, a full-screen viewport
// whose right and bottom edges are 1.0 (kOne, 16.16), and a field of view of 16384, whose half
// angle 8192 is the 90-degree case worked below.
TEST_F(Cameras, NewScenesAndCamerasCarryTheirDefaults) {
  SceneRecord* scene = Scene(false);
  EXPECT_FLOAT_EQ(scene->systemScale, 0.01f);
  EXPECT_EQ(scene->values[0], 32);
  EXPECT_EQ(scene->values[2], 64);
  EXPECT_EQ(reinterpret_cast<SceneRecord*>(HashGet(gEngine3D->sceneTable, scene->handle)), scene);
  // Naming twice replaces the first name, so only the last one is read back.
  B3D_SceneSetName(scene, "Bridge");
  B3D_SceneSetName(scene, "Deck");
  EXPECT_STREQ(scene->name, "Deck");

  CameraRecord* camera = Camera();
  EXPECT_EQ(camera->instance.flags & (kInstCamera | kInstLight), kInstCamera);
  EXPECT_EQ(camera->instance.bodyId, -1);
  EXPECT_EQ(camera->viewBottom, kOne);
  EXPECT_EQ(camera->viewRight, kOne);
  EXPECT_EQ(camera->fieldOfView, 16384u);
  EXPECT_EQ(camera->factors[1], kOne);
  EXPECT_EQ(camera->instance.scale.x, 0);
  // A camera not yet in a scene is found by its handle and still sits on the engine's loose
  // instance list.
  EXPECT_EQ(GetCameraByHandle(camera->instance.handle), camera);
  EXPECT_TRUE(InList(&gEngine3D->instances, &camera->instance));
}

TEST_F(Cameras, MovingBetweenScenesLeavesTheOldSceneAndItsViewport) {
  SceneRecord* enabled = Scene(true);
  SceneRecord* disabled = Scene(false);
  CameraRecord* camera = Camera();
  // The counter is read before any viewport exists. The check at the end proves that the viewport
  // made on joining an enabled scene is freed on moving to a disabled one.
  const int64_t before = gMemCounters.currentBytes;

  B3D_CameraAddToScene(camera, enabled);
  ASSERT_NE(camera->viewport, nullptr);
  EXPECT_TRUE(camera->cameraFlags & kCameraEnabled);
  EXPECT_TRUE(InList(&enabled->cameras, &camera->instance));
  // Joining a scene takes the camera off the engine list, since its node now links it into the
  // scene's camera list.
  EXPECT_FALSE(InList(&gEngine3D->instances, &camera->instance));

  B3D_CameraAddToScene(camera, disabled);
  EXPECT_EQ(camera->viewport, nullptr);
  EXPECT_FALSE(camera->cameraFlags & kCameraEnabled);
  EXPECT_TRUE(ListIsEmpty(&enabled->cameras));
  EXPECT_TRUE(InList(&disabled->cameras, &camera->instance));
  EXPECT_EQ(camera->instance.scene, disabled);
  EXPECT_EQ(gMemCounters.currentBytes, before);

  // Leaving the scene puts the camera back on the engine list and clears its scene pointer.
  B3D_CameraDeleteFromScene(disabled, camera);
  EXPECT_TRUE(ListIsEmpty(&disabled->cameras));
  EXPECT_TRUE(InList(&gEngine3D->instances, &camera->instance));
  EXPECT_EQ(camera->instance.scene, nullptr);
}

// What hangs under a camera took the camera's scene. When the camera leaves the scene (by
// B3D_CameraDeleteFromScene, or B3D_InstDeleteFromScene given the camera) the child leaves with
// it: the scene freed afterwards is named by no child, and the camera's free then frees the child
// soundly. Told to leave a scene it does not stand in, the camera stays where it is.
TEST_F(Cameras, ACameraLeavingItsSceneTakesItsChildrenAlongAndNoOtherSceneMovesIt) {
  const struct {
    const char* what;
    bool asInstance;
  } kCases[] = {{"B3D_CameraDeleteFromScene", false}, {"B3D_InstDeleteFromScene", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // This scene and this camera are not recorded by the fixture, because each round frees them
    // itself at the end.
    SceneRecord* scene = B3D_SceneAlloc();
    ASSERT_NE(scene, nullptr);
    SceneRecord* other = Scene(false);
    CameraRecord* camera = B3D_CameraAlloc();
    ASSERT_NE(camera, nullptr);
    B3D_CameraAddToScene(camera, scene);
    InstanceRecord* child = B3D_InstAlloc();
    // A child attached under the camera takes the camera's scene, as the assert below confirms.
    ASSERT_TRUE(B3D_InstAddToInst(child, &camera->instance));
    ASSERT_EQ(child->scene, scene);

    // The camera is not in `other`, so the call must leave it, and its scene pointer, unchanged.
    B3D_CameraDeleteFromScene(other, camera);
    EXPECT_TRUE(InList(&scene->cameras, &camera->instance)) << "the other scene does not hold it";
    EXPECT_EQ(camera->instance.scene, scene);

    if (c.asInstance) {
      RemoveInstanceFromScene(&camera->instance, scene);
    } else {
      B3D_CameraDeleteFromScene(scene, camera);
    }
    EXPECT_TRUE(ListIsEmpty(&scene->cameras));
    EXPECT_TRUE(InList(&gEngine3D->instances, &camera->instance));
    EXPECT_EQ(camera->instance.scene, nullptr);
    EXPECT_TRUE(InList(&camera->instance.children, child));
    EXPECT_EQ(child->scene, nullptr);
    // The scene is freed while the camera still lives. This checks that neither the camera nor its
    // child names it any more, before the camera's free takes the child.
    B3D_SceneFree(scene);
    B3D_CameraFree(camera);
  }
}

TEST_F(Cameras, ViewportValuesAreClampedAndStoredByName) {
  CameraRecord* camera = Camera();
  // Arguments run top, right, left, bottom, as the second call shows. Each value is clamped to
  // 0..0xFFFF, so 0x10000 becomes 0xFFFF here, although a new camera holds 0x10000 in viewBottom.
  CameraSetViewport(camera, -5, 0x20000, -1, 0x10000);
  EXPECT_EQ(camera->viewTop, 0);
  EXPECT_EQ(camera->viewLeft, 0);
  EXPECT_EQ(camera->viewRight, 0xFFFF);
  EXPECT_EQ(camera->viewBottom, 0xFFFF);
  CameraSetViewport(camera, 0x1000, 0x3000, 0x2000, 0x4000);
  EXPECT_EQ(camera->viewTop, 0x1000);
  EXPECT_EQ(camera->viewRight, 0x3000);
  EXPECT_EQ(camera->viewLeft, 0x2000);
  EXPECT_EQ(camera->viewBottom, 0x4000);
  // Edges far outside the screen from either side (a replayed or scripted value) end up on it.
  CameraSetViewport(camera, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN);
  EXPECT_EQ(camera->viewTop, 0xFFFF);
  EXPECT_EQ(camera->viewLeft, 0xFFFF);
  EXPECT_EQ(camera->viewRight, 0);
  EXPECT_EQ(camera->viewBottom, 0);

  // A first fog value of -1 switches the fog flag off, but the -1 is still stored.
  B3D_CameraSetFog(camera, 10, 20, 30);
  EXPECT_TRUE(camera->cameraFlags & kCameraFog);
  B3D_CameraSetFog(camera, -1, 20, 30);
  EXPECT_FALSE(camera->cameraFlags & kCameraFog);
  EXPECT_EQ(camera->fog[0], -1);
}

TEST_F(Cameras, EndOfFrameClearsTheMarksUnlessReplaying) {
  SceneRecord* scene = Scene(true);
  InstanceRecord* member = B3D_InstAlloc();
  InstanceRecord* child = B3D_InstAlloc();
  // The member and the child are linked by hand, so no scene call runs first. Each node is taken
  // off the engine list before it is added elsewhere, since a node sits in one list at a time.
  ListRemove(&member->node);
  ListAddTail(&scene->members, &member->node);
  ListRemove(&child->node);
  ListAddTail(&member->children, &child->node);
  child->parent = member;
  for (bool replaying : {true, false}) {
    SCOPED_TRACE(replaying ? "replaying" : "live");
    // The whole flag word is assigned, so only the replaying bit decides. The marks survive while
    // replaying and are cleared on members and their children when live.
    fixture_.engine().engineFlags = replaying ? kEngineReplaying : 0;
    member->flags |= kInstFrameMark;
    child->flags |= kInstFrameMark;
    SceneEndFrame(scene);
    EXPECT_EQ((member->flags & kInstFrameMark) != 0, replaying);
    EXPECT_EQ((child->flags & kInstFrameMark) != 0, replaying);
  }
}

// ---------------------------------------------------------------------------------------------
// Freeing a camera whose job a script task waits on.

std::vector<std::pair<uint32_t, int32_t>>* gWakes = nullptr;
// Each wake is recorded as (cookie, value) through the pointer the test sets, so the test can
// count wakes and check the token.
int32_t RecordWake(uint32_t cookie, int32_t value) {
  gWakes->emplace_back(cookie, value);
  return 0;
}

TEST_F(Cameras, FreeingWakesTheWaitingTaskOnlyUnderTheFullWakeRule) {
  struct Case {
    const char* name;
    bool active;
    bool callback;
    int32_t module;
    size_t wakes;
  };
  // Only the first row meets every condition: an active engine (non-null script name), a callback
  // in module row 5, and a module index that reaches that row. Each other row breaks one
  // condition, and no wake may happen.
  const Case kCases[] = {
      {"woken", true, true, 5, 1},
      {"null callback", true, false, 5, 0},
      {"inactive engine", false, true, 5, 0},
      {"module index 32", true, true, 32, 0},
  };
  // The global script engine is saved here and restored at the end, since the context set up below
  // replaces it.
  ScriptEngine* previous = gScriptEngine;
  auto script = std::make_unique<ScriptEngine>();
  ASSERT_TRUE(InitEngineContext(script.get()));
  char loaded[] = "story";
  std::vector<std::pair<uint32_t, int32_t>> wakes;
  gWakes = &wakes;
  B3D_CameraFree(B3D_CameraAlloc());  // the handle table grows once, outside the counts
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    wakes.clear();
    script->scriptName = c.active ? loaded : nullptr;
    script->modules[5].resumeInt = c.callback ? RecordWake : nullptr;
    SceneRecord* scene = Scene(true);
    const int64_t before = gMemCounters.currentBytes;
    CameraRecord* camera = B3D_CameraAlloc();
    ASSERT_NE(camera, nullptr);
    // The task-waits and playing bits mark a task waiting on this camera. The token 77 is the
    // cookie the wake must report.
    camera->instance.jobFlags = kJobTaskWaits | kJobPlaying;
    camera->instance.waitModule = c.module;
    camera->instance.waitToken = 77;
    // The camera entry, the extra camera node and the caustic animation are all allocations that
    // B3D_CameraFree must give back. The byte check after the free covers them too.
    ASSERT_NE(CameraEntryGet(camera, &camera->instance), nullptr);
    CameraNode* node = EngineAllocRecord<CameraNode>(kCameraNodeNominalBytes);
    ASSERT_NE(node, nullptr);
    ListAddTail(&camera->nodes, &node->node);
    B3D_CameraSetCausticAnim(camera, 4);
    B3D_CameraAddToScene(camera, scene);
    const uint32_t handle = camera->instance.handle;

    B3D_CameraFree(camera);
    ASSERT_EQ(wakes.size(), c.wakes);
    if (c.wakes) {
      EXPECT_EQ(wakes[0], std::make_pair(77u, kWakeCameraFreed));
    }
    // After the free, the handle resolves to nothing and the scene's camera list is empty again.
    EXPECT_EQ(GetInstanceByHandle(handle), nullptr);
    EXPECT_TRUE(ListIsEmpty(&scene->cameras));
    EXPECT_EQ(gMemCounters.currentBytes, before);
  }
  gWakes = nullptr;
  script->scriptName = nullptr;
  FreeEngineTables(script.get());
  gScriptEngine = previous;
}

// ---------------------------------------------------------------------------------------------
// Unprojection, on a 640 x 480 screen.

class Unproject : public Cameras {
 protected:
  // The engine reads the screen size through this pointer. mode_ is a fixture member, so the mode
  // outlives every call in the test.
  void SetUp() override {
    fixture_.engine().screenMode = &mode_;
    camera_ = Camera();
  }
  DisplayModeRecord mode_ = [] {
    DisplayModeRecord m{};
    m.width = 640;
    m.height = 480;
    m.refreshRate = 60;
    return m;
  }();
  CameraRecord* camera_ = nullptr;
};

// At the exact screen centre the point lies on the view axis: x and y are zero, the depth passes
// through as z, and w is zero.
TEST_F(Unproject, ScreenCentreLiesOnTheViewAxis) {
  FixedVector out{};
  CameraUnproject(camera_, 320, 240, 1000, &out);
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.y, 0);
  EXPECT_EQ(out.z, 1000);
  EXPECT_EQ(out.w, 0);
}

TEST_F(Unproject, OffCentrePointMatchesTheWorkedValue) {
  // Depth 1000.0 (16.16), fov 90: the half angle 8192 has s = c, so t = depth.
  // fx = (480 << 16) / 640 = 49152, cx = 16384; r(t * 640) = 640000; X = 2 * r(640000 * 16384)
  // = 320000; x = (320000 << 16) / 65536. fy = (120 << 16) / 480 = 16384, cy = -16384;
  // r(t * 480) = 480000; Y = -2 * r(480000 * -16384) = 240000.
  FixedVector out{};
  CameraUnproject(camera_, 480, 120, 1000 << 16, &out);
  // The screen point (480, 120) is three quarters across and one quarter down. So x is positive,
  // and y comes out positive as well, because the negative cy and the -2 factor cancel for points
  // above the centre.
  EXPECT_EQ(out.x, 320000);
  EXPECT_EQ(out.y, 240000);
}

TEST_F(Unproject, DegenerateViewportsAndAspectsFallBack) {
  struct Case {
    const char* name;
    int32_t aspectW, aspectH;
    int32_t left, right;
    int32_t expectX;
  };
  // A zero-width viewport gives x = 0. An aspect with a zero height, with or without a width,
  // falls back to the screen's 640 x 480 and so repeats the 320000 worked above. A full 4:3 aspect
  // of the camera's own changes the result to 2000.
  const Case kCases[] = {
      {"right = left", 0, 0, 0x8000, 0x8000, 0},
      {"aspect (0, 0) uses the screen", 0, 0, 0, kOne, 320000},
      {"aspect (4, 0) uses the screen", 4, 0, 0, kOne, 320000},
      {"own aspect (4, 3)", 4, 3, 0, kOne, 2000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    B3D_CameraSetAspect(camera_, c.aspectW, c.aspectH);
    camera_->viewLeft = c.left;
    camera_->viewRight = c.right;
    FixedVector out{};
    CameraUnproject(camera_, 480, 120, 1000 << 16, &out);
    EXPECT_EQ(out.x, c.expectX);
  }
}

// ---------------------------------------------------------------------------------------------
// The draw list.

class DrawList : public Cameras {
 protected:
  // The draw-list nodes were allocated by the test itself, so they are freed before the fixture
  // frees cameras and scenes.
  void TearDown() override {
    ClearList();
    Cameras::TearDown();
  }
  void ClearList() {
    while (ListNode* node = ListFirst(&gEngine3D->drawList)) {
      ListRemove(node);
      // Freed at the same nominal size Fill allocates with, so the memory counters stay balanced.
      EngineFree(node, kDrawListNodeNominalBytes);
    }
  }
  // Each node remembers its place in the input through its flag word.
  void Fill(std::initializer_list<int32_t> keys) {
    uintptr_t tag = 0;
    for (int32_t key : keys) {
      auto* node = EngineAllocRecord<DrawListNode>(kDrawListNodeNominalBytes);
      ASSERT_NE(node, nullptr);
      node->sortKey = key;
      node->flag = tag++;
      ListAddTail(&gEngine3D->drawList, &node->node);
    }
  }
  // Returns (sortKey, tag) pairs in forward order, so a stable sort shows as equal keys keeping
  // rising tags.
  std::vector<std::pair<int32_t, uintptr_t>> Walk() {
    std::vector<std::pair<int32_t, uintptr_t>> out;
    for (ListNode* node = ListFirst(&gEngine3D->drawList); node; node = ListNext(node)) {
      out.emplace_back(ListRecord<DrawListNode>(node)->sortKey, ListRecord<DrawListNode>(node)->flag);
    }
    // The links hold both ways after relinking.
    size_t back = 0;
    // Walking back along the pred links must take as many steps as the forward walk found nodes. A
    // sort that relinks only the next pointers fails this count.
    for (ListNode* node = ListLast(&gEngine3D->drawList); node && NodePred(node); node = NodePred(node)) ++back;
    EXPECT_EQ(back, out.size());
    return out;
  }
};

TEST_F(DrawList, SortsBothWaysKeepingEqualKeysInOrder) {
  using Order = std::vector<std::pair<int32_t, uintptr_t>>;
  struct Case {
    const char* name;
    bool ascending;
    std::initializer_list<int32_t> keys;
    Order expect;
  };
  // In "equal keys, descending", the input {2, 7, 2, -3, 7} has tags 0 to 4. The 7s come out as
  // tags 1 then 4 and the 2s as tags 0 then 2, so equal keys keep their input order in both
  // directions.
  const Case kCases[] = {
      {"reversed, descending", false, {1, 2, 3, 4, 5}, {{5, 4}, {4, 3}, {3, 2}, {2, 1}, {1, 0}}},
      {"reversed, ascending", true, {5, 4, 3, 2, 1}, {{1, 4}, {2, 3}, {3, 2}, {4, 1}, {5, 0}}},
      {"equal keys, descending", false, {2, 7, 2, -3, 7}, {{7, 1}, {7, 4}, {2, 0}, {2, 2}, {-3, 3}}},
      {"equal keys, ascending", true, {2, 7, 2, -3, 7}, {{-3, 3}, {2, 0}, {2, 2}, {7, 1}, {7, 4}}},
      {"one node", true, {9}, {{9, 0}}},
  };
  CameraRecord* camera = Camera();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearList();
    Fill(c.keys);
    // The flag word is assigned whole: with the ascending bit the list sorts low to high, and
    // without it high to low.
    camera->cameraFlags = c.ascending ? kCameraDrawListAscending : 0;
    SortDrawList(camera);
    EXPECT_EQ(Walk(), c.expect);
  }
}

// ---------------------------------------------------------------------------------------------
// Cameras and instances in space.

InstanceRecord* At(int32_t x, int32_t y, int32_t z) {
  // The instance is placed by world position with w set to zero. It stays on the engine's loose
  // list until a caller moves it.
  InstanceRecord* i = B3D_InstAlloc();
  i->world = FixedVector{x, y, z, 0};
  return i;
}

// A device reset leaves the render targets undefined: the engine's reset hook clears the target
// of every camera with a viewport in its background colour, and no camera without one.
class CameraRefresh : public DisplayWorld {
 protected:
  void SetUp() override {
    DisplayWorld::SetUp();
    SetDeviceResetHook(SceneOnDeviceReset);  // as the engine's start-up binds it
  }
  void TearDown() override {
    // The hook is unbound again so that it does not outlive this fixture's engine.
    SetDeviceResetHook(nullptr);
    DisplayWorld::TearDown();
  }
  // This fixture derives from DisplayWorld, not Cameras, so it holds an engine fixture of its own.
  EngineFixture fixture_;
};

TEST_F(CameraRefresh, ADeviceResetClearsTheTargetOfEveryCameraWithAViewport) {
  ASSERT_TRUE(ready_);
  constexpr uint32_t kClearTarget = 0x10;
  struct Case {
    bool enabled;
    int16_t background[3];
    const char* colour;
    bool cleared;
  };
  const Case kCases[] = {
      {true, {0x12, 0x34, 0x56}, "0x00123456", true},
      {true, {0x65, 0x43, 0x21}, "0x00654321", true},
      {false, {0x0A, 0x0B, 0x0C}, "0x000a0b0c", false},  // its scene is not enabled: no viewport
  };
  std::vector<SceneRecord*> scenes;
  for (const Case& c : kCases) {
    SceneRecord* scene = B3D_SceneAlloc();
    ASSERT_NE(scene, nullptr);
    if (c.enabled) scene->flags |= kSceneEnabled;
    CameraRecord* camera = B3D_CameraAlloc();
    ASSERT_NE(camera, nullptr);
    B3D_CameraAddToScene(camera, scene);
    // A camera gets a viewport only in an enabled scene. That is why the third case must not be
    // cleared.
    ASSERT_EQ(camera->viewport != nullptr, c.enabled);
    camera->cameraFlags |= kClearTarget;
    for (int i = 0; i < 3; ++i) camera->background[i] = c.background[i];
    scenes.push_back(scene);
  }
  GpuNullClearLog();
  ASSERT_EQ(ResetDevice(), 1);
  const std::vector<std::string> log = GpuNullLog();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.colour);
    // A log line counts as this camera's clear only if it starts with "Clear(" and holds the
    // camera's colour.
    const bool cleared = std::any_of(log.begin(), log.end(), [&](const std::string& line) {
      return line.rfind("Clear(", 0) == 0 && line.find(c.colour) != std::string::npos;
    });
    EXPECT_EQ(cleared, c.cleared);
  }
  for (SceneRecord* scene : scenes) B3D_SceneFree(scene);
}

TEST_F(Cameras, NearestCameraSkipsDisabledAndFacingAwayCameras) {
  SceneRecord* scene = Scene(true);
  CameraRecord* ahead = Camera();
  CameraRecord* behind = Camera();
  B3D_CameraAddToScene(ahead, scene);
  B3D_CameraAddToScene(behind, scene);
  InstanceRecord* target = At(0, 0, 0);
  // Both look down +z: `behind` at z = -300 faces the target, `ahead` at z = 100 faces away.
  for (CameraRecord* c : {ahead, behind}) c->instance.worldMatrix.m[2][2] = kOne;
  ahead->instance.world = FixedVector{0, 0, 100, 0};
  behind->instance.world = FixedVector{0, 0, -300, 0};

  // With 0 as the last argument, facing is ignored and the nearer camera gives 100. With 1, the
  // camera facing away is skipped and `behind` gives 300.
  EXPECT_EQ(SceneNearestCameraDistance(scene, target, 0), 100);
  EXPECT_EQ(SceneNearestCameraDistance(scene, target, 1), 300);
  ahead->cameraFlags &= ~kCameraEnabled;
  behind->cameraFlags &= ~kCameraEnabled;
  // With no enabled camera left, INT32_MIN comes back in place of a distance.
  EXPECT_EQ(SceneNearestCameraDistance(scene, target, 0), INT32_MIN);
  FreeInstance(target);
}

TEST_F(Cameras, NearInstanceCollectionStopsAt255) {
  CameraRecord* camera = Camera();
  InstanceRecord* root = At(0, 0, 0);
  root->scaledSize = 1000;
  for (int i = 0; i < 300; ++i) {
    InstanceRecord* child = At(i, 0, 0);
    child->scaledSize = 10;
    child->flags |= kInstCollisionMade | kInstCameraCoordsDone;
    if (i == 1) child->flags2 |= kInst2NotNear;
    ListRemove(&child->node);
    ListAddTail(&root->children, &child->node);
    child->parent = root;
  }
  // The near count is global and collection adds to it, so it starts from zero.
  gCameraNearCount = 0;
  CameraCollectNearInstances(root, camera);
  EXPECT_EQ(gCameraNearCount, kCameraNearInstanceCount);
  // The root takes no entry, so entry 0 is child 0 and entry 1 is child 2. Entry 254 is child 255,
  // which makes 255 entries, and children 256 to 299 find the list full.
  EXPECT_EQ(camera->nearInstances[0].Get()->world.x, 0);
  EXPECT_EQ(camera->nearInstances[1].Get()->world.x, 2);  // the one kept out of near lists is passed
  EXPECT_EQ(camera->nearInstances[254].Get()->world.x, 255);
  // Freeing the root frees its 300 children with it.
  FreeInstance(root);
}

// An instance the camera's near list or its flare nodes name, as the frame's own passes made them,
// is forgotten by the camera when it is freed; the others stay named.
TEST_F(Cameras, AFreedInstanceLeavesTheNearListsAndFlareNodesOfEveryCamera) {
  struct Case {
    const char* what;
    bool near;
    bool flare;
  };
  const Case kCases[] = {{"near only", true, false}, {"flare only", false, true}, {"both", true, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SceneRecord* scene = Scene(true);
    CameraRecord* camera = Camera();
    B3D_CameraAddToScene(camera, scene);
    camera->cameraFlags |= kCameraLensFlares;
    InstanceRecord* root = At(0, 0, 0);
    root->scaledSize = 1000;
    InstanceRecord* kept = At(5, 0, 0);
    InstanceRecord* freed = At(7, 0, 0);
    for (InstanceRecord* i : {root, kept, freed}) {
      i->flags |= kInstCollisionMade | kInstCameraCoordsDone | kInstLensFlareSource;
      if (i != root) i->scaledSize = 10;
    }
    // Each case drops the freed instance from one list or keeps it in both: kInst2NotNear keeps it
    // out of the near list, and clearing the flare-source bit keeps it out of the flare nodes.
    if (!c.near) freed->flags2 |= kInst2NotNear;
    if (!c.flare) freed->flags &= ~kInstLensFlareSource;
    for (InstanceRecord* child : {kept, freed}) ASSERT_TRUE(B3D_InstAddToInst(child, root));
    AddInstanceToScene(root, scene);

    gCameraNearCount = 0;
    camera->nearInstances[0] = nullptr;
    CameraCollectNearInstances(root, camera);
    // The root, kept and freed all collect when freed is near (3). Without it, only the root and
    // kept collect (2).
    ASSERT_EQ(gCameraNearCount, c.near ? 3 : 2);
    ListHead list;
    ListInit(&list);
    DrawInstanceTree(scene, &list, camera, root);
    ASSERT_EQ(CameraNodeFind(camera, freed) != nullptr, c.flare) << "the pass noted the flare";

    FreeInstance(freed);
    // An entry that was set yet now yields null still names the freed instance. The count of such
    // entries must be zero, so the entry has to leave the list, not just be cleared.
    EXPECT_EQ(std::count_if(std::begin(camera->nearInstances), std::end(camera->nearInstances),
                            [](const RecordRef<InstanceRecord>& near) { return near.WasSet() && !near.Get(); }),
              0)
        << "an entry still names the freed instance";
    // Kept stays at index 1 in every case, right after the root.
    EXPECT_EQ(camera->nearInstances[1].Get(), kept);
    EXPECT_EQ(CameraNodeFind(camera, freed), nullptr);
    EXPECT_NE(CameraNodeFind(camera, kept), nullptr);
    while (ListNode* node = ListFirst(&list)) ListRemove(node);
  }
}

// The nine elements; the fourth word of each row holds nothing.
bool SameRotation(const FixedMatrix& a, const FixedMatrix& b) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      if (a.m[r][c] != b.m[r][c]) return false;
    }
  }
  return true;
}

TEST_F(Cameras, ShakeTurnsTheFirstTwoAnglesByTwoDraws) {
  CameraRecord* camera = Camera();
  MatrixFromAngles(&camera->instance.matrix, 1000, 2000, 3000);
  const FixedMatrix start = camera->instance.matrix;
  // A shake of zero must leave the rotation exactly as it was.
  B3D_CameraShake(camera, 0);
  EXPECT_TRUE(SameRotation(camera->instance.matrix, start));

  int32_t a0, b0, c0;
  MatrixToAngles(&start, &a0, &b0, &c0);
  GameSrand(1);  // draws 41, then 18467
  B3D_CameraShake(camera, 1000);
  FixedMatrix expect{};
  // The first draw turns the second angle: 2 * 1000 * 41 / 32768 = 2, so db = 998. The second draw
  // turns the first: 36934000 / 32768 = 1127, so da = -127. The third angle stays as it was.
  const int32_t db = 1000 - (2 * 1000 * 41) / 32768;
  const int32_t da = 1000 - (2 * 1000 * 18467) / 32768;
  MatrixFromAngles(&expect, static_cast<uint32_t>(a0 + da), static_cast<uint32_t>(b0 + db), static_cast<uint32_t>(c0));
  EXPECT_TRUE(SameRotation(camera->instance.matrix, expect));
}

bool gCommitAnswer = true;
int gCommits = 0;
// Counts every commit and answers as gCommitAnswer says, so the test can make commits fail.
bool Commit() {
  ++gCommits;
  return gCommitAnswer;
}

// Hooks that may commit the listener, with nothing else set.
ListenerHooks UsableHooks(bool (*commit)()) {
  ListenerHooks hooks{};
  hooks.commit = commit;
  hooks.usable = true;
  return hooks;
}

TEST_F(Cameras, ListenerCommitRunsForTheListenerCameraUntilItFails) {
  // The global system block is swapped for a fresh zeroed one and restored at the end, before the
  // unique_ptr frees it.
  SystemBlock* previous = gSystem;
  auto system = std::make_unique<SystemBlock>();
  gSystem = system.get();
  CameraRecord* camera = Camera();
  camera->cameraFlags |= kCameraListener;
  gListenerHooks = UsableHooks(Commit);
  gCommits = 0;

  CaptureFrameCheck(camera);  // "AudioFlags" without the listener bit
  EXPECT_EQ(gCommits, 0);
  system->audioFlags = kAudioListenerFollowsCamera;
  CaptureFrameCheck(camera);
  EXPECT_EQ(gCommits, 1);
  EXPECT_TRUE(gListenerHooks.usable);
  gCommitAnswer = false;
  // A failed commit marks the hooks unusable. The second call then commits nothing, which leaves
  // the count at 2.
  CaptureFrameCheck(camera);
  CaptureFrameCheck(camera);
  EXPECT_EQ(gCommits, 2);
  EXPECT_FALSE(gListenerHooks.usable);

  gListenerHooks = UsableHooks(nullptr);  // no listener at all
  // Usable hooks without a commit function are marked unusable on the first check.
  CaptureFrameCheck(camera);
  EXPECT_FALSE(gListenerHooks.usable);

  // The hooks are reset to usable and the commit answer to true, so later tests start from the
  // usual state.
  gListenerHooks = UsableHooks(nullptr);
  gCommitAnswer = true;
  gSystem = previous;
}

}  // namespace
