// Particle and instanced drawing on the null device with the demo's own "particles" and
// "effects" files in a temporary game folder: the blend states of each group (a group without a
// blend flag keeps the one before), no drawing without vertex programs, the triangle counts of
// instanced geometry, the effect and technique a batch chooses, and a failed stream binding that
// leaves no effect begun; and the shipped programs build on the OpenGL device.
#include "render/particle_drawing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "platform/gpu_effect.h"
#include "platform/gpu_null.h"
#include "render/draw_batches.h"
#include "render/effect_cache.h"
#include "render/material_table.h"
#include "render/pixel_formats.h"
#include "render/quality_stats.h"
#include "render/render_matrices.h"
#include "scene/body_cache.h"
#include "render/records/body_records.h"
#include "render/records/camera_records.h"
#include "scene/effect_registry.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "render/records/particle_records.h"
#include "scene/pass_gathering.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "scene/scene_small_ops.h"
#include "support/cached_bodies.h"
#include "support/catalog_world.h"
#include "support/engine_fixture.h"
#include "support/gpu_fixture.h"
#include "support/render_world.h"

namespace {

// Reads a shipped effect from the source tree whole; SetUp writes the text into the temporary game
// folder, so the drawing loads the same bytes as the demo.
std::string ShippedEffect(const char* name) {
  std::ifstream in(std::filesystem::path(KORVANE_SOURCE_DIR) / "data/demo/shaders" / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An effect of the test's own with one technique, OWN, used to show a batch choosing its
// material's named effect over the default one.
const char kOwnEffect[] = R"(param float4x4 g_mViewProjection
technique OWN
pass P
vertex
layout(location = GPU_ATTR_POSITION) in vec3 inPosition;
void main() { gl_Position = vec4(inPosition, 1.0) * g_mViewProjection; }
end
fragment
void main() { gpu_FragColor = vec4(1.0); }
end
)";

constexpr int kMaterials = 6;

class ParticleDrawing : public RenderWorld {
 protected:
  // The shipped effects go where the drawing loads them, under shader/3_0; the global material
  // table is swapped for a zeroed local one of kMaterials entries, the old one kept for TearDown,
  // and the null device's log is cleared last so each test starts with an empty log.
  void SetUp() override {
    RenderWorld::SetUp();
    gSystem = world_.block();
    world_.WriteLoose("shader/3_0/particles.fb", ShippedEffect("particles.fb"));
    world_.WriteLoose("shader/3_0/effects.fb", ShippedEffect("effects.fb"));
    world_.WriteLoose("shader/3_0/own.fb", kOwnEffect);
    adapter_.behaviorFlags = kGpuCreateHardwareVertexProcessing;
    record_.adapter = &adapter_;
    // Mode 1 is where every test starts; two tests switch it to 0 and 2 after building the batch.
    record_.vertexProcessingMode = 1;
    ASSERT_TRUE(CreateVertexDeclarations());
    std::memset(table_, 0, sizeof table_);
    savedTable_ = gMaterialTable;
    savedCount_ = gMaterialCount;
    gMaterialTable = table_;
    gMaterialCount = kMaterials;
    scene_.systemScale = 0.01f;
    MatrixSetIdentity(&camera_.instance.worldMatrix);
    GpuNullClearLog();
  }
  // Undoes SetUp: frees the batch, the draw object's buffers and the loaded effects before the
  // vertex declarations, then puts the saved material table and count back.
  void TearDown() override {
    SceneBatchRelease(&scene_);
    VbRecRelease(&node_);
    FreeEffectRegistry();
    ReleaseVertexDeclarations();
    gMaterialTable = savedTable_;
    gMaterialCount = savedCount_;
    RenderWorld::TearDown();
  }

  // Particles live in a deque because each is linked into the engine's active list by its node's
  // address, and emplace_back on a deque never moves existing elements; the record is zeroed first
  // and given its material in appearance[0].
  void AddParticle(int32_t material) {
    ParticleRecord& p = particles_.emplace_back();
    std::memset(&p, 0, sizeof p);
    p.scene = &scene_;
    p.appearance[0] = material;
    MatrixSetIdentity(&p.orientation);
    ListAddTail(&engine_.engine().activeParticles, &p.node);
  }

  // A draw object with `filled` vertices in its buffers.
  void FillDrawObject(uint32_t filled) {
    // Makes room for twelve vertices in a dynamic, write-only buffer and a zeroed system copy of
    // the same size; only `filled` of them count, drawn three vertices per instance.
    ASSERT_TRUE(VbRecEnsure(&node_));
    VertexBufferRecord* r = node_.vertexBuffer;
    r->byteSize = 12 * kInstanceVertexBytes;
    ASSERT_EQ(device_->CreateVertexBuffer(r->byteSize, kGpuUsageDynamic | kGpuUsageWriteOnly, 0, kGpuPoolDefault,
                                          &r->deviceBuffer),
              kGpuOk);
    context_.videoMemoryBytes += r->byteSize;
    r->systemCopy = static_cast<InstanceVertex*>(MemAlloc(r->byteSize, MemCategoryFlags(kMemCatMaterial)));
    std::memset(r->systemCopy, 0, r->byteSize);
    r->filled = filled;
    node_.material = &material_;
    node_.verticesPerInstance = 3;
    material_.texture = -1;
  }

  // Gets the named effect through EffectGetOrLoad and returns the first of its effects, or null
  // when no object comes back.
  GpuxEffect* Effect(const char* name) {
    EffectObject* object = EffectGetOrLoad(name, 0);
    return object ? object->effects[0] : nullptr;
  }

  // Keeps only the draw calls of the null device's log, matched by prefix, in the order they were
  // made.
  std::vector<std::string> Draws() {
    std::vector<std::string> out;
    for (const std::string& line : GpuNullLog()) {
      if (line.rfind("DrawPrimitive(", 0) == 0) out.push_back(line);
    }
    return out;
  }

  // The source and destination blend the device had at each draw.
  std::vector<std::pair<int, int>> BlendsAtDraws() {
    std::vector<std::pair<int, int>> out;
    // Both start at -1, so a draw made before any blend state was set shows as -1; the parser
    // takes render state 19 as the source and 20 as the destination blend.
    int src = -1, dest = -1;
    for (const std::string& line : GpuNullLog()) {
      int value = 0;
      if (std::sscanf(line.c_str(), "SetRenderState(19, %d)", &value) == 1) src = value;
      if (std::sscanf(line.c_str(), "SetRenderState(20, %d)", &value) == 1) dest = value;
      if (line.rfind("DrawPrimitive(", 0) == 0) out.emplace_back(src, dest);
    }
    return out;
  }

  EngineFixture engine_;
  CatalogWorld world_;
  AdapterRecord adapter_{};
  MaterialRecord table_[kMaterials];
  MaterialRecord* savedTable_ = nullptr;
  int16_t savedCount_ = 0;
  SceneRecord scene_{};
  CameraRecord camera_{};
  std::deque<ParticleRecord> particles_;
  BodyMaterial material_{};
  RenderEntry batch_{};
  RenderEntryNode node_{};
};

TEST_F(ParticleDrawing, EachGroupDrawsWithItsBlendAndAGroupWithoutFlagKeepsThePrevious) {
  table_[0].flags = MPF_MULTIPLY;
  table_[1].flags = 0;
  table_[2].flags = MPF_SRCCOLOR;
  table_[3].flags = MPF_DESTINATIONBLEND;
  table_[4].flags = MPF_ALPHABLEND | MPF_TEXTUREALPHA;
  table_[5].flags = MPF_MULTIPLY2X;
  // Six materials with different blend flags, one particle each, plus a second particle of
  // material 2: seven particles in six groups.
  for (int m = 0; m < kMaterials; ++m) AddParticle(m);
  AddParticle(2);
  ASSERT_TRUE(SceneBatchBuild(&scene_, &camera_));
  GpuNullClearLog();
  gParticlesDrawn = 0;
  ASSERT_TRUE(RenderParticles(&scene_));
  EXPECT_EQ(gParticlesDrawn, kMaterials + 1) << "the statistics count every particle drawn";
  gParticlesDrawn = 0;
  // Each particle draws two triangles from six vertices, so each group starts six vertices per
  // particle after the one before: material 2's group of two draws four triangles from vertex 12,
  // and the next starts at 24.
  const std::vector<std::string> kDraws = {"DrawPrimitive(4, 0, 2)",  "DrawPrimitive(4, 6, 2)",
                                           "DrawPrimitive(4, 12, 4)", "DrawPrimitive(4, 24, 2)",
                                           "DrawPrimitive(4, 30, 2)", "DrawPrimitive(4, 36, 2)"};
  EXPECT_EQ(Draws(), kDraws);
  // One blend pair per group in material order; material 1's flags are zero, so its draw repeats
  // material 0's pair.
  const std::vector<std::pair<int, int>> kBlends = {{9, 1}, {9, 1}, {3, 4}, {5, 2}, {5, 6}, {9, 3}};
  EXPECT_EQ(BlendsAtDraws(), kBlends);
  // The particle effect keeps the values the last group set, so these reads show the state left by
  // material 5.
  GpuxEffect* effect = Effect("particles");
  float textureAlpha = -1;
  effect->GetFloat(effect->GetParameterByName(kGpuxNoHandle, "g_TextureAlpha"), &textureAlpha);
  EXPECT_EQ(textureAlpha, 0.0f) << "the last group blends by multiplying";
  int32_t zWrite = -1;
  effect->GetInt(effect->GetParameterByName(kGpuxNoHandle, "g_ZWriteEnable"), &zWrite);
  EXPECT_EQ(zWrite, 0);
}

TEST_F(ParticleDrawing, WithoutVertexProgramsNoParticleIsDrawn) {
  AddParticle(0);
  ASSERT_TRUE(SceneBatchBuild(&scene_, &camera_));
  // Switched off after the batch is built, so only the draw is skipped, and RenderParticles still
  // reports success.
  record_.vertexProcessingMode = 0;
  GpuNullClearLog();
  EXPECT_TRUE(RenderParticles(&scene_));
  EXPECT_TRUE(Draws().empty());
}

TEST_F(ParticleDrawing, FailedStreamBindingLeavesNoEffectBegun) {
  AddParticle(0);
  ASSERT_TRUE(SceneBatchBuild(&scene_, &camera_));
  record_.vertexProcessingMode = 2;
  // With SetStreamSource made to fail, the draw must fail, draw nothing and finish by turning
  // software vertex processing back off.
  GpuInjectResult("SetStreamSource", kGpuErrInvalidCall);
  GpuNullClearLog();
  EXPECT_FALSE(RenderParticles(&scene_));
  EXPECT_TRUE(Draws().empty());
  EXPECT_EQ(GpuNullLog().back(), "SetSoftwareVertexProcessing(0)");
  GpuxEffect* effect = Effect("particles");
  uint32_t passes = 0;
  // Begin succeeding here shows the failed draw ended the effect it had begun; End balances this
  // Begin.
  EXPECT_EQ(effect->Begin(&passes, 0), kGpuOk) << "the failed draw left the effect begun";
  effect->End();
}

TEST_F(ParticleDrawing, InstancedGeometryDrawsWholeTrianglesOfItsFilledVertices) {
  struct Case {
    uint32_t filled;
    const char* draw;
  };
  // With three vertices per instance only whole triangles are drawn: 6 filled vertices give 2,
  // while 5 give 1 and the two left over are dropped.
  const Case kCases[] = {{6, "DrawPrimitive(4, 0, 2)"}, {5, "DrawPrimitive(4, 0, 1)"}};
  for (const Case& c : kCases) {
    FillDrawObject(c.filled);
    GpuNullClearLog();
    EXPECT_TRUE(RenderBulletInstances(&scene_, &batch_, &node_, &camera_));
    EXPECT_EQ(Draws(), std::vector<std::string>{c.draw}) << c.filled;
    VbRecRelease(&node_);
  }
}

// A wrap camera's streaks (the space dust) are gathered into their body's batch and drawn in one
// instanced call with the material of their face group; a group without a body material (a
// texture animation) keeps its members on the normal path, undrawn by the batch.
TEST_F(ParticleDrawing, AWrapCamerasStreaksAreDrawnAsOneInstancedBatch) {
  constexpr int32_t kDustBody = 310;
  constexpr int kStreaks = 3;
  const struct {
    int32_t groupMaterial;
    const char* draw;  // null: no instanced draw
  } kCases[] = {{0, "DrawPrimitive(4, 0, 36)"}, {-2, nullptr}};
  for (const auto& c : kCases) {
    CachedBodies bodies;
    BodyRecord* body = bodies.AddCube(kDustBody, 100);
    ASSERT_NE(body, nullptr);
    BodyMaterial dust{};
    dust.texture = -1;
    body->materials = &dust;
    body->materialCount = 1;
    body->meshes[0]->parts[0]->mesh = body->meshes[0];
    body->meshes[0]->parts[0]->groups[0].material = c.groupMaterial;
    SceneRecord* scene = B3D_SceneAlloc();
    CameraRecord* camera = B3D_CameraAlloc();
    ASSERT_TRUE(scene && camera);
    B3D_CameraAddToScene(camera, scene);
    camera->cameraFlags |= kCameraWrap;
    MatrixSetIdentity(&camera->instance.worldMatrix);
    for (int i = 0; i < kStreaks; ++i) {
      InstanceRecord* streak = B3D_InstAlloc();
      ASSERT_TRUE(B3D_InstSetBody(streak, kDustBody));
      AddInstanceToScene(streak, scene);
      streak->flags |= kInstVisible | kInstStreak;
      // The three streaks sit 1000 apart along x and 5000 out along z, with the same world and
      // camera positions.
      streak->world = streak->cameraPos = FixedVector{i * 1000, 0, 5000, 0};
      MatrixSetIdentity(&streak->worldMatrix);
    }
    GpuNullClearLog();
    RenderScenePass(scene, camera, 0, 0);
    // 36 triangles in a single draw is three streaks at twelve triangles each.
    EXPECT_EQ(Draws(), c.draw ? std::vector<std::string>{c.draw} : std::vector<std::string>{})
        << "group material " << c.groupMaterial;
    SceneReleaseRenderEntries(scene);
    B3D_SceneFree(scene);
  }
}

TEST_F(ParticleDrawing, BatchFlagsChooseTheEffectAndTechnique) {
  struct Case {
    uint32_t typeFlags;
    const char* materialEffect;
    const char* effect;
    const char* technique;
  };
  // The material's effect is taken only with flag 0x10 and a name that loads: without 0x10, or
  // with a name that has no file, the batch falls back to effects, and 0x20000000 picks
  // INSTANCE_BULLETS over INSTANCE.
  const Case kCases[] = {
      {0x10, "", "effects", "INSTANCE"},
      {0x10 | 0x20000000, "", "effects", "INSTANCE_BULLETS"},
      {0x10, "own", "own", "OWN"},
      {0x0, "own", "effects", "INSTANCE"},
      {0x10, "missing", "effects", "INSTANCE"},
  };
  EffectParamList params;
  material_.params = &params;
  for (const Case& c : kCases) {
    FillDrawObject(3);
    material_.params = &params;
    params.name = c.materialEffect;
    batch_.typeFlags = c.typeFlags;
    EXPECT_TRUE(RenderBulletInstances(&scene_, &batch_, &node_, &camera_)) << c.materialEffect;
    GpuxEffect* effect = Effect(c.effect);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->GetCurrentTechnique(), effect->GetTechniqueByName(c.technique))
        << std::hex << c.typeFlags << " " << c.materialEffect;
    VbRecRelease(&node_);
  }
  // Clears the pointer to the local parameter list before it goes out of scope, so the fixture's
  // material does not keep its address past this test.
  material_.params = nullptr;
}

TEST_F(ParticleDrawing, InstancedGeometryWithoutWhatItNeedsIsNotDrawn) {
  // Each missing piece is tried in turn on the same draw object: no buffers, no filled vertices
  // and no material each return false, while zero vertices per instance returns true but draws
  // nothing.
  EXPECT_FALSE(RenderBulletInstances(&scene_, &batch_, &node_, &camera_)) << "no buffers";
  FillDrawObject(0);
  EXPECT_FALSE(RenderBulletInstances(&scene_, &batch_, &node_, &camera_)) << "nothing filled";
  node_.vertexBuffer->filled = 3;
  node_.material = nullptr;
  EXPECT_FALSE(RenderBulletInstances(&scene_, &batch_, &node_, &camera_)) << "no material";
  node_.material = &material_;
  node_.verticesPerInstance = 0;
  GpuNullClearLog();
  EXPECT_TRUE(RenderBulletInstances(&scene_, &batch_, &node_, &camera_));
  EXPECT_TRUE(Draws().empty());
}

TEST_F(ParticleDrawing, FailedInstanceStreamEndsTheEffect) {
  FillDrawObject(3);
  // After this failure, Begin succeeding on the effect shows the failed stream binding ended the
  // effect it had begun.
  GpuInjectResult("SetStreamSource", kGpuErrInvalidCall);
  EXPECT_FALSE(RenderBulletInstances(&scene_, &batch_, &node_, &camera_));
  EXPECT_TRUE(Draws().empty());
  GpuxEffect* effect = Effect("effects");
  uint32_t passes = 0;
  EXPECT_EQ(effect->Begin(&passes, 0), kGpuOk);
  effect->End();
}

// The shipped programs build on the OpenGL device and offer the techniques the drawing asks for.
class ShippedDrawingEffects : public GpuDeviceFixture {};

// Each technique the particle and instance drawing ask for must validate on the OpenGL device,
// with the file and technique named on failure.
TEST_F(ShippedDrawingEffects, ParticleAndInstanceTechniquesBuildOnOpenGl) {
  ASSERT_TRUE(Open(kGpuBackendOpenGl));
  struct Case {
    const char* file;
    std::vector<const char*> techniques;
  };
  const Case kCases[] = {{"particles.fb", {"BASE_NoLight"}}, {"effects.fb", {"INSTANCE", "INSTANCE_BULLETS"}}};
  for (const Case& c : kCases) {
    const std::string text = ShippedEffect(c.file);
    GpuxEffect* effect = nullptr;
    std::string errors;
    ASSERT_EQ(GpuxCreateEffect(device_, text.data(), text.size(), c.file, &effect, &errors), kGpuOk) << errors;
    for (const char* name : c.techniques) {
      EXPECT_EQ(effect->ValidateTechnique(effect->GetTechniqueByName(name)), kGpuOk) << c.file << " " << name;
    }
    effect->Release();
  }
}

}  // namespace
