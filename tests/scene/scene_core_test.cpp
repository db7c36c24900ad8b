// The engine's lifecycle over an empty game folder, the body cache over tiny text bodies written
// here, and scene membership and the instance tree: where instances live, render data that
// follows enabled scenes, freeing with every link cleared (a freed scene's owner destroyed), and
// the refused cycle.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bodies/body_text_writer.h"
#include "core/hash_table.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "platform/gpu.h"
#include "platform/gpu_null.h"
#include "platform/heap.h"
#include "platform/huge_blocks.h"
#include "render/d3d_context.h"
#include "render/effect_cache.h"
#include "render/display_surface.h"
#include "render/draw_batches.h"
#include "render/surface_ops.h"
#include "render/image_records.h"
#include "render/material_table.h"
#include "render/pixel_formats.h"
#include "render/texture_table.h"
#include "render/records/camera_records.h"
#include "scene/body_cache.h"
#include "scene/body_text.h"
#include "scene/cut_keys.h"
#include "scene/effect_registry.h"
#include "scene/engine_lifecycle.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/instance_collision.h"
#include "scene/instance_tree.h"
#include "scene/lights.h"
#include "scene/pass_gathering.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "scene/take_instances.h"
#include "scene/take_records.h"
#include "scene/takes_jobs.h"
#include "script/engine.h"
#include "support/catalog_world.h"
#include "support/fake_effect.h"

namespace {

constexpr const char* kTinyBody = "BODIES: 1;\nPOINTS: 0;0;0; 10;0;0; 0;10;0; -1;-1;-1;\nPARTS: -1; 0;1;2; -1; -99; 0; -99; 0;";
constexpr const char* kNoPartsBody = "BODIES: 1;\nPOINTS: -1;-1;-1;\nPARTS: -99; 0;";
// Two material records, the second's texture named "hull": the renderer's material and texture
// tables.
constexpr const char* kMaterials =
    "2;\n0; 0; 0; 1;2;3; 4;5;6; 7;8;9; 0; 0; 0; 0; 64; 64; 0;0;0; 0; 0;0;0;0;0;0; base;\n"
    "0; 0; 0; 1;2;3; 4;5;6; 7;8;9; 1; 0; 0; 0; 64; 64; 0;0;0; 0; 0;0;0;0;0;0; hull;\n";

void ReturningFatal(uint32_t code, const char* file) { ADD_FAILURE() << "body reader ended " << code << " " << file; }

class SceneCore : public ::testing::Test {
 protected:
  void SetUp() override {
    SetBodyReaderFatal(ReturningFatal);
    startBytes_ = gMemCounters.currentBytes;
    ASSERT_NE(InitEngine3D(), nullptr);
  }
  void TearDown() override {
    ExitEngine3D();
    EXPECT_EQ(gEngine3D, nullptr);
    EXPECT_EQ(gMemCounters.currentBytes, startBytes_);
    SetBodyReaderFatal(nullptr);
  }
  void WriteBody(int id, const char* text) {
    char name[32];
    std::snprintf(name, sizeof name, "objects/v/%05d.pbd", id);  // the product's body folder format
    world_.WriteLoose(name, text);
  }
  EngineState3D& e() { return *gEngine3D; }

  CatalogWorld world_{3};
  uint64_t startBytes_ = 0;
};

int32_t Count(ListHead* list) {
  int32_t n = 0;
  for (ListNode* node = ListFirst(list); node; node = ListNext(node)) ++n;
  return n;
}

TEST_F(SceneCore, StartUpMakesTheWholeStateAndResetTwiceLeavesTheSameEmptyEngine) {
  EXPECT_EQ(ParticlePoolCount(), kParticlePoolSize);
  EXPECT_EQ(EnginePoolsReserved(), kEnginePoolCount);
  EXPECT_EQ(e().shadowAlpha, 200);
  EXPECT_EQ(e().gammaValue, 127);
  EXPECT_EQ(e().bodyDataFixedRows + kNameTableBlock, 12000);

  SceneRecord* scene = B3D_SceneAlloc();
  B3D_SceneEnable(scene);
  InstanceRecord* member = B3D_InstAlloc();
  AddInstanceToScene(member, scene);
  B3D_InstAddToInst(B3D_InstAlloc(), member);
  B3D_InstAlloc();  // loose
  e().shadowAlpha = 7;
  ResetEngine3D();
  const uint64_t afterFirst = gMemCounters.currentBytes;
  ResetEngine3D();
  EXPECT_EQ(gMemCounters.currentBytes, afterFirst);  // the second reset frees nothing
  EXPECT_EQ(Count(&e().scenes), 0);
  EXPECT_EQ(Count(&e().instances), 0);
  EXPECT_EQ(HashCount(e().handleTable), 0u);
  EXPECT_NE(e().bodyDataRows, nullptr);
  EXPECT_EQ(e().shadowAlpha, 200);
  EXPECT_EQ(ParticlePoolCount(), kParticlePoolSize);
}

TEST_F(SceneCore, ExitWithoutAnEngineDoesNothingAndAfterLoadedBodiesGivesEverythingBack) {
  WriteBody(7, kTinyBody);
  ASSERT_NE(LoadBody(7), nullptr);
  InstanceRecord* instance = B3D_InstAlloc();
  EXPECT_TRUE(B3D_InstSetBody(instance, 7));
  ExitEngine3D();
  ExitEngine3D();  // no engine: nothing happens
  EXPECT_EQ(gMemCounters.currentBytes, startBytes_);
  ASSERT_NE(InitEngine3D(), nullptr);
}

// A device reset reaches the effects and, with an environment map, has the map drawn anew.
TEST_F(SceneCore, DeviceResetResetsTheEffectsAndRedrawsAnEnvironmentMap) {
  std::vector<std::string> calls;
  FakeEffect effect("e", &calls);
  EffectObject object{{&effect, nullptr}, nullptr};
  RegisterEffect("lit")->effect = &object;
  DeviceRecord record{};
  Direct3DContext context{};
  context.device = &record;
  Direct3DContext* saved = gDirect3D;
  gDirect3D = &context;
  for (uint8_t environmentMap : {0, 1}) {
    record.environmentMap = environmentMap;
    e().engineFlags |= kEngineEnvRefreshed;
    SceneOnDeviceReset();
    EXPECT_EQ((e().engineFlags & kEngineEnvRefreshed) != 0, environmentMap == 0);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"e: reset", "e: reset"}));
  gDirect3D = saved;
  FindEffectByName("lit")->effect = nullptr;  // the object is the test's own
}

// An instance that scripts draw into gives back its render texture, its two pixel copies and the
// record when it leaves its scene and when it is freed outside any scene; the video-memory and
// device-texture counts drop with it.
TEST_F(SceneCore, AnInstanceGivesBackItsRenderTextureWhenItLeavesItsSceneOrIsFreed) {
  GpuSetBackend(kGpuBackendNull);
  GpuSystem* system = GpuCreateSystem(kGpuSdkVersion);
  ASSERT_NE(system, nullptr);
  GpuPresentParameters parameters{};
  parameters.backBufferWidth = parameters.backBufferHeight = 16;
  parameters.backBufferFormat = kGpuFmtX8R8G8B8;
  parameters.backBufferCount = 1;
  parameters.windowed = 1;
  GpuDevice* device = nullptr;
  ASSERT_EQ(system->CreateDevice(0, kGpuDevTypeHal, nullptr, kGpuCreateHardwareVertexProcessing, &parameters, &device),
            kGpuOk);
  Direct3DContext context{};
  Direct3DContext* saved = gDirect3D;
  gDirect3D = &context;
  const int32_t textures = gDeviceTextureCount;
  GpuTexture* texture = nullptr;
  const auto give = [&](InstanceRecord* instance) {
    ASSERT_EQ(device->CreateTexture(32, 32, 1, 0, kGpuFmtA8R8G8B8, kGpuPoolDefault, &texture), kGpuOk);
    texture->AddRef();  // the test's own, to see the record's go
    constexpr uint32_t kFlags = MemCategoryFlags(kMemCatMaterial);
    auto* record = static_cast<RenderTextureRecord*>(MemAlloc(sizeof(RenderTextureRecord), kFlags));
    *record = RenderTextureRecord{texture, 4096, {MemAlloc(4096, kFlags), MemAlloc(1024, kFlags)}, {4096, 1024}};
    instance->renderTexture = record;
    context.videoMemoryBytes += 4096;
    ++gDeviceTextureCount;
  };
  for (const bool inScene : {true, false}) {
    SCOPED_TRACE(inScene ? "leaving its scene" : "freed outside any scene");
    InstanceRecord* instance = B3D_InstAlloc();
    SceneRecord* scene = B3D_SceneAlloc();
    B3D_SceneEnable(scene);
    if (inScene) AddInstanceToScene(instance, scene);
    const uint64_t withoutTexture = gMemCounters.currentBytes;
    give(instance);
    if (inScene) {
      RemoveInstanceFromScene(instance, scene);
      EXPECT_EQ(instance->renderTexture, nullptr);
      EXPECT_EQ(gMemCounters.currentBytes, withoutTexture) << "the copies and the record are freed";
      FreeInstance(instance);
    } else {
      FreeInstance(instance);
    }
    EXPECT_EQ(texture->Release(), 0u) << "the record's reference went with it";
    EXPECT_EQ(context.videoMemoryBytes, 0u);
    EXPECT_EQ(gDeviceTextureCount, textures);
  }
  EXPECT_TRUE(ReleaseTexture(nullptr));
  gDirect3D = saved;
  device->Release();
  system->Release();
  GpuSetBackend(kGpuBackendOpenGl);
}

TEST_F(SceneCore, AFailedParticleAllocationLeavesThePoolOneShort) {
  FreeParticlePools();
  EXPECT_EQ(ParticlePoolCount(), 0);
  OsFailNextHeapRequests(4);  // both tries of the first record, each with the allocator's retry
  FillParticlePool(&e());
  EXPECT_EQ(OsPendingHeapFailures(), 0);
  EXPECT_EQ(ParticlePoolCount(), kParticlePoolSize - 1);
}

TEST_F(SceneCore, FreeAllInstancesForLoadFreesOnlyRestoredInstancesNothingLinked) {
  struct Case {
    uint32_t flags2;
    bool kept;
  };
  const Case kCases[] = {{0x100 | 0x80, true}, {0x100, false}, {0, true}};
  for (const Case& c : kCases) {
    InstanceRecord* instance = B3D_InstAlloc();
    InstanceRecord* child = B3D_InstAlloc();
    B3D_InstAddToInst(child, instance);
    instance->flags2 = c.flags2;
    const uint32_t handle = instance->handle;
    const uint32_t childHandle = child->handle;
    FreeAllInstancesForLoad();
    EXPECT_EQ(GetInstanceByHandle(handle) != nullptr, c.kept) << c.flags2;
    EXPECT_EQ(GetInstanceByHandle(childHandle) != nullptr, c.kept) << c.flags2;
    if (c.kept) {
      EXPECT_EQ(instance->flags2 & 0x180u, 0u);
      FreeInstance(instance);
    }
  }
}

TEST_F(SceneCore, BodyIdsMapToRowsAndMissingBodiesAreLookedForOnce) {
  struct Case {
    int32_t id;
    int32_t row;
  };
  const Case kCases[] = {{5, 5},         {999, 999},     {1000, -1},      {8999, -1},
                         {9000, 0},      {10000, 1000},  {19999, 10999},  {20000, 11000}};
  for (const Case& c : kCases) EXPECT_EQ(BodyIdToRow(c.id, kBodyDataFixedRows), c.row) << c.id;

  EXPECT_EQ(LoadBody(-1), nullptr);
  EXPECT_EQ(LoadBody(42), nullptr);
  WriteBody(42, kTinyBody);  // too late: the row is marked missing
  EXPECT_EQ(LoadBody(42), nullptr);
  EXPECT_FALSE(IsBodyAvailable(42));
  EXPECT_TRUE(IsBodyAvailable(100000));

  WriteBody(43, kNoPartsBody);
  EXPECT_EQ(LoadBody(43), nullptr);
  EXPECT_NE(BodyDataIsLoaded(43), 0);

  WriteBody(44, kTinyBody);
  BodyRecord* body = LoadBody(44);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(LoadBody(44), body);  // a hit
  EXPECT_TRUE(IsBodyAvailable(44));
}

TEST_F(SceneCore, SweepsFreeOnlyWhatTheyMay) {
  SystemBlock* system = world_.block();
  WriteBody(3, kTinyBody);
  WriteBody(1000, kTinyBody);
  WriteBody(100001, kTinyBody);
  BodyRecord* idle = LoadBody(3);
  ASSERT_NE(idle, nullptr);
  ASSERT_NE(LoadBody(1000), nullptr);
  ASSERT_NE(LoadBody(100001), nullptr);
  system->gameTime = 50;
  BodyCacheTick();  // lastUse 0 everywhere
  EXPECT_EQ(Count(&e().loadedBodies), 3);
  B3D_FindBody(100001)->lastUse = 1;
  BodyCacheTick();  // a cut's body stays
  EXPECT_EQ(Count(&e().loadedBodies), 3);

  // With enough memory the bodies stay; the settings' low-memory counter starts again.
  system->physicalMemoryMB = 1200;
  system->qualityReduction = 3;
  FreeUnusedBodies(false);
  EXPECT_EQ(Count(&e().loadedBodies), 3);
  EXPECT_EQ(system->qualityReduction, 0u);

  FreeBodiesNotInUse();  // body 1000 has no row and stays; body 3 is unused
  EXPECT_EQ(B3D_FindBody(3), nullptr);
  EXPECT_NE(B3D_FindBody(1000), nullptr);
  FreeBodyRenderData();
  EXPECT_NE(LoadBody(1000), nullptr);  // still whole after its render data went
}

// Two cubes that overlap keep colliding after a sweep freed their body: the tests load it again
// and make its model anew, for a model made from the body's faces and for a stand-in shape alike.
TEST_F(SceneCore, InstancesWhoseBodyWasSweptStillCollide) {
  WriteBody(3, bodytool::CubeBodyText().c_str());
  InstanceRecord* a = B3D_InstAlloc();
  InstanceRecord* b = B3D_InstAlloc();
  InstanceRecord* bolt = B3D_InstAlloc();
  for (InstanceRecord* i : {a, b, bolt}) {
    ASSERT_TRUE(B3D_InstSetBody(i, 3));
    i->size = 1000;
    i->worldMatrix = i->matrix;
  }
  B3D_InstMakeRapidBox(a, 0);
  B3D_InstMakeRapidBox(b, 0);
  InstMakeOctahedronCollision(bolt, kFixedOne, kFixedOne, kFixedOne);
  a->world = {0, 0, 0, 0};
  b->world = {10, 0, 0, 0};  // the cube reaches 100 / 16384 of the size, about 6 units, from its centre
  bolt->world = {0, 0, 0, 0};
  struct Case {
    const char* what;
    InstanceRecord* mover;
  };
  for (const Case& c : {Case{"faces", a}, Case{"stand-in", bolt}}) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(InstCollideWith(c.mover, b, 0, 0), 1) << "before the sweep";
    FreeUnusedBodies(true);
    ASSERT_EQ(B3D_FindBody(3), nullptr) << "swept";
    EXPECT_EQ(InstCollideWith(c.mover, b, 0, 0), 1) << "after the sweep";
    FreeUnusedBodies(true);
    EXPECT_TRUE(InstCollide(c.mover, b, 2 * kFixedOne, 0)) << "the body test after the sweep";
  }
  for (InstanceRecord* i : {a, b, bolt}) FreeInstance(i);
}

TEST_F(SceneCore, ExitGivesBackTheRenderersMaterialAndTextureTables) {
  world_.WriteLoose("types/Materials.txt", kMaterials);
  EXPECT_EQ(LoadSkinsAndIconData(), 0);  // no device, but the tables are read
  ASSERT_NE(gMaterialTable, nullptr);
  ASSERT_NE(gTextureTable, nullptr);
  ExitEngine3D();
  EXPECT_EQ(gMaterialTable, nullptr);
  EXPECT_EQ(gTextureTable, nullptr);
  EXPECT_EQ(gMemCounters.currentBytes, startBytes_);
  ASSERT_NE(InitEngine3D(), nullptr);
}

TEST_F(SceneCore, TheKeyPoolsUseTheRangesStartUpReservedAndExitGivesThemBack) {
  uint8_t* reserved[kKeyPoolCount] = {};
  for (int i = 0; i < kKeyPoolCount; ++i) {
    reserved[i] = gKeyPools[i].records;
    EXPECT_NE(reserved[i], nullptr) << i;
  }
  AllocKeys();  // a cut read starts in the reserved ranges
  for (int i = 0; i < kKeyPoolCount; ++i) EXPECT_EQ(gKeyPools[i].records, reserved[i]) << i;
  ExitEngine3D();
  EXPECT_EQ(KeyPoolsReserved(), 0);
  EXPECT_EQ(EnginePoolsReserved(), 0);
  EXPECT_EQ(gMemCounters.currentBytes, startBytes_);
  ASSERT_NE(InitEngine3D(), nullptr);
  EXPECT_EQ(EnginePoolsReserved(), kEnginePoolCount);
}

int gConvertedBodies = 0;

TEST_F(SceneCore, AConvertedBodyIsWrittenToTheConversionFolderAndTheMoviesAreServicedOnce) {
  const BodyConvertedHook previous = GetBodyConvertedHook();
  gConvertedBodies = 0;
  SetBodyConvertedHook([] { ++gConvertedBodies; });
  world_.block()->modeFlags |= kModeConvertBodies;
  std::filesystem::create_directories(world_.dir().File("vc"));
  WriteBody(7, kTinyBody);
  ASSERT_NE(LoadBody(7), nullptr);
  EXPECT_EQ(gConvertedBodies, 1);
  ASSERT_NE(LoadBody(7), nullptr);  // a cache hit converts nothing
  EXPECT_EQ(gConvertedBodies, 1);
  world_.block()->modeFlags &= ~kModeConvertBodies;
  SetBodyConvertedHook(previous);
  // The product's folder for converted bodies, not among the files the game reads.
  EXPECT_EQ(world_.dir().Read("vc/00007.bob").substr(0, 4), "BOB1");
  EXPECT_FALSE(std::filesystem::exists(world_.dir().File("objects/v/00007.bob")));

  // Put in place of its text file, the body comes back from the binary one.
  std::filesystem::rename(world_.dir().File("vc/00007.bob"), world_.dir().File("objects/v/00007.bob"));
  ASSERT_TRUE(std::filesystem::remove(world_.dir().File("objects/v/00007.pbd")));
  FreeUnusedBodies(true);
  e().engineFlags |= kEngineNoteFileNames;
  ASSERT_NE(LoadBody(7), nullptr);
  EXPECT_NE(HashGet(e().pbbNameTable, 7), 0u);
}

TEST_F(SceneCore, BodyRenderDataGoesWithTheMaterialsEffectListsAndTheBodyStays) {
  world_.WriteLoose("types/Materials.txt", kMaterials);
  LoadSkinsAndIconData();
  WriteBody(2, bodytool::TwoPartBodyText().c_str());
  BodyRecord* skiff = LoadBody(2);
  ASSERT_NE(skiff, nullptr);
  ASSERT_EQ(skiff->materialCount, 2);
  ASSERT_NE(skiff->materials[0].params, nullptr);
  const uint64_t withLists = gMemCounters.currentBytes;
  FreeBodyRenderData();
  for (int32_t i = 0; i < skiff->materialCount; ++i) EXPECT_EQ(skiff->materials[i].params, nullptr) << i;
  EXPECT_LT(gMemCounters.currentBytes, withLists);
  EXPECT_EQ(LoadBody(2), skiff);
}

TEST_F(SceneCore, FreeingABodyWithMaterialsDropsEveryScenesBatchRecordOfIt) {
  world_.WriteLoose("types/Materials.txt", kMaterials);
  LoadSkinsAndIconData();
  WriteBody(2, bodytool::TwoPartBodyText().c_str());
  ASSERT_NE(LoadBody(2), nullptr);
  SceneRecord* scenes[2] = {B3D_SceneAlloc(), B3D_SceneAlloc()};
  for (SceneRecord* scene : scenes) {
    scene->flags |= kSceneEnabled;
    CameraRecord* camera = B3D_CameraAlloc();
    B3D_CameraAddToScene(camera, scene);
    InstanceRecord* member = B3D_InstAlloc();
    ASSERT_TRUE(B3D_InstSetBody(member, 2));
    AddInstanceToScene(member, scene);
    member->flags |= kInstVisible;
    member->flags2 |= kInst2BatchCandidate;
    RenderScenePass(scene, camera, 0, 0);
    ASSERT_NE(SceneRenderEntryFind(scene, 2), nullptr);
  }
  FreeUnusedBodies(true);
  for (SceneRecord* scene : scenes) {
    EXPECT_EQ(SceneRenderEntryFind(scene, 2), nullptr);
    EXPECT_EQ(Count(&scene->renderEntries), 0);
  }
}

DisplaySurface* PlainImageLoader(const char*, uint32_t) { return CreateImageHandle(32, 4, 4, kSurfaceNoDevice); }

TEST_F(SceneCore, FreeingAllBodiesAlsoFreesTheTexturesNothingHolds) {
  world_.WriteLoose("types/Materials.txt", kMaterials);
  LoadSkinsAndIconData();
  world_.block()->d3dFlags |= 0x100;  // textures on
  PixelFormatDesc opaque{};
  opaque.kind = kFormatKindBits;
  opaque.bitsPerPixel = 32;
  gOpaqueFormatKey = 0;
  gTransparentFormatKey = -1;
  StorePixelFormatDesc(1, opaque);
  SetImageFileLoader(PlainImageLoader);
  ASSERT_NE(GetTextureHandle(1), nullptr);
  FreeUnusedBodies(true);
  EXPECT_EQ(gTextureTable[1].image, nullptr);
  SetImageFileLoader(nullptr);
  ClearPixelFormatTable();
}

TEST_F(SceneCore, MembershipFollowsTheRootAndRenderDataFollowsEnabledScenes) {
  SceneRecord* scene = B3D_SceneAlloc();
  B3D_SceneEnable(scene);
  InstanceRecord* parent = B3D_InstAlloc();
  InstanceRecord* child = B3D_InstAlloc();
  InstanceRecord* grandchild = B3D_InstAlloc();
  B3D_InstAddToInst(grandchild, child);
  B3D_InstAddToInst(child, parent);
  AddInstanceToScene(parent, scene);
  EXPECT_EQ(grandchild->scene, scene);
  EXPECT_NE(grandchild->flags & kInstRenderReady, 0u);

  // A child added to a scene becomes its root.
  parent->subtreeSize = 55;
  AddInstanceToScene(child, scene);
  EXPECT_EQ(child->parent, nullptr);
  EXPECT_EQ(parent->subtreeSize, -1);  // the old parent measures again
  EXPECT_EQ(Count(&scene->members), 2);
  EXPECT_EQ(grandchild->scene, scene);

  // Attaching under a parent in an enabled scene makes render data ready at once.
  InstanceRecord* late = B3D_InstAlloc();
  EXPECT_EQ(late->flags & kInstRenderReady, 0u);
  EXPECT_TRUE(B3D_InstAddToInst(late, parent));
  EXPECT_NE(late->flags & kInstRenderReady, 0u);

  // Disable-all then enable-all rebuilds the same ready set.
  B3D_DisableAllObjects3D();
  EXPECT_EQ(late->flags & kInstRenderReady, 0u);
  EXPECT_NE(scene->flags & kSceneEnabled, 0u);
  B3D_EnableAllObjects3D();
  for (InstanceRecord* i : {parent, child, grandchild, late}) EXPECT_NE(i->flags & kInstRenderReady, 0u);

  // Clearing frees nothing and sends the members back to the engine list.
  const uint32_t handles = HashCount(e().handleTable);
  B3D_SceneClear(scene);
  EXPECT_EQ(HashCount(e().handleTable), handles);
  EXPECT_EQ(Count(&scene->members), 0);
  EXPECT_EQ(Count(&e().instances), 2);
  EXPECT_EQ(late->scene, nullptr);
  EXPECT_EQ(grandchild->scene, nullptr);
  B3D_SceneFree(scene);
}

TEST_F(SceneCore, AttachingUnderItselfOrADescendantIsRefused) {
  InstanceRecord* a = B3D_InstAlloc();
  InstanceRecord* b = B3D_InstAlloc();
  InstanceRecord* c = B3D_InstAlloc();
  ASSERT_TRUE(B3D_InstAddToInst(b, a));
  ASSERT_TRUE(B3D_InstAddToInst(c, b));
  EXPECT_FALSE(B3D_InstAddToInst(a, a));
  EXPECT_FALSE(B3D_InstAddToInst(a, c));
  EXPECT_EQ(a->parent, nullptr);
  EXPECT_EQ(c->parent, b);
  FreeInstance(a);
  EXPECT_EQ(HashCount(e().handleTable), 0u);
}

TEST_F(SceneCore, ChildrenAreFreedByMaskAsTheInvertFlagSays) {
  struct Case {
    uint16_t childMask;
    int32_t invert;
    bool freed;
  };
  const Case kCases[] = {{0x1, 0, true}, {0x2, 0, false}, {0x1, 1, false}, {0x2, 1, true}};
  for (const Case& c : kCases) {
    InstanceRecord* parent = B3D_InstAlloc();
    InstanceRecord* child = B3D_InstAlloc();
    child->collisionMask = c.childMask;
    B3D_InstAddToInst(child, parent);
    InstFreeChildrenByMask(parent, 0x1, c.invert);
    EXPECT_EQ(ListFirst(&parent->children) == nullptr, c.freed) << c.childMask << " " << c.invert;
    FreeInstance(parent);
  }
}

InstanceRecord* gHookSaw = nullptr;
void RememberFreed(InstanceRecord* instance) { gHookSaw = instance; }

TEST_F(SceneCore, AFreedInstanceLeavesNoLinkBehind) {
  SceneRecord* scene = B3D_SceneAlloc();
  CameraRecord* camera = B3D_CameraAlloc();
  B3D_CameraAddToScene(camera, scene);
  InstanceRecord* instance = B3D_InstAlloc();
  AddInstanceToScene(instance, scene);
  auto* node = EngineAllocRecord<CameraNode>(kCameraNodeNominalBytes);
  node->key = instance;
  instance->flags3 |= kInst3CameraNamed;  // as the flare pass marks the instances it notes
  ListAddTail(&camera->nodes, &node->node);
  e().frameWord = instance;
  e().lensFlareInstance = instance;
  SetFreedInstanceHook(RememberFreed);
  FreeInstance(instance);
  SetFreedInstanceHook(nullptr);
  EXPECT_EQ(gHookSaw, instance);
  EXPECT_EQ(e().frameWord.Get(), nullptr);
  EXPECT_EQ(e().lensFlareInstance.Get(), nullptr);
  EXPECT_EQ(ListFirst(&camera->nodes), nullptr);
  B3D_SceneFree(scene);
}

int gLowMemoryCalls = 0;

// Instances and lights are counted at their record's nominal size in the engine's category, come
// zeroed even over a freed record's dirt, get the low-memory hook's one retry when refused and
// fail cleanly, counting nothing, when refused twice.
TEST_F(SceneCore, InstanceRecordsAreCountedZeroedAndRetriedOnceWhenRefused) {
  struct Case {
    const char* what;
    InstanceRecord* (*alloc)();
  };
  const Case kCases[] = {{"instance", B3D_InstAlloc}, {"light", B3D_LightAlloc}};
  SetLowMemoryHook([] { ++gLowMemoryCalls; });
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FreeInstance(c.alloc());  // the handle table's own first blocks are not the record's
    const uint64_t bytes = gMemCounters.currentBytes;
    const uint64_t engineBytes = gMemCounters.categoryBytes[kMemCatEngine3D];
    const uint32_t count = gMemCounters.allocationCount;
    InstanceRecord* first = c.alloc();
    ASSERT_NE(first, nullptr);
    // Besides the record, the handle table counts its entry in a category of its own.
    EXPECT_EQ(gMemCounters.categoryBytes[kMemCatEngine3D] - engineBytes, kInstanceRecordNominalBytes);
    EXPECT_GE(gMemCounters.currentBytes - bytes, kInstanceRecordNominalBytes);
    EXPECT_EQ(gMemCounters.allocationCount - count, 2u);
    EXPECT_EQ(GetInstanceByHandle(first->handle), first);
    first->word26 = 0xA5A5A5A5;
    first->flags2 = 0xFFFF;
    FreeInstance(first);
    EXPECT_EQ(gMemCounters.currentBytes, bytes);
    EXPECT_EQ(gMemCounters.categoryBytes[kMemCatEngine3D], engineBytes);

    InstanceRecord* again = c.alloc();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->word26, 0u) << "a record comes zeroed";
    FreeInstance(again);

    gLowMemoryCalls = 0;
    OsFailNextHeapRequests(1);
    InstanceRecord* retried = c.alloc();
    EXPECT_NE(retried, nullptr) << "the retry after the hook";
    EXPECT_EQ(gLowMemoryCalls, 1);
    FreeInstance(retried);
    OsFailNextHeapRequests(2);
    EXPECT_EQ(c.alloc(), nullptr);
    EXPECT_EQ(OsPendingHeapFailures(), 0);
    EXPECT_EQ(gMemCounters.currentBytes, bytes) << "a refused record counts nothing";
  }
  SetLowMemoryHook(nullptr);
}

// The universe walks its objects' instances every frame in the order they were made: instances
// made in a row lie side by side, or each step of the walk waits on memory of its own. Under the
// address sanitizer they are the heap's own blocks, so its leak checker sees a lost one.
TEST_F(SceneCore, InstancesMadeInARowLieSideBySide) {
  if (!OsRecordBlocksSideBySide()) GTEST_SKIP() << "heap blocks under the address sanitizer";
  constexpr int kInstances = 64;
  std::vector<InstanceRecord*> made;
  // Each named as it is made, as the body loader names them: the names must not come between.
  for (int k = 0; k < kInstances; ++k) {
    made.push_back(k % 2 ? B3D_LightAlloc() : B3D_InstAlloc());
    made.back()->name = DuplicateString("an instance named after its body");
  }
  int apart = 0;  // a new region may start once among them
  for (int k = 1; k < kInstances; ++k) {
    const auto* a = reinterpret_cast<const char*>(made[k - 1]);
    const auto* b = reinterpret_cast<const char*>(made[k]);
    if (b < a + sizeof(InstanceRecord) || b >= a + sizeof(InstanceRecord) + 16) ++apart;
  }
  EXPECT_LE(apart, 1);
  for (InstanceRecord* instance : made) FreeInstance(instance);
}

// An owning object that notes each destroy and what the scene still held of it then.
struct NotingOwner : SceneOwner {
  int32_t destroyed = 0;
  SceneRecord* scene = nullptr;
  bool stillHeld = false;
};
void NoteDestroy(SceneOwner* owner, SceneRecord* scene) {
  auto* noting = static_cast<NotingOwner*>(owner);
  ++noting->destroyed;
  noting->scene = scene;
  noting->stillHeld = scene->frameObject != nullptr;
}

TEST_F(SceneCore, AFreedSceneDestroysItsOwnerOnceAndNoTakeKeepsIt) {
  NotingOwner owner;
  owner.endFrame = nullptr;
  owner.destroy = NoteDestroy;
  SceneRecord* scene = B3D_SceneAlloc();
  scene->frameObject = &owner;
  TakeRecord* take = TakeAlloc();
  take->scene = scene;
  B3D_SceneFree(scene);
  EXPECT_EQ(owner.destroyed, 1);
  EXPECT_EQ(owner.scene, scene);
  EXPECT_FALSE(owner.stillHeld);
  EXPECT_EQ(take->scene.Get(), nullptr);
  // An owner without a destroy operation, and a scene without an owner, free as before.
  NotingOwner frameOnly;
  frameOnly.endFrame = nullptr;
  frameOnly.destroy = nullptr;
  SceneRecord* other = B3D_SceneAlloc();
  other->frameObject = &frameOnly;
  B3D_SceneFree(other);
  B3D_SceneFree(B3D_SceneAlloc());
  EXPECT_EQ(frameOnly.destroyed, 0);
  J3D_TakeFree(take);
}

std::vector<std::pair<uint32_t, int32_t>>* gOwnerWakes = nullptr;
int32_t RecordOwnerWake(uint32_t cookie, int32_t value) {
  gOwnerWakes->push_back({cookie, value});
  return 0;
}

// A script engine whose module row 5 records every integer wake; put back as it was at the end.
class OwnerWakes {
 public:
  OwnerWakes() : previous_(gScriptEngine) {
    EXPECT_TRUE(InitEngineContext(&script_));
    script_.scriptName = story_;
    script_.modules[kRow].resumeInt = RecordOwnerWake;
    gOwnerWakes = &wakes;
  }
  ~OwnerWakes() {
    gOwnerWakes = nullptr;
    script_.scriptName = nullptr;
    FreeEngineTables(&script_);
    gScriptEngine = previous_;
  }
  static constexpr int32_t kRow = 5;
  void SetStoryLoaded(bool loaded) { script_.scriptName = loaded ? story_ : nullptr; }
  std::vector<std::pair<uint32_t, int32_t>> wakes;

 private:
  ScriptEngine* previous_;
  ScriptEngine script_{};
  char story_[6] = "story";
};

InstanceRecord* OwnedInstance(uint32_t jobFlags, int32_t module, int32_t token) {
  InstanceRecord* instance = B3D_InstAlloc();
  instance->jobFlags = jobFlags;
  instance->waitModule = module;
  instance->waitToken = token;
  return instance;
}

TEST_F(SceneCore, AFreedInstanceWakesTheTaskWaitingOnItOnceWithTwo) {
  struct Case {
    const char* name;
    uint32_t jobFlags;
    int32_t module;
    bool storyLoaded;
    bool callback;
    bool woken;
  };
  const Case kCases[] = {
      {"waiting", kJobTaskWaits | kJobPlaying, OwnerWakes::kRow, true, true, true},
      {"nobody waits", kJobPlaying, OwnerWakes::kRow, true, true, false},
      {"no story loaded", kJobTaskWaits, OwnerWakes::kRow, false, true, false},
      {"row without a callback", kJobTaskWaits, OwnerWakes::kRow + 1, true, true, false},
      {"module index 32", kJobTaskWaits, 32, true, true, false},
      {"negative module index", kJobTaskWaits, -1, true, true, false},
  };
  OwnerWakes owner;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    owner.wakes.clear();
    owner.SetStoryLoaded(c.storyLoaded);
    FreeInstance(OwnedInstance(c.jobFlags, c.module, 77));
    if (c.woken) {
      ASSERT_EQ(owner.wakes.size(), 1u);
      EXPECT_EQ(owner.wakes[0], std::make_pair(77u, 2));
    } else {
      EXPECT_TRUE(owner.wakes.empty());
    }
  }
}

TEST_F(SceneCore, EveryWaitingInstanceOfAFreedTreeWakesItsTaskExactlyOnce) {
  OwnerWakes owner;
  const int32_t row = OwnerWakes::kRow;

  // Parent before child, as the parent's wake comes before its children are freed; a reset that
  // frees the scene wakes each once, and the next reset finds nobody left to wake.
  SceneRecord* scene = B3D_SceneAlloc();
  InstanceRecord* parent = OwnedInstance(kJobTaskWaits, row, 10);
  AddInstanceToScene(parent, scene);
  B3D_InstAddToInst(OwnedInstance(kJobTaskWaits, row, 11), parent);
  OwnedInstance(kJobTaskWaits, row, 12);  // loose, in the engine list
  ResetEngine3D();
  const std::vector<std::pair<uint32_t, int32_t>> expected = {{10u, 2}, {11u, 2}, {12u, 2}};
  EXPECT_EQ(owner.wakes, expected);
  owner.wakes.clear();
  ResetEngine3D();
  EXPECT_TRUE(owner.wakes.empty());

  // A wait that already ended (the job was stopped) is not answered a second time when freed.
  InstanceRecord* stopped = OwnedInstance(kJobTaskWaits | kJobPlaying, row, 13);
  J3D_JobStop(stopped);
  FreeInstance(stopped);
  ASSERT_EQ(owner.wakes.size(), 1u);
  EXPECT_EQ(owner.wakes[0].first, 13u);
  EXPECT_NE(owner.wakes[0].second, 2);
}

}  // namespace
