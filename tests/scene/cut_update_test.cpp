// The cut-scene step: frame events counted in 33 ms frames (also over a million milliseconds),
// which notes a step performs, paths without notes, rebased and held jobs, the order of the walk,
// the 1024 cut cameras that drive their linked cameras, the take walk, and scripts that free
// instances, cameras, scenes and takes from their event handlers while the step runs.
#include "scene/cut_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "render/records/camera_records.h"
#include "scene/engine_state.h"
#include "scene/instance_tree.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "scene/script_frees.h"
#include "core/deferred_frees.h"
#include "scene/take_instances.h"
#include "scene/take_records.h"
#include "scene/takes_jobs.h"
#include "support/cut_world.h"
#include "support/reused_blocks.h"

namespace {

constexpr int32_t kReceiver = 12;

std::vector<std::string> WithoutFrames(const std::vector<std::string>& events) {
  std::vector<std::string> kept;
  for (const std::string& e : events) {
    if (e.find(" frame ") == std::string::npos) kept.push_back(e);
  }
  return kept;
}

TEST(CutUpdate, FrameEventsFireOncePerFrameOfThirtyThreeMilliseconds) {
  struct Case {
    int32_t t1, t2;
    size_t count;
    const char* first;  // null when none fire
    const char* last;
  };
  const Case kCases[] = {
      {0, 0, 0, nullptr, nullptr},
      {0, 100, 3, "12 frame 1", "12 frame 3"},  // t = 1, 34, 67
      {1, 34, 1, "12 frame 1", "12 frame 1"},   // t1 itself counts, t2 does not
      {35, 100, 1, "12 frame 3", "12 frame 3"},
      {-50, 10, 1, "12 frame 1", "12 frame 1"},
      {0, 1000000, 30303, "12 frame 1", "12 frame 30303"},
      {500, 400, 0, nullptr, nullptr},  // time ran backwards
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.t2);
    CutWorld world;
    world.AddPath({{4999, "no event"}});
    world.Enter();
    world.Player(0, kReceiver, c.t1);
    world.Advance(c.t2 - c.t1);
    UpdateCutScenes();
    ASSERT_EQ(world.events.size(), c.count);
    if (c.count == 0) continue;
    EXPECT_EQ(world.events.front(), c.first);
    EXPECT_EQ(world.events.back(), c.last);
  }
  // The three frames of 0..100 in order.
  CutWorld world;
  world.AddPath({{4999, "no event"}});
  world.Enter();
  world.Player(0, kReceiver);
  world.Advance(100);
  UpdateCutScenes();
  EXPECT_EQ(world.events, (std::vector<std::string>{"12 frame 1", "12 frame 2", "12 frame 3"}));
}

// A "frame" handler that frees the cut the instance plays (as J3D_FreeCut does inside the step:
// the cut leaves the table at once and its free waits for the step's end) hears no later frame of
// it in that step, nor any of its notes.
CutRecord* gFreedCut = nullptr;
void FreeTheCut(int32_t, const char*, int32_t) {
  if (!gFreedCut) return;
  HashRemove(gEngine3D->cutTable, gFreedCut->handle);
  DeferFree(gFreedCut, [](void*) {});  // the fixture owns the record
  gFreedCut = nullptr;
}

TEST(CutUpdate, NoFrameOrNoteIsRaisedForACutAHandlerFreed) {
  CutWorld world;
  world.AddPath({{50, "event Note"}});
  gFreedCut = world.Enter();
  world.Player(0, kReceiver);
  world.Advance(100);
  world.onEvent = FreeTheCut;
  UpdateCutScenes();
  EXPECT_EQ(world.events, std::vector<std::string>{"12 frame 1"});
}

TEST(CutUpdate, AStepPerformsTheNotesAfterItsStartUpToItsEndAndTheEndOfThePath) {
  CutWorld world;
  world.AddPath({{100, "event AtStart"}, {200, "event AtEnd"}, {150, "event Inside"}, {2500, "event BeforePathEnd"},
                 {4000, "event AfterPathEnd"}});
  world.Enter();
  InstanceRecord* player = world.Player(0, kReceiver, 100);
  player->rangeEnd = 3000;
  world.Advance(100);
  UpdateCutScenes();
  EXPECT_EQ(WithoutFrames(world.events), (std::vector<std::string>{"12 AtEnd 0", "12 Inside 0"}));
  world.events.clear();
  world.Advance(4800);
  UpdateCutScenes();
  EXPECT_EQ(WithoutFrames(world.events), (std::vector<std::string>{"12 BeforePathEnd 0"}));
}

TEST(CutUpdate, APathWithoutNotesRaisesNothingButItsJobIsStepped) {
  CutWorld world;
  PositionKey keys[2]{};
  keys[1].time = 1000;
  keys[1].position = {1000, 20, 30, 0};
  PathRecord* path = world.AddPath({});
  path->positions = {2, keys};
  world.Enter();
  InstanceRecord* player = world.Player(0, kReceiver);
  player->jobFlags |= kJobPlaying | kJobRebased;
  world.Advance(1000);
  UpdateCutScenes();
  EXPECT_TRUE(world.events.empty());
  EXPECT_EQ(player->position.x, 1000);
  EXPECT_EQ(player->jobClock, world.Now());
  EXPECT_EQ(player->jobFlags & kJobRebased, 0u);
}

TEST(CutUpdate, RebasedJobsHandMinusOneOnceAndHeldJobsAreNotStepped) {
  CutWorld world;
  world.AddPath({{50, "event First"}, {150, "event Second"}});
  world.Enter();
  InstanceRecord* player = world.Player(0, kReceiver);
  InstanceRecord* held = world.Player(0, 99);
  player->jobFlags |= kJobRebased;
  held->jobFlags |= kJobEndReported;
  const int32_t heldClock = held->jobClock;
  world.Advance(100);
  UpdateCutScenes();
  world.Advance(100);
  UpdateCutScenes();
  EXPECT_EQ(WithoutFrames(world.events), (std::vector<std::string>{"12 First -1", "12 Second 0"}));
  EXPECT_EQ(held->jobClock, heldClock);
}

TEST(CutUpdate, TheWalkTakesLooseInstancesThenSceneMembersThenCamerasChildrenFirst) {
  CutWorld world;
  world.AddPath({{50, "event X"}});
  world.Enter();
  InstanceRecord* parent = world.Player(0, 1);
  InstanceRecord* child = world.Player(0, 2);
  ASSERT_TRUE(B3D_InstAddToInst(child, parent));
  world.Player(0, 5);
  SceneRecord* scene = B3D_SceneAlloc();
  ASSERT_NE(scene, nullptr);
  AddInstanceToScene(world.Player(0, 3), scene);
  CameraRecord* camera = B3D_CameraAlloc();
  ASSERT_NE(camera, nullptr);
  world.Play(&camera->instance, 0, 4);
  B3D_CameraAddToScene(camera, scene);
  world.Advance(100);
  UpdateCutScenes();
  EXPECT_EQ(WithoutFrames(world.events), (std::vector<std::string>{"2 X 0", "1 X 0", "5 X 0", "3 X 0", "4 X 0"}));
}

TEST(CutUpdate, OnlyTheFirst1024CutCamerasDriveTheirLinkedCameras) {
  CutWorld world;
  world.Enter();
  constexpr int32_t kCount = kCutCameraListCapacity + 1;
  std::vector<CameraRecord> linked(kCount);
  for (int32_t i = 0; i < kCount; ++i) {
    InstanceRecord* instance = B3D_InstAlloc();
    ASSERT_NE(instance, nullptr);
    instance->jobFlags = kJobDrivesCamera;
    instance->linkedCamera = &linked[static_cast<size_t>(i)];
    instance->position = {i + 1, 2, 3, 0};
    instance->matrix.m[2][3] = i + 7;
  }
  UpdateCutScenes();
  for (int32_t i = 0; i < kCount; ++i) {
    const InstanceRecord& got = linked[static_cast<size_t>(i)].instance;
    const bool drives = i < kCutCameraListCapacity;
    ASSERT_EQ(got.position.x, drives ? i + 1 : 0) << i;
    ASSERT_EQ(got.matrix.m[2][3], drives ? i + 7 : 0) << i;
  }
}

TEST(CutUpdate, ARunningTakeWhosePathsEndedIsStoppedAndKept) {
  CutWorld world;
  world.AddPath({})->lookupWord = static_cast<uint32_t>(-2);  // a light that plays nothing
  CutRecord* cut = world.Enter();
  TakeRecord* running = TakeAlloc();
  TakeRecord* built = TakeAlloc();
  ASSERT_TRUE(running && built);
  ASSERT_TRUE(TakeBuildInstances(running, cut, nullptr, nullptr));
  ASSERT_TRUE(TakeBuildInstances(built, cut, nullptr, nullptr));
  running->state = kTakeRunning;
  UpdateCutScenes();
  EXPECT_EQ(running->state, kTakeStopped);
  EXPECT_EQ(GetTakeByHandle(running->handle), running);
  EXPECT_EQ(built->state, kTakeStopped);
  EXPECT_EQ(GetTakeByHandle(built->handle), built);
}

// A take's slot may name an instance whose free told no take (one never marked as named by a
// take, as here): the frame's take walk reads the slot as empty, and an instance made later in the
// freed one's block is no actor of the take, so the take's origin never moves it. ASan reports the
// walk's read of the freed instance.
TEST(CutUpdate, ATakeSlotWhoseInstanceWentUntoldIsEmptyForTheTakeWalk) {
  CutWorld world;
  world.AddPath({});
  CutRecord* cut = world.Enter();
  TakeRecord* take = TakeAlloc();
  ASSERT_NE(take, nullptr);
  take->instances = TakeSlotsAlloc(1);
  ASSERT_NE(take->instances, nullptr);
  take->instanceCount = 1;
  take->cutHandle = cut->handle;
  take->position = {5000, 0, 0, 0};
  take->state = kTakeRunning;
  InstanceRecord* actor = B3D_InstAlloc();
  ASSERT_NE(actor, nullptr);
  take->instances[0] = actor;
  FreeInstance(actor);
  std::vector<InstanceRecord*> made;
  InstanceRecord* reused = MakeUntilReused<InstanceRecord>(actor, [] { return B3D_InstAlloc(); }, &made);
  for (InstanceRecord* instance : made) instance->position = {};

  UpdateCutScenes();
  EXPECT_EQ(take->instances[0].Get(), nullptr);
  if (reused) {
    EXPECT_EQ(reused->position.x, 0) << "the take's origin moved an instance made after its actor went";
  }
  EXPECT_EQ(take->state, kTakeStopped) << "no actor plays";
  for (InstanceRecord* instance : made) FreeInstance(instance);
  J3D_TakeFree(take);
}

// Scripts that free records from their "CutEvent" handlers during the step: through the scene
// engine's own natives, or through a native of another module (the cockpit's, the universe's),
// which frees with the engine's plain frees.
CameraRecord* gVictimCamera = nullptr;
uint32_t gVictimHandle = 0;
bool gLookupFailedAtOnce = false;
bool gPlainFrees = false;

void FreeVictim(int32_t, const char*, int32_t) {
  if (gVictimCamera) {
    CameraRecord* camera = GetCameraByHandle(gVictimHandle);
    if (gPlainFrees) {
      if (camera) B3D_CameraFree(camera);
    } else {
      ScriptFreeCamera(camera);
    }
    gLookupFailedAtOnce = GetCameraByHandle(gVictimHandle) == nullptr;
  } else {
    InstanceRecord* instance = GetInstanceByHandle(gVictimHandle);
    if (gPlainFrees) {
      FreeInstance(instance);
    } else {
      ScriptFreeInstance(instance);
    }
    gLookupFailedAtOnce = GetInstanceByHandle(gVictimHandle) == nullptr;
  }
}

TEST(CutUpdate, RecordsFreedByHandlersGoAtOnceForLookupsAndForGoodAfterTheStep) {
  enum Victim { kRaiser, kLaterSibling, kEarlierSibling, kParent, kLinkedCamera };
  struct Case {
    const char* name;
    Victim victim;
    bool raiserGoesOn;  // the raiser raises all its events, not only its first
    bool lastRaises;    // the last instance is stepped
  };
  // Instances in walk order: first (receiver 1, a path without notes), the raiser's parent (2,
  // the same) with the raiser (3) as its child, and last (4), which plays the raiser's path.
  const Case kCases[] = {
      {"the raiser", kRaiser, false, true},
      {"a sibling not yet stepped", kLaterSibling, true, false},
      {"a sibling already stepped", kEarlierSibling, true, true},
      {"the raiser's parent", kParent, false, true},
      {"a camera the raiser drives", kLinkedCamera, true, true},
  };
  for (const bool plain : {false, true})
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(plain ? "another module's native" : "the engine's native");
    gPlainFrees = plain;
    CutWorld world;
    world.AddPath({{50, "event Boom"}});
    world.AddPath({});
    world.Enter();
    InstanceRecord* first = world.Player(1, 1);
    InstanceRecord* parent = world.Player(1, 2);
    InstanceRecord* raiser = world.Player(0, 3);
    ASSERT_TRUE(B3D_InstAddToInst(raiser, parent));
    InstanceRecord* last = world.Player(0, 4);
    CameraRecord* camera = B3D_CameraAlloc();
    ASSERT_NE(camera, nullptr);
    raiser->jobFlags |= kJobDrivesCamera;
    raiser->linkedCamera = camera;
    InstanceRecord* victims[] = {raiser, last, first, parent, &camera->instance};
    gVictimCamera = c.victim == kLinkedCamera ? camera : nullptr;
    gVictimHandle = victims[c.victim]->handle;
    gLookupFailedAtOnce = false;
    world.onEvent = FreeVictim;
    world.Advance(100);
    UpdateCutScenes();
    std::vector<std::string> expected = {"3 frame 1"};
    if (c.raiserGoesOn) expected.insert(expected.end(), {"3 frame 2", "3 frame 3", "3 Boom 0"});
    if (c.lastRaises) expected.insert(expected.end(), {"4 frame 1", "4 frame 2", "4 frame 3", "4 Boom 0"});
    EXPECT_EQ(world.events, expected);
    EXPECT_TRUE(gLookupFailedAtOnce);
    EXPECT_FALSE(ScriptFreeWalkRunning());
    EXPECT_EQ(GetInstanceByHandle(gVictimHandle), nullptr);
    if (c.victim == kLinkedCamera) {
      EXPECT_EQ(raiser->linkedCamera.Get(), nullptr);
    }
    // Outside the step a script's free is immediate.
    InstanceRecord* loose = B3D_InstAlloc();
    ASSERT_NE(loose, nullptr);
    const uint32_t looseHandle = loose->handle;
    ScriptFreeInstance(loose);
    EXPECT_EQ(GetInstanceByHandle(looseHandle), nullptr);
  }
  gVictimCamera = nullptr;
  gPlainFrees = false;
}

// A handler of a child's first frame event frees that child and moves the sibling after it under
// an instance stepped later: the siblings after both still get this frame's events, as they would
// had the free and the move run before the step, and the moved one gets them once, under its new
// parent.
constexpr int32_t kFreeingChild = 21;
InstanceRecord* gFreeingChild = nullptr;
InstanceRecord* gMovedSibling = nullptr;
InstanceRecord* gNewParent = nullptr;

void FreeChildAndMoveSibling(int32_t receiver, const char*, int32_t) {
  if (receiver != kFreeingChild || !gFreeingChild) return;
  ScriptFreeInstance(gFreeingChild);
  EXPECT_TRUE(B3D_InstAddToInst(gMovedSibling, gNewParent));
  gFreeingChild = nullptr;
}

TEST(CutUpdate, AChildFreedWithItsNextSiblingMovedAwayLeavesTheSiblingsAfterThemSteppedInTheFrame) {
  CutWorld world;
  world.AddPath({{50, "event X"}});
  world.AddPath({});
  world.Enter();
  InstanceRecord* parent = world.Player(1, 1);
  InstanceRecord* freed = world.Player(0, kFreeingChild);
  InstanceRecord* moved = world.Player(0, 22);
  InstanceRecord* left = world.Player(0, 23);
  InstanceRecord* later = world.Player(1, 3);
  for (InstanceRecord* child : {freed, moved, left}) ASSERT_TRUE(B3D_InstAddToInst(child, parent));
  gFreeingChild = freed;
  gMovedSibling = moved;
  gNewParent = later;
  world.onEvent = FreeChildAndMoveSibling;
  world.Advance(100);
  UpdateCutScenes();
  EXPECT_EQ(world.events, (std::vector<std::string>{"21 frame 1", "23 frame 1", "23 frame 2", "23 frame 3", "23 X 0",
                                                     "22 frame 1", "22 frame 2", "22 frame 3", "22 X 0"}));
  EXPECT_EQ(moved->parent, later);
  EXPECT_EQ(InstFirstChild(parent), left);
  gFreeingChild = gMovedSibling = gNewParent = nullptr;
}

// A handler of the raiser's events that frees a scene, or the take whose instance raised.
constexpr int32_t kSceneRaiser = 3;
uint32_t gVictimScene = 0;
TakeRecord* gVictimTake = nullptr;
bool gSceneLookupFailedAtOnce = false;

void FreeVictimScene(int32_t receiver, const char*, int32_t) {
  if (receiver != kSceneRaiser) return;
  if (gVictimTake) {
    if (TakeRecord* take = GetTakeByHandle(gVictimTake->handle)) J3D_TakeFree(take);
    gVictimTake = nullptr;
    return;
  }
  SceneRecord* scene = GetSceneByHandle(gVictimScene);
  if (!gPlainFrees) {
    ScriptFreeScene(scene);
  } else if (scene) {
    // As the cockpit's free does: the members leave the scene one by one and go, then the scene.
    while (ListNode* member = ListFirst(&scene->members)) {
      InstanceRecord* instance = InstanceOfNode(member);
      RemoveInstanceFromScene(instance, scene);
      FreeInstance(instance);
    }
    B3D_SceneFree(scene);
  }
  gSceneLookupFailedAtOnce = GetSceneByHandle(gVictimScene) == nullptr;
}

bool SceneListed(const SceneRecord* scene) {
  for (ListNode* node = ListFirst(&gEngine3D->scenes); node; node = ListNext(node)) {
    if (ListRecord<SceneRecord>(node) == scene) return true;
  }
  return false;
}

TEST(CutUpdate, ScenesAndTakesFreedByHandlersGoAtOnceForLookupsAndForGoodAfterTheStep) {
  enum Victim { kEarlier, kOwn, kLater, kOwnTake };
  struct Case {
    const char* name;
    Victim victim;
    std::vector<std::string> expected;
  };
  // Scenes in walk order: earlier (member 2), own (the raiser 3, a later member 4 and a camera 5,
  // all playing the path with the note), later (member 6). Each player raises three frames and
  // "Boom"; the handler acts on the raiser's first event.
  const auto all = [](int32_t receiver) {
    const std::string r = std::to_string(receiver);
    return std::vector<std::string>{r + " frame 1", r + " frame 2", r + " frame 3", r + " Boom 0"};
  };
  const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> joined;
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
  };
  const Case kCases[] = {
      {"a scene already stepped", kEarlier, join({all(2), all(3), all(4), all(5), all(6)})},
      {"the raiser's own scene", kOwn, join({all(2), {"3 frame 1"}, all(6)})},
      {"a scene not yet stepped", kLater, join({all(2), all(3), all(4), all(5)})},
      {"the take that made the raiser", kOwnTake, join({all(2), {"3 frame 1"}, all(4), all(5), all(6)})},
  };
  for (const bool plain : {false, true})
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(plain ? "another module's native" : "the engine's native");
    gPlainFrees = plain;
    CutWorld world;
    world.AddPath({{50, "event Boom"}});
    world.Enter();
    SceneRecord* scenes[3] = {B3D_SceneAlloc(), B3D_SceneAlloc(), B3D_SceneAlloc()};
    for (SceneRecord* scene : scenes) ASSERT_NE(scene, nullptr);
    AddInstanceToScene(world.Player(0, 2), scenes[0]);
    InstanceRecord* raiser = world.Player(0, kSceneRaiser);
    AddInstanceToScene(raiser, scenes[1]);
    AddInstanceToScene(world.Player(0, 4), scenes[1]);
    CameraRecord* camera = B3D_CameraAlloc();
    ASSERT_NE(camera, nullptr);
    world.Play(&camera->instance, 0, 5);
    B3D_CameraAddToScene(camera, scenes[1]);
    AddInstanceToScene(world.Player(0, 6), scenes[2]);
    const uint32_t raiserHandle = raiser->handle;
    const uint32_t cameraHandle = camera->instance.handle;
    TakeRecord* take = nullptr;
    if (c.victim == kOwnTake) {
      // The raiser stands in the take's slot as if the take had made it.
      take = TakeAlloc();
      ASSERT_NE(take, nullptr);
      take->instances = TakeSlotsAlloc(1);
      ASSERT_NE(take->instances, nullptr);
      take->instances[0] = InstNamedByTake(raiser);
      take->instanceCount = 1;
      take->scene = scenes[1];
    }
    const int victimScene = c.victim == kEarlier ? 0 : c.victim == kLater ? 2 : 1;
    SceneRecord* victim = scenes[victimScene];
    gVictimScene = c.victim == kOwnTake ? 0 : victim->handle;
    gVictimTake = take;
    gSceneLookupFailedAtOnce = false;
    world.onEvent = FreeVictimScene;
    world.Advance(100);
    UpdateCutScenes();
    EXPECT_EQ(world.events, c.expected);
    EXPECT_FALSE(ScriptFreeWalkRunning());
    EXPECT_EQ(GetInstanceByHandle(raiserHandle), c.victim == kOwn || c.victim == kOwnTake ? nullptr : raiser);
    if (c.victim == kOwnTake) {
      EXPECT_EQ(gVictimTake, nullptr);
      EXPECT_TRUE(SceneListed(victim));
      continue;
    }
    EXPECT_TRUE(gSceneLookupFailedAtOnce);
    EXPECT_FALSE(SceneListed(victim));
    EXPECT_EQ(GetCameraByHandle(cameraHandle) != nullptr, c.victim != kOwn);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(SceneListed(scenes[k]), k != victimScene) << k;
    // Outside the step a script's scene free is immediate.
    SceneRecord* loose = B3D_SceneAlloc();
    ASSERT_NE(loose, nullptr);
    ScriptFreeScene(loose);
    EXPECT_FALSE(SceneListed(loose));
  }
  gVictimTake = nullptr;
  gPlainFrees = false;
}

TEST(CutUpdate, ANoteLookupWhoseHandlerFreesTheScenePerformsNoFurtherNoteOfTheFreedPlayer) {
  CutWorld world;
  world.AddPath({{50, "event Boom"}, {50, "event Again"}});
  world.Enter();
  SceneRecord* scene = B3D_SceneAlloc();
  ASSERT_NE(scene, nullptr);
  InstanceRecord* raiser = world.Player(0, kSceneRaiser);
  AddInstanceToScene(raiser, scene);
  const uint32_t raiserHandle = raiser->handle;
  gVictimScene = scene->handle;
  world.onEvent = FreeVictimScene;
  InstPathFindEvent(raiser, 50);
  EXPECT_EQ(world.events, (std::vector<std::string>{"3 Boom 0"}));
  EXPECT_FALSE(ScriptFreeWalkRunning());
  EXPECT_FALSE(SceneListed(scene));
  EXPECT_EQ(GetInstanceByHandle(raiserHandle), nullptr);
}

}  // namespace
