// An assembled story receives the cut events of a step through the real script engine: its
// "CutEvent" handlers log what they are handed and free an instance through B3D_InstFree, the
// raiser's scene through B3D_SceneFree, the bodies nobody uses through B3D_DumpUsedBodies, or the
// raiser's take through J3D_TakeFree, or every body and cut through B3D_FreeAllBodies while the
// step plays a cut loaded from its file; a task woken by its take's end frees the take's scene
// and the take. Each leaves the step sound (ASan watches): a freed instance raises nothing more,
// and the game's next step runs on. Inside the game's frame, the bodies and cuts those handlers
// free stay whole until the frame ends. Handlers that move a later player out of its scene and
// back, or in from another scene, leave every player hearing each of the step's events once. A
// take's actor that a handler set playing another cut plays on over an engine save and its
// reading back, and its take runs on with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/deferred_frees.h"
#include "core/file_object.h"
#include "render/records/body_records.h"
#include "scene/body_cache.h"
#include "scene/body_text.h"
#include "scene/cut_events.h"
#include "scene/cut_files.h"
#include "scene/cut_keys.h"
#include "scene/engine_dispatch.h"
#include "scene/engine_state.h"
#include "script/tasks.h"
#include "scene/instance_tree.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "scene/take_instances.h"
#include "scene/take_records.h"
#include "scene/takes_jobs.h"
#include "engine_types/cut_writer.h"
#include "support/cut_world.h"
#include "support/engine_type_world.h"
#include "support/script_runner.h"
#include "support/temp_dir.h"

namespace {

constexpr int32_t kReceiver = 12;

const char* const kStory = R"(
.global int 0                   ; G 0: the handle the class 12 handler frees
.global int 0                   ; G 1: the scene the class 13 handler frees
.global int 0                   ; G 2: the take the class 15 handler frees
.class 12
.method CutEvent onevent frame=8 params=2
.end
.class 13
.method CutEvent freescene frame=8 params=2
.end
.class 14
.method CutEvent freebodies frame=8 params=2
.end
.class 15
.method CutEvent freetake frame=8 params=2
.end
.func SetVictim setvictim frame=8 params=1
.func SetScene setscene frame=8 params=1
.func SetTake settake frame=8 params=1
.func TakeThenFree takethenfree frame=8 params=3
.func TakeWait takewait frame=8 params=3
setvictim:
  check 8
  ldl 4
  mvg 0
  push0
  ret
setscene:
  check 8
  ldl 4
  mvg 1
  push0
  ret
settake:
  check 8
  ldl 4
  mvg 2
  push0
  ret
onevent:
  check 8
  ldl 5                         ; the number
  ldl 5                         ; the text
  push2
  native T_Log
  pop
  ldg 0
  push1
  native B3D_InstFree
  pop
  push0
  ret
freescene:
  check 8
  ldg 1
  push1
  native B3D_SceneFree
  pop
  push0
  ret
freebodies:
  check 8
  push0
  native B3D_DumpUsedBodies
  pop
  push0
  ret
freetake:
  check 8
  ldg 2
  push1
  native J3D_TakeFree
  pop
  push0
  ret
takewait:                       ; (take, cut, scene): answers what woke the take's start
  check 8
  ldl 6
  ldl 6
  ldl 6
  push3
  native J3D_TakeStart
  ret
takethenfree:                   ; (take, cut, scene): waits for the take's end
  check 8
  ldl 6
  ldl 6
  ldl 6
  push3
  native J3D_TakeStart
  pop
  ldl 6                         ; the scene
  push1
  native B3D_SceneFree
  pop
  ldl 4                         ; the take
  push1
  native J3D_TakeFree
  pop
  push0
  ret
)";

// A heap body as the body reader leaves it, loaded and cached.
BodyRecord* LoadedBody(int32_t id) {
  BodyRecord* body = NewBodyRecord(id);
  if (body) BodyLinkAndCache(body);
  return body;
}

bool BodyListed(const BodyRecord* body) {
  for (ListNode* node = ListFirst(&gEngine3D->loadedBodies); node; node = ListNext(node)) {
    if (ListRecord<BodyRecord>(node) == body) return true;
  }
  return false;
}

class CutStory : public ScriptRunTest {
 protected:
  void SetUp() override {
    ScriptRunTest::SetUp();
    // The script engine's own row, through which the scene engine wakes a waiting task.
    static const char* const kNoNames[] = {nullptr};
    engine_->seModuleIndex = RegisterNativeModule(engine_, nullptr, kNoNames, SEResumeInt, SEResumeString, SEResumeValue);
    RegisterNativeModule(engine_, DispatchEngineNative, kEngineNativeNames, nullptr, nullptr, nullptr);
    ASSERT_TRUE(Load(kStory)) << error_;
    SetCutEventSink(nullptr);  // the script engine's own call
    // Path R runs a second, so a take of this cut plays until then; path S ends where it starts.
    keys_[1].time = 1000;
    PathRecord* r = world_.AddPath({{50, "event FromR"}});
    r->positions = {2, keys_};
    r->lookupWord = kPathBody;
    world_.AddPath({{60, "event FromS"}})->lookupWord = kPathBody;
    world_.Enter();
  }

  static bool SceneListed(const SceneRecord* scene) {
    for (ListNode* node = ListFirst(&gEngine3D->scenes); node; node = ListNext(node)) {
      if (ListRecord<SceneRecord>(node) == scene) return true;
    }
    return false;
  }

  static constexpr int32_t kPathBody = 5;  // no body file: take instances stay bodiless
  PositionKey keys_[2]{};
  CutWorld world_;
};

TEST_F(CutStory, HandlersThatFreeTheRaiserOrASiblingLeaveTheStepSound) {
  struct Case {
    const char* name;
    bool freeRaiser;
    std::vector<std::string> log;
  };
  const Case kCases[] = {
      {"the raiser", true, {"\"frame\",1", "\"frame\",1", "\"frame\",2", "\"frame\",3", "\"FromS\",0"}},
      {"a sibling", false, {"\"frame\",1", "\"frame\",2", "\"frame\",3", "\"FromR\",0"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    InstanceRecord* raiser = world_.Player(0, kReceiver);
    InstanceRecord* sibling = world_.Player(1, kReceiver);
    const uint32_t raiserHandle = raiser->handle;
    const uint32_t siblingHandle = sibling->handle;
    const uint32_t victim = c.freeRaiser ? raiserHandle : siblingHandle;
    Call("SetVictim", {static_cast<int32_t>(victim)});
    log_.clear();
    world_.Advance(100);
    UpdateCutScenes();
    EXPECT_EQ(log_, c.log);
    EXPECT_EQ(GetInstanceByHandle(victim), nullptr);
    InstanceRecord* survivor = GetInstanceByHandle(c.freeRaiser ? siblingHandle : raiserHandle);
    ASSERT_NE(survivor, nullptr);
    EXPECT_EQ(survivor->jobClock, world_.Now());
    FreeInstance(survivor);
  }
}

TEST_F(CutStory, HandlersThatFreeTheRaisersSceneUnusedBodiesOrTakeLeaveTheStepSound) {
  constexpr int32_t kFreesScene = 13, kFreesBodies = 14, kFreesTake = 15;
  struct Case {
    const char* name;
    int32_t raiserClass;
    bool mateRaises;   // the raiser's scene mate, stepped after it
    bool ownGoes;      // the raiser's scene is freed
    bool playersGo;    // the raiser and its mate are freed
  };
  const Case kCases[] = {
      {"the raiser's scene", kFreesScene, false, true, true},
      {"the bodies nobody uses", kFreesBodies, true, false, false},
      {"the raiser's take", kFreesTake, false, false, true},
  };
  const std::vector<std::string> kWatcherLog = {"\"frame\",1", "\"frame\",2", "\"frame\",3", "\"FromS\",0"};
  ASSERT_TRUE(AllocBodyDataTable());
  Call("SetVictim", {0});  // class 12 only logs
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BodyRecord* unused = LoadedBody(42);
    BodyRecord* used = LoadedBody(43);
    ASSERT_NE(unused, nullptr);
    ASSERT_NE(used, nullptr);
    SceneRecord* own = B3D_SceneAlloc();
    SceneRecord* later = B3D_SceneAlloc();
    InstanceRecord* raiser = world_.Player(0, c.raiserClass);
    InstanceRecord* mate = world_.Player(1, kReceiver);
    InstanceRecord* watcher = world_.Player(1, kReceiver);
    raiser->bodyId = mate->bodyId = used->id;
    AddInstanceToScene(raiser, own);
    AddInstanceToScene(mate, own);
    AddInstanceToScene(watcher, later);
    // The take holds the raiser and its mate as if it had made them.
    TakeRecord* take = TakeAlloc();
    ASSERT_NE(take, nullptr);
    take->instances =
        TakeSlotsAlloc(2);
    ASSERT_NE(take->instances, nullptr);
    take->instances[0] = InstNamedByTake(raiser);
    take->instances[1] = InstNamedByTake(mate);
    take->instanceCount = 2;
    take->scene = own;
    const uint32_t ownHandle = own->handle, takeHandle = take->handle;
    const uint32_t players[] = {raiser->handle, mate->handle};
    Call("SetScene", {static_cast<int32_t>(ownHandle)});
    Call("SetTake", {static_cast<int32_t>(takeHandle)});
    log_.clear();
    world_.Advance(100);
    UpdateCutScenes();
    RunAll();
    std::vector<std::string> expected = c.mateRaises ? kWatcherLog : std::vector<std::string>{};
    expected.insert(expected.end(), kWatcherLog.begin(), kWatcherLog.end());
    EXPECT_EQ(log_, expected);
    EXPECT_EQ(GetSceneByHandle(ownHandle) == nullptr, c.ownGoes);
    EXPECT_EQ(SceneListed(own), !c.ownGoes);
    EXPECT_EQ(GetTakeByHandle(takeHandle) == nullptr, c.raiserClass == kFreesTake);
    for (const uint32_t handle : players) EXPECT_EQ(GetInstanceByHandle(handle) == nullptr, c.playersGo);
    EXPECT_EQ(B3D_FindBody(42) == nullptr, c.raiserClass == kFreesBodies);
    EXPECT_EQ(B3D_FindBody(43), used);
    EXPECT_EQ(GetInstanceByHandle(watcher->handle), watcher);
    EXPECT_EQ(watcher->jobClock, world_.Now());

    // The game runs on: the next step and the frees of what is left.
    world_.Advance(100);
    UpdateCutScenes();
    RunAll();
    EXPECT_EQ(watcher->jobClock, world_.Now());
    if (TakeRecord* left = GetTakeByHandle(takeHandle)) J3D_TakeFree(left);
    if (SceneRecord* left = GetSceneByHandle(ownHandle)) B3D_SceneFree(left);
    B3D_SceneFree(later);
    while (ListNode* node = ListFirst(&gEngine3D->loadedBodies)) FreeBody(ListRecord<BodyRecord>(node));
  }
  FreeBodyDataTable();
}

// A take freed while a task waits on its start (by a script's J3D_TakeFree) wakes the task with
// the stop's answer; it would otherwise wait for good.
TEST_F(CutStory, ATakeFreedWhileATaskWaitsOnItWakesTheTaskAsStopped) {
  SceneRecord* scene = B3D_SceneAlloc();
  ASSERT_NE(scene, nullptr);
  TakeRecord* take = TakeAlloc();
  ASSERT_NE(take, nullptr);
  results_.clear();
  ASSERT_NE(Start("TakeWait", {int32_t(take->handle), int32_t(CutWorld::kCut), int32_t(scene->handle)}), nullptr);
  RunAll();
  ASSERT_TRUE(results_.empty()) << "the take start did not wait";
  ASSERT_EQ(take->state, kTakeRunning);
  J3D_TakeFree(take);
  RunAll();
  EXPECT_EQ(results_, (std::vector<std::string>{std::to_string(kWakeTakeStopped)}));
  EXPECT_TRUE(TaskListIsEmpty(&engine_->waitList));
  B3D_SceneFree(scene);
}

TEST_F(CutStory, ATaskWokenByItsTakesEndFreesTheTakesSceneAndTheTake) {
  SceneRecord* scene = B3D_SceneAlloc();
  ASSERT_NE(scene, nullptr);
  InstanceRecord* watcher = world_.Player(1, kReceiver);
  AddInstanceToScene(watcher, scene);
  SceneRecord* other = B3D_SceneAlloc();
  TakeRecord* take = TakeAlloc();
  ASSERT_NE(take, nullptr);
  const uint32_t sceneHandle = scene->handle, takeHandle = take->handle;
  results_.clear();
  ASSERT_NE(Start("TakeThenFree", {int32_t(takeHandle), int32_t(CutWorld::kCut), int32_t(sceneHandle)}), nullptr);
  RunAll();
  ASSERT_TRUE(results_.empty()) << "the take start did not wait";
  ASSERT_EQ(take->state, kTakeRunning);
  std::vector<uint32_t> made;
  for (int32_t i = 0; i < take->instanceCount; ++i) {
    if (take->instances[i].Get()) made.push_back(take->instances[i].Get()->handle);
  }
  ASSERT_FALSE(made.empty());
  world_.Advance(1500);
  UpdateCutScenes();  // the take ends, and the woken task frees its scene and the take
  RunAll();
  EXPECT_EQ(results_, (std::vector<std::string>{"0"}));
  EXPECT_EQ(GetSceneByHandle(sceneHandle), nullptr);
  EXPECT_EQ(GetTakeByHandle(takeHandle), nullptr);
  for (const uint32_t handle : made) EXPECT_EQ(GetInstanceByHandle(handle), nullptr);
  world_.Advance(100);
  UpdateCutScenes();
  B3D_SceneFree(other);
}

// The cut step walks the engine's loose instances and then each scene's members and cameras, as
// one pass. A "CutEvent" handler of an earlier player moves a later one: out of its scene and back
// in (B3D_InstDeleteFromScene, B3D_InstAddToScene), which puts it at the tail of the scene's
// members; from a scene the step walks later into the current one (B3D_InstAddToScene); or out of
// its scene into the loose instances, which the step walked already.
const char* const kMoveStory = R"(
.global int 0                   ; G 0: the instance the class 30 handler moves (once), 0 for none
.global int 0                   ; G 1: the scene it takes the instance out of, 0 for none
.global int 0                   ; G 2: the scene it adds the instance to, 0 for none
.class 30
.method CutEvent mover frame=8 params=2
.end
.class 31
.method CutEvent moved frame=8 params=2
.end
.class 32
.method CutEvent other frame=8 params=2
.end
.func SetMove setmove frame=8 params=3
setmove:
  check 8
  ldl 4
  mvg 0
  ldl 5
  mvg 1
  ldl 6
  mvg 2
  push0
  ret
moved:
  check 8
  ldl 5
  ldl 5
  pushb 31
  push3
  native T_Log
  pop
  push0
  ret
other:
  check 8
  ldl 5
  ldl 5
  pushb 32
  push3
  native T_Log
  pop
  push0
  ret
mover:
  check 8
  ldl 5
  ldl 5
  pushb 30
  push3
  native T_Log
  pop
  ldg 0
  push0
  jeq done
  ldg 1
  push0
  jeq add
  ldg 1
  ldg 0
  push2
  native B3D_InstDeleteFromScene
  pop
add:
  ldg 2
  push0
  jeq moveddone
  ldg 2
  ldg 0
  push2
  native B3D_InstAddToScene
  pop
moveddone:
  push0
  mvg 0
done:
  push0
  ret
)";

class CutStepMoves : public ScriptRunTest {
 protected:
  static constexpr int32_t kMover = 30, kMoved = 31, kOther = 32;

  void SetUp() override {
    ScriptRunTest::SetUp();
    RegisterNativeModule(engine_, DispatchEngineNative, kEngineNativeNames, nullptr, nullptr, nullptr);
    ASSERT_TRUE(Load(kMoveStory)) << error_;
    SetCutEventSink(nullptr);  // the script engine's own call
    world_.AddPath({{50, "event Note"}});
    world_.Enter();
  }

  // What a player of `receiver` logs for frames first..last of its path and, when `note`, the
  // note at 50 ms.
  static std::vector<std::string> Heard(int32_t receiver, int32_t first, int32_t last, bool note) {
    std::vector<std::string> lines;
    const std::string tag = std::to_string(receiver) + ",";
    for (int32_t frame = first; frame <= last; ++frame) lines.push_back(tag + "\"frame\"," + std::to_string(frame));
    if (note) lines.push_back(tag + "\"Note\",0");
    return lines;
  }

  CutWorld world_;
};

// Every player hears each frame and note of a step once: one moved before the step reached it
// hears them where the step reaches it, one moved after its step does not hear them again, and
// one moved into a list the step walked already hears nothing in this step and both steps' frames
// in the next one.
TEST_F(CutStepMoves, EachPlayerHearsTheStepsEventsOnceWhereverAnEarlierPlayersHandlerMovesIt) {
  enum Scene { kNone, kFirst, kSecond };
  struct Case {
    const char* what;
    std::vector<int32_t> first, second;  // the players of the two scenes, in order
    Scene outOf, into;                   // what the mover's handler does with the moved player
    std::vector<int32_t> heard, heardNext;  // who hears the step's events, and the next step's
    bool waits;                          // the moved player hears nothing in the first step
  };
  const Case kCases[] = {
      {"a later player of the scene, out and back", {kMover, kMoved, kOther}, {}, kFirst, kFirst,
       {kMover, kOther, kMoved}, {kMover, kOther, kMoved}, false},
      {"a player of a later scene, into this one", {kMover}, {kMoved, kOther}, kNone, kFirst,
       {kMover, kMoved, kOther}, {kMover, kMoved, kOther}, false},
      {"a player of a later scene, out of it and into this one", {kMover}, {kMoved, kOther}, kSecond, kFirst,
       {kMover, kMoved, kOther}, {kMover, kMoved, kOther}, false},
      {"an earlier player of the scene, out and back", {kMoved, kMover, kOther}, {}, kFirst, kFirst,
       {kMoved, kMover, kOther}, {kMover, kOther, kMoved}, false},
      {"a player of an earlier scene, into this one", {kMoved}, {kMover, kOther}, kNone, kSecond,
       {kMoved, kMover, kOther}, {kMover, kOther, kMoved}, false},
      {"a player of a later scene, out of it into the loose instances", {kMover}, {kMoved, kOther}, kSecond, kNone,
       {kMover, kOther}, {kMoved, kMover, kOther}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SceneRecord* scenes[] = {B3D_SceneAlloc(), B3D_SceneAlloc()};
    ASSERT_TRUE(scenes[0] && scenes[1]);
    std::vector<uint32_t> players;
    uint32_t moved = 0;
    for (int k = 0; k < 2; ++k) {
      for (const int32_t receiver : k == 0 ? c.first : c.second) {
        InstanceRecord* player = world_.Player(0, receiver);
        AddInstanceToScene(player, scenes[k]);
        players.push_back(player->handle);
        if (receiver == kMoved) moved = player->handle;
      }
    }
    const auto handle = [&](Scene scene) {
      return scene == kNone ? 0 : static_cast<int32_t>(scenes[scene == kFirst ? 0 : 1]->handle);
    };
    Call("SetMove", {static_cast<int32_t>(moved), handle(c.outOf), handle(c.into)});

    log_.clear();
    world_.Advance(100);
    UpdateCutScenes();
    std::vector<std::string> expected;
    for (const int32_t receiver : c.heard) {
      const std::vector<std::string> lines = Heard(receiver, 1, 3, true);
      expected.insert(expected.end(), lines.begin(), lines.end());
    }
    EXPECT_EQ(log_, expected) << "the step";

    log_.clear();
    world_.Advance(100);
    UpdateCutScenes();
    expected.clear();
    for (const int32_t receiver : c.heardNext) {
      const std::vector<std::string> lines =
          receiver == kMoved && c.waits ? Heard(receiver, 1, 7, true) : Heard(receiver, 4, 7, false);
      expected.insert(expected.end(), lines.begin(), lines.end());
    }
    EXPECT_EQ(log_, expected) << "the next step";

    for (const uint32_t player : players) {
      if (InstanceRecord* left = GetInstanceByHandle(player)) FreeInstance(left);
    }
    for (SceneRecord* scene : scenes) B3D_SceneFree(scene);
  }
}

// A cut loaded from its file, as the game plays it, whose handler frees every body and with them
// every cut (B3D_FreeAllBodies) while the step stands on one of its paths.
const char* const kBodyStory = R"(
.global int 0                   ; G 0: the instance the class 19 or 20 handler plays another path on
.global int 0                   ; G 1: the cut it plays
.global int 0                   ; G 2: the body word (class 19) or serial (class 20) of the path it plays
.class 19
.method CutEvent playother frame=8 params=2
.end
.class 20
.method CutEvent playasync frame=8 params=2
.end
.class 16
.method CutEvent freeall frame=8 params=2
.end
.class 17
.method CutEvent reload frame=8 params=2
.end
.class 18
.method CutEvent dumpunused frame=8 params=2
.end
.func TakeWait takewait frame=8 params=3
.func JobWait jobwait frame=8 params=3
.func FreeCut freecut frame=8 params=1
.func SetPlayOther setplayother frame=8 params=3
takewait:                       ; (take, cut, scene): answers what woke the take's start
  check 8
  ldl 6
  ldl 6
  ldl 6
  push3
  native J3D_TakeStart
  ret
jobwait:                        ; (instance, cut, body of the path): answers what woke the job
  check 8
  ldl 6
  ldl 6
  ldl 6
  push3
  native J3D_JobStart
  ret
setplayother:                   ; (instance, cut, body word)
  check 8
  ldl 4
  mvg 0
  ldl 5
  mvg 1
  ldl 6
  mvg 2
  push0
  ret
playother:                      ; logs, then plays path G 2 of cut G 1 on G 0, once
  check 8
  ldl 5
  ldl 5
  push2
  native T_Log
  pop
  push0
  push0
  ldg 2
  ldg 1
  ldg 0
  pushb 5
  native J3D_JobPlay
  pop
  push0
  mvg 0
  push0
  ret
playasync:                      ; plays path G 2 (by serial) of cut G 1 on G 0 without waiting, once
  check 8
  push0
  push0
  ldg 2
  ldg 1
  ldg 0
  pushb 5
  native J3D_JobPlayAsyncS
  pop
  push0
  mvg 0
  push0
  ret
freecut:
  check 8
  ldl 4
  push1
  native J3D_FreeCut
  pop
  push0
  ret
dumpunused:
  check 8
  ldl 5
  ldl 5
  push2
  native T_Log
  pop
  push0
  native B3D_DumpUsedBodies
  pop
  push0
  ret
reload:                         ; a note (number 0) frees the cut and loads it again
  check 8
  ldl 5
  ldl 5
  push2
  native T_Log
  pop
  ldl 5
  jt reloaded
  pushb 3
  push1
  native J3D_FreeCut
  pop
  pushb 3
  push1
  native J3D_LoadCut
  pop
reloaded:
  push0
  ret
freeall:
  check 8
  ldl 5
  ldl 5
  push2
  native T_Log
  pop
  push0
  native B3D_FreeAllBodies
  pop
  push0
  ret
)";

class LoadedCutStory : public ScriptRunTest {
 protected:
  static constexpr int32_t kCutId = 3;
  static constexpr int32_t kFreesAll = 16;
  static constexpr int32_t kReloads = 17;
  static constexpr int32_t kDumpsUnused = 18;
  static constexpr int32_t kPlaysOther = 19;
  static constexpr int32_t kPlaysAsync = 20;

  void SetUp() override {
    ScriptRunTest::SetUp();
    // The script engine's own row, through which the scene engine wakes a waiting task.
    static const char* const kNoNames[] = {nullptr};
    engine_->seModuleIndex = RegisterNativeModule(engine_, nullptr, kNoNames, SEResumeInt, SEResumeString, SEResumeValue);
    RegisterNativeModule(engine_, DispatchEngineNative, kEngineNativeNames, nullptr, nullptr, nullptr);
    ASSERT_TRUE(Load(kBodyStory)) << error_;
    SetCutEventSink(nullptr);
    typetool::CutContent content;
    for (int32_t p = 0; p < 2; ++p) {
      typetool::CutPathPlan path = typetool::StillPath(p, "5", "", {0, 0, 0, {0, 0, 0}, 0});
      path.notes = {{50, "event Boom"}, {60, "event After"}};
      content.paths.push_back(path);
    }
    WriteCut(content);
    gSystem->gameTime = 100000;
  }
  void WriteCut(const typetool::CutContent& content, int32_t id = kCutId) {
    char name[32];
    std::snprintf(name, sizeof name, "objects/cut/%05d.pbd", id);
    types_.WriteLoose(name, typetool::CutText(content));
  }
  void TearDown() override {
    types_.FreeCuts();
    ScriptRunTest::TearDown();
  }

  InstanceRecord* Player(const CutRecord* cut, int32_t n, int32_t receiver) {
    InstanceRecord* instance = B3D_InstAlloc();
    EXPECT_NE(instance, nullptr);
    instance->cutHandle = cut->handle;
    instance->pathNumber = n;
    instance->scriptReceiver = receiver;
    instance->jobClock = instance->jobStart = static_cast<int32_t>(gSystem->gameTime);
    instance->rangeEnd = 5000;
    return instance;
  }

  EngineTypeWorld types_;
};

TEST_F(LoadedCutStory, AHandlerThatFreesEveryBodyAndCutLeavesTheStepSound) {
  CutRecord* cut = J3D_LoadCut(kCutId);
  ASSERT_NE(cut, nullptr);
  ASSERT_EQ(cut->pathCount, 2);
  SceneRecord* scene = B3D_SceneAlloc();
  InstanceRecord* raiser = Player(cut, 0, kFreesAll);
  InstanceRecord* later = Player(cut, 1, kFreesAll);
  AddInstanceToScene(later, scene);
  log_.clear();
  gSystem->gameTime += 100;
  UpdateCutScenes();
  // The first frame event freed the cut: the raiser raises no later frame of it and performs no
  // note of it; the later player's cut is gone before its step.
  EXPECT_EQ(log_, (std::vector<std::string>{"\"frame\",1"}));
  EXPECT_EQ(GetCutByHandle(static_cast<uint32_t>(kCutId)), nullptr);
  const int32_t now = static_cast<int32_t>(gSystem->gameTime);
  EXPECT_EQ(raiser->jobClock, now);
  EXPECT_NE(later->jobClock, now);
  // The cut comes back from its file, and the next step goes on at the raiser's next frame, and
  // frees the cut again.
  ASSERT_NE(J3D_LoadCut(kCutId), nullptr);
  log_.clear();
  gSystem->gameTime += 100;
  UpdateCutScenes();
  EXPECT_EQ(log_, (std::vector<std::string>{"\"frame\",4"}));
  EXPECT_EQ(GetCutByHandle(static_cast<uint32_t>(kCutId)), nullptr);
  FreeInstance(raiser);
  B3D_SceneFree(scene);
}

// Inside the game's frame, a handler frees every body and cut (B3D_FreeAllBodies) or the bodies
// nobody uses (B3D_DumpUsedBodies) while the step stands on a path of the loaded cut and other
// code holds a body: the body and a freed cut leave their tables at once, so a load makes new
// ones, but stay whole until the frame ends, and the frame's end frees them and nothing loaded
// under their ids meanwhile.
TEST_F(LoadedCutStory, BodiesAndCutsAHandlerFreesStayWholeUntilTheFramesEnd) {
  struct Case {
    const char* name;
    int32_t raiserClass;
    bool cutGoes;
  };
  const Case kCases[] = {
      {"every body and cut", kFreesAll, true},
      {"the bodies nobody uses", kDumpsUnused, false},
  };
  constexpr int32_t kHeldBody = 42;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CutRecord* cut = J3D_LoadCut(kCutId);
    ASSERT_NE(cut, nullptr);
    BodyRecord* held = LoadedBody(kHeldBody);
    ASSERT_NE(held, nullptr);
    InstanceRecord* raiser = Player(cut, 0, c.raiserClass);
    BodyRecord* again = nullptr;
    {
      DeferredFreesScope frame;
      log_.clear();
      gSystem->gameTime += 100;
      UpdateCutScenes();
      ASSERT_FALSE(log_.empty()) << "the handler ran";
      EXPECT_EQ(B3D_FindBody(kHeldBody), nullptr) << "the body leaves the cache at once";
      EXPECT_FALSE(BodyListed(held));
      EXPECT_EQ(held->id, kHeldBody);
      EXPECT_EQ(GetCutByHandle(static_cast<uint32_t>(kCutId)) == nullptr, c.cutGoes);
      EXPECT_EQ(cut->pathCount, 2);
      ASSERT_NE(cut->paths, nullptr);
      EXPECT_EQ(cut->paths[0].noteCount, 2);
      // The body loaded again under its id and the cut loaded again are new records.
      again = LoadedBody(kHeldBody);
      ASSERT_NE(again, nullptr);
      EXPECT_NE(again, held);
      if (c.cutGoes) {
        EXPECT_NE(J3D_LoadCut(kCutId), cut);
      }
    }
    EXPECT_EQ(B3D_FindBody(kHeldBody), again);
    EXPECT_TRUE(BodyListed(again));
    CutRecord* left = GetCutByHandle(static_cast<uint32_t>(kCutId));
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->pathCount, 2);
    FreeInstance(raiser);
    J3D_FreeCut(left);
    FreeBody(again);
  }
}

// A script frees, inside the game's frame, the cut that a take and a job play while tasks wait on
// them (J3D_FreeCut): both stop at the free, not at the next cut-scene step, and the tasks hear it
// then, the take's as a stop of the take, the job's as a stop of the job. An engine save written in
// that frame and read back through the game's reader, which loads the cut anew, has neither
// playing, as the running game has them.
TEST_F(LoadedCutStory, ATakeAndAJobWhoseCutAScriptFreesStopAtTheFree) {
  constexpr int32_t kPathBody = 5;
  typetool::CutPathPlan played;
  played.serial = 1;
  played.body = std::to_string(kPathBody);
  played.blockKind = 1;
  played.blocks = {{{0, 0, 0, {0, 0, 0}, 2000}, {0, 0, 0, {0, 0, 0}, 0}}};  // two seconds long
  typetool::CutContent content;
  content.paths = {played};
  WriteCut(content);
  SceneRecord* scene = B3D_SceneAlloc();
  TakeRecord* take = TakeAlloc();
  InstanceRecord* player = B3D_InstAlloc();
  ASSERT_TRUE(scene && take && player);
  AddInstanceToScene(player, scene);
  const uint32_t sceneHandle = scene->handle, takeHandle = take->handle, playerHandle = player->handle;
  results_.clear();
  ASSERT_NE(Start("TakeWait", {int32_t(takeHandle), kCutId, int32_t(sceneHandle)}), nullptr);
  ASSERT_NE(Start("JobWait", {int32_t(playerHandle), kCutId, kPathBody}), nullptr);
  RunAll();
  ASSERT_TRUE(results_.empty()) << "a start did not wait";
  ASSERT_EQ(take->state, kTakeRunning);
  ASSERT_TRUE(JobIsPlaying(player));
  TempDir dir;
  const std::string save = dir.File("engine.sav");
  {
    DeferredFreesScope frame;
    ASSERT_NE(Start("FreeCut", {kCutId}), nullptr);
    RunAll();
    ASSERT_EQ(GetCutByHandle(static_cast<uint32_t>(kCutId)), nullptr);
    EXPECT_NE(take->state, kTakeRunning) << "the take plays on after its cut's free";
    EXPECT_FALSE(JobIsPlaying(player)) << "the job plays on after its cut's free";
    FileObject file;
    FileObjectInit(&file);
    ASSERT_TRUE(FileOpen(&file, save.c_str(), "wb", false));
    EXPECT_EQ(SaveEngineState(&file), 1);
    FileClose(&file);
  }
  std::vector<std::string> heard = results_;
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, (std::vector<std::string>{"0", std::to_string(kWakeTakeStopped), std::to_string(kWakeJobStopped)}))
      << "the free's own answer, and the waiting tasks at the free";

  FileObject file;
  FileObjectInit(&file);
  ASSERT_TRUE(FileOpen(&file, save.c_str(), "rb", false));
  EXPECT_EQ(LoadEngineState(&file), 1);
  FileClose(&file);
  ASSERT_NE(GetCutByHandle(static_cast<uint32_t>(kCutId)), nullptr) << "the reader loads the cut anew";
  TakeRecord* read = GetTakeByHandle(takeHandle);
  ASSERT_NE(read, nullptr);
  EXPECT_NE(read->state, kTakeRunning) << "the game read back plays a take the running game had stopped";
  for (int32_t i = 0; i < read->instanceCount; ++i) {
    if (const InstanceRecord* actor = read->instances[i].Get()) {
      EXPECT_FALSE(JobIsPlaying(actor)) << "actor " << i;
    }
  }
  const InstanceRecord* readPlayer = GetInstanceByHandle(playerHandle);
  ASSERT_NE(readPlayer, nullptr);
  EXPECT_FALSE(JobIsPlaying(readPlayer)) << "the game read back plays a job the running game had stopped";
  J3D_TakeFree(read);
  if (SceneRecord* left = GetSceneByHandle(sceneHandle)) B3D_SceneFree(left);
}

// A note's handler frees the cut it is walking and loads a cut of the same id again, with other
// notes: the walk stops at the handler and performs nothing of the new cut as if it were the old
// one's (the freed cut's memory is not handed to the new one while the walk still holds it).
TEST_F(LoadedCutStory, AHandlerThatLoadsTheCutAgainEndsTheWalkOfTheOldOne) {
  CutRecord* cut = J3D_LoadCut(kCutId);
  ASSERT_NE(cut, nullptr);
  // The same shape (the heap would hand the new cut the old one's blocks), other note texts.
  typetool::CutContent other;
  for (int32_t p = 0; p < 2; ++p) {
    typetool::CutPathPlan path = typetool::StillPath(p, "5", "", {0, 0, 0, {0, 0, 0}, 0});
    path.notes = {{50, "event Boom"}, {60, "event Later"}};
    other.paths.push_back(path);
  }
  WriteCut(other);
  InstanceRecord* raiser = Player(cut, 0, kReloads);
  log_.clear();
  gSystem->gameTime += 100;
  UpdateCutScenes();
  EXPECT_EQ(log_, (std::vector<std::string>{"\"frame\",1", "\"frame\",2", "\"frame\",3", "\"Boom\",0"}));
  const CutRecord* reloaded = GetCutByHandle(static_cast<uint32_t>(kCutId));
  ASSERT_NE(reloaded, nullptr);
  EXPECT_EQ(reloaded->pathCount, 2);
  EXPECT_EQ(raiser->jobClock, static_cast<int32_t>(gSystem->gameTime));
  FreeInstance(raiser);
}

// A "frame" or note handler plays a path of another cut on the instance being stepped (J3D_JobPlay,
// as a story does "at frame n play the next path"): the instance and both cuts stay, but the job
// the step began with is gone. The step ends for the instance there: no note of the old path is
// performed (nor of the old cut's path at the new number), the old path does not place it, and a
// path number past the old cut's table is never used to index it. The new job plays on from the
// next step.
TEST_F(LoadedCutStory, AHandlerThatPlaysAnotherCutOnTheSteppedInstanceEndsItsStep) {
  constexpr int32_t kOtherCutId = 4;
  constexpr int32_t kOldX = 1000, kNewX = 7000;
  // Two seconds standing at x.
  const auto standing = [](int32_t serial, int32_t body, int32_t x) {
    typetool::CutPathPlan path;
    path.serial = serial;
    path.body = std::to_string(body);
    path.blockKind = 1;
    path.blocks = {{{x, 0, 0, {0, 0, 0}, 2000}, {x, 0, 0, {0, 0, 0}, 0}}};
    return path;
  };
  typetool::CutContent old;
  old.paths = {standing(1, 5, kOldX), standing(2, 6, kOldX)};
  old.paths[0].notes = {{50, "event FromOld"}, {60, "event AfterOld"}};
  old.paths[1].notes = {{50, "event FromOldOne"}, {60, "event AfterOldOne"}};
  WriteCut(old);
  typetool::CutContent other;
  for (int32_t p = 0; p < 4; ++p) other.paths.push_back(standing(p + 1, 5 + p, kNewX));
  char name[32];
  std::snprintf(name, sizeof name, "objects/cut/%05d.pbd", kOtherCutId);
  types_.WriteLoose(name, typetool::CutText(other));

  struct Case {
    const char* what;
    int32_t t1, step;  // path time at the step's start, and the step's length
    int32_t word;      // the body word of the path the handler plays: 8 is path 3, 6 is path 1
    int32_t newPath;
    std::vector<std::string> log;
  };
  const Case kCases[] = {
      {"a frame handler, a path past the old cut's table", 0, 100, 8, 3, {"\"frame\",1"}},
      {"a frame handler, a path inside the old cut's table", 0, 100, 6, 1, {"\"frame\",1"}},
      {"a note handler, a path past the old cut's table", 40, 25, 8, 3, {"\"FromOld\",0"}},
      {"a note handler, a path inside the old cut's table", 40, 25, 6, 1, {"\"FromOld\",0"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    CutRecord* cut = J3D_LoadCut(kCutId);
    CutRecord* next = J3D_LoadCut(kOtherCutId);
    ASSERT_TRUE(cut && next);
    ASSERT_EQ(cut->pathCount, 2);
    InstanceRecord* player = B3D_InstAlloc();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(InstJobPlay(player, 0, cut, 0, 0, false));
    player->scriptReceiver = kPlaysOther;
    player->jobStart = player->jobClock - c.t1;
    Call("SetPlayOther", {static_cast<int32_t>(player->handle), kOtherCutId, c.word});
    log_.clear();
    gSystem->gameTime += static_cast<uint32_t>(c.step);
    UpdateCutScenes();
    RunAll();
    EXPECT_EQ(log_, c.log);
    EXPECT_EQ(player->cutHandle, next->handle);
    EXPECT_EQ(player->pathNumber, c.newPath);
    EXPECT_EQ(player->position.x, kNewX) << "placed by the old path";
    // The new job plays on.
    gSystem->gameTime += 100;
    UpdateCutScenes();
    EXPECT_EQ(player->jobClock, static_cast<int32_t>(gSystem->gameTime));
    EXPECT_EQ(player->position.x, kNewX);
    EXPECT_TRUE(JobIsPlaying(player));
    FreeInstance(player);
    J3D_FreeCut(cut);
    J3D_FreeCut(next);
  }
}

// A "frame" handler of a take's actor plays a path of another cut on it without waiting
// (J3D_JobPlayAsyncS): the actor plays that path on, and the take runs while any of its actors
// plays, with the task that waits on it. An engine save written then and read back through the
// game's reader goes on the same way: the actor's job as the running game had it (its flags and
// remaining time), the take running past the load, and its task woken only once the other path has
// ended, not at the first frame after the load.
TEST_F(LoadedCutStory, ATakesActorAHandlerSetOnAnotherCutPlaysOnOverASave) {
  constexpr int32_t kOtherCutId = 4;
  constexpr int32_t kOtherLength = 3000;  // longer than the take's own path
  // `length` milliseconds standing, with serial 1; a path with notes raises its frames too.
  const auto standing = [](int32_t body, int32_t length, std::vector<std::pair<int32_t, std::string>> notes) {
    typetool::CutPathPlan path;
    path.serial = 1;
    path.body = std::to_string(body);
    path.blockKind = 1;
    path.blocks = {{{0, 0, 0, {0, 0, 0}, length}, {0, 0, 0, {0, 0, 0}, 0}}};
    path.notes = std::move(notes);
    typetool::CutContent content;
    content.paths = {path};
    return content;
  };
  WriteCut(standing(5, 2000, {{1500, "event Late"}}));
  WriteCut(standing(6, kOtherLength, {}), kOtherCutId);
  SceneRecord* scene = B3D_SceneAlloc();
  TakeRecord* take = TakeAlloc();
  ASSERT_TRUE(scene && take);
  const uint32_t sceneHandle = scene->handle, takeHandle = take->handle;
  results_.clear();
  ASSERT_NE(Start("TakeWait", {int32_t(takeHandle), kCutId, int32_t(sceneHandle)}), nullptr);
  RunAll();
  ASSERT_TRUE(results_.empty()) << "the take start did not wait";
  ASSERT_EQ(take->instanceCount, 1);
  InstanceRecord* actor = take->instances[0].Get();
  ASSERT_NE(actor, nullptr);
  const uint32_t actorHandle = actor->handle;
  actor->scriptReceiver = kPlaysAsync;
  Call("SetPlayOther", {int32_t(actorHandle), kOtherCutId, 1});
  results_.clear();
  for (int frame = 0; frame < 2; ++frame) {
    gSystem->gameTime += 100;
    UpdateCutScenes();
    RunAll();
  }
  ASSERT_EQ(actor->cutHandle, uint32_t(kOtherCutId)) << "the handler played no other cut";
  ASSERT_TRUE(JobIsPlaying(actor));
  ASSERT_EQ(take->state, kTakeRunning);
  const uint32_t flags = actor->jobFlags;
  const int32_t remaining = J3D_JobGetRemainingTime(actor);
  ASSERT_EQ(remaining, kOtherLength - 100);
  TempDir dir;
  const std::string save = dir.File("engine.sav");
  FileObject file;
  FileObjectInit(&file);
  ASSERT_TRUE(FileOpen(&file, save.c_str(), "wb", false));
  EXPECT_EQ(SaveEngineState(&file), 1);
  FileClose(&file);

  FileObjectInit(&file);
  ASSERT_TRUE(FileOpen(&file, save.c_str(), "rb", false));
  EXPECT_EQ(LoadEngineState(&file), 1);
  FileClose(&file);
  TakeRecord* read = GetTakeByHandle(takeHandle);
  InstanceRecord* readActor = GetInstanceByHandle(actorHandle);
  ASSERT_TRUE(read && readActor);
  ASSERT_EQ(read->instanceCount, 1);
  EXPECT_EQ(read->instances[0].Get(), readActor);
  EXPECT_EQ(read->state, kTakeRunning);
  EXPECT_EQ(readActor->cutHandle, uint32_t(kOtherCutId));
  EXPECT_EQ(readActor->jobFlags, flags) << "the job's flags are not the running game's";
  EXPECT_EQ(J3D_JobGetRemainingTime(readActor), remaining) << "the job's remaining time is not the running game's";

  // The game read back runs on: the take with it, until the other path has ended.
  gSystem->gameTime += 100;
  UpdateCutScenes();
  RunAll();
  EXPECT_EQ(read->state, kTakeRunning);
  EXPECT_TRUE(JobIsPlaying(readActor));
  EXPECT_TRUE(results_.empty()) << "the take's task woke before the take ended";
  for (int frame = 0; frame < 2; ++frame) {
    gSystem->gameTime += static_cast<uint32_t>(remaining);
    UpdateCutScenes();
    RunAll();
  }
  EXPECT_EQ(read->state, kTakeStopped);
  EXPECT_EQ(results_, (std::vector<std::string>{std::to_string(kWakeTakeStopped)}))
      << "the take's task wakes at the take's end, once";
  J3D_TakeFree(read);
  if (SceneRecord* left = GetSceneByHandle(sceneHandle)) B3D_SceneFree(left);
}

}  // namespace
