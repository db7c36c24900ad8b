// The steering host: the GUI master's active control cockpit as the steering reads and writes it,
// and "TranslateKey", "Input" and "CheckEquipment" raised on the game's own module with their
// answer taken from the game state's result slot. Installed by WinMain; never raises anything
// itself outside those calls.
#include "app/steering_host.h"

#include "app/input_logo_version.h"
#include "devices/steering.h"
#include "frontend/cockpit/cockpit.h"
#include "universe/universe.h"

namespace {

bool ActiveControlCockpit(SteeringCockpit* out) {
  CockpitRecord* cockpit = CockpitInControl();
  if (!cockpit) return false;
  out->record = cockpit;
  out->cockpitNumber = cockpit->cockpitNumber;
  out->viewMode = cockpit->viewMode;
  out->camera = CockpitCamera(cockpit);
  out->trackObject = cockpit->trackObject.Get();
  out->viewAngle = cockpit->viewAngle;
  out->viewAngleSpeed = cockpit->viewAngleSpeed;
  out->viewAngleTarget = cockpit->viewAngleTarget;
  out->viewLocked = &cockpit->viewLocked;
  const SpaceObject* ship = CockpitPlayerShip(cockpit);
  out->shipId = ship ? ship->id : 0;
  return true;
}

const SteeringHost kSteeringHost = {ActiveControlCockpit, RaiseGameEvent, nullptr};

}  // namespace

void InstallSteeringHost() { SteeringSetHost(&kSteeringHost); }
