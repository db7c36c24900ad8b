// The HUD step inside the game loop's frame, with a universe whose objects scripts free from the
// HUD's own script calls: the frame's walks never touch a freed object, and what the 3D engine
// frame reads of the HUD's per-frame lists afterwards names live objects only.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/game_loop.h"
#include "app/game_services.h"
#include "app/game_state.h"
#include "app/game_wiring.h"
#include "core/hash_table.h"
#include "core/memory.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/hud/gui_master.h"
#include "frontend/hud/hud_step.h"
#include "simulation/hit_world.h"
#include "simulation/object_removal.h"
#include "simulation/universe_guard.h"
#include "support/reused_blocks.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

namespace {

constexpr uint32_t kPlayerScript = 500;
constexpr uint32_t kFreedScript = 900;
constexpr uint32_t kKnownFlag = 0x8;  // the scanner reports such an object to its script

UniverseBlock* gWorld = nullptr;

std::vector<uint32_t> gSeenByEngineFrame;
// Run by the 3D engine frame, after the HUD step, when set.
std::function<void()> gAtEngineFrame;

bool AnswerScannerRange(int32_t objectId, const char* name, int32_t, int32_t, const int32_t*, ScriptValue* answer) {
  if (objectId != int32_t(kPlayerScript) || std::string(name) != "GetScannerRange") return false;
  SetValueInt(answer, 10000000);
  return true;
}

// The script of a known object frees the object itself from its "SetKnown", as a story may.
void FreeOnSetKnown(int32_t scriptId) {
  for (SpaceObject* sector = ObjectListFirst(&gWorld->objects); sector; sector = ObjectListNext(sector)) {
    for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector)); o; o = ObjectListNext(o)) {
      if (o->scriptId != uint32_t(scriptId)) continue;
      // The hand-made node stays the test's own.
      o->shownInstance = o->instance = nullptr;
      FreeObjectForScript(o);
      return;
    }
  }
}

class HudFrame : public HitWorld {
 protected:
  void SetUp() override {
    HitWorld::SetUp();
    ShipRows(1);
    StartEngine();
    gWorld = &universe_;
    gUniverse = &universe_;
    BindGameServices();
    BindQuietFrame();
    savedOutputs_ = gHudOutputs;
    gHudOutputs = {[](int32_t) { return 1; }, [](int32_t) { return 1; }, [](int32_t, SpaceObject*) { return 1; },
                   [](const char*, int32_t, int32_t) {}, AnswerScannerRange, FreeOnSetKnown};
    state_ = InitGameStateBlock(static_cast<GameStateBlock*>(MemCalloc(sizeof(GameStateBlock))));
    gGameState = state_;
    gGameState->startMode = kStartModeLoadGame;
    gGuiMaster = InitGuiMaster(static_cast<GuiMaster*>(MemCalloc(sizeof(GuiMaster))));
    ASSERT_NE(gGuiMaster, nullptr);
    gSeenByEngineFrame.clear();
  }
  void TearDown() override {
    if (gGuiMaster) {
      FreeAllCockpits(gGuiMaster);
      MemFreeIfSet(gGuiMaster);
      gGuiMaster = nullptr;
    }
    FreeModuleStringTables(gGameState);
    MemFreeIfSet(gGameState);
    gGameState = nullptr;
    gHudOutputs = savedOutputs_;
    ResetGameServices();
    SetCockpitsForgetHook(nullptr);
    gFrameLimit = 0;
    gFrameLimitReached = 0;
    gWorld = nullptr;
    gAtEngineFrame = nullptr;
    HitWorld::TearDown();
  }

  // Every service of the frame that needs a device or a story does nothing; the HUD step is the
  // game's own. The 3D engine frame, which draws the radar and the overlay from the HUD's lists
  // after the HUD step, reads the objects the scanner kept.
  static void BindQuietFrame() {
    GameServices& s = gGameServices;
    s.dispatchTimerEvents = s.pumpMessages = s.updateSounds = s.runScriptTasks = s.updateMovies = [] {};
    s.stopAllMovies = s.resetObjectEffects = s.initLoadingScreen = s.showNextLoadingScreen = [] {};
    s.readSaveGame = [](int32_t) { return 1; };
    s.raiseScriptEvent = [](EventRaise&, int32_t, int32_t, const char*, int32_t, const int32_t*) { return false; };
    s.updateCutScenes = s.stepUniverse = [] {};
    s.containerFreeRemovedObjects = [](SpaceObject*) {};
    s.nextKeyCode = []() -> uint16_t { return 0; };
    s.raiseInputEvent = [](int32_t) { return 0; };
    s.translateInput = [](SpaceObject*, int32_t) { return 1; };
    s.stepObjectEffects = s.autoAdjustQuality = s.updateScreen = s.takeScreenshot = s.refreshSceneCameras = [] {};
    s.updateEngine3DFrame = [] {
      if (gAtEngineFrame) gAtEngineFrame();
      for (uint32_t key = HashNextKey(gGuiMaster->cockpits, 0); key; key = HashNextKey(gGuiMaster->cockpits, key)) {
        int32_t count = 0;
        const ScannerEntry* entries = ScannerEntries(CockpitFromHandle(gGuiMaster, key), &count);
        for (int32_t i = 0; i < count; ++i) gSeenByEngineFrame.push_back(entries[i].object.Get()->id);
      }
    };
    s.clearEffectInstances = s.freeEffectDefinitions = s.unloadAllSamples = [] {};
    s.freeAllObjects = [](UniverseBlock*) {};
    s.resetScriptSystems = [](int32_t) {};
  }

  SpaceObject* ShipIn(SectorObject* sector, int32_t x) {
    SpaceObject* ship = Ship();
    EXPECT_EQ(MoveObjectIntoContainer(sector, ship), 1);
    Place(ship, x, 0, 0);
    ship->owner = 2;
    return ship;
  }

  GameStateBlock* state_ = nullptr;
  HudOutputs savedOutputs_{};
};

TEST_F(HudFrame, AnObjectAScannerCallFreesIsNeitherWalkedNorListedAfterIt) {
  SectorObject* sector = Sector();
  SpaceObject* player = ShipIn(sector, 0);
  player->scriptId = kPlayerScript;
  player->owner = 1;
  universe_.player = player;
  SpaceObject* near = ShipIn(sector, 1000);
  SpaceObject* doomed = ShipIn(sector, 2000);
  SpaceObject* far = ShipIn(sector, 3000);
  doomed->scriptId = kFreedScript;
  doomed->flags |= kKnownFlag;
  const uint32_t doomedId = doomed->id;
  CockpitRecord* cockpit = CockpitFromHandle(gGuiMaster, CockpitAlloc(gGuiMaster));
  ASSERT_NE(cockpit, nullptr);
  cockpit->cockpitRefObject = player;
  cockpit->monitorNumber = 0;

  gFrameLimit = gSystem->frameCounter + 1;
  RunGameLoop();

  EXPECT_EQ(FindObjectById(&universe_, doomedId), nullptr) << "the script's free took effect";
  // The engine frame of the frame the load ends, then of the game's one frame.
  EXPECT_EQ(gSeenByEngineFrame, (std::vector<uint32_t>{near->id, far->id, near->id, far->id}));
}

// An object a cockpit names may leave without the cockpits hearing of it. The next frame's HUD
// step then finds the field empty: it reads nothing of the freed record and never takes an object
// made later in the same block for the one it named (no carrier to scan from, no target to track).
TEST_F(HudFrame, ACockpitsObjectThatLeftUnheardReadsAsNoneInTheNextFrame) {
  enum Field { kCarrier, kViewRef, kTarget, kSectorSpace };
  struct Case {
    const char* name;
    Field field;
    void (*set)(CockpitRecord* c, SpaceObject* named);
    SpaceObject* (*read)(const CockpitRecord* c);
  };
  const Case kCases[] = {
      {"carrier", kCarrier, [](CockpitRecord* c, SpaceObject* o) { c->cockpitRefObject = o; },
       [](const CockpitRecord* c) { return c->cockpitRefObject.Get(); }},
      {"view reference", kViewRef, [](CockpitRecord* c, SpaceObject* o) { c->refObject = o; },
       [](const CockpitRecord* c) { return c->refObject.Get(); }},
      {"target", kTarget,
       [](CockpitRecord* c, SpaceObject* o) {
         c->trackObject = o;
         c->trackMode = kTrackObject;
       },
       [](const CockpitRecord* c) { return c->trackObject.Get(); }},
      {"sector", kSectorSpace, [](CockpitRecord* c, SpaceObject* o) { c->sectorSpace = o; },
       [](const CockpitRecord* c) { return c->sectorSpace.Get(); }},
  };
  // One cockpit per case, all stepped in the same frame.
  SectorObject* sector = Sector();
  SpaceObject* player = ShipIn(sector, 0);
  player->scriptId = kPlayerScript;
  player->owner = 1;
  universe_.player = player;
  ShipIn(sector, 1000);
  std::vector<uint32_t> handles;
  std::vector<SpaceObject*> named;
  for (const Case& k : kCases) {
    SpaceObject* o = k.field == kSectorSpace ? static_cast<SpaceObject*>(Sector()) : ShipIn(sector, 2000);
    CockpitRecord* cockpit = CockpitFromHandle(gGuiMaster, CockpitAlloc(gGuiMaster));
    ASSERT_NE(cockpit, nullptr);
    cockpit->monitorNumber = 0;
    cockpit->cockpitRefObject = player;
    cockpit->sectorSpace = sector;
    k.set(cockpit, o);
    handles.push_back(cockpit->handle);
    named.push_back(o);
  }

  SetCockpitsForgetHook(nullptr);
  for (SpaceObject* o : named) {
    o->shownInstance = o->instance = nullptr;  // the hand-made node stays the test's own
    FreeObjectForScript(o);
  }
  std::vector<SpaceObject*> made;
  for (size_t i = 0; i < named.size(); ++i) {
    const bool isSector = kCases[i].field == kSectorSpace;
    MakeUntilReused(
        named[i], [&]() -> SpaceObject* { return isSector ? static_cast<SpaceObject*>(Sector()) : ShipIn(sector, 3000); },
        &made);
  }
  // What the HUD step left, seen from the engine frame that follows it.
  int frames = 0;
  gAtEngineFrame = [&] {
    ++frames;
    for (size_t i = 0; i < handles.size(); ++i) {
      const Case& k = kCases[i];
      SCOPED_TRACE(k.name);
      const CockpitRecord* c = CockpitFromHandle(gGuiMaster, handles[i]);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(k.read(c), nullptr) << "the field names a record, the freed one or one made in its block";
      if (k.field == kCarrier) {
        int32_t count = 0;
        ScannerEntries(c, &count);
        EXPECT_EQ(count, 0) << "the scanner scanned from an object that is not the carrier";
      }
      if (k.field == kTarget) {
        EXPECT_EQ(c->trackMode, kTrackCursor) << "the lost target is let go";
      }
    }
  };
  gFrameLimit = gSystem->frameCounter + 1;
  RunGameLoop();
  EXPECT_GT(frames, 0);
}

// A hostile ship beside the player that a script frees earlier in the stretch (here while the
// save loads, before the loaded game's first HUD step) is gone for the HUD's alert walk: no
// "NotifyAlert" is raised for it, in that frame or the next. The same ship left alive alarms.
TEST_F(HudFrame, AShipAScriptFreedEarlierInTheFrameRaisesNoAlert) {
  struct Case {
    bool freed;
    std::vector<std::string> alerts;
  };
  const Case kCases[] = {{true, {}}, {false, {"NotifyAlert(1)"}}};
  SectorObject* sector = Sector();
  SpaceObject* player = ShipIn(sector, 0);
  player->owner = 1;
  universe_.player = player;
  ObjSetRelation(2, player, -1);
  static SpaceObject* doomed = nullptr;
  static std::vector<std::string> alerts;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.freed ? "freed" : "alive");
    // The loop's end gives the GUI master back.
    if (!gGuiMaster) gGuiMaster = InitGuiMaster(static_cast<GuiMaster*>(MemCalloc(sizeof(GuiMaster))));
    ASSERT_NE(gGuiMaster, nullptr);
    doomed = ShipIn(sector, 1000);
    alerts.clear();
    gHudOutputs.raiseEvent = [](const char* name, int32_t, int32_t arg) {
      alerts.push_back(std::string(name) + "(" + std::to_string(arg) + ")");
    };
    gGameServices.readSaveGame = [](int32_t) { return 1; };
    if (c.freed) {
      gGameServices.readSaveGame = [](int32_t) {
        doomed->shownInstance = doomed->instance = nullptr;  // the hand-made node stays the test's own
        FreeObjectForScript(doomed);
        return 1;
      };
    }
    gFrameLimit = gSystem->frameCounter + 1;
    RunGameLoop();
    EXPECT_EQ(alerts, c.alerts);
  }
}

}  // namespace
