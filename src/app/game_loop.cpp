// The game loop: preparing a game, the fixed order of one frame, the teardown, the idle frame
// and the frame input step with its pause wait. Every outside service is reached through the
// service table, so the order of a frame can be recorded. Called by the start-mode loop of the
// game main; never ends the process except for a story that cannot be loaded.
#include "app/game_loop.h"

#include <algorithm>
#include <cstdio>

#include "app/game_main.h"
#include "app/game_services.h"
#include "app/game_state.h"
#include "app/shutdown.h"
#include "core/catalog.h"
#include "core/clock.h"
#include "core/deferred_frees.h"
#include "core/file_object.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "devices/input.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/frontend.h"
#include "render/render.h"
#include "scene/scene.h"
#include "simulation/universe_guard.h"
#include "script/engine.h"
#include "script/script_calls.h"
#include "script/value.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

uint32_t gLoopExit = 0;
uint32_t gScreenshotRequest = 0;
BenchmarkRecord gBenchmarkRecords[kBenchmarkRecordCount] = {};
uint32_t gFrameLimit = 0;
uint32_t gFrameLimitReached = 0;

bool StoryFileThere(const char* name) {
  char path[512];
  std::snprintf(path, sizeof path, kProductRecord.languageTemplate, name);
  FileObject probe;
  FileObjectInit(&probe);
  const bool there = FindGameFile(&probe, path, "obj", false);
  FileClose(&probe);
  return there;
}

namespace {

constexpr const char* kLogoImage = "true\\ulnaruniverse logo_HD";
constexpr uint32_t kKeyLow12Bits = 0xFFF;

uint16_t gPreviousKey = 0;
int32_t gLastInputAnswer = 0;

constexpr RaiseSite kModeOneMouseDeltaRaise{"start mode one input: InputMouseDelta",
                                            "the input state looked up again; the key is this frame's, taken before"};
constexpr RaiseSite kModeOneInputRaise{"start mode one input: Input",
                                       "its own answer only; the sub-mode and the input state looked up again"};
constexpr RaiseSite kViewerButtonOneRaise{"viewer input: MouseInput of the first button",
                                          "the input state looked up again for the next event's values"};
constexpr RaiseSite kViewerButtonTwoRaise{"viewer input: MouseInput of the second button",
                                          "the input state looked up again for the next event's values"};
constexpr RaiseSite kViewerMotionXRaise{"viewer input: MouseInput of the motion across",
                                        "the input state looked up again for the next event's values"};
constexpr RaiseSite kViewerMotionYRaise{"viewer input: MouseInput of the motion up",
                                        "nothing taken before the raise is used after it"};
constexpr RaiseSite kBeforeSaveRaise{"save request: BeforeSave",
                                     "the request's slot, names and word read from the game state after it"};
constexpr RaiseSite kSaveFinished2Raise{"save request: SaveFinished2",
                                        "only whether a function ran; the result is a local"};
constexpr RaiseSite kSaveFinishedRaise{"save request: SaveFinished", "nothing taken before the raise is used after it"};
constexpr RaiseSite kInitRaise{"game start: Init",
                               "nothing taken before the raise is used after it; the parameter read again for Run"};
constexpr RaiseSite kRunRaise{"game start: Run", "nothing taken before the raise is used after it"};
constexpr RaiseSite kRestartRaise{"game load: Restart", "nothing taken before the raise is used after it"};
constexpr RaiseSite kStopRaise{"game teardown: Stop", "nothing taken before the raise is used after it"};

// An engine-raised event on the current sub-mode's object, through the game's services inside its
// raise; its answer lands in the result slot.
bool RaiseEvent(const RaiseSite& site, const char* name, int32_t count, int32_t a = 0, int32_t b = 0, int32_t c = 0) {
  const int32_t args[3] = {a, b, c};
  gGameState->hasResult = 0;
  EventRaise raise(site);
  bool ran = false;
  raise.Raise([&] {
    ran = gGameServices.raiseScriptEvent(raise, static_cast<int32_t>(gGameState->moduleIndex), gGameState->subMode,
                                         name, count, args);
  });
  return ran;
}

bool IsViewerSubMode(int32_t subMode) { return subMode >= 103 && subMode <= 105; }

void FrameServices() {
  gGameServices.dispatchTimerEvents();
  gGameServices.pumpMessages();
  gGameServices.updateSounds();
  gGameServices.runScriptTasks();
  gGameServices.updateMovies();
}

// Start mode 1: the input events stand in for the frame input step. False ends the frame. Each
// event's handler may change what the next event reads: the input state and the sub-mode are
// looked up again after each.
bool RaiseModeOneInput() {
  if (gEngine3D) gEngine3D->engineFlags &= ~kEngineEnvRefreshed;
  int32_t key = gGameServices.nextKeyCode();
  InputState* input = gInputState;
  if (!IsViewerSubMode(gGameState->subMode) && input) {
    if (input->leftPressed) key = kKeyMouseButton1;
    else if (input->rightPressed) key = kKeyMouseButton2;
    if (input->wheel >= kWheelStep) {
      input->wheel = static_cast<int16_t>(input->wheel - kWheelStep);
      key = kKeyWheelUp;
    } else if (input->wheel <= -kWheelStep) {
      input->wheel = static_cast<int16_t>(input->wheel + kWheelStep);
      key = kKeyWheelDown;
    }
  }
  if (input && (input->mouseDeltaX != 0 || input->mouseDeltaY != 0)) {
    RaiseEvent(kModeOneMouseDeltaRaise, "InputMouseDelta", 2, input->mouseDeltaX, input->mouseDeltaY);
  }
  RaiseEvent(kModeOneInputRaise, "Input", 1, key);
  // Only an answer given to this event counts; the slot may still hold an older one.
  if (gGameState->hasResult && ValueIsTrue(&gGameState->eventResult)) {
    gLoopExit = 1;
    return false;
  }
  if (!IsViewerSubMode(gGameState->subMode)) return true;
  if ((input = gInputState)) {
    const int32_t first = input->leftPressed ? 1 : 0;
    RaiseEvent(kViewerButtonOneRaise, "MouseInput", 3, kKeyMouseButton1, first, first);
  }
  if ((input = gInputState)) {
    const int32_t second = input->rightPressed ? 1 : 0;
    RaiseEvent(kViewerButtonTwoRaise, "MouseInput", 3, kKeyMouseButton2, second, 0);
  }
  if ((input = gInputState) && input->mouseDeltaX != 0) {
    RaiseEvent(kViewerMotionXRaise, "MouseInput", 3, kKeyMouseMotionX, input->mouseDeltaX, 0);
  }
  if ((input = gInputState) && input->mouseDeltaY != 0) {
    RaiseEvent(kViewerMotionYRaise, "MouseInput", 3, kKeyMouseMotionY, input->mouseDeltaY, 0);
  }
  return true;
}

void HandleSaveRequest() {
  GameStateBlock* state = gGameState;
  RaiseEvent(kBeforeSaveRaise, "BeforeSave", 0);
  state->pauseFlags &= ~kPauseSaveRequested;
  // The frees this frame asked for, "BeforeSave"'s among them, are finished before the writer
  // walks the records: a record still queued would be written as a live one without its handle,
  // and no load would take the save. Nothing up the stack stands on a record here: the frame's
  // steps before the input step have returned with their walks, and RunFrame and the loop above
  // it hold only the game state block; the drawing steps that follow look their records up afresh.
  FinishDeferredFreesNow();
  bool saved = false;
  {
    // For the same reason the writer's own tidying before it writes (the effects it clears, the
    // bodies no model used since the last frame) frees for real; the events after it free as usual.
    const RealFreesAllowedScope writerTidies;
    saved = gGameServices.writeSaveGame(static_cast<int32_t>(state->saveSlot), state->saveName,
                                        state->saveSecondName, state->saveWord);
  }
  state->saveName = FreeString(state->saveName);
  state->saveSecondName = FreeString(state->saveSecondName);
  int32_t result = saved ? 1 : 0;
  if (!RaiseEvent(kSaveFinished2Raise, "SaveFinished2", 1, result)) {
    RaiseEvent(kSaveFinishedRaise, "SaveFinished", 1, result);
  }
}

void UpdateBenchmarkRecord() {
  GameStateBlock* state = gGameState;
  if (!state->benchmarkActive) return;
  state->benchmarkFrames++;
  // The scene number comes from a script; a number without a record measures nothing.
  if (state->benchmarkScene < 0 || state->benchmarkScene >= kBenchmarkRecordCount) return;
  BenchmarkRecord& record = gBenchmarkRecords[state->benchmarkScene];
  const float rate = static_cast<float>(gSystem->averageFrameRate);
  if (!(gSystem->modeFlags & kModeOpeningFiles)) {
    if (record.minimum == 0.0f && rate > 1.0f) record.minimum = rate;
    else record.minimum = std::min(record.minimum, rate);
  }
  record.maximum = std::max(record.maximum, rate);
}

void FinishFrame();

// The player's ship of the cockpit in control: the ship that carries it, or none.
SpaceObject* ShipOfCurrentCockpit() { return CockpitPlayerShip(CockpitInControl()); }

void RunFrame() {
  GameStateBlock* state = gGameState;
  gSystem->modeFlags &= ~kModeOpeningFiles;
  gSystem->frameCounter++;

  const bool paused = (state->pauseFlags & kPausePaused) != 0;
  if (paused) UpdateFrameClock();

  FrameServices();

  if (!paused) {
    gGameServices.updateCutScenes();
    gGameServices.stepUniverse();
    if (gUniverse) {
      UniverseGuardScope guard;
      // The deletes tell scripts, whose handlers may free or move any sector of the list.
      ObjectListCursor walk(&gUniverse->objects);
      while (SpaceObject* object = walk.Next()) {
        if (object->objClass == kClassSector) gGameServices.containerFreeRemovedObjects(object);
      }
    }
  }

  if (state->startMode == 1) {
    if (!RaiseModeOneInput()) return;
  } else if (ProcessFrameInput() == 0) {
    gLoopExit = 1;
    return;
  }

  if (state->pauseFlags & kPauseSaveRequested) HandleSaveRequest();
  FinishFrame();
}

// Steps 7 on of a frame: the drawing steps, the present and the benchmark. A game read back from a
// save runs them once before its first frame, as the saved game did after its writer.
void FinishFrame() {
  GameStateBlock* state = gGameState;
  const bool screenshot = gScreenshotRequest != 0;
  const uint32_t quality = gSystem->qualityLevel;
  if (screenshot) gSystem->qualityLevel = kScreenshotQuality;
  {
    // Scripts these steps call may free objects the walks hold: those go when both are done.
    UniverseGuardScope guard;
    gGameServices.stepObjectEffects();
    gGameServices.updateHud();
  }
  gGameServices.updateEngine3DFrame();
  if (screenshot) gSystem->qualityLevel = quality;
  gGameServices.autoAdjustQuality();

  if (screenshot) {
    if (gDisplay && (gDisplay->flags & kDisplayScreenshotBeforePresent)) {
      gGameServices.takeScreenshot();
      gGameServices.updateScreen();
    } else {
      gGameServices.updateScreen();
      gGameServices.takeScreenshot();
    }
    gScreenshotRequest = 0;
  } else {
    gGameServices.updateScreen();
  }
  // Last in the screen update, after the screenshot, so that the shot still holds the frame.
  gGameServices.refreshSceneCameras();

  UpdateBenchmarkRecord();
  if (gSystem->frameCounter == 1) state->benchmarkScene = 0;
}

// The frame limit counts every frame of the process, also one that an input answer ended early.
void CheckFrameLimit() {
  if (gFrameLimit != 0 && gSystem->frameCounter >= gFrameLimit) {
    gFrameLimitReached = 1;
    gLoopExit = 1;
  }
}

// A story that cannot be loaded ends the process: nothing of the game could run. One that is there
// but cannot be read is no missing file: the end says the file's contents were wrong.
[[noreturn]] void StoryNotFound(const char* startString) {
  // The store loader reports a failed load itself; a missing name never reaches it.
  if (!startString || !gScriptEngine) std::fputs("File not found.\n", stdout);
  if (startString) SetFailureDetail(startString);
  ShutdownAndExit(startString && StoryFileThere(startString) ? kShutdownFileUnreadable : kShutdownFileNotFound);
}

void PrepareGame() {
  GameStateBlock* state = gGameState;
  if (gUniverse) gUniverse->statWords[5] = 0;
  if (state->subMode == kSubModeLogo) {
    char name[256];
    std::snprintf(name, sizeof name, kProductRecord.languageTemplate, kLogoImage);
    gGameServices.viewLoadingScreen(name, gSystem->realTime, 1);
  } else if (state->startMode != 1) {
    gGameServices.initLoadingScreen();
    gGameServices.showNextLoadingScreen();
  }
  gGameServices.resetScriptSystems(0);
  if (!state->startString || !gScriptEngine || !gGameServices.loadScriptStore(gScriptEngine, state->startString)) {
    StoryNotFound(state->startString);
  }
  gGameServices.runLocation(state->startString);
  gGameServices.resetObjectEffects();
  RaiseEvent(kInitRaise, "Init", 1, state->parameter);

  UniverseResetState();

  GuiMaster* master = static_cast<GuiMaster*>(MemCalloc(sizeof(GuiMaster)));
  if (master && !gGameServices.initGuiMaster(master)) {
    MemFreeIfSet(master);
    master = nullptr;
  }
  gGuiMaster = master;
  RaiseEvent(kRunRaise, "Run", 1, state->parameter);
  RunIdleFrame();
  RunIdleFrame();
}

void Teardown() {
  {
    // What the handlers of "Stop" free is finished before the teardown frees the rest.
    ScriptRaiserScope raisers;
    DeferredFreesScope frees;
    EventRaise raise(kStopRaise);
    raise.Raise([&] { gGameServices.raiseScriptEvent(raise, 0, gGameState->subMode, "Stop", 0, nullptr); });
  }
  gGameServices.clearEffectInstances();
  gGameServices.freeEffectDefinitions();
  gGameServices.unloadAllSamples();
  if (gUniverse) gGameServices.freeAllObjects(gUniverse);
  if (gGuiMaster) {
    gGameServices.freeAllCockpits(gGuiMaster);
    MemFreeIfSet(gGuiMaster);
    gGuiMaster = nullptr;
  }
  gGameServices.resetScriptSystems(0);
  gSystem->timeScale = 0x10000;
  gGameServices.nextKeyCode();
}

}  // namespace

void RunIdleFrame() { FrameServices(); }

void ResetFrameInputState() {
  gPreviousKey = 0;
  gLastInputAnswer = 0;
}

int32_t ProcessFrameInput() {
  GameStateBlock* state = gGameState;
  uint16_t key = gGameServices.nextKeyCode();
  const uint16_t previous = gPreviousKey;
  gPreviousKey = key;

  if (state->pauseFlags & kPausePaused) {
    uint32_t buttons = gInputState ? gInputState->allButtons : 0;
    for (;;) {
      if (key != 0 && (key & kKeyLow12Bits) != (previous & kKeyLow12Bits)) break;
      uint32_t now = gInputState ? gInputState->allButtons : 0;
      if (now & ~buttons) break;
      buttons = now;
      gGameServices.pumpMessages();
      key = gGameServices.nextKeyCode();
    }
    // The key that ended the pause is the one a held key is compared with next.
    gPreviousKey = key;
    state->pauseFlags = (state->pauseFlags & ~kPausePaused) | kPauseJustResumed;
    UpdateFrameClock();
    return 1;
  }

  if (state->pauseFlags & kPauseJustResumed) {
    if (key != 0 && (key & kKeyLow12Bits) == (previous & kKeyLow12Bits)) key = 0;
    else state->pauseFlags &= ~kPauseJustResumed;
  }

  int32_t answer;
  const bool pending = gInputState && gInputState->pendingInput;
  if (pending && key == 0) {
    answer = gLastInputAnswer;
  } else {
    answer = gGameServices.raiseInputEvent(key);
    gLastInputAnswer = answer;
    if (answer == -1) return 0;
  }
  if (gInputState) gInputState->pendingInput = 0;

  // The translation steers the ship that carries the cockpit in control; an answer of 2 asks that
  // nothing steer this frame. Its events may free objects: those go when the step is done.
  UniverseGuardScope guard;
  gGameServices.translateInput(ShipOfCurrentCockpit(), answer == 2 ? 0 : 1);
  return 1;
}

void RunGameLoop() {
  GameStateBlock* state = gGameState;
  gSystem->qualityReduction = 0;
  gLoopExit = 0;
  gGameServices.stopAllMovies();
  // The grid is none when start-up could not allocate it.
  if (gGalaxyGrid) gGameServices.clearGalaxyGrid(gGalaxyGrid);

  {
    // The load, the start-up events and the frame the loaded game ends raise script events, as a
    // frame does: what their handlers free is finished when they are all done.
    ScriptRaiserScope raisers;
    DeferredFreesScope frees;
    if (state->startMode == kStartModeLoadGame) {
      gGameServices.resetObjectEffects();
      gGameServices.initLoadingScreen();
      gGameServices.showNextLoadingScreen();
      if (gGameServices.readSaveGame(state->parameter % 100) == 0) {
        gLoopExit = 1;
      } else {
        RaiseEvent(kRestartRaise, "Restart", 1, state->parameter);
        // The save was written in the middle of its frame: the loaded game ends that frame as the
        // saved one did before its next frame begins.
        FinishFrame();
      }
    } else {
      PrepareGame();
    }
  }

  while (gLoopExit == 0) {
    {
      // The frame's steps raise script events and go on with what they hold: a free a script asks
      // for meanwhile takes the record out of its tables at once and is finished when the frame
      // is over (its memory given back after that), so a step that goes on after an event reads
      // the record as it was, and none is handed out again while a step still holds the old one.
      ScriptRaiserScope raisers;
      DeferredFreesScope frees;
      RunFrame();
    }
    CheckFrameLimit();
  }
  Teardown();
}
