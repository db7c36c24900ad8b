// The flight's take cut (see demo_engine_files.h): one path of a plain instance, no body, standing
// at the take's origin for 400 ms, with one note halfway that tells the script owning the take
// something happens in the scene.
#include "engine_types/demo_engine_files.h"

namespace typetool {

namespace {

constexpr int32_t kEventCutLength = 400;  // ms
constexpr int32_t kEventNoteTime = 200;   // ms

}  // namespace

CutContent DemoEventCut() {
  CutContent cut;
  cut.version = 6;
  // Body -1: the take makes a plain instance for the path, its own, so the sector's script hears
  // its notes.
  CutPathPlan path;
  path.serial = 1;
  path.body = "-1";
  path.name = "marker";
  path.notes = {{kEventNoteTime, "event beacon lit"}};
  path.blockKind = 1;
  path.blocks = {{{0, 0, 0, {0, 0, 0}, kEventCutLength}, {0, 0, 0, {0, 0, 0}, 0}}};
  cut.paths = {path};
  return cut;
}

}  // namespace typetool
