// The per-frame sector pass: container upkeep, the video choice of the sector's screens (also of
// screens a detail switch's handler frees or moves), the release of objects marked for removal,
// the fragments of a bursting shot, and the pause of the screens' video.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/deferred_frees.h"
#include "core/memory.h"
#include "lifecycle_world.h"
#include "render/texture_animation.h"
#include "render/records/camera_records.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/scene_cameras.h"
#include "simulation/universe_guard.h"
#include "support/reused_blocks.h"
#include "render/records/scene_records.h"
#include "universe/object_detail.h"
#include "universe/object_spawns.h"
#include "universe/object_takes.h"
#include "universe/type_loader.h"
#include "universe/universe_frame.h"

namespace {

constexpr int32_t kStream = 77;

struct Claim {
  int32_t stream, owner, firstParam;
};

// A movie layer of one stream: a claim makes it owned and running.
struct FakeStreams {
  static inline std::vector<Claim>* claims = nullptr;
  static inline uint32_t flags = 0;
  static inline int32_t owner = 0;
  static bool Find(int32_t id, uint32_t* f, int32_t* o) {
    if (id != kStream) return false;
    *f = flags;
    *o = owner;
    return true;
  }
  static void Open(int32_t, uint32_t) {}
  static void Connect(int32_t, int32_t o) {
    owner = o;
    flags |= kMediaStreamOwned;
  }
  static void Play(int32_t id, const int32_t params[6]) {
    flags |= kMediaStreamRunning;
    claims->push_back({id, owner, params[0]});
  }
  static void Stop(int32_t) { flags &= ~kMediaStreamRunning; }
  static void Disconnect(int32_t, int32_t o) {
    if (owner != o) return;
    owner = 0;
    flags &= ~kMediaStreamOwned;
  }
};

class SectorPass : public LifecycleWorld {
 protected:
  void SetUp() override {
    LifecycleWorld::SetUp();
    Rows(kClassSpecial, 1);
    Rows(kClassGate, 1);
    Rows(kClassShip, 1);
    sector_ = Sector();
    ListInit(&scene_.cameras);
    ListInit(&camera_.instance.children);
    camera_.cameraFlags = kCameraEnabled;
    MatrixSetIdentity(&camera_.instance.worldMatrix);
    ListAddTail(&scene_.cameras, &camera_.instance.node);
    sector_->sceneA = &scene_;
    FakeStreams::claims = &claims_;
    FakeStreams::flags = 0;
    FakeStreams::owner = 0;
    static const MediaStreamHooks hooks{FakeStreams::Find, FakeStreams::Open, FakeStreams::Connect,
                                        FakeStreams::Play, FakeStreams::Stop, FakeStreams::Disconnect};
    TexAnimSetMediaHooks(&hooks);
  }

  void TearDown() override {
    sector_->sceneA = nullptr;
    TexAnimSetMediaHooks(nullptr);
    gVideoTable = {};
    gVideoListTable = {};
    LifecycleWorld::TearDown();
  }

  // Video rows of up to four screen ids each, all on the one stream.
  void Videos(std::vector<std::vector<int32_t>> rows) {
    videoRows_.assign(rows.size(), VideoRow{});
    for (size_t r = 0; r < rows.size(); ++r) {
      videoRows_[r].idCount = static_cast<int32_t>(rows[r].size());
      for (size_t j = 0; j < rows[r].size(); ++j) videoRows_[r].id[j] = rows[r][j];
      videoRows_[r].value[0] = kStream;
      videoRows_[r].value[1] = 500 + static_cast<int32_t>(r);
    }
    gVideoTable = {static_cast<int32_t>(videoRows_.size()), videoRows_.data()};
  }

  SpaceObject* Adopt(SpaceObject* container, SpaceObject* o) {
    ObjectListRemove(o);
    ObjectListAddTail(ObjectChildren(container), o);
    o->parent = container;
    return o;
  }

  // A screen in the sector at distance z in front of the camera; a negative z leaves it without
  // an instance (distance -1). Both, and a screen at the camera, are always in range.
  SpaceObject* Screen(int32_t screenId, int32_t z, int32_t shownId = 0) {
    SpaceObject* s = Adopt(sector_, Create(kClassSpecial, 0));
    auto* ext = static_cast<SpecialExt*>(s->ext);
    ext->screenId = screenId;
    ext->shownId = shownId;
    s->radius = 1000000;
    if (z >= 0) {
      if (!s->instance) s->instance = B3D_InstAlloc();
      s->instance.Get()->world = {0, 0, z, 0};
    } else if (s->instance) {
      FreeInstance(s->instance.Get());
      s->instance = nullptr;
    }
    if (z <= 0) s->flags2 |= 1u << 9;
    return s;
  }

  static int32_t Shown(SpaceObject* s) { return static_cast<SpecialExt*>(s->ext)->shownId; }
  static bool Assigned(SpaceObject* s) { return (s->flags2 & (1u << 22)) != 0; }
  void Pause(uint32_t word) { sector_->sectorWords[9] = word; }
  uint32_t Pause() const { return sector_->sectorWords[9]; }

  SectorObject* sector_ = nullptr;
  SceneRecord scene_{};
  CameraRecord camera_{};
  std::vector<Claim> claims_;
  std::vector<VideoRow> videoRows_;
};

TEST_F(SectorPass, GateExitSlotsOpenOnlyOnceTheirTimeHasCome) {
  SpaceObject* gate = Adopt(sector_, Create(kClassGate, 0));
  gate->flags |= kObjFlagContainer | (1u << 25) | (1u << 28);
  auto* ext = static_cast<GateExt*>(gate->ext);
  SpaceObject* waiting = Create(kClassShip, 0);
  ext->slotTimes[0] = 4000;  // passed
  ext->slotShips[0] = waiting;
  ext->slotTimes[1] = 5000;  // now
  ext->slotShips[1] = waiting;
  ext->slotTimes[2] = 6000;  // still to come
  ext->slotShips[2] = waiting;
  Pause(1);  // containers are kept while the screens are paused
  UpdateSectorInstances(sector_);
  EXPECT_EQ(ext->slotTimes[0], 5000u);
  EXPECT_EQ(ext->slotShips[0].Get(), nullptr);
  EXPECT_EQ(ext->slotShips[1].Get(), nullptr);
  EXPECT_EQ(ext->slotTimes[2], 6000u);
  EXPECT_EQ(ext->slotShips[2].Get(), waiting);
  EXPECT_EQ(gate->flags & ((1u << 25) | (1u << 28)), 0u);
}

TEST_F(SectorPass, PausedSectorChangesNoScreenAndClaimsNothing) {
  Videos({{1}});
  SpaceObject* showing = Screen(1, 1000, 1);
  SpaceObject* idle = Screen(1, 2000);
  Pause(1);
  UpdateSectorInstances(sector_);
  EXPECT_EQ(Shown(showing), 1);
  EXPECT_EQ(Shown(idle), 0);
  EXPECT_EQ(sector_->sectorLast, -1);
  EXPECT_TRUE(claims_.empty());
}

// Pausing the sector videos stops the stream the screens hold (owner 90), and the screens
// claim nothing while the pause lasts.
TEST_F(SectorPass, PausingTheSectorVideosStopsTheScreensStream) {
  Videos({{1}});
  Screen(1, 1000);
  UpdateSectorInstances(sector_);
  ASSERT_EQ(sector_->sectorLast, 0);
  ASSERT_EQ(FakeStreams::owner, 90);
  ASSERT_TRUE(FakeStreams::flags & kMediaStreamRunning);
  gUniverse->runState[1] = 1;
  SectorsSuspendMedia(true);
  EXPECT_FALSE(FakeStreams::flags & kMediaStreamRunning) << "the screens' video plays on";
  EXPECT_FALSE(FakeStreams::flags & kMediaStreamOwned);
  EXPECT_EQ(Pause(), 1u);
  claims_.clear();
  UpdateSectorInstances(sector_);
  EXPECT_TRUE(claims_.empty());
  SectorsSuspendMedia(false);
  EXPECT_EQ(Pause(), 0u);
  gUniverse->runState[1] = 0;
}

TEST_F(SectorPass, NoScreenInRangeAndNoneShownAllocatesNothing) {
  Videos({{1}});
  sector_->sectorLast = -1;
  Screen(1, 900000000);  // beyond 64 x its radius
  const uint32_t allocations = MemGetAllocationCount();
  UpdateSectorInstances(sector_);
  EXPECT_EQ(MemGetAllocationCount(), allocations);
  EXPECT_EQ(sector_->sectorLast, -1);
  EXPECT_TRUE(claims_.empty());
}

TEST_F(SectorPass, NearerOfTwoScreensWithOneIdOwnsTheTileAndTheOtherMirrorsIt) {
  Videos({{4}});
  sector_->sectorLast = -1;
  SpaceObject* far = Screen(4, 2000);
  SpaceObject* near = Screen(4, 1000);
  UpdateSectorInstances(sector_);
  EXPECT_EQ(sector_->sectorLast, 0);
  EXPECT_EQ(Shown(near), 4);
  EXPECT_TRUE(Assigned(near));
  EXPECT_EQ(Shown(far), 4);
  EXPECT_FALSE(Assigned(far));
  ASSERT_EQ(claims_.size(), 1u);
  EXPECT_EQ(claims_[0].stream, kStream);
  EXPECT_EQ(claims_[0].owner, 90);
  EXPECT_EQ(claims_[0].firstParam, 500);

  // While the video plays and the same screens are nearest, nothing is chosen again.
  UpdateSectorInstances(sector_);
  EXPECT_EQ(claims_.size(), 1u);
  EXPECT_EQ(Shown(near), 4);
  EXPECT_EQ(Shown(far), 4);
}

TEST_F(SectorPass, VideoThatStoppedSwitchesScreensOffAndChoosesAgain) {
  Videos({{4}});
  sector_->sectorLast = -1;
  SpaceObject* screen = Screen(4, 1000);
  UpdateSectorInstances(sector_);
  FakeStreams::flags &= ~kMediaStreamRunning;
  UpdateSectorInstances(sector_);
  EXPECT_EQ(Shown(screen), 4);
  EXPECT_EQ(claims_.size(), 2u);
}

// Which row wins when several score the same or a score saturates.
struct ChoiceCase {
  const char* name;
  std::vector<std::vector<int32_t>> rows;
  std::vector<std::pair<int32_t, int32_t>> screens;  // screen id, distance (-1: none, always in range)
  int32_t chosen;
};

const ChoiceCase kChoiceCases[] = {
    {"one complete row wins over an incomplete one of the same score", {{1, 2}, {1}}, {{1, 1000}}, 1},
    {"a screen at distance 0 saturates its row above a near one", {{2}, {1}}, {{1, 0}, {2, 2}}, 1},
    // A screen without an instance has distance -1: its share, the top score divided by -1,
    // pulls its row far below a row of seen screens, and two of them do not wrap the score.
    {"a screen without an instance rules its row out", {{7}, {8}}, {{7, -1}, {8, 1000}}, -1},
    {"two screens without an instance leave their row below every choice", {{7, 8}}, {{7, -1}, {8, -1}}, -1},
    {"a list screen takes any id of its list", {{5, 6}}, {{-1, 100}, {-1, 200}}, 0},
};

TEST_F(SectorPass, ChoosesTheBestRow) {
  int32_t listIds[] = {5, 6};
  WordList list{2, listIds};
  for (const ChoiceCase& c : kChoiceCases) {
    SCOPED_TRACE(c.name);
    SectorObject* sector = Sector();
    sector->sceneA = &scene_;
    std::swap(sector, sector_);
    gVideoListTable = {1, &list};
    Videos(c.rows);
    sector_->sectorLast = -1;
    for (auto [id, z] : c.screens) Screen(id, z);
    UpdateSectorInstances(sector_);
    EXPECT_EQ(sector_->sectorLast, c.chosen);
    std::swap(sector, sector_);
    sector->sceneA = nullptr;
  }
}

// A sector's space scene freed where no listener told the sector (here none is bound) is no scene
// to it: its screens have no distance, and a scene made later in the freed block with a camera at
// the screen is not taken for it.
TEST_F(SectorPass, AScreensFreedSceneIsNoneAndTheSceneMadeInItsBlockIsNotTaken) {
  Videos({{3}});
  Screen(3, 1000);
  auto choose = [&] {
    sector_->sectorLast = -1;
    FakeStreams::flags = 0;
    UpdateSectorInstances(sector_);
    return sector_->sectorLast;
  };
  ASSERT_EQ(choose(), 0) << "a screen seen by the scene's camera plays its row";
  sector_->sceneA.Clear();
  const int32_t withoutScene = choose();
  ASSERT_NE(withoutScene, 0);

  SceneRecord* freed = B3D_SceneAlloc();
  ASSERT_NE(freed, nullptr);
  sector_->sceneA = freed;
  B3D_SceneFree(freed);
  std::vector<SceneRecord*> made;
  SceneRecord* reused = MakeUntilReused(freed, [] { return B3D_SceneAlloc(); }, &made);
  if (reused) {
    ListRemove(&camera_.instance.node);
    ListAddTail(&reused->cameras, &camera_.instance.node);
  }
  EXPECT_EQ(choose(), withoutScene);
  if (reused) {
    ListRemove(&camera_.instance.node);
    ListAddTail(&scene_.cameras, &camera_.instance.node);
  }
  for (SceneRecord* scene : made) B3D_SceneFree(scene);
}

// The walk that lists the screens runs the detail switches, whose events a script handles; a
// handler may free a screen listed already: at once (as a take restart deletes its actors), or
// queued in the frame's stretch. The video choice then goes on as if the screen had never been
// listed: it neither reads the freed one nor gives the queued one a tile or a stream.
SpaceObject* gScreenToFree = nullptr;
void FreeScreenOnSelfDestruct(const ObjectEvent& e) {
  if (std::string(e.name) != "SelfDestruct" || !gScreenToFree) return;
  // Outside a stretch the free is made at once.
  FreeObjectForScript(std::exchange(gScreenToFree, nullptr));
}

TEST_F(SectorPass, AScreenFreedByADetailSwitchsEventIsNotChosen) {
  ObjectTypeRecord* debris = Rows(kClassDebris, 2);
  debris[0] = {};
  debris[0].bodyId = 80;
  debris[0].debris = {500, 100, 81, 0};
  debris[1].bodyId = 81;
  debris[1].debris = {500, 10, 0, 0};
  for (int32_t id : {80, 81}) Body(id, kFixedOne);
  Videos({{3}});
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "queued in the frame" : "at once");
    SpaceObject* screen = Screen(3, 1000);
    // Used-up debris behind the screen, far from the camera: its switch to the simple form tells
    // its script that it destroys itself.
    SpaceObject* rubble = Adopt(sector_, Create(kClassDebris, 1));
    static_cast<AmountExt*>(rubble->ext)->amount = 5;
    rubble->scriptId = 43;
    rubble->flags2 |= kObjFlag2DetailManaged | kObjFlag2Detailed;
    ASSERT_TRUE(rubble->instance);
    rubble->instance.Get()->world = rubble->instance.Get()->position = {0, 0, 0x40000000, 0};
    gScreenToFree = screen;
    sector_->sectorLast = -1;
    FakeStreams::flags = 0;
    claims_.clear();
    events_.clear();
    SetObjectEventSink(FreeScreenOnSelfDestruct);
    {
      std::optional<DeferredFreesScope> frame;
      if (queued) frame.emplace();
      UpdateSectorInstances(sector_);
      EXPECT_EQ(gScreenToFree, nullptr) << "the switch's event was raised";
      if (queued) {
        EXPECT_EQ(Shown(screen), 0) << "a screen whose free is queued gets no tile";
      }
    }
    SetObjectEventSink(nullptr);
    EXPECT_EQ(sector_->sectorLast, -1);
    EXPECT_TRUE(claims_.empty());
    DeleteObject(rubble);
  }
}

// A detail switch's "DetailSwitch" handler moves a screen into another sector and back
// (ObjAttachInstance, as a script's moves do), which puts it at the tail of the sector's list, or
// moves in a screen of another sector. A screen the walk had not listed yet is listed where the
// walk reaches it, one it listed already is not listed again: the video choice of the frame has
// the screen either way, and gives it its tile and the stream.
SpaceObject* gScreenToMove = nullptr;
SpaceObject* gMovedOutTo = nullptr;  // the sector it leaves for first, or null to move it in at once
SpaceObject* gMovedInTo = nullptr;
void MoveScreenOnDetailSwitch(const ObjectEvent& e) {
  if (std::string(e.name) != "DetailSwitch" || !gScreenToMove) return;
  SpaceObject* screen = std::exchange(gScreenToMove, nullptr);
  if (gMovedOutTo) ASSERT_TRUE(ObjAttachInstance(screen, gMovedOutTo));
  ASSERT_TRUE(ObjAttachInstance(screen, gMovedInTo));
}

TEST_F(SectorPass, AScreenADetailSwitchsHandlerMovesIsInTheFramesVideoChoice) {
  ObjectTypeRecord* debris = Rows(kClassDebris, 2);
  debris[0] = {};
  debris[0].bodyId = 80;
  debris[0].debris = {500, 100, 81, 0};  // below 100, the type of body 81
  debris[1].bodyId = 81;
  debris[1].debris = {500, 10, 0, 0};
  for (int32_t id : {80, 81}) Body(id, kFixedOne);
  Videos({{3}});
  ListInit(&scene_.members);  // a screen moved into the sector joins its scene
  SectorObject* other = Sector();
  enum class Where { kLater, kEarlier, kOtherSectors };
  struct Case {
    const char* what;
    Where where;
  };
  const Case kCases[] = {
      {"a screen after the switching object, out and back", Where::kLater},
      {"a screen before the switching object, out and back", Where::kEarlier},
      {"a screen of another sector, moved in", Where::kOtherSectors},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Debris far from the camera whose switch to the simple form makes it smaller debris with a
    // new model, and tells its script "DetailSwitch".
    const auto rubble = [&] {
      SpaceObject* o = Adopt(sector_, Create(kClassDebris, 0));
      static_cast<AmountExt*>(o->ext)->amount = 50;
      o->scriptId = 43;
      o->flags2 |= kObjFlag2DetailManaged | kObjFlag2Detailed;
      o->instance.Get()->world = o->instance.Get()->position = {0, 0, 0x40000000, 0};
      return o;
    };
    SpaceObject* switching = c.where == Where::kEarlier ? nullptr : rubble();
    SpaceObject* screen = Screen(3, 1000);
    screen->instance.Get()->position = screen->instance.Get()->world;
    if (c.where == Where::kEarlier) switching = rubble();
    if (c.where == Where::kOtherSectors) Adopt(other, screen);
    gScreenToMove = screen;
    gMovedOutTo = c.where == Where::kOtherSectors ? nullptr : other;
    gMovedInTo = sector_;
    sector_->sectorLast = -1;
    FakeStreams::flags = 0;
    claims_.clear();
    SetObjectEventSink(MoveScreenOnDetailSwitch);
    UpdateSectorInstances(sector_);
    SetObjectEventSink(nullptr);
    EXPECT_EQ(gScreenToMove, nullptr) << "the switch's event was raised";
    EXPECT_EQ(switching->subtype, 1);
    EXPECT_EQ(screen->parent, sector_);
    EXPECT_EQ(sector_->sectorLast, 0) << "the moved screen was left out of the video choice";
    EXPECT_EQ(Shown(screen), 3);
    EXPECT_TRUE(Assigned(screen));
    EXPECT_EQ(claims_.size(), 1u);
    DeleteObject(switching);
    DeleteObject(screen);
  }
}

TEST_F(SectorPass, TiedCompleteRowsAreChosenBySeededRandom) {
  Videos({{3}, {3}});
  Screen(3, 1000);
  auto choose = [&](uint32_t seed) {
    sector_->sectorLast = -1;
    FakeStreams::flags = 0;
    GameSrand(seed);
    UpdateSectorInstances(sector_);
    return sector_->sectorLast;
  };
  std::set<int32_t> seen;
  for (uint32_t seed = 1; seed <= 80000; seed += 10000) {
    const int32_t row = choose(seed);
    EXPECT_EQ(choose(seed), row) << "seed " << seed;
    seen.insert(row);
  }
  EXPECT_EQ(seen, (std::set<int32_t>{0, 1}));
}

TEST_F(SectorPass, RemovedObjectsAreFreedAtTheFramesEndAndThePlayerForgotten) {
  SpaceObject* player = Adopt(sector_, Create(kClassShip, 0));
  SpaceObject* kept = Adopt(sector_, Create(kClassShip, 0));
  SpaceObject* removed = Adopt(sector_, Create(kClassShip, 0));
  const uint32_t playerId = player->id, removedId = removed->id;
  universe_.player = player;
  player->flags |= kObjFlagRemoving;
  removed->flags |= kObjFlagRemoving;
  FreeRemovedObjectsInSectors();
  EXPECT_EQ(universe_.player.Get(), nullptr);
  EXPECT_EQ(HashGet(universe_.idHash, playerId), 0u);
  EXPECT_EQ(HashGet(universe_.idHash, removedId), 0u);
  EXPECT_EQ(ObjectListFirst(ObjectChildren(sector_)), kept);
  EXPECT_EQ(ObjectListNext(kept), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Fragments of a bursting shot.

class Bursts : public LifecycleWorld {
 protected:
  SpaceObject* Shot(int32_t burstType, int32_t count) {
    ObjectTypeRecord* rows = Rows(kClassBullet, 2);
    rows[0].bullet.flags = 0x1000;
    rows[0].bullet.impactValue[6] = burstType;
    rows[0].bullet.impactValue[7] = count;
    rows[1].bullet.lifetime = 700;
    sector_ = Sector();
    SpaceObject* shot = Create(kClassBullet, 0);
    ObjectListRemove(shot);
    ObjectListAddTail(ObjectChildren(sector_), shot);
    shot->parent = sector_;
    if (!shot->instance) shot->instance = B3D_InstAlloc();
    MatrixSetIdentity(&shot->instance.Get()->matrix);
    shot->flags2 |= kObjFlag2LaunchFlag1;
    shot->owner = 3;
    auto* ext = static_cast<BulletExt*>(shot->ext);
    ext->burstMarker = 1;
    ext->firedBy = shot;
    return shot;
  }

  std::vector<SpaceObject*> Fragments(SpaceObject* shot) {
    std::vector<SpaceObject*> out;
    for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
      if (o != shot) out.push_back(o);
    }
    return out;
  }

  SectorObject* sector_ = nullptr;
};

TEST_F(Bursts, ShotBurstsIntoFragmentsThatNeverBurstAgain) {
  SpaceObject* shot = Shot(MakeTypeWord(kClassBullet, 1), 3);
  SpawnScatteredObjects(shot);
  const std::vector<SpaceObject*> fragments = Fragments(shot);
  ASSERT_EQ(fragments.size(), 3u);
  for (SpaceObject* f : fragments) {
    const auto* ext = static_cast<BulletExt*>(f->ext);
    EXPECT_EQ(f->subtype, 1);
    EXPECT_EQ(ext->burstMarker, 0u);
    EXPECT_EQ(ext->expiresAt, 5700u);
    EXPECT_EQ(ext->firedBy.Get(), shot);
    EXPECT_EQ(f->owner, 3);
    EXPECT_TRUE(f->flags2 & kObjFlag2LaunchFlag1);
    EXPECT_EQ(f->parent, sector_);
  }
}

TEST_F(Bursts, NothingIsMadeForNoCountOrASectorType) {
  struct Case {
    const char* name;
    uint32_t burstType;
    int32_t count;
  };
  const Case kCases[] = {
      {"a burst count of 0", MakeTypeWord(kClassBullet, 1), 0},
      {"a negative burst count", MakeTypeWord(kClassBullet, 1), -4},
      {"a sector as the burst type", MakeTypeWord(kClassSector, 0), 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SpaceObject* shot = Shot(static_cast<int32_t>(c.burstType), c.count);
    const int before = TopLevelCount();
    SpawnScatteredObjects(shot);
    EXPECT_TRUE(Fragments(shot).empty());
    EXPECT_EQ(TopLevelCount(), before);
  }
}

}  // namespace
