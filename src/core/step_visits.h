// The walks that step their members once a frame (the object update over a sector's objects, the
// cut step over the instances of the engine's lists) tell each member they step, as they step it,
// to one watcher. None in the game, where a visit costs the test of one pointer; the event-freeing
// check binds one to count each member's steps in a frame: a walk whose handlers free or move
// records must step each member once, never twice, and leave out none it reaches. Knows nothing
// of the members' kinds.
#pragma once

#include <cstdint>

enum class StepWalk : uint8_t { kObjectUpdate, kCutStep };

using StepVisitWatcher = void (*)(StepWalk walk, const void* member);
void SetStepVisitWatcher(StepVisitWatcher watcher);

extern StepVisitWatcher gStepVisitWatcher;
inline void NoteStepVisit(StepWalk walk, const void* member) {
  if (gStepVisitWatcher) gStepVisitWatcher(walk, member);
}
