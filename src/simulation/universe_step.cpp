// The universe frame step: the two passes over the top-level list that run the per-sector steps
// of every simulated sector. Called by the game loop once per unpaused frame. Does no simulation
// work itself and allocates nothing; the steps run under the universe guard, so objects scripts
// free meanwhile are released only after both passes.
#include "render/records/list_records.h"
#include "simulation/flight.h"
#include "simulation/object_update.h"
#include "simulation/sector_motion.h"
#include "simulation/simulation.h"
#include "simulation/universe_guard.h"
#include "simulation/universe_steps.h"
#include "universe/universe.h"
#include "universe/universe_frame.h"

namespace {

// A sector a script freed is never stepped: it has left the list, and the passes below ask again
// after each of its steps.
SectorObject* SimulatedSector(SpaceObject* object) {
  if (object->objClass != kClassSector || ObjectIsQueuedForFree(object)) return nullptr;
  SectorObject* sector = static_cast<SectorObject*>(object);
  return (sector->sectorFlags & kSectorFlagSkipped) ? nullptr : sector;
}

}  // namespace

SectorStepTable DefaultSectorSteps() {
  return SectorStepTable{UpdateSectorMotion, UpdateSectorObjects, UpdateSectorInstances, UpdateSectorFlight,
                         BreakObject};
}

SectorStepTable gSectorSteps = DefaultSectorSteps();

void StepUniverse() {
  UniverseBlock* universe = gUniverse;
  if (!universe) return;
  UniverseGuardScope guard;
  // The cursor keeps each pass in the top-level list whatever the steps' handlers free or move
  // there, and takes the next sector after the steps have run: a sector a handler makes, or puts
  // after the current one, is stepped in the same pass, and none twice.
  // A pass's walks over the sectors together step each object once: one a handler moves into a
  // sector walked later in the frame is stepped there only if it was not stepped already.
  if (universe->runState[1] != 0) {
    const ListPassScope updates(&gObjectUpdatePass);
    BeginObjectUpdateFrame();
    ObjectListCursor walk(&universe->objects);
    while (SpaceObject* o = walk.Next()) {
      SectorObject* sector = SimulatedSector(o);
      if (!sector) continue;
      // A handler in one step may free the sector: its later steps do not run.
      gSectorSteps.motion(sector);
      if (ObjectIsQueuedForFree(sector)) continue;
      gSectorSteps.objects(sector);
      if (ObjectIsQueuedForFree(sector)) continue;
      gSectorSteps.instances(sector);
    }
    // Once per frame, for all sectors together: a per-sector alarm would sound at every sector
    // that differs from the one before.
    EndObjectUpdateFrame();
  }
  const ListPassScope flights(&gFlightPass), breaks(&gBreakPass);
  ObjectListCursor walk(&universe->objects);
  while (SpaceObject* o = walk.Next()) {
    SectorObject* sector = SimulatedSector(o);
    if (!sector) continue;
    gSectorSteps.flight(sector);
    if (!ObjectIsQueuedForFree(sector)) gSectorSteps.breakAway(sector);
  }
}
