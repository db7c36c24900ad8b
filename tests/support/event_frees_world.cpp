// The event-freeing game: see event_frees_world.h.
#include "support/event_frees_world.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <memory>

#include "app/app_natives.h"
#include "app/game_loop.h"
#include "app/game_services.h"
#include "app/game_state.h"
#include "app/game_wiring.h"
#include "asm/assembler.h"
#include "core/clock.h"
#include "core/fixed_math.h"
#include "core/hash_table.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "devices/input.h"
#include "devices/input_translate.h"
#include "devices/steering.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/hud/galaxy_map.h"
#include "frontend/hud/gui_master.h"
#include "render/d3d_context.h"
#include "scene/cut_records.h"
#include "render/records/camera_records.h"
#include "scene/engine_dispatch.h"
#include "render/records/engine_records.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "script/containers.h"
#include "script/engine.h"
#include "script/loader.h"
#include "script/script_calls.h"
#include "script/tasks.h"
#include "simulation/object_operations.h"
#include "simulation/order_modes.h"
#include "simulation/object_removal.h"
#include "simulation/simulation.h"
#include "simulation/simulation_services.h"
#include "support/engine_fixture.h"
#include "universe/object_classes.h"
#include "universe/object_detail.h"
#include "universe/object_lifecycle.h"
#include "universe/object_queries.h"
#include "universe/type_access.h"
#include "universe/galaxy_grid.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

namespace event_frees {

namespace {

// Classes of the story: the game's own (the start sub-mode), the objects' script class, and the
// fixed classes some events are raised on.
constexpr int32_t kGameClass = 150;
constexpr int32_t kObjectClass = 160;
constexpr int32_t kFixedClasses[] = {104, 311, 702, 3003, 4299};
constexpr int32_t kViewerClass = 104;
constexpr uint32_t kHearsContacts = 1u << 18;
constexpr uint32_t kNoteCut = 7001;
// Far enough that nothing there touches the ships or heats them, near enough for the pair walk.
constexpr int32_t kFarOff = 50000000;
constexpr uint16_t kHoldingRockSubtype = 9;

// The chaos module's natives.
const char* const kChaosNames[] = {"EC_Pick", "EC_Answer", "EC_Handle", "EC_Log", nullptr};

// Handles the story asks for (EC_Handle).
enum Handle : int32_t {
  kHandleNamedObject = 1,
  kHandlePlayerShip = 2,
  kHandleCockpit = 3,
  kHandleScene = 4,
  kHandleCamera = 5,
  kHandleSector = 6,
  kHandleSectorScene = 7,
  kHandleTarget = 8,
};

}  // namespace

const char* FreeName(Free what) {
  switch (what) {
    case Free::kNothing: return "nothing";
    case Free::kNamedObject: return "the named object";
    case Free::kPlayerShip: return "the player's ship";
    case Free::kCockpit: return "the cockpit";
    case Free::kScene: return "the scene";
    case Free::kCamera: return "the camera";
    default: return "?";
  }
}

const std::vector<EventRow>& Events() {
  static const std::vector<EventRow> kRows = {
      {"_Init", 1, "StartUp / LocationStart"},
      {"Restart", 1, "RunGameLoop"},
      {"Init", 1, "PrepareGame"},
      {"Run", 1, "PrepareGame"},
      {"InputMouseDelta", 2, "TranslateInput; RaiseModeOneInput"},
      {"Input", 1, "ProcessFrameInput (RaiseInputEvent); TranslateKeys (RaiseInput); RaiseModeOneInput"},
      {"MouseInput", 3, "RaiseModeOneInput"},
      {"BeforeSave", 0, "HandleSaveRequest"},
      {"SaveFinished2", 1, "HandleSaveRequest"},
      {"SaveFinished", 1, "HandleSaveRequest"},
      {"Stop", 0, "Teardown"},
      {"CheckEquipment", 1, "SteeringSpeedActions"},
      {"TranslateKey", 1, "TranslateKeys"},
      {"SetAutopilot", 2, "SteersManually"},
      {"InputAction", 1, "RunSteeringPass"},
      {"StopFastForward", 0, "SteeringIntegrate"},
      {"MovieNotify", 1, "music end"},
      {"CutEvent", 2, "StepPlayedPath (RaiseFrameEvents, PerformNotes)"},
      {"MakeBreak", 0, "BreakAway (BreakObject, the universe step)"},
      {"CreateWreck", 0, "RaiseCreateWreck"},
      {"CreateDebris", 0, "RaiseCreateDebris"},
      {"CreateDecoupleMissile", 1, "object decoupling"},
      {"CreateDecoupleShip", 6, "object decoupling"},
      {"DetailSwitch", 1, "object detail"},
      {"SelfDestruct", 2, "TellDependants (ReleaseObjectReferences); object detail"},
      {"MissileLaunched", 1, "ObjLaunchMissile (SA_ShootMissileOnObject)"},
      {"MissileAlert", 2, "ObjLaunchMissile (SA_ShootMissileOnObject)"},
      {"GetScannerRange", 0, "CockpitScannerPass; missile launch"},
      {"CreateFactory", 6, "RaiseSceneEvent"},
      {"CreateRacingSpecial", 6, "scene objects"},
      {"SetTractorTarget", 1, "ReleaseTractorBeam (PullTractorHolder, UpdateSectorObjects)"},
      {"GetTurretFiringMask", 1, "ComputeTurretAim (FindAim, FireWeapons)"},
      {"GetAmmunitionCountReload", 2, "AmmunitionAllows (FireWeapons, SA_FireOnObject)"},
      {"UseAmmunition", 3, "CreateShot (FireWeapons, SA_FireOnObject)"},
      {"CreateRock", 1, "CreateRockIfHeld (Contact, UpdateSectorMotion); damage"},
      {"KilledBy", 3, "Destroy (UpdateSectorMotion); damage"},
      {"AttackedBy", 2, "Ram (UpdateSectorMotion)"},
      {"MakeDamage", 2, "Ram (UpdateSectorMotion)"},
      {"CatchWare", 1, "Contact (UpdateSectorMotion)"},
      {"CanWarp", 1, "Docking (UpdateSectorMotion)"},
      {"CanLand", 1, "sector pass"},
      {"CollisionWarn", 0, "sector pass"},
      {"NotifyDockingAbort", 1, "StopObject (SA_StopObject); RunPlayerLand (the order step)"},
      {"NotifySelfDestruct", 1, "UpdateMissile (UpdateSectorObjects)"},
      {"NotifyPlanetCollision", 0, "PlanetCase (UpdateSectorMotion)"},
      {"GetMissionOfferArray", 0, "CockpitQueryMissionOffers"},
      {"__requestDockPort", 4, "DockPortFor (CockpitScannerPass)"},
      {"SetKnown", 1, "CockpitScannerPass (HudSetKnown)"},
      {"GetMapSectorVisibility", 2, "GalaxyMapNextSector (INS_GetGalaxyMapNextSector)"},
      {"GetMapSectorState", 2, "BuildGalaxyMap (INS_BuildGalaxyMap)"},
      {"GetMapGateState", 3, "BuildGalaxyMap (INS_BuildGalaxyMap)"},
      {"WriteGalaxyMapSectorName", 4, "BuildGalaxyMap refresh (AnnounceLabel)"},
      {"NotifyMissileAlert", 0, "RaiseMissileAlert"},
      {"NotifyAlert", 1, "UpdateAlertLevel"},
      {"NotifyTargetLock", 2, "CockpitSetTracking (INS_CockpitSetTracking)"},
      {"NotifyIntoLaserRange", 0, "cockpit displays"},
      {"NotifyOutofLaserRange", 0, "cockpit displays"},
      {"NotifyLaserLow", 0, "cockpit displays"},
      {"GetHUDInfo", 1, "HudInfoMask (UpdateTargetOverlay)"},
      {"NotifyTargetLost", 1, "RunTargetTracking"},
      {"GetCurrentObjectIDInSector", 0, "CockpitQueryCurrentObject"},
      {"__scriptOpAddString", 4, "SE_ScriptComputeExpression"},
  };
  return kRows;
}

int32_t EventNumber(const std::string& name) {
  const auto& rows = Events();
  for (size_t k = 0; k < rows.size(); ++k)
    if (name == rows[k].name) return static_cast<int32_t>(k);
  return -1;
}

namespace {

// The story: one handler per event, shared by every class that may receive it. A handler asks
// EC_Pick (with its event number and first argument) what to free, lets `chaos` free it through
// the natives, and answers what EC_Answer gives. The global functions build the cockpit and make
// the objects' script instances.
std::string StoryText() {
  const auto& rows = Events();
  std::string s = ".global int 0\n.global int 0\n";
  auto methods = [&](const char* directive) {
    for (size_t k = 0; k < rows.size(); ++k) {
      s += std::string(directive) + " " + rows[k].name + " h" + std::to_string(k) + " frame=8 params=" +
           std::to_string(rows[k].params) + "\n";
    }
  };
  s += ".class " + std::to_string(kGameClass) + "\n";
  methods(".method");
  s += ".end\n";
  s += ".class " + std::to_string(kObjectClass) + "\n";
  methods(".method");
  s += ".end\n";
  for (int32_t c : kFixedClasses) {
    s += ".class " + std::to_string(c) + "\n";
    methods(".method");
    s += ".end\n";
  }
  methods(".func");
  s += ".func MakeChaos make_chaos frame=4\n";
  s += ".func BuildCockpit build_cockpit frame=8\n";
  s += ".func Track track frame=8 params=1\n";
  s += ".func Kill kill frame=8 params=2\n";
  s += ".func OpenMap open_map frame=8\n";
  s += ".func Shoot shoot frame=8 params=2\n";
  s += ".func Tractor tractor frame=8 params=2\n";
  s += ".func NextSector next_sector frame=8\n";
  s += ".func Fire fire frame=8 params=2\n";
  s += ".func Halt halt frame=8 params=1\n";

  for (size_t k = 0; k < rows.size(); ++k) {
    const std::string first = rows[k].params >= 1 ? "  ldl 4\n" : "  push0\n";
    const std::string firstShifted = rows[k].params >= 1 ? "  ldl 4\n" : "  push0\n";
    const std::string number = std::to_string(k);
    s.append("h").append(number).append(":\n  check 8\n").append(first).append("  pushw ").append(number);
    s.append("\n  push2\n  native EC_Pick\n  push1\n  call chaos\n  pop\n").append(firstShifted);
    s.append("  pushw ").append(number).append("\n  push2\n  native EC_Answer\n  ret\n");
  }
  s += R"(
chaos:
  check 8
  ldl 4
  switch 0 c_none c_none c_object c_object c_cockpit c_scene c_camera
c_none:
  push0
  ret
c_object:
  ldl 4
  push1
  native EC_Handle
  push1
  native SA_FreeObject
  pop
  push0
  ret
c_cockpit:
  ldl 4
  push1
  native EC_Handle
  push1
  native INS_CockpitFree
  pop
  push0
  ret
c_scene:
  ldl 4
  push1
  native EC_Handle
  push1
  native B3D_SceneFree
  pop
  push0
  ret
c_camera:
  ldl 4
  push1
  native EC_Handle
  push1
  native B3D_CameraFree
  pop
  push0
  ret
make_chaos:
  check 4
  newc 160
  ret
build_cockpit:
  check 8
  push0
  native INS_CockpitAlloc
  mvg 0
  push0
  native B3D_CameraAlloc
  mvg 1
  pushb 7
  push1
  native EC_Handle
  ldg 1
  push2
  native B3D_CameraAddToScene
  pop
  ldg 1
  ldg 0
  push2
  native INS_CockpitSetSectorCamera
  pop
  pushb 6
  push1
  native EC_Handle
  ldg 0
  push2
  native INS_CockpitSetSectorSpace
  pop
  pushb 2
  push1
  native EC_Handle
  ldg 0
  push2
  native INS_CockpitSetRefObject
  pop
  pushb 2
  push1
  native EC_Handle
  ldg 0
  push2
  native INS_CockpitSetCockpitRefObject
  pop
  push1
  ldg 0
  push2
  native INS_CockpitSetViewMode
  pop
  push0
  ldg 0
  push2
  native INS_CockpitSetMonitorNumber
  pop
  push1
  ldg 0
  push2
  native INS_CockpitSetFlags
  pop
  ldg 0
  push1
  native INS_SetActiveControlCockpit
  pop
  ldg 1
  ldg 0
  pushb 3
  push3
  native EC_Log
  pop
  push0
  ret
shoot:
  check 8
  push0
  ldl 6
  ldl 6
  push3
  native SA_ShootMissileOnObject
  pop
  push0
  ret
tractor:
  check 8
  push0
  push0
  push0
  ldl 8
  ldl 8
  pushb 5
  native SA_TractorConnect
  pop
  push0
  ret
next_sector:
  check 8
  push0
  pushb 3
  push0
  push0
  pushb 4
  native INS_GetGalaxyMapNextSector
  pop
  push0
  ret
fire:
  check 8
  push1
  pushb 7
  push0
  ldl 8
  ldl 8
  pushb 5
  native SA_FireOnObject
  pop
  push0
  ret
halt:
  check 8
  push0
  ldl 5
  push2
  native SA_StopObject
  pop
  push0
  ret
open_map:
  check 8
  pushb 4
  push1
  native EC_Handle
  push1
  native INS_BuildGalaxyMap
  pop
  push0
  ret
kill:
  check 8
  ldl 5
  ldl 5
  push2
  native SA_KillObject
  pop
  push0
  ret
track:
  check 8
  ldl 4
  pushb 3
  push1
  native EC_Handle
  push2
  native INS_CockpitSetTracking
  pop
  push0
  ret
)";
  return s;
}

struct World;
World* gWorld = nullptr;

struct World {
  RunPlan plan;
  RunResult result;
  std::map<int32_t, uint32_t> seen;      // event number -> times reached
  std::vector<uint32_t> seenInOrder;     // first reach order
  uint32_t raised = 0;                   // events raised in all
  std::set<int32_t> namedSome;           // events that named an object at some raise
  int32_t chaosModule = 0;
  int32_t madeScript = 0;                // the answer of MakeChaos
  // The world's handles, as ids and handles: anything may be freed meanwhile.
  uint32_t sectorId = 0, shipId = 0, targetId = 0, otherId = 0, stationId = 0;
  // A planet kept out of reach until the late frames, and a rock that holds a piece of debris (a
  // ware a ship catches) kept far off until it drifts into the player's ship.
  uint32_t planetId = 0, rockId = 0, debrisId = 0;
  uint32_t gateId = 0;  // a gate kept far off until the player's ship passes through it
  uint32_t sectorSceneHandle = 0;
  uint32_t cockpitHandle = 0, cockpitCameraHandle = 0;
  uint32_t namedObjectId = 0;  // the object the current event names
  int32_t currentEvent = -1;
  // The story's own view: a scene with a camera, where the beacon plays its cut and the galaxy
  // map is built. The scene and the camera the handlers free are these: the raisers hold them
  // only while they step them (the cockpit's own scene and cameras are the cockpit's to free).
  uint32_t viewSceneHandle = 0, viewCameraHandle = 0;
  // The galaxy map's layout cut and grid: two sectors joined by a gate.
  CutRecord mapCut{};
  std::vector<PathRecord> mapPaths;
  std::vector<std::unique_ptr<PositionKey>> mapKeys;
  std::unique_ptr<GalaxyGrid> grid;
  GalaxyGrid* savedGrid = nullptr;
  DisplayModeRecord mode{};
  // A cut whose one path carries notes the cut-scene step hands to the target's script.
  CutRecord noteCut{};
  PathRecord notePath{};
  std::vector<CutNote> notes;
  char noteText[32] = "event beacon lit";
  uint32_t frame = 0;

  SystemBlock system{};
  SystemBlock* savedSystem = nullptr;
  ScriptEngine* engine = nullptr;
  std::unique_ptr<EngineFixture> scene;
  UniverseBlock universe{};
  std::vector<ObjectTypeRecord> rows[kObjectClassCount];
  InputState input{};
  AsmResult story;
  GameServices real{};
  SimulationServices simulation{};
};

bool Touch(const InstanceRecord* a, const InstanceRecord* b) {
  const double dx = double(a->position.x) - b->position.x, dy = double(a->position.y) - b->position.y,
               dz = double(a->position.z) - b->position.z;
  return dx * dx + dy * dy + dz * dz <= (double(a->size) + b->size) * (double(a->size) + b->size);
}

SpaceObject* ObjectById(uint32_t id) { return id && gUniverse ? FindObjectById(gUniverse, id) : nullptr; }

// The space object whose script is this script object (the event's receiver), if any.
uint32_t ObjectOfScript(int32_t scriptId) {
  if (!gUniverse || scriptId >= 0) return 0;
  std::vector<ListHead*> lists{&gUniverse->objects};
  while (!lists.empty()) {
    ListHead* list = lists.back();
    lists.pop_back();
    for (SpaceObject* o = ObjectListFirst(list); o; o = ObjectListNext(o)) {
      if (static_cast<int32_t>(o->scriptId) == scriptId) return o->id;
      if (ListHead* children = ObjectChildren(o)) lists.push_back(children);
    }
  }
  return 0;
}

// What the schedule frees at this raise (its counts already include it).
Free PickFree(World* w, int32_t event) {
  for (const ScheduledFree& f : w->plan.frees) {
    if (f.event == -1 ? f.occurrence + 1 == w->raised : f.event == event && f.occurrence + 1 == w->seen[event])
      return f.what;
  }
  return Free::kNothing;
}

int32_t HandleOf(World* w, int32_t which) {
  switch (which) {
    case kHandleNamedObject: return ObjectById(w->namedObjectId) ? static_cast<int32_t>(w->namedObjectId) : 0;
    case kHandlePlayerShip: return ObjectById(w->shipId) ? static_cast<int32_t>(w->shipId) : 0;
    case kHandleCockpit:
      return gGuiMaster && CockpitFromHandle(gGuiMaster, w->cockpitHandle) ? static_cast<int32_t>(w->cockpitHandle)
                                                                            : 0;
    case kHandleScene: return GetSceneByHandle(w->viewSceneHandle) ? static_cast<int32_t>(w->viewSceneHandle) : 0;
    case kHandleCamera: return static_cast<int32_t>(w->viewCameraHandle);
    case kHandleSector: return ObjectById(w->sectorId) ? static_cast<int32_t>(w->sectorId) : 0;
    case kHandleSectorScene: return static_cast<int32_t>(w->sectorSceneHandle);
    case kHandleTarget: return ObjectById(w->targetId) ? static_cast<int32_t>(w->targetId) : 0;
    default: return 0;
  }
}

int32_t AnswerOf(World* w, int32_t event, int32_t first) {
  const std::string name = Events()[static_cast<size_t>(event)].name;
  (void)w;
  if (name == "GetScannerRange") return 10000000;
  if (name == "GetHUDInfo") return 3;
  if (name == "GetAmmunitionCountReload") return 1;
  // The map shows the first two columns of the grid, with every gate.
  if (name == "GetMapSectorState") return first <= 1 ? 1 : 0;
  if (name == "GetMapGateState" || name == "GetMapSectorVisibility") return 1;
  if (name == "TranslateKey") {
    // The arrows turn and the fire key gives the primary input action.
    switch (first & 0xFFF) {
      case 30: return 526;
      case 31: return 531;
      case 57: return 568;  // the primary input action
      case 48: return 534;  // boost
      default: return 0;
    }
  }
  return 0;
}

int32_t DispatchChaos(int32_t, ScriptTask* task, int32_t function, int32_t argCount, ScriptValue* args) {
  World* w = gWorld;
  auto arg = [&](int32_t k) { return k < argCount && args[k].type == kValueInt ? args[k].i : 0; };
  switch (function) {
    case 0: {  // EC_Pick(event, first)
      const int32_t event = arg(0);
      if (event < 0 || event >= static_cast<int32_t>(Events().size())) break;
      if (w->seen[event]++ == 0) w->seenInOrder.push_back(static_cast<uint32_t>(event));
      ++w->raised;
      // The object the event names: its receiver when that is an object's script, else its first
      // argument when that is an object's id.
      const int32_t receiver = task->thisObject ? task->thisObject->id : 0;
      uint32_t named = ObjectOfScript(receiver);
      if (!named && ObjectById(static_cast<uint32_t>(arg(1)))) named = static_cast<uint32_t>(arg(1));
      w->namedObjectId = named;
      w->currentEvent = event;
      if (named) w->namedSome.insert(event);
      const Free what = PickFree(w, event);
      if (what != Free::kNothing) {
        w->result.freed.push_back(std::string(Events()[static_cast<size_t>(event)].name) + ": " + FreeName(what));
        // What a raiser does with a freed record shows within a frame or two.
        gFrameLimit = std::min(gFrameLimit, gSystem->frameCounter + 3);
      }
      ReturnInt(task, w->engine, static_cast<int32_t>(what));
      return 1;
    }
    case 1: ReturnInt(task, w->engine, AnswerOf(w, arg(0), arg(1))); return 1;
    case 2: ReturnInt(task, w->engine, HandleOf(w, arg(0))); return 1;
    case 3:  // EC_Log(3, cockpit, camera): the cockpit the story built
      w->cockpitHandle = static_cast<uint32_t>(arg(1));
      w->cockpitCameraHandle = static_cast<uint32_t>(arg(2));
      ReturnInt(task, w->engine, 0);
      return 1;
    default: break;
  }
  ReturnInt(task, w->engine, 0);
  return 1;
}

int32_t ChaosResumeInt(uint32_t, int32_t value) {
  if (gWorld) gWorld->madeScript = value;
  return 0;
}

// A fresh script object of the objects' class for one space object.
void GiveScript(World* w, SpaceObject* o) {
  w->madeScript = 0;
  CallScriptFunction(w->chaosModule, 1, 0, "MakeChaos", kResultInt, 0);
  o->scriptId = static_cast<uint32_t>(w->madeScript);
}

SpaceObject* AddObject(World* w, uint16_t objClass, SectorObject* sector, FixedVector at, uint16_t subtype = 0,
                       bool scripted = true) {
  SpaceObject* o = AllocObjectRecord(objClass);
  CreateObject(o, MakeTypeWord(objClass, subtype));
  MoveObjectIntoContainer(sector, o);
  if (!o->instance) {
    InstanceRecord* instance = B3D_InstAlloc();
    AddInstanceToScene(instance, sector->sceneA);
    o->instance = o->shownInstance = instance;
  }
  o->instance->position = at;
  o->hull = 1000;
  o->instance->size = 1000;
  o->radius = 1000;
  // Rams and heat reach the object's script.
  o->flags |= kHearsContacts;
  if (scripted) GiveScript(w, o);
  return o;
}

// Builds the universe when the story runs ("Run" raises it, after the GUI master exists).
void BuildUniverse(World* w) {
  auto* sector = static_cast<SectorObject*>(AllocObjectRecord(kClassSector));
  CreateSector(sector, MakeTypeWord(kClassSector, 0));
  sector->sceneA = B3D_SceneAlloc();
  B3D_SceneEnable(sector->sceneA);
  w->sectorSceneHandle = sector->sceneA->handle;
  w->sectorId = sector->id;
  GiveScript(w, sector);
  SpaceObject* ship = AddObject(w, kClassShip, sector, {0, 0, 0, 0});
  ship->owner = 1;
  ship->hull = 10000000;  // outlives the ram, which destroys the other ship
  w->shipId = ship->id;
  SetAsPlayerObject(ship, true);
  // A laser in the first gun place of the ship's turret, whose bullets use ammunition.
  SpaceObject* laser = AllocObjectRecord(kClassLaser);
  CreateObject(laser, MakeTypeWord(kClassLaser, 0));
  // The ship's type names no gun places (it has no body): the laser joins the ship's children
  // the way a move into a container ends.
  ObjAttachInstance(laser, ship);
  if (laser->ext) static_cast<LaserExt*>(laser->ext)->laserSlot = 0;
  laser->flags |= kObjFlagArmed;
  SpaceObject* target = AddObject(w, kClassShip, sector, {0, 0, 3000, 0});
  target->owner = 2;
  target->flags |= 0x8;  // known: the scanner reports it to its script
  w->targetId = target->id;
  SpaceObject* other = AddObject(w, kClassShip, sector, {2000, 0, 6000, 0});
  other->owner = 2;
  w->otherId = other->id;
  // The two ships are hostile to the player: the alert level rises.
  for (SpaceObject* enemy : {target, other}) {
    ObjSetRelationToRaceOf(enemy, ship, -1);
    ObjSetRelationToRaceOf(ship, enemy, -1);
  }
  SpaceObject* station = AddObject(w, kClassDock, sector, {-4000, 0, 8000, 0});
  station->radius = 100000;  // near enough to be asked for a docking port

  // The story's view, and a beacon in it that plays the note cut for the target's script.
  SceneRecord* view = B3D_SceneAlloc();
  CameraRecord* camera = B3D_CameraAlloc();
  B3D_CameraAddToScene(camera, view);
  B3D_SceneEnable(view);
  w->viewSceneHandle = view->handle;
  w->viewCameraHandle = camera->instance.handle;
  InstanceRecord* beacon = B3D_InstAlloc();
  AddInstanceToScene(beacon, view);
  beacon->cutHandle = kNoteCut;
  beacon->pathNumber = 0;
  beacon->scriptReceiver = static_cast<int32_t>(target->scriptId);
  beacon->jobClock = static_cast<int32_t>(gSystem->gameTime);
  beacon->jobStart = static_cast<int32_t>(gSystem->gameTime);
  beacon->rangeEnd = 5000;
  w->stationId = station->id;

  // Far off at first: the planet's heat band and the rock reach the ships only in the late frames.
  w->planetId = AddObject(w, kClassPlanet, sector, {0, 0, kFarOff, 0})->id;
  SpaceObject* debris = AddObject(w, kClassDebris, sector, {-kFarOff, 0, 0, 0});
  w->debrisId = debris->id;
  // The debris depends on the target ship: when the target goes, the debris is told.
  debris->linkedObject = target;
  // A rock of the kind that holds an object counts as a ware; without a script of its own, its
  // contact asks the debris it holds to make the rock.
  SpaceObject* rock = AddObject(w, kClassAsteroid, sector, {kFarOff, 0, 0, 0}, kHoldingRockSubtype, false);
  rock->linkedObject = debris;
  w->rockId = rock->id;
  SpaceObject* gate = AddObject(w, kClassGate, sector, {0, 0, -kFarOff, 0});
  gate->flags |= kObjFlagContainer;
  gate->radius = 40000;  // its passage reaches past the instances' touch
  w->gateId = gate->id;
}

// The galaxy map's layout: sectors (0, 0) and (1, 0) with their labels, and the gate between them.
void BuildMapLayout(World* w) {
  for (int32_t t : {60, 200, 340}) w->notes.push_back({t, w->noteText});
  w->notePath.noteCount = static_cast<int32_t>(w->notes.size());
  w->notePath.notes = w->notes.data();
  w->notePath.flags = kPathNamesBody;
  w->noteCut.handle = kNoteCut;
  w->noteCut.pathCount = 1;
  w->noteCut.paths = &w->notePath;
  HashInsert(gEngine3D->cutTable, kNoteCut, reinterpret_cast<HashValue>(&w->noteCut));

  auto path = [w](int32_t id, int32_t x) {
    w->mapKeys.push_back(std::make_unique<PositionKey>());
    w->mapKeys.back()->position = {x, 0, 100, 0};
    PathRecord p{};
    p.serial = id;
    p.positions = {1, w->mapKeys.back().get()};
    w->mapPaths.push_back(p);
  };
  path(GalaxySectorPathId(0, 0), 0);
  path(GalaxySectorPathId(1, 0), 10);
  path(GalaxyLabelPathId(0, 0), 2);
  path(GalaxyGatePathId(0, 0, 1, 0), 5);
  w->mapCut.handle = kGalaxyMapCut;
  w->mapCut.pathCount = static_cast<int32_t>(w->mapPaths.size());
  w->mapCut.paths = w->mapPaths.data();
  HashInsert(gEngine3D->cutTable, kGalaxyMapCut, reinterpret_cast<HashValue>(&w->mapCut));
  w->grid = std::make_unique<GalaxyGrid>();
  ClearGalaxyGrid(w->grid.get());
  GalaxyGate& gate = w->grid->cells[0].gates[0];
  gate.toRow = 1;
  gate.toColumn = 0;
  gate.toSlot = 0;
  w->savedGrid = gGalaxyGrid;
  gGalaxyGrid = w->grid.get();
  w->mode.width = 640;
  w->mode.height = 480;
  gEngine3D->screenMode = &w->mode;
}

// The frame's own steps, with the plan's drive before the cut-scene step.
void DriveFrame() {
  World* w = gWorld;
  ++w->frame;
  std::memset(w->input.keyTable, 0, sizeof w->input.keyTable);
  w->input.mouseDeltaX = 0;
  w->input.mouseDeltaY = 0;
  if (w->frame == 2) CallScriptFunction(w->chaosModule, 0, 0, "BuildCockpit", kResultInt, 0);
  if (w->frame >= 3 && w->frame < 8) w->input.keyTable[30] = 1;  // a turn held
  if (w->frame == 6) w->input.keyTable[57] = 1;                   // fire
  w->input.leftPressed = w->frame == 6 ? 1 : 0;                     // a click
  if (w->frame == 9) w->input.keyTable[44] = 1;                   // a key the story does not map
  if (w->frame == 10) w->input.mouseDeltaX = 12;
  if (w->frame == 11) w->input.mouseDeltaY = -7;
  if (w->frame == 4 || w->frame == 12)
    CallScriptFunction(w->chaosModule, 0, 0, "Track", kResultInt, 1, HandleOf(w, kHandleTarget));
  // The second ship rams the player's from frame 5 on; the tracked target is shot down at 16.
  if (w->frame == 5) {
    if (SpaceObject* other = ObjectById(w->otherId)) {
      if (SpaceObject* ship = ObjectById(w->shipId); ship && ship->instance && other->instance) {
        other->instance->position = ship->instance->position;
        other->instance->position.x += 15;
        other->baseVelocity.x = -100000;
      }
    }
  }
  if (w->frame == 16 && ObjectById(w->targetId))
    CallScriptFunction(w->chaosModule, 0, 0, "Kill", kResultInt, 2, static_cast<int32_t>(w->targetId), 2);
  if (w->frame == 3) gSystem->timeScale = 0x20000;  // fast forward, which a steering change stops
  if (w->frame == 4) gSystem->timeScale = 0x10000;
  if (w->frame == 7) {
    if (SpaceObject* ship = ObjectById(w->shipId)) ship->flags |= kObjFlagAutopilot;
  }
  if (w->frame == 8) w->input.keyTable[48] = 1;  // boost
  if (w->frame == 9 && ObjectById(w->targetId) && ObjectById(w->shipId))
    CallScriptFunction(w->chaosModule, 0, 0, "Shoot", kResultInt, 2, static_cast<int32_t>(w->targetId),
                       static_cast<int32_t>(w->shipId));
  if (w->frame == 11) CallScriptFunction(w->chaosModule, 0, 0, "OpenMap", kResultInt, 0);
  // The player fires the ship's laser at the target, leading it (the turret's firing mask is asked
  // for) with no angle check: the ammunition is asked for and used.
  if (w->frame == 7 && ObjectById(w->shipId) && ObjectById(w->targetId))
    CallScriptFunction(w->chaosModule, 0, 0, "Fire", kResultInt, 2, static_cast<int32_t>(w->shipId),
                       static_cast<int32_t>(w->targetId));
  // The station takes the target in its tractor beam; the flight pass lets go of a held ship that
  // is not the player's, and tells it.
  if (w->frame == 10 && ObjectById(w->stationId) && ObjectById(w->targetId))
    CallScriptFunction(w->chaosModule, 0, 0, "Tractor", kResultInt, 2, static_cast<int32_t>(w->stationId),
                       static_cast<int32_t>(w->targetId));
  if (w->frame == 13) CallScriptFunction(w->chaosModule, 0, 0, "OpenMap", kResultInt, 0);
  // The map's neighbour search asks the scripts which sectors are visible.
  if (w->frame == 12) CallScriptFunction(w->chaosModule, 0, 0, "NextSector", kResultInt, 0);
  // The rock drifts into the player's ship: it is caught as a ware and rams it.
  if (w->frame == 15) {
    SpaceObject* rock = ObjectById(w->rockId);
    SpaceObject* ship = ObjectById(w->shipId);
    if (rock && ship && rock->instance && ship->instance) {
      rock->instance->position = ship->instance->position;
      rock->instance->position.y += 1500;
    }
  }
  // The planet comes near: the player's ship lies in its heat band (planets sit in a space scaled
  // down tenfold, so 500000 from the ships' tenth of their positions).
  if (w->frame == 17) {
    if (SpaceObject* planet = ObjectById(w->planetId); planet && planet->instance)
      planet->instance->position = {0, 0, -500000, 0};
  }
  // The player's ship is landing with nowhere to land: a stop command ends the landing (frame 18),
  // and the next time the order step finds it so, it ends it itself (frame 19); both tell the game.
  if (w->frame == 18 || w->frame == 19) {
    if (SpaceObject* ship = ObjectById(w->shipId)) {
      ShipSetOrderMode(ship, OM_PLAYER_LAND);
      if (w->frame == 18) CallScriptFunction(w->chaosModule, 0, 0, "Halt", kResultInt, 1, static_cast<int32_t>(w->shipId));
    }
  }
  // The debris was set on a carrier that is gone: the universe step's break-away lets it go.
  if (w->frame == 20) {
    if (SpaceObject* debris = ObjectById(w->debrisId)) {
      debris->flags2 |= kObjFlag2Attached;
      debris->linkedObject = nullptr;
    }
  }
  // A gate comes to lie just behind the player's ship, which is then in its passage: the sector
  // pass asks the ship's script whether it may warp.
  if (w->frame == 21) {
    SpaceObject* gate = ObjectById(w->gateId);
    SpaceObject* ship = ObjectById(w->shipId);
    if (gate && ship && gate->instance && ship->instance) {
      gate->instance->position = ship->instance->position;
      gate->instance->position.z -= 2500;
    }
  }
  if (w->frame == 14) {
    gGameState->pauseFlags |= kPauseSaveRequested;
    gGameState->saveSlot = 1;
  }
  w->real.updateCutScenes();
}

void QuietServices(World* w) {
  GameServices& s = gGameServices;
  w->real = s;
  s.pumpMessages = s.updateSounds = s.updateMovies = s.stopAllMovies = [] {};
  // The timer dispatch stays the game's: it advances the frame clock.
  s.resetObjectEffects = s.initLoadingScreen = s.showNextLoadingScreen = [] {};
  s.viewLoadingScreen = [](const char*, uint32_t, int32_t) {};
  s.clearGalaxyGrid = [](GalaxyGrid*) {};
  s.resetScriptSystems = [](int32_t) {};
  s.loadScriptStore = [](ScriptEngine* engine, const char*) {
    return LoadScriptStoreFromMemory(engine, "eventfrees", gWorld->story.bytes.data(),
                                     static_cast<uint32_t>(gWorld->story.bytes.size()));
  };
  s.runLocation = [](const char*) {};
  s.clearEffectInstances = s.freeEffectDefinitions = s.unloadAllSamples = [] {};
  s.nextKeyCode = []() -> uint16_t {
    for (int k = 1; k < kKeyTableSize; ++k)
      if (gWorld->input.keyTable[k]) return static_cast<uint16_t>(k);
    return 0;
  };
  s.updateCutScenes = DriveFrame;
  s.updateEngine3DFrame = s.autoAdjustQuality = s.updateScreen = s.takeScreenshot = s.refreshSceneCameras = [] {};
  s.readSaveGame = [](int32_t) { return 0; };
  s.writeSaveGame = [](int32_t, const char*, const char*, uint32_t) { return true; };
}

}  // namespace

RunResult PlayRun(const RunPlan& plan) {
  auto w = std::make_unique<World>();
  gWorld = w.get();
  w->plan = plan;
  w->story = Assemble(StoryText(), AsmOptions());
  if (!w->story.ok) {
    w->result.error = "the story does not assemble: " + w->story.error;
    gWorld = nullptr;
    return w->result;
  }

  InitMathTables();
  w->savedSystem = gSystem;
  w->system.gameTime = 10000;
  w->system.realTime = 10000;
  w->system.frameStep = 20;
  w->system.timeScale = 0x10000;
  w->system.secondTimeScale = 0x10000;
  gSystem = &w->system;
  // Every frame takes the same 20 ms of game time: a run plays the same on any machine.
  SetFixedFrameStep(20);
  GameSrand(1);

  w->engine = static_cast<ScriptEngine*>(MemCalloc(sizeof(ScriptEngine)));
  InitEngineContext(w->engine);
  gScriptEngine = w->engine;
  w->scene = std::make_unique<EngineFixture>();
  gEngine3D->moduleIndex = RegisterNativeModule(w->engine, DispatchEngineNative, kEngineNativeNames, nullptr, nullptr,
                                                nullptr);
  w->chaosModule = RegisterNativeModule(w->engine, DispatchChaos, kChaosNames, ChaosResumeInt, nullptr, nullptr);

  for (int c = 0; c < kObjectClassCount; ++c) {
    w->rows[c].assign(1, ObjectTypeRecord{});
    gObjectTypeTables[c] = {w->rows[c].data(), 1};
  }
  w->rows[kClassShip][0].ship.viewpointGroup = -1;
  w->rows[kClassShip][0].ship.turretCount = 1;  // the hull, which launches missiles
  w->rows[kClassShip][0].ship.maxHull = 100000;  // a ram's damage is a share of it
  w->rows[kClassShip][0].ship.turrets[0].slotCount = 1;
  w->rows[kClassLaser][0].laser.value0 = 1000;  // reload time
  ObjectTypeRecord& bullet = w->rows[kClassBullet][0];
  bullet.bullet.flags = kBulletFlagFlaggedId;  // its ammunition is a ware
  bullet.bullet.speed = 100000;
  bullet.bullet.lifetime = 1000;
  bullet.tailValue[0] = 1;
  w->rows[kClassAsteroid].assign(kHoldingRockSubtype + 1, ObjectTypeRecord{});
  gObjectTypeTables[kClassAsteroid] = {w->rows[kClassAsteroid].data(), kHoldingRockSubtype + 1};
  CreateUniverse(&w->universe);
  InitCockpitModule();

  gGameState = InitGameStateBlock(static_cast<GameStateBlock*>(MemCalloc(sizeof(GameStateBlock))));
  gGameState->moduleIndex = static_cast<uint32_t>(RegisterNativeModule(
      w->engine, ApplicationNativeEntry, kApplicationNativeNames,
      [](uint32_t cookie, int32_t value) {
        ResumeApplicationInt(cookie, value);
        return 0;
      },
      ResumeApplicationString, nullptr));
  gGameState->startMode = plan.viewer ? 1 : 2;
  gGameState->subMode = plan.viewer ? kViewerClass : kGameClass;
  gGameState->parameter = gGameState->subMode;
  SetStartLocation("eventfrees");

  w->input.hat = -1;
  gInputState = &w->input;
  gInputTranslation = InputTranslation{};
  ResetSteeringState();
  SetDefaultAxisAssignments();

  BindGameServices();
  QuietServices(w.get());
  // Contacts by the instances' spheres: the objects have no bodies to test.
  w->simulation = gSimulationServices;
  gSimulationServices.instCollideWith = [](InstanceRecord* a, InstanceRecord* b, int32_t, int32_t) {
    return Touch(a, b) ? 1 : 0;
  };
  gSimulationServices.instCollide = [](InstanceRecord* a, InstanceRecord* b, int32_t, int32_t) { return Touch(a, b); };
  // "Run" builds the universe before its handler runs: wrap the event service.
  gGameServices.raiseScriptEvent = [](int32_t module, int32_t subMode, const char* name, int32_t count,
                                      const int32_t* args) {
    if (std::strcmp(name, "Run") == 0 && gWorld->sectorId == 0) BuildUniverse(gWorld);
    return gWorld->real.raiseScriptEvent(module, subMode, name, count, args);
  };

  BuildMapLayout(w.get());

  ResetFrameInputState();
  gFrameLimit = w->system.frameCounter + plan.frames;
  RunGameLoop();
  gFrameLimit = 0;
  gFrameLimitReached = 0;

  for (uint32_t event : w->seenInOrder) {
    w->result.reached.emplace_back(Events()[event].name, w->seen[static_cast<int32_t>(event)]);
    if (w->namedSome.count(static_cast<int32_t>(event))) w->result.naming.push_back(Events()[event].name);
  }

  // Teardown: the loop freed the objects and the cockpits; the rest goes here.
  ResetGameServices();
  gSimulationServices = w->simulation;
  UnloadScriptStore(w->engine);
  DestroyUniverse(&w->universe);
  gUniverse = nullptr;
  ClearGalaxyMap();
  HashRemove(gEngine3D->cutTable, kGalaxyMapCut);
  HashRemove(gEngine3D->cutTable, kNoteCut);
  gEngine3D->screenMode = nullptr;
  gGalaxyGrid = w->savedGrid;
  ResetEngine3D();
  for (auto& table : gObjectTypeTables) table = {};
  gInputState = nullptr;
  gInputTranslation = InputTranslation{};
  ResetSteeringState();
  FreeModuleStringTables(gGameState);
  MemFreeIfSet(gGameState);
  gGameState = nullptr;
  gCockpitModule = 0;
  w->scene.reset();
  FreeEngineTables(w->engine);
  MemFreeIfSet(w->engine);
  gScriptEngine = nullptr;
  SetFixedFrameStep(0);
  gSystem = w->savedSystem;
  gWorld = nullptr;
  return w->result;
}

RunPlan PlanFromBytes(const uint8_t* data, size_t size) {
  RunPlan plan;
  // A byte past the last whole triple plays the body viewer's start mode when it is odd.
  plan.viewer = size % 3 != 0 && (data[size - 1] & 1) != 0;
  const auto events = static_cast<uint32_t>(Events().size());
  for (size_t at = 0; at + 2 < size && plan.frees.size() < 16; at += 3) {
    ScheduledFree f;
    f.event = data[at] == 0xFF ? -1 : static_cast<int32_t>(data[at] % events);
    // Any event: the n-th raise of all (a run raises a few hundred); one event: its n-th raise.
    f.occurrence = f.event == -1 ? data[at + 1] * 3u : data[at + 1] % 8u;
    f.what = static_cast<Free>(1 + data[at + 2] % (static_cast<uint8_t>(Free::kCount) - 1));
    plan.frees.push_back(f);
  }
  return plan;
}

}  // namespace event_frees
