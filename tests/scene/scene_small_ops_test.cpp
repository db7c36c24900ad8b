// Small scene operations on a hand-built engine: render entry release, icon set-up, sound levels,
// stopping scene sounds through the registered hook, and the two transform helpers.
#include "scene/scene_small_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "core/hash_table.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "render/texture_animation.h"
#include "render/records/camera_records.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "support/engine_fixture.h"

namespace {

// Fixed-point one as the expectations use it: kOne / 16 stands for the fraction 16/256 of a
// texture width, and 16 * kOne for a scale of 16.
constexpr int32_t kOne = 0x10000;

// Builds scenes, cameras and instances by hand and records each one, so that TearDown can unlink
// and free them whatever a test leaves behind.
class SmallOps : public ::testing::Test {
 protected:
  // The stop hook is cleared so the next test starts with none registered. Each scene is unlinked
  // from the engine list and hash table before it is freed, so the engine keeps no pointer to
  // freed memory.
  void TearDown() override {
    gSceneSoundHooks.stopChannel = nullptr;
    for (CameraRecord* camera : cameras_) B3D_CameraFree(camera);
    for (SceneRecord* scene : scenes_) {
      SceneReleaseRenderEntries(scene);
      while (ListNode* node = ListFirst(&scene->members)) FreeInstance(InstanceOfNode(node));
      ListRemove(&scene->node);
      HashRemove(gEngine3D->sceneTable, scene->handle);
      scene->name = FreeString(scene->name);
      EngineFree(scene, kSceneRecordNominalBytes);
    }
    for (InstanceRecord* instance : loose_) FreeInstance(instance);
  }
  // Allocates a scene, optionally marks it enabled, and registers it for teardown.
  SceneRecord* Scene(bool enabled) {
    SceneRecord* scene = B3D_SceneAlloc();
    EXPECT_NE(scene, nullptr);
    if (enabled) scene->flags |= kSceneEnabled;
    scenes_.push_back(scene);
    return scene;
  }
  // A null scene leaves the camera unattached, as the transform and motion tests need.
  CameraRecord* Camera(SceneRecord* scene, uint32_t flags) {
    CameraRecord* camera = B3D_CameraAlloc();
    EXPECT_NE(camera, nullptr);
    camera->cameraFlags |= flags;
    if (scene) B3D_CameraAddToScene(camera, scene);
    cameras_.push_back(camera);
    return camera;
  }
  // Loose instances are appended in creation order; the sound test depends on this, since
  // loose_[i] belongs to case i.
  InstanceRecord* Instance() {
    InstanceRecord* instance = B3D_InstAlloc();
    EXPECT_NE(instance, nullptr);
    loose_.push_back(instance);
    return instance;
  }
  // Moves the fresh instance's node onto the scene's member list. It is not added to loose_
  // because TearDown frees members through that list.
  InstanceRecord* Member(SceneRecord* scene) {
    InstanceRecord* instance = B3D_InstAlloc();
    EXPECT_NE(instance, nullptr);
    ListRemove(&instance->node);
    ListAddTail(&scene->members, &instance->node);
    instance->scene = scene;
    return instance;
  }
  // Adds an entry to the scene's list and, when inTable is set, also to entryTable60 under its
  // key. This lets a test mix entries that are in the table with ones that are not.
  static RenderEntry* Entry(SceneRecord* scene, uint32_t key, bool inTable) {
    RenderEntry* entry = EngineAllocRecord<RenderEntry>(kRenderEntryNominalBytes);
    EXPECT_NE(entry, nullptr);
    ListInit(&entry->nodes);
    entry->key = key;
    ListAddTail(&scene->renderEntries, &entry->node);
    EXPECT_NE(RenderEntryNodeGet(entry, 1), nullptr);
    if (inTable) HashInsert(gEngine3D->entryTable60, key, reinterpret_cast<HashValue>(entry));
    return entry;
  }
  // Keys come back in list order, so a comparison catches both wrong removals and a changed order.
  static std::vector<uint32_t> Keys(SceneRecord* scene) {
    std::vector<uint32_t> keys;
    for (ListNode* node = ListFirst(&scene->renderEntries); node; node = ListNext(node)) {
      keys.push_back(ListRecord<RenderEntry>(node)->key);
    }
    return keys;
  }

  EngineFixture fixture_;
  std::vector<SceneRecord*> scenes_;
  std::vector<CameraRecord*> cameras_;
  std::vector<InstanceRecord*> loose_;
};

// Key 7 is in both scenes, once in the table and twice only in lists. Scene b is disabled, yet its
// key-7 entry must still go. Releasing all of b must then drop key 9 from the table and leave a
// alone.
TEST_F(SmallOps, RenderEntriesOfAKeyGoFromEverySceneAndFromTheRenderTable) {
  SceneRecord* a = Scene(true);
  SceneRecord* b = Scene(false);
  Entry(a, 7, true);
  Entry(a, 8, false);
  Entry(a, 7, false);
  Entry(b, 7, false);
  Entry(b, 9, true);
  ReleaseRenderEntriesByKey(7);
  EXPECT_EQ(Keys(a), (std::vector<uint32_t>{8}));
  EXPECT_EQ(Keys(b), (std::vector<uint32_t>{9}));
  EXPECT_EQ(HashLookup(gEngine3D->entryTable60, 7), nullptr) << "the table kept a freed entry";
  EXPECT_NE(HashLookup(gEngine3D->entryTable60, 9), nullptr);

  SceneReleaseRenderEntries(b);
  EXPECT_TRUE(ListIsEmpty(&b->renderEntries));
  EXPECT_EQ(HashLookup(gEngine3D->entryTable60, 9), nullptr);
  EXPECT_EQ(Keys(a), (std::vector<uint32_t>{8}));
}

// Set 2 holds a 256 by 128 texture with icon 5 at pixel rectangle 64,32 sized 16 by 8. Selecting
// by id or by the same rectangle must give uv scale 16/256 = 8/128 = kOne/16, offset 64/256 =
// 32/128 = kOne/4, and an instance scale equal to the pixel size.
TEST_F(SmallOps, IconSetUpSelectsThePixelRectangleAndScalesToIt) {
  IconRecord icons[] = {{5, 0, 64, 32, 16, 8}};
  IconSet& set = fixture_.engine().iconTables[2];
  set = IconSet{41, 256, 128, 1, icons};
  IconSet& first = fixture_.engine().iconTables[0];
  first = IconSet{42, 512, 0, 0, nullptr};

  InstanceRecord* byIcon = Instance();
  InstSetIconTexture(byIcon, 2, 5);
  InstanceRecord* byRect = Instance();
  const int32_t rect[4] = {64, 32, 16, 8};
  InstSetIconRect(byRect, 2, rect);
  for (InstanceRecord* instance : {byIcon, byRect}) {
    ASSERT_NE(instance->texAnims, nullptr);
    const UvTransform& uv = instance->texAnims[0].uv;
    EXPECT_EQ(uv.row0[0], kOne / 16);  // 16 of 256 pixels
    EXPECT_EQ(uv.row1[1], kOne / 16);  // 8 of 128
    EXPECT_EQ(uv.row2[0], kOne / 4);
    EXPECT_EQ(uv.row2[1], kOne / 4);
    EXPECT_EQ(instance->scale.x, 16 * kOne);
    EXPECT_EQ(instance->scale.y, 8 * kOne);
    EXPECT_EQ(instance->scale.z, kOne);
    EXPECT_EQ(instance->flags2 & kInst2IconTexture, kInst2IconTexture);
  }

  // The first set's texture has no height: those fractions are 0, not a division fault.
  InstanceRecord* step = Instance();
  // With the first set's width of 512, the 128 gives the kOne/4 scale and the 256 gives the kOne/2
  // offset.
  InstAnimTextureStep(step, 256, 10, 128);
  ASSERT_NE(step->texAnims, nullptr);
  EXPECT_EQ(step->texAnims[0].uv.row0[0], kOne / 4);
  EXPECT_EQ(step->texAnims[0].uv.row2[0], kOne / 2);
  EXPECT_EQ(step->texAnims[0].uv.row1[1], 0);
  EXPECT_EQ(step->texAnims[0].uv.row2[1], 0);

  // An unknown icon id and an out-of-range set index still set the icon flag, but they create no
  // texture animation and leave the scale unchanged.
  InstanceRecord* missing = Instance();
  const FixedVector scale = missing->scale;
  InstSetIconTexture(missing, 2, 6);
  InstSetIconTexture(missing, kIconSetCount, 5);
  EXPECT_EQ(missing->flags2 & kInst2IconTexture, kInst2IconTexture);
  EXPECT_EQ(missing->texAnims, nullptr);
  EXPECT_EQ(missing->scale.x, scale.x);
}

// With base 200, the full level holds through the second span and then halves each span: 100 at
// 10000 and 50 at 15000. A missing sample, zero distance, zero size and the reach itself all give
// 0.
TEST_F(SmallOps, SoundLevelsHalveWithDistanceAndSortLoudestFirst) {
  struct Case {
    const char* what;
    int32_t sample, distance, size, base;
    int32_t want;
  };
  // Size 500: one halving span is 5000 units, the reach 40000.
  const Case kCases[] = {
      {"no sample", -1, 100, 500, 200, 0},
      {"inside the first span", 3, 4999, 500, 200, 200},
      {"second span", 3, 5000, 500, 200, 200},
      {"third span", 3, 10000, 500, 200, 100},
      {"fourth span", 3, 15000, 500, 200, 50},
      {"at the reach", 3, 40000, 500, 200, 0},
      {"zero distance", 3, 0, 500, 200, 0},
      {"zero size", 3, 100, 0, 200, 0},
      {"reach of a huge subtree beyond 32 bits", 3, 2000000000, 400000000, 200, 25},
  };
  // Each level starts at -1, so a case the function never writes fails its expectation; every
  // wanted level is 0 or more.
  std::vector<SoundLevelEntry> entries;
  for (const Case& c : kCases) {
    InstanceRecord* instance = Instance();
    instance->soundSample = c.sample;
    instance->cameraPos = FixedVector{c.distance, 0, 0, 0};
    instance->subtreeSize = c.size;
    entries.push_back({instance, c.base, -1});
  }
  InstSoundLevels(entries.data(), static_cast<int32_t>(entries.size()));
  // The call reorders entries, so each case is found by its instance pointer rather than by its
  // index.
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const SoundLevelEntry& e) { return e.instance == loose_[i]; });
    ASSERT_NE(found, entries.end());
    EXPECT_EQ(found->level, kCases[i].want) << kCases[i].what;
  }
  // The leading no-sample entry has level 0, below the entries behind it, so the descending check
  // starts at the second pair.
  EXPECT_EQ(entries[0].instance->soundSample, -1) << "entries without a sample lead";
  for (size_t i = 2; i < entries.size(); ++i) EXPECT_GE(entries[i - 1].level, entries[i].level);
}

// The hook lambda captures nothing, so stopped channels are collected in this global.
std::vector<int32_t> gStopped;

// Only the enabled scene that has a listener camera is stopped. The scene without a listener and
// the disabled scene keep their channels.
TEST_F(SmallOps, SceneSoundsStopOnlyInEnabledScenesWithAListeningCamera) {
  SceneRecord* listening = Scene(true);
  Camera(listening, kCameraEnabled | kCameraListener);
  SceneRecord* noListener = Scene(true);
  Camera(noListener, kCameraEnabled);
  SceneRecord* disabled = Scene(false);
  Camera(disabled, kCameraEnabled | kCameraListener);

  auto playing = [](InstanceRecord* instance, int32_t channel) {
    instance->soundFlags |= kInstSoundPlaying;
    instance->soundSample = 1;
    instance->soundChannel = channel;
  };
  InstanceRecord* root = Member(listening);
  playing(root, 4);
  // The child hangs under root's children rather than the member list, so it is reached only by
  // walking the instance tree; it is reported after its parent.
  InstanceRecord* child = B3D_InstAlloc();
  ASSERT_NE(child, nullptr);
  ListRemove(&child->node);
  ListAddTail(&root->children, &child->node);
  child->parent = root;
  playing(child, 5);
  InstanceRecord* closed = Member(listening);
  // Playing but with channel -1: the hook must not see it, because only 4 and 5 are reported.
  playing(closed, -1);
  InstanceRecord* elsewhere = Member(noListener);
  playing(elsewhere, 6);
  InstanceRecord* off = Member(disabled);
  playing(off, 7);

  StopSceneSounds();  // no hook registered yet: nothing happens
  EXPECT_EQ(root->soundChannel, 4);

  gStopped.clear();
  gSceneSoundHooks.stopChannel = [](int32_t channel, int32_t sample) {
    EXPECT_EQ(sample, 1);
    gStopped.push_back(channel);
  };
  StopSceneSounds();
  EXPECT_EQ(gStopped, (std::vector<int32_t>{4, 5}));
  for (InstanceRecord* instance : {root, child}) {
    EXPECT_EQ(instance->soundFlags & kInstSoundPlaying, 0u);
    EXPECT_EQ(instance->soundChannel, -1);
  }
  EXPECT_EQ(elsewhere->soundChannel, 6);
  EXPECT_EQ(off->soundChannel, 7);
}

TEST_F(SmallOps, TwoAngleSetsComposeAndUnprojectionLandsInTheWorld) {
  InstanceRecord* instance = Instance();
  const int32_t a[3] = {16384, 0, 0}, b[3] = {0, 8192, 0};
  InstSetRotFromTwoAngleSets(instance, a, b);
  FixedMatrix first, second, want;
  MatrixFromAngles(&first, 16384, 0, 0);
  MatrixFromAngles(&second, 0, 8192, 0);
  MatrixMultiply(&want, &first, &second);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(instance->matrix.m[r][c], want.m[r][c]) << r << "," << c;
  }

  // Unprojecting to world must equal unprojecting in camera space, rotating by the camera matrix,
  // then adding its position. The two calls take the camera at different argument positions.
  CameraRecord* camera = Camera(nullptr, 0);
  MatrixFromAngles(&camera->instance.matrix, 16384, 0, 0);
  camera->instance.position = FixedVector{1000, -2000, 3000, 0};
  FixedVector local, turned, world;
  CameraUnproject(camera, 10, 20, 500, &local);
  MatrixMulVector(&turned, &camera->instance.matrix, &local);
  CameraUnprojectToWorld(10, 20, 500, camera, &world);
  EXPECT_EQ(world.x, turned.x + 1000);
  EXPECT_EQ(world.y, turned.y - 2000);
  EXPECT_EQ(world.z, turned.z + 3000);
}

TEST_F(SmallOps, CameraMotionSetsVelocityAndLeansOnlyForPlausibleFrames) {
  // gSystem is redirected to a zeroed local block so the test controls gameTime; it is restored at
  // the end.
  SystemBlock block{};
  SystemBlock* saved = gSystem;
  gSystem = &block;
  CameraRecord* camera = Camera(nullptr, 0);
  MatrixSetIdentity(&camera->instance.matrix);
  const FixedVector still = camera->instance.velocity;

  // Each step: time and position of the frame, then the velocity x and bank angle expected.
  struct Step {
    const char* what;
    uint32_t time;
    int32_t x;
    int32_t wantVelocityX;
    uint32_t wantBank;
  };
  // 1000 units in 500 ms gives 1000 * 1000 / 500 = 2000 per second. A 3000 ms gap or a
  // 5,000,000-unit jump keeps the previous velocity and lean. -2999 units over 2999 ms gives
  // -1000. trackTime follows every frame, including rejected ones.
  const Step kSteps[] = {
      {"first frame: nothing to compare with", 1000, 0, still.x, 0},
      {"same millisecond", 1000, 1000, still.x, 0},
      {"1000 units in 500 ms, sideways: half a quarter turn of lean", 1500, 2000, 2000, 65536 - 8192},
      {"3000 ms: too long a pause", 4500, 4000, 2000, 65536 - 8192},
      {"a jump of 5,000,000 units", 4600, 5004000, 2000, 65536 - 8192},
      {"backwards sideways after 2999 ms leans back", 7599, 5004000 - 2999, -1000, 0},
  };
  for (const Step& step : kSteps) {
    block.gameTime = step.time;
    camera->instance.position = FixedVector{step.x, 0, 0, 0};
    CameraTrackMotion(camera);
    EXPECT_EQ(camera->instance.velocity.x, step.wantVelocityX) << step.what;
    EXPECT_EQ(camera->bankAngle, step.wantBank) << step.what;
    EXPECT_EQ(camera->trackTime, step.time) << step.what;
  }
  EXPECT_EQ(camera->instance.cameraVelocity.x, -1000);

  // Motion along the view axis asks for no lean.
  block.gameTime += 100;
  camera->instance.position.z += 500;
  CameraTrackMotion(camera);
  EXPECT_EQ(camera->instance.velocity.z, 5000);
  EXPECT_EQ(camera->bankAngle, 0u);
  gSystem = saved;
}

}  // namespace
