// Body meshes on the recording null device: a second user only raises the use counts, the
// last release frees the meshes unless the body keeps them, a failing part leaves nothing
// half-built, and the textures of global materials are made resident with their flags.
#include "render/body_meshes.h"

#include <gtest/gtest.h>

#include <vector>

#include "render/material_table.h"
#include "render/pixel_formats.h"
#include "render/texture_animation.h"
#include "render/texture_table.h"
#include "support/render_world.h"

namespace {

// A body of two meshes; each has one part of one face group (one triangle over 3 vertices).
struct TwoMeshBody {
  TwoMeshBody() {
    for (int m = 0; m < 2; ++m) {
      for (int i = 0; i < 3; ++i) vertices[m][i] = BodyVertex{static_cast<int16_t>(i * 100), 0, 0, 0, 0, 16384, 0, 0, 0};
      triangles[m] = BodyTriangle{{0, 1, 2}, 0};
      groups[m].triangleCount = 1;
      groups[m].triangles = &triangles[m];
      groups[m].material = -1;
      parts[m].groupCount = 1;
      parts[m].groups = &groups[m];
      partList[m] = &parts[m];
      meshes[m].vertexCount = 3;
      meshes[m].vertices = vertices[m];
      meshes[m].partCount = 1;
      meshes[m].parts = &partList[m];
      meshes[m].body = &body;
      meshList[m] = &meshes[m];
    }
    body.meshes = meshList;
    body.meshCount = 2;
  }
  BodyVertex vertices[2][3];
  BodyTriangle triangles[2];
  FaceGroup groups[2] = {};
  BodyPart parts[2] = {};
  BodyPart* partList[2];
  BodyMesh meshes[2] = {};
  BodyMesh* meshList[2];
  BodyRecord body{};
};

class BodyMeshes : public RenderWorld {
 protected:
  void SetUp() override {
    RenderWorld::SetUp();
    ASSERT_TRUE(CreateVertexDeclarations());
    gMeshBufferCounts = {};
  }
  void TearDown() override {
    for (BodyMesh& mesh : b_.meshes) BodyReleaseMeshes(&mesh);
    EXPECT_EQ(context_.videoMemoryBytes, 0u);
    EXPECT_EQ(gMeshBufferCounts.vertexBuffers, 0);
    ReleaseVertexDeclarations();
    RenderWorld::TearDown();
  }
  TwoMeshBody b_;
};

TEST_F(BodyMeshes, InstancesShareTheMeshesAndTheLastReleaseFreesThemUnlessTheBodyKeepsThem) {
  struct Case {
    const char* name;
    uint32_t bodyFlags;
    bool keptAtZero;
  };
  const Case kCases[] = {{"plain body", 0, false}, {"body keeping its meshes", kBodyKeepMeshes, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    b_.body.flags = c.bodyFlags;
    gMeshBuilderOptions = 0;
    ASSERT_TRUE(BodyCreateMeshes(&b_.body));
    EXPECT_EQ(gMeshBuilderOptions, 8192u);
    RenderSectionRecord* section = b_.parts[1].renderSection;
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->materialId, b_.parts[1].groupCount) << "the section's first word";
    GpuxMesh* mesh = section->meshes.parts[0].mesh;
    EXPECT_EQ(b_.meshes[1].renderRecord->partIndex, 1);
    ASSERT_TRUE(BodyCreateMeshes(&b_.body));  // the second instance
    EXPECT_EQ(b_.meshes[0].renderRecord->useCount, 2);
    EXPECT_EQ(b_.parts[1].renderSection, section);
    EXPECT_EQ(section->meshes.parts[0].mesh, mesh);
    EXPECT_EQ(gMeshBufferCounts.vertexBuffers, 2);

    BodyReleaseUse(&b_.body);
    EXPECT_EQ(b_.meshes[0].renderRecord->useCount, 1);
    EXPECT_EQ(b_.parts[0].renderSection->meshes.partCount, 1);
    BodyReleaseUse(&b_.body);
    if (c.keptAtZero) {
      ASSERT_NE(b_.meshes[0].renderRecord, nullptr);
      EXPECT_EQ(b_.meshes[0].renderRecord->useCount, 0);
      EXPECT_NE(b_.parts[0].renderSection, nullptr);
      ASSERT_TRUE(BodyCreateMeshes(&b_.body));  // a kept body is used again without a rebuild
      EXPECT_EQ(b_.meshes[0].renderRecord->useCount, 1);
      for (BodyMesh& m : b_.meshes) BodyReleaseMeshes(&m);
    } else {
      EXPECT_EQ(b_.meshes[0].renderRecord, nullptr);
      EXPECT_EQ(b_.parts[0].renderSection, nullptr);
    }
    EXPECT_EQ(context_.videoMemoryBytes, 0u);
  }
}

TEST_F(BodyMeshes, AFailingPartLeavesItsMeshUnbuiltForTheNextCall) {
  b_.triangles[1].v[2] = 7;  // beyond the mesh's 3 vertices
  EXPECT_FALSE(BodyCreateMeshes(&b_.body));
  EXPECT_NE(b_.meshes[0].renderRecord, nullptr);
  EXPECT_EQ(b_.meshes[1].renderRecord, nullptr);
  EXPECT_EQ(b_.parts[1].renderSection, nullptr);
  b_.triangles[1].v[2] = 2;
  ASSERT_TRUE(BodyCreateMeshes(&b_.body));
  EXPECT_EQ(b_.meshes[0].renderRecord->useCount, 2);
  EXPECT_EQ(b_.meshes[1].renderRecord->useCount, 1);
  EXPECT_FALSE(BodyCreateMeshes(nullptr));
}

// Every texture a global material names takes its flags: the diffuse, bump, light-map and cube
// map textures; a second number beside a bump texture names a material, not a texture.
TEST_F(BodyMeshes, TexturesOfGlobalMaterialsTakeTheMaterialFlags) {
  gTextureFixedCount = 12;
  AllocTextureTable();
  MaterialRecord table[4] = {};
  table[2].textureNumber = 3;
  table[2].value10 = 5;        // bump
  table[2].values345[0] = 6;   // light map
  table[2].value8 = 1;         // with a bump texture: the material of the other diffuse
  table[2].flags = MPF_2SIDED;
  table[1].textureNumber = 8;
  table[1].value8 = 7;         // without a bump texture: the cube map
  table[1].flags = MPF_2SIDED;
  MaterialRecord* previous = gMaterialTable;
  const int16_t previousCount = gMaterialCount;
  gMaterialTable = table;
  gMaterialCount = 4;
  b_.groups[0].material = 2;
  b_.groups[1].material = 1;
  BodyLoadTextures(&b_.body);
  for (int32_t id : {3, 5, 6, 7, 8}) EXPECT_EQ(TextureGetFlags(id) & MPF_2SIDED, MPF_2SIDED) << "texture " << id;
  EXPECT_EQ(TextureGetFlags(1) & MPF_2SIDED, 0u) << "a material number";
  gMaterialTable = previous;
  gMaterialCount = previousCount;
  FreeTextureTables();
  gTextureFixedCount = 0;
}

TEST_F(BodyMeshes, AnimatedGroupsPreloadTheirFramesWithTheFlagsOfTheMaterialDrawingThem) {
  gTextureFixedCount = 0;
  gTextureAddedCount = 10;
  AllocTextureTable();
  TextureAnimation anims[3] = {};
  anims[1] = TextureAnimation{TAT_LOOP, 0, 5, 6, 0, 0, 0, 0, 0, {nullptr}, 0, 0, {}};
  anims[2] = TextureAnimation{TAT_LOOP, 0, 7, 8, 0, 0, 0, 0, 0, {nullptr}, 0, 0, {}};
  TextureAnimation* previous = gTextureAnimations;
  const int16_t previousCount = gTextureAnimationCount;
  gTextureAnimations = anims;
  gTextureAnimationCount = 3;
  BodyMaterial materials[2] = {};
  materials[0].texture = -1;  // draws animation 1
  materials[0].flags = MPF_2SIDED;
  // The second material draws animation 2 through its effect's diffuse slot; a later record of
  // the same slot is not the one the effect uses.
  EffectParamRecord diffuse{}, shadowed{};
  diffuse.id = shadowed.id = 1;
  diffuse.value = -2;
  shadowed.value = -9;
  EffectParamList params{};
  params.items = {nullptr, &diffuse, &shadowed};
  materials[1].texture = -3;
  materials[1].params = &params;
  materials[1].flags = MPF_NOFILTERING;
  b_.body.flags |= kBodyOwnMaterials;
  b_.body.materials = materials;
  b_.body.materialCount = 1;
  b_.groups[0].material = -1;
  b_.groups[1].material = -2;  // no material refers to animation 2
  BodyLoadTextures(&b_.body);
  EXPECT_EQ(TextureGetFlags(5), MPF_2SIDED);
  EXPECT_EQ(TextureGetFlags(6), MPF_2SIDED);
  EXPECT_EQ(TextureGetFlags(7), 0u);
  b_.body.materialCount = 2;
  BodyLoadTextures(&b_.body);
  EXPECT_EQ(TextureGetFlags(7), MPF_NOFILTERING);
  EXPECT_EQ(TextureGetFlags(8), MPF_NOFILTERING);
  params.items.clear();
  b_.body.materials = nullptr;
  b_.body.materialCount = 0;
  gTextureAnimations = previous;
  gTextureAnimationCount = previousCount;
  FreeTextureTables();
  gTextureAddedCount = 0;
}

}  // namespace
