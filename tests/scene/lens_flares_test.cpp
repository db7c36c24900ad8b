// Lens flares and 3D text on a hand-built engine: a flare node's intensity and sprites over
// frames, flare types and elements checked against the table and the node's slots, flares off
// counting as occluded, and the bodies, count and layout of the characters of a text.
#include "scene/lens_flares.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/deferred_frees.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "scene/body_cache.h"
#include "render/records/camera_records.h"
#include "scene/collision_model.h"
#include "scene/engine_natives.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/pass_gathering.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "scene/script_frees.h"
#include "render/records/scene_records.h"
#include "scene/text_instances.h"
#include "support/cached_bodies.h"
#include "support/engine_fixture.h"

namespace {

constexpr int32_t kSpriteBody = 310;

class Flares : public ::testing::Test {
 protected:
  // The lens-flare scene, a scene of the game's with the flare source in it, and its camera.
  void BuildScenes() {
    ASSERT_NE(EnsureLensFlareScene(), nullptr);
    scene_ = B3D_SceneAlloc();
    scene_->flags |= kSceneEnabled;
    source_ = B3D_InstAlloc();
    AddInstanceToScene(source_, scene_);
    FlaringCamera();
  }

  void SetUp() override {
    savedSystem_ = gSystem;
    gSystem = &block_;
    ASSERT_NE(bodies_.AddLevels(kSpriteBody, 100, 1, 2, 0), nullptr);
    BuildScenes();
    // Type 0: two sprites.
    elements_[0] = LensflareElement{{kSpriteBody, 0x10000, 1, 2, 0}};
    elements_[1] = LensflareElement{{kSpriteBody, 0x8000, 1, 2, 0}};
    row_ = LensflareRow{2, elements_};
    gEngine3D->lensFlareTypes = &row_;
    gEngine3D->lensFlareTypeCount = 1;
  }
  void TearDown() override {
    gEngine3D->lensFlareTypes = nullptr;
    gEngine3D->lensFlareTypeCount = 0;
    bodies_.Clear();
    ResetEngine3D();
    gSystem = savedSystem_;
  }

  // A camera in the scene with one flare node on the source, as the pass that finds it makes it.
  void FlaringCamera() {
    camera_ = B3D_CameraAlloc();
    B3D_CameraAddToScene(camera_, scene_);
    camera_->cameraFlags |= kCameraEnabled;
    node_ = EngineAllocRecord<CameraNode>(kCameraNodeNominalBytes);
    node_->camera = camera_;
    node_->key = source_;
    node_->screenX = node_->screenY = 0xC000;
    node_->brightness = 0x10000;
    ListAddTail(&camera_->nodes, &node_->node);
  }

  int32_t Sprites() const {
    int32_t n = 0;
    for (const RecordRef<InstanceRecord>& sprite : node_->sprites) n += sprite ? 1 : 0;
    return n;
  }

  EngineFixture engine_;
  CachedBodies bodies_;
  SystemBlock block_{};
  SystemBlock* savedSystem_ = nullptr;
  SceneRecord* scene_ = nullptr;
  CameraRecord* camera_ = nullptr;
  InstanceRecord* source_ = nullptr;
  CameraNode* node_ = nullptr;
  LensflareElement elements_[20] = {};
  LensflareRow row_{};
};

TEST_F(Flares, IntensityRisesInTwoFramesAndTheSpritesGoTwoFramesAfterHiding) {
  struct Step {
    int32_t visible;
    int32_t intensity;
    int32_t sprites;
  };
  const Step kSteps[] = {{1, 100, 2}, {1, 200, 2}, {1, 200, 2}, {0, 100, 2}, {0, 0, 0}, {0, 0, 0}};
  int frame = 0;
  for (const Step& s : kSteps) {
    SCOPED_TRACE(frame++);
    node_->visible = s.visible;
    UpdateLensFlares();
    EXPECT_EQ(node_->intensity, s.intensity);
    EXPECT_EQ(Sprites(), s.sprites);
  }
}

TEST_F(Flares, SpritesStandInTheLensFlareSceneAlongTheLineThroughTheCentre) {
  node_->visible = 1;
  UpdateLensFlares();
  ASSERT_EQ(Sprites(), 2);
  EXPECT_EQ(node_->sprites[0].Get()->scene, gEngine3D->lensFlareScene.Get());
  EXPECT_TRUE(node_->sprites[0].Get()->flags & kInstVisible);
  // The second sprite sits half as far from the centre as the first.
  EXPECT_NEAR(node_->sprites[1].Get()->world.x * 2.0, node_->sprites[0].Get()->world.x, 2);
  EXPECT_GT(node_->sprites[0].Get()->world.x, 0);
  EXPECT_TRUE(B3D_FindBody(kSpriteBody)->flags & kBodyFlareSprite);
}

// The sprites stand in fractions of the 4:3 frame whatever the screen's size in pixels: a
// quarter of the way from the centre to the edge is 0x4000 across on every 4:3 screen; a wider
// screen keeps the width and shortens the height. The node's point lies below the centre (screen
// y grows downwards), so the sprite stands below it (the flare camera's y grows upwards).
TEST_F(Flares, SpritesArePlacedByTheScreensShapeNotItsPixels) {
  struct Case {
    int32_t width, height;
    int32_t x, y;
  };
  const Case kCases[] = {{0, 0, 0x4000, -0x4000}, {1024, 768, 0x4000, -0x4000}, {640, 480, 0x4000, -0x4000},
                         {1280, 720, 0x4000, -0x3000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.width);
    block_.screenWidth = c.width;
    block_.screenHeight = c.height;
    node_->visible = 1;
    UpdateLensFlares();
    ASSERT_NE(node_->sprites[0].Get(), nullptr);
    EXPECT_NEAR(node_->sprites[0].Get()->world.x, c.x, 1);
    EXPECT_NEAR(node_->sprites[0].Get()->world.y, c.y, 1);
  }
}

// No matrix pass runs over the lens-flare scene, so the sprite's roll must reach the world
// matrix it is drawn with; a point above and right of the centre turns it by an eighth.
TEST_F(Flares, ASpritesRollReachesTheMatrixItIsDrawnWith) {
  elements_[0].words[4] = 1;
  node_->screenX = 0xC000;
  node_->screenY = 0x4000;
  node_->visible = 1;
  UpdateLensFlares();
  ASSERT_NE(node_->sprites[0].Get(), nullptr);
  FixedMatrix turned;
  MatrixFromAngles(&turned, 0, 0, 0x2000);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(node_->sprites[0].Get()->worldMatrix.m[r][c], turned.m[r][c], 2) << r << c;
  }
}

TEST_F(Flares, TypesAndElementsOutsideTheTableOrTheSlotsAreNotUsed) {
  struct Case {
    int32_t type;
    int32_t elementCount;
    int32_t sprites;
  };
  const Case kCases[] = {
      {1, 2, 0},                           // beyond the type count
      {-1, 2, 0},                          // negative
      {0, 20, kCameraNodeSpriteCount},      // more elements than the node holds
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    for (LensflareElement& e : elements_) e = LensflareElement{{kSpriteBody, 0x10000, 1, 2, 0}};
    row_.elementCount = c.elementCount;
    node_->flareType = c.type;
    node_->visible = 1;
    UpdateLensFlares();
    EXPECT_EQ(Sprites(), c.sprites);
    node_->visible = 0;
    UpdateLensFlares();
    UpdateLensFlares();
  }
}

// A node's sprites are members of the lens-flare scene, and a script can free them: one by its
// handle, or all with the scene, which it finds by its name; at once (outside a stretch) or queued
// until the stretch ends. The node never writes into a sprite that went, nor frees it again: it
// makes the sprite anew in the lens-flare scene the frame makes again.
TEST_F(Flares, SpritesAScriptFreedAreMadeAgainAndNeverWrittenInto) {
  enum class Way { kSpriteNow, kSpriteQueued, kSceneNow, kSceneQueued };
  const Way kWays[] = {Way::kSpriteNow, Way::kSpriteQueued, Way::kSceneNow, Way::kSceneQueued};
  for (const Way way : kWays) {
    SCOPED_TRACE(static_cast<int>(way));
    node_->visible = 1;
    UpdateLensFlares();
    ASSERT_EQ(Sprites(), 2);
    InstanceRecord* first = node_->sprites[0].Get();
    InstanceRecord* second = node_->sprites[1].Get();
    SceneRecord* flareScene = gEngine3D->lensFlareScene.Get();
    // Made again, a record has a new handle; its address may well be the freed one's.
    const uint32_t firstHandle = first->handle, secondHandle = second->handle, sceneHandle = flareScene->handle;
    auto handleOf = [](const auto& ref) { return ref.Get() ? ref.Get()->handle : 0u; };
    const bool queued = way == Way::kSpriteQueued || way == Way::kSceneQueued;
    const bool scene = way == Way::kSceneNow || way == Way::kSceneQueued;
    {
      std::optional<DeferredFreesScope> stretch;
      if (queued) stretch.emplace();
      if (scene) ScriptFreeScene(flareScene);
      else ScriptFreeInstance(first);
      // The frame makes the scene again before its flares, in the same stretch.
      ASSERT_NE(EnsureLensFlareScene(), nullptr);
      if (scene) {
        EXPECT_NE(handleOf(gEngine3D->lensFlareScene), sceneHandle);
      }
      const int32_t before = queued ? first->world.x : 0;
      node_->screenX = 0xE000;
      UpdateLensFlares();
      EXPECT_NE(handleOf(node_->sprites[0]), firstHandle);
      if (queued) {
        EXPECT_EQ(first->world.x, before) << "a sprite whose free is queued is not placed";
      }
      if (scene) {
        EXPECT_NE(handleOf(node_->sprites[1]), secondHandle);
      } else {
        EXPECT_EQ(node_->sprites[1].Get(), second);
      }
    }
    for (int frame = 0; frame < 2; ++frame) UpdateLensFlares();
    ASSERT_EQ(Sprites(), 2);
    for (const RecordRef<InstanceRecord>& sprite : node_->sprites) {
      if (sprite) {
        EXPECT_EQ(sprite.Get()->scene, gEngine3D->lensFlareScene.Get());
      }
    }
    // Hidden, the node frees the sprites it has, and only those.
    node_->visible = 0;
    node_->screenX = 0xC000;
    for (int frame = 0; frame < 2; ++frame) UpdateLensFlares();
    EXPECT_EQ(Sprites(), 0);
  }
}

// A flare source a script frees in the frame is gone at once: its flare goes with it then, not at
// the frame's end when its node does, so nothing a script can ask changes at the frame's end.
TEST_F(Flares, ASourceFreedInTheFrameTakesItsFlareAtOnce) {
  source_->flags3 |= kInst3CameraNamed;  // as the pass that made the node marks it
  node_->visible = 1;
  UpdateLensFlares();
  ASSERT_EQ(Sprites(), 2);
  const uint32_t handles[] = {node_->sprites[0].Get()->handle, node_->sprites[1].Get()->handle};
  {
    DeferredFreesScope frame;
    ScriptFreeInstance(source_);
    EXPECT_EQ(Sprites(), 0);
    for (const uint32_t handle : handles) EXPECT_EQ(GetInstanceByHandle(handle), nullptr);
    UpdateLensFlares();
    EXPECT_EQ(Sprites(), 0) << "no sprite is made for a source whose free is queued";
  }
  EXPECT_EQ(ListFirst(&camera_->nodes), nullptr) << "the node went with its source";
  source_ = nullptr;
  node_ = nullptr;
}

// A camera a script frees in the frame (by B3D_InstFree, or with its scene) is gone at once, and so
// are the flare sprites its nodes own: their handles answer nothing from then on, not only after
// the frame's end when the camera's nodes go, and no step writes into them meanwhile.
TEST_F(Flares, ACameraFreedInTheFrameTakesItsSpritesAtOnce) {
  enum class Way { kCamera, kScene };
  for (const Way way : {Way::kCamera, Way::kScene}) {
    SCOPED_TRACE(way == Way::kCamera ? "camera" : "scene");
    node_->visible = 1;
    UpdateLensFlares();
    ASSERT_EQ(Sprites(), 2);
    const uint32_t handles[] = {node_->sprites[0].Get()->handle, node_->sprites[1].Get()->handle};
    const RecordRef<InstanceRecord> kept[] = {node_->sprites[0], node_->sprites[1]};
    {
      DeferredFreesScope frame;
      if (way == Way::kCamera) ScriptFreeInstance(&camera_->instance);
      else ScriptFreeScene(scene_);
      for (const uint32_t handle : handles) EXPECT_EQ(GetInstanceByHandle(handle), nullptr);
      EXPECT_EQ(Sprites(), 0) << "the node still names sprites";
      UpdateLensFlares();
    }
    for (const RecordRef<InstanceRecord>& sprite : kept) EXPECT_FALSE(sprite) << "the frame's end freed it";
    // A new camera and node for the next way.
    if (way == Way::kScene) break;
    FlaringCamera();
  }
  camera_ = nullptr;
  node_ = nullptr;
  scene_ = nullptr;
  source_ = nullptr;
}

// The new game's reset runs inside the game loop's stretch, after frees queued in it (here a
// camera a script freed, whose sprites went with it at once). The lens-flare scene, its probe and
// the sprites are made again clean: no checked reference of before answers a record of the new
// game, and a new camera's flare puts new sprites in the new scene.
TEST_F(Flares, AfterAResetInsideAStretchTheFlareSceneIsMadeAgainClean) {
  node_->visible = 1;
  UpdateLensFlares();
  ASSERT_EQ(Sprites(), 2);
  EngineState3D& e = *gEngine3D;
  const RecordRef<SceneRecord> oldScene(e.lensFlareScene.Get());
  const RecordRef<InstanceRecord> oldProbe(e.lensFlareInstance.Get());
  const RecordRef<InstanceRecord> oldSprites[] = {node_->sprites[0], node_->sprites[1]};
  {
    DeferredFreesScope game;
    ScriptFreeInstance(&camera_->instance);
    ResetEngine3D();
    EXPECT_EQ(DeferredFreeCount(), 0u) << "the reset finished what was queued first";
    EXPECT_FALSE(oldScene || oldProbe || oldSprites[0] || oldSprites[1]);
    // The new game builds again.
    BuildScenes();
    node_->visible = 1;
    UpdateLensFlares();
    UpdateLensFlares();
  }
  EXPECT_FALSE(oldScene || oldProbe || oldSprites[0] || oldSprites[1]) << "a new record answers an old reference";
  ASSERT_EQ(Sprites(), 2);
  for (const RecordRef<InstanceRecord>& sprite : node_->sprites) {
    if (sprite) {
      EXPECT_EQ(sprite.Get()->scene, e.lensFlareScene.Get());
    }
  }
}

TEST_F(Flares, FlaresOffCountAsOccluded) {
  block_.textureOptions = 0;
  EXPECT_TRUE(FlareNodeOccluded(node_, camera_));
  block_.textureOptions = kTextureOptionLensFlares;
  EXPECT_FALSE(FlareNodeOccluded(node_, camera_)) << "nothing in the way";
  node_->screenX = 0x10001;
  camera_->cameraFlags |= kCameraFlaresBlocked;
  EXPECT_FALSE(FlareNodeOccluded(node_, camera_)) << "off the viewport";
  node_->screenX = 0x8000;
  EXPECT_TRUE(FlareNodeOccluded(node_, camera_));
}

// A collision model of the triangles given, in model units; null when it cannot be built.
using Triangle = std::array<std::array<float, 3>, 3>;
CollisionModel* BuildModel(const std::vector<Triangle>& triangles) {
  CollisionModel* model = NewCollisionModel();
  int32_t id = 0;
  for (const Triangle& t : triangles) CollisionModelAddTriangle(model, t[0].data(), t[1].data(), t[2].data(), id++);
  if (CollisionModelFinish(model) == kCollideDone) return model;
  FreeCollisionModel(model);
  return nullptr;
}

// Flat rectangles in the model's z = 0 plane, two triangles each.
void AddRectangle(std::vector<Triangle>* out, float x0, float x1, float y0, float y1) {
  out->push_back({{{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}}});
  out->push_back({{{x0, y0, 0}, {x1, y1, 0}, {x0, y1, 0}}});
}

// The flare is occluded by the models of the instances in its way, not by their bounding spheres:
// the occluder is a square frame (half-size 1.0 with a hole of half-size 0.5) facing the camera,
// and the probe a thin needle one unit along its forward axis, as the probe body is.
TEST_F(Flares, TheOccludersShapeHidesTheFlareNotItsSphere) {
  constexpr int32_t kFrameBody = 320;
  constexpr int32_t kFrameSize = 20000;
  block_.textureOptions = kTextureOptionLensFlares;
  camera_->fieldOfView = 0x4000;
  MatrixSetIdentity(&camera_->instance.worldMatrix);
  source_->world = FixedVector{0, 0, 100000, 0};
  node_->screenX = node_->screenY = 0x8000;

  BodyRecord* needle = bodies_.AddLevels(kLensFlareProbeBody, 100, 1, 2, 0);
  ASSERT_NE(needle, nullptr);
  constexpr float kThin = 0.001f;
  needle->collision = BuildModel({{{{-kThin, 0, 0}, {kThin, 0, 0}, {0, 0, 1}}}, {{{0, -kThin, 0}, {0, kThin, 0}, {0, 0, 1}}}});
  ASSERT_NE(needle->collision, nullptr);
  InstanceRecord* probe = gEngine3D->lensFlareInstance.Get();
  ASSERT_NE(probe, nullptr);
  ASSERT_TRUE(B3D_InstSetBody(probe, kLensFlareProbeBody));
  probe->flags |= kInstCollisionMade;

  BodyRecord* frame = bodies_.AddLevels(kFrameBody, 100, 1, 2, 0);
  ASSERT_NE(frame, nullptr);
  std::vector<Triangle> strips;
  AddRectangle(&strips, -1, 1, 0.5f, 1);
  AddRectangle(&strips, -1, 1, -1, -0.5f);
  AddRectangle(&strips, -1, -0.5f, -0.5f, 0.5f);
  AddRectangle(&strips, 0.5f, 1, -0.5f, 0.5f);
  frame->collision = BuildModel(strips);
  ASSERT_NE(frame->collision, nullptr);
  InstanceRecord* blocker = B3D_InstAlloc();
  ASSERT_TRUE(B3D_InstSetBody(blocker, kFrameBody));
  AddInstanceToScene(blocker, scene_);
  ASSERT_TRUE(B3D_InstSetSize(blocker, kFrameSize));
  ASSERT_EQ(B3D_InstGetTotalSize(blocker), kFrameSize);
  MatrixSetIdentity(&blocker->worldMatrix);
  blocker->flags |= kInstCollisionMade | kInstCameraCoordsDone;

  struct Case {
    const char* what;
    FixedVector at;
    bool occluded;
  };
  const Case kCases[] = {
      {"through the hole, inside the sphere", {0, 0, 50000, 0}, false},
      {"on the frame", {15000, 0, 50000, 0}, true},
      {"on the frame's corner, outside the sphere", {18000, 18000, 50000, 0}, true},
      {"beside the frame", {30000, 0, 50000, 0}, false},
      {"frame behind the camera", {15000, 0, -50000, 0}, false},
      {"frame behind the source", {15000, 0, 150000, 0}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    blocker->world = c.at;
    camera_->nearInstances[0] = nullptr;  // the occluders are collected again
    EXPECT_EQ(FlareNodeOccluded(node_, camera_), c.occluded);
  }
}

// The probe's body can be unloaded and read again while the probe lives; the next frame's
// lens-flare step makes the body's model again, or the probe would meet no occluder at all.
TEST_F(Flares, TheProbesModelIsMadeAgainWhenItsBodyIsReadAgain) {
  BodyRecord* needle = bodies_.AddLevels(kLensFlareProbeBody, 100, 1, 2, 0);
  ASSERT_NE(needle, nullptr);
  // A needle one unit (16384 vertex units) along z, two crossed slivers a thousandth as wide.
  BodyVertex vertices[5] = {};
  const int16_t points[5][3] = {{0, 0, 16384}, {-16, 0, 0}, {16, 0, 0}, {0, -16, 0}, {0, 16, 0}};
  for (int i = 0; i < 5; ++i) {
    vertices[i].x = points[i][0];
    vertices[i].y = points[i][1];
    vertices[i].z = points[i][2];
  }
  BodyTriangle triangles[2] = {{{1, 2, 0}, 0}, {{3, 4, 0}, 0}};
  BodyMesh* mesh = needle->meshes[0];
  mesh->vertexCount = 5;
  mesh->vertices = vertices;
  mesh->parts[0]->groups[0].triangles = triangles;
  InstanceRecord* probe = gEngine3D->lensFlareInstance.Get();
  ASSERT_NE(probe, nullptr);
  ASSERT_TRUE(B3D_InstSetBody(probe, kLensFlareProbeBody));
  EnsureLensFlareScene();
  ASSERT_NE(needle->collision, nullptr);
  EXPECT_TRUE(probe->flags & kInstCollisionMade);

  FreeCollisionModel(needle->collision);  // as a body read again has none
  needle->collision = nullptr;
  EnsureLensFlareScene();
  EXPECT_NE(needle->collision, nullptr);
  mesh->vertices = nullptr;
  mesh->parts[0]->groups[0].triangles = nullptr;
}

// ---------------------------------------------------------------------------------------------
// 3D text.

class Text : public ::testing::Test {
 protected:
  void TearDown() override {
    bodies_.Clear();
    ResetEngine3D();
  }
  void AddCharacterBodies() {
    for (int32_t body = 600; body <= 702; ++body) ASSERT_NE(bodies_.AddLevels(body, 100, 1, 2, 0), nullptr);
  }
  static std::vector<int32_t> Bodies(InstanceRecord* root) {
    std::vector<int32_t> out;
    for (InstanceRecord* c = InstFirstChild(root); c; c = InstNextSibling(c)) out.push_back(c->bodyId);
    return out;
  }
  EngineFixture engine_;
  CachedBodies bodies_;
};

TEST_F(Text, CharactersDecodeToTheirBodies) {
  AddCharacterBodies();
  struct Case {
    const char* text;
    std::vector<int32_t> bodies;
  };
  const Case kCases[] = {
      {"Ab", {600 + 'A' - 32, 600 + 'b' - 32}},
      {"\xC3\x84", {696}},                        // A with diaeresis
      {"\xC3\x9F\xC3\xBC", {702, 701}},
      {"\xE2\x82\xAC", {631}},                    // the euro sign is above 255: "?"
      {"a\xF0\x9F\x98\x80z", {600 + 'a' - 32}},   // a four-byte lead ends the text
      {"a\xC3", {600 + 'a' - 32}},                // a lone lead at the end ends it
      {"a\xE2\x82", {600 + 'a' - 32}},
      {"\x01~", {695, 600 + '~' - 32}},
      {"", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    InstanceRecord* root = CreateTextInstance(c.text, 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Bodies(root), c.bodies);
    FreeInstance(root);
  }
}

TEST_F(Text, ANullTextSpellsTheNullPointerWord) {
  AddCharacterBodies();
  InstanceRecord* root = CreateTextInstance(nullptr, 0);
  ASSERT_NE(root, nullptr);
  std::vector<int32_t> expected;
  for (const char* p = kTextNullPtr; *p; ++p) expected.push_back(600 + *p - 32);
  EXPECT_EQ(Bodies(root).size(), 14u);
  EXPECT_EQ(Bodies(root), expected);
  EXPECT_EQ(root->bodyId, 601);
  FreeInstance(root);
}

TEST_F(Text, AlignmentAndRows) {
  AddCharacterBodies();
  struct Case {
    uint32_t flags;
    int32_t firstX, lastX, y;
  };
  // Three characters, each two advances (1.0) wide, centred half an advance in.
  const Case kCases[] = {
      {0, 0x8000, 0x28000, -0x10000},
      {2, 0x8000 - 0x30000, -0x8000, -0x10000},  // the last ends at the origin
      {4 | 0x20, 0x8000 - 0x30000, -0x8000, 0},
      {0x40, 0x8000, 0x28000, 0x10000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.flags);
    InstanceRecord* root = CreateTextInstance("abc", c.flags);
    ASSERT_NE(root, nullptr);
    InstanceRecord* first = InstFirstChild(root);
    InstanceRecord* last = first;
    while (InstNextSibling(last)) last = InstNextSibling(last);
    EXPECT_EQ(first->position.x, c.firstX);
    EXPECT_EQ(last->position.x, c.lastX);
    EXPECT_EQ(first->position.y, c.y);
    EXPECT_TRUE(first->flags & kInstScaledWithParent);
    FreeInstance(root);
  }
}

// The layout takes each character's advance from the font's table, and the width that right
// alignment subtracts is the font's measure of the whole text: a wide "w" before an "a" still
// leaves the "a" ending at the origin.
TEST_F(Text, CharactersAreLaidOutByTheFontsAdvances) {
  AddCharacterBodies();
  const auto font = gText3DAdvances;
  gText3DAdvances['w'] = 0x10000;
  struct Case {
    uint32_t flags;
    int32_t wX, aX;
  };
  const Case kCases[] = {
      {0, 0x10000, 0x28000},
      {2, 0x10000 - 0x30000, -0x8000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.flags);
    InstanceRecord* root = CreateTextInstance("wa", c.flags);
    ASSERT_NE(root, nullptr);
    InstanceRecord* w = InstFirstChild(root);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(InstNextSibling(w), nullptr);
    EXPECT_EQ(w->position.x, c.wX);
    EXPECT_EQ(InstNextSibling(w)->position.x, c.aX);
    FreeInstance(root);
  }
  gText3DAdvances = font;
}

}  // namespace
