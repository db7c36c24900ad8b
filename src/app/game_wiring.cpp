// Fills the service tables, hooks and sinks of the lower floors with the game's own operations,
// in one place, so that a service the game forgets cannot hide behind a test that binds it by
// hand. Called by GameMain before its first start-up step and by the tests' worlds; every
// operation bound here checks for its subsystem, so binding before the subsystems exist is safe.
#include "app/game_wiring.h"

#include "devices/input.h"
#include "devices/sound_channels.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/hud/gui_master.h"
#include "scene/camera_records.h"
#include "scene/scene.h"
#include "simulation/simulation_services.h"
#include "universe/universe.h"

namespace {

// The cockpit the player controls, or null while there is none.
CockpitRecord* ActiveControlCockpit() {
  return gGuiMaster ? CockpitFromHandle(gGuiMaster, gGuiMaster->activeControlCockpit) : nullptr;
}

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
    const CockpitRecord* cockpit = ActiveControlCockpit();
    return cockpit ? cockpit->refObject : nullptr;
  };
  s.playerDesiredSpeedSet = [] {
    if (gInputState) gInputState->flags &= ~kInputThrottleLive;
  };
  // The cockpit in control; the turrets keep no refresh request of their own, so its kept view
  // angles are left to the cockpit.
  s.currentCockpitView = [](TurretCockpitView* out) {
    CockpitRecord* cockpit = ActiveControlCockpit();
    if (!cockpit) return false;
    *out = TurretCockpitView{cockpit->refObject, cockpit->cockpitNumber, cockpit->viewMode, cockpit->viewAngle,
                             cockpit->viewAngleTarget, nullptr};
    return true;
  };
  // The dock port search weighs ports in front of the player's view: the current cockpit's camera
  // is where the player looks from.
  s.currentCockpitViewer = [](FixedVector* position, FixedVector* forward) {
    CockpitRecord* cockpit = ActiveControlCockpit();
    if (!cockpit || !cockpit->camera) return false;
    const InstanceRecord& node = cockpit->camera->instance;
    *position = node.world;
    *forward = {node.worldMatrix.m[2][0], node.worldMatrix.m[2][1], node.worldMatrix.m[2][2], 0};
    return true;
  };
}

}  // namespace

void BindGameServices() {
  BindSimulationServices();
}
