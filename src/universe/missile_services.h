// What a missile launch asks of the layers above the universe: the player's incoming-missile alert
// (the HUD's RaiseMissileAlert) and the free of a missile whose launch was taken back (the
// script's free, FreeTakenBackMissile). The launch may not call up there, so the game binds them
// here in its one wiring (app/game_wiring.cpp); the missile launch calls them.
#pragma once

struct SpaceObject;

struct MissileLaunchServices {
  // Tells the player's cockpit that a missile was launched.
  void (*raiseMissileAlert)(SpaceObject* missile);
  // Frees a missile whose launch was taken back once scripts could reach it.
  void (*freeTakenBackMissile)(SpaceObject* missile);
};
// A null table, or a null entry, leaves the operation to its default: no alert is raised, and a
// missile taken back is only removed (marked and released, as ObjRemove does) and goes with the
// frame's other removed objects.
void SetMissileLaunchServices(const MissileLaunchServices* services);
const MissileLaunchServices& GetMissileLaunchServices();
