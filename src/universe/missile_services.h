// What a missile launch asks of the layers that own the ships' guns, the player's alerts and the
// script's frees: the nearest gun position of a target to aim at, the player's incoming-missile
// alert, and the free of a missile whose launch was taken back. The missile launch calls them.
#pragma once

#include "core/fixed_math.h"

struct SpaceObject;

// The world position of the target ship's gun nearest to `from`, else (no gun node, or no ship)
// the target's own place; false when the target has no instance.
bool FindNearestGunPosition(const SpaceObject* target, const FixedVector* from, FixedVector* out);
// Tells the player's cockpit that a missile was launched.
void RaiseMissileAlert(SpaceObject* missile);
// Frees a missile whose launch was taken back once scripts could reach it, as a script's free
// does: gone at once for every search, step and script; its memory waits for the stretch's end.
void FreeTakenBackMissile(SpaceObject* missile);
