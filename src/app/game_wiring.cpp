// Fills the service tables, hooks and sinks of the lower floors with the game's own operations,
// in one place, so that a service the game forgets cannot hide behind a test that binds it by
// hand. Called by GameMain before its first start-up step and by the tests' worlds; every
// operation bound here checks for its subsystem, so binding before the subsystems exist is safe.
#include "app/game_wiring.h"
#include "universe/object_lifecycle.h"
#include "scene/instance_tree.h"

#include "app/entry.h"
#include "app/game_main.h"
#include "app/general_init.h"
#include "app/settings_dialogs.h"
#include "app/shutdown.h"
#include "app/steering_host.h"
#include "core/data_reader.h"
#include "core/memory.h"
#include "devices/input.h"
#include "devices/movie.h"
#include "devices/scene_sounds.h"
#include "devices/sound.h"
#include "devices/sound_channels.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/cockpit/cockpit_slots.h"
#include "frontend/hud/gui_master.h"
#include "frontend/hud/hud_step.h"
#include "frontend/location.h"
#include "platform/window.h"
#include "render/display.h"
#include "render/effect_cache.h"
#include "render/texture_table.h"
#include "scene/body_cache.h"
#include "render/records/camera_records.h"
#include "scene/cut_files.h"
#include "scene/cut_keys.h"
#include "render/records/engine_records.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "scene/scene_small_ops.h"
#include "script/script_calls.h"
#include "script/timers.h"
#include "simulation/object_removal.h"
#include "simulation/simulation_services.h"
#include "simulation/universe_guard.h"
#include "universe/carried_objects.h"
#include "universe/missile_services.h"
#include "universe/object_effects.h"
#include "universe/object_references.h"
#include "universe/universe.h"

namespace {

void BindSimulationServices() {
  SimulationServices& s = gSimulationServices;
  s = DefaultSimulationServices();
  // The damage model and the motion pass reach the cockpit and the joystick through the
  // simulation's service table, as the simulation may not call the layers above it.
  s.cockpitSetPercentDisplay = CockpitSetPercentDisplay;
  s.cockpitShowsFromInside = [](const SpaceObject* object) {
    const CockpitRecord* cockpit = CockpitFindByRefObject(object);
    return cockpit && (cockpit->viewMode & 1) != 0;
  };
  s.forceFeedbackPlay = ForceFeedbackPlay;
  s.playSound = [](int32_t module, int32_t handle, int32_t soundId, int32_t volume) {
    return SFX_PlaySound(module, handle, soundId, volume);
  };
  s.alertWords = [] {
    return gGuiMaster ? AlertWords{&gGuiMaster->alertFlags, &gGuiMaster->alertPending} : AlertWords{};
  };
  // The ship the player flies keeps its turn rates: the steering sets them every frame, and the
  // order mode's damping would undo them.
  s.cockpitFollowedObject = []() -> const SpaceObject* {
    const CockpitRecord* cockpit = CockpitInControl();
    return cockpit ? cockpit->refObject.Get() : nullptr;
  };
  s.playerDesiredSpeedSet = [] {
    if (gInputState) gInputState->flags &= ~kInputThrottleLive;
  };
  // A turret fired without a target takes the target of the cockpit that views it, and the
  // player's cursor aims the shots of that turret.
  s.cockpitTurretTarget = CockpitTurretTarget;
  s.cockpitCursorTarget = CockpitCursorTarget;
  s.cockpitUnprojectCursor = CockpitUnprojectCursor;
  s.cockpitCursorPoint = CockpitCursorPoint;
  // The cockpit in control; the turrets keep no refresh request of their own, so its kept view
  // angles are left to the cockpit.
  s.currentCockpitView = [](TurretCockpitView* out) {
    CockpitRecord* cockpit = CockpitInControl();
    if (!cockpit) return false;
    *out = TurretCockpitView{cockpit->refObject.Get(), cockpit->cockpitNumber, cockpit->viewMode, cockpit->viewAngle,
                             cockpit->viewAngleTarget, nullptr};
    return true;
  };
  // The dock port search weighs ports in front of the player's view: the current cockpit's camera
  // is where the player looks from.
  s.currentCockpitViewer = [](FixedVector* position, FixedVector* forward) {
    CockpitRecord* cockpit = CockpitInControl();
    const CameraRecord* camera = cockpit ? CockpitCamera(cockpit) : nullptr;
    if (!camera) return false;
    const InstanceRecord& node = camera->instance;
    *position = node.world;
    *forward = {node.worldMatrix.m[2][0], node.worldMatrix.m[2][1], node.worldMatrix.m[2][2], 0};
    return true;
  };
}

// Object destruction and the universe's removals release references and resources through the
// simulation's walks; a missile launch raises the HUD's alert, and a launch taken back frees its
// missile the way a script's free does. The universe cannot call up to either.
void BindUniverseServices() {
  static const ObjectReferenceServices kObjectReferences = {
      .releaseReferences = ReleaseObjectReferences,
      .beginWholeUniverseFree = BeginWholeUniverseFree,
      .endWholeUniverseFree = EndWholeUniverseFree,
      .freeResources = FreeObjectResources,
  };
  SetObjectReferenceServices(&kObjectReferences);
  static const MissileLaunchServices kMissileLaunch = {
      .raiseMissileAlert = RaiseMissileAlert,
      .freeTakenBackMissile = FreeTakenBackMissile,
  };
  SetMissileLaunchServices(&kMissileLaunch);
}

// What the input devices use of the process: its active flag, the controller settings and the
// way out when the window is closed.
const InputHost kInputHost = {
    &gStartup.appActive, &gStartup.joystick, &gStartup.forceFeedbackGain, &gStartup.joystickDeadZone,
    [](int32_t code) { ShutdownAndExit(code); }, nullptr, &gStartup.joystickSensitivity,
};

// What the location module uses of the process: its end, the message pump and the clock step.
const LocationHost kLocationHost = {
    [](uint32_t code) { ShutdownAndExit(code); }, PumpMessages, UpdateFrameTimes,
};

// The scene engine's memory failures end the game like every other: the detail names what failed.
[[noreturn]] void EndForSceneFailure(uint32_t code, const char* detail) {
  gFailureDetail = ReplaceString(gFailureDetail, detail);
  ShutdownAndExit(code);
}

// Every movie of the module's list ends (its owner is told, and a told owner may release others),
// then the voice information goes.
void ReleaseScriptMovies() {
  RecordListCursor<MovieRecord> walk(&gMovieState->records);
  while (MovieRecord* movie = walk.Next()) MovieRelease(movie);
  MOV_FreeVoiceInfo();
}

// What a reset of the script systems reaches above the script engine.
const ScriptResetServices kScriptResetServices = {
    [] { return gScriptSound != nullptr; }, ResetScriptSounds,
    [] { return gEngine3D != nullptr; },    ResetEngine3D,
    [] { return gMovieState != nullptr; },  ReleaseScriptMovies,
};

// The process, the window and the devices above it.
void BindProcessHosts() {
  InputSetHost(&kInputHost);
  LocationSetHost(&kLocationHost);
  InstallSteeringHost();
  OsSetWindowProcedure(MainWindowDispatch);
}

// The floors below the scene engine and the script engine.
void BindEngineServices() {
  SetDataReaderDefaultSections(kBodySectionTable, kBodySectionCount);
  SetTimerFrameClock(UpdateFrameTimes);
  SetScriptResetServices(&kScriptResetServices);
  SetSceneFatalExit(EndForSceneFailure);
  // A cut loads, and a body is converted, inside many natives and engine steps, none of which
  // expects a script event: they keep the streams going and leave the ends to the frame's movie
  // update.
  SetCutLoadedHook(UpdateMovieStreams);
  SetBodyConvertedHook(UpdateMovieStreams);
  // Materials that show the player's logo take the picture chosen in the launcher.
  SetImportPictureSource(GetLogoPictureName);
  // Removed objects leave the cockpits' marks and views; the universe below cannot call up there.
  SetCockpitsForgetHook(CockpitsForgetObject);
  // The cockpits keep slot instances, and the tooltip's and the overlay's scenes and cameras; a
  // script may free any of them by handle, and the scene engine below cannot call up there.
  // A sector's scenes, likewise, leave the sector.
  SetFreedRecordListeners({CockpitsForgetInstance, [](const SceneRecord* scene) {
                             ObjectsForgetScene(scene);
                             CockpitsForgetScene(scene);
                           }});
}

// The scene engine's member sounds and listener, the universe's sounds at objects and the object
// effects' sounds play through the sound devices. The listener's usable flags are the scene's
// own and stay as they are.
void BindSoundHooks() {
  // By name, so a new hook cannot shift the others.
  gSceneSoundHooks.stopChannel = StopMemberSound;
  gSceneSoundHooks.playLooped = PlayMemberSoundLooped;
  gSceneSoundHooks.setParameters = SetMemberSoundParameters;
  gSceneSoundHooks.setPosition = SetMemberSoundPosition;
  gSceneSoundHooks.setVolume = SetMemberSoundVolume;
  gSceneSoundHooks.commit = CommitMemberSound;
  gListenerHooks.commit = CommitSoundListener;
  gListenerHooks.resetPlacement = ResetSoundListenerPlacement;
  static const ObjectSoundHooks kObjectSoundHooks = {PlaySoundAtInstance, SFX_FindSample};
  SetObjectSoundHooks(&kObjectSoundHooks);
  SetEffectSoundSink(PlayEffectSound);
}

// The display reports its window into the start-up block, where the dialogs bind input to it
// and the critical error message hides it.
void BindDisplayHooks() {
  DisplayWindowHooks hooks{};
  hooks.windowPlaced = [](OsWindow* window, const OsRect& client) {
    gStartup.mainWindow = window;
    gStartup.clientRect = client;
  };
  hooks.deviceCreated = [](int32_t depth) {
    gStartup.bitDepth = depth;
    gStartup.deviceWords[0] = gStartup.deviceWords[1] = 0;
  };
  hooks.windowOpening = [] { gStartup.appActive = 1; };
  SetDisplayWindowHooks(hooks);
}

}  // namespace

void BindGameServices() {
  SetSceneDrawNodeRelease(SceneReleaseRenderEntries);
  BindProcessHosts();
  BindEngineServices();
  BindUniverseServices();
  BindSimulationServices();
  BindSoundHooks();
  BindDisplayHooks();
}
