// Binding bodies to instances over text bodies and texture animations read from text here: the
// texture-animation states a body gives its instances, how they follow the game time as the
// instance is drawn on either path, the records a rebinding drops, the box trees of the levels
// flagged for collision, and the mesh use an instance a script frees gives back, at once and to
// the body it holds.
#include "scene/body_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bodies/body_text_writer.h"
#include "core/data_reader.h"
#include "core/deferred_frees.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "render/body_meshes.h"
#include "render/body_part_meshes.h"
#include "render/material_table.h"
#include "render/pixel_formats.h"
#include "render/render_material.h"
#include "render/texture_animation.h"
#include "render/records/body_records.h"
#include "scene/body_text.h"
#include "scene/cut_files.h"
#include "scene/engine_dispatch.h"
#include "render/records/camera_records.h"
#include "scene/scene.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "render/records/instance_records.h"
#include "scene/instance_tree.h"
#include "scene/pass_gathering.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "scene/script_frees.h"
#include "script/value.h"
#include "support/catalog_world.h"
#include "support/engine_type_world.h"
#include "support/render_world.h"

namespace {

// Animation 1 runs textures 10..14 over half a second, again and again; animation 2 shows
// 20..22 once over 300 ms and stays on 22. Texture names that are numbers need no texture table.
constexpr const char* kAnimations =
    "3;\n"
    "TAT_LOOP; NULL; 1; 1; 0; 100;\n"
    "TAT_LOOP; NULL; 10; 14; 0; 500;\n"
    "TAT_ONESHOT; NULL; 20; 22; 0; 300;\n";

constexpr const char* kTriangle = "POINTS: 0;0;0; 10;0;0; 0;10;0; -1;-1;-1;\n";

// A part of one triangle of the material number, with the part flags.
std::string Part(int material, int partFlags) {
  return std::to_string(material) + "; 0;1;2; -1; -99; " + std::to_string(partFlags) + ";\n";
}
// One level of detail: its first number (size or switch distance), its parts, its mesh flags.
std::string Level(int first, const std::string& parts, int meshFlags) {
  return std::to_string(first) + ";\n" + kTriangle + "PARTS:\n" + parts + "-99; " + std::to_string(meshFlags) + ";\n";
}
// Faces name materials 1 and 5, matched to the table records 1 and 5 by their texture numbers.
constexpr const char* kMaterials =
    "MATERIAL: 1; 101; 0;0;0; 0;0;0; 0;0;0;\n"
    "MATERIAL: 5; 105; 0;0;0; 0;0;0; 0;0;0;\n";
std::string Body(const std::string& levels) { return std::string(kMaterials) + "BODIES:\n" + levels; }

constexpr int32_t kPlainBody = 10;
constexpr int32_t kAnimatedBody = 11;   // a part per animation, drawn through the sorted list
constexpr int32_t kDirectBody = 12;     // an opaque part whose table material names animation 1
constexpr int32_t kBonedBody = 13;
constexpr int32_t kAnimatedTableRecord = 1;
constexpr int32_t kGameTime = 5000;

void ReturningFatal(uint32_t code, const char* file) { ADD_FAILURE() << "body reader ended " << code << " " << file; }

class BodyBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    SetBodyReaderFatal(ReturningFatal);
    startBytes_ = gMemCounters.currentBytes;
    ASSERT_NE(InitEngine3D(), nullptr);
    system_ = world_.block();
    system_->gameTime = kGameTime;
    std::string text = kAnimations;
    DataReader reader;
    DataReaderInit(&reader, text.data(), false, text.size() + 1);
    ReadTextureAnimationSection(&reader);
    ASSERT_EQ(gTextureAnimationCount, 3);
    // The renderer's table: records 10..22 stand for the animations' textures, record 1 is an
    // opaque material whose third value names animation 1.
    savedTable_ = gMaterialTable;
    savedCount_ = gMaterialCount;
    table_.assign(30, MaterialRecord{});
    for (int i = 0; i < 30; ++i) table_[static_cast<size_t>(i)].textureNumber = static_cast<uint16_t>(100 + i);
    table_[kAnimatedTableRecord].values345[0] = -1;
    gMaterialTable = table_.data();
    gMaterialCount = static_cast<int16_t>(table_.size());
    WriteBody(kPlainBody, Body(Level(1, Part(5, 0), 0)));
    WriteBody(kAnimatedBody, Body(Level(1, Part(-1, 0) + Part(-2, 0) + Part(5, 0), 0)));
    WriteBody(kDirectBody, Body(Level(1, Part(kAnimatedTableRecord, 0), 0)));
    WriteBody(kBonedBody, std::string(kMaterials) + "BODIES:\n1;\nBONES: 2; hull; fin;\n" + std::string(kTriangle) +
                              "WEIGHTS: 0;1.0;-1; 0;1.0;-1; 1;1.0;-1;\nPARTS:\n" + Part(5, 0) + "-99; 0;\n");
  }
  void TearDown() override {
    gMaterialTable = savedTable_;
    gMaterialCount = savedCount_;
    ExitEngine3D();
    FreeTextureAnimations();
    EXPECT_EQ(gMemCounters.currentBytes, startBytes_) << "a record outlived the engine";
    SetBodyReaderFatal(nullptr);
  }
  void WriteBody(int id, const std::string& text) {
    char name[32];
    std::snprintf(name, sizeof name, "objects/v/%05d.pbd", id);
    world_.WriteLoose(name, text);
  }
  // An enabled scene with a camera looking down +z and a visible member of the body in front.
  InstanceRecord* DrawnMember(int32_t bodyId) {
    SceneRecord* scene = B3D_SceneAlloc();
    camera_ = B3D_CameraAlloc();
    if (!scene || !camera_) return nullptr;
    scene_ = scene;
    scene->flags |= kSceneEnabled;
    B3D_CameraAddToScene(camera_, scene);
    camera_->fieldOfView = 0x4000;
    MatrixSetIdentity(&camera_->instance.matrix);
    MatrixSetIdentity(&camera_->instance.worldMatrix);
    gEngine3D->halfScreenWidth = 512;
    InstanceRecord* member = B3D_InstAlloc();
    if (!member || !B3D_InstSetBody(member, bodyId)) return nullptr;
    AddInstanceToScene(member, scene);
    member->world = member->cameraPos = FixedVector{0, 0, 1000, 0};
    member->flags |= kInstVisible;
    MatrixSetIdentity(&member->worldMatrix);
    return member;
  }
  static const TexAnimState* StateOf(const InstanceRecord* instance, int32_t anim) {
    for (int32_t i = 0; i < instance->texAnimCount; ++i) {
      if (instance->texAnims[i].anim == anim) return &instance->texAnims[i];
    }
    return nullptr;
  }

  CatalogWorld world_{3};
  SystemBlock* system_ = nullptr;
  uint64_t startBytes_ = 0;
  std::vector<MaterialRecord> table_;
  MaterialRecord* savedTable_ = nullptr;
  int16_t savedCount_ = 0;
  SceneRecord* scene_ = nullptr;
  CameraRecord* camera_ = nullptr;
};

// The animated parts resolve to the texture of their state, so they and the parts after them are
// drawn; a rebinding leaves no state or bone list of the previous body behind.
TEST_F(BodyBinding, AnInstanceHoldsTheRecordsOfItsCurrentBodyOnly) {
  InstanceRecord* instance = B3D_InstAlloc();
  ASSERT_TRUE(B3D_InstSetBody(instance, kAnimatedBody));
  ASSERT_EQ(instance->texAnimCount, 2);
  ASSERT_NE(StateOf(instance, 1), nullptr);
  ASSERT_NE(StateOf(instance, 2), nullptr);
  const BodyRecord* body = LoadBody(kAnimatedBody);
  ASSERT_NE(body, nullptr);
  const BodyMesh* mesh = body->meshes[0];
  ASSERT_EQ(mesh->partCount, 3);
  for (int32_t p = 0; p < mesh->partCount; ++p) {
    SCOPED_TRACE(testing::Message() << "part " << p);
    RenderPart part{};
    part.materialIndex = mesh->parts[p]->groups[0].material;
    PartMaterial material{};
    EXPECT_EQ(PartResolveMaterial(mesh, &part, instance, 0, &material), 1) << "drawing stops here";
  }
  RenderPart animated{};
  animated.materialIndex = -1;
  PartMaterial material{};
  ASSERT_EQ(PartResolveMaterial(mesh, &animated, instance, 0, &material), 1);
  EXPECT_EQ(material.diffuse, 10) << "the animation's first frame";

  struct Case {
    const char* what;
    int32_t body;
    int32_t states;
  };
  const Case kCases[] = {
      {"to a body without animations", kPlainBody, 0},
      {"to an opaque table material with an animation", kDirectBody, 1},
      {"to a body of bones", kBonedBody, 0},
      {"back to the animated body", kAnimatedBody, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    if (instance->bodyId == kBonedBody) {
      InstResolveLinkedParts(instance, LoadBody(kBonedBody));
      ASSERT_EQ(instance->linkedPartCount, 2) << "a list per bone";
    }
    ASSERT_TRUE(B3D_InstSetBody(instance, c.body));
    EXPECT_EQ(instance->texAnimCount, c.states);
    EXPECT_EQ(instance->texAnims != nullptr, c.states > 0);
    EXPECT_EQ(instance->linkedPartCount, 0);
    EXPECT_EQ(instance->linkedParts, nullptr);
  }
  FreeInstance(instance);
}

// An instance measures as large as the body it was given: a fresh one, and one that was scaled
// up under its previous body. The object radius, the box pre-tests and the light reach read it.
TEST_F(BodyBinding, ABoundInstanceMeasuresItsNewBodyAtScaleOne) {
  InstanceRecord* instance = B3D_InstAlloc();
  ASSERT_NE(instance, nullptr);
  struct Case {
    const char* what;
    int32_t body;
    int32_t scaleBefore;
  };
  const Case kCases[] = {
      {"a fresh instance", kPlainBody, 0},
      {"scaled up under its previous body", kAnimatedBody, 3 * kFixedOne},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.scaleBefore != 0) B3D_InstSetScale(instance, c.scaleBefore, c.scaleBefore, c.scaleBefore);
    ASSERT_TRUE(B3D_InstSetBody(instance, c.body));
    const BodyRecord* body = LoadBody(c.body);
    ASSERT_NE(body, nullptr);
    const int32_t size = body->meshes[0]->size;
    ASSERT_GT(size, 0);
    EXPECT_EQ(instance->scaledSize, size);
    EXPECT_EQ(B3D_InstGetTotalSize(instance), size);
  }
  FreeInstance(instance);
}

// A script event raised while the engine walks its instances may rebind the raiser's parent: the
// children made for the old body leave their lookups at once but stay in memory until the walk is
// over, since the walk may still be standing on one of them.
TEST_F(BodyBinding, ARebindingInsideTheEngineWalkLeavesTheOldChildrenToTheWalksEnd) {
  InstanceRecord* parent = B3D_InstAlloc();
  ASSERT_TRUE(B3D_InstSetBody(parent, kPlainBody));
  InstanceRecord* child = B3D_InstAlloc();
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(B3D_InstAddToInst(child, parent));
  child->flags |= kInstScaledWithParent;
  const uint32_t childHandle = child->handle;
  BeginScriptFreeWalk();
  ASSERT_TRUE(B3D_InstSetBody(parent, kAnimatedBody));
  EXPECT_EQ(GetInstanceByHandle(childHandle), nullptr) << "the old child is gone for lookups";
  EXPECT_TRUE(InstIsFreeQueued(child)) << "and still readable by the walk";
  EndScriptFreeWalk();
  EXPECT_EQ(ListFirst(&parent->children), nullptr);
  FreeInstance(parent);
}

// A native binds bodies inside its stretch of deferred frees, where a real free is not allowed.
// A body read there that has no mesh was never anybody's: it goes at once, the binding fails as
// outside one, and nothing is left queued.
TEST_F(BodyBinding, ABodyWithoutMeshesReadInsideANativeCallGoesAtOnce) {
  constexpr int32_t kEmptyBody = 20;
  WriteBody(kEmptyBody, std::string(kMaterials) + "BODIES:\n");
  InstanceRecord* instance = B3D_InstAlloc();
  ASSERT_NE(instance, nullptr);
  {
    const DeferredFreesScope native;
    EXPECT_FALSE(B3D_InstSetBody(instance, kEmptyBody));
    EXPECT_EQ(B3D_FindBody(kEmptyBody), nullptr);
    EXPECT_EQ(DeferredFreeCount(), 0u);
  }
  EXPECT_TRUE(ListIsEmpty(&gEngine3D->loadedBodies));
  FreeInstance(instance);
}

// Both draw paths bring the states to the game time each frame; the changed flag tells the
// drawing that follows an update whether that update brought an animation to its end.
TEST_F(BodyBinding, DrawingAdvancesTheTextureAnimationsWithTheGameTime) {
  struct Step {
    int32_t after;  // ms after binding
    int32_t loop;   // animation 1's texture
    int32_t once;   // animation 2's texture (animated body only)
    bool endsNow;
  };
  const Step kSteps[] = {
      {0, 10, 20, false}, {100, 11, 21, false}, {250, 12, 22, false}, {450, 14, 22, true}, {650, 11, 22, false},
  };
  for (const int32_t bodyId : {kAnimatedBody, kDirectBody}) {
    SCOPED_TRACE(bodyId == kAnimatedBody ? "sorted parts and an opaque one" : "an opaque part, drawn at once");
    system_->gameTime = kGameTime;
    InstanceRecord* member = DrawnMember(bodyId);
    ASSERT_NE(member, nullptr);
    ASSERT_NE(StateOf(member, 1), nullptr);
    member->flags |= kInstTexAnimChanged;  // stale from another frame
    for (const Step& s : kSteps) {
      SCOPED_TRACE(testing::Message() << "+" << s.after << " ms");
      system_->gameTime = kGameTime + s.after;
      RenderScenePass(scene_, camera_, 0, 0);
      EXPECT_EQ((member->flags & kInstTexAnimChanged) != 0, bodyId == kAnimatedBody && s.endsNow);
      DrawPassList(camera_);
      EXPECT_EQ(StateOf(member, 1)->texture, s.loop);
      if (bodyId == kAnimatedBody) {
        EXPECT_EQ(StateOf(member, 2)->texture, s.once);
      }
    }
    ResetEngine3D();
  }
  // The sorted list drawn later than it was gathered shows the time it is drawn at, and reports
  // the end that time brings.
  system_->gameTime = kGameTime;
  InstanceRecord* member = DrawnMember(kAnimatedBody);
  ASSERT_NE(member, nullptr);
  system_->gameTime = kGameTime + 250;
  RenderScenePass(scene_, camera_, 0, 0);
  EXPECT_EQ(StateOf(member, 1)->texture, 12);
  EXPECT_EQ(member->flags & kInstTexAnimChanged, 0u);
  system_->gameTime = kGameTime + 450;
  DrawPassList(camera_);
  EXPECT_EQ(StateOf(member, 1)->texture, 14);
  EXPECT_EQ(StateOf(member, 2)->texture, 22);
  EXPECT_NE(member->flags & kInstTexAnimChanged, 0u) << "the one-shot ended";
}

// A sorted group of a body without materials of its own draws with the renderer's table record its
// number names: that record is the one marked for the draw, and unmarked again under the rule of
// the settings' texture word when the node does not ask for it.
TEST_F(BodyBinding, SortedDrawingMarksTheTableMaterialOfItsGroups) {
  constexpr uint32_t kMarked = 0x20000;
  InstanceRecord* member = DrawnMember(kPlainBody);
  ASSERT_NE(member, nullptr);
  member->flags |= kInstBatchAlways;  // every group goes through the sorted list
  const uint32_t options = system_->textureOptions;
  for (const bool rule : {false, true}) {
    SCOPED_TRACE(rule ? "the rule asks the node" : "every drawn group");
    system_->textureOptions = rule ? options | kTextureOptionMaterialRule : options & ~kTextureOptionMaterialRule;
    RenderScenePass(scene_, camera_, 0, 0);
    DrawPassList(camera_);
    EXPECT_EQ(table_[5].flags & kMarked, rule ? 0u : kMarked);
    EXPECT_EQ(table_[1].flags & kMarked, 0u) << "a record no group names";
  }
  system_->textureOptions = options;
}

// Each level whose flags ask for a box tree gets it at its own level; a render group's flag of
// the same value asks for nothing.
TEST_F(BodyBinding, BoxTreesAreMadeForTheFlaggedLevels) {
  constexpr uint32_t kBoxTree = 0x10;
  struct Case {
    const char* what;
    int level0Mesh, level0Part, level1Mesh;
    bool made;
    int32_t level;
  };
  const Case kCases[] = {
      {"no flags", 0, 0, 0, false, 0},
      {"the first level", kBoxTree, 0, 0, true, 0},
      {"the second level", 0, 0, kBoxTree, true, 1},
      {"a group flag on the first level, the second level flagged", 0, kBoxTree, kBoxTree, true, 1},
      {"a group flag alone", 0, kBoxTree, 0, false, 0},
  };
  int32_t id = 40;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteBody(id, Body(Level(1, Part(5, c.level0Part), c.level0Mesh) + Level(500, Part(5, 0), c.level1Mesh)));
    InstanceRecord* instance = B3D_InstAlloc();
    ASSERT_TRUE(B3D_InstSetBody(instance, id));
    ASSERT_EQ(LoadBody(id)->meshCount, 2);
    EXPECT_EQ((instance->flags & kInstCollisionMade) != 0, c.made);
    EXPECT_EQ(LoadBody(id)->collision != nullptr, c.made);
    if (c.made) {
      EXPECT_EQ(instance->collisionLevel, c.level);
      EXPECT_EQ(LoadBody(id)->collisionLevel, c.level);
    }
    FreeInstance(instance);
    ++id;
  }
}

// ---- Mesh uses of instances a script frees ----------------------------------------------------

// The scene engine's natives as a script calls them, by number; none of these answers anything
// the tests read.
constexpr int32_t kInstFreeNative = 2, kInstSetBodyNative = 3, kFreeAllBodiesNative = 55, kLoadCutNative = 157,
                  kFreeCutNative = 158;

void Native(int32_t function, const std::vector<int32_t>& args) {
  std::vector<ScriptValue> slots(args.size() + 1);
  for (size_t k = 0; k < args.size(); ++k) SetValueInt(&slots[k], args[k]);
  EXPECT_EQ(DispatchEngineNative(0, nullptr, function, static_cast<int32_t>(args.size()), slots.data()), 1);
}

// The uses of the meshes of the body loaded under the id (its first level), 0 when it has none.
int32_t MeshUses(int32_t id) {
  const BodyRecord* body = B3D_FindBody(id);
  const BodyMesh* mesh = body && body->meshCount > 0 ? body->meshes[0] : nullptr;
  return mesh && mesh->renderRecord ? mesh->renderRecord->useCount : 0;
}

// The recording null device makes the meshes, so the uses of a body's meshes are the real ones.
class BodyMeshUses : public RenderWorld {
 protected:
  void SetUp() override {
    RenderWorld::SetUp();
    ASSERT_TRUE(CreateVertexDeclarations());
  }
  void TearDown() override {
    ReleaseVertexDeclarations();
    RenderWorld::TearDown();
  }
};

// An instance a script frees inside the frame gives back its use of its body's meshes at the free,
// to the body it holds: the uses read right after the free are those after the frame. A member of
// an enabled scene that takes up a body loaded again under the same id in that frame keeps its
// meshes, whichever came first: the free, then a free of every body and their reload by the
// scenes (B3D_FreeAllBodies); or a cut's free with the body its file embeds, the cut loaded again
// and the member bound to the new body, then the free.
TEST_F(BodyMeshUses, AFreedInstanceGivesItsMeshUseBackAtOnceToTheBodyItHolds) {
  constexpr int32_t kFileBody = 10, kCut = 2, kCutBody = 100003;  // body 3 of cut 2
  struct Case {
    const char* what;
    int32_t body;
    bool byCut;
  };
  const Case kCases[] = {
      {"freed, then every body freed and loaded again", kFileBody, false},
      {"the cut's body freed and loaded again, then freed", kCutBody, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EngineTypeWorld world;
    world.WriteLoose("objects/v/00010.pbd", bodytool::CubeBodyText());
    world.WriteLoose("objects/cut/00002.pbd", "VER: 2;\nP 1; B 3; L {" + bodytool::CubeBodyText() + "} E\n");
    if (c.byCut) {
      ASSERT_NE(J3D_LoadCut(kCut), nullptr);
    }
    SceneRecord* scene = B3D_SceneAlloc();
    ASSERT_NE(scene, nullptr);
    B3D_SceneEnable(scene);
    auto member = [scene](int32_t body) {
      InstanceRecord* instance = B3D_InstAlloc();
      if (instance && body != 0) {
        EXPECT_TRUE(B3D_InstSetBody(instance, body));
      }
      AddInstanceToScene(instance, scene);
      return instance;
    };
    InstanceRecord* freed = member(c.body);
    // The member that keeps the body: bound now, or in the frame to the cut's body loaded again.
    InstanceRecord* kept = member(c.byCut ? 0 : c.body);
    ASSERT_TRUE(freed && kept);
    const auto freedHandle = static_cast<int32_t>(freed->handle), keptHandle = static_cast<int32_t>(kept->handle);
    ASSERT_EQ(MeshUses(c.body), c.byCut ? 1 : 2);
    {
      DeferredFreesScope frame;
      if (c.byCut) {
        Native(kFreeCutNative, {kCut});
        EXPECT_EQ(B3D_FindBody(kCutBody), nullptr) << "the cut's body goes with it";
        Native(kLoadCutNative, {kCut});
        Native(kInstSetBodyNative, {keptHandle, kCutBody});
        ASSERT_EQ(MeshUses(kCutBody), 1);
        Native(kInstFreeNative, {freedHandle});
        EXPECT_EQ(MeshUses(kCutBody), 1) << "the free gave its use back to the body loaded under the id since";
      } else {
        Native(kInstFreeNative, {freedHandle});
        EXPECT_EQ(MeshUses(kFileBody), 1) << "the freed instance holds its use of the meshes until the frame's end";
        Native(kFreeAllBodiesNative, {});
        EXPECT_EQ(MeshUses(kFileBody), 1);
      }
    }
    EXPECT_EQ(MeshUses(c.body), 1) << "the member left holding the body lost its meshes at the frame's end";
    EXPECT_NE(kept->flags & kInstRenderReady, 0u);
    B3D_SceneFree(scene);
  }
}

}  // namespace
