// Cockpits on a headless scene engine: allocation and freeing through the INS_ dispatcher and its
// fixed answers, the defaults of a new cockpit and of the GUI master, the resume hooks, the
// lookups the simulation makes, the slot operations, the reference slots and forgetting an
// object. Every test ends with the engine's instance, camera and scene tables as they began.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/deferred_frees.h"
#include "core/hash_table.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "devices/steering.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/cockpit/cockpit_slots.h"
#include "frontend/cockpit/cockpit_views.h"
#include "frontend/hud/gui_master.h"
#include "render/render_matrices.h"
#include "scene/body_cache.h"
#include "scene/body_text.h"
#include "render/records/camera_records.h"
#include "scene/cut_events.h"
#include "scene/cut_records.h"
#include "scene/scene.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/scene_cameras.h"
#include "scene/script_frees.h"
#include "render/records/scene_records.h"
#include "support/engine_fixture.h"
#include "support/script_fixture.h"

namespace {

// Game time each test starts at. A new cockpit copies it into both shake deadlines, and the
// cut-scene and percent-display tests measure from it.
constexpr uint32_t kNow = 5000;

// Walks the list from ListFirst through ListNext and counts the nodes, so an empty list answers 0.
// The fixture uses it to compare the engine's instance list before and after each test.
int32_t ListCount(ListHead* list) {
  int32_t n = 0;
  for (ListNode* node = ListFirst(list); node; node = ListNext(node)) ++n;
  return n;
}

// Linear search of the scene's member list, comparing pointers through InstanceOfNode. An empty
// member list answers false.
bool IsMemberOf(const InstanceRecord* instance, SceneRecord* scene) {
  for (ListNode* node = ListFirst(&scene->members); node; node = ListNext(node)) {
    if (InstanceOfNode(node) == instance) return true;
  }
  return false;
}

// Stand-ins for space objects: the cockpits only compare their addresses.
SpaceObject* FakeObject(int n) {
  // Static storage gives each n the same address on every call, which the equality checks rely on.
  // n must stay within 0 to 7; the tests use 1 to 5.
  static char objects[8];
  return reinterpret_cast<SpaceObject*>(&objects[n]);
}

// Each test gets a fresh system block and GUI master. The handle, scene and instance counts are
// taken before any cockpit exists, so TearDown can prove that everything a test built was handed
// back.
class CockpitTest : public ScriptEngineTest {
 protected:
  // gSystem is installed before anything is allocated, because a new cockpit reads the game time
  // (its shake deadlines equal kNow).
  void SetUp() override {
    ScriptEngineTest::SetUp();
    system_ = SystemBlock{};
    system_.gameTime = kNow;
    gSystem = &system_;
    // The baselines are taken before InitGuiMaster, so whatever the master adds to these tables
    // must also be gone once TearDown frees it.
    handles_ = HashCount(engine().handleTable);
    scenes_ = HashCount(engine().sceneTable);
    freeInstances_ = ListCount(&engine().instances);
    // The master is made from zeroed memory; InitGuiMaster answers the same pointer it was given.
    gGuiMaster = InitGuiMaster(static_cast<GuiMaster*>(MemCalloc(sizeof(GuiMaster))));
    ASSERT_NE(gGuiMaster, nullptr);
    // Binding loads the body: the bodies the slots show are in the cache already.
    for (const int32_t id : {5, 6, 8, static_cast<int32_t>(kCameraMessageBody)}) BodyLinkAndCache(NewBodyRecord(id));
  }

  // A test may already have freed the master and set it to null, hence the check. Freeing comes
  // before the count comparisons, and the engine's scene list must end empty. The cursor steering
  // is global and the aim-point test writes it, so it is zeroed for the next test.
  void TearDown() override {
    if (gGuiMaster) {
      FreeAllCockpits(gGuiMaster);
      MemFreeIfSet(gGuiMaster);
      gGuiMaster = nullptr;
    }
    EXPECT_EQ(HashCount(engine().handleTable), handles_);
    EXPECT_EQ(HashCount(engine().sceneTable), scenes_);
    EXPECT_EQ(ListCount(&engine().instances), freeInstances_);
    EXPECT_EQ(ListCount(&engine().scenes), 0);
    FreeEveryLoadedBody();
    gSystem = nullptr;
    gCursorSteering[kCursorSteeringX] = gCursorSteering[kCursorSteeringY] = 0;
    ScriptEngineTest::TearDown();
  }

  EngineState3D& engine() { return fixture_.engine(); }

  // One call through the dispatcher with integer arguments; the integer it answers, or -999
  // when it left the task without an answer.
  int32_t Call(int32_t function, const std::vector<int32_t>& args = {}) {
    // Each given integer becomes a script value in order. A shorter vector is how tests pass
    // missing arguments, which the dispatcher then reads as 0.
    std::vector<ScriptValue> values(args.size());
    for (size_t i = 0; i < args.size(); ++i) SetValueInt(&values[i], args[i]);
    ScriptTask task{};
    // The task starts new, as a fresh call from a script would. Every call must report that it
    // handled the function (return 1).
    task.state = kTaskNew;
    EXPECT_EQ(DispatchINSNative(0, &task, function, static_cast<int32_t>(values.size()), values.data()), 1);
    // -999 is never an expected answer, so a native that leaves the task waiting without a result
    // fails the comparison.
    if (!task.hasResult) return -999;
    return task.result.i;
  }

  // Allocates directly, not through the dispatcher, then finds the record again in the master's
  // table by the handle CockpitAlloc answered.
  CockpitRecord* New() {
    const uint32_t handle = CockpitAlloc(gGuiMaster);
    return CockpitFromHandle(gGuiMaster, handle);
  }

  EngineFixture fixture_;
  SystemBlock system_{};
  // Counts taken in SetUp and compared in TearDown.
  uint32_t handles_ = 0, scenes_ = 0;
  int32_t freeInstances_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The dispatcher.

TEST_F(CockpitTest, AllocationsAnswerHandlesFromTwoAndASecondFreeAnswersZero) {
  // Handles start at 2, so the first three allocations answer 2, 3 and 4. Function 0 allocates and
  // function 1 frees.
  EXPECT_EQ(Call(0), 2);
  EXPECT_EQ(Call(0), 3);
  EXPECT_EQ(Call(0), 4);
  EXPECT_EQ(HashCount(gGuiMaster->cockpits), 3u);
  // A free answers 0 whether or not the handle names a cockpit. Only the first free of 3 changes
  // the table: 3 entries drop to 2 and stay there through the repeated, unknown and argument-less
  // frees.
  EXPECT_EQ(Call(1, {3}), 0);
  EXPECT_EQ(CockpitFromHandle(gGuiMaster, 3), nullptr);
  EXPECT_EQ(Call(1, {3}), 0);
  EXPECT_EQ(Call(1, {99}), 0);
  EXPECT_EQ(Call(1), 0);  // no handle at all
  EXPECT_EQ(HashCount(gGuiMaster->cockpits), 2u);
  // Keys are not handed out again.
  EXPECT_EQ(Call(0), 5);
}

TEST_F(CockpitTest, FixedAnswersAndUnknownHandlesAnswerAtOnce) {
  // Makes cockpit 2 so the cases that pass handle 2 reach a real record.
  Call(0);
  struct Case {
    int32_t function;
    std::vector<int32_t> args;
    int32_t answer;
  };
  // Each case is a function number, its integer arguments and the answer it must give at once
  // without waiting. Function 111 is one past the 111 names checked below.
  const Case kCases[] = {
      {73, {}, 0},             // INS_AutoDoc: a task without an answer would wait for ever
      {74, {2, 1}, 0},         // INS_DisplayCameraMessage
      {76, {2}, 0},            // INS_SetExternalView
      {111, {2}, 0},           // past the last name
      {4000, {}, 0},           //
      {-1, {}, 0},             //
      {28, {99}, -1},          // the monitor getter of an unknown handle
      {28, {}, -1},            // missing arguments read as 0, which names no cockpit
      {28, {2}, -1},           // a new cockpit's monitor
      {26, {99}, 0},           // other getters answer 0
      {25, {99, 7}, 0},        //
      {40, {2, 5, 5, 1}, 0},   // no carrying object: no aim
      {100, {2, 1, 1, 9}, 0},  // no sector camera: nothing to project through
      {104, {2, 1, 2}, 0},     // natives not built yet answer 0
  };
  // The streamed function number tells which case failed.
  for (const Case& c : kCases) EXPECT_EQ(Call(c.function, c.args), c.answer) << "function " << c.function;
}

TEST_F(CockpitTest, WithoutAGuiMasterNothingIsAllocatedAndEveryCallAnswers) {
  // With the master gone, allocation answers 0, which is never a real handle because keys start at
  // 2. The monitor getter still answers -1 and the others 0.
  FreeAllCockpits(gGuiMaster);
  MemFreeIfSet(gGuiMaster);
  gGuiMaster = nullptr;
  EXPECT_EQ(Call(0), 0);
  EXPECT_EQ(Call(1, {2}), 0);
  EXPECT_EQ(Call(28, {2}), -1);
  EXPECT_EQ(Call(25, {2, 4}), 0);
}

TEST_F(CockpitTest, NegativeCockpitNumbersAreStoredAsZero) {
  // Cockpit 2 is the target of every call below. Function 25 sets the cockpit number, 26 reads it,
  // 27 sets the monitor and 28 reads it.
  Call(0);
  struct Case {
    int32_t number;
    int32_t stored;
  };
  // Each number is paired with what the getter must then show. -3 and INT32_MIN are both stored as
  // 0, and 4 stays 4.
  const Case kCases[] = {{-3, 0}, {4, 4}, {INT32_MIN, 0}, {0, 0}};
  for (const Case& c : kCases) {
    EXPECT_EQ(Call(25, {2, c.number}), 0);
    EXPECT_EQ(Call(26, {2}), c.stored) << c.number;
  }
  Call(27, {2, 3});
  EXPECT_EQ(Call(28, {2}), 3);
  // A missing number reads as 0; nothing past the arguments given is read.
  Call(25, {2, 9});
  Call(25, {2});
  EXPECT_EQ(Call(26, {2}), 0);
  // The same holds for the monitor: a missing number stores 0, not the new-cockpit default of -1.
  Call(27, {2});
  EXPECT_EQ(Call(28, {2}), 0);
}

TEST_F(CockpitTest, FreeingAllCockpitsLeavesTheEngineTablesAsBeforeTheFirstAllocation) {
  // Three cockpits, handles 2, 3 and 4. The marks below are put on cockpit 2 only.
  for (int i = 0; i < 3; ++i) ASSERT_NE(New(), nullptr);
  CockpitRecord* c = CockpitFromHandle(gGuiMaster, 2);
  EXPECT_GT(HashCount(engine().handleTable), handles_);
  // Each cockpit adds two scenes, its own and its tooltip's, so three cockpits add 6.
  EXPECT_EQ(HashCount(engine().sceneTable), scenes_ + 6);  // cockpit and tooltip scenes
  // Shown marks of every kind: the grid and a target body in the cockpit scene, an element and
  // a reference slot, and two overlay icons in the overlay's own scene.
  c->gridOn = 1;
  AttachSlot(CockpitScene(c), &c->grid, kGridBody);
  AttachSlot(CockpitScene(c), &c->overlay.slots[3], 394);
  AttachSlot(CockpitScene(c), &c->elements.slots[1], 12);
  // Two null entries; only entry 1 gets a built and shown slot, so freeing must cope with an empty
  // entry beside a full one.
  ASSERT_TRUE(AllocSlotRefs(c, 2));
  c->targetRefs[1] = static_cast<CockpitSlot*>(MemCalloc(sizeof(CockpitSlot)));
  CockpitSlotBuild(c->targetRefs[1], 17, 0);
  AttachSlot(CockpitScene(c), c->targetRefs[1], 17);
  auto* list = static_cast<OverlayIconList*>(MemCalloc(sizeof(OverlayIconList)));
  list->cockpit = c;
  // The icon list has its own scene, separate from the cockpit's, and freeing must free it too.
  list->scene = B3D_SceneAlloc();
  list->begin = static_cast<OverlayIcon**>(MemCalloc(sizeof(OverlayIcon*) * 2));
  // end and capacity both at begin + 2 with used = 2: a full list of two icons, each with one
  // shown large mark.
  list->end = list->capacity = list->begin + 2;
  for (int i = 0; i < 2; ++i) {
    list->begin[i] = OverlayIconCreate();
    AttachSlot(list->scene.Get(), &list->begin[i]->large[0], 9);
  }
  list->used = 2;
  c->overlay.icons = list;
  // A string answer held by the master; FreeAllCockpits must release it and leave the type none.
  SetValueString(&gGuiMaster->moduleResult, "answer");

  FreeAllCockpits(gGuiMaster);
  // The cockpit table itself goes, not just its entries, which is why the repeated call below
  // finds nothing.
  EXPECT_EQ(gGuiMaster->cockpits, nullptr);
  EXPECT_EQ(gGuiMaster->moduleResult.type, kValueNone);
  EXPECT_EQ(HashCount(engine().handleTable), handles_);
  EXPECT_EQ(HashCount(engine().sceneTable), scenes_);
  EXPECT_EQ(ListCount(&engine().instances), freeInstances_);
  // A second call finds nothing left to free.
  FreeAllCockpits(gGuiMaster);
}

TEST_F(CockpitTest, FreeingOneCockpitLeavesTheOthersWhole) {
  New();
  CockpitRecord* second = New();
  // Taken with two cockpits alive. After the third is allocated and freed, the handle table must
  // be back at this count, so a free returns exactly the handles its allocation added.
  const uint32_t withTwo = HashCount(engine().handleTable);
  New();
  EXPECT_EQ(Call(1, {4}), 0);
  EXPECT_EQ(HashCount(engine().handleTable), withTwo);
  // The surviving cockpit keeps its key, its address and its scene.
  EXPECT_EQ(CockpitFromHandle(gGuiMaster, 3), second);
  EXPECT_NE(CockpitScene(second), nullptr);
}

// A cut event's handler that frees the cockpit whose scene the cut-scene step is walking: the
// cockpit goes at once, its scene, members and camera when the step ends, and the members the
// step has not reached yet raise nothing more (the sanitizer watches the walk).
std::function<void()> gFreeCockpit;
// Each event other than "frame", recorded as "receiver text".
std::vector<std::string> gCutEvents;

TEST_F(CockpitTest, ACockpitFreedByACutEventHandlerLeavesTheCutSceneStepSound) {
  // The cut-scene step walks this cockpit's scene, whose members are the two players added below.
  CockpitRecord* cockpit = New();
  ASSERT_NE(cockpit, nullptr);
  ASSERT_NE(CockpitScene(cockpit), nullptr);
  static char note[] = "event Free";
  // One note at 50 whose text raises the event "Free". The path and cut records live on the stack
  // for this test only.
  CutNote notes[] = {{50, note}};
  PathRecord path{};
  path.noteCount = 1;
  path.notes = notes;
  CutRecord cut{};
  cut.handle = 7;
  cut.pathCount = 1;
  cut.paths = &path;
  // Registers the stack record under handle 7 so that instances with cutHandle 7 find it. It is
  // removed at the end, before the record goes out of scope.
  HashInsert(engine().cutTable, cut.handle, reinterpret_cast<HashValue>(&cut));
  for (int32_t receiver : {1, 2}) {
    InstanceRecord* player = B3D_InstAlloc();
    ASSERT_NE(player, nullptr);
    AddInstanceToScene(player, CockpitScene(cockpit));
    player->cutHandle = cut.handle;
    player->scriptReceiver = receiver;
    // Each job is clocked from kNow, so moving the game time to kNow + 100 at 426 carries both
    // players past the note at 50.
    player->jobClock = player->jobStart = static_cast<int32_t>(kNow);
    player->rangeEnd = 5000;
  }
  // The handle is copied while the cockpit still exists, so the handler never reads the freed
  // record.
  const uint32_t handle = cockpit->handle;
  gFreeCockpit = [this, handle] { EXPECT_EQ(Call(1, {static_cast<int32_t>(handle)}), 0); };  // INS_CockpitFree
  gCutEvents.clear();
  // The first non-frame event frees the cockpit. A second free would also answer 0, so the
  // single-entry log is what shows that receiver 2, not yet reached, raised nothing.
  SetCutEventSink([](int32_t receiver, const char* text, int32_t) {
    if (std::strcmp(text, "frame") == 0) return;
    gCutEvents.push_back(std::to_string(receiver) + " " + text);
    gFreeCockpit();
  });
  system_.gameTime = kNow + 100;
  UpdateCutScenes();
  // Cleared so that no later test calls into a lambda holding this fixture.
  SetCutEventSink(nullptr);
  gFreeCockpit = nullptr;
  EXPECT_EQ(gCutEvents, std::vector<std::string>{"1 Free"});
  EXPECT_EQ(CockpitFromHandle(gGuiMaster, handle), nullptr);
  HashRemove(engine().cutTable, cut.handle);
}

// A cockpit freed inside a stretch: every scene its free frees (its own, the tooltip's and the
// target overlay's icons') leaves the scene table and the scene list at once, with the cameras in
// them; their memory waits for the stretch's end.
TEST_F(CockpitTest, ACockpitFreedInsideAStretchTakesAllItsScenesOutOfTheLookupsAtOnce) {
  CockpitRecord* cockpit = New();
  ASSERT_NE(cockpit, nullptr);
  // A zeroed icon list, given a scene and camera by CockpitCreateTargetOverlayScene, so the
  // cockpit frees three scenes in all.
  cockpit->overlay.icons = static_cast<OverlayIconList*>(MemCalloc(sizeof(OverlayIconList)));
  ASSERT_NE(cockpit->overlay.icons, nullptr);
  CockpitCreateTargetOverlayScene(cockpit->overlay.icons, cockpit);
  struct Scene {
    const char* what;
    SceneRecord* scene;
    CameraRecord* camera;
  };
  const Scene kScenes[] = {{"its own scene", CockpitScene(cockpit), CockpitCamera(cockpit)},
                           {"the tooltip's scene", cockpit->tooltip.scene.Get(), cockpit->tooltip.camera.Get()},
                           {"the overlay icons' scene", cockpit->overlay.icons->scene.Get(),
                            cockpit->overlay.icons->camera.Get()}};
  // Handles are read before the free because a freed scene's handle reads 0 (checked at 476).
  std::vector<uint32_t> sceneHandles, cameraHandles;
  // Outside references to each scene; they must answer empty as soon as the scene is freed, not
  // only when its memory goes.
  std::vector<RecordRef<SceneRecord>> held;
  for (const Scene& s : kScenes) {
    ASSERT_NE(s.scene, nullptr) << s.what;
    ASSERT_NE(s.camera, nullptr) << s.what;
    sceneHandles.push_back(s.scene->handle);
    cameraHandles.push_back(s.camera->instance.handle);
    held.emplace_back(s.scene);
  }
  // Searches the engine's scene list by pointer.
  auto listed = [this](const SceneRecord* scene) {
    for (ListNode* node = ListFirst(&engine().scenes); node; node = ListNext(node))
      if (ListRecord<SceneRecord>(node) == scene) return true;
    return false;
  };
  {
    // Frees inside this scope leave their memory until the scope ends. That is why reading each
    // scene's handle field inside the loop still finds a record, with its handle already 0.
    DeferredFreesScope stretch;
    EXPECT_EQ(Call(1, {static_cast<int32_t>(cockpit->handle)}), 0);  // INS_CockpitFree
    for (size_t k = 0; k < std::size(kScenes); ++k) {
      SCOPED_TRACE(kScenes[k].what);
      EXPECT_EQ(GetSceneByHandle(sceneHandles[k]), nullptr);
      EXPECT_EQ(GetCameraByHandle(cameraHandles[k]), nullptr);
      EXPECT_FALSE(listed(kScenes[k].scene));
      EXPECT_FALSE(held[k]) << "a holder's reference still answers it";
      EXPECT_EQ(kScenes[k].scene->handle, 0u);  // its memory waits for the stretch's end
    }
  }
  // Once the stretch's memory is gone, the references still answer empty.
  for (size_t k = 0; k < std::size(kScenes); ++k) EXPECT_FALSE(held[k]) << kScenes[k].what;
}

TEST_F(CockpitTest, AFreedCockpitIsForgottenByTheTurretSteering) {
  CockpitRecord* first = New();
  CockpitRecord* second = New();
  // The turret steering holds references to both cockpits. Freeing the first must clear only
  // turret 0's.
  gSteering.turret[0].cockpit = first;
  gSteering.turret[1].cockpit = second;
  EXPECT_EQ(Call(1, {int32_t(first->handle)}), 0);
  EXPECT_EQ(gSteering.turret[0].cockpit.Get(), nullptr);
  EXPECT_EQ(gSteering.turret[1].cockpit.Get(), second);
  // gSteering is global, so it is reset for later tests.
  ResetSteeringState();
}

// ---------------------------------------------------------------------------------------------
// Defaults.

TEST_F(CockpitTest, ANewCockpitTakesItsDefaults) {
  // Set before allocation: a new cockpit's field of view comes from the master's focus (508), not
  // from the master default of 16384.
  gGuiMaster->focus = 12000;
  CockpitRecord* c = New();
  ASSERT_NE(c, nullptr);
  // The first allocation under a fresh master gets key 2.
  EXPECT_EQ(c->handle, 2u);
  EXPECT_EQ(c->monitorNumber, -1);
  EXPECT_EQ(c->cinematicLoopTime, 15000u);
  EXPECT_EQ(c->trackFlag, 1u);
  EXPECT_EQ(c->radarMode, 1u);
  EXPECT_EQ(c->radarRange, 10000000);
  EXPECT_EQ(c->radarTarget, 10000000);
  EXPECT_EQ(c->currentMissile, 0xFFFF);
  EXPECT_EQ(c->fieldOfView, 12000u);
  EXPECT_EQ(c->draw2D, 1u);
  EXPECT_EQ(c->zoomFactor, 0x10000);
  EXPECT_EQ(c->shakeUntil, kNow);
  EXPECT_EQ(c->shake2Until, kNow);
  EXPECT_EQ(c->viewAngleAccel, 0x10000);
  // The expected view matrix is built from zero angles and compared byte for byte.
  FixedMatrix identity{};
  MatrixFromAngles(&identity, 0, 0, 0);
  EXPECT_EQ(std::memcmp(&c->viewMatrix, &identity, sizeof identity), 0);
  EXPECT_EQ(c->overlay.enabled, 1u);
  EXPECT_EQ(c->overlay.leadX, -1);
  EXPECT_EQ(c->overlay.leadY, -1);
  EXPECT_EQ(c->overlay.icons, nullptr);
  EXPECT_EQ(c->cockpitNumber, 0);
  EXPECT_EQ(c->trackMode, kTrackNone);
  // The scenes.
  ASSERT_NE(CockpitScene(c), nullptr);
  EXPECT_STREQ(CockpitScene(c)->name, "Cockpit Scene");
  ASSERT_NE(CockpitCamera(c), nullptr);
  EXPECT_EQ(CockpitCamera(c)->instance.scene, CockpitScene(c));
  ASSERT_NE(c->tooltip.scene.Get(), nullptr);
  EXPECT_STREQ(c->tooltip.scene.Get()->name, "Tooltip Scene");
  // Every sub-record points back at the cockpit.
  for (CockpitRecord* back : {c->radar.cockpit, c->cameraMessage.cockpit, c->overlay.cockpit, c->elements.cockpit,
                              c->messages.cockpit, c->navMap.cockpit, c->tooltip.cockpit}) {
    EXPECT_EQ(back, c);
  }
}

TEST_F(CockpitTest, ANewCockpitsSlotsHaveTheirBodiesAndInstances) {
  CockpitRecord* c = New();
  struct Case {
    const CockpitSlot* slot;
    int32_t body;
    uint32_t extra;
    bool instance;
  };
  // Each case gives a slot, its body id, its extra value, and whether it already has an instance.
  // The radar slots carry extras 2, 3 and 5 to 8, and the element, message and map slots have no
  // body and no instance.
  const Case kCases[] = {
      {&c->grid, 481, 0, true},
      {&c->cameraMessage.slot, 260, 0, true},
      {&c->radar.slots[0], 481, 2, true},
      {&c->radar.slots[1], 705, 3, true},
      {&c->radar.slots[2], 49, 5, true},
      {&c->radar.slots[3], 49, 6, true},
      {&c->radar.slots[4], 456, 7, true},
      {&c->radar.slots[5], 113, 8, true},
      {&c->elements.slots[3], -1, 0, false},
      {&c->messages.slots[0], -1, 0, false},
      {&c->navMap.slots[2], -1, 0, false},
  };
  for (const Case& k : kCases) {
    // The case's index in the table, streamed so a failure names the row.
    const size_t at = &k - kCases;
    EXPECT_EQ(k.slot->bodyId, k.body) << at;
    EXPECT_EQ(k.slot->extra, k.extra) << at;
    EXPECT_EQ(k.slot->instance.Get() != nullptr, k.instance) << at;
    EXPECT_EQ(k.slot->visible, 0u) << at;
    if (k.instance) {
      // Instances exist from the start but belong to no scene until a slot is shown.
      EXPECT_EQ(k.slot->instance.Get()->scene, nullptr) << at;
    }
  }
  // Each radar reference starts at the radar slot of the same index.
  for (int i = 0; i < kRadarSlotCount; ++i) EXPECT_EQ(c->radar.refs[i], &c->radar.slots[i]);
  // Overlay slots all have an instance carrying every bit of kOverlaySlotFlags, but no body.
  for (const CockpitSlot& slot : c->overlay.slots) {
    ASSERT_NE(slot.instance.Get(), nullptr);
    EXPECT_EQ(slot.instance.Get()->flags & kOverlaySlotFlags, kOverlaySlotFlags);
    EXPECT_EQ(slot.bodyId, -1);
  }
}

TEST_F(CockpitTest, TheGuiMasterStartsWithItsDefaults) {
  // The record comes uninitialised; nothing of it may survive set-up.
  void* bytes = MemCalloc(sizeof(GuiMaster));
  // Every byte is set non-zero, so any field InitGuiMaster leaves alone fails its check below.
  std::memset(bytes, 0xA5, sizeof(GuiMaster));
  auto* master = static_cast<GuiMaster*>(bytes);
  ASSERT_EQ(InitGuiMaster(master), master);
  EXPECT_EQ(master->focus, 16384u);
  EXPECT_EQ(master->drawRadar, 1);
  EXPECT_EQ(master->overlayBrackets, 0);
  EXPECT_EQ(master->unitDisplay, 0);
  EXPECT_EQ(master->timeWarpFactor, 0);
  EXPECT_EQ(master->activeControlCockpit, 0u);
  EXPECT_EQ(master->alertLevel, 0);
  EXPECT_EQ(master->alertPending, 0);
  EXPECT_EQ(master->alertFlags, 0u);
  EXPECT_EQ(master->sidebarInstance.Get(), nullptr);
  EXPECT_EQ(master->moduleResult.type, kValueNone);
  EXPECT_EQ(master->font, -1);  // no font can be made yet
  // The cockpit table is created even though it starts empty.
  ASSERT_NE(master->cockpits, nullptr);
  EXPECT_EQ(HashCount(master->cockpits), 0u);
  for (int i = 0; i < kMenuBodyCount; ++i) EXPECT_EQ(master->menuBodies[i], 0) << kMenuBodyNames[i];
  for (const IconTypeRow& row : master->iconTypes) {
    EXPECT_EQ(row.subtypeIcons, nullptr);
    EXPECT_EQ(row.secondIcons, nullptr);
    for (int32_t icon : row.icons) {
      EXPECT_EQ(icon, 0);
    }
  }
  // Freed the same way TearDown frees the fixture's master, so the fixture's leak checks cover
  // this record too.
  FreeAllCockpits(master);
  MemFreeIfSet(master);
}

TEST_F(CockpitTest, MenuBodiesAreLookedUpByNameInTheirOrder) {
  // Named body data lets InitGuiMaster find menu bodies. Body 7 lands at menu index 0 and body 5
  // at index 4, so the index follows the menu's name order, not the body ids.
  ASSERT_TRUE(AllocBodyDataTable());
  SetBodyDataName(5, "effects/menugfx/docked");
  SetBodyDataName(7, "effects/menugfx/GUI/gui_master");
  // A second master, separate from the fixture's, freed before the body data table it read.
  auto* master = static_cast<GuiMaster*>(MemCalloc(sizeof(GuiMaster)));
  InitGuiMaster(master);
  EXPECT_EQ(master->menuBodies[0], 7);
  EXPECT_EQ(master->menuBodies[4], 5);
  FreeAllCockpits(master);
  MemFreeIfSet(master);
  FreeBodyDataTable();
}

// ---------------------------------------------------------------------------------------------
// The resume hooks.

TEST_F(CockpitTest, TheIntegerHookReplacesACountedAnswerAndTheValueHookCopies) {
  // Registers the module and stores its index in gCockpitModule. The row uses kINSNativeNames and
  // has no string resume hook.
  InitCockpitModule();
  ASSERT_GT(gCockpitModule, 0);
  EXPECT_EQ(gScriptEngine->modules[gCockpitModule].names, kINSNativeNames);
  EXPECT_EQ(gScriptEngine->modules[gCockpitModule].resumeString, nullptr);

  // The engine calls the hooks only while a script is loaded; the row's own hooks are called here.
  const NativeModuleRow& row = gScriptEngine->modules[gCockpitModule];
  SetValueString(&gGuiMaster->moduleResult, "old answer");
  // The integer hook sets the flag and replaces the string answer with int 42, so the counted
  // string is released here.
  row.resumeInt(0, 42);
  EXPECT_EQ(gGuiMaster->moduleHookFlag, 1);
  EXPECT_EQ(gGuiMaster->moduleResult.type, kValueInt);
  EXPECT_EQ(gGuiMaster->moduleResult.i, 42);

  // The flag is cleared first so the value hook is seen to set it again.
  gGuiMaster->moduleHookFlag = 0;
  ScriptValue text{};
  SetValueString(&text, "new answer");
  row.resumeValue(0, &text);
  // Releasing the caller's copy right away checks that the master took its own reference, since
  // the string still reads back.
  ReleaseValue(&text);  // the master keeps its own reference
  EXPECT_EQ(gGuiMaster->moduleHookFlag, 1);
  EXPECT_STREQ(GetValueString(&gGuiMaster->moduleResult), "new answer");
  // The string's last reference goes with FreeAllCockpits; the fixture checks the pools.
}

TEST_F(CockpitTest, TheModuleListsAllHundredAndElevenNames) {
  int n = 0;
  while (kINSNativeNames[n]) ++n;
  EXPECT_EQ(n, 111);
  EXPECT_STREQ(kINSNativeNames[25], "INS_CockpitSetCockpitNumber");
  EXPECT_STREQ(kINSNativeNames[73], "INS_AutoDoc");
  EXPECT_STREQ(kINSNativeNames[110], "INS_SetSidebarInstance");
}

// ---------------------------------------------------------------------------------------------
// The simulation's queries.

TEST_F(CockpitTest, FindingByRefObjectTakesMonitorZeroInKeyOrder) {
  CockpitRecord* c2 = New();
  CockpitRecord* c3 = New();
  CockpitRecord* c4 = New();
  // All three carry object 1. c2 is skipped for monitor 1; among monitor-0 cockpits, c3 comes
  // first in key order.
  c2->monitorNumber = 1;
  c3->monitorNumber = 0;
  c4->monitorNumber = 0;
  for (CockpitRecord* c : {c2, c3, c4}) c->cockpitRefObject = FakeObject(1);
  EXPECT_EQ(CockpitFindByRefObject(FakeObject(1)), c3);
  // With c3 at monitor -1, the search moves on to c4.
  c3->monitorNumber = -1;
  EXPECT_EQ(CockpitFindByRefObject(FakeObject(1)), c4);
  EXPECT_EQ(CockpitFindByRefObject(FakeObject(2)), nullptr);
  // Only the field set through cockpitRefObject is matched, so refObject pointing at object 2
  // finds nothing.
  c4->refObject = FakeObject(2);  // only the carrying object counts
  EXPECT_EQ(CockpitFindByRefObject(FakeObject(2)), nullptr);
}

TEST_F(CockpitTest, PercentDisplayIsClampedAndStoredOnlyInTheCockpitView) {
  CockpitRecord* inside = New();
  CockpitRecord* outside = New();
  CockpitRecord* other = New();
  inside->cockpitRefObject = outside->cockpitRefObject = FakeObject(1);
  other->cockpitRefObject = FakeObject(2);
  // inside matches object and view mode 1; outside has the object but view mode 2; other has view
  // mode 1 but object 2. Only inside may be written.
  inside->viewMode = other->viewMode = 1;
  outside->viewMode = 2;
  struct Case {
    int32_t value;
    int32_t stored;
  };
  // Values are clamped to 0 to 100: 150 stores 100 and -5 stores 0.
  const Case kCases[] = {{150, 100}, {-5, 0}, {42, 42}, {100, 100}, {0, 0}};
  for (const Case& c : kCases) {
    // The time changes per case so each write's expiry is seen. For 150, 150 & 0xFF is 150, the
    // time is 5150 and the expiry 6150; for -5 the low byte is 251.
    system_.gameTime = kNow + static_cast<uint32_t>(c.value & 0xFF);
    CockpitSetPercentDisplay(c.value, FakeObject(1));
    EXPECT_EQ(inside->percentDisplay, c.stored) << c.value;
    EXPECT_EQ(inside->percentExpiry, system_.gameTime + 1000) << c.value;
  }
  // Neither cockpit that fails a condition had its expiry written.
  EXPECT_EQ(outside->percentExpiry, 0u);
  EXPECT_EQ(other->percentExpiry, 0u);
}

TEST_F(CockpitTest, TheAimPointIsInTheOverlayWithinSeventeenPixels) {
  CockpitRecord* c = New();
  DeviceViewport view{100, 40, 200, 100, 0.0f, 1.0f};  // centre (200, 90)
  struct Case {
    int32_t aimX, aimY;
    bool viewport;
    int32_t leadX, leadY;
    bool inside;
  };
  // With no viewport, an x of -1 measures from (0, 0) (the y of 5 included): (17, 17) is inside,
  // so the bound is 17 per axis, not a distance. Without a viewport, aim (100, 50) is used as it
  // is. With the viewport, aim (210, 100) becomes (10, 10) from the centre, so lead (27, 10) is
  // inside, while (28, 10) and (10, -8) are 18 off in x or y.
  const Case kCases[] = {
      {-1, -1, false, 17, 0, true},     {-1, -1, false, 18, 0, false},  {-1, 5, false, 0, -17, true},
      {-1, -1, false, -18, 3, false},   {-1, -1, false, 17, 17, true},  {100, 50, false, 117, 33, true},
      {100, 50, false, 118, 50, false}, {210, 100, true, 27, 10, true}, {210, 100, true, 28, 10, false},
      {210, 100, true, 10, -8, false},
  };
  // The aim point is the player's cursor, as the scripts pass it to the steering.
  for (const Case& k : kCases) {
    gCursorSteering[kCursorSteeringX] = k.aimX;
    gCursorSteering[kCursorSteeringY] = k.aimY;
    CockpitCamera(c)->viewport = k.viewport ? &view : nullptr;
    c->overlay.leadX = k.leadX;
    c->overlay.leadY = k.leadY;
    // The case index is streamed on failure.
    EXPECT_EQ(CockpitPointInOverlay(c), k.inside) << (&k - kCases);
  }
  // The camera must not keep a pointer to the stack viewport after the test.
  CockpitCamera(c)->viewport = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Slots.

class SlotTest : public CockpitTest {
 protected:
  void SetUp() override {
    CockpitTest::SetUp();
    // A scene of the fixture's own, not a cockpit's, for slots to join.
    scene_ = B3D_SceneAlloc();
  }
  void TearDown() override {
    // Every slot is hidden, then destroyed, before their scene is freed.
    for (CockpitSlot& slot : slots_) {
      HideSlot(&slot);
      CockpitSlotDestroy(&slot);
    }
    B3D_SceneFree(scene_);
    CockpitTest::TearDown();
  }
  CockpitSlot* Fresh(int i) {
    // Each test initialises only the slots it uses.
    CockpitSlotInit(&slots_[i]);
    return &slots_[i];
  }
  SceneRecord* scene_ = nullptr;
  CockpitSlot slots_[3]{};
};

TEST_F(SlotTest, AttachingTheSameVisibleBodyAgainDoesOnlyTheVariantStep) {
  CockpitSlot* slot = Fresh(0);
  // Attaching body 5 the first time binds it, sets the size and links one instance into the scene.
  AttachSlotSized(scene_, slot, 5, 100 << 16);
  ASSERT_NE(slot->instance.Get(), nullptr);
  InstanceRecord* instance = slot->instance.Get();
  EXPECT_EQ(instance->bodyId, 5);
  EXPECT_EQ(ListCount(&scene_->members), 1);
  // Changing the instance's body id marks it: a rebind would set it back to 5.
  instance->bodyId = 77;  // a rebind would show
  // Same body while visible: same instance, no rebind, only the size changes and no second member
  // is linked.
  AttachSlotSized(scene_, slot, 5, 200 << 16);
  EXPECT_EQ(slot->instance.Get(), instance);
  EXPECT_EQ(instance->bodyId, 77);
  EXPECT_EQ(instance->size, 200 << 16);
  EXPECT_EQ(ListCount(&scene_->members), 1);
  // A size of -1 keeps the size set before.
  AttachSlotSized(scene_, slot, 5, -1);  // no size change
  EXPECT_EQ(instance->size, 200 << 16);
}

TEST_F(SlotTest, AnotherBodyIsBoundAndANegativeOneRelinksWithoutBinding) {
  CockpitSlot* slot = Fresh(0);
  AttachSlot(scene_, slot, 5);
  // A different body rebinds the same instance to body 6.
  AttachSlot(scene_, slot, 6);
  EXPECT_EQ(slot->instance.Get()->bodyId, 6);
  EXPECT_EQ(slot->bodyId, 6);
  EXPECT_TRUE(IsMemberOf(slot->instance.Get(), scene_));
  // A negative body keeps the instance's body 6 but stores -2 in the slot, stays visible and is
  // linked only once.
  AttachSlot(scene_, slot, -2);
  EXPECT_EQ(slot->instance.Get()->bodyId, 6);
  EXPECT_EQ(slot->bodyId, -2);
  EXPECT_EQ(ListCount(&scene_->members), 1);
  EXPECT_EQ(slot->visible, 1u);
}

TEST_F(SlotTest, BodyMinusOneOnAFreshSlotMakesALightAndBindsNothing) {
  CockpitSlot* slot = Fresh(0);
  // -1 on a slot with no instance creates a light that has no body.
  AttachSlot(scene_, slot, -1);
  ASSERT_NE(slot->instance.Get(), nullptr);
  EXPECT_NE(slot->instance.Get()->flags & kInstLight, 0u);
  EXPECT_EQ(slot->instance.Get()->bodyId, -1);
  EXPECT_TRUE(IsMemberOf(slot->instance.Get(), scene_));
  CockpitSlot* other = Fresh(1);
  // A real body on a fresh slot gives an instance without the light flag.
  AttachSlot(scene_, other, 8);
  EXPECT_EQ(other->instance.Get()->flags & kInstLight, 0u);
  EXPECT_EQ(other->instance.Get()->bodyId, 8);
}

TEST_F(SlotTest, HidingTwiceUnlinksOnce) {
  CockpitSlot* slot = Fresh(0);
  AttachSlot(scene_, slot, 5);
  // A shown instance is counted off the engine's instance list; hiding puts it back on.
  const int32_t loose = ListCount(&engine().instances);
  HideSlot(slot);
  EXPECT_EQ(slot->visible, 0u);
  EXPECT_EQ(ListCount(&scene_->members), 0);
  EXPECT_EQ(slot->instance.Get()->scene, nullptr);
  EXPECT_EQ(ListCount(&engine().instances), loose + 1);
  // The second hide finds it already unlinked and changes no count.
  HideSlot(slot);
  EXPECT_EQ(ListCount(&engine().instances), loose + 1);
  // Shown again, it is linked once more.
  ReattachSlot(scene_, slot);
  EXPECT_TRUE(IsMemberOf(slot->instance.Get(), scene_));
  EXPECT_EQ(ListCount(&engine().instances), loose);
}

// A slot whose scene a script freed in this stretch has lost its instance with the scene, whatever
// the cockpit does with the slot before the stretch ends: hidden, it has none; attached to another
// scene, it gets a new one there, as when the scene went at once. No record is left behind without
// its handle.
TEST_F(SlotTest, ASlotOfAFreedSceneGoesWithItWhetherHiddenOrAttachedElsewhere) {
  using Step = void (*)(CockpitSlot* slot, SceneRecord* other);
  // Each step names what the slot does after its scene is freed, and how many members the other
  // scene then has. A hidden slot joins nothing; either attach links one instance.
  const struct {
    const char* what;
    Step step;
    int32_t members;  // the other scene's, after the stretch
  } steps[] = {
      {"hidden", [](CockpitSlot* slot, SceneRecord*) { HideSlot(slot); }, 0},
      {"attached elsewhere with another body", [](CockpitSlot* slot, SceneRecord* other) { AttachSlot(other, slot, 6); }, 1},
      {"attached elsewhere as a light", [](CockpitSlot* slot, SceneRecord* other) { AttachSlot(other, slot, -2); }, 1},
  };
  struct Outcome {
    bool instance;
    int32_t handles, members;
  };
  // Plays one step twice, once with the scene freed at once and once with a script free inside a
  // deferred stretch, and compares instance presence, handle-table change and the other scene's
  // members.
  auto play = [this](Step step, bool inStretch) {
    SceneRecord* other = B3D_SceneAlloc();
    CockpitSlot* slot = Fresh(0);
    AttachSlot(scene_, slot, 5);
    const auto handles = static_cast<int32_t>(HashCount(engine().handleTable));
    if (inStretch) {
      DeferredFreesScope frame;
      ScriptFreeScene(scene_);
      step(slot, other);
    } else {
      B3D_SceneFree(scene_);
      step(slot, other);
    }
    // A new scene_ so SlotTest's TearDown frees a live scene.
    scene_ = B3D_SceneAlloc();
    const Outcome outcome{slot->instance.Get() != nullptr,
                          static_cast<int32_t>(HashCount(engine().handleTable)) - handles,
                          ListCount(&other->members)};
    // Every instance left on the engine's list must still have a handle.
    for (ListNode* node = ListFirst(&engine().instances); node; node = ListNext(node))
      EXPECT_NE(InstanceOfNode(node)->handle, 0u);
    B3D_SceneFree(other);
    return outcome;
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const Outcome atOnce = play(s.step, false);
    const Outcome queued = play(s.step, true);
    // The deferred and immediate paths must agree on all three outcomes, and both must give the
    // expected member count.
    EXPECT_EQ(queued.instance, atOnce.instance);
    EXPECT_EQ(queued.handles, atOnce.handles);
    EXPECT_EQ(queued.members, atOnce.members);
    EXPECT_EQ(queued.members, s.members);
  }
}

TEST_F(SlotTest, AnIconMarkSitsAtItsScreenPointWithTheScreenFlag) {
  CockpitSlot* slot = Fresh(0);
  // The last two arguments become the instance's screen x and y with z 0, the mark gets
  // kSlotScreenMark, and the slot's body id becomes 400.
  ShowSlotIcon(386, 400, slot, scene_, 120, -40);
  ASSERT_NE(slot->instance.Get(), nullptr);
  EXPECT_EQ(slot->instance.Get()->position.x, 120);
  EXPECT_EQ(slot->instance.Get()->position.y, -40);
  EXPECT_EQ(slot->instance.Get()->position.z, 0);
  EXPECT_NE(slot->instance.Get()->flags2 & kSlotScreenMark, 0u);
  EXPECT_EQ(slot->bodyId, 400);
}

TEST_F(CockpitTest, TheCameraMessageIsShownAtItsPlaceOnlyWhileShown) {
  CockpitRecord* c = New();
  CameraMessage* message = &c->cameraMessage;
  // While shown, an update attaches the message slot to the cockpit scene with kCameraMessageBody
  // at z 300 and size 300.
  message->shown = 1;
  UpdateCameraMessageSlot(message);
  InstanceRecord* instance = message->slot.instance.Get();
  EXPECT_TRUE(IsMemberOf(instance, CockpitScene(c)));
  EXPECT_EQ(instance->bodyId, kCameraMessageBody);
  EXPECT_EQ(instance->position.z, 300);
  EXPECT_EQ(instance->size, 300);
  // Once not shown, the next update unlinks the instance and marks the slot hidden.
  message->shown = 0;
  UpdateCameraMessageSlot(message);
  EXPECT_FALSE(IsMemberOf(instance, CockpitScene(c)));
  EXPECT_EQ(message->slot.visible, 0u);
}

// ---------------------------------------------------------------------------------------------
// Reference slots.

TEST_F(CockpitTest, FreeingTheReferenceSlotsTakesTwentyBytesAnEntryOffTheCounters) {
  CockpitRecord* c = New();
  const uint32_t before = gMemCounters.currentBytes;
  const uint32_t beforeCategory = gMemCounters.categoryBytes[kMemCatDefault];
  // Three entries charge 60 bytes, 20 each, to the default category.
  ASSERT_TRUE(AllocSlotRefs(c, 3));
  EXPECT_EQ(gMemCounters.currentBytes - before, 60u);
  EXPECT_EQ(gMemCounters.categoryBytes[kMemCatDefault] - beforeCategory, 60u);
  // Entries 0 and 2 get slots and entry 1 stays null; only entry 2 is shown.
  for (uint32_t i : {0u, 2u}) {
    c->targetRefs[i] = static_cast<CockpitSlot*>(MemCalloc(sizeof(CockpitSlot)));
    CockpitSlotBuild(c->targetRefs[i], 30 + static_cast<int32_t>(i), 0);
  }
  AttachSlot(CockpitScene(c), c->targetRefs[2], 32);
  // The counters return to their values before AllocSlotRefs even though both slots were
  // MemCalloc'd after it, so FreeSlotRefs gives back the slots as well as the list. The pointer
  // and count both go to zero.
  FreeSlotRefs(c);
  EXPECT_EQ(gMemCounters.currentBytes, before);
  EXPECT_EQ(gMemCounters.categoryBytes[kMemCatDefault], beforeCategory);
  EXPECT_EQ(c->targetRefs, nullptr);
  EXPECT_EQ(c->targetRefCount, 0u);
  FreeSlotRefs(c);  // an empty list changes nothing
  EXPECT_EQ(gMemCounters.currentBytes, before);
}

TEST_F(CockpitTest, ACockpitFreedWithReferenceSlotsGivesThemBack) {
  // What one cockpit's life leaves on the counters, without and with two reference entries (one
  // holding a slot): the same, so the entries and their charge went with the cockpit.
  auto lifeCost = [&](bool withRefs) {
    const uint32_t before = gMemCounters.currentBytes;
    CockpitRecord* c = New();
    if (withRefs) {
      EXPECT_TRUE(AllocSlotRefs(c, 2));
      c->targetRefs[0] = static_cast<CockpitSlot*>(MemCalloc(sizeof(CockpitSlot)));
      CockpitSlotBuild(c->targetRefs[0], 30, 0);
    }
    EXPECT_EQ(Call(1, {static_cast<int32_t>(c->handle)}), 0);
    return gMemCounters.currentBytes - before;
  };
  // Discarded: the first life also creates table buckets that stay allocated.
  lifeCost(false);  // the first life also makes the tables' buckets, which stay
  const uint32_t plain = lifeCost(false);
  // Equal costs mean the entries, and the slot in one of them, went with the cockpit.
  EXPECT_EQ(lifeCost(true), plain);
}

// ---------------------------------------------------------------------------------------------
// Forgetting an object.

class ForgetTest : public CockpitTest {
 protected:
  // An icon list of five icons, the first four in use for objects 1, 2, 3, 4, each with a shown
  // slot in the list's scene.
  OverlayIconList* GiveIcons(CockpitRecord* c) {
    // A zeroed list of five icons. Icon i carries object i + 1, with small[1] shown on body 50 + i
    // and large[7] on body 60 + i.
    auto* list = static_cast<OverlayIconList*>(MemCalloc(sizeof(OverlayIconList)));
    list->cockpit = c;
    list->scene = B3D_SceneAlloc();
    list->begin = static_cast<OverlayIcon**>(MemCalloc(sizeof(OverlayIcon*) * 5));
    list->end = list->capacity = list->begin + 5;
    for (int i = 0; i < 5; ++i) {
      list->begin[i] = OverlayIconCreate();
      list->begin[i]->object = FakeObject(i + 1);
      AttachSlot(list->scene.Get(), &list->begin[i]->small[1], 50 + i);
      AttachSlot(list->scene.Get(), &list->begin[i]->large[7], 60 + i);
    }
    // Only four are in use, so the fifth, holding object 5, is a spare.
    list->used = 4;
    c->overlay.icons = list;
    return list;
  }
};

TEST_F(ForgetTest, EveryReferenceToTheObjectIsCleared) {
  CockpitRecord* c = New();
  // Seven object references all set to object 1, except refObject, which points at object 2 so
  // that one field is shown untouched.
  RecordRef<SpaceObject>* refs[] = {&c->refObject,           &c->cockpitRefObject, &c->enemyObject, &c->trackObject,
                                     &c->currentSectorObject, &c->refViewObject,    &c->sectorSpace};
  for (RecordRef<SpaceObject>* ref : refs) *ref = FakeObject(1);
  c->refObject = FakeObject(2);
  CockpitForgetObject(c, FakeObject(1));
  for (RecordRef<SpaceObject>* ref : refs) {
    EXPECT_EQ(ref->Get(), ref == &c->refObject ? FakeObject(2) : nullptr);
  }
}

TEST_F(ForgetTest, TheObjectsIconMovesBehindTheIconsInUseAndIsHidden) {
  CockpitRecord* c = New();
  OverlayIconList* list = GiveIcons(c);
  OverlayIcon* icons[5];
  // A copy of the icon order before the forget.
  std::memcpy(icons, list->begin, sizeof icons);
  // Object 2's icon moves behind the icons in use: the order [0,1,2,3,4] becomes [0,2,3,1,4],
  // keeping the others' order, and used goes from 4 to 3.
  CockpitForgetObject(c, FakeObject(2));
  EXPECT_EQ(list->used, 3);
  const OverlayIcon* expected[5] = {icons[0], icons[2], icons[3], icons[1], icons[4]};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list->begin[i], expected[i]) << i;
  // Both of the moved icon's marks are hidden and leave the list's scene; a kept icon's mark stays
  // shown.
  EXPECT_EQ(icons[1]->small[1].visible, 0u);
  EXPECT_EQ(icons[1]->large[7].visible, 0u);
  EXPECT_FALSE(IsMemberOf(icons[1]->small[1].instance.Get(), list->scene.Get()));
  EXPECT_EQ(icons[2]->small[1].visible, 1u);
  // An object no icon in use shows leaves the list as it is, also the spare icon's object.
  CockpitForgetObject(c, FakeObject(5));
  EXPECT_EQ(list->used, 3);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list->begin[i], expected[i]) << i;
}

TEST_F(ForgetTest, EveryCockpitForgetsButNothingHappensWithoutAGuiMaster) {
  CockpitRecord* a = New();
  CockpitRecord* b = New();
  a->trackObject = b->refViewObject = FakeObject(3);
  // The master is set aside so CockpitsForgetObject finds none and clears nothing.
  GuiMaster* master = gGuiMaster;
  gGuiMaster = nullptr;
  CockpitsForgetObject(FakeObject(3));
  EXPECT_EQ(a->trackObject.Get(), FakeObject(3));
  // With the master back, every cockpit in its table forgets the object. It is also back for
  // TearDown to free.
  gGuiMaster = master;
  CockpitsForgetObject(FakeObject(3));
  EXPECT_EQ(a->trackObject.Get(), nullptr);
  EXPECT_EQ(b->refViewObject.Get(), nullptr);
}

}  // namespace
