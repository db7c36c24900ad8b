// A small game for checking that nothing a script event frees is used by its raiser afterwards:
// the game's own frame (RunGameLoop with the services BindGameServices binds; only the ones that
// need a device, a file or a loading screen do nothing) over a universe of one sector with a
// scene, the player's ship, two other ships and a station, a cockpit with its HUD that the story
// builds through the INS_ natives, and an assembled story with a handler for every script event
// the engine raises, on every object that events name (the game's class 150, the global object,
// the objects' own script class and the fixed classes some events go to). Every handler first asks
// the chaos module (EC_) what to free now and frees it through the game's own natives
// (SA_FreeObject, INS_CockpitFree, B3D_SceneFree, B3D_CameraFree): the object the event names, the
// player's ship, the cockpit, the scene or the camera. The schedule says which event frees what.
// A run records every event that reached the story, by name, so a check can see which raisers it
// visited. Used by the event-freeing test and its fuzz target; needs no test framework.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace event_frees {

// What a handler frees.
enum class Free : uint8_t { kNothing = 0, kNamedObject, kPlayerShip, kCockpit, kScene, kCamera, kCount };
const char* FreeName(Free what);

// One event the engine raises, the number of its arguments and the engine function that raises it.
struct EventRow {
  const char* name;
  int32_t params;
  const char* raiser;
};
// Every named script event of the engine, in a fixed order; an event's number is its row.
const std::vector<EventRow>& Events();
int32_t EventNumber(const std::string& name);

// One free: at the `occurrence`-th raise (0: the first) of the event `event`, or of all events
// together when `event` is -1, the handler frees `what`.
struct ScheduledFree {
  int32_t event;
  uint32_t occurrence;
  Free what;
};

// What drives the game during a run, frame by frame: the keys held, the galaxy map, the tracking
// native, the missile and fire commands, the ships' collisions and kills. Every step happens
// through the engine function that calls it in the running game.
struct RunPlan {
  uint32_t frames = 24;
  // The body viewer's start mode (1, on sub-mode 104): its input events ("Input",
  // "InputMouseDelta", "MouseInput") stand in for the frame's input step.
  bool viewer = false;
  std::vector<ScheduledFree> frees;
};

struct RunResult {
  // Every event that reached the story, with how often.
  std::vector<std::pair<std::string, uint32_t>> reached;
  // The events that named an object at some raise (their receiver's or their first argument).
  std::vector<std::string> naming;
  // The frees the handlers made (event name and what).
  std::vector<std::string> freed;
  std::string error;  // empty when the run could be set up and played
};

// Plays one run in this process: builds the world, plays the frames, tears everything down. A run
// whose handler freed something ends three frames later.
RunResult PlayRun(const RunPlan& plan);

// A plan made from fuzz input bytes (any bytes): triples of (event, occurrence, what) bytes; an
// odd byte left over after them plays the body viewer's start mode.
RunPlan PlanFromBytes(const uint8_t* data, size_t size);

}  // namespace event_frees
