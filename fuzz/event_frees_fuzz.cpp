// Fuzz target of the script events' raisers: the input is a schedule of frees, each three bytes
// (the event's number, 0xFF for any event; which time it is raised; what its handler frees: the
// object it names, the player's ship, the cockpit, the scene or the camera), played through the
// game's own frames over the event-freeing game (tests/support/event_frees_world.h) while the
// player flies, fires, tracks and the HUD runs (an odd byte after the last triple: in the body
// viewer's start mode). A raiser that uses what its event freed is a sanitizer report; the game's
// teardown must free everything the run made.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "support/event_frees_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::World();
  const event_frees::RunResult result = event_frees::PlayRun(event_frees::PlanFromBytes(data, size));
  if (!result.error.empty()) __builtin_trap();
  return 0;
}
