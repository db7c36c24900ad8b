// The HUD frame step: the alert level's hysteresis, samples and events, the missile alert, the
// shake fade, zoom over the real-time clock, the fields of view, the camera sway, and cockpits
// stepped in key order without a sector camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/hash_table.h"
#include "core/memory.h"
#include "frontend/frontend.h"
#include "frontend/hud/hud_step.h"
#include "frontend/cockpit_world.h"
#include "universe/object_classes.h"
#include "universe/object_queries.h"
#include "universe/type_access.h"
#include "script/containers.h"
#include "scene/scene_cameras.h"
#include "scene/instance_tree.h"
#include "support/reused_blocks.h"
#include "scene/instance.h"
#include "render/records/camera_records.h"
#include "render/records/instance_records.h"
#include "render/records/scene_records.h"
#include "scene/script_frees.h"
#include "frontend/hud/tooltips.h"
#include "core/deferred_frees.h"
#include "simulation/universe_guard.h"

namespace {

// Every sound and event the HUD gives, in order, as text.
std::vector<std::string> gCalls;
int32_t RecordPlay(int32_t id) {
  gCalls.push_back("play " + std::to_string(id));
  return 1;
}
int32_t RecordStop(int32_t id) {
  gCalls.push_back("stop " + std::to_string(id));
  return 1;
}
int32_t RecordPlay3D(int32_t id, SpaceObject* at) {
  gCalls.push_back("play3d " + std::to_string(id) + " at " + std::to_string(at->id));
  return 1;
}
void RecordEvent(const char* name, int32_t argCount, int32_t arg) {
  gCalls.push_back(std::string(name).append(argCount ? std::string("(").append(std::to_string(arg)).append(")") : "()"));
}

using Calls = std::vector<std::string>;

}  // namespace

class HudStep : public CockpitWorld {
 protected:
  void SetUp() override {
    CockpitWorld::SetUp();
    saved_ = gHudOutputs;
    gHudOutputs = {RecordPlay, RecordStop, RecordPlay3D, RecordEvent, nullptr, nullptr};
    gCalls.clear();
    sector_ = Object(1, kClassSector);
    player_ = Object(2, kClassShip, sector_);
    player_->owner = 1;
    universe_.player = player_;
    ObjSetRelation(2, player_, -1);
  }
  void TearDown() override {
    gHudOutputs = saved_;
    CockpitWorld::TearDown();
  }
  SpaceObject* Enemy(uint32_t id, int32_t x, uint16_t objClass = kClassShip, int16_t subtype = 0) {
    SpaceObject* o = Object(id, objClass, sector_, x, 0, 0);
    o->owner = 2;
    o->subtype = subtype;
    return o;
  }
  // One alert step from the given level; the calls it made.
  Calls Step(int32_t level) {
    gGuiMaster->alertLevel = level;
    gCalls.clear();
    UpdateAlertLevel(gGuiMaster);
    return gCalls;
  }
  CockpitRecord Bare() {
    CockpitRecord c{};
    MatrixSetIdentity(&c.viewMatrix);
    c.zoomFactor = 0x10000;
    return c;
  }

  HudOutputs saved_{};
  SpaceObject* sector_ = nullptr;
  SpaceObject* player_ = nullptr;
};

TEST(LinearInterpolateTable, EndsMidpointAndWideProducts) {
  struct Case {
    int32_t x, x0, x1, y0, y1, want;
  };
  const Case kCases[] = {
      {-5, 0, 1000, 10, 20, 10},            // below x0
      {0, 0, 1000, 10, 20, 10},             // at x0
      {1000, 0, 1000, 10, 20, 20},          // at x1
      {5000, 0, 1000, 10, 20, 20},          // beyond x1
      {7, 3, 3, 10, 21, 15},                // x0 == x1: the midpoint, whatever x is
      {500, 0, 1000, 0x10000, 0x20000, 0x18000},
      {250, 0, 1000, 0, 1000, 250},
      {400, 0, 1000, 0, 144, 58},            // from the midpoint: 72 + 144 * -200 / 2000
      {2500, 2000, 3000, 0x20000, 0x10000, 0x18000},
      // Products far beyond 32 bits, and spans of the whole range.
      {0, -2000000000, 2000000000, -2000000000, 2000000000, 0},
      {1000000000, -2000000000, 2000000000, -2000000000, 2000000000, 1000000000},
      {1, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, 1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(LinearInterpolate(c.x, c.x0, c.x1, c.y0, c.y1), c.want) << c.x << " in " << c.x0 << ".." << c.x1;
  }
}

TEST_F(HudStep, AnEnemyBetweenTheTwoDistancesOnlyKeepsALevelThatIsOn) {
  Enemy(10, 3000000);
  EXPECT_EQ(Step(0), Calls{});
  EXPECT_EQ(gGuiMaster->alertLevel, 0);
  EXPECT_EQ(Step(1), Calls{});
  EXPECT_EQ(gGuiMaster->alertLevel, 1);
  EXPECT_EQ(gGuiMaster->alertPending, 0);
}

TEST_F(HudStep, AlertChangesStopAndPlayTheirSamplesAndRaiseNotifyAlertOnlyAcrossZero) {
  SpaceObject* near = Enemy(10, 100000);
  EXPECT_EQ(Step(0), (Calls{"NotifyAlert(1)", "play 923"}));
  SpaceObject* missile = Enemy(11, 9000000, kClassMissile);
  Missile(missile)->target = player_;
  EXPECT_EQ(Step(1), (Calls{"stop 923", "play 925"}));  // no second NotifyAlert
  EXPECT_EQ(gGuiMaster->alertLevel, 2);
  Missile(missile)->target = nullptr;
  EXPECT_EQ(Step(2), (Calls{"stop 925", "play 923"}));
  near->owner = 1;
  EXPECT_EQ(Step(1), (Calls{"stop 923", "NotifyAlert(0)"}));
  Missile(missile)->target = player_;
  EXPECT_EQ(Step(0), (Calls{"NotifyAlert(1)", "play 925"}));
  Missile(missile)->target = nullptr;
  EXPECT_EQ(Step(2), (Calls{"stop 925", "NotifyAlert(0)"}));
  EXPECT_EQ(gGuiMaster->alertLevel, 0);
}

TEST_F(HudStep, AMissileOnThePlayerGivesLevelTwoWhateverIsNear) {
  Enemy(10, 1000);
  SpaceObject* missile = Enemy(11, 4000000, kClassMissile);
  Missile(missile)->target = player_;
  Step(0);
  EXPECT_EQ(gGuiMaster->alertLevel, 2);
}

TEST_F(HudStep, ShipsOfTheIgnoredSubtypesRaiseNoAlert) {
  for (int16_t subtype : {271, 319, 320, 321}) {
    SpaceObject* o = Enemy(static_cast<uint32_t>(100 + subtype), 1000, kClassShip, subtype);
    EXPECT_EQ(Step(0), Calls{}) << subtype;
    o->owner = 1;
  }
  Enemy(50, 1000, kClassShip, 272);
  EXPECT_EQ(Step(0), (Calls{"NotifyAlert(1)", "play 923"}));
}

// An enemy being removed (killed this frame, or a dependant of one that a script freed) is on its
// way out of the sector: it raises no alert, and a missile being removed locks on nobody.
TEST_F(HudStep, EnemiesBeingRemovedRaiseNoAlert) {
  SpaceObject* ship = Enemy(60, 1000);
  SpaceObject* missile = Enemy(61, 4000000, kClassMissile);
  Missile(missile)->target = player_;
  for (SpaceObject* o : {ship, missile}) o->flags |= kObjFlagRemoving;
  EXPECT_EQ(Step(0), Calls{});
  ship->flags &= ~kObjFlagRemoving;
  EXPECT_EQ(Step(0), (Calls{"NotifyAlert(1)", "play 923"}));
}

TEST_F(HudStep, PendingLevelsRaisedElsewhereAreTakenOnce) {
  gGuiMaster->alertPending = 2;
  EXPECT_EQ(Step(0), (Calls{"NotifyAlert(1)", "play 925"}));
  EXPECT_EQ(Step(2), (Calls{"stop 925", "NotifyAlert(0)"}));
}

TEST_F(HudStep, AMissileAtThePlayerSoundsAtTheLauncherSetsTheBitAndRaisesOneEvent) {
  CockpitRecord* c = NewCockpit();
  ASSERT_NE(c, nullptr);
  SpaceObject* launcher = Enemy(10, 50000);
  launcher->instance.Get()->scene = CockpitScene(c);
  SpaceObject* missile = Enemy(11, 50000, kClassMissile);
  Missile(missile)->launcher = launcher;
  Missile(missile)->target = player_;
  RaiseMissileAlert(missile);
  EXPECT_EQ(gCalls, (Calls{"play3d 0 at 10", "NotifyMissileAlert()"}));
  // The bit the alarm and the target overlay read.
  EXPECT_EQ(gGuiMaster->alertFlags & kAlertIncomingMissile, kAlertIncomingMissile);

  // At someone else: only the sound. A launcher in a muted sector away from the player: nothing.
  gCalls.clear();
  gGuiMaster->alertFlags = 0;
  Missile(missile)->target = launcher;
  RaiseMissileAlert(missile);
  EXPECT_EQ(gCalls, (Calls{"play3d 0 at 10"}));
  EXPECT_EQ(gGuiMaster->alertFlags, 0u);
  SpaceObject* other = Object(3, kClassSector);
  other->flags |= 0x2;
  ObjectListRemove(launcher);
  ObjectListAddTail(ObjectChildren(other), launcher);
  launcher->parent = other;
  gCalls.clear();
  RaiseMissileAlert(missile);
  EXPECT_EQ(gCalls, Calls{});
  launcher->instance.Get()->scene = nullptr;
}

TEST_F(HudStep, AShakeFadesOverItsLastSecond) {
  struct Case {
    uint32_t left;
    int32_t strength;
    int32_t percent;
  };
  const Case kCases[] = {{400, 100, 40}, {1000, 100, 100}, {2000, 100, 100}, {400, 500, 40}, {200, 60, 20}};
  for (const Case& k : kCases) {
    CockpitRecord c = Bare();
    c.cockpitRefObject = player_;
    c.viewMode = 1;
    c.shakeUntil = 10000 + k.left;
    c.shakeStrength = k.strength;
    c.shake2Until = 9000;
    GameSrand(7);
    const int32_t full[2] = {(RandomBelow(64) - 32) * std::min(k.strength, 100) * 16 / 100,
                             (RandomBelow(64) - 32) * std::min(k.strength, 100) * 16 / 100};
    GameSrand(7);
    int32_t a = 0, b = 0;
    CockpitShakeOffsets(&c, 10000, &a, &b);
    EXPECT_NEAR(a, full[0] * k.percent / 100.0, 1.0) << k.left;
    EXPECT_NEAR(b, full[1] * k.percent / 100.0, 1.0) << k.left;
    EXPECT_EQ(c.shake2Until, 10000u);  // a past shake is brought up to now
  }
  // Outside the in-cockpit view, or ended, there is no shake.
  CockpitRecord c = Bare();
  c.cockpitRefObject = player_;
  c.shakeUntil = 10400;
  c.shakeStrength = 100;
  int32_t a = 1, b = 1;
  CockpitShakeOffsets(&c, 10000, &a, &b);
  EXPECT_EQ(a | b, 0);
  c.viewMode = 1;
  c.shakeUntil = 9000;
  CockpitShakeOffsets(&c, 10000, &a, &b);
  EXPECT_EQ(a | b, 0);
  EXPECT_EQ(c.shakeUntil, 10000u);
}

TEST_F(HudStep, ZoomDoublesOverASecondHoldsTwoThenReturnsOverOne) {
  CockpitRecord c = Bare();
  c.cockpitRefObject = player_;
  c.viewMode = 1;
  uint32_t mainFov = 0, otherFov = 0;
  auto frame = [&](uint32_t now, bool held) {
    if (held) c.viewFlags |= kZoomRequested;
    UpdateCockpitZoom(&c, now, 16384, &mainFov, &otherFov);
  };
  frame(1000, true);
  EXPECT_EQ(gCalls, Calls{"play 979"});
  EXPECT_EQ(c.zoomFactor, 0x10000);
  frame(1500, true);
  EXPECT_EQ(c.zoomFactor, 0x18000);  // half way
  EXPECT_EQ(mainFov, 0x4000u * 0x10000u / 0x18000u);
  frame(2100, true);
  EXPECT_EQ(c.zoomFactor, 0x20000);
  EXPECT_EQ(mainFov, 0x2000u);
  EXPECT_EQ(otherFov, 8192u);
  frame(3000, false);  // released
  frame(4000, false);
  frame(5000, false);
  EXPECT_EQ(c.zoomFactor, 0x20000);  // held for 2000 ms
  EXPECT_EQ(gCalls, Calls{"play 979"});
  frame(5500, false);
  EXPECT_EQ(c.zoomFactor, 0x18000);
  frame(5700, false);
  EXPECT_EQ(gCalls, (Calls{"play 979", "play 979"}));  // once on the way back
  frame(6000, false);
  EXPECT_EQ(c.zoomFactor, 0x10000);
  EXPECT_EQ(mainFov, 0x4000u);
  EXPECT_EQ(c.viewFlags & (kZoomRequested | kZoomActive), 0u);
}

TEST_F(HudStep, FieldsOfViewWithoutZoomAndWithAFactorOfZero) {
  struct Case {
    const char* what;
    bool inCockpit;
    int32_t factor;
    uint32_t connectMode, ownFov;
    uint32_t wantMain, wantOther;
  };
  const Case kCases[] = {
      {"factor 0 from a save", true, 0, 0, 0, 0x4000, 0x106},
      {"not in the cockpit", false, 0x40000, 0, 0, 0x4000, 16384},
      {"not in the cockpit, connect mode 6", false, 0x40000, 6, 1234, 0x4000, 1234},
      {"a huge factor stops at the least", true, 0x7FFFFFFF, 0, 0, 0x106, 0x106},
  };
  for (const Case& k : kCases) {
    CockpitRecord c = Bare();
    c.cockpitRefObject = player_;
    c.viewMode = k.inCockpit ? 1 : 0;
    c.zoomFactor = k.factor;
    c.viewConnectMode = k.connectMode;
    c.fieldOfView = k.ownFov;
    c.zoomStart = 0;
    uint32_t mainFov = 0, otherFov = 0;
    UpdateCockpitZoom(&c, 0, 16384, &mainFov, &otherFov);
    EXPECT_EQ(mainFov, k.wantMain) << k.what;
    EXPECT_EQ(otherFov, k.wantOther) << k.what;
  }
}

class CockpitSway : public HudStep {
 protected:
  CockpitRecord Swaying() {
    CockpitRecord c = Bare();
    c.shakeAngles[0] = 1000;
    c.shakeAngles[1] = -600;
    c.shakeAngles[2] = 400;
    c.viewOffsetVector[0] = 40;
    c.viewOffsetVector[1] = -20;
    c.viewOffsetVector[2] = 10;
    return c;
  }
};

TEST_F(CockpitSway, AStillShipSwaysBackToRestAndALongFrameResets) {
  CockpitRecord c = Swaying();
  UpdateCockpitSway(&c, player_, 25);  // all rates 0: 95 % stays
  EXPECT_EQ(c.shakeAngles[0], 950);
  EXPECT_EQ(c.shakeAngles[1], -570);
  EXPECT_EQ(c.shakeAngles[2], 380);
  EXPECT_EQ(c.viewOffsetVector[0], 38);
  EXPECT_EQ(c.viewOffsetVector[1], -19);
  EXPECT_EQ(c.viewOffsetVector[2], 9);
  c = Swaying();
  player_->turnRates[1] = 0x10000;
  c.prevRates[1] = 0x10000;
  UpdateCockpitSway(&c, player_, 500);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c.shakeAngles[i], 0);
    EXPECT_EQ(c.viewOffsetVector[i], 0);
  }
  // A turning ship does not decay.
  c = Swaying();
  UpdateCockpitSway(&c, player_, 25);
  EXPECT_EQ(c.shakeAngles[0], 1000);
  EXPECT_EQ(c.prevRates[1], 0x10000);
}

TEST_F(CockpitSway, TheSwayStaysWithinItsClamps) {
  struct Case {
    int32_t rate;
  };
  const Case kCases[] = {{0x7FFFFFFF}, {-0x7FFFFFFF}};
  for (const Case& k : kCases) {
    CockpitRecord c = Bare();
    for (int i = 0; i < 3; ++i) {
      c.shakeAngles[i] = k.rate > 0 ? -100000 : 100000;
      c.viewOffsetVector[i] = k.rate > 0 ? -100000 : 100000;
      player_->turnRates[i] = k.rate;
    }
    player_->speed = 100000;
    UpdateCockpitSway(&c, player_, 100);
    const int32_t sign = k.rate > 0 ? -1 : 1;
    EXPECT_EQ(c.shakeAngles[0], sign * 0x666);
    EXPECT_EQ(c.shakeAngles[1], sign * 0x666);
    EXPECT_EQ(c.shakeAngles[2], sign * 0x3D7);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.viewOffsetVector[i], sign * 50);
  }
}

TEST_F(CockpitSway, TheFlagSwitchesTheTurnSwayOff) {
  CockpitRecord c = Bare();
  player_->turnRates[0] = 0x10000;
  player_->flags |= 0x80000;
  UpdateCockpitSway(&c, player_, 20);
  EXPECT_EQ(c.shakeAngles[0], 0);
  EXPECT_EQ(c.prevRates[0], 0x10000);
}

TEST_F(HudStep, CockpitsWithoutASectorCameraRunAHundredFrames) {
  CockpitRecord* first = NewCockpit();
  CockpitRecord* second = NewCockpit();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  for (CockpitRecord* c : {first, second}) {
    c->refObject = player_;
    c->cockpitRefObject = player_;
    c->viewMode = 1;
    c->shakeUntil = 10000 + 100 * 16;
    c->shakeStrength = 100;
    ASSERT_EQ(CockpitSectorCamera(c), nullptr);
  }
  first->viewFlags = kZoomRequested;
  second->viewFlags = kZoomRequested;
  UpdateHud();
  EXPECT_EQ(gCalls, (Calls{"play 979", "play 979"}));
  for (int frame = 0; frame < 100; ++frame) {
    SetTime(10000 + 16 * static_cast<uint32_t>(frame));
    UpdateHud();
  }
  EXPECT_EQ(first->shakeUntil, 11600u);  // still shaking in the last frame
  EXPECT_EQ(first->fieldOfView, gGuiMaster->focus);
}

// The tooltip's scene, camera and model and the target overlay's scene and camera are records a
// script can reach by handle and free. A HUD step after such a free, of which the cockpit hears
// nothing, reads nothing of the freed record, and leaves alone a record made later in its block.
TEST_F(HudStep, TooltipAndOverlayRecordsAScriptFreedAreLeftAlone) {
  enum Kind { kCamera, kScene, kInstance };
  struct Case {
    const char* name;
    Kind kind;
    void* (*held)(const CockpitRecord* c);
  };
  const Case kCases[] = {
      {"tooltip camera", kCamera, [](const CockpitRecord* c) -> void* { return c->tooltip.camera.Get(); }},
      {"tooltip scene", kScene, [](const CockpitRecord* c) -> void* { return c->tooltip.scene.Get(); }},
      {"tooltip model", kInstance, [](const CockpitRecord* c) -> void* { return c->tooltip.instance.Get(); }},
      {"overlay camera", kCamera, [](const CockpitRecord* c) -> void* { return c->overlay.icons->camera.Get(); }},
      {"overlay scene", kScene, [](const CockpitRecord* c) -> void* { return c->overlay.icons->scene.Get(); }},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    CockpitRecord* c = NewCockpit();
    ASSERT_NE(c, nullptr);
    c->cockpitRefObject = player_;
    c->monitorNumber = 0;
    c->flags |= 0x3;  // the overlay's icons are drawn
    ShowTooltip("Laser", 1, 10, 10, 0, &c->tooltip);
    UpdateHud();
    ASSERT_NE(c->overlay.icons, nullptr);
    void* freed = k.held(c);
    ASSERT_NE(freed, nullptr);

    std::vector<CameraRecord*> cameras;
    std::vector<SceneRecord*> scenes;
    std::vector<InstanceRecord*> instances;
    void* other = nullptr;
    uint32_t before = 0;  // the word of the new record the step would have changed
    // The free is one the cockpits do not hear of.
    const FreedRecordListeners tell = GetFreedRecordListeners();
    SetFreedRecordListeners({});
    switch (k.kind) {
      case kCamera: {
        ScriptFreeCamera(static_cast<CameraRecord*>(freed));
        CameraRecord* camera = MakeUntilReused(freed, B3D_CameraAlloc, &cameras);
        if (camera) camera->aspectWidth = 12345;
        other = camera;
        before = 12345;
        break;
      }
      case kScene: {
        ScriptFreeScene(static_cast<SceneRecord*>(freed));
        SceneRecord* scene = MakeUntilReused(freed, B3D_SceneAlloc, &scenes);
        if (scene) before = scene->flags;
        other = scene;
        break;
      }
      case kInstance: {
        ScriptFreeInstance(static_cast<InstanceRecord*>(freed));
        InstanceRecord* instance = MakeUntilReused(freed, B3D_InstAlloc, &instances);
        if (instance) before = instance->flags;
        other = instance;
        break;
      }
    }
    SetFreedRecordListeners(tell);
    for (int frame = 0; frame < 2; ++frame) UpdateHud();

    EXPECT_EQ(k.held(c), nullptr) << "the cockpit names a record, the freed one or one made in its block";
    if (other) {
      const uint32_t after = k.kind == kCamera  ? static_cast<uint32_t>(static_cast<CameraRecord*>(other)->aspectWidth)
                             : k.kind == kScene ? static_cast<SceneRecord*>(other)->flags
                                                : static_cast<InstanceRecord*>(other)->flags;
      EXPECT_EQ(after, before) << "the step changed the record made in the freed one's block";
    }
    for (CameraRecord* camera : cameras) B3D_CameraFree(camera);
    for (SceneRecord* scene : scenes) B3D_SceneFree(scene);
    for (InstanceRecord* instance : instances) FreeInstance(instance);
    CockpitFreeHandle(gGuiMaster, c->handle);
  }
}

// ---------------------------------------------------------------------------------------------
// The script queries and the scanner pass, with the scripts' answers given by the case.

namespace {

struct Answer {
  int32_t objectId;
  std::string name;
  std::vector<int32_t> values;  // one value: an int answer; more (or array = true): an array
  bool array;
};
std::vector<Answer> gAnswers;
std::vector<std::vector<int32_t>> gQueryArgs;
std::vector<int32_t> gKnown;

bool FakeQuery(int32_t objectId, const char* name, int32_t, int32_t argCount, const int32_t* args,
               ScriptValue* answer) {
  for (const Answer& a : gAnswers) {
    if (a.objectId != objectId || a.name != name) continue;
    gQueryArgs.emplace_back(args, args + argCount);
    if (!a.array) {
      SetValueInt(answer, a.values.at(0));
    } else {
      AllocArrayValue(answer, static_cast<int32_t>(a.values.size()));
      for (size_t i = 0; i < a.values.size(); ++i) ArrayWriteInt(answer, static_cast<int32_t>(i), a.values[i]);
    }
    return true;
  }
  return false;
}
void FakeSetKnown(int32_t objectId) { gKnown.push_back(objectId); }

}  // namespace

class HudScanner : public HudStep {
 protected:
  void SetUp() override {
    HudStep::SetUp();
    gHudOutputs.query = FakeQuery;
    gHudOutputs.setKnown = FakeSetKnown;
    gAnswers.clear();
    gQueryArgs.clear();
    gKnown.clear();
    player_->scriptId = 500;
    gAnswers.push_back({500, "GetScannerRange", {1000000}, false});
    c_ = NewCockpit();
    ASSERT_NE(c_, nullptr);
    c_->cockpitRefObject = player_;
    c_->monitorNumber = 0;
  }
  void TearDown() override {
    gGlobalsTable = saved_;
    HudStep::TearDown();
  }
  void Limit(int32_t value) {
    saved_ = gGlobalsTable;
    global_ = {kScannerLimit, value};
    gGlobalsTable = {1, &global_};
  }
  SpaceObject* Field(uint32_t id, int32_t x, int32_t radius) {
    SpaceObject* o = Object(id, kClass21, sector_, x, 0, 0);
    static_cast<Class21Ext*>(o->ext)->words[0] = static_cast<uint32_t>(radius);
    static_cast<Class21Ext*>(o->ext)->words[1] = 1;
    return o;
  }
  std::vector<uint32_t> Kept() {
    int32_t n = 0;
    ScannerEntry* e = ScannerEntries(c_, &n);
    std::vector<uint32_t> ids;
    for (int32_t i = 0; i < n; ++i) ids.push_back(e[i].object.Get()->id);
    return ids;
  }
  static constexpr int32_t kScannerLimit = 12;
  CockpitRecord* c_ = nullptr;
  GlobalsTable saved_{};
  GlobalsEntry global_{};
};

TEST_F(HudScanner, KeepsWhatIsInRangeSortedAndDropsWhatTheRulesDrop) {
  struct Case {
    uint32_t id;
    int32_t x;
    uint16_t owner;
    uint32_t flags, flags2;
    bool kept;
  };
  const Case kCases[] = {
      {10, 900000, 2, 0, 0, true},
      {11, 100000, 2, 0, 0, true},
      {12, 2000000, 2, 0, 0, false},           // beyond the scanner range
      {13, 2000000, 10, 0, 0, true},           // the player's race is always kept
      {14, 300000, 2, 0, 0x4000, false},       // short-range objects beyond 250000
      {15, 200000, 2, 0, 0x4000, true},
      {16, 50000, 2, 0x1, 0, false},           // skipped by flag
      {17, 50000, 2, 0, 1u << 29, false},
      {18, 5000000, 2, 0, 0x10, true},         // exempt from the range tests
  };
  for (const Case& k : kCases) {
    SpaceObject* o = Object(k.id, kClassShip, sector_, k.x, 0, 0);
    o->owner = k.owner;
    o->flags = k.flags;
    o->flags2 = k.flags2;
  }
  CockpitScannerPass(c_);
  EXPECT_EQ(c_->scannerRange, 1000000);
  EXPECT_EQ(Kept(), (std::vector<uint32_t>{11, 15, 10, 13, 18}));
  int32_t n = 0;
  ScannerEntry* e = ScannerEntries(c_, &n);
  for (int32_t i = 1; i < n; ++i) EXPECT_LE(e[i - 1].distance, e[i].distance);
  EXPECT_EQ(e[0].distance, 100000);
  EXPECT_EQ(e[0].object.Get()->radarAnchor.Get(), e[0].object.Get()->instance.Get());
}

TEST_F(HudScanner, FieldsHideWhatLiesInThemAndBeyondTheLimitFromInside) {
  Limit(400000);
  Field(30, 0, 100000);          // the eye is inside this one
  Field(31, 800000, 50000);
  SpaceObject* inOther = Object(40, kClassShip, sector_, 810000, 0, 0);
  inOther->owner = 2;
  SpaceObject* beyond = Object(41, kClassShip, sector_, 0, 500000, 0);
  beyond->owner = 2;
  SpaceObject* within = Object(42, kClassShip, sector_, 0, 300000, 0);
  within->owner = 2;
  c_->trackObject = inOther;
  CockpitScannerPass(c_);
  EXPECT_EQ(Kept(), (std::vector<uint32_t>{42}));
  EXPECT_EQ(c_->trackObject.Get(), nullptr);  // a tracked object hidden in a field is let go
}

TEST_F(HudScanner, KnownObjectsAreReportedOrLoseTheMark) {
  SpaceObject* scripted = Object(50, kClassShip, sector_, 1000, 0, 0);
  scripted->flags = 0x8;
  scripted->scriptId = 77;
  SpaceObject* bare = Object(51, kClassShip, sector_, 2000, 0, 0);
  bare->flags = 0x8;
  CockpitScannerPass(c_);
  EXPECT_EQ(gKnown, std::vector<int32_t>{77});
  EXPECT_EQ(bare->flags & 0x8, 0u);
}

TEST_F(HudScanner, ANearDockIsAskedForThePlayersPort) {
  SpaceObject* dock = Object(60, kClassDock, sector_, 100000, 0, 0);
  dock->radius = 50000;
  dock->scriptId = 90;
  gAnswers.push_back({90, "__requestDockPort", {-1}, false});
  CockpitScannerPass(c_);
  ASSERT_EQ(gQueryArgs.size(), 2u);  // the range, then the port
  EXPECT_EQ(gQueryArgs[1], (std::vector<int32_t>{500, 0, 1, 0}));
  EXPECT_EQ(dock->radarAnchor.Get(), dock->instance.Get());  // no port: the dock itself
}

// The docking port's script may free the dock it is asked about, or the dock's instance; the
// pass leaves that dock out and goes on with the objects after it.
namespace {

SpaceObject* gDockToFree = nullptr;
bool gFreeWholeDock = false;

bool DockFreeingQuery(int32_t objectId, const char* name, int32_t kind, int32_t argCount, const int32_t* args,
                      ScriptValue* answer) {
  if (std::string(name) != "__requestDockPort" || !gDockToFree)
    return FakeQuery(objectId, name, kind, argCount, args, answer);
  SpaceObject* dock = std::exchange(gDockToFree, nullptr);
  if (gFreeWholeDock) FreeObjectForScript(dock);
  else FreeInstance(dock->instance.Get());
  SetValueInt(answer, 0);
  return true;
}

}  // namespace

TEST_F(HudScanner, ADockTheDockingPortScriptFreesIsLeftOut) {
  gHudOutputs.query = DockFreeingQuery;
  struct Case {
    const char* what;
    bool wholeDock;
  };
  // Both frees wait for the frame's end, as in the game; the dock and its instance are gone for the
  // pass at once.
  const Case kCases[] = {{"its instance", false}, {"the dock", true}};
  uint32_t id = 60;
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    SpaceObject* dock = Object(id++, kClassDock, sector_, 100000, 0, 0);
    dock->radius = 50000;
    dock->scriptId = 90;
    // An instance the engine made, so that its free is a real one.
    InstanceRecord* instance = B3D_InstAlloc();
    ASSERT_NE(instance, nullptr);
    instance->position = instance->world = dock->instance.Get()->position;
    dock->instance = instance;
    const uint32_t after = id++;
    SpaceObject* next = Object(after, kClassShip, sector_, 200000, 0, 0);
    next->owner = 2;
    gDockToFree = dock;
    gFreeWholeDock = k.wholeDock;
    {
      DeferredFreesScope frame;
      UpdateHud();
      EXPECT_EQ(gDockToFree, nullptr);  // the port was asked
      EXPECT_EQ(Kept(), std::vector<uint32_t>{after});
      // The fixture owns the dock's record: its queued free is dropped.
      DropQueuedObject(dock);
    }
    if (k.wholeDock) FreeInstance(dock->instance.Get());
    next->flags |= 0x1;  // the scanner passes it by in the next case
  }
}

TEST_F(HudScanner, OtherMonitorsScanOnlyWhileTheRadarIsDrawn) {
  Object(10, kClassShip, sector_, 1000, 0, 0)->owner = 2;
  c_->monitorNumber = 1;
  c_->radarBodyOn = 0;
  CockpitScannerPass(c_);
  EXPECT_TRUE(Kept().empty());
  c_->radarBodyOn = 1;
  CockpitScannerPass(c_);
  EXPECT_EQ(Kept(), std::vector<uint32_t>{10});
}

TEST_F(HudScanner, TheCurrentObjectAndTheMissionOffersComeFromTheScripts) {
  SpaceObject* target = Object(70, kClassShip, sector_, 1000, 0, 0);
  gAnswers.push_back({311, "GetCurrentObjectIDInSector", {70}, false});
  CockpitQueryCurrentObject(c_);
  EXPECT_EQ(c_->currentSectorObject.Get(), target);
  gAnswers.back().values = {999};  // names nothing
  CockpitQueryCurrentObject(c_);
  EXPECT_EQ(c_->currentSectorObject.Get(), nullptr);

  sector_->scriptId = 80;
  // Pairs (id, value); 999 names nothing; the odd last element is left out.
  gAnswers.push_back({80, "GetMissionOfferArray", {70, 0x12345, 999, 4, 70, 6, 70}, true});
  CockpitQueryMissionOffers(c_);
  int32_t n = 0;
  MissionOffer* offers = MissionOffers(c_, &n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(offers[0].object.Get(), target);
  EXPECT_EQ(offers[0].value, 0x2345);
  EXPECT_EQ(offers[1].value, 6);
  gAnswers.back() = {80, "GetMissionOfferArray", {5}, false};  // not an array
  CockpitQueryMissionOffers(c_);
  MissionOffers(c_, &n);
  EXPECT_EQ(n, 0);
}

// A script may free a cockpit from inside one of the HUD's queries: its own or one the walk has
// still to step. The step leaves the freed cockpit at once, the walk goes on with the others, and
// the records go when the step ends (ASan reports any use of them after that).
namespace {

std::vector<uint32_t> gFreeOnQuery;
std::vector<int32_t> gRangeAskedBy;

bool FreeingQuery(int32_t objectId, const char* name, int32_t, int32_t, const int32_t*, ScriptValue* answer) {
  if (std::string(name) != "GetScannerRange") return false;
  gRangeAskedBy.push_back(objectId);
  for (const uint32_t handle : gFreeOnQuery) {
    ScriptValue arg{};
    SetValueInt(&arg, static_cast<int32_t>(handle));
    ScriptTask task{};
    task.state = kTaskNew;
    DispatchINSNative(0, &task, 1, 1, &arg);  // INS_CockpitFree
    ReleaseValue(&task.result);
  }
  gFreeOnQuery.clear();
  SetValueInt(answer, 1000000);
  return true;
}

}  // namespace

TEST_F(HudScanner, AScriptThatFreesACockpitInsideAQueryLeavesTheStepOnLiveRecords) {
  gHudOutputs.query = FreeingQuery;
  // Positions in the walk's order: the first cockpit stepped frees these.
  struct Case {
    const char* what;
    std::vector<size_t> freed;
    std::vector<size_t> asked;  // the cockpits asked for a range, by walk position
  };
  const Case kCases[] = {
      {"the cockpit being stepped", {0}, {0, 1, 2}},
      {"one the walk has yet to step", {1}, {0, 2}},
      {"all three", {0, 1, 2}, {0}},
  };
  c_->cockpitRefObject.Clear();  // the fixture's own cockpit asks nothing
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    // Three cockpits on the main monitor, each carried by a ship with a script object of its own.
    std::vector<uint32_t> made;
    for (int i = 0; i < 3; ++i) {
      SpaceObject* ship = Object(600 + static_cast<uint32_t>(i) + 10 * static_cast<uint32_t>(&k - kCases),
                                 kClassShip, sector_);
      CockpitRecord* c = NewCockpit();
      ASSERT_NE(c, nullptr);
      c->cockpitRefObject = ship;
      c->monitorNumber = 0;
      made.push_back(c->handle);
    }
    // The three in the order the step walks them; each ship's script id names its position.
    std::vector<CockpitRecord*> walk;
    for (uint32_t key = HashNextKey(gGuiMaster->cockpits, 0); key; key = HashNextKey(gGuiMaster->cockpits, key)) {
      if (std::find(made.begin(), made.end(), key) == made.end()) continue;
      CockpitRecord* c = CockpitFromHandle(gGuiMaster, key);
      c->cockpitRefObject.Get()->scriptId = 700 + static_cast<int32_t>(walk.size());
      walk.push_back(c);
    }
    ASSERT_EQ(walk.size(), 3u);
    std::vector<uint32_t> handles;
    for (const CockpitRecord* c : walk) handles.push_back(c->handle);
    gFreeOnQuery.clear();
    for (const size_t i : k.freed) gFreeOnQuery.push_back(handles[i]);
    gRangeAskedBy.clear();
    UpdateHud();
    std::vector<int32_t> asked;
    for (const size_t i : k.asked) asked.push_back(700 + static_cast<int32_t>(i));
    EXPECT_EQ(gRangeAskedBy, asked);
    for (size_t i = 0; i < 3; ++i) {
      const bool freed = std::find(k.freed.begin(), k.freed.end(), i) != k.freed.end();
      EXPECT_EQ(CockpitFromHandle(gGuiMaster, handles[i]) == nullptr, freed) << i;
      if (!freed) {
        EXPECT_EQ(walk[i]->scannerRange, 1000000) << i;
      }
    }
    UpdateHud();  // a further step finds only the cockpits that are left
    for (const uint32_t handle : handles) {
      if (CockpitRecord* c = CockpitFromHandle(gGuiMaster, handle)) {
        HashRemove(gGuiMaster->cockpits, handle);
        DeleteCockpitSubRecord(c, 1);
      }
    }
  }
}
