// The sector stretch's decoupling cut (see demo_engine_files.h): a ship breaks up into two ships
// of the demo's type, found by the body the ship type searches by. Neither path moves, so the
// break-up places the ships where the paths start: the first path (path word 1) makes the main
// ship, the second one a ship held beside it until it breaks away.
#include "engine_types/demo_engine_files.h"

namespace typetool {

namespace {

// The ship type's search body (its second body in the class file).
constexpr const char* kDecoupleShipBody = "v\\00020";
constexpr uint32_t kMainEntry = 1;
// The attached ship's break-away comes (word + 100) * 100 ms after the break-up: 10 s.
constexpr int32_t kBreakAwayWord = 0;

CutPathPlan StaticShipPath(int32_t serial, uint32_t mask, const char* name, CutKey at) {
  CutPathPlan path = StillPath(serial, kDecoupleShipBody, name, at);
  path.mask = mask;
  path.f = kBreakAwayWord;
  return path;
}

}  // namespace

CutContent DemoDecoupleCut() {
  CutContent cut;
  cut.version = 6;
  cut.paths = {StaticShipPath(1, kMainEntry, "main", {0, 0, 0, {0, 0, 0}, 0}),
               StaticShipPath(2, 0, "wing", {600, 0, 0, {0, 0, 0}, 0})};
  return cut;
}

}  // namespace typetool
