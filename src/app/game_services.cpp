// The table of services the application core calls, bound to the real services. Only tests
// rebind entries; the game itself never changes them.
#include "app/game_services.h"

#include <algorithm>

#include "app/input_logo_version.h"
#include "script/script_calls.h"
#include "script/timers.h"
#include "app/entry.h"
#include "app/game_loop.h"
#include "app/general_init.h"
#include "app/save_game.h"
#include "app/settings.h"
#include "devices/input.h"
#include "devices/input_translate.h"
#include "devices/key_codes.h"
#include "devices/movie.h"
#include "devices/sound.h"
#include "frontend/frontend.h"
#include "platform/os.h"
#include "render/render.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "script/engine.h"
#include "script/loader.h"
#include "script/tasks.h"
#include "simulation/simulation.h"
#include "universe/universe.h"

namespace {

// Adapts the event raise to the table's signature: it passes module, 0, subMode, the name, an int
// result type, the arguments and a count clamped to 0..3, so a count of 5 passes 3 arguments and
// -2 passes none.
bool RaiseScriptEvent(EventRaise& raise, int32_t module, int32_t subMode, const char* name, int32_t count,
                      const int32_t* args) {
  constexpr int32_t kResultInt = 1;
  return raise.Call(module, 0, subMode, name, kResultInt, args, std::clamp(count, 0, 3));
}

// Fills the caller's struct with the current local time; localtime_r writes into out rather than
// into shared static storage.
void LocalTimeNow(std::tm* out) {
  std::time_t now = std::time(nullptr);
  localtime_r(&now, out);
}

// Aggregate initialisation is positional, so each entry must stay in the order of the GameServices
// members; a reordered or inserted entry would bind a service to the wrong member wherever the
// signatures happen to match.
constexpr GameServices kRealServices = {
    DispatchTimerEvents,
    PumpMessages,
    UpdateSounds,
    RunScriptTasks,
    UpdateMovies,

    StopAllMovies,
    ClearGalaxyGrid,
    ResetObjectEffects,
    P_InitLoadingScreen,
    P_ShowNextLoadingScreen,
    P_ViewLoadingScreen,
    P_ViewEBMFullscreen,
    ReadSaveGame,
    WriteSaveGame,
    ResetScriptSystems,
    LoadScriptStore,
    RunLocation,
    InitGuiMaster,
    ClearEffectInstances,
    FreeEffectDefinitions,
    UnloadAllSamples,
    FreeAllObjects,
    FreeAllCockpits,

    UpdateCutScenes,
    StepUniverse,
    ContainerFreeRemovedObjects,
    NextKeyCode,
    RaiseScriptEvent,
    RaiseInputEvent,
    TranslateInput,
    StepObjectEffects,
    UpdateHud,
    UpdateEngine3DFrame,
    AutoAdjustQuality,
    UpdateScreen,
    TakeScreenshot,
    SceneCamerasRefresh,

    RunGameLoop,
    B3D_GetBodyID,
    B3D_GetCutID,

    SaveSettings,
    StopSceneSounds,
    DestroyUniverse,
    FreeBodyRenderData,
    FreeEngineRenderTables,
    ExitEngine3D,
    ReleaseImageHandle,
    ReleaseFonts,
    ShutdownSoundModule,
    FreeEngineTables,
    FreeLoadingScreens,
    ClearTimerEvents,
    ShutdownMovieModule,
    FreeSoundBanks,
    FreeCollisionFitBuffers,
    ShutdownSound,
    ReleaseInputDevices,
    ReleaseDisplay,
    ShowErrorBox,
    FreeSystemBlock,
    LocalTimeNow,
    OsExitProcess,
};

}  // namespace

// The live table starts as a copy of the real bindings; tests rebind entries in this copy only,
// leaving kRealServices intact.
GameServices gGameServices = kRealServices;

// Copies the whole real table back, undoing every entry a test rebound.
void ResetGameServices() { gGameServices = kRealServices; }
