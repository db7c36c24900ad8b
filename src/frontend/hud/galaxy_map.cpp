// The galaxy map's build, refresh and clear, and the layout cut's path lookups the map natives
// share. Called by the INS_ map natives. The map's tables hold checked references to its models:
// anything the scripts, an engine reset or a load freed meanwhile (the scene, a model) is passed
// over, never freed again, and a record that took a freed model's handle or memory is never taken
// for it. Across the
// scripts' answers the build and the refresh keep only handles, so a scene, camera or cut freed by
// a script is never used. Every sector state, gate target and path id from the scripts or the grid
// is checked before it picks a body.
#include "frontend/hud/galaxy_map.h"

#include <cstdio>

#include "core/fixed_math.h"
#include "core/memory.h"
#include "core/record_ref.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/hud/gui_master.h"
#include "render/d3d_context.h"
#include "scene/body_cache.h"
#include "render/records/camera_records.h"
#include "scene/cut_files.h"
#include "render/records/engine_records.h"
#include "scene/cut_keys.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "render/records/instance_records.h"
#include "scene/instance_tree.h"
#include "scene/scene.h"
#include "scene/script_frees.h"
#include "render/records/scene_records.h"
#include "scene/takes_jobs.h"
#include "script/event_raise.h"
#include "script/value.h"
#include "universe/galaxy_grid.h"

namespace {

constexpr int32_t kMapColumns = kGalaxyRows;  // the map's x
constexpr int32_t kMapRows = kGalaxyColumns;  // the map's y
constexpr int32_t kSectors = kGalaxyCells;
constexpr int32_t kScriptObject = 150;
constexpr int32_t kResultKindInt = 1;
constexpr char kLookBodyPattern[] = "effects/menugfx/galaxy_map_sector_%d";
constexpr RaiseSite kBuildSectorState{
    "galaxy map build: GetMapSectorState",
    "the scene and layout cut kept; a map the scripts cleared or built anew meanwhile ends the build"};
constexpr RaiseSite kBuildGateState{
    "galaxy map build: GetMapGateState",
    "the scene and layout cut kept; a map cleared or built anew ends the build; the gate read from the grid after"};
constexpr RaiseSite kRefreshSectorState{
    "galaxy map refresh: GetMapSectorState",
    "the scene and layout cut kept; a map cleared or built anew ends the refresh; model and camera taken after"};
constexpr RaiseSite kSectorNameNotice{"galaxy map refresh: WriteGalaxyMapSectorName",
                                      "the scene and layout cut kept; a map cleared or built anew ends the refresh"};

struct MapTables {
  RecordRef<InstanceRecord> sectors[kSectors];
  RecordRef<InstanceRecord> second[kSectors];
  RecordRef<InstanceRecord> gates[kSectors][kGalaxyMapGates];
  RecordRef<SceneRecord> scene;  // the scene the map was built in
  bool built;
  bool madeModels;  // the build made at least one model
  // Counts the times the tables were forgotten. A script answer may clear the map, or build it
  // anew, in the middle of a build or refresh: the one that asked then finds another map in the
  // tables and stops, leaving what the scripts made.
  uint32_t generation;
};
MapTables gMap{};

// A model of the map, or null when it went: freed (with its scene, by a reset or a load), or freed
// by a script in this stretch, whose free only waits for the stretch's end to give back its memory.
InstanceRecord* LiveModel(const RecordRef<InstanceRecord>& model) {
  InstanceRecord* instance = model.Get();
  return instance && !InstIsFreeQueued(instance) ? instance : nullptr;
}

// The scene the map was built in went: a script freed it (its free may still be queued), or a
// reset freed every scene.
bool MapSceneGone() {
  SceneRecord* scene = gMap.scene.Get();
  return !scene || SceneIsFreeQueued(scene);
}

void ForgetMap() {
  for (int32_t s = 0; s < kSectors; ++s) {
    gMap.sectors[s].Clear();
    gMap.second[s].Clear();
    for (RecordRef<InstanceRecord>& gate : gMap.gates[s]) gate.Clear();
  }
  gMap.scene.Clear();
  gMap.built = false;
  gMap.madeModels = false;
  ++gMap.generation;
}

bool AnyModelLeft() {
  for (int32_t s = 0; s < kSectors; ++s) {
    if (LiveModel(gMap.sectors[s]) || LiveModel(gMap.second[s])) return true;
    for (const RecordRef<InstanceRecord>& gate : gMap.gates[s])
      if (LiveModel(gate)) return true;
  }
  return false;
}

int32_t Sector(int32_t x, int32_t y) { return x * kMapRows + y; }
bool OnGrid(int32_t x, int32_t y) { return x >= 0 && x < kMapColumns && y >= 0 && y < kMapRows; }

// The map's questions and announcements, through gGalaxyMapScripts when a test points it elsewhere.
int32_t AskSectorState(EventRaise& raise, int32_t x, int32_t y) {
  if (!gGalaxyMapScripts.sectorState) {
    const int32_t args[] = {x, y};
    return AskMapScripts(raise, "GetMapSectorState", 2, args);
  }
  int32_t state = 0;
  raise.Raise([&] { state = gGalaxyMapScripts.sectorState(x, y); });
  return state;
}
int32_t AskGateState(EventRaise& raise, int32_t x, int32_t y, int32_t gate) {
  if (!gGalaxyMapScripts.gateState) {
    const int32_t args[] = {x, y, gate};
    return AskMapScripts(raise, "GetMapGateState", 3, args);
  }
  int32_t state = 0;
  raise.Raise([&] { state = gGalaxyMapScripts.gateState(x, y, gate); });
  return state;
}
void TellSectorName(EventRaise& raise, int32_t x, int32_t y, int32_t screenX, int32_t screenY) {
  if (gGalaxyMapScripts.writeSectorName)
    raise.Raise([&] { gGalaxyMapScripts.writeSectorName(x, y, screenX, screenY); });
  else
    raise.Call(gCockpitModule, 0, kScriptObject, "WriteGalaxyMapSectorName", kResultKindInt, {x, y, screenX, screenY});
}

int32_t LookBody(int32_t look) {
  char name[64];
  std::snprintf(name, sizeof name, kLookBodyPattern, look);
  return B3D_GetBodyID(name);
}

// A new map instance of the body, named, playing path `number` and a root of the scene; null
// when none could be made.
InstanceRecord* MakeMapInstance(SceneRecord* scene, CutRecord* cut, int32_t number, int32_t body, const char* name) {
  InstanceRecord* instance = B3D_InstAlloc();
  if (!instance) return nullptr;
  gMap.madeModels = true;
  instance->flags |= kGalaxyMapInstanceFlag;
  B3D_InstSetBody(instance, body);
  FreeString(instance->name);
  instance->name = DuplicateString(name);
  StartInstancePath(instance, cut, number);
  AddInstanceToScene(instance, scene);
  return instance;
}

// What the build and the refresh work on across the scripts' answers: any query or announcement
// may free the scene or the layout cut (or load the cut again under its handle), so every raise
// names both and the map goes on only while its answer keeps them. It may also clear the map or
// build it anew (INS_ClearGalaxyMap, INS_BuildGalaxyMap from the handler): the tables are then
// another map's, which this one must not write over.
struct MapHold {
  SceneRecord* scene;
  CutRecord* cut;
  uint32_t generation;  // the map's, when the build or refresh began
};

bool SameMap(const MapHold& hold) { return gMap.generation == hold.generation; }

enum class SectorBuilt {
  kDone,
  kHoldGone,    // a script answer freed the scene or the cut: the build cannot go on
  kMapChanged,  // a script answer cleared the map or built it anew: this build is over
};

SectorBuilt AfterAnswer(const EventRaise& raise, const MapHold& hold) {
  if (!raise.AllKept()) return SectorBuilt::kHoldGone;
  return SameMap(hold) ? SectorBuilt::kDone : SectorBuilt::kMapChanged;
}

SectorBuilt BuildSector(const MapHold& hold, int32_t x, int32_t y) {
  const int32_t sector = Sector(x, y);
  gMap.second[sector].Clear();
  EventRaise ask(kBuildSectorState, {hold.scene, hold.cut});
  const int32_t state = AskSectorState(ask, x, y);
  if (const SectorBuilt after = AfterAnswer(ask, hold); after != SectorBuilt::kDone) return after;
  if (!state) return SectorBuilt::kDone;
  char name[64];
  int32_t number = -1;
  if (FindCutPath(hold.cut, GalaxySectorPathId(x, y), &number)) {
    std::snprintf(name, sizeof name, "Sector %d-%d", x, y);
    gMap.sectors[sector] = MakeMapInstance(hold.scene, hold.cut, number, LookBody(0), name);
  }
  for (int32_t d = 0; d < kGalaxyMapGates && gGalaxyGrid; ++d) {
    EventRaise gateAsk(kBuildGateState, {hold.scene, hold.cut});
    const int32_t shown = AskGateState(gateAsk, x, y, d);
    if (const SectorBuilt after = AfterAnswer(gateAsk, hold); after != SectorBuilt::kDone) return after;
    if (!shown || !gGalaxyGrid) continue;
    const GalaxyGate& gate = gGalaxyGrid->cells[sector].gates[d];
    if (gate.toSlot < 0) continue;
    const int32_t tx = static_cast<int8_t>(gate.toRow), ty = static_cast<int8_t>(gate.toColumn);
    if (!FindCutPath(hold.cut, GalaxyGatePathId(x, y, tx, ty), &number)) continue;
    std::snprintf(name, sizeof name, "Connect %d-%d -> %d-%d", x, y, tx, ty);
    gMap.gates[sector][d] = MakeMapInstance(hold.scene, hold.cut, number, kGalaxyMapGateBody, name);
  }
  return SectorBuilt::kDone;
}

// Half the camera's viewport in pixels of the display.
void HalfViewport(const CameraRecord* camera, int64_t* halfWidth, int64_t* halfHeight) {
  const DisplayModeRecord* mode = gEngine3D ? gEngine3D->screenMode : nullptr;
  const int64_t width = mode ? mode->width : 0, height = mode ? mode->height : 0;
  *halfWidth = ((int64_t{camera->viewRight} - camera->viewLeft) * width >> 16) / 2;
  *halfHeight = ((int64_t{camera->viewBottom} - camera->viewTop) * height >> 16) / 2;
}

// The screen point of a map point seen by the camera; false when it lies outside the camera's
// view cone.
bool ProjectMapPoint(const CameraRecord* camera, const FixedVector& point, int32_t* screenX, int32_t* screenY) {
  FixedVector eye{}, offset{}, local{};
  FixedMatrix frame{};
  GetInstanceAbsPos(&camera->instance, &eye);
  GetInstanceAbsMatrix(&camera->instance, &frame);
  SubVector(&offset, &eye, &point);
  MatrixTransposeMulVector(&local, &frame, &offset);
  // The camera's field of view zooms: a half angle whose tangent is t (1 at the new camera's 90
  // degrees) divides the view-space x and y by t, as the renderer's projection does, so a label
  // stands where its sector is drawn.
  int64_t sine = 1, cosine = 1;
  if (camera->fieldOfView != 0) {
    const uint32_t half = (camera->fieldOfView / 2) & 0xFFFF;
    sine = TableSine(half);
    cosine = TableCosine(half);
    if (sine <= 0 || cosine <= 0) sine = cosine = 1;
  }
  const int64_t lx = int64_t{local.x} * cosine, ly = int64_t{local.y} * cosine, lz = int64_t{local.z} * sine;
  if ((lx < 0 ? -lx : lx) >= lz || (ly < 0 ? -ly : ly) >= lz) return false;
  int64_t halfWidth = 0, halfHeight = 0;
  HalfViewport(camera, &halfWidth, &halfHeight);
  // Inside the cone |x| and |y| are below z, so the screen point stays within the viewport.
  *screenX = static_cast<int32_t>(halfWidth + lx * halfWidth / lz);
  *screenY = static_cast<int32_t>(halfHeight - ly * halfHeight / lz);
  return true;
}

const CameraRecord* FirstCamera(SceneRecord* scene) {
  ListNode* first = ListFirst(&scene->cameras);
  return first ? ListRecord<CameraRecord>(first) : nullptr;
}

// Announces the sector's label when its point lies inside the camera's view cone. False when the
// announcement's handler freed the scene or the cut, or cleared or rebuilt the map.
bool AnnounceLabel(const MapHold& hold, const CameraRecord* camera, InstanceRecord* model, int32_t x, int32_t y) {
  FixedVector point{};
  if (!PathMapPosition(FindCutPath(hold.cut, GalaxyLabelPathId(x, y)), &point)) GetInstanceAbsPos(model, &point);
  int32_t screenX = 0, screenY = 0;
  if (!ProjectMapPoint(camera, point, &screenX, &screenY)) return true;
  EventRaise tell(kSectorNameNotice, {hold.scene, hold.cut});
  TellSectorName(tell, x, y, screenX, screenY);
  return tell.AllKept() && SameMap(hold);
}

void Refresh(const MapHold& hold) {
  for (int32_t x = 0; x < kMapColumns; ++x) {
    for (int32_t y = 0; y < kMapRows; ++y) {
      if (!GalaxyMapSectorModel(x, y)) continue;
      EventRaise ask(kRefreshSectorState, {hold.scene, hold.cut});
      const int32_t state = AskSectorState(ask, x, y);
      // A map the answer cleared, or built anew (refreshed by that build), is refreshed no further.
      if (!ask.AllKept() || !SameMap(hold)) return;
      // The model and the camera are taken anew after the script's answer.
      InstanceRecord* model = GalaxyMapSectorModel(x, y);
      if (!model) continue;
      // A state without a look leaves the model as it is, as state 0 does.
      if (state >= 1 && state <= kGalaxyMapLooks) B3D_InstSetBody(model, LookBody(state - 1));
      if (const CameraRecord* camera = FirstCamera(hold.scene); camera && !AnnounceLabel(hold, camera, model, x, y))
        return;
    }
  }
}

// A clear the scripts ask for (INS_ClearGalaxyMap, or a build they cut short) while a stretch of
// deferred frees runs frees the models as a script's instance free does: code standing on one in
// the map's scene reads it whole until the stretch ends.
void FreeModel(RecordRef<InstanceRecord>* model) {
  if (InstanceRecord* instance = LiveModel(*model)) ScriptFreeInstance(instance);
  model->Clear();
}

}  // namespace

GalaxyMapScripts gGalaxyMapScripts{};

const PathRecord* FindCutPath(const CutRecord* cut, int32_t id, int32_t* number) {
  if (number) *number = -1;
  if (!cut || !cut->paths) return nullptr;
  for (int32_t n = 0; n < cut->pathCount; ++n) {
    if (cut->paths[n].serial != id) continue;
    if (number) *number = n;
    return &cut->paths[n];
  }
  return nullptr;
}

bool PathMapPosition(const PathRecord* path, FixedVector* out) {
  if (!path || path->positions.count <= 0 || !path->positions.keys) return false;
  *out = path->positions.keys[0].position;
  return true;
}

int32_t AskMapScripts(EventRaise& raise, const char* name, int32_t argCount, const int32_t* args) {
  if (!gGuiMaster) return 0;
  const uint32_t raised = raise.RaiseCount();
  switch (argCount) {
    case 2: raise.Call(gCockpitModule, 0, kScriptObject, name, kResultKindInt, {args[0], args[1]}); break;
    case 3: raise.Call(gCockpitModule, 0, kScriptObject, name, kResultKindInt, {args[0], args[1], args[2]}); break;
    default: return 0;
  }
  // A question refused for a gone scene or cut has no answer.
  if (raise.RaiseCount() == raised || !gGuiMaster) return 0;
  const ScriptValue& answer = gGuiMaster->moduleResult;
  return answer.type == kValueInt ? answer.i : 0;
}

bool BuildGalaxyMap(SceneRecord* scene) {
  if (!scene) return false;
  CutRecord* cut = J3D_LoadCut(kGalaxyMapCut);
  if (!cut) return false;
  if (!GalaxyMapBuilt()) {
    // What is left of a map whose scene went (models a script moved elsewhere) goes first.
    ClearGalaxyMap();
    const MapHold hold{scene, cut, gMap.generation};
    for (int32_t x = 0; x < kMapColumns; ++x) {
      for (int32_t y = 0; y < kMapRows; ++y) {
        const SectorBuilt built = BuildSector(hold, x, y);
        if (built == SectorBuilt::kDone) continue;
        // The scripts took the scene or the cut away in the middle: nothing half built stays. A
        // map they cleared or built themselves meanwhile is theirs: it stays as they left it.
        if (built == SectorBuilt::kHoldGone && SameMap(hold)) ClearGalaxyMap();
        return false;
      }
    }
    gMap.built = true;
    gMap.scene = scene;
  }
  Refresh(MapHold{scene, cut, gMap.generation});
  return true;
}

void ClearGalaxyMap() {
  for (int32_t s = 0; s < kSectors; ++s) {
    FreeModel(&gMap.sectors[s]);
    FreeModel(&gMap.second[s]);
    for (RecordRef<InstanceRecord>& gate : gMap.gates[s]) FreeModel(&gate);
  }
  ForgetMap();
}

// The map is there while one of its models is: an engine reset or a load frees them all behind
// its back (and may give their handles to other records), a script may free them or the map's
// scene, and then the next build makes the map anew, in the same frame too. A map whose build made
// no model at all stays built, as its sectors had no state, while the scene it was built in is
// there: a reset frees that scene, and the next story's build starts afresh.
bool GalaxyMapBuilt() {
  if (!gMap.built) return false;
  // Models a script moved out of the scene are the map's still: the next build clears them.
  if (MapSceneGone()) return false;
  if (!gMap.madeModels || AnyModelLeft()) return true;
  ForgetMap();
  return false;
}

bool GalaxyMapFindSector(SceneRecord* scene, int32_t screenX, int32_t screenY, int32_t* x, int32_t* y) {
  const CameraRecord* camera = scene && GalaxyMapBuilt() ? FirstCamera(scene) : nullptr;
  if (!camera) return false;
  int64_t best = int64_t{kGalaxyMapPickRadius} * kGalaxyMapPickRadius + 1;
  for (int32_t column = 0; column < kMapColumns; ++column) {
    for (int32_t row = 0; row < kMapRows; ++row) {
      InstanceRecord* model = GalaxyMapSectorModel(column, row);
      FixedVector at{};
      int32_t sx = 0, sy = 0;
      if (!model) continue;
      GetInstanceAbsPos(model, &at);
      if (!ProjectMapPoint(camera, at, &sx, &sy)) continue;
      const int64_t dx = int64_t{sx} - screenX, dy = int64_t{sy} - screenY;
      // The first of equally near sectors is kept.
      if (dx * dx + dy * dy < best) {
        best = dx * dx + dy * dy;
        *x = column;
        *y = row;
      }
    }
  }
  return best <= int64_t{kGalaxyMapPickRadius} * kGalaxyMapPickRadius;
}

InstanceRecord* GalaxyMapSectorModel(int32_t x, int32_t y) {
  return OnGrid(x, y) ? LiveModel(gMap.sectors[Sector(x, y)]) : nullptr;
}

InstanceRecord* GalaxyMapGateModel(int32_t x, int32_t y, int32_t gate) {
  if (!OnGrid(x, y) || gate < 0 || gate >= kGalaxyMapGates) return nullptr;
  return LiveModel(gMap.gates[Sector(x, y)][gate]);
}
