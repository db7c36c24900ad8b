// A detail switch of the sector pass whose parts' events switch the object again: the part's
// "SelfDestruct" handler places the object (SA_SetPosition) near the viewer while the pass takes
// its parts away. The switch that placement made holds: the pass's own switch, chosen for the
// place before, neither removes the parts the placement just made nor marks the form over them.
#include <string>

#include "simulation/command_world.h"

#include "core/hash_table.h"
#include "render/records/camera_records.h"
#include "render/records/scene_records.h"
#include "scene/cut_records.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "universe/universe_frame.h"

namespace {

constexpr int32_t kSetPosition = 40;

class DetailReswitch : public CommandWorld {
 protected:
  void SetUp() override {
    CommandWorld::SetUp();
    scene_ = B3D_SceneAlloc();
    sector_->sceneA = scene_;
    camera_ = B3D_CameraAlloc();
    B3D_CameraAddToScene(camera_, scene_);
    camera_->cameraFlags |= kCameraEnabled;
    camera_->instance.world = FixedVector{0, 0, 0, 0};
    // Debris row 0 (body 80) is shown in detail through cut 500, whose two paths make asteroids.
    ObjectTypeRecord* debris = Rows(kClassDebris, 1);
    debris[0].bodyId = 80;
    debris[0].debris.cut = 500;
    debris[0].debris.value = 10;
    Rows(kClassAsteroid, 1)->bodyId = 82;
    for (int p = 0; p < 2; ++p) {
      keys_[p].position = {100 * (p + 1), 0, 0, 0};
      paths_[p].positions = {1, &keys_[p]};
      paths_[p].rotations = {1, &rotations_[p]};
      paths_[p].lookupWord = 82;
    }
    cut_.handle = 500;
    cut_.pathCount = 2;
    cut_.paths = paths_;
    HashInsert(engine3d_.engine().cutTable, cut_.handle, reinterpret_cast<HashValue>(&cut_));
  }

  void TearDown() override {
    onEvent_ = nullptr;
    HashRemove(engine3d_.engine().cutTable, cut_.handle);
    B3D_CameraFree(camera_);
    for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
      if (InstanceRecord* instance = o->instance.Get(); instance && instance->scene == scene_) {
        RemoveInstanceFromScene(instance, scene_);
      }
    }
    sector_->sceneA = nullptr;
    B3D_SceneFree(scene_);
    CommandWorld::TearDown();
  }

  // The parts of `whole` that are still there.
  int LiveParts(const SpaceObject* whole) const {
    int n = 0;
    for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
      n += o->linkedObject.Get() == whole && !(o->flags & kObjFlagRemoving);
    }
    return n;
  }

  void Pass() {
    UniverseGuardScope frame;  // as the universe step holds it
    UpdateSectorInstances(sector_);
  }

  static constexpr int32_t kRadius = 1000;
  static constexpr int32_t kNear = 100;      // within eight radii of the viewer
  static constexpr int32_t kFar = 10000000;  // beyond sixteen
  SceneRecord* scene_ = nullptr;
  CameraRecord* camera_ = nullptr;
  PositionKey keys_[2]{};
  RotationKey rotations_[2]{};
  PathRecord paths_[2]{};
  CutRecord cut_{};
};

// The pass finds detailed debris far off and takes its parts away; the first part's script hears
// "SelfDestruct" and its handler brings the debris back near the viewer, which switches it to the
// detailed form with a new set of parts. The pass's switch stops there: the debris stays detailed
// with exactly that one set, and the next pass has nothing to switch.
TEST_F(DetailReswitch, APartsHandlerThatPlacesTheObjectAgainKeepsTheFormItsPlacementMade) {
  SpaceObject* debris = In(kClassDebris, 0, kNear, kRadius);
  static_cast<AmountExt*>(debris->ext)->amount = 500;
  Listen(debris);
  Pass();
  ASSERT_NE(debris->flags2 & kObjFlag2Detailed, 0u);
  ASSERT_EQ(LiveParts(debris), 2);
  SpaceObject* firstParts[2] = {};
  int n = 0;
  for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
    if (o->linkedObject.Get() == debris) {
      Listen(o);
      firstParts[n++] = o;
    }
  }
  Place(debris, kFar);
  int told = 0;
  onEvent_ = [&](SpaceObject* about, const char* name) {
    if (std::string(name) != "SelfDestruct" || (about != firstParts[0] && about != firstParts[1])) return;
    if (told++ != 0) return;
    EXPECT_EQ(Run(kSetPosition, {Id(debris), kNear, 0, 0}), 0);
  };
  Pass();
  onEvent_ = nullptr;
  ASSERT_GE(told, 1);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "after the pass" : "after the next pass");
    if (pass == 1) Pass();
    EXPECT_NE(debris->flags2 & kObjFlag2Detailed, 0u) << "the pass marked the form over the placement's";
    EXPECT_EQ(LiveParts(debris), 2) << "one set of parts, the one the placement made";
  }
}

}  // namespace
