// Render pass gathering on a hand-built engine with bodies in the cache: the pass and batch rules
// (another pass, body 225, the 55-triangle rule), the two distance ranges, the level chosen by
// distance, the wrap cube, the streak scale, the member sound limit, the draw-node pool and the
// numbering of the lights a drawn member chose.
#include "scene/pass_gathering.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/system_block.h"
#include "render/device_lights.h"
#include "scene/body_cache.h"
#include "render/records/body_records.h"
#include "render/records/camera_records.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/lights.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "scene/scene_small_ops.h"
#include "support/cached_bodies.h"
#include "support/engine_fixture.h"

namespace {

constexpr int32_t kBody = 300;
constexpr int32_t kBodyLarge = 301;

class Gathering : public ::testing::Test {
 protected:
  void SetUp() override {
    block_ = SystemBlock{};
    savedSystem_ = gSystem;
    gSystem = &block_;
    gEngine3D->halfScreenWidth = 512;
    scene_ = B3D_SceneAlloc();
    ASSERT_NE(scene_, nullptr);
    scene_->flags |= kSceneEnabled;
    camera_ = B3D_CameraAlloc();
    ASSERT_NE(camera_, nullptr);
    B3D_CameraAddToScene(camera_, scene_);
    camera_->fieldOfView = 0x4000;
    MatrixSetIdentity(&camera_->instance.matrix);
    MatrixSetIdentity(&camera_->instance.worldMatrix);
  }
  void TearDown() override {
    bodies_.Clear();
    ResetEngine3D();
    gSystem = savedSystem_;
  }

  // A visible member in front of the camera, of the body, in the pass.
  InstanceRecord* Member(int32_t bodyId, int32_t pass = 0, int32_t depth = 1000) {
    InstanceRecord* member = B3D_InstAlloc();
    EXPECT_TRUE(B3D_InstSetBody(member, bodyId));
    AddInstanceToScene(member, scene_);
    member->passNumber = pass;
    member->world = FixedVector{0, 0, depth, 0};
    member->cameraPos = member->world;
    member->flags |= kInstVisible;
    MatrixSetIdentity(&member->worldMatrix);
    return member;
  }

  static int32_t DrawnNodes() {
    int32_t n = 0;
    for (ListNode* node = ListFirst(&gEngine3D->drawList); node; node = ListNext(node)) ++n;
    return n;
  }

  EngineFixture engine_;
  CachedBodies bodies_;
  SystemBlock block_{};
  SystemBlock* savedSystem_ = nullptr;
  SceneRecord* scene_ = nullptr;
  CameraRecord* camera_ = nullptr;
};

TEST_F(Gathering, OnlyMembersOfThePassAreBatchedOrDrawn) {
  ASSERT_NE(bodies_.AddLevels(kBody, 100, 1, 12, kGroupSorted), nullptr);
  InstanceRecord* other = Member(kBody, 1);
  other->flags2 |= kInst2BatchCandidate;
  RenderScenePass(scene_, camera_, 0, 0);
  EXPECT_EQ(DrawnNodes(), 0);
  EXPECT_EQ(SceneRenderEntryFind(scene_, kBody), nullptr) << "counted for a batch";
  RenderScenePass(scene_, camera_, 1, 0);
  EXPECT_EQ(DrawnNodes(), 1);
  ASSERT_NE(SceneRenderEntryFind(scene_, kBody), nullptr);
  EXPECT_EQ(SceneRenderEntryFind(scene_, kBody)->count, 1);
}

// A drawn member gets one entry per camera that draws it, pass after pass; the entry goes when
// the member or the camera is freed, whichever comes first, and nothing is left naming either.
TEST_F(Gathering, EachCameraKeepsOneEntryPerDrawnMemberUntilEitherIsFreed) {
  ASSERT_NE(bodies_.AddLevels(kBody, 100, 1, 12, kGroupSorted), nullptr);
  auto entries = [](CameraRecord* camera) {
    int32_t n = 0;
    for (ListNode* node = ListFirst(&camera->entries); node; node = ListNext(node)) ++n;
    return n;
  };
  InstanceRecord* a = Member(kBody);
  InstanceRecord* b = Member(kBody);
  CameraRecord* second = B3D_CameraAlloc();
  ASSERT_NE(second, nullptr);
  B3D_CameraAddToScene(second, scene_);
  second->fieldOfView = 0x4000;
  MatrixSetIdentity(&second->instance.worldMatrix);
  for (int pass = 0; pass < 3; ++pass) {
    RenderScenePass(scene_, camera_, 0, 0);
    RenderScenePass(scene_, second, 0, 0);
  }
  EXPECT_EQ(entries(camera_), 2);
  EXPECT_EQ(entries(second), 2);
  ASSERT_NE(a->cameraEntries, nullptr);
  EXPECT_EQ(CameraEntryGet(camera_, a)->key, a);
  EXPECT_EQ(entries(camera_), 2) << "a second get made a second entry";

  FreeInstance(a);
  EXPECT_EQ(entries(camera_), 1);
  EXPECT_EQ(entries(second), 1);
  B3D_CameraFree(second);
  EXPECT_EQ(entries(camera_), 1);
  ASSERT_NE(b->cameraEntries, nullptr);
  EXPECT_EQ(b->cameraEntries->camera, camera_);
  EXPECT_EQ(b->cameraEntries->nextOfKey, nullptr);
  FreeInstance(b);
  EXPECT_EQ(entries(camera_), 0);
}

TEST_F(Gathering, BatchCandidatesNeedSmallFaceGroupsAndAnyBodyBut225) {
  struct Case {
    int32_t body;
    int32_t triangles;
    bool stays;
  };
  const Case kCases[] = {
      {kBody, 55, true},
      {kBody, 56, false},
      {kUnbatchedBody, 12, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "body " << c.body << ", " << c.triangles << " triangles");
    bodies_.Clear();
    ASSERT_NE(bodies_.AddLevels(c.body, 100, 1, c.triangles, kGroupSorted), nullptr);
    InstanceRecord* member = Member(c.body);
    member->flags2 |= kInst2BatchCandidate;
    RenderScenePass(scene_, camera_, 0, 0);
    EXPECT_EQ((member->flags2 & kInst2BatchCandidate) != 0, c.stays);
    const RenderEntry* entry = SceneRenderEntryFind(scene_, static_cast<uint32_t>(c.body));
    EXPECT_EQ(entry != nullptr && entry->count == 1, c.stays);
    EXPECT_EQ(DrawnNodes(), 1) << "one member alone is never batched: drawn normally";
    FreeInstance(member);
    SceneReleaseRenderEntries(scene_);
  }
}

// Batches are drawn in the scene's space: screen-space members (HUD marks) always take the
// normal path, where their screen projection applies, even when their body could batch.
TEST_F(Gathering, ScreenSpaceMembersAreNeverBatched) {
  ASSERT_NE(bodies_.AddLevels(kBody, 100, 1, 12, kGroupSorted), nullptr);
  for (const bool screen : {false, true}) {
    SCOPED_TRACE(screen ? "screen space" : "scene space");
    std::vector<InstanceRecord*> members;
    for (int i = 0; i < 3; ++i) {
      InstanceRecord* member = Member(kBody);
      member->flags2 |= kInst2BatchCandidate | (screen ? kInst2ScreenSpace : 0u);
      members.push_back(member);
    }
    RenderScenePass(scene_, camera_, 0, 0);
    const RenderEntry* entry = SceneRenderEntryFind(scene_, kBody);
    EXPECT_EQ(entry != nullptr && entry->count == 3, !screen) << "counted for a batch";
    for (const InstanceRecord* member : members) {
      EXPECT_EQ((member->flags2 & kInst2BatchCandidate) != 0, !screen);
    }
    for (InstanceRecord* member : members) FreeInstance(member);
    SceneReleaseRenderEntries(scene_);
  }
}

// The pass re-sorts the scene's batches by how many members they gather: one that rose to the
// count of an earlier one goes before it, so it is drawn first and, with a full budget, chosen.
TEST_F(Gathering, ABatchThatRoseGoesBeforeThoseOfItsCount) {
  constexpr int32_t kBodyB = 302;
  constexpr int32_t kBodyC = 303;
  for (const int32_t body : {kBody, kBodyB, kBodyC}) {
    ASSERT_NE(bodies_.AddLevels(body, 100, 1, 12, kGroupSorted), nullptr);
  }
  for (const auto& [body, members] : {std::pair{kBody, 3}, std::pair{kBodyB, 2}, std::pair{kBodyC, 3}}) {
    for (int i = 0; i < members; ++i) Member(body)->flags2 |= kInst2BatchCandidate;
  }
  RenderScenePass(scene_, camera_, 0, 0);
  std::vector<uint32_t> keys;
  for (ListNode* n = ListFirst(&scene_->renderEntries); n; n = ListNext(n)) {
    keys.push_back(ListRecord<RenderEntry>(n)->key);
  }
  EXPECT_EQ(keys, (std::vector<uint32_t>{kBodyC, kBody, kBodyB}));
}

TEST_F(Gathering, TwoRangesChooseTheModesByDistance) {
  ASSERT_NE(bodies_.AddLevels(kBody, 100, 1, 12, kGroupSorted), nullptr);
  camera_->cameraFlags |= kCameraFog;
  camera_->fog[kCameraFogStart] = 10000;
  camera_->fog[kCameraFogEnd] = 50000;
  struct Case {
    int32_t distance;
    int32_t drawnMode0, drawnMode4;
  };
  InstanceRecord* probe = Member(kBody);
  const int32_t total = B3D_InstGetTotalSize(probe);
  FreeInstance(probe);
  const Case kCases[] = {
      {10000 - total - 1, 1, 0},   // near: mode 0 only
      {50000 + total, 1, 1},       // far: both modes
      {50000 + total + 1, 0, 0},   // beyond the far range plus its size: no mode
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.distance);
    InstanceRecord* member = Member(kBody, 0, c.distance);
    RenderScenePass(scene_, camera_, 0, 4);
    EXPECT_EQ(DrawnNodes(), c.drawnMode4);
    RenderScenePass(scene_, camera_, 0, 0);
    EXPECT_EQ(DrawnNodes(), c.drawnMode0);
    FreeInstance(member);
  }
}

TEST_F(Gathering, DrawNodesComeFromThePoolOnceItHasGrown) {
  ASSERT_NE(bodies_.AddLevels(kBody, 100, 1, 12, kGroupSorted), nullptr);
  Member(kBody);
  Member(kBody);
  Member(kBody);
  RenderScenePass(scene_, camera_, 0, 0);
  EXPECT_EQ(DrawnNodes(), 3);
  // The same pass again takes every node from the pool: none is made.
  const uint32_t before = MemGetAllocationCount();
  RenderScenePass(scene_, camera_, 0, 0);
  EXPECT_EQ(DrawnNodes(), 3);
  EXPECT_EQ(MemGetAllocationCount(), before);
}

// The per-instance update of a drawn member chooses its lights and numbers them: the device
// record of a chosen light learns its slot.
TEST_F(Gathering, ADrawnMemberNumbersTheLightsItChose) {
  ASSERT_NE(bodies_.AddLevels(kBody, 100, 1, 12, kGroupSorted), nullptr);
  InstanceRecord* member = Member(kBody);
  member->scaledSize = member->subtreeSize = 100;
  InstanceRecord* light = B3D_LightAlloc();
  ASSERT_NE(light, nullptr);
  light->flags |= kInstLightRankedHigh;  // a directional light: chosen at any distance
  light->world = FixedVector{5000000, 0, 0, 0};
  ASSERT_TRUE(LightCreateD3DLight(light));
  light->deviceLight->slot = -1;
  gEngine3D->lightSlotCount = 8;  // as the device's caps give it
  gEngine3D->activeLights[0] = light;
  gEngine3D->activeLights[1] = nullptr;
  RenderScenePass(scene_, camera_, 0, 0);
  ASSERT_EQ(gEngine3D->lightSlots[0].light, 0) << "the member chose the light";
  EXPECT_EQ(light->deviceLight->slot, 0);
  gEngine3D->activeLights[0] = nullptr;
  FreeInstance(light);
}

TEST_F(Gathering, LevelByDistance) {
  struct Case {
    int32_t e;
    int32_t levels;
    int32_t level;
  };
  const Case kCases[] = {
      {7000000, 5, 0},  {7000001, 5, 1},  {15500001, 5, 2}, {21000001, 5, 3},
      {28500001, 5, 4}, {28500001, 2, 1},  // clamped to the last part
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "e " << c.e << ", " << c.levels << " levels");
    if (c.levels == 5) {
      EXPECT_EQ(DistanceLevel(c.e), c.level);
    }
    bodies_.Clear();
    ASSERT_NE(bodies_.AddLevels(kBodyLarge, 1 << 22, c.levels, 12, kGroupSorted), nullptr);
    InstanceRecord* member = Member(kBodyLarge);
    member->size = 1 << 22;
    member->flags |= kInstLevelByDistance;
    camera_->cameraFlags |= kCameraWrap;  // draws without the view-volume test
    member->cameraPos = FixedVector{0, 0, c.e + B3D_InstGetTotalSize(member), 0};
    UpdateMembersForCamera(scene_, camera_);
    EXPECT_EQ(member->level, c.level);
    EXPECT_TRUE(member->flags & kInstVisible);
    FreeInstance(member);
  }
}

// Before a screen mode is set the screen is 0 pixels wide; a member exactly at the camera then
// has no size to measure on it, and is drawn rather than dividing by its distance of 0.
TEST_F(Gathering, AMemberAtTheCameraBeforeAScreenModeIsDrawn) {
  ASSERT_NE(bodies_.AddLevels(kBody, 100, 1, 12, kGroupSorted), nullptr);
  gEngine3D->halfScreenWidth = 0;
  InstanceRecord* member = Member(kBody, 0, 0);
  member->size = 100;
  camera_->cameraFlags |= kCameraWrap;  // draws without the view-volume test
  member->cameraPos = FixedVector{0, 0, 0, 0};
  UpdateMembersForCamera(scene_, camera_);
  EXPECT_TRUE(member->flags & kInstVisible);
}

// A HUD mark's position is in pixels: a tooltip at x 700 of a 1024-pixel screen is 700 "away"
// from a camera at the origin, which would make a scene model of its size too small to draw.
TEST_F(Gathering, ScreenSpaceMarksAreNeverCulledByTheirPixelPlace) {
  ASSERT_NE(bodies_.AddLevels(kBody, 1, 2, 12, kGroupSorted), nullptr);
  struct Case {
    const char* what;
    FixedVector place;
    bool screen;
    bool visible;
  };
  const Case kCases[] = {
      {"a mark right of the screen's middle", {700, 300, 0, 0}, true, true},
      {"a mark far down", {100, 5000, 0, 0}, true, true},
      {"a model of the same size as far", {700, 300, 0, 0}, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    InstanceRecord* member = Member(kBody);
    member->size = 1;
    if (c.screen) member->flags2 |= kInst2ScreenSpace;
    member->position = member->world = member->cameraPos = c.place;
    UpdateMembersForCamera(scene_, camera_);
    EXPECT_EQ((member->flags & kInstVisible) != 0, c.visible);
    EXPECT_EQ(member->level, 0);
    FreeInstance(member);
  }
}

TEST_F(Gathering, WrapOffsetsStayWithinTheCube) {
  struct Case {
    int32_t p, c, offset;
  };
  const Case kCases[] = {
      {0x3FFFF, 0, 0x3FFFF}, {0x40000, 0, -0x40000}, {-0x40000, 0, -0x40000},
      {-0x40001, 0, 0x3FFFF}, {0x100000 + 5, 0x100000, 5}, {INT32_MIN, INT32_MAX, 1},
  };
  for (const Case& c : kCases) EXPECT_EQ(WrapOffset(c.p, c.c), c.offset) << c.p << " around " << c.c;
}

TEST_F(Gathering, StreakScaleFollowsTheMotion) {
  struct Case {
    int32_t m;
    StreakScale scale;
  };
  const Case kCases[] = {
      {0, {kStreakShortLength, 0x10000}}, {5000, {0xFD999, 0xC000}}, {10000, {kStreakLongLength, 0x8000}},
      {0x40000, {kStreakLongLength, 0x8000}},
  };
  for (const Case& c : kCases) {
    const StreakScale got = StreakScaleForMotion(c.m);
    EXPECT_EQ(got.length, c.scale.length) << c.m;
    EXPECT_EQ(got.width, c.scale.width) << c.m;
  }
}

TEST_F(Gathering, AWrapCameraMovesMembersIntoItsCubeAndStretchesStreaks) {
  ASSERT_NE(bodies_.AddLevels(kBody, 100, 1, 12, kGroupSorted), nullptr);
  camera_->cameraFlags |= kCameraWrap | kCameraStreaks;
  camera_->instance.world = FixedVector{0x100000, 0, 0, 0};
  InstanceRecord* dust = Member(kBody);
  dust->world = FixedVector{0x100000 + 0x50000, 0, 0x1000, 0};
  InstanceRecord* streak = Member(kBody);
  streak->flags |= kInstStreak;
  streak->world = FixedVector{0x100000, 0, 0x3000, 0};  // a first motion of 12288
  UpdateSceneForCamera(scene_, camera_);
  EXPECT_EQ(dust->world.x, 0x100000 + 0x50000 - 0x80000);
  EXPECT_EQ(streak->scale.z, kStreakLongLength) << "its first motion is its whole offset";
  UpdateSceneForCamera(scene_, camera_);
  EXPECT_EQ(streak->scale.z, kStreakShortLength) << "no motion since";
  EXPECT_EQ(streak->scale.x, 0x10000);
}

// A streak is sized from its body: four times its first part's radius in the scene's units, the
// radius being a fraction of the body's size (a tenth of it closer than a tenth of the range).
TEST_F(Gathering, AStreakIsSizedByItsBodysFirstPartInSceneUnits) {
  BodyRecord* body = bodies_.AddLevels(kBody, 500, 1, 12, kGroupSorted);
  ASSERT_NE(body, nullptr);
  body->meshes[0]->parts[0]->radius = 0x8000;  // half the body's size: 250 units
  camera_->cameraFlags |= kCameraWrap | kCameraStreaks;
  camera_->instance.world = FixedVector{0, 0, 0, 0};
  struct Case {
    int32_t z;
    int32_t size;
  } const cases[] = {{0x40000, 1000}, {0x8000, 1000 * 0x8000 * 10 / 0x100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z);
    InstanceRecord* streak = Member(kBody);
    streak->flags |= kInstStreak;
    streak->world = FixedVector{0, 0, c.z, 0};
    UpdateSceneForCamera(scene_, camera_);
    EXPECT_NEAR(streak->size, c.size, 1);
  }
}

TEST_F(Gathering, AWrapCameraTurnsMembersThatFaceItWithItsOwnMatrix) {
  ASSERT_NE(bodies_.AddLevels(kBody, 100, 1, 12, kGroupSorted), nullptr);
  camera_->cameraFlags |= kCameraWrap;
  // The camera turned a quarter about z, the member a quarter about x: the two products differ.
  const FixedMatrix kCamera{{{0, kFixedOne, 0, 0}, {-kFixedOne, 0, 0, 0}, {0, 0, kFixedOne, 0}}};
  const FixedMatrix kMember{{{kFixedOne, 0, 0, 0}, {0, 0, kFixedOne, 0}, {0, -kFixedOne, 0, 0}}};
  const FixedMatrix kComposed{{{0, 0, kFixedOne, 0}, {-kFixedOne, 0, 0, 0}, {0, -kFixedOne, 0, 0}}};
  camera_->instance.matrix = kCamera;
  InstanceRecord* facing = Member(kBody);
  facing->flags |= kInstFaceCamera;
  facing->matrix = kMember;
  InstanceRecord* plain = Member(kBody);
  plain->matrix = kMember;
  plain->worldMatrix = kMember;
  auto same = [](const FixedMatrix& a, const FixedMatrix& b) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (a.m[i][j] != b.m[i][j]) return false;
    return true;
  };
  for (int update = 0; update < 2; ++update) {  // a second camera does not turn it again
    SCOPED_TRACE(update);
    UpdateSceneForCamera(scene_, camera_);
    EXPECT_TRUE(same(facing->worldMatrix, kComposed));
    EXPECT_TRUE(same(plain->worldMatrix, kMember));
  }
  camera_->cameraFlags &= ~kCameraWrap;
  facing->worldMatrix = kMember;
  UpdateSceneForCamera(scene_, camera_);
  EXPECT_TRUE(same(facing->worldMatrix, kMember)) << "only a wrap camera turns it here";
}

int32_t gStarted = 0;

TEST_F(Gathering, ASeventhSoundInRangeIsNotStarted) {
  BodyRecord* body = bodies_.AddLevels(kBody, 100, 1, 12, kGroupSorted);
  ASSERT_NE(body, nullptr);
  block_.audioFlags = kAudioListenerFollowsCamera;
  camera_->cameraFlags |= kCameraListener | kCameraWrap;
  gStarted = 0;
  const SceneSoundHooks saved = gSceneSoundHooks;
  gSceneSoundHooks = {};
  gSceneSoundHooks.playLooped = [](int32_t, int32_t) { return gStarted++; };
  std::vector<InstanceRecord*> members;
  for (int i = 0; i < 7; ++i) {
    members.push_back(Member(kBody, 0, 1000 + i));
    members.back()->soundSample = 5;
    members.back()->soundChannel = -1;
  }
  UpdateMembersForCamera(scene_, camera_);
  gSceneSoundHooks = saved;
  EXPECT_EQ(gStarted, kSoundChannelLimit);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ((members[static_cast<size_t>(i)]->soundFlags & kInstSoundPlaying) != 0, i < kSoundChannelLimit) << i;
  }
  EXPECT_EQ(members[6]->soundSample, 5) << "kept for a later frame";
}

}  // namespace
