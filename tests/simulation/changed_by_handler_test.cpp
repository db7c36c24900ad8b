// Raisers whose event's handler changed, without freeing it, what they took before the event: a
// launch whose "MissileLaunched" handler sends the missile at another target (or at none) alerts
// the one it flies at now; a detail switch of the sector pass whose "DetailSwitch" handler places
// the object again (switching it anew for its new place) leaves the form that inner switch made,
// so the object is never marked simple beside its parts, nor detailed without them.
#include <string>
#include <vector>

#include "command_world.h"

#include "core/hash_table.h"
#include "render/records/camera_records.h"
#include "render/records/scene_records.h"
#include "scene/cut_records.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "universe/universe_frame.h"

namespace {

constexpr int32_t kSetPosition = 40, kShootMissileOnObject = 247, kSetDestination = 317;

class ChangedByHandler : public CommandWorld {
 protected:
  void TearDown() override {
    onEvent_ = nullptr;
    if (cutEntered_) HashRemove(engine3d_.engine().cutTable, cut_.handle);
    if (camera_) B3D_CameraFree(camera_);
    if (scene_) {
      // The objects' models leave the scene before it goes.
      for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
        if (InstanceRecord* instance = o->instance.Get(); instance && instance->scene == scene_) {
          RemoveInstanceFromScene(instance, scene_);
        }
      }
      sector_->sceneA = nullptr;
      B3D_SceneFree(scene_);
    }
    CommandWorld::TearDown();
  }

  // The newest missile of the sector.
  SpaceObject* NewestMissile() const {
    SpaceObject* newest = nullptr;
    for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
      if (o->objClass == kClassMissile) newest = o;
    }
    return newest;
  }

  // The sector shown, with its viewer at the origin. Debris rows: 0 (body 80, threshold 100,
  // shrinks into body 81's type), 1 (body 81, threshold 10, no smaller type); both are shown in
  // detail through cut 500, whose two paths make asteroids (body 82).
  void ShownDebrisWorld() {
    scene_ = B3D_SceneAlloc();
    sector_->sceneA = scene_;
    camera_ = B3D_CameraAlloc();
    B3D_CameraAddToScene(camera_, scene_);
    camera_->cameraFlags |= kCameraEnabled;
    camera_->instance.world = FixedVector{0, 0, 0, 0};
    ObjectTypeRecord* debris = Rows(kClassDebris, 2);
    debris[0].bodyId = 80;
    debris[0].debris.cut = 500;
    debris[0].debris.value = 100;
    debris[0].debris.body = 81;
    debris[1].bodyId = 81;
    debris[1].debris.cut = 500;
    debris[1].debris.value = 10;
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
    cutEntered_ = true;
  }

  // Scripted debris of row 0 with the given amount, `radius` 1000, at x.
  SpaceObject* DebrisAt(int32_t x, uint32_t amount) {
    SpaceObject* o = In(kClassDebris, 0, x, kRadius);
    static_cast<AmountExt*>(o->ext)->amount = amount;
    Listen(o);
    return o;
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
  static constexpr int32_t kNear = 100;        // within eight radii of the viewer
  static constexpr int32_t kFar = 10000000;    // beyond sixteen
  SceneRecord* scene_ = nullptr;
  CameraRecord* camera_ = nullptr;
  PositionKey keys_[2]{};
  RotationKey rotations_[2]{};
  PathRecord paths_[2]{};
  CutRecord cut_{};
  bool cutEntered_ = false;
};

// A "MissileLaunched" handler retargets the new missile through SA_SetDestination: "MissileAlert"
// goes to the object the missile flies at then, and to nobody when it flies at none; the target it
// was launched at is not told of a missile that no longer comes for it.
TEST_F(ChangedByHandler, TheLaunchAlertsTheTargetTheMissileFliesAtAfterTheLaunchEvent) {
  ships_[0].ship.turretCount = 1;  // a hull launch needs a turret count above 0
  SpaceObject* shooter = In(kClassShip, 0, 0);
  SpaceObject* target = In(kClassShip, 1, 9000);
  SpaceObject* other = In(kClassShip, 1, -9000);
  for (SpaceObject* o : {shooter, target, other}) Listen(o);
  struct Case {
    const char* what;
    SpaceObject* sentAt;  // null: at none
    bool retargets;
  };
  const Case kCases[] = {
      {"the handler leaves the target", nullptr, false},
      {"sent at another ship", other, true},
      {"sent at none", nullptr, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    onEvent_ = [&](SpaceObject* about, const char* name) {
      if (about != shooter || std::string(name) != "MissileLaunched" || !c.retargets) return;
      SpaceObject* missile = NewestMissile();
      ASSERT_NE(missile, nullptr);
      EXPECT_EQ(Run(kSetDestination, {Id(missile), c.sentAt ? Id(c.sentAt) : 0}), 0);
    };
    events_.clear();
    const int32_t missileId = Run(kShootMissileOnObject, {Id(shooter), Id(target), 0});
    onEvent_ = nullptr;
    ASSERT_NE(missileId, 0);
    SpaceObject* told = c.retargets ? c.sentAt : target;
    std::vector<std::string> alerts;
    for (const ObjectEventRecord& e : events_) {
      if (e.name == "MissileAlert") alerts.push_back(std::to_string(e.objectId) + " " + std::to_string(e.a));
    }
    const std::vector<std::string> expected =
        told ? std::vector<std::string>{std::to_string(told->id) + " " + std::to_string(missileId)}
             : std::vector<std::string>{};
    EXPECT_EQ(alerts, expected);
  }
}

// The sector pass switches debris whose amount fell below its threshold: the debris shrinks to the
// smaller type and its script hears "DetailSwitch". The handler places it again (SA_SetPosition),
// which switches it for that place: near the viewer to its detailed form with its parts, far from it
// to the simple form without. The pass's own switch, chosen for the place before, must not mark
// the form over that: the form and the parts agree after the pass and after the next one.
TEST_F(ChangedByHandler, ADetailSwitchLeavesTheFormAHandlersPlacementMade) {
  ShownDebrisWorld();
  struct Case {
    const char* what;
    int32_t from;      // where the pass finds the debris
    int32_t placedAt;  // where the handler puts it
    bool detailed;     // the form at the handler's place
  };
  const Case kCases[] = {
      {"the pass goes simple, the handler brings it near", kFar, kNear, true},
      {"the pass goes detailed, the handler sends it far", kNear, kFar, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Placed in the other form, with its parts when that is the detailed one.
    SpaceObject* debris = DebrisAt(c.from == kFar ? kNear : kFar, 500);
    Pass();
    ASSERT_EQ((debris->flags2 & kObjFlag2Detailed) != 0, c.from == kFar);
    ASSERT_EQ(LiveParts(debris), c.from == kFar ? 2 : 0);
    // It drifts to where the pass finds it, and its amount drops below row 0's threshold.
    Place(debris, c.from);
    static_cast<AmountExt*>(debris->ext)->amount = 50;
    int switches = 0;
    onEvent_ = [&](SpaceObject* about, const char* name) {
      if (about != debris || std::string(name) != "DetailSwitch" || switches++ != 0) return;
      EXPECT_EQ(Run(kSetPosition, {Id(debris), c.placedAt, 0, 0}), 0);
    };
    Pass();
    onEvent_ = nullptr;
    ASSERT_EQ(switches, 1);
    EXPECT_EQ(debris->subtype, 1) << "the debris shrank";
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "after the pass" : "after the next pass");
      if (pass == 1) Pass();
      EXPECT_EQ((debris->flags2 & kObjFlag2Detailed) != 0, c.detailed);
      EXPECT_EQ(LiveParts(debris), c.detailed ? 2 : 0);
    }
    debris->flags |= kObjFlagRemoving;  // out of the next case's passes
  }
}

// The pass finds detailed debris far off and takes its parts away; the first part's script hears
// "SelfDestruct" and its handler brings the debris back near the viewer, which switches it to the
// detailed form with a new set of parts. The pass's switch stops there: the debris stays detailed
// with exactly that one set, and the next pass has nothing to switch.
TEST_F(ChangedByHandler, APartsHandlerThatPlacesTheObjectAgainKeepsTheFormItsPlacementMade) {
  ShownDebrisWorld();
  SpaceObject* debris = DebrisAt(kNear, 500);
  Pass();
  ASSERT_NE(debris->flags2 & kObjFlag2Detailed, 0u);
  ASSERT_EQ(LiveParts(debris), 2);
  SpaceObject* firstParts[2] = {};
  int n = 0;
  for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
    if (o->linkedObject.Get() == debris && n < 2) {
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
