// Fuzz target of the script events' raisers: the input is a schedule of frees, each four bytes
// (the event's number, 0xFF for any event, 0xFE for a free between frames; which time it is
// raised, or the frame; which free its handler makes, through which native: an object, a take, a
// cut, an instance, a job, a scene, a camera, a light, a cockpit, the effects or the bodies, the
// task that called the native whose event it is or that task's object, or a cut loaded again or a take started again under the same id; which of the live records of that
// kind), played through the game's own frames over the event-freeing game
// (tests/support/event_frees_world.h) while the player flies, fires, tracks, a take plays and the
// HUD runs (a byte after the last quadruple: odd the body viewer's start mode, 2 mod 4 a saved
// game's). A raiser that uses what its event freed is a sanitizer report, one that takes a record
// made again under the same id for the old one a trap; the game's teardown must free everything
// the run made.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "support/event_frees_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::World();
  const event_frees::RunResult result = event_frees::PlayRun(event_frees::PlanFromBytes(data, size));
  if (!result.error.empty() || !result.faults.empty()) __builtin_trap();
  return 0;
}
