// The body cache's idle sweep over bodies parsed from text, with instances in an enabled scene
// holding their meshes on the renderer's null device: a body idles from the moment its last
// instance lets go of it, a new user ends the idling, and only a body idle for longer than one
// unit of game time is freed.
#include "scene/body_cache.h"

#include <gtest/gtest.h>

#include "render/pixel_formats.h"
#include "render/records/body_records.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "render/records/instance_records.h"
#include "scene/instance_tree.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "support/body_fixture.h"
#include "support/render_world.h"

namespace {

constexpr const char* kTinyBody =
    "BODIES: 1;\nPOINTS: 0;0;0; 10;0;0; 0;10;0; -1;-1;-1;\nPARTS: -1; 0;1;2; -1; -99; 0; -99; 0;";

class BodyCacheSweep : public RenderWorld {
 protected:
  void SetUp() override {
    RenderWorld::SetUp();
    ASSERT_TRUE(CreateVertexDeclarations());
    scene_ = B3D_SceneAlloc();
    ASSERT_NE(scene_, nullptr);
    B3D_SceneEnable(scene_);
  }
  void TearDown() override {
    B3D_SceneFree(scene_);
    FreeEveryLoadedBody();
    ReleaseVertexDeclarations();
    RenderWorld::TearDown();
  }

  // A member of the enabled scene bound to the body; its meshes are made at once.
  InstanceRecord* User(int32_t bodyId) {
    InstanceRecord* instance = B3D_InstAlloc();
    AddInstanceToScene(instance, scene_);
    EXPECT_TRUE(B3D_InstSetBody(instance, bodyId));
    EXPECT_NE(instance->flags & kInstRenderReady, 0u) << bodyId;
    return instance;
  }

  BodyFixture bodies_;
  SceneRecord* scene_ = nullptr;
};

TEST_F(BodyCacheSweep, ABodyIdlesFromItsLastUsersReleaseAndIsFreedOnlyWhenIdleLongerThanOneUnit) {
  BodyRecord* shared = bodies_.ParseText(3, kTinyBody);
  BodyRecord* kept = bodies_.ParseText(4, kTinyBody);
  BodyRecord* again = bodies_.ParseText(5, kTinyBody);
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(again, nullptr);
  InstanceRecord* first = User(3);
  InstanceRecord* second = User(3);
  User(4);
  InstanceRecord* former = User(5);

  block_.gameTime = 100;
  FreeInstance(first);
  EXPECT_EQ(shared->lastUse, 0) << "another instance still uses it";
  block_.gameTime = 200;
  FreeInstance(second);
  FreeInstance(former);
  EXPECT_EQ(shared->lastUse, 200);
  EXPECT_EQ(again->lastUse, 200);
  User(5);  // used again: no longer idle
  EXPECT_EQ(again->lastUse, 0);

  block_.gameTime = 201;
  BodyCacheTick();
  EXPECT_EQ(B3D_FindBody(3), shared) << "idle for one unit only";
  block_.gameTime = 250;
  BodyCacheTick();
  EXPECT_EQ(B3D_FindBody(3), nullptr);
  EXPECT_EQ(B3D_FindBody(4), kept);
  EXPECT_EQ(B3D_FindBody(5), again);
}

}  // namespace
