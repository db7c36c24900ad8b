// A script's free of a take (SA_FreeTake) and the effects in play: a take that holds no cut has
// nothing to stop, so its free leaves every effect instance where it is, in the frame of the free
// and after the frame's end, whether the take was never started, its start failed, or a script
// freed its engine take first. (A take that does hold a cut stops at its free and clears them: the
// cut commands' tests hold that.)
#include "command_world.h"

#include <vector>

#include "core/deferred_frees.h"
#include "render/records/camera_records.h"
#include "render/records/scene_records.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "scene/script_frees.h"
#include "scene/take_records.h"
#include "universe/object_lifecycle.h"

namespace {

constexpr int32_t kAllocTake = 258, kStartTake = 259, kFreeTake = 263, kShowRelativeExplosion = 285;
constexpr int32_t kNoSuchCut = 9876;  // no cut of this id is loaded or on disk

class TakeFreeEffects : public CommandWorld {
 protected:
  void TearDown() override {
    for (CameraRecord* camera : cameras_) B3D_CameraFree(camera);
    if (ship_ && scene_) RemoveInstanceFromScene(ship_->instance.Get(), scene_);
    if (scene_) B3D_SceneFree(scene_);
    CommandWorld::TearDown();
  }

  // A ship of a scene, beside which the script's command shows explosion sprites.
  void ShipInAScene() {
    ship_ = In(kClassShip, 0, 0);
    scene_ = B3D_SceneAlloc();
    AddInstanceToScene(ship_->instance.Get(), scene_);
  }
  void ShowExplosion() { EXPECT_EQ(Run(kShowRelativeExplosion, {Id(ship_), 0, 0, 0, 0, 4000}), 0); }

  // The explosion sprites shown in the ship's scene (a sprite taken off leaves it at once).
  int32_t Sprites() const {
    int32_t members = 0;
    for (ListNode* m = ListFirst(&scene_->members); m; m = ListNext(m)) ++members;
    return members - 1;
  }

  int32_t Camera() {
    CameraRecord* camera = B3D_CameraAlloc();
    EXPECT_NE(camera, nullptr);
    cameras_.push_back(camera);
    return static_cast<int32_t>(camera->instance.handle);
  }

  SpaceObject* ship_ = nullptr;
  SceneRecord* scene_ = nullptr;
  std::vector<CameraRecord*> cameras_;
};

TEST_F(TakeFreeEffects, TheFreeOfATakeWithoutACutLeavesTheEffectsInPlay) {
  enum class Way { kNeverStarted, kStartFailed, kEngineTakeFreed };
  struct Case {
    const char* what;
    Way way;
  };
  const Case kCases[] = {
      {"a take never started", Way::kNeverStarted},
      {"a take whose start found no cut", Way::kStartFailed},
      {"a take whose engine take a script freed", Way::kEngineTakeFreed},
  };
  ShipInAScene();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ShowExplosion();
    const int32_t shown = Sprites();
    ASSERT_GE(shown, 1) << "the sprite is shown";
    const int32_t key = Run(kAllocTake, {Id(sector_)});
    ObjTakeRecord* record = FindTakeById(static_cast<uint32_t>(key));
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->take.Get(), nullptr);
    {
      DeferredFreesScope frame;
      if (c.way == Way::kStartFailed) {
        const Reply r = Call(kStartTake, {I(key), I(kNoSuchCut), I(0), I(Camera()), I(0), I(0)});
        ASSERT_TRUE(r.answered);
        EXPECT_EQ(r.value, 0) << "the start is refused";
      } else if (c.way == Way::kEngineTakeFreed) {
        ScriptFreeTake(record->take.Get());  // as the script's J3D_TakeFree does
        ASSERT_EQ(record->take.Get(), nullptr);
      }
      EXPECT_EQ(Run(kFreeTake, {key}), 0);
      EXPECT_EQ(FindTakeById(static_cast<uint32_t>(key)), nullptr) << "the take is gone for scripts";
      EXPECT_EQ(Sprites(), shown) << "the sprites stay at the free";
    }
    EXPECT_EQ(Sprites(), shown) << "the sprites stay through the frame's end";
  }
}

}  // namespace
