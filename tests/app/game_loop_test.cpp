// The game loop: the recorded order of one frame in each start mode, the input of start mode 1
// (wheel, mouse, viewers), pauses in both input paths, save requests, screenshots, benchmark
// records, the input mode and a story that cannot be loaded.
#include "app/game_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "app/game_main.h"
#include "app/game_services.h"
#include "app/game_state.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "devices/input.h"
#include "frontend/frontend.h"
#include "render/render.h"
#include "scene/scene.h"
#include "script/engine.h"
#include "universe/universe.h"

namespace {

// Every recording service appends its call here as text, so a test can compare the whole order of
// a run with one expected list built from the pieces below; SetUp clears it.
std::vector<std::string> gTrace;
// Keys handed out one per NextKeyCode call, from the front; an empty queue answers 0, which the
// traces show as a frame with no key, for example "RaiseInputEvent(0)".
std::deque<uint16_t> gKeys;
// What RaiseInputEvent answers for every key of a test: the cases show 0 leading to
// TranslateInput(...,1), 2 to TranslateInput(...,0), and -1 to no translation with a frame result
// of 0.
int32_t gInputAnswer = 0;
// When set, an "Input" event leaves an int result of 1 in the game state, which start mode 1 takes
// as the end of the loop at that frame.
bool gInputEventEndsLoop = false;
// Returned by the "SaveFinished2" raise; false makes the loop raise "SaveFinished" after it as
// well.
bool gSaveFinished2Runs = true;
// The writer's answer, passed on as the argument of the save-finished events: true gives "(1)",
// false gives "(0)".
bool gSaveResult = true;
// ReadSaveGame's answer; 0 makes start mode 7 stop before any frame, so the frame counter keeps
// its 10.
int32_t gReadSaveResult = 1;
// The quality level as the engine frame saw it, so a screenshot frame can be checked for
// kScreenshotQuality although the level reads 50 again once the frame is over.
uint32_t gQualitySeen = 0;
// Mode bits the HUD step ORs into the system block; the benchmark cases put kModeOpeningFiles here
// so the frame counts as one that opened files when its rate is measured.
uint32_t gModeFlagsSetByHud = 0;
// Button bits the message pump writes into the input state, so a pause can see a button that was
// not held before it: 0x1 held before, 0x3 after the pump means a new button.
uint32_t gButtonsAfterPump = 0;

void Record(const std::string& call) { gTrace.push_back(call); }

// Formats an event as its name and its integer arguments: "Input" with {65} gives "Input(65)", a
// count of 0 gives "BeforeSave()", {3,-2} gives "InputMouseDelta(3,-2)".
std::string Joined(const char* name, int32_t count, const int32_t* args) {
  std::string text = name;
  text += "(";
  for (int32_t i = 0; i < count; ++i) text.append(i ? "," : "").append(std::to_string(args[i]));
  return text + ")";
}

// Binds every engine service the loop calls to a lambda that only records its call, with the
// arguments that tell cases apart, and answers from the globals above; TearDown calls
// ResetGameServices after each test.
void BindRecordingServices() {
  GameServices& s = gGameServices;
  s.dispatchTimerEvents = [] { Record("DispatchTimerEvents"); };
  s.pumpMessages = [] {
    Record("PumpMessages");
    // Only while an input state is bound: the tests of a story that cannot load clear gInputState
    // before the loop runs.
    if (gInputState) gInputState->allButtons = gButtonsAfterPump;
  };
  s.updateSounds = [] { Record("UpdateSounds"); };
  s.runScriptTasks = [] { Record("RunScriptTasks"); };
  s.updateMovies = [] { Record("UpdateMovies"); };
  s.stopAllMovies = [] { Record("StopAllMovies"); };
  s.clearGalaxyGrid = [](GalaxyGrid*) { Record("ClearGalaxyGrid"); };
  s.resetObjectEffects = [] { Record("ResetObjectEffects"); };
  s.initLoadingScreen = [] { Record("P_InitLoadingScreen"); };
  s.showNextLoadingScreen = [] { Record("P_ShowNextLoadingScreen"); };
  s.viewLoadingScreen = [](const char* name, uint32_t, int32_t flag) {
    Record(std::string("P_ViewLoadingScreen(") + name + "," + std::to_string(flag) + ")");
  };
  s.readSaveGame = [](int32_t slot) {
    Record("ReadSaveGame(" + std::to_string(slot) + ")");
    return gReadSaveResult;
  };
  s.writeSaveGame = [](int32_t slot, const char* a, const char* b, uint32_t word) {
    Record("WriteSaveGame(" + std::to_string(slot) + "," + a + "," + b + "," + std::to_string(word) + ")");
    return gSaveResult;
  };
  s.resetScriptSystems = [](int32_t arg) { Record("ResetScriptSystems(" + std::to_string(arg) + ")"); };
  s.loadScriptStore = [](ScriptEngine*, const char* name) {
    Record(std::string("LoadScriptStore(") + name + ")");
    return true;
  };
  s.runLocation = [](const char* name) { Record(std::string("RunLocation(") + name + ")"); };
  // Gives the block a cockpit table, so the teardown's FreeAllCockpits has one to destroy and
  // TearDown can free the block if the loop left gGuiMaster set.
  s.initGuiMaster = [](GuiMaster* block) {
    Record("InitGuiMaster");
    block->cockpits = HashCreate();
    return block;
  };
  s.clearEffectInstances = [] { Record("ClearEffectInstances"); };
  s.freeEffectDefinitions = [] { Record("FreeEffectDefinitions"); };
  s.unloadAllSamples = [] { Record("UnloadAllSamples"); };
  s.freeAllObjects = [](UniverseBlock*) { Record("FreeAllObjects"); };
  // The table is destroyed and the field cleared, so TearDown's own HashDestroy of the same field
  // does not meet this table a second time.
  s.freeAllCockpits = [](GuiMaster* master) {
    Record("FreeAllCockpits");
    HashDestroy(master->cockpits);
    master->cockpits = nullptr;
  };
  s.updateCutScenes = [] { Record("UpdateCutScenes"); };
  s.stepUniverse = [] { Record("StepUniverse"); };
  // Records the subtype, so the trace shows which object the sector pass reached: the fixture's
  // sector 7, a second sector 9, never the ship's 8.
  s.containerFreeRemovedObjects = [](SpaceObject* o) {
    Record("ContainerFreeRemovedObjects(" + std::to_string(o->subtype) + ")");
  };
  s.nextKeyCode = []() -> uint16_t {
    Record("NextKeyCode");
    if (gKeys.empty()) return 0;
    uint16_t key = gKeys.front();
    gKeys.pop_front();
    return key;
  };
  // " to none" marks a raise with module 0, which in these traces is only the teardown's "Stop";
  // every other event carries no mark.
  s.raiseScriptEvent = [](EventRaise&, int32_t module, int32_t, const char* name, int32_t count, const int32_t* args) {
    Record("Event " + Joined(name, count, args) + (module == 0 ? " to none" : ""));
    std::string event = name;
    // Sets the answer the way a script handler returning the int 1 would, so the loop reads a true
    // answer to "Input".
    if (event == "Input" && gInputEventEndsLoop) {
      gGameState->hasResult = 1;
      gGameState->eventResult.type = kValueInt;
      gGameState->eventResult.i = 1;
    }
    if (event == "SaveFinished2") return gSaveFinished2Runs;
    return true;
  };
  s.raiseInputEvent = [](int32_t code) {
    Record("RaiseInputEvent(" + std::to_string(code) + ")");
    return gInputAnswer;
  };
  // Records only whether a ship was passed; every expected trace here shows "0", as no player ship
  // is set.
  s.translateInput = [](SpaceObject* ship, int32_t flag) {
    Record(std::string("TranslateInput(") + (ship ? "ship" : "0") + "," + std::to_string(flag) + ")");
    return 1;
  };
  s.stepObjectEffects = [] { Record("StepObjectEffects"); };
  s.updateHud = [] {
    Record("UpdateHud");
    // ORed in rather than assigned, so bits the system block already holds stay set.
    gSystem->modeFlags |= gModeFlagsSetByHud;
  };
  s.updateEngine3DFrame = [] {
    Record("UpdateEngine3DFrame");
    // Read during the engine frame, the one step that draws at the raised quality on a screenshot
    // frame.
    gQualitySeen = gSystem->qualityLevel;
  };
  s.autoAdjustQuality = [] { Record("AutoAdjustQuality"); };
  s.updateScreen = [] { Record("UpdateScreen"); };
  s.takeScreenshot = [] { Record("TakeScreenshot"); };
  s.refreshSceneCameras = [] { Record("RefreshSceneCameras"); };
}

// The five services that open each frame; a story start's preparation also runs them twice after
// "Run", so the expected preparations end with two copies.
const std::vector<std::string> kFrameServices = {"DispatchTimerEvents", "PumpMessages", "UpdateSounds",
                                                 "RunScriptTasks", "UpdateMovies"};

// Takes the left list by value and appends the right, so expected traces are sums of the constant
// pieces without changing any of them.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The cut scenes, the universe step and the sector pass, which names only the fixture's sector,
// subtype 7.
const std::vector<std::string> kSimulation = {"UpdateCutScenes", "StepUniverse", "ContainerFreeRemovedObjects(7)"};
// What follows the input step in a full frame; a screenshot frame adds TakeScreenshot and may swap
// it with UpdateScreen.
const std::vector<std::string> kFrameEnd = {"StepObjectEffects", "UpdateHud", "UpdateEngine3DFrame",
                                            "AutoAdjustQuality", "UpdateScreen",  "RefreshSceneCameras"};
// Everything after the last frame, from the Stop event to a final NextKeyCode; start mode 7 builds
// no GUI master, so its cases drop FreeAllCockpits, the sixth entry.
const std::vector<std::string> kTeardown = {"Event Stop() to none", "ClearEffectInstances", "FreeEffectDefinitions",
                                            "UnloadAllSamples",     "FreeAllObjects",       "FreeAllCockpits",
                                            "ResetScriptSystems(0)", "NextKeyCode"};

// Each test gets recording services, loop globals pointed at members of this fixture and a fresh
// game state; tests that loop over cases call TearDown and SetUp between cases so each case starts
// alike.
class GameLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gTrace.clear();
    gKeys.clear();
    gInputAnswer = 0;
    gInputEventEndsLoop = false;
    gSaveFinished2Runs = true;
    gSaveResult = true;
    gReadSaveResult = 1;
    gModeFlagsSetByHud = 0;
    gButtonsAfterPump = 0;
    BindRecordingServices();
    // Clears what ProcessFrameInput keeps between calls; the tests show the last answer and a
    // pause's held key carrying over from one call to the next.
    ResetFrameInputState();
    gLoopExit = 0;
    gScreenshotRequest = 0;
    gFrameLimit = 0;
    gFrameLimitReached = 0;
    // The benchmark records are global, so each case starts from a zeroed minimum and maximum.
    for (BenchmarkRecord& record : gBenchmarkRecords) record = BenchmarkRecord{};

    system_ = SystemBlock{};
    // 50 lets the screenshot cases tell the quality the frame drew at from the level kept
    // afterwards.
    system_.qualityLevel = 50;
    system_.frameCounter = 10;  // not the process's first frame unless a test says so
    gSystem = &system_;
    // The game state comes zeroed from the memory manager and set up fresh; TearDown frees its
    // module string tables and then the block.
    gGameState = InitGameStateBlock(static_cast<GameStateBlock*>(MemCalloc(sizeof(GameStateBlock))));
    gGameState->moduleIndex = 5;
    sector_ = SpaceObject{};
    // Only sector-class objects are walked by the sector pass; the ship added before the sector
    // shows other classes are passed over.
    sector_.objClass = kClassSector;
    sector_.subtype = 7;
    ship_ = SpaceObject{};
    ship_.objClass = kClassShip;
    ship_.subtype = 8;
    universe_ = UniverseBlock{};
    // The list is set up before objects are added; the second half of the sector-pass test uses a
    // block without this step.
    ListInit(&universe_.objects);
    ObjectListAddTail(&universe_.objects, &ship_);
    ObjectListAddTail(&universe_.objects, &sector_);
    gUniverse = &universe_;
    gGalaxyGrid = &grid_;
    engine3D_ = EngineState3D{};
    // All bits set, so a start mode 1 frame that clears kEngineEnvRefreshed shows as 0xFF without
    // that bit.
    engine3D_.engineFlags = 0xFF;
    gEngine3D = &engine3D_;
    // An 800 by 600 device with 32 bits; the screenshot cases change only the display flags.
    display_ = DisplayObject{0, &device_, nullptr};
    gDisplay = &display_;
    input_ = InputState{};
    gInputState = &input_;
    gScriptEngine = reinterpret_cast<ScriptEngine*>(&placeholder_);
  }

  void TearDown() override {
    ResetGameServices();
    // A loop that called InitGuiMaster leaves the block set; start mode 7 and tests that set
    // gGuiMaster themselves and clear it again leave nothing here.
    if (gGuiMaster) {
      HashDestroy(gGuiMaster->cockpits);
      MemFree(gGuiMaster, sizeof(GuiMaster), 0);
      gGuiMaster = nullptr;
    }
    // The module string tables go before the block that holds them.
    FreeModuleStringTables(gGameState);
    MemFree(gGameState, sizeof(GameStateBlock), 0);
    gGameState = nullptr;
    // Pointers to fixture members are cleared, so nothing set here outlives this test or case.
    gUniverse = nullptr;
    gGalaxyGrid = nullptr;
    gEngine3D = nullptr;
    gDisplay = nullptr;
    gInputState = nullptr;
    gScriptEngine = nullptr;
    gSystem = nullptr;
    // TheFrameLimitCountsFramesThatInputEnded sets both by hand; they go back to 0 so the next
    // case starts without a limit.
    gFrameLimit = 0;
    gFrameLimitReached = 0;
  }

  // A null start leaves no start name, which start mode 7 and the last-word case use.
  void StartMode(int32_t mode, int32_t subMode, int32_t parameter, const char* start) {
    gGameState->startMode = mode;
    gGameState->subMode = subMode;
    gGameState->parameter = parameter;
    SetStartLocation(start);
  }

  // Runs a game of exactly `frames` frames.
  void RunFrames(uint32_t frames) {
    // The limit is absolute: with the counter at 10, RunFrames(1) sets 11 and the loop stops once
    // the counter reaches it, as the counter of 11 after one frame shows.
    gFrameLimit = system_.frameCounter + frames;
    RunGameLoop();
  }

  // The trace from the first frame on.
  std::vector<std::string> TraceAfter(size_t preparedCalls) const {
    // Skips the preparation's calls; the count is given by each test, such as 9 mode 1 steps plus
    // two rounds of the five frame services.
    return std::vector<std::string>(gTrace.begin() + static_cast<long>(preparedCalls), gTrace.end());
  }

  SystemBlock system_{};
  SpaceObject sector_{}, ship_{};
  UniverseBlock universe_{};
  GalaxyGrid grid_{};
  EngineState3D engine3D_{};
  DisplayDevice device_{800, 600, 32};
  DisplayObject display_{};
  InputState input_{};
  uint64_t placeholder_ = 0;
};

// Start mode 2, sub-mode 150 and parameter -1; the parameter comes back as the argument of "Init"
// and "Run".
TEST_F(GameLoopTest, OneFrameOfAStoryRunsInTheFixedOrder) {
  StartMode(2, 150, -1, "vexastory");
  RunFrames(1);
  const std::vector<std::string> prepare =
      std::vector<std::string>{"StopAllMovies",          "ClearGalaxyGrid",       "P_InitLoadingScreen",
                               "P_ShowNextLoadingScreen", "ResetScriptSystems(0)", "LoadScriptStore(vexastory)",
                               "RunLocation(vexastory)",  "ResetObjectEffects",    "Event Init(-1)",
                               "InitGuiMaster",           "Event Run(-1)"} +
      kFrameServices + kFrameServices;
  const std::vector<std::string> frame = kFrameServices + kSimulation +
                                         std::vector<std::string>{"NextKeyCode", "RaiseInputEvent(0)",
                                                                  "TranslateInput(0,1)"} +
                                         kFrameEnd;
  EXPECT_EQ(gTrace, prepare + frame + kTeardown);
  // After one frame both run words read 1, the time scale 0x10000 and the counter has moved from
  // 10 to 11.
  EXPECT_EQ(universe_.runState[0], 1u);
  EXPECT_EQ(universe_.runState[1], 1u);
  EXPECT_EQ(system_.timeScale, 0x10000u);
  EXPECT_EQ(system_.frameCounter, 11u);
}

// A starting game resets the universe state: both run words, the universe value's set word, the
// player and the eight words after it; the counter after them and the module number stay.
TEST_F(GameLoopTest, AStartingGameResetsTheUniverseState) {
  // Every field gets a nonzero value first, so a zero afterwards shows the start reset it, and the
  // module number's 6 shows it was kept.
  SpaceObject player{};
  universe_.runState[0] = universe_.runState[1] = 0;
  universe_.player = &player;
  universe_.savedWordC = 5;
  universe_.savedWordD = 1;
  universe_.statWord = 2;
  universe_.missileCount = 3;
  for (uint32_t& word : universe_.statWords) word = 4;
  universe_.moduleNo = 6;
  StartMode(2, 150, -1, "vexastory");
  RunFrames(1);
  EXPECT_EQ(universe_.runState[0], 1u);
  EXPECT_EQ(universe_.runState[1], 1u);
  EXPECT_EQ(universe_.savedWordC, 0u);
  EXPECT_EQ(universe_.player.Get(), nullptr);
  EXPECT_EQ(universe_.savedWordD, 0u);
  EXPECT_EQ(universe_.statWord, 0u);
  EXPECT_EQ(universe_.missileCount, 0u);
  // The first four stat words are reset; the fifth keeps its 4.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(universe_.statWords[i], 0u) << i;
  EXPECT_EQ(universe_.statWords[4], 4u);
  EXPECT_EQ(universe_.moduleNo, 6u);
}

TEST_F(GameLoopTest, TheSectorPassWalksTheWholeListAndNothingOfAnEmptyOne) {
  SpaceObject second{};
  second.objClass = kClassSector;
  second.subtype = 9;
  // A second sector after the first shows the pass goes on in list order: 7, then 9.
  ObjectListAddTail(&universe_.objects, &second);
  StartMode(2, 150, -1, "vexastory");
  RunFrames(1);
  const std::vector<std::string> calls = {"ContainerFreeRemovedObjects(7)", "ContainerFreeRemovedObjects(9)"};
  std::vector<std::string> seen;
  for (const std::string& call : gTrace) {
    if (call.rfind("ContainerFreeRemovedObjects", 0) == 0) seen.push_back(call);
  }
  EXPECT_EQ(seen, calls);

  // A block allocated zeroed and never set up holds no objects.
  gTrace.clear();
  universe_ = UniverseBlock{};
  gUniverse = &universe_;
  RunFrames(1);
  // The universe step still runs on the empty block; only the pass finds nothing to walk.
  EXPECT_NE(std::find(gTrace.begin(), gTrace.end(), "StepUniverse"), gTrace.end());
  for (const std::string& call : gTrace) EXPECT_NE(call.rfind("ContainerFreeRemovedObjects", 0), 0u) << call;
}

TEST_F(GameLoopTest, EveryStoryStartModeRunsTheSameFrameOnItsOwnStartName) {
  struct Case {
    int32_t mode;
    const char* start;
  };
  // Every story start mode with its own start name, which must appear in LoadScriptStore and
  // RunLocation, while parameter 4 appears in "Init(4)" and "Run(4)".
  const Case kCases[] = {{2, "vexastory"}, {3, "vexagaledit"}, {4, "vexatutorial"}, {5, "vexademo"},
                         {6, "vexapdemo"}};
  for (const Case& c : kCases) {
    // Resets the fixture so each start mode runs from the same state.
    TearDown();
    SetUp();
    StartMode(c.mode, 150, 4, c.start);
    RunFrames(1);
    const std::string name = c.start;
    const std::vector<std::string> prepare =
        std::vector<std::string>{"StopAllMovies",         "ClearGalaxyGrid",      "P_InitLoadingScreen",
                                 "P_ShowNextLoadingScreen", "ResetScriptSystems(0)", "LoadScriptStore(" + name + ")",
                                 "RunLocation(" + name + ")", "ResetObjectEffects", "Event Init(4)",
                                 "InitGuiMaster",         "Event Run(4)"} +
        kFrameServices + kFrameServices;
    const std::vector<std::string> frame = kFrameServices + kSimulation +
                                           std::vector<std::string>{"NextKeyCode", "RaiseInputEvent(0)",
                                                                    "TranslateInput(0,1)"} +
                                           kFrameEnd;
    EXPECT_EQ(gTrace, prepare + frame + kTeardown) << "mode " << c.mode;
  }
}

TEST_F(GameLoopTest, OneFrameOfStartModeOneRaisesTheInputEventsInsteadOfTheInputStep) {
  // Sub-mode 102, parameter 8300; start mode 1 shows no loading screens and raises the mouse delta
  // and the key as events in place of RaiseInputEvent and TranslateInput.
  StartMode(1, 102, 8300, "vexaintro");
  input_.mouseDeltaX = 3;
  input_.mouseDeltaY = -2;
  gKeys = {65};
  RunFrames(1);
  const std::vector<std::string> prepare =
      std::vector<std::string>{"StopAllMovies",          "ClearGalaxyGrid",        "ResetScriptSystems(0)",
                               "LoadScriptStore(vexaintro)", "RunLocation(vexaintro)", "ResetObjectEffects",
                               "Event Init(8300)",       "InitGuiMaster",          "Event Run(8300)"} +
      kFrameServices + kFrameServices;
  const std::vector<std::string> frame =
      kFrameServices + kSimulation +
      std::vector<std::string>{"NextKeyCode", "Event InputMouseDelta(3,-2)", "Event Input(65)"} + kFrameEnd;
  EXPECT_EQ(gTrace, prepare + frame + kTeardown);
  // The frame clears kEngineEnvRefreshed and leaves the other seven bits.
  EXPECT_EQ(engine3D_.engineFlags, 0xFFu & ~kEngineEnvRefreshed);
}

TEST_F(GameLoopTest, TheLogoSubModeShowsTheLogoImage) {
  StartMode(1, 101, 950, "vexaintro");
  RunFrames(1);
  ASSERT_GE(gTrace.size(), 3u);
  // The third call, right after StopAllMovies and ClearGalaxyGrid; the image name is compared
  // exactly as the loop passes it.
  EXPECT_EQ(gTrace[2], "P_ViewLoadingScreen(L\\true\\ulnaruniverse logo_HD,1)");
}

// The save was written before its frame's drawing steps: the game read back ends that frame with
// them once, after "Restart", and only then runs frames of its own.
TEST_F(GameLoopTest, StartModeSevenReadsTheSaveSlotOfItsParameter) {
  // No start name: the slot comes from the parameter, so 1203 reads slot 3.
  StartMode(7, 102, 1203, nullptr);
  RunFrames(1);
  const std::vector<std::string> prepare =
      std::vector<std::string>{"StopAllMovies",       "ClearGalaxyGrid",         "ResetObjectEffects",
                               "P_InitLoadingScreen", "P_ShowNextLoadingScreen", "ReadSaveGame(3)",
                               "Event Restart(1203)"} +
      kFrameEnd;
  const std::vector<std::string> frame = kFrameServices + kSimulation +
                                         std::vector<std::string>{"NextKeyCode", "RaiseInputEvent(0)",
                                                                  "TranslateInput(0,1)"} +
                                         kFrameEnd;
  std::vector<std::string> teardown = kTeardown;
  teardown.erase(teardown.begin() + 5);  // no GUI master was built
  EXPECT_EQ(gTrace, prepare + frame + teardown);
}

TEST_F(GameLoopTest, ASaveThatCannotBeReadEndsOnlyThisGame) {
  StartMode(7, 102, -205, nullptr);
  // The reader refuses the save; parameter -205 asks for slot -5.
  gReadSaveResult = 0;
  RunFrames(1);
  std::vector<std::string> teardown = kTeardown;
  teardown.erase(teardown.begin() + 5);
  // The remainder keeps the parameter's sign.
  EXPECT_EQ(gTrace, std::vector<std::string>({"StopAllMovies", "ClearGalaxyGrid", "ResetObjectEffects",
                                              "P_InitLoadingScreen", "P_ShowNextLoadingScreen", "ReadSaveGame(-5)"}) +
                        teardown);
  // The counter keeps its 10: no frame ran.
  EXPECT_EQ(system_.frameCounter, 10u);
}

TEST_F(GameLoopTest, ATrueAnswerToInputEndsTheFrameAtOnce) {
  StartMode(1, 102, 8300, "vexaintro");
  gInputEventEndsLoop = true;
  // No frame limit is set: the true answer to "Input" must end the loop by itself.
  RunGameLoop();
  // The mode 1 preparation's 9 calls, then two rounds of the five frame services.
  const size_t prepared = 9 + 10;
  EXPECT_EQ(TraceAfter(prepared), (kFrameServices + kSimulation +
                                   std::vector<std::string>{"NextKeyCode", "Event Input(0)"} + kTeardown));
}

TEST_F(GameLoopTest, WheelStepsBecomeKeysAFullStepAtATime) {
  struct Case {
    int16_t wheel;
    std::vector<std::string> inputs;
    int16_t left;
  };
  // Each frame takes one step of 120 from the wheel: 250 gives key 294 twice and leaves 10, -130
  // gives 295 once and leaves -10, and 119, under a step, gives no key and stays 119.
  const Case kCases[] = {
      {250, {"Event Input(294)", "Event Input(294)"}, 10},
      {-130, {"Event Input(295)", "Event Input(0)"}, -10},
      {119, {"Event Input(0)", "Event Input(0)"}, 119},
  };
  for (const Case& c : kCases) {
    TearDown();
    SetUp();
    StartMode(1, 102, 0, "vexaintro");
    input_.wheel = c.wheel;
    RunFrames(2);
    std::vector<std::string> inputs;
    for (const std::string& call : gTrace) {
      if (call.rfind("Event Input(", 0) == 0) inputs.push_back(call);
    }
    EXPECT_EQ(inputs, c.inputs) << "wheel " << c.wheel;
    EXPECT_EQ(input_.wheel, c.left) << "wheel " << c.wheel;
  }
}

TEST_F(GameLoopTest, ButtonsBecomeKeysOutsideTheViewersAndMouseInputInsideThem) {
  StartMode(1, 102, 0, "vexaintro");
  // Outside a viewer, in sub-mode 102, the pressed right button reaches the scripts as key 281.
  input_.rightPressed = 1;
  gKeys = {65};
  RunFrames(1);
  EXPECT_NE(std::find(gTrace.begin(), gTrace.end(), "Event Input(281)"), gTrace.end());

  TearDown();
  SetUp();
  // Sub-mode 104 is a viewer: the key, the buttons and the mouse delta each arrive as their own
  // events.
  StartMode(1, 104, 9, "vexaintro");
  input_.leftPressed = 1;
  input_.mouseDeltaY = 4;
  input_.wheel = 200;
  gKeys = {65};
  RunFrames(1);
  std::vector<std::string> events;
  for (const std::string& call : gTrace) {
    if (call.rfind("Event Input", 0) == 0 || call.rfind("Event MouseInput", 0) == 0) events.push_back(call);
  }
  // A viewer keeps the key as it came and leaves the wheel alone.
  EXPECT_EQ(events, std::vector<std::string>({"Event InputMouseDelta(0,4)", "Event Input(65)",
                                              "Event MouseInput(280,1,1)", "Event MouseInput(281,0,0)",
                                              "Event MouseInput(286,4,0)"}));
  EXPECT_EQ(input_.wheel, 200);
}

TEST_F(GameLoopTest, PausedStartModeOneStopsTheSimulationButNotTheServices) {
  StartMode(1, 102, 0, "vexaintro");
  // With kPausePaused, start mode 1 still runs the frame services, the input event and the frame
  // end, but not kSimulation.
  gGameState->pauseFlags = kPausePaused;
  RunFrames(1);
  // 19 calls: the mode 1 preparation's 9 plus the two rounds of frame services.
  EXPECT_EQ(TraceAfter(19), (kFrameServices + std::vector<std::string>{"NextKeyCode", "Event Input(0)"} +
                             kFrameEnd + kTeardown));
}

TEST_F(GameLoopTest, APauseWaitsForANewKeyAndTheHeldKeyIsDroppedAfterwards) {
  // Called directly, without the loop, so the trace holds only the input step of a start mode
  // other than 1.
  gGameState->startMode = 2;
  gGameState->pauseFlags = kPausePaused;
  // Two empty polls keep the pause, each followed by a message pump; the third, key 66, ends it
  // without reaching the scripts.
  gKeys = {0, 0, 66};
  EXPECT_EQ(ProcessFrameInput(), 1);
  EXPECT_EQ(gTrace, std::vector<std::string>({"NextKeyCode", "PumpMessages", "NextKeyCode", "PumpMessages",
                                              "NextKeyCode"}));
  EXPECT_EQ(gGameState->pauseFlags, kPauseJustResumed);

  // The key still held (even with other high bits) does not reach the scripts a second time.
  gTrace.clear();
  // The first call gets the held 66 with a high bit set and passes 0 on; the second call's empty
  // key clears kPauseJustResumed; only 67 is raised.
  gKeys = {static_cast<uint16_t>(0x1000 | 66), 0, 67};
  EXPECT_EQ(ProcessFrameInput(), 1);
  EXPECT_EQ(gGameState->pauseFlags, kPauseJustResumed);
  EXPECT_EQ(ProcessFrameInput(), 1);
  EXPECT_EQ(gGameState->pauseFlags, 0u);
  EXPECT_EQ(ProcessFrameInput(), 1);
  EXPECT_EQ(gTrace, std::vector<std::string>({"NextKeyCode", "RaiseInputEvent(0)", "TranslateInput(0,1)",
                                              "NextKeyCode", "RaiseInputEvent(0)", "TranslateInput(0,1)",
                                              "NextKeyCode", "RaiseInputEvent(67)", "TranslateInput(0,1)"}));
}

TEST_F(GameLoopTest, ANewMouseButtonEndsAPause) {
  gGameState->pauseFlags = kPausePaused;
  input_.allButtons = 0x1;  // held since before the pause
  // The pump reports bit 0x2 down as well, a button that was not held when the pause began.
  gButtonsAfterPump = 0x3;
  EXPECT_EQ(ProcessFrameInput(), 1);
  // Nothing reaches the scripts: the new button only ends the pause, and the call still answers 1.
  EXPECT_EQ(gTrace, std::vector<std::string>({"NextKeyCode", "PumpMessages", "NextKeyCode"}));
  EXPECT_EQ(gGameState->pauseFlags, kPauseJustResumed);
}

TEST_F(GameLoopTest, FrameInputAnswersChooseTheTranslation) {
  struct Case {
    int32_t answer;
    uint32_t pending;
    uint16_t key;
    int32_t result;
    std::vector<std::string> calls;
  };
  // The key-less case with input pending translates with the primed answer 2, hence flag 0, not
  // the 7 set for this frame.
  const Case kCases[] = {
      {0, 0, 65, 1, {"NextKeyCode", "RaiseInputEvent(65)", "TranslateInput(0,1)"}},
      {2, 0, 65, 1, {"NextKeyCode", "RaiseInputEvent(65)", "TranslateInput(0,0)"}},
      {-1, 0, 65, 0, {"NextKeyCode", "RaiseInputEvent(65)"}},
      // The translation already handled an input: the last answer stands for this key-less frame.
      {7, 1, 0, 1, {"NextKeyCode", "TranslateInput(0,0)"}},
      {7, 1, 65, 1, {"NextKeyCode", "RaiseInputEvent(65)", "TranslateInput(0,1)"}},
  };
  for (const Case& c : kCases) {
    // Each case first plays a frame with answer 2 and key 1, so the last answer before it is
    // known.
    ResetFrameInputState();
    gInputAnswer = 2;  // the last answer before this case
    input_.pendingInput = 0;
    gKeys = {1};
    ProcessFrameInput();
    gTrace.clear();
    gInputAnswer = c.answer;
    input_.pendingInput = c.pending;
    gKeys = {c.key};
    EXPECT_EQ(ProcessFrameInput(), c.result) << "answer " << c.answer;
    EXPECT_EQ(gTrace, c.calls) << "answer " << c.answer;
  }
}

TEST_F(GameLoopTest, TheInputStepPassesModeZeroWhateverCockpitTakesControl) {
  GuiMaster master{};
  master.cockpits = HashCreate();
  CockpitRecord cockpit{};
  // The cockpit is the one taking control; its flags are set to 0, 0x10 and all bits in turn.
  master.activeControlCockpit = HashInsertNewKey(master.cockpits, reinterpret_cast<HashValue>(&cockpit));
  gGuiMaster = &master;
  for (uint32_t flags : {0u, 0x10u, 0xFFFFFFFFu}) {
    gTrace.clear();
    cockpit.flags = flags;
    ProcessFrameInput();
    EXPECT_EQ(gTrace.back(), "TranslateInput(0,1)") << flags;
  }
  HashDestroy(master.cockpits);
  gGuiMaster = nullptr;
}

TEST_F(GameLoopTest, ASaveRequestRaisesItsEventsAroundTheWriter) {
  struct Case {
    bool saveFinished2Runs;
    bool saved;
    std::vector<std::string> calls;
  };
  // When "SaveFinished2" is not handled the loop also raises "SaveFinished"; both carry the
  // writer's answer.
  const Case kCases[] = {
      {true, true, {"Event BeforeSave()", "WriteSaveGame(4,first,second,9)", "Event SaveFinished2(1)"}},
      {false, false,
       {"Event BeforeSave()", "WriteSaveGame(4,first,second,9)", "Event SaveFinished2(0)", "Event SaveFinished(0)"}},
  };
  for (const Case& c : kCases) {
    TearDown();
    SetUp();
    StartMode(2, 150, -1, "vexastory");
    gSaveFinished2Runs = c.saveFinished2Runs;
    gSaveResult = c.saved;
    // The request's slot, two names and word go to the writer as given; afterwards the flag must
    // be cleared and both names freed to null.
    gGameState->pauseFlags = kPauseSaveRequested;
    gGameState->saveSlot = 4;
    gGameState->saveName = DuplicateString("first");
    gGameState->saveSecondName = DuplicateString("second");
    gGameState->saveWord = 9;
    RunFrames(1);
    std::vector<std::string> calls;
    for (const std::string& call : gTrace) {
      if (call.find("Save") != std::string::npos) calls.push_back(call);
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(gGameState->pauseFlags & kPauseSaveRequested, 0u);
    EXPECT_EQ(gGameState->saveName, nullptr);
    EXPECT_EQ(gGameState->saveSecondName, nullptr);
  }
}

TEST_F(GameLoopTest, AScreenshotFrameDrawsAtFullQualityAndShootsByTheDisplayFlag) {
  struct Case {
    uint32_t displayFlags;
    std::vector<std::string> present;
  };
  // The display flag alone decides whether the screenshot is taken before or after UpdateScreen;
  // RefreshSceneCameras stays last.
  const Case kCases[] = {
      {0, {"UpdateScreen", "TakeScreenshot", "RefreshSceneCameras"}},
      {kDisplayScreenshotBeforePresent, {"TakeScreenshot", "UpdateScreen", "RefreshSceneCameras"}},
  };
  for (const Case& c : kCases) {
    TearDown();
    SetUp();
    StartMode(2, 150, -1, "vexastory");
    display_.flags = c.displayFlags;
    gScreenshotRequest = 1;
    RunFrames(1);
    std::vector<std::string> present;
    for (const std::string& call : gTrace) {
      if (call == "UpdateScreen" || call == "TakeScreenshot" || call == "RefreshSceneCameras") present.push_back(call);
    }
    EXPECT_EQ(present, c.present);
    // The engine frame saw kScreenshotQuality, yet the level reads its 50 again and the request is
    // cleared.
    EXPECT_EQ(gQualitySeen, kScreenshotQuality);
    EXPECT_EQ(system_.qualityLevel, 50u);
    EXPECT_EQ(gScreenshotRequest, 0u);
  }
}

TEST_F(GameLoopTest, AFrameWithASaveAndAScreenshotKeepsTheFrameOrder) {
  // The save comes right after the input step, before the object effects, the HUD and the engine
  // frame, so the file holds the frame as the simulation left it; the screenshot frame is drawn
  // and then both shot and presented, the display deciding which of the two comes first.
  struct Case {
    uint32_t displayFlags;
    std::vector<std::string> present;
  };
  const Case kCases[] = {
      {0, {"UpdateScreen", "TakeScreenshot", "RefreshSceneCameras"}},
      {kDisplayScreenshotBeforePresent, {"TakeScreenshot", "UpdateScreen", "RefreshSceneCameras"}},
  };
  for (const Case& c : kCases) {
    TearDown();
    SetUp();
    StartMode(2, 150, -1, "vexastory");
    display_.flags = c.displayFlags;
    gScreenshotRequest = 1;
    gGameState->pauseFlags = kPauseSaveRequested;
    gGameState->saveSlot = 4;
    gGameState->saveName = DuplicateString("first");
    gGameState->saveSecondName = DuplicateString("second");
    gGameState->saveWord = 9;
    RunFrames(1);
    const std::vector<std::string> frame =
        kFrameServices + kSimulation +
        std::vector<std::string>{"NextKeyCode",        "RaiseInputEvent(0)",
                                 "TranslateInput(0,1)", "Event BeforeSave()",
                                 "WriteSaveGame(4,first,second,9)", "Event SaveFinished2(1)",
                                 "StepObjectEffects",  "UpdateHud",
                                 "UpdateEngine3DFrame", "AutoAdjustQuality"} +
        c.present;
    // The mode 2 preparation's 11 calls plus the two rounds of frame services.
    EXPECT_EQ(TraceAfter(11 + 10), frame + kTeardown) << "display flags " << c.displayFlags;
  }
}

TEST_F(GameLoopTest, AStoryThatCannotBeLoadedEndsWithItsNameAsTheDetail) {
  StartMode(2, 150, -1, "vexastory");
  gGameServices.loadScriptStore = [](ScriptEngine*, const char*) { return false; };
  // Pointers to fixture members are cleared, so the shutdown that follows the failed load finds
  // none of them.
  gUniverse = nullptr;
  gGalaxyGrid = nullptr;
  gEngine3D = nullptr;
  gDisplay = nullptr;
  gInputState = nullptr;
  // The shutdown frees the engine record it finds: a heap record with no tables behind it.
  gGameServices.freeEngineTables = [](ScriptEngine*) {};
  gGameServices.freeSystemBlock = [](uint32_t) {};
  // The engine record is made inside the death statement, so it exists in the process that runs
  // the loop, which must exit with code 1, printing "File not found." and the story's name.
  EXPECT_EXIT(gScriptEngine = static_cast<ScriptEngine*>(MemCalloc(sizeof(ScriptEngine))); RunGameLoop(),
              ::testing::ExitedWithCode(1), "File not found.\n\\(vexastory\\)");
  gScriptEngine = nullptr;
}

TEST_F(GameLoopTest, BenchmarkRecordsFollowTheFrameRate) {
  struct Case {
    BenchmarkRecord before;
    uint32_t rate;
    uint32_t filesOpened;
    int32_t scene;
    BenchmarkRecord after;
  };
  // Each record is {first word, minimum, maximum}: a lower rate lowers the minimum, a higher one
  // raises the maximum, and a frame with kModeOpeningFiles can raise the maximum but not lower the
  // minimum.
  const Case kCases[] = {
      {{0, 0, 0}, 40, 0, 1, {0, 40, 40}},
      {{0, 0, 0}, 1, 0, 1, {0, 0, 1}},          // a rate of 1 never sets an empty minimum
      {{0, 30, 50}, 20, 0, 1, {0, 20, 50}},
      {{0, 30, 50}, 60, 0, 1, {0, 30, 60}},
      {{0, 30, 50}, 10, kModeOpeningFiles, 1, {0, 30, 50}},  // a frame that loaded files keeps the minimum
      {{0, 30, 50}, 70, kModeOpeningFiles, 1, {0, 30, 70}},
  };
  for (const Case& c : kCases) {
    TearDown();
    SetUp();
    StartMode(2, 150, -1, "vexastory");
    gBenchmarkRecords[c.scene] = c.before;
    gGameState->benchmarkActive = 1;
    gGameState->benchmarkScene = c.scene;
    system_.averageFrameRate = c.rate;
    gModeFlagsSetByHud = c.filesOpened;
    RunFrames(1);
    EXPECT_EQ(gBenchmarkRecords[c.scene].minimum, c.after.minimum) << "rate " << c.rate;
    EXPECT_EQ(gBenchmarkRecords[c.scene].maximum, c.after.maximum) << "rate " << c.rate;
    EXPECT_EQ(gGameState->benchmarkFrames, 1u);
  }
  TearDown();
  SetUp();
  // A scene number without a record counts frames and measures nothing.
  StartMode(2, 150, -1, "vexastory");
  gGameState->benchmarkActive = 1;
  // Scene 100 has no record, yet the frame is still counted.
  gGameState->benchmarkScene = 100;
  system_.averageFrameRate = 50;
  RunFrames(1);
  EXPECT_EQ(gGameState->benchmarkFrames, 1u);
}

// The frame limit counts every frame, whatever ends it: a game whose input ends each loop at
// its first frame still reaches the limit, so a story that restarts itself cannot run for ever.
TEST_F(GameLoopTest, TheFrameLimitCountsFramesThatInputEnded) {
  struct Case {
    const char* what;
    int32_t mode;
    bool inputEventEnds;  // start mode 1: a true answer to "Input"
    int32_t answer;       // other modes: -1 ends the loop
  };
  const Case kCases[] = {
      {"mode 1, Input answers true", 1, true, 0},
      {"mode 2, Input answers -1", 2, false, -1},
      {"mode 2, a full frame", 2, false, 0},
  };
  for (const Case& c : kCases) {
    TearDown();
    SetUp();
    StartMode(c.mode, 150, 0, "vexastory");
    gInputEventEndsLoop = c.inputEventEnds;
    gInputAnswer = c.answer;
    // The limit is one frame ahead; whether the true "Input" answer, the -1 answer or a full frame
    // ends the loop, the counter must reach the limit and the reached flag be set.
    gFrameLimit = system_.frameCounter + 1;
    RunGameLoop();
    EXPECT_EQ(gFrameLimitReached, 1u) << c.what;
    EXPECT_EQ(system_.frameCounter, gFrameLimit) << c.what;
  }
}

TEST_F(GameLoopTest, TheProcessesFirstFrameResetsTheBenchmarkScene) {
  StartMode(2, 150, -1, "vexastory");
  // A counter of 0 marks the process's first frame, which sets the benchmark scene to 0.
  system_.frameCounter = 0;
  gGameState->benchmarkScene = 3;
  RunFrames(1);
  EXPECT_EQ(gGameState->benchmarkScene, 0);
}

TEST_F(GameLoopTest, AStartNameGivenAsTheLastWordEndsWithFileNotFound) {
  // "-story" as the last word stores none; the game must fail as for a story it cannot load.
  StartMode(2, 150, -1, nullptr);
  // The shutdown stops only what this test made through the memory manager.
  gUniverse = nullptr;
  gGalaxyGrid = nullptr;
  gEngine3D = nullptr;
  gDisplay = nullptr;
  gInputState = nullptr;
  gScriptEngine = nullptr;
  gGameServices.freeSystemBlock = [](uint32_t) {};
  // With no start name stored, the loop must exit with code 1 and "File not found", as for a story
  // it cannot load.
  EXPECT_EXIT(RunGameLoop(), ::testing::ExitedWithCode(1), "File not found");
}

}  // namespace
