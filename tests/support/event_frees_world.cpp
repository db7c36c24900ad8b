// The event-freeing game: see event_frees_world.h.
#include "support/event_frees_world.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "app/app_natives.h"
#include "scene/body_cache.h"
#include "script/interpreter.h"
#include "app/game_loop.h"
#include "app/game_services.h"
#include "app/game_state.h"
#include "app/game_wiring.h"
#include "app/game_main.h"
#include "app/save_game.h"
#include "universe/universe_save.h"
#include "asm/assembler.h"
#include "core/byte_order.h"
#include "core/clock.h"
#include "core/deferred_frees.h"
#include "core/file_object.h"
#include "core/fixed_math.h"
#include "core/hash_table.h"
#include "core/memory.h"
#include "core/step_visits.h"
#include "core/system_block.h"
#include "devices/input.h"
#include "devices/media_stream.h"
#include "devices/movie.h"
#include "devices/sound.h"
#include "devices/sound_channels.h"
#include "devices/sound_module.h"
#include "devices/input_translate.h"
#include "devices/steering.h"
#include "engine_types/cut_writer.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/cockpit/native_args.h"
#include "frontend/hud/cockpit_displays.h"
#include "frontend/hud/galaxy_map.h"
#include "frontend/hud/gui_master.h"
#include "frontend/hud/hud_step.h"
#include "frontend/hud/radar_drawing.h"
#include "platform/gpu.h"
#include "platform/gpu_null.h"
#include "render/d3d_context.h"
#include "render/pixel_formats.h"
#include "render/state_manager.h"
#include "render/display_surface.h"
#include "render/image_records.h"
#include "render/render.h"
#include "render/material_table.h"
#include "render/texture_table.h"
#include "render/body_meshes.h"
#include "render/records/body_records.h"
#include "render/records/camera_records.h"
#include "render/records/engine_records.h"
#include "render/records/scene_records.h"
#include "scene/cut_files.h"
#include "scene/recording.h"
#include "scene/replay.h"
#include "script/timers.h"
#include "universe/dock_ports.h"
#include "universe/model_instances.h"
#include "render/records/particle_records.h"
#include "render/records/instance_records.h"
#include "scene/cut_keys.h"
#include "scene/cut_records.h"
#include "scene/engine_dispatch.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "scene/script_frees.h"
#include "scene/take_records.h"
#include "scene/takes_jobs.h"
#include "script/arrays.h"
#include "script/containers.h"
#include "script/engine.h"
#include "script/event_raise.h"
#include "script/loader.h"
#include "script/script_save.h"
#include "script/script_calls.h"
#include "script/tasks.h"
#include "script/value.h"
#include "simulation/object_operations.h"
#include "simulation/object_removal.h"
#include "simulation/object_update.h"
#include "simulation/order_modes.h"
#include "simulation/shot_hits.h"
#include "simulation/simulation.h"
#include "simulation/simulation_services.h"
#include "simulation/universe_steps.h"
#include "simulation/weapons.h"
#include "sound/wave_writer.h"
#include "support/engine_fixture.h"
#include "support/headless_device.h"
#include "support/silent_media.h"
#include "universe/effect_definitions.h"
#include "universe/galaxy_grid.h"
#include "universe/object_classes.h"
#include "universe/object_detail.h"
#include "universe/object_effects.h"
#include "universe/object_lifecycle.h"
#include "universe/object_queries.h"
#include "universe/type_access.h"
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
// Far enough that nothing there touches the ships or heats them, near enough for the pair walk.
constexpr int32_t kFarOff = 50000000;
constexpr uint16_t kHoldingRockSubtype = 9;

// The cuts of the run, each a file the engine loads. The beacon in the story's view plays the
// note cut; the take plays the take cut (and, started again with another, the other cut); the
// ship's explosion plays the effect cut; the in-game scene places the scene cut's objects (the
// racing scene, a factory and a special); the galaxy map reads its layout cut.
constexpr int32_t kNoteCut = 7001;
constexpr int32_t kTakeCut = 7002;
constexpr int32_t kOtherCut = 7003;
constexpr int32_t kEffectCut = 7004;
constexpr int32_t kSceneCut = 4822;
// Lookup ids of the types the cuts name: the take's actor (a ship), the scene's factory and
// special.
constexpr int32_t kActorLookup = 5001;
constexpr int32_t kFactoryLookup = 5100;
constexpr int32_t kSpecialLookup = 5200;
constexpr int32_t kEffectBody = 60;
// The body of the actors' ship type, by which the decouple cut names it, and the debris piece's.
constexpr int32_t kDecoupleBody = 501;
constexpr int32_t kChunkBody = 82;
constexpr uint16_t kChunkSubtype = 2;
constexpr int32_t kDecoupleCut = 7005;
// The missiles break up halfway through their life along this cut into a ship of the actors' type.
constexpr int32_t kMissileCut = 7006;
// A seeking missile the target fires at a ship of its own side (it turns to the nearest hostile,
// asking its shooter's scanner range), detonated from afar the next frame; and an unguided one the
// gunner fires, whose end blasts the sector.
constexpr int16_t kSeekerSubtype = 1;
constexpr int16_t kBlastMissileSubtype = 2;
constexpr uint32_t kSeekerFrame = 9;
constexpr uint32_t kBlastFrame = 13;
// The frame the mouse's first channel steers the direction control (the hat's actions).
constexpr uint32_t kMouseDirectionFrame = 17;
// The engine's own take plays this cut in the story's view: one body drifting for the whole run,
// without notes.
constexpr int32_t kEngineTakeCut = 7007;
// The interior the cockpit shows in its view mode 1, the player's ship type's: one body.
constexpr int32_t kInteriorCut = 7008;
// The effect rows: the ships' explosion (the effect cut, which leaves a wreck and debris) and a
// glow shown on the player's ship that lasts the whole run.
constexpr int32_t kExplosionRow = 7;
constexpr int32_t kGlowRow = 8;
// A particle generator on the station: a cut whose one path is a jet body, which drives a
// particle emitter of its type in the station's scene for the whole run.
constexpr int32_t kGeneratorRow = 9;
// The beamer's ship type has a second turret, which a script turns toward the station; its laser
// fires beams whose type shows this impact row where one hits (the beam at the station hits it).
constexpr int32_t kImpactRow = 10;
constexpr uint16_t kTurretShipSubtype = 2;
constexpr uint16_t kBeamSubtype = 1;
// The hauler's type is a small ship's (the world's other ship types are capital ships, which leave a
// gate without a place in its queue).
constexpr uint16_t kSmallShipSubtype = 3;
// The cruiser's type: the hauler's with an engine, the world's one ship type that accelerates, so
// the sector pass works out its course; it cruises slowly toward the far rock, which lies straight
// ahead of it, out of touch but well within its course's reach.
constexpr uint16_t kCruiserSubtype = 4;
constexpr int32_t kCruiserTopSpeed = 100;
constexpr int32_t kCruiserAcceleration = 50;
constexpr int32_t kCruiserRockGap = 4000;
constexpr int32_t kGeneratorCut = 7009;
constexpr int32_t kJetBody = 61;
constexpr int32_t kParticleType = 3;
constexpr int32_t kBodyListJet = 6;
// The station's model: one port node, a body the dummy table lists as a port for ships of any
// group, so the station's docking rows hold the node. A cut's body needs no row of the body table.
constexpr int32_t kDockModelCut = 7010;
constexpr int32_t kPortBody = 100070;
// The recording the engine makes from the first frame, played back from frame kReplayFrame while
// the second recording is not yet running; the second runs from kSecondRecordingFrame to the end.
constexpr char kFirstRecording[] = "first";
constexpr char kSecondRecording[] = "second";
constexpr uint32_t kReplayFrame = 7;
constexpr uint32_t kSecondRecordingFrame = 15;
// The sample the story loads (its file "S\201.wav") and the music it loads into a slot and plays
// (file number 42, "mov\00042.dat"), which ends a few frames after it starts.
constexpr int32_t kSampleId = 201;
constexpr int32_t kMusicNumber = 42;
constexpr uint32_t kMusicFrames = 4;
// A jointed body, the story's own: a triangle whose first mesh names one bone, the beacon's path,
// with its points weighted to it. An instance of it beside the beacon takes the beacon as its part.
constexpr int32_t kJointedBody = 90;
constexpr char kJointedBodyText[] =
    "MATERIAL: 1; 0; 0;0;0; 0;0;0; 0;0;0;\nBODIES: 1;\nBONES: 1; beacon;\n"
    "POINTS: -100;-100;0; 100;-100;0; 0;100;0; -1;-1;-1;\nWEIGHTS: 0;1.0;-1; 0;1.0;-1; 0;1.0;-1;\n"
    "PARTS: 1; 0;1;2; -1; -99; 0; -99; 0;";

// The note texts of each cut's two editions, after the "event " every note starts with: a cut
// loaded again under its id reads its second edition, so a raiser that takes the new cut for the
// old one shows by the texts it raises.
struct CutTexts {
  int32_t cut;
  const char* first[2];
  const char* second[2];
};
constexpr CutTexts kCutTexts[] = {
    {kNoteCut, {"beacon lit", "beacon lit"}, {"beacon new", "beacon new"}},
    {kTakeCut, {"take start", "take begun"}, {"take fresh", "take freshr"}},
    {kOtherCut, {"other start", "other begun"}, {"other fresh", "other freshr"}},
};

// The drive's commands that run on the acting object's script (name, label, frame, params).
const char* const kDriveMethods[] = {
    "Track track frame=8 params=1",   "Kill kill frame=8 params=2",         "Shoot shoot frame=8 params=2",
    "Tractor tractor frame=8 params=2", "Fire fire frame=8 params=2",       "Halt halt frame=8 params=1",
    "StartTake start_take frame=16",  "Place place frame=8 params=1",       "Decouple decouple frame=8 params=1",
    "TurnTurret turn_turret frame=8 params=2",
};

// The chaos module's natives.
const char* const kChaosNames[] = {"EC_Pick", "EC_Answer", "EC_Handle", "EC_Log", "EC_Edition",
                                   "EC_Observe", nullptr};

// The observer's questions: a native and how many of the question's four numbers it takes
// (SA_FastTrace's two points are made for it).
enum Question : int32_t {
  qFindObject, qGetShield, qTypeInContainer, qSubTypeInContainer, qNearestEnemy, qNearestEnemyFromPos,
  qSpaceScene, qGalaxyScene, qDustScene, qInstFind, qCameraFind, qSceneGetCamera, qFindByBody, qChildren,
  qTotalSize, qCockpitScene, qCockpitCamera, qCockpitSectorCamera, qCockpitGalaxyCamera, qCockpitDustCamera,
  qFastTrace, qTakeRemaining, qJobRemaining,
};
struct QuestionRow {
  const char* native;
  int32_t args;
};
constexpr QuestionRow kQuestions[] = {
    {"SA_FindObject", 1},          {"SA_GetShield", 1},        {"SA_FindObjectTypeInContainer", 3},
    {"SA_FindObjectSubTypeInContainer", 4}, {"SA_FindNearestEnemy", 1}, {"SA_FindNearestEnemyFromPos", 2},
    {"SA_GetSpaceScene", 1},       {"SA_GetSpaceGalaxyScene", 1}, {"SA_GetSpaceDustScene", 1},
    {"B3D_InstFind", 2},           {"B3D_CameraFind", 2},      {"B3D_SceneGetCamera", 1},
    {"B3D_InstFindByBodyID", 3},   {"B3D_InstGetChildren", 1}, {"B3D_InstGetTotalSize", 1},
    {"INS_CockpitGetScene", 1},    {"INS_CockpitGetCamera", 1}, {"INS_CockpitGetSectorCamera", 1},
    {"INS_CockpitGetGalaxyCamera", 1}, {"INS_CockpitGetDustCamera", 1}, {"SA_FastTrace", 0},
    {"SA_GetTakeRemainingTime", 1}, {"J3D_JobGetRemainingTime", 1},
};

// Where the branches' time goes, printed by the matrix with KORVANE_EVENT_FREES_TIMES=1: each
// stage's count and seconds (the questions the observer asked only counted), each branch's own
// handed to the parent on its standard error and summed there. The save written right after the
// free includes its child's fork, writer and observation; a reload the game's reader, the
// observation of the game read and the comparison.
enum Stage : int {
  kStageObserve, kStageAsk, kStageSaveThen, kStageStepSave, kStageReload, kStageFork, kStageBranch, kStageCount
};
constexpr const char* kStageNames[] = {"observe", "ask", "save-then", "step-save", "reload", "fork", "branch"};
struct StageTotal {
  uint64_t count = 0;
  double seconds = 0;
};
StageTotal gStages[kStageCount];
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
struct Timed {
  explicit Timed(Stage s) : stage(s), start(Now()) {}
  ~Timed() {
    ++gStages[stage].count;
    gStages[stage].seconds += Now() - start;
  }
  Stage stage;
  double start;
};
bool TimesWanted() {
  static const bool wanted = std::getenv("KORVANE_EVENT_FREES_TIMES") != nullptr;
  return wanted;
}
void PrintTimes(FILE* out, const char* label) {
  std::fprintf(out, "%s", label);
  for (int k = 0; k < kStageCount; ++k)
    std::fprintf(out, " %s=%llu/%.3f", kStageNames[k], static_cast<unsigned long long>(gStages[k].count), gStages[k].seconds);
  std::fprintf(out, "\n");
}
// A branch's "@times" line added to this process's totals.
void AddChildTimes(const std::string& errors) {
  const size_t at = errors.rfind("@times");
  if (at == std::string::npos) return;
  std::istringstream words(errors.substr(at + 6, errors.find('\n', at) - at - 6));
  for (std::string word; words >> word;) {
    const size_t equals = word.find('='), slash = word.find('/');
    if (equals == std::string::npos || slash == std::string::npos) continue;
    for (int k = 0; k < kStageCount; ++k)
      if (word.compare(0, equals, kStageNames[k]) == 0) {
        gStages[k].count += std::strtoull(word.c_str() + equals + 1, nullptr, 10);
        gStages[k].seconds += std::strtod(word.c_str() + slash + 1, nullptr);
      }
  }
}

// The saves a branch of the matrix writes: right after its free, and at the save step after it.
constexpr int32_t kThenSlot = 5;
constexpr int32_t kStepSlot = 6;

// What EC_Handle hands out besides the picked record of a kind (codes 1 to kCount - 1).
enum Fixed : int32_t {
  kSceneOfPick = 100,  // the scene the picked instance, camera or light stands in
  kOtherCutId = 101,
  kTakeCamera = 102,   // the story's view camera, which the take drives
  kPickedTakeCut = 103,  // the cut the picked take played (kept from before the free)
  kSectorId = 104,
  kSectorScene = 105,
  kPlayerShipId = 106,
  kTargetId = 107,
  kCockpitHandle = 108,
  kViewScene = 109,
  kBeaconHandle = 110,
  // The picked record's successor in its list (the next object of its container's or the
  // top-level list, the next instance among its siblings), and another list of the same kind to
  // move it into (another sector or container, another scene).
  kNextOfPick = 111,
  kOtherList = 112,
  // For a change: the picked object's container when it is a sector, and when it is not (0 for the
  // other); a container, a sector, a ship and an object that are not the pick's own (nor inside
  // it); another gun place of the laser's ship.
  kSectorOfPick = 113,
  kContainerOfPick = 114,
  kOtherContainer = 115,
  kOtherSector = 116,
  kOtherShip = 117,
  kOtherObject = 118,
  kOtherGun = 119,
  // For a job: the cut the picked instance plays and the serial of another of its paths (its own
  // path's when the cut has one), and another cut with the serial of that cut's last path.
  kCutOfPick = 120,
  kOtherPathOfPick = 121,
  kOtherCutOfPick = 122,
  kLastPathOfOtherCut = 123,
  kPathOfPick = 124,
  kOtherScene = 125,
  // For a cockpit: an object it does not track, a ship it is not carried by, another turret view.
  kOtherTarget = 126,
  kOtherCarrier = 127,
  kOtherTurret = 128,
  // For a change at a walk's raise: the list the walk stands in, its sector (an object's walk) or
  // its scene (the cut step).
  kWalkList = 129,
};

}  // namespace

const char* KindName(Kind kind) {
  static const char* const kNames[] = {"nothing", "object", "sector", "take",   "engine take", "cut",
                                       "instance", "job",   "scene",  "camera", "light",       "cockpit",
                                       "music",    "sample", "calling task", "calling object"};
  const auto k = static_cast<size_t>(kind);
  return k < sizeof kNames / sizeof kNames[0] ? kNames[k] : "?";
}

std::string TargetName(Kind kind, uint8_t target) {
  static const std::map<Kind, std::vector<const char*>> kPreferred = {
      {Kind::kObject, {"the named object", "the player's ship"}},
      {Kind::kCut, {"the note cut", "the map's layout cut", "the take's cut"}},
      {Kind::kInstance, {"the glow's instance", "the take's actor's instance", "the beacon"}},
      {Kind::kScene, {"the story's view", "the cockpit's scene", "the sector's scene"}},
      {Kind::kCamera,
       {"the cockpit's sector camera", "the cockpit's galaxy camera", "the cockpit's dust camera",
        "the cockpit's own camera", "the view camera (the take's)"}},
      {Kind::kLight, {"the player's ship's light"}},
      {Kind::kMusic, {"the current music"}},
  };
  if (kind == Kind::kNone) return "";
  const auto it = kPreferred.find(kind);
  if (it != kPreferred.end() && target < it->second.size()) return it->second[target];
  const size_t first = it != kPreferred.end() ? it->second.size() : 0;
  return std::string(target == first ? "the first " : "another ") + KindName(kind) +
         (target == first ? "" : " (" + std::to_string(target - first) + " on)");
}

const std::vector<FreeRow>& Frees() {
  static const std::vector<FreeRow> kRows = {
      {Free::kNothing, "", Kind::kNone},
      {Free::kFreeObject, "SA_FreeObject", Kind::kObject},
      {Free::kKillObject, "SA_KillObject", Kind::kObject},
      {Free::kCleanUpObjects, "SA_CleanUpObjects", Kind::kNone},
      {Free::kFreeTake, "SA_FreeTake", Kind::kTake},
      {Free::kStopTake, "SA_StopTake", Kind::kTake},
      {Free::kStartOtherCut, "SA_StartTake", Kind::kTake},
      {Free::kRestartTake, "SA_FreeTake SA_AllocTake SA_StartTake", Kind::kTake},
      {Free::kFreeCutScene, "SA_FreeCutScene", Kind::kCut},
      {Free::kReloadCut, "SA_FreeCutScene SA_LoadCutScene", Kind::kCut},
      {Free::kJ3DFreeCut, "J3D_FreeCut", Kind::kCut},
      {Free::kJ3DTakeFree, "J3D_TakeFree", Kind::kEngineTake},
      {Free::kJ3DTakeStop, "J3D_TakeStop", Kind::kEngineTake},
      {Free::kJobStop, "J3D_JobStop", Kind::kJob},
      {Free::kInstFree, "B3D_InstFree", Kind::kInstance},
      {Free::kInstDeleteFromScene, "B3D_InstDeleteFromScene", Kind::kInstance},
      {Free::kSceneFree, "B3D_SceneFree", Kind::kScene},
      {Free::kSceneClear, "B3D_SceneClear", Kind::kScene},
      {Free::kCameraFree, "B3D_CameraFree", Kind::kCamera},
      {Free::kCameraDeleteFromScene, "B3D_CameraDeleteFromScene", Kind::kCamera},
      {Free::kLightFree, "B3D_LightFree", Kind::kLight},
      {Free::kLightDeleteFromScene, "B3D_LightDeleteFromScene", Kind::kLight},
      {Free::kCockpitFree, "INS_CockpitFree", Kind::kCockpit},
      {Free::kClearGalaxyMap, "INS_ClearGalaxyMap", Kind::kNone},
      {Free::kDeleteAllEffects, "SA_DeleteAllEffects", Kind::kSector},
      {Free::kResetSectorBackground, "SA_ResetSectorBackground", Kind::kSector},
      {Free::kSAFreeAllBodies, "SA_FreeAllBodies", Kind::kNone},
      {Free::kB3DFreeAllBodies, "B3D_FreeAllBodies", Kind::kNone},
      {Free::kDumpUsedBodies, "B3D_DumpUsedBodies", Kind::kNone},
      {Free::kFreeMOD, "SFX_FreeMOD", Kind::kMusic},
      {Free::kFreeSample, "SFX_FreeSample", Kind::kSample},
      {Free::kKillCallingTask, "SE_KillTask", Kind::kCaller},
      {Free::kFreeCallingObject, "SA_FreeObject (calling object)", Kind::kCallerObject},
      {Free::kFreeObjectMoveNext, "SA_FreeObject SA_MoveObjectIntoContainer", Kind::kObject},
      {Free::kInstFreeMoveNext, "B3D_InstFree B3D_InstAddToScene", Kind::kInstance},
      {Free::kObjectOutAndBack, "SA_MoveObjectIntoContainer SA_StartObjectInSpace", Kind::kObject, true},
      {Free::kObjectIntoOtherSector, "SA_MoveObjectIntoContainer SA_StartObjectInSpace (another sector)", Kind::kObject,
       true},
      {Free::kObjectIntoShip, "SA_MoveObjectIntoContainer (a ship)", Kind::kObject, true},
      {Free::kObjectNewTarget, "SA_SetDestination", Kind::kObject, true},
      {Free::kLaserOtherSlot, "SA_MoveLaserIntoContainer", Kind::kObject, true},
      {Free::kJobOtherPath, "J3D_JobPlayAsyncS", Kind::kInstance, true},
      {Free::kJobOtherCut, "J3D_JobPlayAsyncS (another cut)", Kind::kInstance, true},
      {Free::kJobStartAgain, "J3D_JobStartS", Kind::kInstance, true},
      {Free::kInstOutAndBack, "B3D_InstDeleteFromScene B3D_InstAddToScene", Kind::kInstance, true},
      {Free::kInstIntoOtherScene, "B3D_InstAddToScene", Kind::kInstance, true},
      {Free::kCockpitNewTarget, "INS_CockpitSetTracking", Kind::kCockpit, true},
      {Free::kCockpitNewCarrier, "INS_CockpitSetRefObject", Kind::kCockpit, true},
      {Free::kCockpitOtherTurret, "INS_CockpitSetCockpitNumber", Kind::kCockpit, true},
      {Free::kObjectAheadOutAndBack, "SA_MoveObjectIntoContainer SA_StartObjectInSpace (a member ahead of the walk)",
       Kind::kObject, true, true},
      {Free::kObjectInFromLaterSector,
       "SA_MoveObjectIntoContainer SA_StartObjectInSpace (from a sector walked later)", Kind::kObject, true, true},
      {Free::kInstAheadOutAndBack, "B3D_InstDeleteFromScene B3D_InstAddToScene (a member ahead of the walk)",
       Kind::kInstance, true, true},
      {Free::kInstInFromLaterScene, "B3D_InstAddToScene (from a scene walked later)", Kind::kInstance, true, true},
  };
  return kRows;
}

const char* FreeName(Free what) {
  const auto k = static_cast<size_t>(what);
  if (what == Free::kNothing) return "nothing";
  if (what == Free::kStartOtherCut) return "SA_StartTake with another cut";
  if (what == Free::kRestartTake) return "the take freed and started again";
  if (what == Free::kReloadCut) return "the cut freed and loaded again";
  if (what == Free::kFreeObjectMoveNext) return "SA_FreeObject with its successor moved into another container";
  if (what == Free::kInstFreeMoveNext) return "B3D_InstFree with its next sibling moved into another scene";
  switch (what) {
    case Free::kObjectOutAndBack:
      return "the object moved out of its list and back (SA_MoveObjectIntoContainer, SA_StartObjectInSpace)";
    case Free::kObjectIntoOtherSector: return "the object moved into another sector";
    case Free::kObjectIntoShip: return "the object moved into a ship";
    case Free::kObjectNewTarget: return "the object's target replaced (SA_SetDestination)";
    case Free::kLaserOtherSlot: return "the laser moved to another gun place of its ship (SA_MoveLaserIntoContainer)";
    case Free::kJobOtherPath: return "another path of its cut played on the instance (J3D_JobPlayAsyncS)";
    case Free::kJobOtherCut: return "another path of another cut played on the instance (J3D_JobPlayAsyncS)";
    case Free::kJobStartAgain: return "the instance's path started again (J3D_JobStartS)";
    case Free::kInstOutAndBack: return "the instance taken out of its scene and added again";
    case Free::kInstIntoOtherScene: return "the instance added to another scene";
    case Free::kCockpitNewTarget: return "the cockpit's tracked target replaced (INS_CockpitSetTracking)";
    case Free::kCockpitNewCarrier: return "the cockpit's carrier replaced (INS_CockpitSetRefObject)";
    case Free::kCockpitOtherTurret: return "the cockpit's turret view replaced (INS_CockpitSetCockpitNumber)";
    case Free::kObjectAheadOutAndBack:
      return "an object the walk has not reached moved out of its list and back (SA_MoveObjectIntoContainer, "
             "SA_StartObjectInSpace)";
    case Free::kObjectInFromLaterSector:
      return "an object of a sector walked later moved into the walk's sector (SA_MoveObjectIntoContainer, "
             "SA_StartObjectInSpace)";
    case Free::kInstAheadOutAndBack:
      return "an instance the cut step has not reached taken out of its scene and added again";
    case Free::kInstInFromLaterScene:
      return "an instance of a scene the cut step walks later added to the step's scene";
    default: break;
  }
  return k < Frees().size() ? Frees()[k].natives : "?";
}

std::vector<FrameFree> HeldRecordFrees(uint32_t first) {
  // In an order where each record still lives when its turn comes: the cameras before their
  // scenes, the take's pieces before the take, the cockpit near the end.
  const std::pair<Free, uint8_t> kHeld[] = {
      {Free::kCameraFree, 0},            // the cockpit's sector camera
      {Free::kCameraFree, 1},            // its galaxy camera
      {Free::kCameraDeleteFromScene, 2}, // its dust camera, out of its scene
      {Free::kCameraFree, 2},            // and freed
      {Free::kInstFree, 0},              // the glow's instance
      {Free::kInstFree, 1},              // the take's actor's instance
      {Free::kCameraFree, 4},            // the take's camera
      {Free::kJ3DFreeCut, 2},            // the take's cut
      {Free::kJobStop, 0},
      {Free::kFreeCutScene, 1},          // the map's layout cut
      {Free::kLightFree, 0},             // the player's ship's light
      {Free::kDeleteAllEffects, 0},
      {Free::kSceneClear, 0},            // the story's view
      {Free::kStopTake, 0},
      {Free::kCameraFree, 3},            // the cockpit's own camera
      {Free::kSceneFree, 1},             // the cockpit's scene
      {Free::kFreeTake, 0},
      {Free::kCockpitFree, 0},
      {Free::kSceneFree, 2},             // the sector's scene
  };
  std::vector<FrameFree> frees;
  uint32_t frame = first;
  for (const auto& [what, target] : kHeld) frees.push_back({frame++, what, target});
  return frees;
}

const std::vector<EventRow>& Events() {
  static const std::vector<EventRow> kRows = {
      {"_Init", 1, "StartUp / LocationStart", "--"},
      {"Restart", 1, "RunGameLoop", "--"},
      {"Init", 1, "PrepareGame", "--"},
      {"Run", 1, "PrepareGame", "--"},
      {"InputMouseDelta", 2, "TranslateInput; RaiseModeOneInput", "---"},
      {"Input", 1, "ProcessFrameInput (RaiseInputEvent); TranslateKeys (RaiseInput); RaiseModeOneInput", "--"},
      {"MouseInput", 3, "RaiseModeOneInput", "----"},
      {"BeforeSave", 0, "HandleSaveRequest", "-"},
      {"SaveFinished2", 1, "HandleSaveRequest", "--"},
      {"SaveFinished", 1, "HandleSaveRequest", "--"},
      {"Stop", 0, "Teardown", "-"},
      {"CheckEquipment", 1, "SteeringSpeedActions", "--"},
      {"TranslateKey", 1, "TranslateKeys", "--"},
      {"SetAutopilot", 2, "SteersManually", "---"},
      {"InputAction", 1, "RunSteeringPass", "--"},
      {"StopFastForward", 0, "SteeringIntegrate", "-"},
      {"MovieNotify", 1, "SFXResumeInt (UpdateMovies: the slot's music played to its end)", "--"},
      {"CutEvent", 2, "StepPlayedPath (RaiseFrameEvents, PerformNotes)", "---"},
      {"MakeBreak", 0, "BreakAway (BreakObject, the universe step)", "o"},
      {"CreateWreck", 0, "RaiseCreateWreck", "-"},
      {"CreateDebris", 0, "RaiseCreateDebris", "-"},
      {"CreateDecoupleMissile", 1, "object decoupling", "-o"},
      {"CreateDecoupleShip", 6, "object decoupling", "---o---"},
      {"DetailSwitch", 1, "object detail", "o-"},
      {"SelfDestruct", 2, "TellDependants (ReleaseObjectReferences); object detail", "o--"},
      {"MissileLaunched", 1, "ObjLaunchMissile (SA_ShootMissileOnObject)", "o-"},
      {"MissileAlert", 2, "ObjLaunchMissile (SA_ShootMissileOnObject)", "ooo"},
      {"GetScannerRange", 0, "CockpitScannerPass; missile launch", "o"},
      {"CreateFactory", 6, "RaiseSceneEvent", "---o---"},
      {"CreateRacingSpecial", 6, "scene objects", "---o---"},
      {"SetTractorTarget", 1, "ReleaseTractorBeam (PullTractorHolder, UpdateSectorObjects)", "o-"},
      {"GetTurretFiringMask", 1, "ComputeTurretAim (FindAim, FireWeapons)", "o-"},
      {"GetAmmunitionCountReload", 2, "AmmunitionAllows (FireWeapons, SA_FireOnObject)", "o--"},
      {"UseAmmunition", 3, "CreateShot (FireWeapons, SA_FireOnObject)", "o---"},
      {"CreateRock", 1, "CreateRockIfHeld (Contact, UpdateSectorMotion); damage", "oo"},
      {"KilledBy", 3, "Destroy (UpdateSectorMotion); damage", "o-oo"},
      {"AttackedBy", 2, "Ram (UpdateSectorMotion)", "ooo"},
      {"MakeDamage", 2, "Ram (UpdateSectorMotion)", "o--"},
      {"CatchWare", 1, "Contact (UpdateSectorMotion)", "oo"},
      {"CanWarp", 1, "Docking (UpdateSectorMotion)", "oo"},
      {"CanLand", 1, "sector pass", "oo"},
      {"CollisionWarn", 0, "sector pass", "o"},
      {"NotifyDockingAbort", 1, "StopObject (SA_StopObject); RunPlayerLand (the order step)", "-o"},
      {"NotifySelfDestruct", 1, "UpdateMissile (UpdateSectorObjects)", "--"},
      {"NotifyPlanetCollision", 0, "PlanetCase (UpdateSectorMotion)", "-"},
      {"GetMissionOfferArray", 0, "CockpitQueryMissionOffers", "o"},
      {"__requestDockPort", 4, "DockPortFor (CockpitScannerPass)", "os---"},
      {"SetKnown", 1, "CockpitScannerPass (HudSetKnown)", "o-"},
      {"GetMapSectorVisibility", 2, "GalaxyMapNextSector (INS_GetGalaxyMapNextSector)", "---"},
      {"GetMapSectorState", 2, "BuildGalaxyMap (INS_BuildGalaxyMap)", "---"},
      {"GetMapGateState", 3, "BuildGalaxyMap (INS_BuildGalaxyMap)", "----"},
      {"WriteGalaxyMapSectorName", 4, "BuildGalaxyMap refresh (AnnounceLabel)", "-----"},
      {"NotifyMissileAlert", 0, "RaiseMissileAlert", "-"},
      {"NotifyAlert", 1, "UpdateAlertLevel", "--"},
      {"NotifyTargetLock", 2, "CockpitSetTracking (INS_CockpitSetTracking)", "-ok"},
      {"NotifyIntoLaserRange", 0, "DrawTargetRows (DrawStatusTexture, UpdateCockpitDisplays)", "-"},
      {"NotifyOutofLaserRange", 0, "DrawTargetRows (DrawStatusTexture, UpdateCockpitDisplays)", "-"},
      {"NotifyLaserLow", 0, "UpdateCockpitDisplays", "-"},
      {"GetHUDInfo", 1, "HudInfoMask (UpdateTargetOverlay)", "-s"},
      {"NotifyTargetLost", 1, "RunTargetTracking", "-o"},
      {"GetCurrentObjectIDInSector", 0, "CockpitQueryCurrentObject", "-"},
      {"__scriptOpAddString", 4, "SE_ScriptComputeExpression", "-----"},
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

// A native call of a free: its arguments, each a record EC_Handle hands out (a kind or a Fixed
// code) or a number.
struct Arg {
  bool handle;
  int32_t value;
};
Arg H(int32_t code) { return {true, code}; }
Arg H(Kind kind) { return {true, static_cast<int32_t>(kind)}; }
Arg N(int32_t value) { return {false, value}; }

void Push(std::string& s, const Arg& a) {
  if (a.handle) {
    s += "  pushw " + std::to_string(a.value) + "\n  push1\n  native EC_Handle\n";
  } else {
    s += "  pushi " + std::to_string(a.value) + "\n";
  }
}

// Pushes the arguments last to first and the count, calls, drops the answer.
void Call(std::string& s, const char* native, const std::vector<Arg>& args) {
  for (size_t k = args.size(); k-- > 0;) Push(s, args[k]);
  s += "  pushb " + std::to_string(args.size()) + "\n  native " + native + "\n  pop\n";
}

// The code of one free; the block ends with its return.
std::string FreeBlock(Free what) {
  std::string s;
  switch (what) {
    case Free::kFreeObject: Call(s, "SA_FreeObject", {H(Kind::kObject)}); break;
    case Free::kKillObject: Call(s, "SA_KillObject", {H(Kind::kObject), N(2)}); break;
    case Free::kCleanUpObjects: Call(s, "SA_CleanUpObjects", {}); break;
    case Free::kFreeTake: Call(s, "SA_FreeTake", {H(Kind::kTake)}); break;
    case Free::kStopTake: Call(s, "SA_StopTake", {H(Kind::kTake)}); break;
    case Free::kStartOtherCut:
      Call(s, "SA_StartTake", {H(Kind::kTake), H(kOtherCutId), N(0), H(kTakeCamera), N(0), N(0)});
      break;
    case Free::kRestartTake:
      // The take goes, a new one is allocated in the sector (its key may be the old one's) and
      // started with the cut the old one played; the new key stays where the take's argument goes.
      Call(s, "SA_FreeTake", {H(Kind::kTake)});
      s += "  push0\n  push0\n";
      Push(s, H(kTakeCamera));
      s += "  push0\n";
      Push(s, H(kPickedTakeCut));
      Push(s, H(kSectorId));
      s += "  push1\n  native SA_AllocTake\n  pushb 6\n  native SA_StartTake\n  pop\n";
      break;
    case Free::kFreeCutScene: Call(s, "SA_FreeCutScene", {H(Kind::kCut)}); break;
    case Free::kReloadCut:
      // The cut's file gets its second edition, then the cut is freed and loaded again by its id.
      Push(s, H(Kind::kCut));
      s += "  dup\n  push1\n  native EC_Edition\n  pop\n";
      s += "  dup\n  push1\n  native SA_FreeCutScene\n  pop\n";
      s += "  dup\n  push1\n  native SA_LoadCutScene\n  pop\n  pop\n";
      break;
    case Free::kJ3DFreeCut: Call(s, "J3D_FreeCut", {H(Kind::kCut)}); break;
    case Free::kJ3DTakeFree: Call(s, "J3D_TakeFree", {H(Kind::kEngineTake)}); break;
    case Free::kJ3DTakeStop: Call(s, "J3D_TakeStop", {H(Kind::kEngineTake)}); break;
    case Free::kJobStop: Call(s, "J3D_JobStop", {H(Kind::kJob)}); break;
    case Free::kInstFree: Call(s, "B3D_InstFree", {H(Kind::kInstance)}); break;
    case Free::kInstDeleteFromScene: Call(s, "B3D_InstDeleteFromScene", {H(Kind::kInstance), H(kSceneOfPick)}); break;
    case Free::kSceneFree: Call(s, "B3D_SceneFree", {H(Kind::kScene)}); break;
    case Free::kSceneClear: Call(s, "B3D_SceneClear", {H(Kind::kScene)}); break;
    case Free::kCameraFree: Call(s, "B3D_CameraFree", {H(Kind::kCamera)}); break;
    case Free::kCameraDeleteFromScene:
      Call(s, "B3D_CameraDeleteFromScene", {H(Kind::kCamera), H(kSceneOfPick)});
      break;
    case Free::kLightFree: Call(s, "B3D_LightFree", {H(Kind::kLight)}); break;
    case Free::kLightDeleteFromScene: Call(s, "B3D_LightDeleteFromScene", {H(Kind::kLight), H(kSceneOfPick)}); break;
    case Free::kCockpitFree: Call(s, "INS_CockpitFree", {H(Kind::kCockpit)}); break;
    case Free::kClearGalaxyMap: Call(s, "INS_ClearGalaxyMap", {}); break;
    case Free::kDeleteAllEffects: Call(s, "SA_DeleteAllEffects", {H(Kind::kSector)}); break;
    case Free::kResetSectorBackground: Call(s, "SA_ResetSectorBackground", {H(Kind::kSector), N(1)}); break;
    case Free::kSAFreeAllBodies: Call(s, "SA_FreeAllBodies", {}); break;
    case Free::kB3DFreeAllBodies: Call(s, "B3D_FreeAllBodies", {}); break;
    case Free::kDumpUsedBodies: Call(s, "B3D_DumpUsedBodies", {}); break;
    case Free::kFreeMOD: Call(s, "SFX_FreeMOD", {H(Kind::kMusic)}); break;
    case Free::kFreeSample: Call(s, "SFX_FreeSample", {H(Kind::kSample)}); break;
    case Free::kKillCallingTask: Call(s, "SE_KillTask", {H(Kind::kCaller)}); break;
    case Free::kFreeCallingObject: Call(s, "SA_FreeObject", {H(Kind::kCallerObject)}); break;
    case Free::kFreeObjectMoveNext:
      // The successor and the other container are found before the free (the arguments of the
      // move are pushed first, last to first), the move made after it.
      Push(s, H(kOtherList));
      Push(s, H(kNextOfPick));
      Call(s, "SA_FreeObject", {H(Kind::kObject)});
      s += "  push2\n  native SA_MoveObjectIntoContainer\n  pop\n";
      break;
    case Free::kInstFreeMoveNext:
      Push(s, H(kOtherList));
      Push(s, H(kNextOfPick));
      Call(s, "B3D_InstFree", {H(Kind::kInstance)});
      s += "  push2\n  native B3D_InstAddToScene\n  pop\n";
      break;
    case Free::kObjectOutAndBack:
    case Free::kObjectAheadOutAndBack:
      // Its container is found before the first move: back into a sector through
      // SA_StartObjectInSpace, into any other container through the move (the other gets 0).
      Push(s, H(kSectorOfPick));
      Push(s, H(Kind::kObject));
      Push(s, H(kContainerOfPick));
      Push(s, H(Kind::kObject));
      Call(s, "SA_MoveObjectIntoContainer", {H(Kind::kObject), H(kOtherContainer)});
      s += "  push2\n  native SA_MoveObjectIntoContainer\n  pop\n";
      s += "  push2\n  native SA_StartObjectInSpace\n  pop\n";
      break;
    case Free::kObjectIntoOtherSector:
      Push(s, H(kOtherSector));
      Push(s, H(Kind::kObject));
      Call(s, "SA_MoveObjectIntoContainer", {H(Kind::kObject), H(kOtherSector)});
      s += "  push2\n  native SA_StartObjectInSpace\n  pop\n";
      break;
    case Free::kObjectInFromLaterSector:
      Push(s, H(kWalkList));
      Push(s, H(Kind::kObject));
      Call(s, "SA_MoveObjectIntoContainer", {H(Kind::kObject), H(kWalkList)});
      s += "  push2\n  native SA_StartObjectInSpace\n  pop\n";
      break;
    case Free::kObjectIntoShip: Call(s, "SA_MoveObjectIntoContainer", {H(Kind::kObject), H(kOtherShip)}); break;
    case Free::kObjectNewTarget: Call(s, "SA_SetDestination", {H(Kind::kObject), H(kOtherObject)}); break;
    case Free::kLaserOtherSlot:
      Call(s, "SA_MoveLaserIntoContainer", {H(Kind::kObject), H(kContainerOfPick), H(kOtherGun)});
      break;
    case Free::kJobOtherPath:
      Call(s, "J3D_JobPlayAsyncS", {H(Kind::kInstance), H(kCutOfPick), H(kOtherPathOfPick), N(0), N(0)});
      break;
    case Free::kJobOtherCut:
      Call(s, "J3D_JobPlayAsyncS", {H(Kind::kInstance), H(kOtherCutOfPick), H(kLastPathOfOtherCut), N(0), N(0)});
      break;
    case Free::kJobStartAgain: Call(s, "J3D_JobStartS", {H(Kind::kInstance), H(kCutOfPick), H(kPathOfPick)}); break;
    case Free::kInstOutAndBack:
    case Free::kInstAheadOutAndBack:
      Push(s, H(kSceneOfPick));
      Push(s, H(Kind::kInstance));
      Call(s, "B3D_InstDeleteFromScene", {H(Kind::kInstance), H(kSceneOfPick)});
      s += "  push2\n  native B3D_InstAddToScene\n  pop\n";
      break;
    case Free::kInstIntoOtherScene: Call(s, "B3D_InstAddToScene", {H(Kind::kInstance), H(kOtherScene)}); break;
    case Free::kInstInFromLaterScene: Call(s, "B3D_InstAddToScene", {H(Kind::kInstance), H(kWalkList)}); break;
    case Free::kCockpitNewTarget: Call(s, "INS_CockpitSetTracking", {H(Kind::kCockpit), H(kOtherTarget)}); break;
    case Free::kCockpitNewCarrier: Call(s, "INS_CockpitSetRefObject", {H(Kind::kCockpit), H(kOtherCarrier)}); break;
    case Free::kCockpitOtherTurret:
      Call(s, "INS_CockpitSetCockpitNumber", {H(Kind::kCockpit), H(kOtherTurret)});
      break;
    default: break;
  }
  // The observer is asked right after the free (in a branch of the matrix).
  return s + "  push0\n  native EC_Observe\n  pop\n  push0\n  ret\n";
}

// The story: one handler per event, shared by every class that may receive it. A handler asks
// EC_Pick (with its event number and first argument) what to free, lets `chaos` free it through
// the natives, and answers what EC_Answer gives. The global functions build the cockpit, make the
// objects' script instances, and play the frame's drive (the take, the scene, the effect, the
// commands, the frees between frames). Without "SaveFinished2" when `saveFinishedOnly`.
std::string StoryText(bool saveFinishedOnly) {
  const auto& rows = Events();
  auto handled = [&](size_t k) { return !(saveFinishedOnly && std::strcmp(rows[k].name, "SaveFinished2") == 0); };
  // G0 the cockpit, G1 its sector camera, G2 its galaxy camera, G3 its dust camera, G4 the script
  // that hears the wreck and the debris of the ship the drive kills.
  std::string s = ".global int 0\n.global int 0\n.global int 0\n.global int 0\n.global int 0\n";
  auto methods = [&](const char* directive) {
    for (size_t k = 0; k < rows.size(); ++k) {
      if (!handled(k)) continue;
      s += std::string(directive) + " " + rows[k].name + " h" + std::to_string(k) + " frame=8 params=" +
           std::to_string(rows[k].params) + "\n";
    }
  };
  s += ".class " + std::to_string(kGameClass) + "\n";
  methods(".method");
  s += ".end\n";
  s += ".class " + std::to_string(kObjectClass) + "\n";
  methods(".method");
  // The drive's commands, also as methods: called on the acting object's script, the natives
  // they call have a calling object (and a calling task) that a handler of their events can end.
  for (const char* m : kDriveMethods) s += std::string(".method ") + m + "\n";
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
  s += ".func AddTexts addtexts frame=8\n";
  s += ".func StartTake start_take frame=16\n";
  s += ".func InGameScene in_game_scene frame=8\n";
  s += ".func ShowGlow show_glow frame=8\n";
  s += ".func ShowGenerator show_generator frame=8 params=1\n";
  s += ".func FreeNow free_now frame=8 params=1\n";
  s += ".func Place place frame=8 params=1\n";
  s += ".func Decouple decouple frame=8 params=1\n";
  s += ".func PlayMusic play_music frame=8\n";
  s += ".func SetSidebar set_sidebar frame=8\n";
  s += ".func EngineTake engine_take frame=8\n";
  s += ".func SetPlayer set_player frame=8 params=2\n";
  s += ".func RecordFirst record_first frame=8\n";
  s += ".func RecordSecond record_second frame=8\n";
  s += ".func Replay replay frame=8\n";
  s += ".func LoadSave load_save frame=8 params=1\n";
  // The links between records the drive sets through the game's commands: the sector's galaxy and
  // dust scenes, a destination, a factory's parent, a camera object's engine camera.
  s += ".func SectorScenes sector_scenes frame=8 params=1\n";
  s += ".func Destine destine frame=8 params=2\n";
  s += ".func LinkFactory link_factory frame=8 params=2\n";
  s += ".func CameraView camera_view frame=8 params=2\n";
  // The cockpit's view reference, tooltip and the engine take that drives a camera of its own.
  s += ".func CockpitExtras cockpit_extras frame=8\n";
  s += ".func CameraTake camera_take frame=8\n";
  s += ".func TurretView turret_view frame=8 params=1\n";
  s += ".func TurnTurret turn_turret frame=8 params=2\n";
  // The cockpit's radar body, drawn from the next frame on.
  s += ".func RadarOn radar_on frame=8\n";
  // An instance of the jointed body in a scene (in the story's view, beside the beacon its bone
  // names), and a lens flare shown on an instance.
  s += ".func JointedBody jointed_body frame=8 params=1\n";
  s += ".func FlareSource flare_source frame=8 params=1\n";
  // A ship sent out of the sector through a gate: it waits in the gate's departure queue.
  s += ".func EnterGate enter_gate frame=8 params=2\n";
  // A missile of a type of the run's shot by a ship at an object, the remote detonation of a
  // ship's missiles, the mouse's first channel steering another function, and an in-game scene
  // (the first form) placed around an object.
  s += ".func ShootAs shoot_as frame=8 params=3\n";
  s += ".func Detonate detonate frame=8 params=1\n";
  s += ".func SteerMouse steer_mouse frame=8 params=1\n";
  s += ".func InGameSceneAt in_game_scene_at frame=8 params=1\n";

  // EC_Pick hears the event with all its arguments (the last pushed first, each the same depth
  // below the top once the ones after it are pushed), so that it can tell what the event names.
  for (size_t k = 0; k < rows.size(); ++k) {
    const std::string first = rows[k].params >= 1 ? "  ldl 4\n" : "  push0\n";
    const std::string number = std::to_string(k);
    const int32_t params = std::max<int32_t>(rows[k].params, 1);
    s.append("h").append(number).append(":\n  check 12\n");
    for (int32_t p = 0; p < params; ++p) s.append(rows[k].params >= 1 ? "  ldl " + std::to_string(3 + params) + "\n" : "  push0\n");
    s.append("  pushw ").append(number).append("\n  pushb ").append(std::to_string(params + 1));
    s.append("\n  native EC_Pick\n  push1\n  call chaos\n  pop\n").append(first);
    s.append("  pushw ").append(number).append("\n  push2\n  native EC_Answer\n  ret\n");
  }
  s += "chaos:\n  check 16\n  ldl 4\n  switch 0 c_none c_none";
  for (size_t k = 1; k < Frees().size(); ++k) s += " f" + std::to_string(k);
  s += "\nc_none:\n  push0\n  ret\n";
  for (size_t k = 1; k < Frees().size(); ++k) s += "f" + std::to_string(k) + ":\n" + FreeBlock(static_cast<Free>(k));

  auto handle = [](int32_t code) { return "  pushw " + std::to_string(code) + "\n  push1\n  native EC_Handle\n"; };
  // The cockpit, its three cameras (the sector camera in the sector's scene, the other two in the
  // story's view), and the script the killed ship's wreck and debris are told to.
  s += "make_chaos:\n  check 4\n  newc " + std::to_string(kObjectClass) + "\n  ret\n";
  s += "build_cockpit:\n  check 8\n  push0\n  native INS_CockpitAlloc\n  mvg 0\n";
  const std::pair<int, int32_t> kCameras[] = {{1, kSectorScene}, {2, kViewScene}, {3, kViewScene}};
  const char* const kSetters[] = {"INS_CockpitSetSectorCamera", "INS_CockpitSetGalaxyCamera",
                                  "INS_CockpitSetDustCamera"};
  for (int c = 0; c < 3; ++c) {
    const std::string g = std::to_string(kCameras[c].first);
    s += "  push0\n  native B3D_CameraAlloc\n  mvg " + g + "\n";
    s += handle(kCameras[c].second) + "  ldg " + g + "\n  push2\n  native B3D_CameraAddToScene\n  pop\n";
    s += "  ldg " + g + "\n  ldg 0\n  push2\n  native " + kSetters[c] + "\n  pop\n";
  }
  s += handle(kSectorId) + "  ldg 0\n  push2\n  native INS_CockpitSetSectorSpace\n  pop\n";
  s += handle(kPlayerShipId) + "  ldg 0\n  push2\n  native INS_CockpitSetRefObject\n  pop\n";
  s += handle(kPlayerShipId) + "  ldg 0\n  push2\n  native INS_CockpitSetCockpitRefObject\n  pop\n";
  s += R"(  push1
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
  push1
  ldg 0
  push2
  native INS_CockpitEnableDisplayBody
  pop
  push1
  ldg 0
  push2
  native INS_CockpitEnableCockpitBody
  pop
  ldg 0
  push1
  native INS_CockpitGetScene
  push1
  native B3D_SceneEnable
  pop
  ldg 1
  ldg 0
  pushb 3
  push3
  native EC_Log
  pop
  newc 160
  mvg 4
  push0
  ret
)";
  s += R"(shoot:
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
turn_turret:                    ; turret 1 of the ship turns toward the object; the task waits
  check 8
  pushi 1000000
  pushi 1000000
  push1
  ldl 8
  ldl 8
  pushb 5
  native SA_TurretTurnToObject
  pop
  push0
  ret
addtexts:                       ; two texts added by an expression: the add is the script's
  check 8
  pushb 3                       ; three pairs: "ab", "cd", add
  pushb 11
  pushb 15
  pushs "cd"
  pushb 5
  pushs "ab"
  pushb 5
  mkarray 6
  push2
  native SE_ScriptComputeExpression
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
kill:
  check 8
  ldg 4
  push0
  ldl 7
  ldl 7
  pushb 4
  native SA_KillObject
  pop
  push0
  ret
free_now:
  check 8
  ldl 4
  push1
  call chaos
  ret
)";
  s += "open_map:\n  check 8\n" + handle(kViewScene) + "  push1\n  native INS_BuildGalaxyMap\n  pop\n  push0\n  ret\n";
  s += "track:\n  check 8\n  ldl 4\n" + handle(kCockpitHandle) +
       "  push2\n  native INS_CockpitSetTracking\n  pop\n  push0\n  ret\n";
  // The take: allocated in the sector and started on the take cut from its start, with the
  // story's view camera following its camera path; the calling task waits until the take ends.
  s += "start_take:\n  check 16\n  push0\n  push0\n" + handle(kTakeCamera) + "  push0\n  pushw " +
       std::to_string(kTakeCut) + "\n" + handle(kSectorId) +
       "  push1\n  native SA_AllocTake\n  pushb 6\n  native SA_StartTake\n  pop\n  push0\n  ret\n";
  s += "in_game_scene:\n  check 8\n  pushb 7\n  pushw " + std::to_string(kSceneCut) +
       "\n  push2\n  native SA_StartInGameScene2\n  pop\n  push0\n  ret\n";
  // The piece moves far below; the ship breaks up along the decouple cut (the task waits while
  // its cut runs).
  s += "place:\n  check 8\n  push0\n  pushi " + std::to_string(-kFarOff) +
       "\n  push0\n  ldl 7\n  pushb 4\n  native SA_SetPos\n  pop\n  push0\n  ret\n";
  s += "decouple:\n  check 8\n  push0\n  push0\n  pushw " + std::to_string(kDecoupleCut) +
       "\n  ldl 7\n  pushb 4\n  native SA_DecoupleShips\n  pop\n  push0\n  ret\n";
  // The sample is loaded, the music loaded into the lowest free slot and played from it.
  s += "play_music:\n  check 8\n  pushw " + std::to_string(kSampleId) + "\n  push1\n  native SFX_LoadSample\n  pop\n";
  s += "  pushs \"" + std::to_string(kMusicNumber) + "\"\n  push1\n  native SFX_LoadMOD\n";
  s += "  push1\n  native SFX_PlayMOD\n";
  s += "  pop\n  push0\n  ret\n";
  // The sidebar shows the beacon.
  s += "set_sidebar:\n  check 8\n" + handle(kBeaconHandle) + "  push1\n  native INS_SetSidebarInstance\n  pop\n  push0\n  ret\n";
  // The engine's own take, started in the story's view; the calling task waits until it ends.
  s += "engine_take:\n  check 8\n" + handle(kViewScene) + "  pushw " + std::to_string(kEngineTakeCut) +
       "\n  push0\n  native J3D_TakeAlloc\n  pushb 3\n  native J3D_TakeStart\n  pop\n  push0\n  ret\n";
  // An object made the player (or no longer), by the game's command.
  s += "set_player:\n  check 8\n  ldl 5\n  ldl 5\n  push2\n  native SA_SetAsPlayerObject\n  pop\n  push0\n  ret\n";
  // The engine records what it shows into the named recording until the story ends it, and plays
  // the first recording back (its emitters among what it makes again) from its start.
  for (const auto& [label, name] : {std::pair{"record_first", kFirstRecording}, std::pair{"record_second", kSecondRecording}})
    s += std::string(label) + ":\n  check 8\n  pushs \"" + name + "\"\n  push1\n  native B3D_InitRecording\n  pop\n  push0\n  ret\n";
  s += "replay:\n  check 8\n  push0\n  native B3D_ExitRecording\n  pop\n  pushi 65536\n  push0\n  pushi 65536\n"
       "  push0\n  push0\n  pushs \"" + std::string(kFirstRecording) + "\"\n  pushb 6\n  native B3D_InitReplay\n  pop\n"
       "  push0\n  ret\n";
  // The game read from a save next: start mode 7, the game's sub-mode, the slot as the parameter.
  s += "load_save:\n  check 8\n  ldl 4\n  pushw " + std::to_string(kGameClass) +
       "\n  pushb 7\n  push3\n  native Wilo_SetNextLocation\n  pop\n  push0\n  ret\n";
  s += "show_glow:\n  check 8\n  pushw " + std::to_string(kGlowRow) + "\n" + handle(kPlayerShipId) +
       "  push2\n  native SA_ShowObjectEffect\n  pop\n  push0\n  ret\n";
  s += "show_generator:\n  check 8\n  pushw " + std::to_string(kGeneratorRow) +
       "\n  ldl 5\n  push2\n  native SA_ShowObjectEffect\n  pop\n  push0\n  ret\n";
  // Two new scenes become the sector's galaxy and dust scenes.
  s += "sector_scenes:\n  check 8\n";
  for (const char* setter : {"SA_SetSpaceGalaxyScene", "SA_SetSpaceDustScene"})
    s += std::string("  push0\n  native B3D_SceneAlloc\n  ldl 5\n  push2\n  native ") + setter + "\n  pop\n";
  s += "  push0\n  ret\n";
  // (object, target), (factory, parent), (camera object, engine camera handle): the function's
  // first argument is the command's first.
  const std::pair<const char*, const char*> kLinks[] = {
      {"destine", "SA_SetDestination"}, {"link_factory", "SA_SetFactoryConnectionParent"},
      {"camera_view", "SA_SetCameraB3DCamera"}};
  for (const auto& [label, native] : kLinks)
    s += std::string(label) + ":\n  check 8\n  ldl 5\n  ldl 5\n  push2\n  native " + native + "\n  pop\n  push0\n  ret\n";
  // (ship, gate): the ship takes a place in the gate's queue; the calling task waits until it leaves.
  s += "enter_gate:\n  check 8\n  ldl 5\n  ldl 5\n  push2\n  native SA_StartInHangar\n  pop\n  push0\n  ret\n";
  // (shooter, target, missile type)
  s += "shoot_as:\n  check 8\n  ldl 6\n  ldl 6\n  ldl 6\n  push3\n  native SA_ShootMissileOnObject\n  pop\n  push0\n  ret\n";
  s += "detonate:\n  check 8\n  ldl 4\n  push1\n  native SA_RemoteDetonateMissile\n  pop\n  push0\n  ret\n";
  // The mouse's first channel (code 512) gets the steering function, outside a turret's view.
  s += "steer_mouse:\n  check 8\n  push0\n  push0\n  ldl 6\n  pushw 512\n  pushb 4\n  native Wilo_SetControlMatrix\n"
       "  pop\n  push0\n  ret\n";
  s += "in_game_scene_at:\n  check 8\n  push0\n  pushw " + std::to_string(kSceneCut) +
       "\n  push0\n  ldl 7\n  pushb 4\n  native SA_StartInGameScene\n  pop\n  push0\n  ret\n";
  // The cockpit views from the target, and shows a tooltip (whose model it makes).
  s += "cockpit_extras:\n  check 8\n" + handle(kTargetId) + handle(kCockpitHandle) +
       "  push2\n  native INS_CockpitSetRefViewObject\n  pop\n";
  s += "  push0\n  push0\n  pushs \"tip\"\n  push1\n" + handle(kCockpitHandle) +
       "  pushb 5\n  native INS_ShowTooltip\n  pop\n  push0\n  ret\n";
  // An engine take on the take cut in the story's view, its camera path driving a camera of the
  // take's own; the calling task waits until the take ends.
  s += "camera_take:\n  check 8\n  push0\n  native B3D_CameraAlloc\n" + handle(kViewScene) + "  pushw " +
       std::to_string(kTakeCut) + "\n  push0\n  native J3D_TakeAlloc\n  pushb 4\n  native J3D_TakeStart\n  pop\n  push0\n  ret\n";
  // The cockpit looks out of the ship's first turret (0: its own seat again).
  s += "turret_view:\n  check 8\n  ldl 4\n" + handle(kCockpitHandle) +
       "  push2\n  native INS_CockpitSetCockpitNumber\n  pop\n  push0\n  ret\n";
  s += "radar_on:\n  check 8\n  push1\n" + handle(kCockpitHandle) +
       "  push2\n  native INS_CockpitEnableRadarBody\n  pop\n  push0\n  ret\n";
  // The instance is kept on the stack (ldl 2 below the argument just pushed) while the natives
  // give it the body, place it in the scene a little ahead of the origin and make its collision
  // model; the function answers it.
  s += "jointed_body:\n  check 8\n  push0\n  native B3D_InstAlloc\n  pushw " + std::to_string(kJointedBody) +
       "\n  ldl 2\n  push2\n  native B3D_InstSetBody\n  pop\n  ldl 5\n  ldl 2\n  push2\n  native B3D_InstAddToScene\n"
       "  pop\n  push0\n  ldl 2\n  push2\n  native B3D_InstMakeRapidBox\n  pop\n"
       "  pushw 500\n  ldl 2\n  push2\n  native B3D_InstSetSize\n  pop\n"
       "  pushw 2000\n  push0\n  push0\n  ldl 4\n  pushb 4\n  native B3D_InstSetPos\n  pop\n  ret\n";
  // The instance stands ahead of whichever camera looks at it and shows a lens flare there, and
  // the story's view camera draws lens flares.
  s += "flare_source:\n  check 8\n  ldl 4\n  push1\n  native B3D_InstGetFlags\n  pushi " +
       std::to_string(kInstLensFlareSource) + "\n  or\n  ldl 5\n  push2\n  native B3D_InstSetFlags\n  pop\n"
       "  ldl 4\n  push1\n  native B3D_InstGetFlags2\n  pushi " + std::to_string(kInst2WorldFromCamera) +
       "\n  or\n  ldl 5\n  push2\n  native B3D_InstSetFlags2\n  pop\n" + handle(kTakeCamera) +
       "  ldl 1\n  push1\n  native B3D_CameraGetFlags\n  pushw " + std::to_string(kCameraLensFlares) +
       "\n  or\n  ldl 2\n  push2\n  native B3D_CameraSetFlags\n  pop\n  pop\n  push0\n  ret\n";
  return s;
}

struct World;
World* gWorld = nullptr;

// A cut loaded again under its id while a "CutEvent" of its own notes ran: the walk that raised
// that event must not go on into the new cut's notes.
struct Reload {
  int32_t cut;
  uint32_t frame;
};

struct World {
  RunPlan plan;
  RunResult result;
  std::map<int32_t, uint32_t> seen;      // event -> raises so far
  std::vector<uint32_t> seenInOrder;
  std::set<int32_t> namedSome;           // events that named an object at some raise
  std::map<std::string, uint32_t> seenTexts;  // "CutEvent" note text -> raises so far
  std::set<std::string> natives;
  uint32_t raised = 0;                   // all raises so far
  int32_t chaosModule = 0;
  int32_t madeScript = 0;                // the answer of MakeChaos
  // The world's handles, as ids and handles: anything may be freed meanwhile.
  uint32_t sectorId = 0, shipId = 0, targetId = 0, otherId = 0, stationId = 0;
  // A planet kept out of reach until the late frames, and a rock that holds a piece of debris (a
  // ware a ship catches) kept far off until it drifts into the player's ship.
  uint32_t planetId = 0, rockId = 0, debrisId = 0;
  uint32_t gateId = 0;  // a gate kept far off until the player's ship passes through it
  // A piece of debris whose amount is below its type's, which a move switches to the simpler
  // type, and a scripted ship far off that the drive breaks up along the decouple cut.
  uint32_t chunkId = 0, haulerId = 0;
  // A ship near the player's that holds it in its tractor beam from frame 11 on.
  uint32_t tugId = 0;
  // The racing special made the player for a frame, while it is.
  uint32_t specialPlayerId = 0;
  // A sun far off (its two lights), and a camera object that follows the target ship and moves the
  // story's view camera.
  uint32_t sunId = 0, cameraObjectId = 0;
  uint32_t gunnerId = 0;  // a ship near the player's with a laser, which fires at the sun
  uint32_t beamerId = 0;  // a ship with two turrets and a beam laser, aimed at the station
  // The instance the frame word of the game's save names (the player's ship's model when the
  // load is asked for).
  uint32_t frameWordHandle = 0;
  uint32_t sectorSceneHandle = 0;
  // A second sector after the first in the top-level list, with a loose object between them.
  uint32_t secondSectorId = 0, secondSceneHandle = 0, looseId = 0;
  uint32_t cockpitHandle = 0, cockpitCameraHandle = 0;
  uint32_t namedObjectId = 0;  // the object the current event names
  // The task that called the native whose event runs now, and the object whose script it runs.
  int32_t callerTaskId = 0;
  uint32_t callerObjectId = 0;
  // A branch of the matrix picks its record by index among the live ones (LiveRecords).
  bool indexed = false;
  uint32_t pick = 0;
  // The matrix: the plan, what it found, the branches made so far (of all shards), the places
  // already branched at; in a branch, the child that plays it.
  const MatrixPlan* matrix = nullptr;
  MatrixResult* matrixResult = nullptr;
  uint32_t branches = 0;
  std::set<std::string> branchedAt;
  bool child = false;
  // False in a branch while it plays in its parent's folder, where it neither writes nor removes.
  bool ownFolder = true;
  bool waitsChecked = false;
  // Each holder the reference check lists, and whether the run ever set it.
  std::map<std::string, bool> holders;
  int32_t currentEvent = -1;
  // A question of the map's build was raised while the layout cut it measures lived: the build
  // holds that cut across the event.
  bool mapEventWithLayoutCut = false;
  std::string currentText;     // the note text of the current "CutEvent"
  // The story's own view: a scene with a camera, where the beacon plays its cut, the take's
  // camera path drives the camera and the galaxy map is built.
  uint32_t viewSceneHandle = 0, viewCameraHandle = 0, beaconHandle = 0;
  // The pick of the free now being made: its target, and the records it resolved to (the same
  // record for every argument of the free, even after the first native freed it).
  uint8_t target = 0;
  Free freeing = Free::kNothing;
  std::map<int32_t, int32_t> resolved;
  int32_t pickedTakeCut = 0;
  std::vector<Reload> reloads;
  std::set<int32_t> secondEdition;  // cuts whose file holds its second edition
  // The galaxy map's grid: two sectors joined by a gate.
  std::unique_ptr<GalaxyGrid> grid;
  GalaxyGrid* savedGrid = nullptr;
  DisplayModeRecord mode{};
  // The effect rows the run plays, owned here.
  std::vector<EffectDefinitionEntry> effectEntries[4];
  // The body list of jets (the generator's body), and the one it replaces.
  int32_t jets[1] = {kJetBody};
  WordList savedJets{};
  // The dummy row that makes the model's port node a docking port, the station type's port list
  // gathered from the model as the type loader does, and the dummy table they replace.
  DummyRow portDummy{};
  DockSlotList* dockPorts = nullptr;
  DummyTable savedDummies{};
  uint32_t frame = 0;
  // The frame from which the music's stream reads its end (0: not yet started).
  uint32_t musicEndsAt = 0;
  // The materials up to the cockpit's status texture (64 x 64, 32-bit, in memory).
  std::vector<MaterialRecord> materials;
  CockpitDisplayOutputs displays{};

  // The recording null device the engine makes its bodies' meshes on, so that an instance in an
  // enabled scene holds a real use of its body's meshes, and the renderer's context around it.
  GpuBackend savedBackend = kGpuBackendNull;
  GpuSystem* gpuSystem = nullptr;
  GpuDevice* gpuDevice = nullptr;
  char shaderFolder[8] = "3_0";
  DeviceRecord deviceRecord{};
  Direct3DContext d3d{};
  Direct3DContext* savedD3D = nullptr;

  std::string folder;  // the run's game folder, which holds the cut files
  std::string savedFolder;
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

  // The observer: the module row and function of each question's native (found once), the
  // highest ids and handles the run made (the observer asks every one up to them) and the object
  // classes it made.
  std::vector<std::pair<int32_t, int32_t>> askRows;
  uint32_t idLimit = 1, handleLimit = 1, sceneLimit = 1, takeLimit = 1, universeTakeLimit = 1;
  std::set<int32_t> classes;
  // A branch of the matrix that checks what the searches answer (MatrixPlan::observe), and with
  // the real saves also what its saves read back as; the game is in play (not being read from a
  // save) while `observing`.
  bool checks = false, saveChecks = false, observing = false;
  bool freeBegun = false, observedAfterFree = false, passOpen = false, stepSaveChecked = false;
  uint32_t passFaults = 0;
  // The records live when the branch's free began: what it freed is what left their tables since.
  std::set<uint32_t> liveObjects, liveInstances, liveScenes;
  Observation beforePass;
  struct ReloadCheck {
    int32_t slot;
    Observation expected;
    std::string label;
    // What the free took away from the game the save was written from (see ForgetFreedIds).
    std::set<uint32_t> freedObjects, freedCockpits;
    std::map<int32_t, uint32_t> scriptObjects;
  };
  std::vector<ReloadCheck> reloadChecks;
  const ReloadCheck* currentCheck = nullptr;

  // The raises of the layer open now (told their start, not yet their end), the innermost last:
  // each with its site, its number among that site's raises, and its event and what it named.
  struct OpenRaise {
    std::string site;
    uint32_t number = 0;
    int32_t event = -1;
    uint32_t named = 0;
    std::string text;
  };
  std::vector<OpenRaise> openRaises;
  std::map<std::string, uint32_t> siteRaises;  // every site raised at, with its raises so far
  std::map<Kind, uint32_t> changeTurns;  // the changes of each kind given to held records so far
  // The records the raise a branch is made at names as its raiser's own, by kind: always picked.
  std::vector<std::pair<Kind, uint32_t>> held;
  // In a branch: the cockpits live when its free began, each live object's script then, and what
  // the free took away (known once it is made, from the observation right after it).
  std::set<uint32_t> liveCockpits;
  std::map<int32_t, uint32_t> scriptObjects;
  bool freedKnown = false;
  std::set<uint32_t> freedObjects, freedCockpits;
  uint32_t heardFaults = 0;
  // The sectors each pass of the universe step stepped in the frame now playing, and the sectors
  // simulated when it began (see NoteSectorStep).
  uint32_t stepFrame = UINT32_MAX;
  std::map<uint32_t, uint32_t> motionSteps, flightSteps;
  std::set<uint32_t> sectorsAtStep;
  SectorStepTable realSteps{};
  // The stepping walks' visits in the frame now playing (see NoteVisit): each member of each walk
  // with its steps and the list it was in at its last; the object update's walk running now (its
  // sector, the object it stands on and the ones it stepped).
  uint32_t visitFrame = UINT32_MAX;
  std::map<std::pair<int, const void*>, std::pair<uint32_t, const void*>> visits;
  const SectorObject* walkingSector = nullptr;
  uint32_t updateMember = 0;
  std::set<const SpaceObject*> walkStepped;
  // The cut step while it runs: the top-level list of the engine's it walks now (of the member it
  // stepped last), and each instance a free or change moved during it, with the lists the step had
  // finished walking when it did (see CheckCutStepMoves).
  bool cutStepRunning = false;
  const ListHead* cutStepList = nullptr;
  std::map<uint32_t, std::set<const ListHead*>> cutStepMoves;
  uint32_t visitFaults = 0;
  // At a raise from inside a walk: the member a change at the walk's place picks, by change (see
  // FindWalkPicks), and the list the walk stands in (a sector's id or a scene's handle).
  std::map<Free, uint32_t> walkPicks;
  uint32_t walkList = 0;
  // Events the story heard that no raise of the layer brought.
  std::set<std::string> outsideLayer;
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


// The script object of a live object (its methods run on it), 0 when none: the global function.
int32_t ScriptOf(uint32_t objectId) {
  const SpaceObject* o = ObjectById(objectId);
  return o && !(o->flags & kObjFlagRemoving) ? static_cast<int32_t>(o->scriptId) : 0;
}

// Every object of the universe, children after their container.
std::vector<uint32_t> AllObjects() {
  std::vector<uint32_t> ids;
  if (!gUniverse) return ids;
  std::vector<ListHead*> lists{&gUniverse->objects};
  while (!lists.empty()) {
    ListHead* list = lists.back();
    lists.pop_back();
    for (SpaceObject* o = ObjectListFirst(list); o; o = ObjectListNext(o)) {
      ids.push_back(o->id);
      if (ListHead* children = ObjectChildren(o)) lists.push_back(children);
    }
  }
  return ids;
}

std::vector<uint32_t> Keys(const HashTable* table) {
  std::vector<uint32_t> keys;
  if (!table) return keys;
  for (uint32_t key = HashNextKey(table, 0); key != 0; key = HashNextKey(table, key)) keys.push_back(key);
  return keys;
}

// Instances, cameras or lights of the handle table, by the flag that tells them apart.
std::vector<uint32_t> Handles(bool (*wanted)(const InstanceRecord*)) {
  std::vector<uint32_t> handles;
  for (uint32_t h : Keys(gEngine3D ? gEngine3D->handleTable : nullptr)) {
    const InstanceRecord* i = GetInstanceByHandle(h);
    if (i && wanted(i)) handles.push_back(h);
  }
  return handles;
}

CockpitRecord* TheCockpit(World* w) {
  return gGuiMaster && w->cockpitHandle ? CockpitFromHandle(gGuiMaster, w->cockpitHandle) : nullptr;
}
uint32_t HandleOfCamera(const CameraRecord* c) { return c ? c->instance.handle : 0; }
uint32_t HandleOfScene(const SceneRecord* s) { return s ? s->handle : 0; }

ObjTakeRecord* FirstTake() {
  if (!gUniverse || !gUniverse->takeHash) return nullptr;
  const uint32_t key = HashNextKey(gUniverse->takeHash, 0);
  return key ? reinterpret_cast<ObjTakeRecord*>(HashGet(gUniverse->takeHash, key)) : nullptr;
}

// The preferred records of a kind (a slot each, 0 where the record is gone) and all the others.
void Candidates(World* w, Kind kind, std::vector<uint32_t>* preferred, std::vector<uint32_t>* all) {
  CockpitRecord* cockpit = TheCockpit(w);
  ObjTakeRecord* take = FirstTake();
  switch (kind) {
    case Kind::kObject:
      *preferred = {w->namedObjectId && ObjectById(w->namedObjectId) ? w->namedObjectId : 0,
                    ObjectById(w->shipId) ? w->shipId : 0};
      *all = AllObjects();
      break;
    case Kind::kSector: *all = {ObjectById(w->sectorId) ? w->sectorId : 0}; break;
    case Kind::kTake: *all = Keys(gUniverse ? gUniverse->takeHash : nullptr); break;
    case Kind::kEngineTake: *all = Keys(gEngine3D ? gEngine3D->takeTable : nullptr); break;
    case Kind::kCut:
      *preferred = {kNoteCut, kGalaxyMapCut, take && take->take.Get() ? take->take.Get()->cutHandle : 0};
      for (uint32_t& c : *preferred) c = GetCutByHandle(c) ? c : 0;
      *all = Keys(gEngine3D ? gEngine3D->cutTable : nullptr);
      break;
    case Kind::kInstance: {
      uint32_t glow = 0;
      if (ListHead* groups = EffectGroupList()) {
        for (ListNode* n = ListFirst(groups); n && !glow; n = ListNext(n)) {
          const auto* g = reinterpret_cast<const EffectGroup*>(n);
          for (int32_t e = 0; g->entries && g->row && e < g->row->entryCount && !glow; ++e)
            if (const InstanceRecord* i = EffectEntryInstance(&g->entries[e])) glow = i->handle;
        }
      }
      uint32_t actor = 0;
      if (take && take->take.Get() && take->take.Get()->instances) {
        for (int32_t i = 0; i < take->take.Get()->instanceCount && !actor; ++i) {
          SpaceObject* a = take->actors ? take->actors[i].Get() : nullptr;
          if (a && a->instance) actor = a->instance.Get()->handle;
        }
      }
      *preferred = {glow, actor, GetInstanceByHandle(w->beaconHandle) ? w->beaconHandle : 0};
      *all = Handles([](const InstanceRecord* i) { return !(i->flags & (kInstCamera | kInstLight)); });
      break;
    }
    case Kind::kJob:
      *all = Handles([](const InstanceRecord* i) { return i->cutHandle != 0 && !(i->flags & kInstCamera); });
      break;
    case Kind::kScene:
      *preferred = {GetSceneByHandle(w->viewSceneHandle) ? w->viewSceneHandle : 0,
                    cockpit ? HandleOfScene(CockpitScene(cockpit)) : 0,
                    GetSceneByHandle(w->sectorSceneHandle) ? w->sectorSceneHandle : 0};
      *all = Keys(gEngine3D ? gEngine3D->sceneTable : nullptr);
      break;
    case Kind::kCamera:
      *preferred = {cockpit ? HandleOfCamera(CockpitSectorCamera(cockpit)) : 0,
                    cockpit ? HandleOfCamera(CockpitGalaxyCamera(cockpit)) : 0,
                    cockpit ? HandleOfCamera(CockpitDustCamera(cockpit)) : 0, cockpit ? HandleOfCamera(CockpitCamera(cockpit)) : 0,
                    GetCameraByHandle(w->viewCameraHandle) ? w->viewCameraHandle : 0};
      *all = Handles([](const InstanceRecord* i) { return (i->flags & kInstCamera) != 0; });
      break;
    case Kind::kLight: {
      uint32_t light = 0;
      if (SpaceObject* ship = ObjectById(w->shipId); ship && ship->ext && ship->objClass == kClassShip) {
        if (InstanceRecord* l = static_cast<ShipExt*>(ship->ext)->attachedInstance.Get()) light = l->handle;
      }
      *preferred = {light};
      *all = Handles([](const InstanceRecord* i) { return (i->flags & kInstLight) != 0; });
      break;
    }
    case Kind::kCockpit: *all = Keys(gGuiMaster ? gGuiMaster->cockpits : nullptr); break;
    case Kind::kMusic:
      if (const SoundState* sound = gScriptSound) {
        const int32_t current = sound->currentMusic;
        const bool loaded = current >= 1 && current <= kMusicSlotCount && sound->musicLoaded[current];
        *preferred = {loaded ? uint32_t(current) : 0};
        for (int32_t slot = 1; slot <= kMusicSlotCount; ++slot)
          if (sound->musicLoaded[slot]) all->push_back(uint32_t(slot));
      }
      break;
    case Kind::kCaller:
      *all = {w->callerTaskId && FindTask(w->engine, w->callerTaskId) ? uint32_t(w->callerTaskId) : 0};
      break;
    case Kind::kCallerObject: *all = {ObjectById(w->callerObjectId) ? w->callerObjectId : 0}; break;
    case Kind::kSample:
      for (const LoadedSample* node = gScriptSound ? gScriptSound->firstSample : nullptr; node; node = node->next)
        all->push_back(static_cast<uint32_t>(node->sampleId));
      break;
    default: break;
  }
}

// The picked record of a kind: the target-th of its preferred slots, or past them the target-th
// of the others, counted round; 0 when there is none.
// Every live record of a kind, each once: the preferred ones first, then the others. A branch of
// the matrix picks by its index in this list, which it makes at the same moment as its parent.
// The records the raiser now works on and the ones the engine made for itself, which a branch of
// the matrix always picks among the first (after the preferred ones): the event's object and the
// calling object with their models, the take's actors, the lens flare's sprite and scene, the
// cockpit's lights, and the tooltip's model, scene and camera.
std::vector<uint32_t> Extras(World* w, Kind kind) {
  std::vector<uint32_t> extras;
  CockpitRecord* cockpit = TheCockpit(w);
  ObjTakeRecord* take = FirstTake();
  auto model = [](uint32_t id) {
    const SpaceObject* o = ObjectById(id);
    return o && o->instance ? o->instance.Get()->handle : 0u;
  };
  switch (kind) {
    case Kind::kObject:
      extras.push_back(ObjectById(w->callerObjectId) ? w->callerObjectId : 0);
      for (int32_t i = 0; take && take->take.Get() && take->actors && i < take->take.Get()->instanceCount; ++i)
        if (const SpaceObject* a = take->actors[i].Get()) extras.push_back(a->id);
      break;
    case Kind::kInstance:
      extras = {model(w->namedObjectId), model(w->callerObjectId),
                gEngine3D && gEngine3D->lensFlareInstance.Get() ? gEngine3D->lensFlareInstance.Get()->handle : 0};
      if (cockpit) {
        for (const CockpitInstanceRef& light : cockpit->instances)
          if (const InstanceRecord* i = light.record.Get()) extras.push_back(i->handle);
        if (const InstanceRecord* i = cockpit->tooltip.instance.Get()) extras.push_back(i->handle);
      }
      break;
    case Kind::kLight:
      if (cockpit)
        for (const CockpitInstanceRef& light : cockpit->instances)
          if (const InstanceRecord* i = light.record.Get()) extras.push_back(i->handle);
      break;
    case Kind::kScene:
      extras = {gEngine3D && gEngine3D->lensFlareScene.Get() ? gEngine3D->lensFlareScene.Get()->handle : 0,
                cockpit && cockpit->tooltip.scene.Get() ? cockpit->tooltip.scene.Get()->handle : 0};
      break;
    case Kind::kCamera:
      if (cockpit && cockpit->tooltip.camera.Get()) extras.push_back(cockpit->tooltip.camera.Get()->instance.handle);
      break;
    default: break;
  }
  return extras;
}

// The raiser's own records of the place a branch is made at come first (`heldCount` of them),
// then the preferred ones and extras (`preferredCount` with the held ones), then the others.
std::vector<uint32_t> LiveRecords(World* w, Kind kind, uint32_t* preferredCount = nullptr,
                                  uint32_t* heldCount = nullptr) {
  std::vector<uint32_t> held, preferred, all, live;
  for (const auto& [k, h] : w->held)
    if (k == kind) held.push_back(h);
  Candidates(w, kind, &preferred, &all);
  if (w->matrix) {
    const std::vector<uint32_t> extras = Extras(w, kind);
    preferred.insert(preferred.end(), extras.begin(), extras.end());
  }
  // Every place of the matrix asks this for every free: a set keeps it linear in the records.
  std::unordered_set<uint32_t> seen;
  for (const auto* list : {&held, &preferred, &all}) {
    for (uint32_t h : *list)
      if (h && seen.insert(h).second) live.push_back(h);
    if (heldCount && list == &held) *heldCount = static_cast<uint32_t>(live.size());
    if (preferredCount && list == &preferred) *preferredCount = static_cast<uint32_t>(live.size());
  }
  return live;
}

int32_t PickRecord(World* w, Kind kind) {
  // A change at a walk's place picks its member from the walk (0 at a raise from no walk).
  if (const FreeRow& row = Frees()[static_cast<size_t>(w->freeing)]; row.walk && row.kind == kind) {
    const auto it = w->walkPicks.find(w->freeing);
    return it == w->walkPicks.end() ? 0 : static_cast<int32_t>(it->second);
  }
  if (w->indexed) {
    const std::vector<uint32_t> live = LiveRecords(w, kind);
    return w->pick < live.size() ? static_cast<int32_t>(live[w->pick]) : 0;
  }
  std::vector<uint32_t> preferred, all;
  Candidates(w, kind, &preferred, &all);
  if (w->target < preferred.size()) return static_cast<int32_t>(preferred[w->target]);
  std::vector<uint32_t> others;
  for (uint32_t h : all)
    if (h && std::find(preferred.begin(), preferred.end(), h) == preferred.end()) others.push_back(h);
  if (others.empty()) return 0;
  return static_cast<int32_t>(others[(w->target - preferred.size()) % others.size()]);
}

// The scene an instance, camera or light stands in (a child: its root's).
uint32_t SceneOf(uint32_t handle) {
  const InstanceRecord* i = GetInstanceByHandle(handle);
  if (!i) return 0;
  if (i->scene) return i->scene->handle;
  for (const InstanceRecord* p = i; p; p = p->parent)
    if (p->scene) return p->scene->handle;
  return 0;
}

// The natives of the free now being made are used.
void NoteNatives(World* w) {
  const char* natives = Frees()[static_cast<size_t>(w->freeing)].natives;
  if (!w->natives.insert(natives).second) return;
  if (w->plan.usedNative) w->plan.usedNative(natives);
  if (w->child) std::fprintf(stderr, "@native %s\n", natives);
}

int32_t Resolve(World* w, int32_t code);

// For a free with a move: the picked record's successor in its list, or (`other`) a list of the
// same kind the successor is not in: another sector first (the walks over the top-level list and a
// sector's objects would follow it there), else a container; another scene for an instance. 0 when
// there is none.
uint32_t Neighbour(World* w, bool other) {
  const Kind kind = Frees()[static_cast<size_t>(w->freeing)].kind;
  const auto picked = static_cast<uint32_t>(Resolve(w, static_cast<int32_t>(kind)));
  if (kind == Kind::kObject) {
    const SpaceObject* o = ObjectById(picked);
    const SpaceObject* next = o ? ObjectListNext(const_cast<SpaceObject*>(o)) : nullptr;
    if (!other) return next ? next->id : 0;
    for (uint32_t id : {w->secondSectorId, w->sectorId, w->stationId, w->gateId}) {
      const SpaceObject* c = ObjectById(id);
      if (!c || c == o || c == next || (o && c == o->parent) || (next && c == next->parent)) continue;
      // Not into what the picked record holds: its free takes that along.
      bool inside = false;
      for (const SpaceObject* p = c->parent; p && !inside; p = p->parent) inside = p == o;
      if (!inside) return id;
    }
    return 0;
  }
  const InstanceRecord* i = GetInstanceByHandle(picked);
  const ListNode* after = i && i->node.succ ? ListNext(const_cast<ListNode*>(&i->node)) : nullptr;
  const InstanceRecord* next = after ? InstanceOfNode(const_cast<ListNode*>(after)) : nullptr;
  if (!other) return next ? next->handle : 0;
  const uint32_t here = SceneOf(picked);
  for (uint32_t scene : {w->viewSceneHandle, w->sectorSceneHandle, w->secondSceneHandle})
    if (scene != here && GetSceneByHandle(scene)) return scene;
  return 0;
}

// ---- What a change picks beside its record ------------------------------------------------------

bool MovesInstance(Free what);
void NoteCutStepMove(World* w, uint32_t handle);
typetool::CutContent CutContentOf(int32_t cut, bool second);

// The record the change now being made picks (resolved once, as a free's).
uint32_t ChangePick(World* w) {
  const Kind kind = Frees()[static_cast<size_t>(w->freeing)].kind;
  return static_cast<uint32_t>(Resolve(w, static_cast<int32_t>(kind)));
}

// `inner` lies in `outer`'s tree (or is it).
bool Inside(const SpaceObject* inner, const SpaceObject* outer) {
  for (const SpaceObject* p = inner; p; p = p->parent)
    if (p == outer) return true;
  return false;
}

// The first of `ids` that lives, is no object being removed, is not the pick nor its container nor
// inside the pick, and passes `wanted`.
template <class F>
uint32_t OtherThanPick(World* w, std::initializer_list<uint32_t> ids, F wanted) {
  const SpaceObject* pick = ObjectById(ChangePick(w));
  for (uint32_t id : ids) {
    const SpaceObject* o = ObjectById(id);
    if (!o || (o->flags & kObjFlagRemoving) || o == pick) continue;
    if (pick && (o == pick->parent || Inside(o, pick))) continue;
    if (wanted(o)) return id;
  }
  return 0;
}

// The serial of path `n` of a cut of the run, as its file holds it (a cut not loaded yet is loaded
// by the job native).
int32_t PathSerial(int32_t cut, int32_t n) {
  if (const CutRecord* c = GetCutByHandle(static_cast<uint32_t>(cut)); c && c->paths && c->pathCount > 0)
    return c->paths[(n % c->pathCount + c->pathCount) % c->pathCount].serial;
  const typetool::CutContent content = CutContentOf(cut, false);
  if (content.paths.empty()) return 0;
  const auto count = static_cast<int32_t>(content.paths.size());
  return content.paths[static_cast<size_t>((n % count + count) % count)].serial;
}

// The cut a picked instance plays.
int32_t CutOfPick(World* w) {
  const InstanceRecord* i = GetInstanceByHandle(ChangePick(w));
  return i ? static_cast<int32_t>(i->cutHandle) : 0;
}

// Another cut of the run's with more than one path: the take's cut, or the other cut when the pick
// plays the take's.
int32_t OtherCutOf(int32_t cut) { return cut == kOtherCut ? kTakeCut : kOtherCut; }

int32_t ChangeCode(World* w, int32_t code) {
  const SpaceObject* pick = ObjectById(ChangePick(w));
  switch (code) {
    case kSectorOfPick:
    case kContainerOfPick: {
      const SpaceObject* parent = pick ? pick->parent : nullptr;
      if (!parent) return 0;
      const bool sector = parent->objClass == kClassSector;
      return (code == kSectorOfPick) == sector ? static_cast<int32_t>(parent->id) : 0;
    }
    case kOtherContainer:
      // A container in the same sector first (the station), so the object leaves its list and
      // comes back into the same one; else another sector.
      return static_cast<int32_t>(
          OtherThanPick(w, {w->stationId, w->gateId, w->secondSectorId, w->sectorId},
                        [](const SpaceObject* o) { return ObjectChildren(const_cast<SpaceObject*>(o)) != nullptr; }));
    case kOtherSector:
      return static_cast<int32_t>(OtherThanPick(w, {w->secondSectorId, w->sectorId},
                                                [](const SpaceObject* o) { return o->objClass == kClassSector; }));
    case kOtherShip:
      return static_cast<int32_t>(OtherThanPick(w, {w->otherId, w->targetId, w->shipId, w->tugId, w->beamerId},
                                                [](const SpaceObject* o) { return o->objClass == kClassShip; }));
    case kOtherObject: {
      // Another than the one it has: a ship's order object, a missile's target, a camera's.
      const SpaceObject* now = nullptr;
      if (pick && pick->ext) {
        if (pick->objClass == kClassShip) now = static_cast<const ShipExt*>(pick->ext)->commandObject.Get();
        if (pick->objClass == kClassMissile) now = static_cast<const MissileExt*>(pick->ext)->target.Get();
        if (pick->objClass == kClassCamera) now = static_cast<const CameraExt*>(pick->ext)->followedObject.Get();
      }
      return static_cast<int32_t>(OtherThanPick(w, {w->targetId, w->stationId, w->shipId, w->otherId},
                                                [now](const SpaceObject* o) { return o != now; }));
    }
    case kOtherGun: {
      if (!pick || pick->objClass != kClassLaser || !pick->ext || !pick->parent) return 0;
      const int32_t slot = static_cast<const LaserExt*>(pick->ext)->laserSlot;
      const SpaceObject* ship = pick->parent;
      if (ship->objClass != kClassShip) return slot;
      for (int32_t t = 0; t < GetShipTurretCount(ship); ++t) {
        const int32_t first = ShipTurretFirstSlot(ship->subtype, t);
        for (int32_t g = first; g < first + ShipTurretSlotCount(ship->subtype, t); ++g)
          if (g != slot) return g;
      }
      return slot;
    }
    case kCutOfPick: return CutOfPick(w);
    case kPathOfPick:
    case kOtherPathOfPick: {
      const InstanceRecord* i = GetInstanceByHandle(ChangePick(w));
      if (!i || !i->cutHandle) return 0;
      return PathSerial(static_cast<int32_t>(i->cutHandle), i->pathNumber + (code == kOtherPathOfPick ? 1 : 0));
    }
    case kOtherCutOfPick: return OtherCutOf(CutOfPick(w));
    case kLastPathOfOtherCut: return PathSerial(OtherCutOf(CutOfPick(w)), -1);
    case kOtherScene: {
      const uint32_t here = SceneOf(ChangePick(w));
      for (uint32_t scene : {w->viewSceneHandle, w->sectorSceneHandle, w->secondSceneHandle})
        if (scene != here && GetSceneByHandle(scene)) return static_cast<int32_t>(scene);
      return 0;
    }
    case kWalkList: return static_cast<int32_t>(w->walkList);
    case kOtherTarget:
    case kOtherCarrier:
    case kOtherTurret: {
      const CockpitRecord* cockpit = gGuiMaster ? CockpitFromHandle(gGuiMaster, ChangePick(w)) : nullptr;
      if (!cockpit) return 0;
      if (code == kOtherTurret) return cockpit->cockpitNumber == 0 ? 1 : 0;
      const SpaceObject* now = code == kOtherTarget ? cockpit->trackObject.Get() : cockpit->refObject.Get();
      for (uint32_t id : {w->targetId, w->otherId, w->stationId, w->shipId}) {
        const SpaceObject* o = ObjectById(id);
        if (o && o != now && !(o->flags & kObjFlagRemoving) && (code == kOtherTarget || o->objClass == kClassShip))
          return static_cast<int32_t>(id);
      }
      return 0;
    }
    default: return 0;
  }
}

int32_t Resolve(World* w, int32_t code) {
  if (auto it = w->resolved.find(code); it != w->resolved.end()) return it->second;
  int32_t h = 0;
  if (code > 0 && code < static_cast<int32_t>(Kind::kCount)) {
    h = PickRecord(w, static_cast<Kind>(code));
    if (static_cast<Kind>(code) == Kind::kTake && h) {
      const auto* record = reinterpret_cast<const ObjTakeRecord*>(HashGet(gUniverse->takeHash, static_cast<uint32_t>(h)));
      const TakeRecord* take = record ? record->take.Get() : nullptr;
      w->pickedTakeCut = take && take->cutHandle ? static_cast<int32_t>(take->cutHandle) : kTakeCut;
    }
    // The free found a live record of its kind: its natives are used. An instance it moves into
    // another list during the cut step is noted with the lists the step has finished.
    if (h && Frees()[static_cast<size_t>(w->freeing)].kind == static_cast<Kind>(code)) {
      NoteNatives(w);
      if (MovesInstance(w->freeing)) NoteCutStepMove(w, static_cast<uint32_t>(h));
    }
  } else {
    CockpitRecord* cockpit = TheCockpit(w);
    switch (code) {
      case kSceneOfPick: {
        // The arguments are pushed last first: the scene is asked for before the record itself.
        const Kind kind = Frees()[static_cast<size_t>(w->freeing)].kind;
        const bool placed = kind == Kind::kInstance || kind == Kind::kCamera || kind == Kind::kLight;
        h = placed ? static_cast<int32_t>(SceneOf(static_cast<uint32_t>(Resolve(w, static_cast<int32_t>(kind))))) : 0;
        break;
      }
      case kOtherCutId: h = kOtherCut; break;
      case kTakeCamera: h = GetCameraByHandle(w->viewCameraHandle) ? static_cast<int32_t>(w->viewCameraHandle) : 0; break;
      case kPickedTakeCut: h = w->pickedTakeCut ? w->pickedTakeCut : kTakeCut; break;
      case kSectorId: h = ObjectById(w->sectorId) ? static_cast<int32_t>(w->sectorId) : 0; break;
      case kSectorScene: h = static_cast<int32_t>(w->sectorSceneHandle); break;
      case kPlayerShipId: h = ObjectById(w->shipId) ? static_cast<int32_t>(w->shipId) : 0; break;
      case kTargetId: h = ObjectById(w->targetId) ? static_cast<int32_t>(w->targetId) : 0; break;
      case kCockpitHandle: h = cockpit ? static_cast<int32_t>(cockpit->handle) : 0; break;
      case kViewScene: h = GetSceneByHandle(w->viewSceneHandle) ? static_cast<int32_t>(w->viewSceneHandle) : 0; break;
      case kBeaconHandle: h = GetInstanceByHandle(w->beaconHandle) ? static_cast<int32_t>(w->beaconHandle) : 0; break;
      case kNextOfPick:
      case kOtherList:
        h = static_cast<int32_t>(Neighbour(w, code == kOtherList));
        // The freed instance's next sibling goes into another scene.
        if (code == kNextOfPick && h && w->freeing == Free::kInstFreeMoveNext)
          NoteCutStepMove(w, static_cast<uint32_t>(h));
        break;
      default: h = ChangeCode(w, code); break;
    }
    return h;  // the fixed codes are looked up afresh each time
  }
  w->resolved[code] = h;
  return h;
}

// Starts the resolution of a free's records.
void BeginFree(World* w, Free what, uint8_t target) {
  w->freeing = what;
  w->target = target;
  w->resolved.clear();
  w->pickedTakeCut = 0;
  if (what != Free::kNothing && Frees()[static_cast<size_t>(what)].kind == Kind::kNone) NoteNatives(w);
}

// What the schedule frees at this raise (its counts already include it).
const ScheduledFree* PickFree(World* w, int32_t event) {
  for (const ScheduledFree& f : w->plan.frees) {
    if (!f.text.empty()) {
      if (f.event == event && f.text == w->currentText && f.occurrence + 1 == w->seenTexts[w->currentText]) return &f;
      continue;
    }
    if (f.event == -1 ? f.occurrence + 1 == w->raised : f.event == event && f.occurrence + 1 == w->seen[event])
      return &f;
  }
  return nullptr;
}

// The cut whose notes carry this text, and whether it is the cut's second edition.
int32_t CutOfText(const std::string& text, bool* second) {
  for (const CutTexts& c : kCutTexts) {
    for (int k = 0; k < 2; ++k) {
      if (text == c.first[k]) return *second = false, c.cut;
      if (text == c.second[k]) return *second = true, c.cut;
    }
  }
  return 0;
}

int32_t AnswerOf(World* w, int32_t event, int32_t first) {
  const std::string name = Events()[static_cast<size_t>(event)].name;
  // The frame whose drive asked for the save to be loaded ends the game: the loop runs again.
  if (name == "Input" && w->plan.loadAt != 0 && w->frame == w->plan.loadAt) return -1;
  if (name == "GetScannerRange") return 10000000;
  if (name == "GetHUDInfo") return 3;
  if (name == "GetAmmunitionCountReload") return 1;
  // The scanner's current object is the target.
  if (name == "GetCurrentObjectIDInSector") return ObjectById(w->targetId) ? static_cast<int32_t>(w->targetId) : 0;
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



// ---- The cut files ----------------------------------------------------------------------------

// A path standing still for `length` ms (two keys) with these notes.
typetool::CutPathPlan PlayedPath(int32_t serial, const std::string& body, const std::string& name, int32_t length,
                                 std::vector<std::pair<int32_t, std::string>> notes) {
  typetool::CutPathPlan path;
  path.serial = serial;
  path.body = body;
  path.name = name;
  path.notes = std::move(notes);
  path.blockKind = 1;
  path.blocks = {{{0, 0, 0, {0, 0, 0}, length}, {0, 0, 0, {0, 0, 0}, 0}}};
  return path;
}

typetool::CutContent CutContentOf(int32_t cut, bool second) {
  typetool::CutContent c;
  c.version = 6;
  const CutTexts* texts = nullptr;
  for (const CutTexts& t : kCutTexts)
    if (t.cut == cut) texts = &t;
  auto note = [&](int k) { return "event " + std::string(second ? texts->second[k] : texts->first[k]); };
  switch (cut) {
    case kNoteCut:
      // Two notes in one frame's step, so a handler of the first runs while the walk still holds
      // the cut; two later ones in frames of their own, and the end of a speech between them.
      c.paths = {PlayedPath(1, "-1", "beacon", 5000,
                            {{61, note(0)}, {62, note(1)}, {120, "end speak"}, {200, note(0)}, {340, note(0)}})};
      break;
    case kTakeCut:
    case kOtherCut:
      // The camera path, whose notes at the start the take's start raises (two of them, so a
      // handler of the first runs inside that walk), and an actor: a ship of the actors' type.
      c.paths = {PlayedPath(1, "-1", "camera", 400, {{0, note(0)}, {0, note(1)}, {200, note(0)}}),
                 PlayedPath(2, std::to_string(kActorLookup), "actor", 400, {})};
      break;
    case kEffectCut: c.paths = {PlayedPath(1, std::to_string(kEffectBody), "blast", 100, {})}; break;
    case kSceneCut:
      c.paths = {typetool::StillPath(1, std::to_string(kFactoryLookup), "factory", {0, 0, 0, {0, 0, 0}, 0}),
                 typetool::StillPath(2, std::to_string(kSpecialLookup), "racer", {2000, 0, 0, {0, 0, 0}, 0})};
      break;
    case kDecoupleCut:
      // Two ships of the actors' type, named by their body: the first the main one.
      c.paths = {typetool::StillPath(1, std::to_string(kDecoupleBody), "main", {0, 0, 0, {0, 0, 0}, 0}),
                 typetool::StillPath(2, std::to_string(kDecoupleBody), "escort", {3000, 0, 0, {0, 0, 0}, 0})};
      break;
    case kMissileCut: c.paths = {PlayedPath(1, std::to_string(kActorLookup), "part", 200, {})}; break;
    case kEngineTakeCut: c.paths = {PlayedPath(1, std::to_string(kEffectBody), "drift", 5000, {})}; break;
    case kInteriorCut: c.paths = {PlayedPath(1, std::to_string(kEffectBody), "panel", 5000, {})}; break;
    case kGeneratorCut: c.paths = {PlayedPath(1, std::to_string(kJetBody), "jet", 5000, {})}; break;
    case kDockModelCut: c.paths = {typetool::StillPath(1, std::to_string(kPortBody), "port", {0, 0, 0, {0, 0, 4000}, 0})}; break;
    case kGalaxyMapCut:
      // Sectors (0, 0) and (1, 0) with the first one's label, and the gate between them.
      c.paths = {typetool::StillPath(GalaxySectorPathId(0, 0), "0", "sector 0-0", {0, 0, 100, {0, 0, 0}, 0}),
                 typetool::StillPath(GalaxySectorPathId(1, 0), "0", "sector 1-0", {10, 0, 100, {0, 0, 0}, 0}),
                 typetool::StillPath(GalaxyLabelPathId(0, 0), "0", "label 0-0", {2, 0, 100, {0, 0, 0}, 0}),
                 typetool::StillPath(GalaxyGatePathId(0, 0, 1, 0), "0", "gate", {5, 0, 100, {0, 0, 0}, 0})};
      break;
    default: break;
  }
  return c;
}

constexpr int32_t kRunCuts[] = {kNoteCut,  kTakeCut,      kOtherCut,    kEffectCut,
                                kSceneCut, kGalaxyMapCut, kDecoupleCut, kMissileCut, kEngineTakeCut,
                                kInteriorCut, kGeneratorCut, kDockModelCut};

std::string MakeFolder();

// A branch of the matrix that is about to write into the run's folder takes a copy of its own
// first, so that its parent and the branches after it find the files as they were; the copy goes
// at the branch's end.
void OwnFolder(World* w) {
  if (w->ownFolder) return;
  const std::string folder = MakeFolder();
  std::error_code ec;
  std::filesystem::copy(w->folder, folder, std::filesystem::copy_options::recursive |
                                               std::filesystem::copy_options::overwrite_existing, ec);
  std::filesystem::current_path(folder, ec);
  w->folder = folder;
  w->ownFolder = true;
}

// Writes the cut's file into the run's folder, in its first or second edition.
void WriteCutFile(World* w, int32_t cut, bool second) {
  if (std::find(std::begin(kRunCuts), std::end(kRunCuts), cut) == std::end(kRunCuts)) return;
  OwnFolder(w);
  // The folder's name has any length (the system's temporary folder can be deep).
  char name[32];
  std::snprintf(name, sizeof name, "objects/cut/%05d.pbd", static_cast<int>(cut));
  std::ofstream out(std::filesystem::path(w->folder) / name, std::ios::binary | std::ios::trunc);
  out << typetool::CutText(CutContentOf(cut, second));
  if (second) w->secondEdition.insert(cut);
}


// The "event " note texts a "CutEvent" carries come without that word.
std::string NoteTextOf(const ScriptValue* v) {
  return v && ValueIsText(v) && GetValueString(v) ? std::string(GetValueString(v)) : std::string();
}

// ---- Tasks left waiting ------------------------------------------------------------------------

// The tasks the script engine keeps waiting that nothing alive will wake: every record that keeps
// a waiting task's id (an engine take, a job or camera, an object or a turret row, the music's
// owner, a sound channel, a movie, a timer) is walked, and a waiting task none of them names waits
// on a record that went (a take, a job, a cut, a music or an object) without waking it.
std::vector<std::string> TasksLeftWaiting(World* w) {
  std::set<int32_t> wakers;
  for (uint32_t h : Keys(gEngine3D ? gEngine3D->takeTable : nullptr))
    if (const TakeRecord* t = GetTakeByHandle(h); t && t->waitModule) wakers.insert(t->waitToken);
  for (uint32_t h : Keys(gEngine3D ? gEngine3D->handleTable : nullptr))
    if (const InstanceRecord* i = GetInstanceByHandle(h); i && i->waitModule) wakers.insert(i->waitToken);
  for (uint32_t id : AllObjects()) {
    const SpaceObject* o = ObjectById(id);
    if (!o) continue;
    if (o->moduleNo) wakers.insert(static_cast<int32_t>(o->moduleHandle));
    if (o->objClass == kClassShip && o->ext) {
      for (const TurretRow& row : static_cast<const ShipExt*>(o->ext)->turrets)
        if (row.moduleNo) wakers.insert(static_cast<int32_t>(row.handle));
    }
  }
  if (const SoundState* sound = gScriptSound) {
    if (sound->musicOwnerModule) wakers.insert(sound->musicOwnerHandle);
    for (const SoundChannelSlot* slot : sound->slots)
      if (slot && slot->ownerModule) wakers.insert(slot->ownerHandle);
    if (sound->overflow && sound->overflow->ownerModule) wakers.insert(sound->overflow->ownerHandle);
  }
  for (const MovieRecord* m = FirstMovie(); m; m = NextMovie(const_cast<MovieRecord*>(m)))
    if (m->ownerModule) wakers.insert(m->ownerHandle);
  if (gTimerState) {
    for (const TimerList* list : {&gTimerState->timed, &gTimerState->immediate})
      for (const TimerLink* n = list->head.succ; n && n->succ; n = n->succ)
        wakers.insert(static_cast<int32_t>(static_cast<const TimerNode*>(n)->cookie));
  }
  std::vector<std::string> left;
  for (const TaskNode* n = w->engine->waitList.head.succ; TaskNodeIsReal(n); n = n->succ) {
    const auto* task = static_cast<const ScriptTask*>(n);
    if (!wakers.count(task->id))
      left.push_back("task " + std::to_string(task->id) + " is left waiting on a record that is gone");
  }
  return left;
}

// Once a run, when its last frame has ended: the tasks left waiting are its faults.
void CheckWaits(World* w) {
  if (w->waitsChecked || !w->engine) return;
  w->waitsChecked = true;
  for (std::string& line : TasksLeftWaiting(w)) w->result.faults.push_back(std::move(line));
}

// ---- The holders --------------------------------------------------------------------------------

// Each field the reference check lists (a checked reference, or a raw link it names as not yet
// checked), with what tells that the world holds a record in it now. The census runs every frame;
// a field no frame found set was never made live by this world.
struct Holder {
  const char* name;
  bool (*set)(World* w);
};

template <class F>
bool AnyObject(F f) {
  for (uint32_t id : AllObjects())
    if (const SpaceObject* o = ObjectById(id); o && f(o)) return true;
  return false;
}
template <class E, class F>
bool AnyExt(uint16_t objClass, F f) {
  return AnyObject([&](const SpaceObject* o) { return o->objClass == objClass && o->ext && f(static_cast<const E*>(o->ext)); });
}
bool AnyCockpit(bool (*f)(const CockpitRecord*)) {
  for (uint32_t h : Keys(gGuiMaster ? gGuiMaster->cockpits : nullptr))
    if (const CockpitRecord* c = CockpitFromHandle(gGuiMaster, h); c && f(c)) return true;
  return false;
}
bool AnyTakeRecord(bool (*f)(const ObjTakeRecord*)) {
  for (uint32_t key : Keys(gUniverse ? gUniverse->takeHash : nullptr))
    if (const auto* t = reinterpret_cast<const ObjTakeRecord*>(HashGet(gUniverse->takeHash, key)); t && f(t)) return true;
  return false;
}
bool AnyEngineTake(bool (*f)(const TakeRecord*)) {
  for (uint32_t h : Keys(gEngine3D ? gEngine3D->takeTable : nullptr))
    if (const TakeRecord* t = GetTakeByHandle(h); t && f(t)) return true;
  return false;
}
bool AnyInstance(bool (*f)(const InstanceRecord*)) {
  for (uint32_t h : Keys(gEngine3D ? gEngine3D->handleTable : nullptr))
    if (const InstanceRecord* i = GetInstanceByHandle(h); i && f(i)) return true;
  return false;
}
bool AnyEffectGroup(bool (*f)(const EffectGroup*)) {
  if (ListHead* groups = EffectGroupList())
    for (ListNode* n = ListFirst(groups); n; n = ListNext(n))
      if (f(reinterpret_cast<const EffectGroup*>(n))) return true;
  return false;
}

bool DockRowsHoldEntries() {
  std::vector<uint32_t> ids = AllObjects();
  for (uint32_t id : ids) {
    SpaceObject* o = ObjectById(id);
    for (int32_t n = 0; o; ++n) {
      const DockSlotRow* row = ObjGetDockSlotRow(o, n);
      if (!row) break;
      for (const auto& entry : row->entries)
        if (entry.Get()) return true;
    }
  }
  return false;
}
bool EmittersInScene() {
  if (ListHead* list = ParticleEmitterList())
    for (ListNode* n = ListFirst(list); n; n = ListNext(n))
      if (const auto* e = reinterpret_cast<const ParticleEmitterNode*>(n); e->system && e->system->scene.Get()) return true;
  return false;
}
bool CockpitInteriorShown(const CockpitRecord* c) {
  if (c->viewMode != 1 || !c->cockpitBodyOn || !c->targetRefs) return false;
  for (uint32_t k = 0; k < c->targetRefCount; ++k)
    if (c->targetRefs[k] && c->targetRefs[k]->instance) return true;
  return false;
}
bool ReplayPlaysEmitters() {
  const ReplayState* r = gEngine3D ? gEngine3D->replay : nullptr;
  return r && r->emitters && HashNextKey(r->emitters, 0) != 0;
}
bool RecordingRuns() { return gEngine3D && gEngine3D->recording != nullptr; }

bool AnyCamera(bool (*f)(const CameraRecord*)) {
  for (uint32_t h : Keys(gEngine3D ? gEngine3D->handleTable : nullptr))
    if (const InstanceRecord* i = GetInstanceByHandle(h); i && (i->flags & kInstCamera) && f(reinterpret_cast<const CameraRecord*>(i)))
      return true;
  return false;
}
template <size_t N>
bool AnyRef(const RecordRef<SpaceObject> (&refs)[N]) {
  return std::any_of(std::begin(refs), std::end(refs), [](const RecordRef<SpaceObject>& r) { return r.Get() != nullptr; });
}
bool OverlayIconsHold(const CockpitRecord* c, bool (*f)(const OverlayIconList*, const OverlayIcon*)) {
  const OverlayIconList* icons = c->overlay.icons;
  if (!icons) return false;
  if (f(icons, nullptr)) return true;
  for (OverlayIcon* const* it = icons->begin; it && it != icons->end; ++it)
    if (*it && f(icons, *it)) return true;
  return false;
}
bool AnyScannerEntry(const CockpitRecord* c) {
  int32_t count = 0;
  const ScannerEntry* entries = ScannerEntries(c, &count);
  for (int32_t k = 0; entries && k < count; ++k)
    if (entries[k].object.Get()) return true;
  return false;
}
bool AnyMissionOffer(const CockpitRecord* c) {
  int32_t count = 0;
  const MissionOffer* offers = MissionOffers(c, &count);
  for (int32_t k = 0; offers && k < count; ++k)
    if (offers[k].object.Get()) return true;
  return false;
}
bool AnyMapModel(bool gates) {
  for (int32_t x = 0; x < kGalaxyRows; ++x)
    for (int32_t y = 0; y < kGalaxyColumns; ++y) {
      if (!gates && GalaxyMapSectorModel(x, y)) return true;
      for (int32_t g = 0; gates && g < kGalaxyMapGates; ++g)
        if (GalaxyMapGateModel(x, y, g)) return true;
    }
  return false;
}

const std::vector<Holder>& Holders() {
  static const std::vector<Holder> kHolders = {
      {"frontend/hud/gui_master.h::GuiMaster::sidebarInstance",
       [](World*) { return gGuiMaster && gGuiMaster->sidebarInstance.Get() != nullptr; }},
      {"universe/universe.h::SpaceObject::beamEffect",
       [](World*) { return AnyObject([](const SpaceObject* o) { return o->beamEffect.Get() != nullptr; }); }},
      {"universe/object_lifecycle.h::ObjTakeRecord::sector",
       [](World*) { return AnyTakeRecord([](const ObjTakeRecord* t) { return t->sector.Get() != nullptr; }); }},
      {"universe/object_lifecycle.h::ObjTakeRecord::take",
       [](World*) { return AnyTakeRecord([](const ObjTakeRecord* t) { return t->take.Get() != nullptr; }); }},
      {"universe/object_lifecycle.h::ObjTakeRecord::actors", [](World*) {
         return AnyTakeRecord([](const ObjTakeRecord* t) {
           for (int32_t k = 0; t->actors && t->take.Get() && k < t->take.Get()->instanceCount; ++k)
             if (t->actors[k].Get()) return true;
           return false;
         });
       }},
      {"scene/take_records.h::TakeRecord::scene",
       [](World*) { return AnyEngineTake([](const TakeRecord* t) { return t->scene.Get() != nullptr; }); }},
      {"scene/take_records.h::TakeRecord::instances",
       [](World*) { return AnyEngineTake([](const TakeRecord* t) { return t->instances != nullptr && t->instanceCount > 0; }); }},
      {"a task waiting on a take (J3D_TakeStart, SA_StartTake)",
       [](World*) { return AnyEngineTake([](const TakeRecord* t) { return t->waitModule != 0; }); }},
      {"render/records/instance_records.h::InstanceRecord::contactPartner (a collision's partner)",
       [](World*) { return AnyInstance([](const InstanceRecord* i) { return i->contactPartner.Get() != nullptr; }); }},
      {"a job (an instance playing a cut)",
       [](World*) { return AnyInstance([](const InstanceRecord* i) { return i->cutHandle != 0 && !(i->flags & kInstCamera); }); }},
      {"the music playing", [](World*) { return gScriptSound && gScriptSound->currentMusic != 0; }},
      {"universe/object_effects.h::EffectGroup::owner",
       [](World*) { return AnyEffectGroup([](const EffectGroup* g) { return g->owner.Get() != nullptr; }); }},
      {"universe/universe.h::MissileExt::launcher (a missile in flight)",
       [](World*) { return AnyExt<MissileExt>(kClassMissile, [](const MissileExt* m) { return m->launcher.Get() != nullptr; }); }},
      {"universe/universe.h::BulletExt::shooter (a turret's shot)",
       [](World*) { return AnyExt<BulletExt>(kClassBullet, [](const BulletExt* b) { return b->shooter.Get() != nullptr; }); }},
      {"universe/universe.h::LaserExt::currentShot",
       [](World*) { return AnyExt<LaserExt>(kClassLaser, [](const LaserExt* l) { return l->currentShot.Get() != nullptr; }); }},
      {"universe/universe.h::SpaceObject::tractorTarget",
       [](World*) { return AnyObject([](const SpaceObject* o) { return o->tractorTarget.Get() != nullptr; }); }},
      {"universe/universe.h::SpaceObject::linkedObject",
       [](World*) { return AnyObject([](const SpaceObject* o) { return o->linkedObject.Get() != nullptr; }); }},
      {"universe/universe.h::SpaceObject::instance",
       [](World*) { return AnyObject([](const SpaceObject* o) { return o->instance.Get() != nullptr; }); }},
      {"universe/universe.h::ShipExt::attachedInstance",
       [](World*) { return AnyExt<ShipExt>(kClassShip, [](const ShipExt* x) { return x->attachedInstance.Get() != nullptr; }); }},
      {"universe/universe.h::SectorObject::sceneA", [](World* w) {
         const auto* sector = static_cast<const SectorObject*>(ObjectById(w->sectorId));
         return sector && sector->sceneA.Get() != nullptr;
       }},
      {"universe/universe.h::UniverseBlock::player (a non-ship once)",
       [](World* w) { return gUniverse && gUniverse->player.Get() && gUniverse->player.Get()->objClass != kClassShip && (void(w), true); }},
      {"universe/universe.h::UniverseBlock::player", [](World*) { return gUniverse && gUniverse->player.Get() != nullptr; }},
      {"universe/dock_ports.h::DockSlotRow::entries", [](World*) { return DockRowsHoldEntries(); }},
      {"universe/universe.h::SpaceObject::carrier (a ship started from a hangar)",
       [](World*) { return AnyObject([](const SpaceObject* o) { return o->carrier.Get() != nullptr; }); }},
      {"render/records/particle_records.h::EmitterRecord::scene", [](World*) { return EmittersInScene(); }},
      {"frontend/cockpit/cockpit.h::CockpitRecord::refObject",
       [](World*) { return AnyCockpit([](const CockpitRecord* c) { return c->refObject.Get() != nullptr; }); }},
      {"frontend/cockpit/cockpit.h::CockpitSceneRef::record (the cockpit's scene)",
       [](World*) { return AnyCockpit([](const CockpitRecord* c) { return c->scene.record.Get() != nullptr; }); }},
      {"frontend/cockpit/cockpit.h::CockpitCameraRef::record (the cockpit's cameras)", [](World*) {
         return AnyCockpit([](const CockpitRecord* c) {
           return c->camera.record.Get() || c->sectorCamera.record.Get() || c->galaxyCamera.record.Get() ||
                  c->dustCamera.record.Get();
         });
       }},
      {"frontend/cockpit/cockpit.h::CockpitInstanceRef::record (the cockpit's lights)", [](World*) {
         return AnyCockpit([](const CockpitRecord* c) {
           return std::any_of(std::begin(c->instances), std::end(c->instances),
                              [](const CockpitInstanceRef& r) { return r.record.Get() != nullptr; });
         });
       }},
      {"frontend/hud/galaxy_map.h::LayoutCutHold::record_ (a map build's layout cut, across its scripts' events)",
       [](World* w) { return w->mapEventWithLayoutCut; }},
      {"frontend/cockpit/cockpit.h::CockpitRecord::trackObject",
       [](World*) { return AnyCockpit([](const CockpitRecord* c) { return c->trackObject.Get() != nullptr; }); }},
      {"frontend/cockpit/cockpit.h::CockpitRecord::sectorSpace",
       [](World*) { return AnyCockpit([](const CockpitRecord* c) { return c->sectorSpace.Get() != nullptr; }); }},
      {"frontend/cockpit/cockpit.h::CockpitSlot::instance (the interior's targetRefs, view mode 1)",
       [](World*) { return AnyCockpit([](const CockpitRecord* c) { return CockpitInteriorShown(c); }); }},
      {"the galaxy map built (MapTables)", [](World*) { return GalaxyMapBuilt(); }},
      {"a replay playing emitters", [](World*) { return ReplayPlaysEmitters(); }},
      {"a B3D recording running", [](World*) { return RecordingRuns(); }},
      {"devices/steering.h::TurretAxisState::cockpit", [](World*) {
         return std::any_of(std::begin(gSteering.turret), std::end(gSteering.turret),
                            [](const TurretAxisState& t) { return t.cockpit.Get() != nullptr; });
       }},
      {"frontend/cockpit/cockpit.h::CockpitRecord::cockpitRefObject",
       [](World*) { return AnyCockpit([](const CockpitRecord* c) { return c->cockpitRefObject.Get() != nullptr; }); }},
      {"frontend/cockpit/cockpit.h::CockpitRecord::currentSectorObject",
       [](World*) { return AnyCockpit([](const CockpitRecord* c) { return c->currentSectorObject.Get() != nullptr; }); }},
      {"frontend/cockpit/cockpit.h::CockpitRecord::enemyObject",
       [](World*) { return AnyCockpit([](const CockpitRecord* c) { return c->enemyObject.Get() != nullptr; }); }},
      {"frontend/cockpit/cockpit.h::CockpitRecord::refViewObject",
       [](World*) { return AnyCockpit([](const CockpitRecord* c) { return c->refViewObject.Get() != nullptr; }); }},
      {"frontend/cockpit/cockpit.h::OverlayIcon::object", [](World*) {
         return AnyCockpit([](const CockpitRecord* c) {
           return OverlayIconsHold(c, [](const OverlayIconList*, const OverlayIcon* i) { return i && i->object.Get(); });
         });
       }},
      {"frontend/cockpit/cockpit.h::OverlayIconList::camera", [](World*) {
         return AnyCockpit([](const CockpitRecord* c) {
           return OverlayIconsHold(c, [](const OverlayIconList* l, const OverlayIcon*) { return l->camera.Get() != nullptr; });
         });
       }},
      {"frontend/cockpit/cockpit.h::OverlayIconList::scene", [](World*) {
         return AnyCockpit([](const CockpitRecord* c) {
           return OverlayIconsHold(c, [](const OverlayIconList* l, const OverlayIcon*) { return l->scene.Get() != nullptr; });
         });
       }},
      {"frontend/cockpit/cockpit.h::TooltipRecord::camera",
       [](World*) { return AnyCockpit([](const CockpitRecord* c) { return c->tooltip.camera.Get() != nullptr; }); }},
      {"frontend/cockpit/cockpit.h::TooltipRecord::instance",
       [](World*) { return AnyCockpit([](const CockpitRecord* c) { return c->tooltip.instance.Get() != nullptr; }); }},
      {"frontend/cockpit/cockpit.h::TooltipRecord::scene",
       [](World*) { return AnyCockpit([](const CockpitRecord* c) { return c->tooltip.scene.Get() != nullptr; }); }},
      {"frontend/hud/galaxy_map.cpp::MapTables::sectors", [](World*) { return AnyMapModel(false); }},
      {"frontend/hud/galaxy_map.cpp::MapTables::scene (the scene the map was built in)",
       [](World*) { return GalaxyMapBuilt(); }},
      {"scene/replay.cpp::Shadow::made (what a replay made)", [](World*) {
         const ReplayState* r = gEngine3D ? gEngine3D->replay : nullptr;
         return r && (HashNextKey(r->scenes, 0) || HashNextKey(r->instances, 0) || HashNextKey(r->cameras, 0));
       }},
      {"render/records/camera_records.h::CameraNode::sprites", [](World*) {
         return AnyCamera([](const CameraRecord* c) {
           for (ListNode* n = ListFirst(const_cast<ListHead*>(&c->nodes)); n; n = ListNext(n))
             for (const RecordRef<InstanceRecord>& sprite : ListRecord<CameraNode>(n)->sprites)
               if (sprite.Get()) return true;
           return false;
         });
       }},
      {"frontend/hud/galaxy_map.cpp::MapTables::gates", [](World*) { return AnyMapModel(true); }},
      {"frontend/hud/hud_step.h::MissionOffer::object", [](World*) { return AnyCockpit(AnyMissionOffer); }},
      {"frontend/hud/hud_step.h::ScannerEntry::object", [](World*) { return AnyCockpit(AnyScannerEntry); }},
      {"render/records/camera_records.h::CameraRecord::nearInstances", [](World*) {
         return AnyCamera([](const CameraRecord* c) {
           return std::any_of(std::begin(c->nearInstances), std::end(c->nearInstances),
                              [](const RecordRef<InstanceRecord>& r) { return r.Get() != nullptr; });
         });
       }},
      {"render/records/engine_records.h::EngineState3D::frameWord",
       [](World*) { return gEngine3D && gEngine3D->frameWord.Get() != nullptr; }},
      {"render/records/engine_records.h::EngineState3D::lensFlareInstance",
       [](World*) { return gEngine3D && gEngine3D->lensFlareInstance.Get() != nullptr; }},
      {"render/records/engine_records.h::EngineState3D::lensFlareScene",
       [](World*) { return gEngine3D && gEngine3D->lensFlareScene.Get() != nullptr; }},
      {"render/records/instance_records.h::InstanceRecord::linkedCamera",
       [](World*) { return AnyInstance([](const InstanceRecord* i) { return i->linkedCamera.Get() != nullptr; }); }},
      {"render/records/instance_records.h::InstanceRecord::meshBody",
       [](World*) { return AnyInstance([](const InstanceRecord* i) { return i->meshBody.Get() != nullptr; }); }},
      {"render/records/instance_records.h::InstanceRecord::linkedParts", [](World*) {
         return AnyInstance([](const InstanceRecord* i) {
           for (int32_t k = 0; i->linkedParts && k < i->linkedPartCount; ++k)
             if (i->linkedParts[k].Get()) return true;
           return false;
         });
       }},
      {"scene/take_records.h::TakeRecord::instance",
       [](World*) { return AnyEngineTake([](const TakeRecord* t) { return t->instance.Get() != nullptr; }); }},
      {"universe/object_effects.h::EffectGroup::second",
       [](World*) { return AnyEffectGroup([](const EffectGroup* g) { return g->second.Get() != nullptr; }); }},
      {"universe/object_effects.h::ParticleEmitterNode::owner", [](World*) {
         if (ListHead* list = ParticleEmitterList())
           for (ListNode* n = ListFirst(list); n; n = ListNext(n))
             if (reinterpret_cast<const ParticleEmitterNode*>(n)->owner.Get()) return true;
         return false;
       }},
      {"universe/universe.h::BulletExt::attachedInstance",
       [](World*) { return AnyExt<BulletExt>(kClassBullet, [](const BulletExt* b) { return b->attachedInstance.Get() != nullptr; }); }},
      {"universe/universe.h::BulletExt::firedBy",
       [](World*) { return AnyExt<BulletExt>(kClassBullet, [](const BulletExt* b) { return b->firedBy.Get() != nullptr; }); }},
      {"universe/universe.h::BulletExt::hitObject",
       [](World*) { return AnyExt<BulletExt>(kClassBullet, [](const BulletExt* b) { return b->hitObject.Get() != nullptr; }); }},
      {"universe/universe.h::BulletExt::laser",
       [](World*) { return AnyExt<BulletExt>(kClassBullet, [](const BulletExt* b) { return b->laser.Get() != nullptr; }); }},
      {"universe/universe.h::CameraExt::defaultTarget",
       [](World*) { return AnyExt<CameraExt>(kClassCamera, [](const CameraExt* c) { return c->defaultTarget.Get() != nullptr; }); }},
      {"universe/universe.h::CameraExt::followedObject",
       [](World*) { return AnyExt<CameraExt>(kClassCamera, [](const CameraExt* c) { return c->followedObject.Get() != nullptr; }); }},
      {"universe/universe.h::CameraExt::sceneInstance",
       [](World*) { return AnyExt<CameraExt>(kClassCamera, [](const CameraExt* c) { return c->sceneInstance.Get() != nullptr; }); }},
      {"universe/universe.h::FactoryExt::linkedFactory",
       [](World*) { return AnyExt<FactoryExt>(kClassFactory, [](const FactoryExt* f) { return f->linkedFactory.Get() != nullptr; }); }},
      {"universe/universe.h::GateExt::slotShips",
       [](World*) { return AnyExt<GateExt>(kClassGate, [](const GateExt* g) { return AnyRef(g->slotShips); }); }},
      {"universe/universe.h::MissileExt::target",
       [](World*) { return AnyExt<MissileExt>(kClassMissile, [](const MissileExt* m) { return m->target.Get() != nullptr; }); }},
      {"universe/universe.h::PlanetExt::light",
       [](World*) { return AnyExt<PlanetExt>(kClassPlanet, [](const PlanetExt* p) { return p->light.Get() != nullptr; }); }},
      {"universe/universe.h::SectorObject::sceneB", [](World* w) {
         const auto* sector = static_cast<const SectorObject*>(ObjectById(w->sectorId));
         return sector && sector->sceneB.Get() != nullptr;
       }},
      {"universe/universe.h::SectorObject::sceneC", [](World* w) {
         const auto* sector = static_cast<const SectorObject*>(ObjectById(w->sectorId));
         return sector && sector->sceneC.Get() != nullptr;
       }},
      {"universe/universe.h::ShipExt::commandObject",
       [](World*) { return AnyExt<ShipExt>(kClassShip, [](const ShipExt* x) { return x->commandObject.Get() != nullptr; }); }},
      {"universe/universe.h::ShipExt::threats",
       [](World*) { return AnyExt<ShipExt>(kClassShip, [](const ShipExt* x) { return AnyRef(x->threats); }); }},
      {"universe/universe.h::TurretRow::targetObject", [](World*) {
         return AnyExt<ShipExt>(kClassShip, [](const ShipExt* x) {
           return std::any_of(std::begin(x->turrets), std::end(x->turrets),
                              [](const TurretRow& t) { return t.targetObject.Get() != nullptr; });
         });
       }},
      {"universe/universe.h::SpaceObject::carrierNode",
       [](World*) { return AnyObject([](const SpaceObject* o) { return o->carrierNode.Get() != nullptr; }); }},
      {"universe/universe.h::SpaceObject::radarAnchor",
       [](World*) { return AnyObject([](const SpaceObject* o) { return o->radarAnchor.Get() != nullptr; }); }},
      {"universe/universe.h::SpaceObject::shownInstance",
       [](World*) { return AnyObject([](const SpaceObject* o) { return o->shownInstance.Get() != nullptr; }); }},
      {"universe/universe.h::SpaceObject::tractorAux",
       [](World*) { return AnyObject([](const SpaceObject* o) { return o->tractorAux.Get() != nullptr; }); }},
      {"universe/universe.h::SunExt::lightA",
       [](World*) { return AnyExt<SunExt>(kClassSun, [](const SunExt* x) { return x->lightA.Get() != nullptr; }); }},
      {"simulation/weapons.cpp::gLastLaser", [](World*) { return gLastLaser.Get() != nullptr; }},
      {"universe/universe.h::SunExt::lightB",
       [](World*) { return AnyExt<SunExt>(kClassSun, [](const SunExt* x) { return x->lightB.Get() != nullptr; }); }},
  };
  return kHolders;
}

// The census of one moment: each holder set now is noted as set.
void NoteHolders(World* w) {
  // Only the run itself reports its holders; a branch's would go nowhere.
  if (w->child) return;
  for (const Holder& h : Holders()) {
    bool& ever = w->holders[h.name];
    ever = ever || h.set(w);
  }
}

// ---- Branches ------------------------------------------------------------------------------------

// The files of a folder by their path in it, each with its size and time of its last write: a
// file written anew shows by either.
std::map<std::string, std::pair<uintmax_t, int64_t>> FolderState(const std::string& folder) {
  std::map<std::string, std::pair<uintmax_t, int64_t>> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    files[it->path().lexically_relative(folder).string()] = {
        it->file_size(ec), static_cast<int64_t>(it->last_write_time(ec).time_since_epoch().count())};
  }
  return files;
}

// A child shares its parent's open files, and with them their positions: the engine's recording
// written and the replay read through one would move the parent's on. The descriptors open on a
// file of the run's folder, with the file's name there: the same for every branch of a place.
std::vector<std::pair<int, std::string>> OpenFilesInFolder(const World* w) {
  std::error_code ec;
  const std::string prefix = std::filesystem::canonical(w->folder, ec).string() + "/";
  std::vector<std::pair<int, std::string>> open;  // descriptor, path in the folder
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    if (fd <= 2) continue;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind(prefix, 0) == 0) open.emplace_back(fd, target.substr(prefix.size()));
  }
  return open;
}

// When a descriptor is open on a file of the parent's folder, the child takes its own folder and
// puts each such descriptor over its own copy of that file, at the same position.
void TakeOwnCopiesOfOpenFiles(World* w, const std::vector<std::pair<int, std::string>>& open) {
  if (open.empty()) return;
  OwnFolder(w);
  for (const auto& [fd, name] : open) {
    const std::string copy = w->folder + "/" + name;
    const int mode = fcntl(fd, F_GETFL);
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (mode < 0 || at < 0) continue;
    const int own = ::open(copy.c_str(), mode & (O_ACCMODE | O_APPEND));
    if (own < 0) continue;
    if (lseek(own, at, SEEK_SET) == at) dup2(own, fd);
    close(own);
  }
}

// The records of each kind in their tables now.
struct LiveSets {
  std::set<uint32_t> objects, instances, scenes, cockpits;
};
LiveSets LiveNow() {
  LiveSets live;
  for (uint32_t id : AllObjects())
    if (ObjectById(id)) live.objects.insert(id);
  for (uint32_t h : Keys(gGuiMaster ? gGuiMaster->cockpits : nullptr))
    if (CockpitFromHandle(gGuiMaster, h)) live.cockpits.insert(h);
  for (uint32_t h : Keys(gEngine3D ? gEngine3D->handleTable : nullptr)) live.instances.insert(h);
  for (uint32_t h : Keys(gEngine3D ? gEngine3D->sceneTable : nullptr)) live.scenes.insert(h);
  return live;
}

// Whether KORVANE_EVENT_FREES_ONLY lets a branch play: each of its comma-separated texts is in the
// branch's place or in its free's name.
bool OnlyThis(const std::string& place, const std::string& free) {
  const char* only = std::getenv("KORVANE_EVENT_FREES_ONLY");
  if (!only) return true;
  std::istringstream texts(only);
  for (std::string text; std::getline(texts, text, ',');)
    if (!text.empty() && place.find(text) == std::string::npos && free.find(text) == std::string::npos) return false;
  return true;
}

void FindAskedNatives(World* w);

// Whether a change does anything to this record of its kind (an id or handle): a branch is made
// only there. A job's changes need a job, a laser's slot a laser in a ship, a move a record in a
// list that is no sector.
bool ChangeApplies(Free what, uint32_t record) {
  const SpaceObject* o = nullptr;
  const InstanceRecord* i = nullptr;
  switch (Frees()[static_cast<size_t>(what)].kind) {
    case Kind::kObject:
      o = ObjectById(record);
      if (!o || (o->flags & kObjFlagRemoving) || o->objClass == kClassSector || !o->parent) return false;
      break;
    case Kind::kInstance:
      i = GetInstanceByHandle(record);
      if (!i || InstanceTreeFreeAsked(i)) return false;
      break;
    default: break;
  }
  switch (what) {
    case Free::kObjectNewTarget:
      return o->ext && (o->objClass == kClassShip || o->objClass == kClassMissile || o->objClass == kClassCamera);
    case Free::kLaserOtherSlot: return o->objClass == kClassLaser && o->ext && o->parent->objClass == kClassShip;
    case Free::kJobOtherPath:
    case Free::kJobOtherCut:
    case Free::kJobStartAgain: return i->cutHandle != 0 && GetCutByHandle(i->cutHandle) != nullptr;
    case Free::kInstOutAndBack:
    case Free::kInstIntoOtherScene: return i->scene != nullptr;
    default: return true;
  }
}

// The changes a branch of this place makes on each of the raiser's own records of `kind` (the
// first `held` of `live`): every one that applies to it, or with `oneEach` one of them, turned over
// from record to record of the kind through the run, so that the run as a whole makes each change
// where it applies.
std::vector<std::vector<Free>> ChangesAt(World* w, Kind kind, const std::vector<uint32_t>& live, uint32_t held,
                                         bool oneEach) {
  std::vector<std::vector<Free>> changes(held);
  for (uint32_t k = 0; k < held; ++k) {
    for (const FreeRow& row : Frees())
      if (row.change && !row.walk && row.kind == kind && ChangeApplies(row.what, live[k]))
        changes[k].push_back(row.what);
    if (oneEach && changes[k].size() > 1) changes[k] = {changes[k][w->changeTurns[kind]++ % changes[k].size()]};
  }
  return changes;
}

// A place to branch at: in the parent, forks a child for every free of every live record of its
// kind (this shard's share), one at a time, and keeps what each child left; answers false. In a
// child, answers true with its free begun: the caller makes it. A place branches once a run.
bool BranchHere(World* w, const std::string& where) {
  if (!w->matrix || w->child || !w->branchedAt.insert(where).second) return false;
  const MatrixPlan& m = *w->matrix;
  w->matrixResult->places.push_back(where + m.label);
  // The live records of each kind, listed once for all the frees that pick from it.
  std::map<Kind, std::vector<uint32_t>> lives;
  std::map<Kind, std::pair<uint32_t, uint32_t>> firstCounts;  // held, and held with preferred
  std::map<Kind, std::vector<std::vector<Free>>> changesMade;  // the changes of each held record
  // The branches play in this run's folder (OwnFolder): one that left a file changed there
  // would have the branches after it and the run itself play another game.
  // (What the run has written is flushed first: each fork flushes it, which is not a branch's doing.)
  std::fflush(nullptr);
  if (m.observe) FindAskedNatives(w);
  const auto folderBefore = FolderState(w->folder);
  const auto openFiles = OpenFilesInFolder(w);
  for (const FreeRow& row : Frees()) {
    if (row.what == Free::kNothing) continue;
    auto known = lives.find(row.kind);
    if (known == lives.end()) {
      uint32_t preferredCount = 0, heldCount = 0;
      known = lives.emplace(row.kind, row.kind == Kind::kNone ? std::vector<uint32_t>{0}
                                                              : LiveRecords(w, row.kind, &preferredCount, &heldCount)).first;
      firstCounts[row.kind] = {heldCount, preferredCount};
    }
    const std::vector<uint32_t>& live = known->second;
    const auto count = static_cast<uint32_t>(live.size());
    // A change is made on the raiser's own records only, where it applies (in a run with picks, one
    // change of each record at a place); a change at a walk's place once, where the walk has a
    // member for it.
    std::vector<uint32_t> changed;
    const auto walkPick = row.walk ? w->walkPicks.find(row.what) : w->walkPicks.end();
    if (row.walk) {
      if (walkPick != w->walkPicks.end()) changed.push_back(0);
    } else if (row.change) {
      auto made = changesMade.find(row.kind);
      if (made == changesMade.end())
        made = changesMade.emplace(row.kind, ChangesAt(w, row.kind, live, firstCounts[row.kind].first, m.picks != 0)).first;
      for (uint32_t k = 0; k < made->second.size(); ++k)
        if (std::count(made->second[k].begin(), made->second[k].end(), row.what)) changed.push_back(k);
    }
    // The raiser's own records are every one picked; the picks spread over the rest as they would
    // without them: every preferred one (the engine's records) and then over the others, their
    // first and last among them.
    const uint32_t held = firstCounts[row.kind].first;
    const uint32_t rest = count - held;
    const uint32_t preferred = m.picks > 1 ? std::min(firstCounts[row.kind].second, count) - held : 0;
    const uint32_t others = rest - preferred;
    const bool spread = m.picks > 1 && others > m.picks;
    const uint32_t made = row.change     ? static_cast<uint32_t>(changed.size())
                          : held + (m.picks == 0   ? rest
                                    : m.picks == 1 ? std::min<uint32_t>(rest, 1)
                                                   : preferred + (spread ? m.picks : others));
    for (uint32_t k = 0; k < made; ++k) {
      // One record a place turns over the live ones from place to place, so that the run as a
      // whole frees each of them somewhere.
      const uint32_t j = k - held;
      const uint32_t pick = row.change      ? changed[k]
                            : k < held      ? k
                            : m.picks == 0  ? k
                            : m.picks == 1  ? held + static_cast<uint32_t>(w->branchedAt.size() % rest)
                            : j < preferred ? k
                            : spread        ? held + preferred + static_cast<uint32_t>(uint64_t{j - preferred} * (others - 1) / (m.picks - 1))
                                            : k;
      const uint32_t index = w->branches++;
      if (row.change) ++w->matrixResult->changes[row.what];
      if (m.shards == 0 || index % m.shards != m.shard) continue;
      // KORVANE_EVENT_FREES_ONLY=text[,text...] plays only the branches whose place or free names
      // every text: to replay a finding without its whole shard.
      if (!OnlyThis(where + m.label, FreeName(row.what))) continue;
      BranchOutcome outcome;
      if (row.walk) {
        outcome.branch = {where + m.label, row.what, 0, 1,
                          std::string(KindName(row.kind)) + " " + std::to_string(walkPick->second) +
                              " (the walk's pick)",
                          false};
      } else {
        outcome.branch = {where + m.label, row.what, pick, count,
                          row.kind == Kind::kNone ? ""
                                                  : std::string(pick < held ? "the raiser's own " : "") +
                                                        KindName(row.kind) + " " + std::to_string(live[pick]),
                          pick < held};
      }
      // The child's standard error goes to memory: a file per branch cost the file system more
      // than many a branch's frame.
      const int fd = memfd_create("event_frees_branch", MFD_CLOEXEC);
      if (fd < 0) continue;
      std::fflush(nullptr);
      const double forkStart = Now();
      const pid_t pid = fork();
      if (pid == 0) {
        for (StageTotal& stage : gStages) stage = {};
        dup2(fd, 2);
        close(fd);
        w->child = true;
        alarm(60);
        // The parent's folder serves until the branch writes a file (OwnFolder): copying it for
        // every branch cost more than a branch's frame. A file the run holds open (the engine's
        // recording, the replay) is written or read through a descriptor shared with the parent,
        // so a branch that holds one takes its own copies at once.
        w->ownFolder = false;
        TakeOwnCopiesOfOpenFiles(w, openFiles);
        BeginFree(w, row.what, 0);
        w->indexed = true;
        w->pick = pick;
        if (m.observe) {
          // What the searches answer is checked from here on; the save step that follows writes
          // a save of its own, which the branch reads back at its end.
          w->checks = true;
          w->saveChecks = w->plan.realSaves;
          const LiveSets live = LiveNow();
          w->liveObjects = live.objects;
          w->liveInstances = live.instances;
          w->liveScenes = live.scenes;
          w->liveCockpits = live.cockpits;
          for (uint32_t id : live.objects)
            if (const SpaceObject* o = ObjectById(id); o && o->scriptId) w->scriptObjects[static_cast<int32_t>(o->scriptId)] = id;
          w->freeBegun = true;
          if (w->saveChecks && gGameState) {
            gGameState->pauseFlags |= kPauseSaveRequested;
            gGameState->saveSlot = kStepSlot;
          }
        }
        w->result.freed.push_back(where + ": " + FreeName(row.what));
        // What a raiser or a frame step does with a freed record shows by the end of the next
        // frame, whose steps read again what they hold; more frames found nothing more and cost
        // a fifth of a branch each.
        gFrameLimit = std::min(gFrameLimit, gSystem->frameCounter + m.framesAfter);
        return true;
      }
      ++gStages[kStageFork].count;
      gStages[kStageFork].seconds += Now() - forkStart;
      int status = 0;
      if (pid > 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        ++gStages[kStageBranch].count;
        gStages[kStageBranch].seconds += Now() - forkStart;
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      } else {
        outcome.status = -1;
      }
      char buffer[4096];
      for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) break;
        outcome.errors.append(buffer, static_cast<size_t>(n));
        at += n;
      }
      close(fd);
      if (TimesWanted()) AddChildTimes(outcome.errors);
      w->matrixResult->branches.push_back(std::move(outcome));
    }
  }
  const auto folderAfter = FolderState(w->folder);
  if (folderAfter != folderBefore) {
    std::string changed;
    for (const auto& [name, state] : folderAfter) {
      const auto before = folderBefore.find(name);
      if (before == folderBefore.end() || before->second != state) changed += (changed.empty() ? " (" : ", ") + name;
    }
    for (const auto& [name, state] : folderBefore)
      if (!folderAfter.count(name)) changed += (changed.empty() ? " (" : ", ") + name + " gone";
    w->result.faults.push_back("a branch at " + where + m.label + " changed the files of the run's folder" +
                               (changed.empty() ? "" : changed + ")"));
  }
  return false;
}

// ---- The observer ----------------------------------------------------------------------------------

// The module row and function of each question's native, found once a run (before its branches).
void FindAskedNatives(World* w) {
  if (!w->askRows.empty() || !w->engine) return;
  const ScriptEngine* engine = w->engine;
  for (const QuestionRow& row : kQuestions) {
    std::pair<int32_t, int32_t> at{0, 0};
    for (int32_t m = 1; m < engine->moduleCount && m < kModuleRowCount && at.first == 0; ++m)
      for (int32_t k = 0; engine->modules[m].names && engine->modules[m].names[k]; ++k)
        if (std::strcmp(engine->modules[m].names[k], row.native) == 0) {
          at = {m, k};
          break;
        }
    w->askRows.push_back(at);
  }
}

// A question's words in one piece, texts and numbers one after another: the observer says a few
// hundred a time.
void Append(std::string& text, std::string_view part) { text += part; }
void Append(std::string& text, int64_t number) {
  char digits[24];
  text.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits));
}
template <typename... Parts>
std::string Text(const Parts&... parts) {
  std::string text;
  text.reserve(64);
  (Append(text, parts), ...);
  return text;
}

// The observer hands each question to its native as a script's native call does (the
// interpreter's own call of a module native), the answer read from the asking task. One task asks
// a whole observation: a script call for each question cost more than the branch it watched.
struct Asker {
  explicit Asker(World* w) : engine(w->engine) {
    FindAskedNatives(w);
    rows = &w->askRows;
    task = NewTask(engine, 8);
    if (task) task->thisObject = FindScriptObject(engine, 0);
  }
  ~Asker() {
    if (task) FreeTask(engine, task);
  }
  Asker(const Asker&) = delete;
  Asker& operator=(const Asker&) = delete;

  // The answer of one question: its numbers (an array's elements, -1 for one that is no number),
  // -1000 less the type of an answer of another type, none when the native answered nothing.
  // Good until the next question.
  const std::vector<int32_t>& operator()(Question q, int32_t a, int32_t b = 0, int32_t c = 0, int32_t d = 0) {
    ++gStages[kStageAsk].count;
    answer.clear();
    const auto [module, function] = (*rows)[static_cast<size_t>(q)];
    const NativeModuleRow& row = engine->modules[module];
    if (!task || module == 0 || !row.dispatcher) return answer;
    ScriptValue slots[5] = {};  // the count, then the arguments
    ScriptValue* args = slots + 1;
    int32_t count = kQuestions[q].args;
    const int32_t numbers[4] = {a, b, c, d};
    if (q == qFastTrace) {
      // SA_FastTrace(from, to, sector, 0): along the sector's z axis, through the ships there.
      for (int32_t k = 0; k < 2; ++k) {
        AllocArrayValue(&args[k], 3);
        for (int32_t e = 0; e < 3; ++e) ArrayWriteInt(&args[k], e, e == 2 ? (k == 0 ? -20000 : 20000) : 0);
      }
      SetValueInt(&args[2], a);
      SetValueInt(&args[3], 0);
      count = 4;
    } else {
      for (int32_t k = 0; k < count; ++k) SetValueInt(&args[k], numbers[k]);
    }
    SetValueInt(&slots[0], count);
    task->hasResult = 0;
    task->argCount = static_cast<uint16_t>(count);
    task->args = args;
    CallModuleNative(engine, task, &row, function, count, slots);
    for (ScriptValue& slot : slots) ReleaseValue(&slot);
    if (!task->hasResult) return answer;
    ScriptValue* v = &task->result;
    if (v->type == kValueInt) {
      answer.push_back(v->i);
    } else if (v->type == kValueArray) {
      for (int32_t k = 0, n = GetArraySize(v); k < n; ++k) {
        const ScriptValue* e = ArrayElementPtr(v, k);
        answer.push_back(e && e->type == kValueInt ? e->i : -1);
      }
    } else {
      answer.push_back(-1000 - static_cast<int32_t>(v->type));
    }
    ReleaseValue(v);
    task->hasResult = 0;
    return answer;
  }

  ScriptEngine* engine;
  const std::vector<std::pair<int32_t, int32_t>>* rows = nullptr;
  ScriptTask* task = nullptr;
  std::vector<int32_t> answer;
};

int32_t First(const std::vector<int32_t>& answer) { return answer.empty() ? 0 : answer[0]; }

// The highest ids and handles made so far, and the object classes: the observer asks every one.
void NoteLimits(World* w) {
  for (uint32_t id : AllObjects()) {
    w->idLimit = std::max(w->idLimit, id + 1);
    if (const SpaceObject* o = ObjectById(id)) w->classes.insert(o->objClass);
  }
  for (uint32_t h : Keys(gEngine3D ? gEngine3D->handleTable : nullptr)) w->handleLimit = std::max(w->handleLimit, h + 1);
  for (uint32_t h : Keys(gEngine3D ? gEngine3D->sceneTable : nullptr)) w->sceneLimit = std::max(w->sceneLimit, h + 1);
  for (uint32_t h : Keys(gEngine3D ? gEngine3D->takeTable : nullptr)) w->takeLimit = std::max(w->takeLimit, h + 1);
  for (uint32_t k : Keys(gUniverse ? gUniverse->takeHash : nullptr))
    w->universeTakeLimit = std::max(w->universeTakeLimit, k + 1);
}

// The observer over the ids and handles below `limits`' (the limits of an earlier observation,
// so that two observations ask the same questions). With `records`, the records its answers name
// are listed too (Observation::objects, instances, scenes); the comparisons need its lines alone.
Observation ObserveWith(World* w, const Observation* limits, bool records = false) {
  Observation o;
  if (!w || !w->engine || !ScriptIsLoaded(w->engine) || !w->chaosModule) return o;
  Timed timed(kStageObserve);
  Asker ask(w);
  NoteLimits(w);
  o.idLimit = limits ? limits->idLimit : w->idLimit;
  o.handleLimit = limits ? limits->handleLimit : w->handleLimit;
  o.sceneLimit = limits ? limits->sceneLimit : w->sceneLimit;
  o.takeLimit = limits ? limits->takeLimit : w->takeLimit;
  o.universeTakeLimit = limits ? limits->universeTakeLimit : w->universeTakeLimit;
  // A line that names a record made after the observation whose limits this one asks under
  // (a record the load made anew, say) is marked "+" at its start.
  // A line about a scene the engine makes again itself (the cockpits' overlay scenes, which a save
  // does not carry, and the lens-flare scene, made again when it went), or about an instance reached
  // only through one, starts with "~": a game read back makes such scenes anew, under whatever
  // handles are free then, so a save read back is not asked about them.
  o.lines.reserve(limits ? limits->lines.size() + 16 : 256);
  bool unsaved = false;
  auto say = [&](const std::string& question, const std::vector<int32_t>& answer,
                 std::map<uint32_t, std::string>* named, uint32_t instanceAsked = 0) {
    std::string text;
    text.reserve(question.size() + 2 + 12 * answer.size());
    if (unsaved) text += '~';
    text += question;
    text += ':';
    bool fresh = limits && instanceAsked >= o.handleLimit;
    for (int32_t v : answer) {
      char number[16];
      text += ' ';
      text.append(number, static_cast<size_t>(std::to_chars(number, number + sizeof number, v).ptr - number));
      if (records && named && v > 0) named->try_emplace(static_cast<uint32_t>(v), question);
      if (limits && named && v > 0) {
        const uint32_t limit = named == &o.objects ? o.idLimit : named == &o.scenes ? o.sceneLimit : o.handleLimit;
        fresh = fresh || static_cast<uint32_t>(v) >= limit;
      }
    }
    if (fresh) text.insert(text.begin() + (unsaved ? 1 : 0), '+');
    o.lines.push_back(std::move(text));
  };
  // A search that goes on after the record it answered last: every answer up to the end (or to an
  // answer it gave before, which a search that never ends gives).
  auto chain = [&](Question q, int32_t a, int32_t b, int32_t c, int32_t afterArg) {
    std::vector<int32_t> answers;
    int32_t after = 0;
    for (int k = 0; k < 512; ++k) {
      int32_t args[4] = {a, b, c, 0};
      args[afterArg] = after;
      const int32_t next = First(ask(q, args[0], args[1], args[2], args[3]));
      if (next == 0) break;
      const bool again = std::find(answers.begin(), answers.end(), next) != answers.end();
      answers.push_back(next);
      if (again) {
        answers.push_back(-1);  // the search answers a record again: it never ends
        break;
      }
      after = next;
    }
    return answers;
  };
  std::vector<uint32_t> objects;
  for (uint32_t id = 1; id < o.idLimit; ++id) {
    const int32_t found = First(ask(qFindObject, static_cast<int32_t>(id)));
    if (found == 0) continue;
    objects.push_back(id);
    const SpaceObject* made = ObjectById(id);
    say(Text("SA_FindObject(", id, ") [class ", made ? made->objClass : -1, "]"), {found}, &o.objects);
    say(Text("SA_GetShield(", id, ")"), ask(qGetShield, static_cast<int32_t>(id)), nullptr);
  }
  for (uint32_t id : objects) {
    const std::string of = Text("(", id);
    SpaceObject* object = ObjectById(id);
    const auto i = static_cast<int32_t>(id);
    if (object && ObjectChildren(object)) {
      for (int32_t objClass : w->classes) {
        const std::vector<int32_t> found = chain(qTypeInContainer, i, objClass, 0, 2);
        if (!found.empty()) say(Text("SA_FindObjectTypeInContainer", of, ", ", objClass, ")"), found, &o.objects);
      }
      // Every match, each after the one before: a save keeps no list's order (it writes the
      // objects in the order of their ids), so a game read back is asked which, not in what order.
      for (int32_t subtype = 0; subtype <= kCruiserSubtype; ++subtype)
        if (const std::vector<int32_t> found = chain(qSubTypeInContainer, i, kClassShip, subtype, 3); !found.empty())
          say(Text("SA_FindObjectSubTypeInContainer", of, ", ship, ", subtype, ")"), found, &o.objects);
    }
    if (object && object->objClass == kClassShip) {
      say(Text("SA_FindNearestEnemy", of, ")"), ask(qNearestEnemy, i), &o.objects);
      say(Text("SA_FindNearestEnemyFromPos", of, ", the player's ship)"),
          ask(qNearestEnemyFromPos, i, static_cast<int32_t>(w->shipId)), &o.objects);
    }
    if (object && object->objClass == kClassSector) {
      say(Text("SA_GetSpaceScene", of, ")"), ask(qSpaceScene, i), &o.scenes);
      say(Text("SA_GetSpaceGalaxyScene", of, ")"), ask(qGalaxyScene, i), &o.scenes);
      say(Text("SA_GetSpaceDustScene", of, ")"), ask(qDustScene, i), &o.scenes);
      say(Text("SA_FastTrace(along z, ", id, ")"), ask(qFastTrace, i), &o.objects);
    }
  }
  // Every scene handle the run made: its members, cameras and bodies; then every instance they
  // reach, with its children and the size of its tree.
  std::vector<int32_t> reached;
  std::set<int32_t> reachedSet, reachedUnsaved;
  auto reach = [&](const std::vector<int32_t>& handles) {
    for (int32_t h : handles)
      if (h > 0 && reachedSet.insert(h).second) {
        reached.push_back(h);
        if (unsaved) reachedUnsaved.insert(h);
      }
  };
  for (uint32_t scene = 1; scene < o.sceneLimit; ++scene) {
    const auto s = static_cast<int32_t>(scene);
    const std::string of = Text("(scene ", scene);
    const std::vector<int32_t> members = chain(qInstFind, s, 0, 0, 1);
    const std::vector<int32_t> cameras = chain(qCameraFind, s, 0, 0, 1);
    const int32_t camera = First(ask(qSceneGetCamera, s));
    if (members.empty() && cameras.empty() && camera == 0) continue;
    const SceneRecord* record = GetSceneByHandle(scene);
    unsaved = record && ((record->flags & kSceneNotSaved) || (gEngine3D && gEngine3D->lensFlareScene.Is(record)));
    say(Text("B3D_InstFind", of, ")"), members, &o.instances);
    say(Text("B3D_CameraFind", of, ")"), cameras, &o.instances);
    say(Text("B3D_SceneGetCamera", of, ")"), {camera}, &o.instances);
    for (int32_t body : {kEffectBody, kJointedBody, kJetBody, kActorLookup, kChunkBody})
      if (const std::vector<int32_t> found = chain(qFindByBody, s, body, 0, 2); !found.empty())
        say(Text("B3D_InstFindByBodyID", of, ", body ", body, ")"), found, &o.instances);
    reach(members);
    reach(cameras);
  }
  for (size_t k = 0; k < reached.size(); ++k) {
    const int32_t h = reached[k];
    unsaved = reachedUnsaved.count(h) > 0;
    const std::string of = Text("(instance ", h, ")");
    const std::vector<int32_t> children = ask(qChildren, h);  // a copy: reach asks no more
    if (!(children.size() == 1 && children[0] == 0)) {
      say(Text("B3D_InstGetChildren", of), children, &o.instances, static_cast<uint32_t>(h));
      reach(children);
    }
    say(Text("B3D_InstGetTotalSize", of), ask(qTotalSize, h), nullptr, static_cast<uint32_t>(h));
  }
  unsaved = false;
  for (uint32_t cockpit : Keys(gGuiMaster ? gGuiMaster->cockpits : nullptr)) {
    const auto c = static_cast<int32_t>(cockpit);
    const std::string of = Text("(cockpit ", cockpit, ")");
    say(Text("INS_CockpitGetScene", of), ask(qCockpitScene, c), &o.scenes);
    for (Question q : {qCockpitCamera, qCockpitSectorCamera, qCockpitGalaxyCamera, qCockpitDustCamera})
      say(Text(kQuestions[q].native, of), ask(q, c), &o.instances);
  }
  // The engine's takes by handle (a story's own, each universe take's) and the universe's takes by
  // key with the handle of the take each plays, those made before the observation asked under:
  // a save carries every one of them, and a take that went is in none.
  std::string takes = "the takes:";
  for (uint32_t handle : Keys(gEngine3D ? gEngine3D->takeTable : nullptr))
    if (handle < o.takeLimit) takes += " " + std::to_string(handle);
  takes += " /";
  for (uint32_t key : Keys(gUniverse ? gUniverse->takeHash : nullptr)) {
    const auto* record = reinterpret_cast<const ObjTakeRecord*>(HashGet(gUniverse->takeHash, key));
    const TakeRecord* take = record ? record->take.Get() : nullptr;
    if (key < o.universeTakeLimit) takes += " " + std::to_string(key) + "=" + std::to_string(take ? take->handle : 0);
  }
  o.lines.push_back(takes);
  // Each take with its cut, state and remaining time, and each job (an instance that plays a cut)
  // with its cut, path, state and remaining time: a take or job whose free, or whose cut's free,
  // stops it stops at once, for every native, save and frame.
  auto unsavedInstance = [](uint32_t handle) {
    const SceneRecord* scene = GetSceneByHandle(SceneOf(handle));
    return scene && ((scene->flags & kSceneNotSaved) || (gEngine3D && gEngine3D->lensFlareScene.Is(scene)));
  };
  for (uint32_t handle : Keys(gEngine3D ? gEngine3D->takeTable : nullptr)) {
    const TakeRecord* take = GetTakeByHandle(handle);
    if (take && handle < o.takeLimit)
      o.lines.push_back(Text("the engine take ", handle, ": cut ", take->cutHandle, ", state ", take->state,
                             ", remaining ", TakeGetRemainingTime(take)));
  }
  for (uint32_t key : Keys(gUniverse ? gUniverse->takeHash : nullptr)) {
    const auto* record = reinterpret_cast<const ObjTakeRecord*>(HashGet(gUniverse->takeHash, key));
    const TakeRecord* take = record ? record->take.Get() : nullptr;
    if (key < o.universeTakeLimit)
      o.lines.push_back(Text("the take ", key, ": cut ", take ? take->cutHandle : 0, ", state ", take ? take->state : -1,
                             ", remaining ", First(ask(qTakeRemaining, static_cast<int32_t>(key)))));
  }
  // The effects' own instances (the short-lived sprites, the effect groups' entries), each once.
  std::set<uint32_t> effectHandles;
  std::map<uint32_t, std::string> sprites;  // scene -> its effect sprites
  if (ListHead* list = EffectInstanceList())
    for (ListNode* n = ListFirst(list); n; n = ListNext(n)) {
      const auto* fx = reinterpret_cast<const EffectInstance*>(n);
      const InstanceRecord* i = EffectInstanceRecord(fx);
      if (i) effectHandles.insert(i->handle);
      sprites[i ? SceneOf(i->handle) : 0] += Text(" ", i ? i->handle : 0, "/", fx->state);
    }
  if (ListHead* groups = EffectGroupList())
    for (ListNode* n = ListFirst(groups); n; n = ListNext(n)) {
      const auto* g = reinterpret_cast<const EffectGroup*>(n);
      for (int32_t e = 0; g->entries && g->row && e < g->row->entryCount; ++e)
        if (const InstanceRecord* i = EffectEntryInstance(&g->entries[e])) {
          effectHandles.insert(i->handle);
          sprites[SceneOf(i->handle)] += Text(" group ", g->owner.Get() ? g->owner.Get()->id : 0, ":", i->handle, "/",
                                              g->entries[e].state);
        }
    }
  // The effects are not saved: a game read back is not asked about them.
  for (const auto& [scene, list] : sprites) o.lines.push_back(Text("~the effect sprites of scene ", scene, ":", list));
  for (uint32_t h : Keys(gEngine3D ? gEngine3D->handleTable : nullptr)) {
    const InstanceRecord* i = GetInstanceByHandle(h);
    if (!i || i->cutHandle == 0 || h >= o.handleLimit) continue;
    const bool unsavedJob = unsavedInstance(h) || effectHandles.count(h) > 0;
    o.lines.push_back(Text(unsavedJob ? "~" : "", "the job ", h, ": cut ", i->cutHandle, " path ", i->pathNumber,
                           ", flags ", i->jobFlags & (kJobPlaying | kJobTaskWaits | kJobEndReported),
                           ", remaining ", First(ask(qJobRemaining, static_cast<int32_t>(h)))));
  }
  // The GUI master's state: its alert level and words, the tone bits among them, and its cockpits.
  if (gGuiMaster)
    o.lines.push_back(Text("the GUI master: alert ", gGuiMaster->alertLevel, " pending ", gGuiMaster->alertPending,
                           ", flags ", gGuiMaster->alertFlags, ", active cockpit ", gGuiMaster->activeControlCockpit,
                           ", cockpits ", static_cast<int64_t>(Keys(gGuiMaster->cockpits).size())));
  // Each loaded body's mesh uses, and the ready instances of the body that hold them: a free of an
  // instance gives its use back at once, never later to a body loaded again under the same id.
  if (gEngine3D) {
    std::map<int32_t, int64_t> ready;
    for (uint32_t h : Keys(gEngine3D->handleTable))
      if (const InstanceRecord* i = GetInstanceByHandle(h); i && (i->flags & kInstRenderReady) && !(i->flags & kInstLight))
        ++ready[i->bodyId];
    for (ListNode* n = ListFirst(&gEngine3D->loadedBodies); n; n = ListNext(n)) {
      const auto* body = reinterpret_cast<const BodyRecord*>(n);
      std::string uses;
      for (int32_t m = 0; body->meshes && m < body->meshCount; ++m)
        if (const BodyMesh* mesh = body->meshes[m]; mesh && mesh->renderRecord && mesh->renderRecord->partIndex == m)
          uses += Text(" ", mesh->renderRecord->useCount);
      const auto held = ready.find(body->id);
      if (uses.empty() && held == ready.end()) continue;
      o.lines.push_back(Text("~the mesh uses of body ", body->id, ":", uses, ", ready instances ",
                             held == ready.end() ? 0 : held->second));
    }
  }
  // The bodies the cuts' files brought (a cut's free takes those no other cut names). The body
  // cache is not saved, so a game read back is not asked about them.
  std::string bodies = "~the cut bodies:";
  for (uint32_t key : Keys(gEngine3D ? gEngine3D->bodyCache : nullptr))
    if (key > static_cast<uint32_t>(kFirstCutBodyId)) bodies += " " + std::to_string(key - 1);
  o.lines.push_back(bodies);
  // The galaxy map: built or not, and the models of its sectors.
  std::string map = std::string("the galaxy map: ") + (GalaxyMapBuilt() ? "built" : "not built");
  for (int32_t x = 0; x < kGalaxyRows; ++x)
    for (int32_t y = 0; y < kGalaxyColumns; ++y)
      if (const InstanceRecord* model = GalaxyMapSectorModel(x, y))
        map += " (" + std::to_string(x) + "," + std::to_string(y) + ")=" + std::to_string(model->handle);
  o.lines.push_back(map);
  return o;
}

std::string Serialize(const Observation& o) {
  std::string text = std::to_string(o.idLimit) + " " + std::to_string(o.handleLimit) + " " + std::to_string(o.sceneLimit) +
                     " " + std::to_string(o.takeLimit) + " " + std::to_string(o.universeTakeLimit) + "\n";
  for (const std::string& line : o.lines) text += line + "\n";
  return text;
}

Observation Deserialize(const std::string& text) {
  Observation o;
  size_t at = text.find('\n');
  if (at == std::string::npos) return o;
  unsigned a = 0, b = 0, c = 0, d = 0, e = 0;
  std::sscanf(text.c_str(), "%u %u %u %u %u", &a, &b, &c, &d, &e);
  o.idLimit = a, o.handleLimit = b, o.sceneLimit = c, o.takeLimit = d, o.universeTakeLimit = e;
  for (size_t next; (next = text.find('\n', at + 1)) != std::string::npos; at = next)
    o.lines.push_back(text.substr(at + 1, next - at - 1));
  return o;
}

void BranchFault(World* w, const std::string& what) { w->result.faults.push_back(what); }

// A branch of the matrix writes a save now through the game's writer, in a child of its own (the
// writer lets go of the effects' instances, which the raisers up the stack may still hold), which
// also asks the observer; the branch reads the save back at its end.
void SaveThen(World* w) {
  Timed timed(kStageSaveThen);
  const int fd = memfd_create("event_frees_save", MFD_CLOEXEC);
  if (fd < 0) return;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    const bool saved = WriteSaveGame(kThenSlot, "then", "", 0);
    const std::string text = saved ? Serialize(ObserveWith(w, nullptr)) : std::string();
    for (size_t at = 0; at < text.size();) {
      const ssize_t n = write(fd, text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    std::fflush(nullptr);
    _exit(saved ? 0 : 3);
  }
  int status = 0;
  if (pid > 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  close(fd);
  if (pid < 0) return;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    w->reloadChecks.push_back({kThenSlot, Deserialize(text), "the save written right after the free or change",
                               w->freedObjects, w->freedCockpits, w->scriptObjects});
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
    BranchFault(w, "the game's writer refused a save right after the free or change");
  } else {
    BranchFault(w, "writing a save right after the free or change ended with " +
                       (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                            : "status " + std::to_string(WEXITSTATUS(status))));
  }
}

// Right after a branch's free (or, when the free ended the task that made it, at the first pass
// after it): the observer names no record the free took out of its tables, and a save is written.
// True when it observed now, its observation left in `made` when one is given.
bool CheckAfterFree(World* w, Observation* made = nullptr) {
  if (!w->checks || !w->freeBegun || w->observedAfterFree) return false;
  w->observedAfterFree = true;
  const LiveSets now = LiveNow();
  Observation o = ObserveWith(w, nullptr, true);
  std::string named;
  int shown = 0;
  auto gone = [&](const std::set<uint32_t>& before, const std::set<uint32_t>& after,
                  const std::map<uint32_t, std::string>& answered, const char* kind) {
    for (const auto& [record, question] : answered) {
      if (!before.count(record) || after.count(record)) continue;
      if (shown++ < 3) named += (named.empty() ? "" : "; ") + question + " answers " + kind + " " + std::to_string(record);
    }
  };
  gone(w->liveObjects, now.objects, o.objects, "object");
  gone(w->liveInstances, now.instances, o.instances, "instance");
  gone(w->liveScenes, now.scenes, o.scenes, "scene");
  // What the free took away: the events heard from now on must name none of it.
  std::set_difference(w->liveObjects.begin(), w->liveObjects.end(), now.objects.begin(), now.objects.end(),
                      std::inserter(w->freedObjects, w->freedObjects.end()));
  std::set_difference(w->liveCockpits.begin(), w->liveCockpits.end(), now.cockpits.begin(), now.cockpits.end(),
                      std::inserter(w->freedCockpits, w->freedCockpits.end()));
  w->freedKnown = true;
  if (!named.empty()) BranchFault(w, "right after the free, the searches answer what it freed: " + named);
  // The save is written in a child of this process: nothing here changes.
  if (w->saveChecks) SaveThen(w);
  if (made) *made = std::move(o);
  return true;
}

// Told around every end-of-stretch pass: in a branch, what the searches answer must not change
// over it.
void WatchPass(bool before) {
  World* w = gWorld;
  if (!w || !w->checks || !w->observing || !w->freeBegun) return;
  if (before) {
    // Nothing runs between the check after the free and the pass when the check is made here.
    if (!CheckAfterFree(w, &w->beforePass)) w->beforePass = ObserveWith(w, nullptr);
    w->passOpen = true;
    return;
  }
  if (!w->passOpen) return;
  w->passOpen = false;
  const std::string diff = ObservationDiff(w->beforePass, ObserveWith(w, &w->beforePass));
  if (!diff.empty() && w->passFaults++ == 0) BranchFault(w, "the end-of-stretch pass changed what the searches answer: " + diff);
}

// ---- The raise sites ------------------------------------------------------------------------------

// The records a raise names as its raiser's own, each by the kind of record a free picks and its id
// or handle: looked up in the tables of every kind the frees know (a record is the start of its own
// block). A record of no such kind is named in `unknown`.
std::vector<std::pair<Kind, uint32_t>> RaiserRecords(const EventRaise& raise, bool* unknown) {
  std::vector<std::pair<Kind, uint32_t>> held;
  if (raise.HeldCount() == 0) return held;
  std::unordered_map<const void*, std::pair<Kind, uint32_t>> known;
  for (uint32_t id : AllObjects())
    if (const SpaceObject* o = ObjectById(id)) known[o] = {Kind::kObject, id};
  for (uint32_t h : Keys(gGuiMaster ? gGuiMaster->cockpits : nullptr))
    if (const CockpitRecord* c = CockpitFromHandle(gGuiMaster, h)) known[c] = {Kind::kCockpit, h};
  for (uint32_t h : Keys(gEngine3D ? gEngine3D->handleTable : nullptr))
    if (const InstanceRecord* i = GetInstanceByHandle(h))
      known[i] = {(i->flags & kInstCamera) ? Kind::kCamera : (i->flags & kInstLight) ? Kind::kLight : Kind::kInstance, h};
  for (uint32_t h : Keys(gEngine3D ? gEngine3D->sceneTable : nullptr))
    if (const SceneRecord* scene = GetSceneByHandle(h)) known[scene] = {Kind::kScene, h};
  for (uint32_t h : Keys(gEngine3D ? gEngine3D->cutTable : nullptr))
    if (const CutRecord* cut = GetCutByHandle(h)) known[cut] = {Kind::kCut, h};
  for (uint32_t h : Keys(gEngine3D ? gEngine3D->takeTable : nullptr))
    if (const TakeRecord* take = GetTakeByHandle(h)) known[take] = {Kind::kEngineTake, h};
  for (uint32_t key : Keys(gUniverse ? gUniverse->takeHash : nullptr))
    if (const auto* take = reinterpret_cast<const ObjTakeRecord*>(HashGet(gUniverse->takeHash, key)))
      known[take] = {Kind::kTake, key};
  for (int k = 0; k < raise.HeldCount(); ++k) {
    const auto it = known.find(raise.Held(k));
    if (it != known.end()) held.push_back(it->second);
    else if (raise.Kept(raise.Held(k))) *unknown = true;
  }
  return held;
}

// An event the story hears in a branch from its free on: the object whose script receives it and
// the records its arguments name (by the event's row) must be none the free took away. Before the
// free is over, a record counts as taken when it lived at its start and is gone now.
void CheckHeard(World* w, int32_t event, const ScriptTask* task, const ScriptValue* args, int32_t argCount) {
  const EventRow& row = Events()[static_cast<size_t>(event)];
  auto objectGone = [&](uint32_t id) {
    return id != 0 && (w->freedKnown ? w->freedObjects.count(id) > 0 : w->liveObjects.count(id) && !ObjectById(id));
  };
  auto cockpitGone = [&](uint32_t h) {
    return h != 0 && (w->freedKnown ? w->freedCockpits.count(h) > 0
                                    : w->liveCockpits.count(h) && !(gGuiMaster && CockpitFromHandle(gGuiMaster, h)));
  };
  auto scriptsObject = [&](int32_t script) {
    const auto it = w->scriptObjects.find(script);
    return it == w->scriptObjects.end() ? 0u : it->second;
  };
  std::string named;
  if (row.names[0] == 'o' && task->thisObject) {
    const uint32_t receiver = scriptsObject(task->thisObject->id);
    if (objectGone(receiver)) named = "its receiver, the script of object " + std::to_string(receiver);
  }
  for (int32_t p = 0; p < row.params && row.names[p + 1] && p + 1 < argCount; ++p) {
    const ScriptValue& v = args[p + 1];
    if (v.type != kValueInt || v.i == 0) continue;
    const char kind = row.names[p + 1];
    std::string what;
    if (kind == 'o' && objectGone(static_cast<uint32_t>(v.i))) what = "object " + std::to_string(v.i);
    if (kind == 's' && objectGone(scriptsObject(v.i))) what = "the script of object " + std::to_string(scriptsObject(v.i));
    if (kind == 'k' && cockpitGone(static_cast<uint32_t>(v.i))) what = "cockpit " + std::to_string(v.i);
    if (!what.empty()) named += (named.empty() ? "" : ", ") + ("argument " + std::to_string(p + 1) + ", " + what);
  }
  if (named.empty() || w->heardFaults++ >= 3) return;
  BranchFault(w, std::string("after the free the story hears \"") + row.name + "\" naming what the free took away: " + named);
}

// Whether a raise that ends now is a place of the matrix: a chosen raise of its site, at a site the
// start branches at.
bool BranchesAtRaise(const World* w, const World::OpenRaise& open) {
  const MatrixPlan* m = w->matrix;
  if (!m || !m->atSites || w->child) return false;
  if (w->frame > m->everySiteUpToFrame && m->skipSites.count(open.site)) return false;
  const std::vector<uint32_t> firstOnly = {1};
  const std::vector<uint32_t>& raises = m->raises.empty() ? firstOnly : m->raises;
  return std::count(raises.begin(), raises.end(), open.number) > 0;
}

// ---- Changes at a walk's place ------------------------------------------------------------------
// A raise from inside a walk over a list (a sector's objects, the engine's instances) is a place
// to move a member the walk has not reached yet out of its list and back, and to move a member
// of a list its pass walks later into the walk's: the walk must step each when it reaches it at
// its new place. The raiser's own records are no such member: the walk stepped them already.

bool SteppedInFrame(const World* w, StepWalk walk, const void* member);

// The sites whose raises come from a walk over a sector's objects besides the object update (the
// break-away pass, the sector pass's warnings, a blast, a remote detonation): the event's object
// is the member the walk stands on.
constexpr const char* kObjectWalkSites[] = {"carried objects pass: MakeBreak", "contact pass: CollisionWarn",
                                            "blast damage: KilledBy", "remote detonation: KilledBy"};

// The members the changes at a walk's place pick at the raise that ends now (none at a raise from
// no walk), and the list the walk stands in. An object's walk: the first object after the walk's
// member in its sector's list that is not being removed (and, in the object update, that its pass
// has not stepped), and the first such object of a sector after the walk's in the top-level list.
// The cut step: the first instance after the raiser's own in its list that the step has not
// stepped, and the first member of a scene after the raiser's that the step has not stepped
// (neither a camera nor a light).
void FindWalkPicks(World* w, const World::OpenRaise& open) {
  w->walkPicks.clear();
  w->walkList = 0;
  SpaceObject* member = nullptr;
  bool update = false;
  if (std::find(std::begin(kObjectWalkSites), std::end(kObjectWalkSites), open.site) != std::end(kObjectWalkSites)) {
    member = ObjectById(open.named);
  } else if (w->walkingSector) {
    member = ObjectById(w->updateMember);
    update = true;
  }
  if (member) {
    SpaceObject* sector = member->parent;
    if (!sector || sector->objClass != kClassSector || sector->parent || (member->flags & kObjFlagRemoving)) return;
    w->walkList = sector->id;
    auto free = [&](const SpaceObject* o) {
      return !(o->flags & kObjFlagRemoving) && o->objClass != kClassSector &&
             !(update && SteppedInFrame(w, StepWalk::kObjectUpdate, o));
    };
    for (SpaceObject* o = ObjectListNext(member); o; o = ObjectListNext(o))
      if (free(o)) {
        w->walkPicks[Free::kObjectAheadOutAndBack] = o->id;
        break;
      }
    for (SpaceObject* later = ObjectListNext(sector); later && !w->walkPicks.count(Free::kObjectInFromLaterSector);
         later = ObjectListNext(later)) {
      if (later->objClass != kClassSector || (later->flags & kObjFlagRemoving)) continue;
      ListHead* children = ObjectChildren(later);
      for (SpaceObject* o = children ? ObjectListFirst(children) : nullptr; o; o = ObjectListNext(o))
        if (free(o)) {
          w->walkPicks[Free::kObjectInFromLaterSector] = o->id;
          break;
        }
    }
    return;
  }
  if (!w->cutStepRunning || (open.site.rfind("cut step:", 0) != 0 && open.site.rfind("cut notes:", 0) != 0)) return;
  const InstanceRecord* raiser = nullptr;
  for (const auto& [kind, h] : w->held)
    if (kind == Kind::kInstance && !raiser) raiser = GetInstanceByHandle(h);
  SceneRecord* scene = raiser && !InstIsFreeQueued(raiser) ? GetSceneByHandle(SceneOf(raiser->handle)) : nullptr;
  if (!scene) return;
  w->walkList = scene->handle;
  auto free = [&](const InstanceRecord* i) {
    return i->scene && !InstIsFreeQueued(i) && !(i->flags & (kInstCamera | kInstLight)) &&
           !SteppedInFrame(w, StepWalk::kCutStep, i);
  };
  for (const ListNode* n = ListNext(&raiser->node); n; n = ListNext(n))
    if (const InstanceRecord* i = InstanceOfNode(const_cast<ListNode*>(n)); free(i)) {
      w->walkPicks[Free::kInstAheadOutAndBack] = i->handle;
      break;
    }
  for (const ListNode* s = ListNext(&scene->node); s && !w->walkPicks.count(Free::kInstInFromLaterScene);
       s = ListNext(s)) {
    SceneRecord* later = ListRecord<SceneRecord>(const_cast<ListNode*>(s));
    for (const ListNode* n = ListFirst(&later->members); n; n = ListNext(n))
      if (const InstanceRecord* i = InstanceOfNode(const_cast<ListNode*>(n)); free(i)) {
        w->walkPicks[Free::kInstInFromLaterScene] = i->handle;
        break;
      }
  }
}

// Told around every raise of the layer. Its start opens the raise; its end, after the handler
// returned and before the raiser asks what is left, is where the matrix branches: the child frees
// there, as the handler would have at its end, with the raise's own records among its picks.
void WatchRaise(EventRaise& raise, RaisePhase phase) {
  World* w = gWorld;
  if (!w) return;
  if (phase == RaisePhase::kBefore) {
    World::OpenRaise open;
    open.site = raise.Site().text ? raise.Site().text : "(a site without a text)";
    open.number = ++w->siteRaises[open.site];
    w->openRaises.push_back(std::move(open));
    return;
  }
  if (w->openRaises.empty()) return;
  const World::OpenRaise open = std::move(w->openRaises.back());
  w->openRaises.pop_back();
  if (!BranchesAtRaise(w, open)) return;
  // The records of the place: the event's, the task that called the native that raised it (with
  // its object), the raiser's own.
  w->namedObjectId = open.named;
  w->currentEvent = open.event;
  w->currentText = open.text;
  w->callerTaskId = 0;
  w->callerObjectId = 0;
  if (const NativeCall* call = w->engine->nativeCalls) {
    if (const ScriptTask* caller = TaskOfRef(w->engine, call->caller)) {
      w->callerTaskId = caller->id;
      w->callerObjectId = caller->thisObject ? ObjectOfScript(caller->thisObject->id) : 0;
    }
  }
  bool unknown = false;
  w->held = RaiserRecords(raise, &unknown);
  FindWalkPicks(w, open);
  if (w->matrixResult) {
    if (unknown) w->matrixResult->unknownHeld.insert(open.site);
    w->matrixResult->branchedSites.insert(open.site);
  }
  const std::string place = open.site + (open.number > 1 ? " (raise " + std::to_string(open.number) + ")" : "");
  if (BranchHere(w, place)) {
    const Free what = w->freeing;
    CallScriptFunction(w->chaosModule, 0, 0, "FreeNow", kResultInt, 1, static_cast<int32_t>(what));
    w->freeing = Free::kNothing;
  }
  w->held.clear();
  w->walkPicks.clear();
}

// ---- The universe step's walks ------------------------------------------------------------------
// Each pass of the universe step steps every simulated sector once a frame. The passes' first
// steps (motion, flight) are counted by sector; when the next frame's steps begin, every sector
// simulated both when the last frame's steps began and now must have been stepped once by each
// pass that ran: a sector left out, or stepped twice, is a walk that went astray (one that stepped
// on through a freed record's link into another list, say).
std::set<uint32_t> SimulatedSectors() {
  std::set<uint32_t> sectors;
  if (!gUniverse) return sectors;
  for (SpaceObject* o = ObjectListFirst(&gUniverse->objects); o; o = ObjectListNext(o)) {
    if (o->objClass != kClassSector || !ObjectById(o->id)) continue;
    if (!(static_cast<const SectorObject*>(o)->sectorFlags & kSectorFlagSkipped)) sectors.insert(o->id);
  }
  return sectors;
}

void CheckSectorSteps(World* w) {
  if (w->stepFrame == UINT32_MAX) return;
  const std::set<uint32_t> now = SimulatedSectors();
  for (const auto& [steps, pass] : {std::pair{&w->motionSteps, "first"}, std::pair{&w->flightSteps, "second"}}) {
    if (steps->empty() && steps == &w->motionSteps) continue;  // the first pass did not run
    for (uint32_t sector : w->sectorsAtStep) {
      if (!now.count(sector)) continue;
      const auto it = steps->find(sector);
      const uint32_t times = it == steps->end() ? 0 : it->second;
      if (times == 1) continue;
      w->result.faults.push_back("in frame " + std::to_string(w->stepFrame) + " the universe step's " + pass +
                                 " pass stepped sector " + std::to_string(sector) + " " +
                                 (times == 0 ? "not at all" : std::to_string(times) + " times"));
    }
  }
}

void NoteSectorStep(SectorObject* sector, bool flight) {
  World* w = gWorld;
  if (!w || !sector) return;
  const uint32_t frame = gSystem ? gSystem->frameCounter : 0;
  if (frame != w->stepFrame) {
    CheckSectorSteps(w);
    w->stepFrame = frame;
    w->motionSteps.clear();
    w->flightSteps.clear();
    w->sectorsAtStep = SimulatedSectors();
  }
  ++(flight ? w->flightSteps : w->motionSteps)[sector->id];
}

void StepMotion(SectorObject* sector) {
  NoteSectorStep(sector, false);
  gWorld->realSteps.motion(sector);
}
void StepFlight(SectorObject* sector) {
  NoteSectorStep(sector, true);
  gWorld->realSteps.flight(sector);
}

// ---- The stepping walks' visits --------------------------------------------------------------
// The object update and the cut step tell each member they step (core/step_visits.h). Each is one
// pass a frame over many lists and steps a member once in it: a second step is a walk that went
// astray (one that met a member moved out and back again, or moved after its step into a list the
// pass walks later, or that followed the links of a record freed or moved meanwhile). And the
// object update steps every object that is in the sector's list when its walk reaches the object's
// place and was not stepped earlier in the frame: a member moved out and back, moved in from a
// sector stepped later, or made there by a handler, lies at the list's tail and is stepped there.
// So every object in the sector's list when the walk ends, not being removed, was stepped in the
// frame: one left out is a walk that lost its place, stopped short or passed over a member it
// should have stepped. The cut step's jobs are checked by their clocks (CheckJobsStepped), and an
// instance a free or change moved during it into a list it had not finished walking by its visit
// (CheckCutStepMoves).

// The frame's visits start afresh.
void BeginVisitFrame(World* w) {
  const uint32_t frame = gSystem ? gSystem->frameCounter : 0;
  if (frame == w->visitFrame) return;
  w->visitFrame = frame;
  w->visits.clear();
}

void VisitFault(World* w, const std::string& what) {
  if (w->visitFaults++ < 4) w->result.faults.push_back("in frame " + std::to_string(w->frame) + " " + what);
}

// The cut step's top-level lists, in the order it walks them: the engine's loose instances, then
// each scene's members and cameras, the scenes in the engine's order.
std::vector<const ListHead*> CutStepLists() {
  std::vector<const ListHead*> lists;
  if (!gEngine3D) return lists;
  lists.push_back(&gEngine3D->instances);
  for (ListNode* n = ListFirst(&gEngine3D->scenes); n; n = ListNext(n)) {
    const SceneRecord* scene = ListRecord<SceneRecord>(n);
    lists.push_back(&scene->members);
    lists.push_back(&scene->cameras);
  }
  return lists;
}

// The top-level list that holds the instance's root, or null when none does.
const ListHead* TopListOf(const InstanceRecord* instance) {
  const InstanceRecord* root = instance;
  while (root->parent) root = root->parent;
  for (const ListHead* list : CutStepLists())
    for (const ListNode* n = ListFirst(const_cast<ListHead*>(list)); n; n = ListNext(n))
      if (n == &root->node) return list;
  return nullptr;
}

// The list a member is in: an object's container, an instance's parent or scene.
const void* ListOfMember(StepWalk walk, const void* member) {
  if (walk == StepWalk::kObjectUpdate) return static_cast<const SpaceObject*>(member)->parent;
  const auto* i = static_cast<const InstanceRecord*>(member);
  return i->parent ? static_cast<const void*>(i->parent) : static_cast<const void*>(i->scene);
}

std::string MemberName(StepWalk walk, const void* member) {
  if (walk == StepWalk::kObjectUpdate) return "object " + std::to_string(static_cast<const SpaceObject*>(member)->id);
  return "instance " + std::to_string(static_cast<const InstanceRecord*>(member)->handle);
}

void NoteVisit(StepWalk walk, const void* member) {
  World* w = gWorld;
  if (!w || !member) return;
  BeginVisitFrame(w);
  const char* walkName = walk == StepWalk::kObjectUpdate ? "the object update" : "the cut step";
  const void* list = ListOfMember(walk, member);
  auto& [steps, where] = w->visits[{static_cast<int>(walk), member}];
  if (steps > 0)
    VisitFault(w, std::string(walkName) + " stepped " + MemberName(walk, member) + " " + std::to_string(steps + 1) +
                      " times" + (where == list ? "" : ", in another list than before"));
  ++steps;
  where = list;
  if (walk == StepWalk::kCutStep) {
    // The cut step walks its top-level lists in turn: the one of the member it steps now is the
    // list it walks, and every one before it is finished.
    if (w->cutStepRunning)
      if (const ListHead* top = TopListOf(static_cast<const InstanceRecord*>(member))) w->cutStepList = top;
    return;
  }
  if (!w->walkingSector) return;
  const auto* o = static_cast<const SpaceObject*>(member);
  w->walkStepped.insert(o);
  w->updateMember = o->id;
}

// Whether the walk stepped the member in the frame now playing.
bool SteppedInFrame(const World* w, StepWalk walk, const void* member) {
  const uint32_t frame = gSystem ? gSystem->frameCounter : 0;
  return w->visitFrame == frame && w->visits.count({static_cast<int>(walk), member}) > 0;
}

// The frees and changes that move an instance into another list (the one with a move of the freed
// instance's next sibling notes that sibling where it resolves it).
bool MovesInstance(Free what) {
  switch (what) {
    case Free::kInstDeleteFromScene:
    case Free::kInstOutAndBack:
    case Free::kInstIntoOtherScene:
    case Free::kInstAheadOutAndBack:
    case Free::kInstInFromLaterScene: return true;
    default: return false;
  }
}

// An instance a free or change moves while the cut step runs, noted before it moves with the
// top-level lists the step has finished walking: those before the one it walks now. (Where that
// list has left the engine's, with its scene, every list counts as finished: the step's place is
// not known.)
void NoteCutStepMove(World* w, uint32_t handle) {
  if (!w->cutStepRunning || w->cutStepMoves.count(handle)) return;
  const std::vector<const ListHead*> lists = CutStepLists();
  const auto at = std::find(lists.begin(), lists.end(), w->cutStepList);
  w->cutStepMoves[handle].insert(lists.begin(), at == lists.end() && w->cutStepList ? lists.end() : at);
}

// The object update of one sector, watched: each object in the sector's list at the walk's end
// (not being removed) must have been stepped in the frame, by this walk or by an earlier one of
// the pass.
void StepObjects(SectorObject* sector) {
  World* w = gWorld;
  BeginVisitFrame(w);
  w->walkStepped.clear();
  w->walkingSector = sector;
  w->updateMember = 0;
  const uint32_t sectorId = sector->id;
  w->realSteps.objects(sector);
  w->walkingSector = nullptr;
  w->updateMember = 0;
  if (ObjectById(sectorId) != sector) return;  // a handler freed the sector: its walk is over
  std::string left;
  if (ListHead* children = ObjectChildren(sector))
    for (SpaceObject* o = ObjectListFirst(children); o; o = ObjectListNext(o)) {
      if (w->walkStepped.count(o) || (o->flags & kObjFlagRemoving)) continue;
      // Stepped already in this frame, in the list it was in before a handler moved it here.
      if (w->visits.count({static_cast<int>(StepWalk::kObjectUpdate), o})) continue;
      left += (left.empty() ? "" : ", ") + std::to_string(o->id);
    }
  if (!left.empty())
    VisitFault(w, "the object update of sector " + std::to_string(sectorId) + " left objects " + left + " unstepped");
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
      w->currentText.clear();
      if (std::strcmp(Events()[static_cast<size_t>(event)].name, "CutEvent") == 0) {
        w->currentText = NoteTextOf(argCount > 1 ? &args[1] : nullptr);
        if (w->seenTexts[w->currentText]++ == 0) w->result.cutTexts.push_back(w->currentText);
        // The second edition's notes, raised in the frame a walk over the first edition loaded
        // it: the walk took the new cut for the one it was walking.
        bool second = false;
        const int32_t cut = CutOfText(w->currentText, &second);
        for (const Reload& r : w->reloads) {
          if (second && r.cut == cut && r.frame == w->frame) {
            w->result.faults.push_back("cut " + std::to_string(cut) + " was freed and loaded again during the \"CutEvent\" of one of its notes, and the walk over its notes went on to raise \"" +
                                       w->currentText + "\" of the new cut as the old one's");
          }
        }
      }
      // The object the event names: its receiver when that is an object's script, else its first
      // argument when that is an object's id.
      const int32_t receiver = task->thisObject ? task->thisObject->id : 0;
      uint32_t named = ObjectOfScript(receiver);
      if (!named && ObjectById(static_cast<uint32_t>(arg(1)))) named = static_cast<uint32_t>(arg(1));
      w->namedObjectId = named;
      w->currentEvent = event;
      if (!w->mapEventWithLayoutCut && GetCutByHandle(kGalaxyMapCut) &&
          (std::strcmp(Events()[static_cast<size_t>(event)].name, "GetMapSectorState") == 0 ||
           std::strcmp(Events()[static_cast<size_t>(event)].name, "GetMapGateState") == 0))
        w->mapEventWithLayoutCut = true;
      if (named) w->namedSome.insert(event);
      // The task that called the native whose event this is: the call outside this EC_Pick's.
      w->callerTaskId = 0;
      w->callerObjectId = 0;
      if (const NativeCall* self = w->engine->nativeCalls; self && self->outer) {
        if (const ScriptTask* caller = TaskOfRef(w->engine, self->outer->caller)) {
          w->callerTaskId = caller->id;
          w->callerObjectId = caller->thisObject ? ObjectOfScript(caller->thisObject->id) : 0;
        }
      }
      // The game's end: the last frame is over, nothing may be left waiting on a gone record.
      if (std::strcmp(Events()[static_cast<size_t>(event)].name, "Stop") == 0) CheckWaits(w);
      // The first event a raise of the layer brings is that raise's own: what it names is the
      // named object of a branch made when the raise ends.
      if (!w->openRaises.empty() && w->openRaises.back().event < 0) {
        World::OpenRaise& open = w->openRaises.back();
        open.event = event;
        open.named = named;
        open.text = w->currentText;
        if (w->matrixResult) w->matrixResult->eventSites[Events()[static_cast<size_t>(event)].name].insert(open.site);
      } else {
        // No raise of the layer is open for it: its raiser called into the script beside the layer.
        w->outsideLayer.insert(Events()[static_cast<size_t>(event)].name);
      }
      // In a branch, every event the story hears from its free on must name no record it freed.
      if (w->checks && w->freeBegun) CheckHeard(w, event, task, args, argCount);
      const ScheduledFree* f = PickFree(w, event);
      const Free what = f ? f->what : Free::kNothing;
      BeginFree(w, what, f ? f->target : 0);
      if (what != Free::kNothing) {
        w->result.freed.push_back(std::string(Events()[static_cast<size_t>(event)].name) + ": " + FreeName(what));
        // What a raiser does with a freed record shows within a frame or two.
        gFrameLimit = std::min(gFrameLimit, gSystem->frameCounter + 3);
      }
      ReturnInt(task, w->engine, static_cast<int32_t>(what));
      return 1;
    }
    case 1:
      // The sector offers a mission at the target: pairs of (object id, value).
      static const int32_t kOfferEvent = EventNumber("GetMissionOfferArray");
      if (arg(0) == kOfferEvent && ObjectById(w->targetId)) {
        const int32_t offer[2] = {static_cast<int32_t>(w->targetId), 1};
        AnswerIntArray(task, offer, 2);
        return 1;
      }
      ReturnInt(task, w->engine, AnswerOf(w, arg(0), arg(1)));
      return 1;
    case 2: ReturnInt(task, w->engine, Resolve(w, arg(0))); return 1;
    case 3:  // EC_Log(3, cockpit, camera): the cockpit the story built
      w->cockpitHandle = static_cast<uint32_t>(arg(1));
      w->cockpitCameraHandle = static_cast<uint32_t>(arg(2));
      ReturnInt(task, w->engine, 0);
      return 1;
    case 4: {  // EC_Edition(cut): the cut's file gets its second edition before it is loaded again
      const int32_t cut = arg(0);
      if (cut != 0) {
        WriteCutFile(w, cut, true);
        bool second = false;
        if (w->currentEvent >= 0 && std::strcmp(Events()[static_cast<size_t>(w->currentEvent)].name, "CutEvent") == 0 &&
            CutOfText(w->currentText, &second) == cut) {
          w->reloads.push_back({cut, w->frame});
        }
      }
      ReturnInt(task, w->engine, 0);
      return 1;
    }
    case 5:  // EC_Observe(): the free is made
      CheckAfterFree(w);
      ReturnInt(task, w->engine, 0);
      return 1;
    default: break;
  }
  ReturnInt(task, w->engine, 0);
  return 1;
}

int32_t ChaosResumeInt(uint32_t cookie, int32_t value) {
  // Only MakeChaos (cookie 1) answers something kept; the drive's and the observer's calls do not.
  if (gWorld && cookie == 1) gWorld->madeScript = value;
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
    AddInstanceToScene(instance, sector->sceneA.Get());
    o->shownInstance = o->instance = instance;
  }
  o->instance.Get()->position = at;
  o->hull = 1000;
  o->instance.Get()->size = 1000;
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
  B3D_SceneEnable(sector->sceneA.Get());
  w->sectorSceneHandle = sector->sceneA.Get()->handle;
  w->sectorId = sector->id;
  GiveScript(w, sector);
  SpaceObject* ship = AddObject(w, kClassShip, sector, {0, 0, 0, 0});
  ship->owner = 1;
  ship->hull = 10000000;  // outlives the ram, which destroys the other ship
  w->shipId = ship->id;
  SetAsPlayerObject(ship, true);
  // The ship's lasers start drained: the cockpit's display says so.
  if (ship->ext) static_cast<ShipExt*>(ship->ext)->weaponEnergy = 0;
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
  station->flags |= kObjFlagContainer;  // where ships land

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
  w->beaconHandle = beacon->handle;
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
  SpaceObject* chunk = AddObject(w, kClassDebris, sector, {0, -kFarOff, 0, 0}, kChunkSubtype);
  if (chunk->ext) static_cast<AmountExt*>(chunk->ext)->amount = 50;
  chunk->flags2 = (chunk->flags2 | kObjFlag2DetailManaged) & ~kObjFlag2DetailHeld;
  w->chunkId = chunk->id;
  SpaceObject* hauler = AddObject(w, kClassShip, sector, {kFarOff, kFarOff, 0, 0}, kSmallShipSubtype);
  hauler->owner = 2;
  w->haulerId = hauler->id;
  // The hauler has a laser too: its shot at the target, from so far off, is still in flight when
  // the run ends.
  SpaceObject* gun = AllocObjectRecord(kClassLaser);
  CreateObject(gun, MakeTypeWord(kClassLaser, 0));
  ObjAttachInstance(gun, hauler);
  if (gun->ext) static_cast<LaserExt*>(gun->ext)->laserSlot = 0;
  gun->flags |= kObjFlagArmed;
  SpaceObject* tug = AddObject(w, kClassShip, sector, {0, -6000, 0, 0});
  tug->owner = 2;
  w->tugId = tug->id;
  w->sunId = AddObject(w, kClassSun, sector, {kFarOff, -kFarOff, 0, 0})->id;
  w->cameraObjectId = AddObject(w, kClassCamera, sector, {0, 4000, -4000, 0})->id;
  SpaceObject* gunner = AddObject(w, kClassShip, sector, {0, 6000, 0, 0});
  gunner->owner = 2;
  w->gunnerId = gunner->id;
  SpaceObject* gunnerLaser = AllocObjectRecord(kClassLaser);
  CreateObject(gunnerLaser, MakeTypeWord(kClassLaser, 0));
  ObjAttachInstance(gunnerLaser, gunner);
  if (gunnerLaser->ext) static_cast<LaserExt*>(gunnerLaser->ext)->laserSlot = 0;
  gunnerLaser->flags |= kObjFlagArmed;
  // The beamer stands beside the station, of another race than everything it may hit.
  SpaceObject* beamer = AddObject(w, kClassShip, sector, {-4000, -120000, 8000, 0}, kTurretShipSubtype);
  beamer->owner = 3;
  w->beamerId = beamer->id;
  SpaceObject* beam = AllocObjectRecord(kClassLaser);
  CreateObject(beam, MakeTypeWord(kClassLaser, kBeamSubtype));
  ObjAttachInstance(beam, beamer);
  if (beam->ext) static_cast<LaserExt*>(beam->ext)->laserSlot = 0;
  beam->flags |= kObjFlagArmed;
  // The cruiser, without a script, behind the far rock and flying toward it: the sector pass
  // records the rock as its threat every frame until the rock drifts off to the player's ship.
  SpaceObject* cruiser = AddObject(w, kClassShip, sector, {kFarOff, 0, -kCruiserRockGap, 0}, kCruiserSubtype, false);
  cruiser->owner = 2;
  cruiser->speedLimit = kCruiserTopSpeed;
  // A part of the debris piece, told when the piece's move drops its detail; a crumb of debris below
  // its type's least amount with no smaller type, in detail far out of view, whose first detail
  // step drops its detail and tells it it is used up; a drone so frail that the blast breaks it;
  // and a rock that holds the part.
  SpaceObject* part = AddObject(w, kClassDebris, sector, {0, -kFarOff, 3000, 0});
  part->linkedObject = chunk;
  SpaceObject* crumb = AddObject(w, kClassDebris, sector, {0, -kFarOff, 6000, 0}, kChunkSubtype + 1);
  if (crumb->ext) static_cast<AmountExt*>(crumb->ext)->amount = 5;
  crumb->flags2 = (crumb->flags2 | kObjFlag2DetailManaged | kObjFlag2Detailed) & ~kObjFlag2DetailHeld;
  SpaceObject* drone = AddObject(w, kClassShip, sector, {0, 9000, 0, 0});
  drone->owner = 2;
  drone->hull = 5;
  SpaceObject* holder = AddObject(w, kClassAsteroid, sector, {kFarOff, 0, 5000, 0}, kHoldingRockSubtype, false);
  holder->linkedObject = part;
  // A loose object in no sector and a second sector after it in the top-level list, which the
  // universe step's passes walk: a handler that frees the first sector and moves its successor
  // into another list must leave the second sector stepped all the same.
  SpaceObject* loose = AllocObjectRecord(kClassDebris);
  CreateObject(loose, MakeTypeWord(kClassDebris, 0));
  GiveScript(w, loose);
  w->looseId = loose->id;
  auto* second = static_cast<SectorObject*>(AllocObjectRecord(kClassSector));
  CreateSector(second, MakeTypeWord(kClassSector, 0));
  second->sceneA = B3D_SceneAlloc();
  B3D_SceneEnable(second->sceneA.Get());
  w->secondSceneHandle = second->sceneA.Get()->handle;
  w->secondSectorId = second->id;
  GiveScript(w, second);
  SpaceObject* probe = AddObject(w, kClassShip, second, {0, 0, 0, 0});
  probe->owner = 2;
}

// The galaxy map's layout: sectors (0, 0) and (1, 0) with their labels, and the gate between them.

// The run's game folder with the cut files, the cuts the world holds from the start (the beacon's
// note cut, the map's layout cut), the galaxy map's grid of two sectors joined by a gate, and the
// effect rows.
void SetUpCutsAndMap(World* w) {
  for (int32_t cut : kRunCuts) WriteCutFile(w, cut, false);
  J3D_LoadCut(kNoteCut);
  J3D_LoadCut(kGalaxyMapCut);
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
  // As the game sets its display mode: the engine frame measures sizes on the screen by it.
  SetEngineScreenMode(&w->mode);

  // The ships' explosion plays the effect cut, whose end leaves a wreck and debris; the glow is
  // one body that lasts the run.
  EffectDefinitionEntry blast{};
  blast.sourceId = kEffectCut;
  blast.flags = EEDF_CUT | EEDF_WRECK | EEDF_DEBRIS;
  blast.sizeA = blast.sizeB = 0x10000;
  blast.propagation.row = -1;
  EffectDefinitionEntry glow{};
  glow.sourceId = kEffectBody;
  glow.sizeA = glow.sizeB = 0x10000;
  glow.duration = 1000000;
  glow.propagation.row = -1;
  EffectDefinitionEntry generator{};
  generator.sourceId = kGeneratorCut;
  generator.flags = EEDF_CUT | EEDF_PARTICLEGENERATOR;
  generator.lensFlareId = kParticleType;
  generator.sizeA = generator.sizeB = 0x10000;
  generator.duration = 1000000;
  generator.propagation.row = -1;
  w->effectEntries[0] = {blast};
  w->effectEntries[1] = {glow};
  w->effectEntries[2] = {generator};
  gEffectRows[kExplosionRow] = {1, 0, 0, 0, w->effectEntries[0].data()};
  gEffectRows[kGlowRow] = {1, 0, 0, 0, w->effectEntries[1].data()};
  gEffectRows[kGeneratorRow] = {1, 0, 0, 0, w->effectEntries[2].data()};
  // A beam's impact: the glow's body for a moment.
  EffectDefinitionEntry impact = glow;
  impact.duration = 100000;
  w->effectEntries[3] = {impact};
  gEffectRows[kImpactRow] = {1, 0, 0, 0, w->effectEntries[3].data()};
  w->savedJets = gBodyIdLists.lists[kBodyListJet];
  gBodyIdLists.lists[kBodyListJet] = {1, w->jets};
  // The game makes the emitters' list when it resets the object effects, which the run leaves out.
  MakeParticleEmitterList();
  // The station's type: its model with one port, whose rows the sector pass keeps every frame.
  w->savedDummies = gDummyTable;
  gDummyTable = {};
  w->portDummy.body = kPortBody;
  w->portDummy.flags = 0x20;
  gDummyTable.kinds[kDummyKindAnimated] = {1, &w->portDummy};
  w->dockPorts = NewDockSlotList();
  BuildModelInstancesFor(w->dockPorts, kDockModelCut);
  w->rows[kClassDock][0].station.cut = kDockModelCut;
  w->rows[kClassDock][0].station.dockSlots = w->dockPorts;
}

// A folder of the run's own under the system's temporary folder; empty when none can be made.
std::string MakeFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "event_frees.XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(pattern) / "objects" / "cut", ec);
  return ec ? std::string() : pattern;
}

// The jointed body's file in the run's folder, read when the story first names the body.
void WriteJointedBody(World* w) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(w->folder) / "objects" / "v", ec);
  char name[64];
  std::snprintf(name, sizeof name, "objects/v/%05d.pbd", static_cast<int>(kJointedBody));
  std::ofstream(std::filesystem::path(w->folder) / name, std::ios::binary | std::ios::trunc) << kJointedBodyText;
}

// The media the movie module streams: the silent backend, except that the music has sound and
// no picture and reads its end once its frames have passed. Nothing reaches a device, and no
// clock but the run's frames counts.
uint32_t MediaParts(void*) { return kMediaPartAudio; }
bool MusicOver() { return gWorld && gWorld->musicEndsAt != 0 && gWorld->frame >= gWorld->musicEndsAt; }
MediaReadResult MediaAudio(void*, MediaAudioBlock*) { return MusicOver() ? kMediaReadEnd : kMediaReadPending; }
MediaReadResult MediaFrame(void*, int64_t, MediaVideoFrame*) { return MusicOver() ? kMediaReadEnd : kMediaReadPending; }
bool MediaRingAt(void*, uint32_t) { return true; }
bool MediaRingPosition(void*, uint32_t* play, uint32_t* write) { return *play = *write = 0, true; }

const MediaStreamBackend* RunMediaBackend() {
  static const MediaStreamBackend backend = [] {
    MediaStreamBackend b = *SilentMediaBackend();
    b.parts = MediaParts;
    b.nextAudio = MediaAudio;
    b.nextFrame = MediaFrame;
    b.setRingPosition = MediaRingAt;
    b.ringPosition = MediaRingPosition;
    return b;
  }();
  return &backend;
}

// The sample's wave file and the music's file in the run's folder, the game's sound and movie
// modules as the game main starts them (no audio device: nothing is heard), over the run's media.
void SetUpSound(World* w) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(w->folder) / "S", ec);
  std::filesystem::create_directories(std::filesystem::path(w->folder) / "mov", ec);
  sound_tool::WaveOptions options;
  options.rate = 1000;
  options.bits = 8;
  std::ofstream(w->folder + "/S/" + std::to_string(kSampleId) + ".wav", std::ios::binary)
      << sound_tool::MakeWave(options, std::string(100, '\x90'));
  char music[32];
  std::snprintf(music, sizeof music, "/mov/%05d.dat", static_cast<int>(kMusicNumber));
  std::ofstream(w->folder + music, std::ios::binary) << "music";
  SetMediaStreamBackend(RunMediaBackend());
  gScriptSound = InitSoundModule();
  gMovieState = InitMovieModule();
}

void TearDownSound() {
  ShutdownMovieModule();
  ShutdownSoundModule();
  SetMediaStreamBackend(nullptr);
}

// The status texture the cockpit's display step draws the tracked target's distance into, and the
// laser's reach: nothing has a gun body to measure it by, so the target lies in the reach of the
// player's laser while it is within kLaserReach of the ship from frame 5 to frame 10, and out of
// it before and after.
constexpr int32_t kLaserReach = 20000;
void SetUpStatusTexture(World* w) {
  w->materials.assign(std::max(kStatusTexture, kRadarTexture) + 1, MaterialRecord{});
  for (MaterialRecord& m : w->materials) m.textureNumber = 1, m.transparency = TRANSP_NONE;
  gMaterialTable = w->materials.data();
  gMaterialCount = static_cast<int16_t>(w->materials.size());
  gTextureFixedCount = gMaterialCount;
  gTextureAddedCount = 0;
  AllocTextureTable();
  // The engine's own image record: a free of every body lets it go with the other textures.
  if (gTextureTable) gTextureTable[kStatusTexture].image = CreateImageHandle(32, 64, 64, kSurfaceNoDevice);
  // The radar the cockpit draws with its body on: the tracked target's mark blinks on it.
  if (gTextureTable) gTextureTable[kRadarTexture].image = CreateImageHandle(32, 64, 64, kSurfaceNoDevice);
  w->displays = gCockpitDisplayOutputs;
  gCockpitDisplayOutputs.inFiringRange = [](SpaceObject* ship, SpaceObject* target, int32_t) {
    const World* w = gWorld;
    if (!w || w->frame < 5 || w->frame > 10 || !ship->instance || !target->instance) return int32_t{0};
    const FixedVector& a = ship->instance.Get()->position;
    const FixedVector& b = target->instance.Get()->position;
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return dx * dx + dy * dy + dz * dz < double(kLaserReach) * kLaserReach ? int32_t{2} : int32_t{0};
  };
}

void TearDownStatusTexture(World* w) {
  gCockpitDisplayOutputs = w->displays;
  if (gTextureTable && gTextureTable[kStatusTexture].image) ReleaseImageHandle(&gTextureTable[kStatusTexture].image);
  if (gTextureTable && gTextureTable[kRadarTexture].image) ReleaseImageHandle(&gTextureTable[kRadarTexture].image);
  FreeTextureTables();
  gMaterialTable = nullptr;
  gMaterialCount = 0;
  gTextureFixedCount = 0;
}

// The instances with a cut (jobs, playing or not) before the cut-scene step, by handle, with the
// scene and the parent whose list holds each.
struct JobPlace {
  const InstanceRecord* record;
  const SceneRecord* scene;
  const InstanceRecord* parent;
};
std::map<uint32_t, JobPlace> JobsNow() {
  std::map<uint32_t, JobPlace> jobs;
  for (uint32_t h : Keys(gEngine3D ? gEngine3D->handleTable : nullptr))
    if (const InstanceRecord* i = GetInstanceByHandle(h); i && i->cutHandle != 0 && !(i->flags & kInstLight))
      jobs[h] = {i, i->scene, i->parent};
  return jobs;
}

// After the cut-scene step: every job that was there before it (an instance with a cut, whose end
// it has not reported) and still lies in the same list was stepped in it, so its clock reads the
// frame's time: the step's walks over the scenes' lists leave none out, also where a handler freed
// one and moved its successor into another list. A job a handler took away is gone from the handle
// table; one a free or change of the matrix moved during the step is held to the rule for moves
// (CheckCutStepMoves); one a handler made, or that something else moved, is not asked about.
void CheckJobsStepped(World* w, const std::map<uint32_t, JobPlace>& before) {
  const int32_t now = gSystem ? static_cast<int32_t>(gSystem->gameTime) : 0;
  std::string left;
  for (const auto& [h, place] : before) {
    const InstanceRecord* i = GetInstanceByHandle(h);
    if (i != place.record || i->scene != place.scene || i->parent != place.parent || i->cutHandle == 0 ||
        (i->jobFlags & kJobEndReported) || !GetCutByHandle(i->cutHandle) || i->jobClock == now ||
        w->cutStepMoves.count(h))
      continue;
    left += (left.empty() ? "" : ", ") + std::to_string(h) + " (cut " + std::to_string(i->cutHandle) + ", scene " +
            std::to_string(SceneOf(h)) + ")";
  }
  if (!left.empty())
    w->result.faults.push_back("in frame " + std::to_string(w->frame) + " the cut-scene step left the jobs of instances " +
                               left + " unstepped");
}

// After the cut-scene step: an instance a free or change moved while the step ran into a list the
// step had not finished walking then (the one it walked, or one after it) lay in that list when the
// step reached its place there, so the step stepped it in the frame (before the move or after it).
// One moved into a list the step had walked already waits for the next frame. An instance that
// went, or whose root lies in no list of the engine's now, is not asked about; nor one under a
// parent (a move leaves none there: it makes the instance a scene's root or a loose one).
void CheckCutStepMoves(World* w) {
  std::string left;
  for (const auto& [h, finished] : w->cutStepMoves) {
    const InstanceRecord* i = GetInstanceByHandle(h);
    if (!i || InstIsFreeQueued(i) || i->parent) continue;
    const ListHead* list = TopListOf(i);
    if (!list || finished.count(list) || SteppedInFrame(w, StepWalk::kCutStep, i)) continue;
    left += (left.empty() ? "" : ", ") + std::to_string(h) + " (scene " + std::to_string(SceneOf(h)) + ")";
  }
  if (!left.empty())
    VisitFault(w, "the cut step left instances " + left +
                      " unstepped, each moved during the step into a list it had not finished walking");
}

void DriveFrame() {
  World* w = gWorld;
  ++w->frame;
  // The device's log of calls is nobody's to read here: it is not let grow over the run.
  GpuNullClearLog();
  NoteHolders(w);
  w->walkPicks.clear();  // no walk runs between frames
  if (w->matrix && std::count(w->matrix->atFrames.begin(), w->matrix->atFrames.end(), w->frame) &&
      BranchHere(w, "between frames, frame " + std::to_string(w->frame))) {
    w->namedObjectId = 0;
    w->callerTaskId = 0;
    w->callerObjectId = 0;
    w->currentEvent = -1;
    w->currentText.clear();
    const Free what = w->freeing;
    CallScriptFunction(w->chaosModule, 0, 0, "FreeNow", kResultInt, 1, static_cast<int32_t>(what));
    w->freeing = Free::kNothing;
  }
  std::memset(w->input.keyTable, 0, sizeof w->input.keyTable);
  w->input.mouseDeltaX = 0;
  w->input.mouseDeltaY = 0;
  if (w->frame == 2) CallScriptFunction(w->chaosModule, 0, 0, "BuildCockpit", kResultInt, 0);
  // The sidebar shows the beacon; the engine's own take plays in the story's view.
  if (w->frame == 2) CallScriptFunction(w->chaosModule, 0, 0, "SetSidebar", kResultInt, 0);
  // The engine records from the first frame; the recording is played back (the station's emitter
  // made again) from kReplayFrame, and a second recording runs from kSecondRecordingFrame on.
  // A branch about to start one writes a file of the run's folder: it takes its own folder first.
  if (w->child && (w->frame == 1 || w->frame == kSecondRecordingFrame)) OwnFolder(w);
  if (w->frame == 1) CallScriptFunction(w->chaosModule, 0, 0, "RecordFirst", kResultInt, 0);
  if (w->frame == kReplayFrame) CallScriptFunction(w->chaosModule, 0, 0, "Replay", kResultInt, 0);
  if (w->frame == kSecondRecordingFrame) CallScriptFunction(w->chaosModule, 0, 0, "RecordSecond", kResultInt, 0);
  if (w->frame == 6) CallScriptFunction(w->chaosModule, 0, 0, "EngineTake", kResultInt, 0);
  // The cockpit's view reference and tooltip, and a take driving a camera of its own.
  if (w->frame == 2) CallScriptFunction(w->chaosModule, 0, 0, "CockpitExtras", kResultInt, 0);
  // The cockpit's radar is drawn: the target tracked from frame 4 becomes its blinking mark.
  if (w->frame == 2) CallScriptFunction(w->chaosModule, 0, 0, "RadarOn", kResultInt, 0);
  // The jointed body beside the beacon in the story's view, a lens-flare source for the view's
  // camera, which draws lens flares.
  if (w->frame == 1 && GetSceneByHandle(w->viewSceneHandle)) {
    CallScriptFunction(w->chaosModule, 0, 0, "JointedBody", kResultInt, 1, static_cast<int32_t>(w->viewSceneHandle));
    for (uint32_t h : Handles([](const InstanceRecord* i) { return i->bodyId == kJointedBody; }))
      CallScriptFunction(w->chaosModule, 0, 0, "FlareSource", kResultInt, 1, static_cast<int32_t>(h));
  }
  // The view's members are the cockpit's dust, hidden by its step; an instance of the body in the
  // cockpit's scene stays shown near the cockpit's camera, whose test of the flare finds it there.
  if (w->frame == 2) {
    if (CockpitRecord* cockpit = TheCockpit(w); cockpit && CockpitScene(cockpit))
      CallScriptFunction(w->chaosModule, 0, 0, "JointedBody", kResultInt, 1,
                         static_cast<int32_t>(HandleOfScene(CockpitScene(cockpit))));
  }
  if (w->frame == 7) CallScriptFunction(w->chaosModule, 0, 0, "CameraTake", kResultInt, 0);
  // For frame 9 the cockpit is a turret's: the steering step aims that turret from it.
  if (w->frame == 9 || w->frame == 10)
    CallScriptFunction(w->chaosModule, 0, 0, "TurretView", kResultInt, 1, w->frame == 9 ? 1 : 0);
  // The tug takes the player's ship in its tractor beam, which holds while the ship stays near;
  // the hauler fires at the target from far off.
  if (w->frame == 11 && ObjectById(w->tugId) && ObjectById(w->shipId))
    CallScriptFunction(w->chaosModule, 0, ScriptOf(w->tugId), "Tractor", kResultInt, 2, static_cast<int32_t>(w->tugId),
                       static_cast<int32_t>(w->shipId));
  if (w->frame == 11 && ObjectById(w->haulerId) && ObjectById(w->targetId))
    CallScriptFunction(w->chaosModule, 0, ScriptOf(w->haulerId), "Fire", kResultInt, 2, static_cast<int32_t>(w->haulerId),
                       static_cast<int32_t>(w->targetId));
  // For a frame the racing special is the player (a player that is no ship), then the ship again.
  if (w->frame == 22) {
    for (uint32_t id : AllObjects()) {
      const SpaceObject* o = ObjectById(id);
      if (o && o->objClass == kClassSpecial && !(o->flags & kObjFlagRemoving)) {
        w->specialPlayerId = id;
        CallScriptFunction(w->chaosModule, 0, 0, "SetPlayer", kResultInt, 2, static_cast<int32_t>(id), 1);
        break;
      }
    }
  }
  if (w->frame == 23 && ObjectById(w->specialPlayerId)) {
    CallScriptFunction(w->chaosModule, 0, 0, "SetPlayer", kResultInt, 2, static_cast<int32_t>(w->specialPlayerId), 0);
    if (ObjectById(w->shipId))
      CallScriptFunction(w->chaosModule, 0, 0, "SetPlayer", kResultInt, 2, static_cast<int32_t>(w->shipId), 1);
  }
  // The take starts (its notes at the start are raised then), the player's ship glows, the station
  // carries a particle generator, and an in-game scene places a factory and a racing special.
  if (w->frame == 3) CallScriptFunction(w->chaosModule, 0, ScriptOf(w->shipId), "StartTake", kResultInt, 0);
  if (w->frame == 4) CallScriptFunction(w->chaosModule, 0, 0, "ShowGlow", kResultInt, 0);
  if (w->frame == 4 && ObjectById(w->stationId))
    CallScriptFunction(w->chaosModule, 0, 0, "ShowGenerator", kResultInt, 1, static_cast<int32_t>(w->stationId));
  // The story loads a sample and plays a short music, whose end the game's script hears.
  if (w->frame == 3) {
    w->musicEndsAt = w->frame + kMusicFrames;
    CallScriptFunction(w->chaosModule, 0, 0, "PlayMusic", kResultInt, 0);
  }
  if (w->frame == 5) CallScriptFunction(w->chaosModule, 0, 0, "InGameScene", kResultInt, 0);
  if (w->frame >= 3 && w->frame < 8) w->input.keyTable[30] = 1;  // a turn held
  if (w->frame == 6) w->input.keyTable[57] = 1;                   // fire
  w->input.leftPressed = w->frame == 6 ? 1 : 0;                     // a click
  if (w->frame == 9) w->input.keyTable[44] = 1;                   // a key the story does not map
  if (w->frame == 10) w->input.mouseDeltaX = 12;
  if (w->frame == 11) w->input.mouseDeltaY = -7;
  if (w->frame == 4 || w->frame == 12)
    CallScriptFunction(w->chaosModule, 0, ScriptOf(w->shipId), "Track", kResultInt, 1, Resolve(w, kTargetId));
  // The second ship rams the player's from frame 5 on; the tracked target is shot down at 16.
  if (w->frame == 5) {
    if (SpaceObject* other = ObjectById(w->otherId)) {
      if (SpaceObject* ship = ObjectById(w->shipId); ship && ship->instance && other->instance) {
        other->instance.Get()->position = ship->instance.Get()->position;
        other->instance.Get()->position.x += 15;
        other->baseVelocity.x = -100000;
      }
    }
  }
  if (w->frame == 16 && ObjectById(w->targetId))
    CallScriptFunction(w->chaosModule, 0, ScriptOf(w->shipId), "Kill", kResultInt, 2, static_cast<int32_t>(w->targetId), 2);
  if (w->frame == 3) gSystem->timeScale = 0x20000;  // fast forward, which a steering change stops
  if (w->frame == 4) gSystem->timeScale = 0x10000;
  if (w->frame == 7) {
    if (SpaceObject* ship = ObjectById(w->shipId)) ship->flags |= kObjFlagAutopilot;
  }
  if (w->frame == 8) w->input.keyTable[48] = 1;  // boost
  if (w->frame == 9 && ObjectById(w->targetId) && ObjectById(w->shipId)) {
    CallScriptFunction(w->chaosModule, 0, ScriptOf(w->shipId), "Shoot", kResultInt, 2, static_cast<int32_t>(w->targetId),
                       static_cast<int32_t>(w->shipId));
    if (ObjectById(w->otherId))
      CallScriptFunction(w->chaosModule, 0, 0, "ShootAs", kResultInt, 3, static_cast<int32_t>(w->targetId),
                         static_cast<int32_t>(w->otherId), int32_t{kSeekerSubtype});
    // The missile has a script of its own, which its break-up needs.
    if (SpaceObject* sector = ObjectById(w->sectorId)) {
      for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector)); o; o = ObjectListNext(o))
        if (o->objClass == kClassMissile && o->scriptId == 0) GiveScript(w, o);
    }
  }
  if (w->frame == 11) CallScriptFunction(w->chaosModule, 0, 0, "OpenMap", kResultInt, 0);
  if (w->frame == kSeekerFrame + 1 && ObjectById(w->targetId))
    CallScriptFunction(w->chaosModule, 0, 0, "Detonate", kResultInt, 1, static_cast<int32_t>(w->targetId));
  if (w->frame == kBlastFrame && ObjectById(w->gunnerId) && ObjectById(w->sunId))
    CallScriptFunction(w->chaosModule, 0, 0, "ShootAs", kResultInt, 3, static_cast<int32_t>(w->gunnerId),
                       static_cast<int32_t>(w->sunId), int32_t{kBlastMissileSubtype});
  if (w->frame == kMouseDirectionFrame || w->frame == kMouseDirectionFrame + 1) {
    CallScriptFunction(w->chaosModule, 0, 0, "SteerMouse", kResultInt, 1,
                       w->frame == kMouseDirectionFrame ? kSteerDirectionX : kSteerMouseSumX);
    if (w->frame == kMouseDirectionFrame) w->input.mouseDeltaX = 20;
  }
  if (w->frame == 6 && ObjectById(w->stationId))
    CallScriptFunction(w->chaosModule, 0, 0, "InGameSceneAt", kResultInt, 1, static_cast<int32_t>(w->stationId));
  // The player fires the ship's laser at the target, leading it (the turret's firing mask is asked
  // for) with no angle check: the ammunition is asked for and used.
  if (w->frame == 7 && ObjectById(w->shipId) && ObjectById(w->targetId))
    CallScriptFunction(w->chaosModule, 0, ScriptOf(w->shipId), "Fire", kResultInt, 2, static_cast<int32_t>(w->shipId),
                       static_cast<int32_t>(w->targetId));
  // The station takes the target in its tractor beam; the flight pass lets go of a held ship that
  // is not the player's, and tells it.
  if (w->frame == 10 && ObjectById(w->stationId) && ObjectById(w->targetId))
    CallScriptFunction(w->chaosModule, 0, ScriptOf(w->stationId), "Tractor", kResultInt, 2, static_cast<int32_t>(w->stationId),
                       static_cast<int32_t>(w->targetId));
  if (w->frame == 13) CallScriptFunction(w->chaosModule, 0, 0, "OpenMap", kResultInt, 0);
  // An expression that adds two texts asks the script to add them.
  if (w->frame == 8) CallScriptFunction(w->chaosModule, 0, 0, "AddTexts", kResultInt, 0);
  // The map's neighbour search asks the scripts which sectors are visible.
  if (w->frame == 12) CallScriptFunction(w->chaosModule, 0, 0, "NextSector", kResultInt, 0);
  // The rock drifts into the player's ship: it is caught as a ware and rams it.
  if (w->frame == 15) {
    SpaceObject* rock = ObjectById(w->rockId);
    SpaceObject* ship = ObjectById(w->shipId);
    if (rock && ship && rock->instance && ship->instance) {
      rock->instance.Get()->position = ship->instance.Get()->position;
      rock->instance.Get()->position.y += 1500;
    }
  }
  // The planet comes near: the player's ship lies in its heat band (planets sit in a space scaled
  // down tenfold, so 500000 from the ships' tenth of their positions).
  if (w->frame == 17) {
    if (SpaceObject* planet = ObjectById(w->planetId); planet && planet->instance)
      planet->instance.Get()->position = {0, 0, -500000, 0};
  }
  // The player's ship is landing with nowhere to land: a stop command ends the landing (frame 18),
  // and the next time the order step finds it so, it ends it itself (frame 19); both tell the game.
  if (w->frame == 18 || w->frame == 19) {
    if (SpaceObject* ship = ObjectById(w->shipId)) {
      ShipSetOrderMode(ship, OM_PLAYER_LAND);
      if (w->frame == 18) CallScriptFunction(w->chaosModule, 0, ScriptOf(w->shipId), "Halt", kResultInt, 1, static_cast<int32_t>(w->shipId));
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
      gate->instance.Get()->position = ship->instance.Get()->position;
      gate->instance.Get()->position.z -= 2500;
    }
  }
  if (w->frame == 14) {
    gGameState->pauseFlags |= kPauseSaveRequested;
    gGameState->saveSlot = 1;
  }
  // The debris piece is moved (a move switches its detail: it becomes the simpler type), and the
  // far ship breaks up into the ships the decouple cut names.
  if (w->frame == 13 && ObjectById(w->chunkId))
    CallScriptFunction(w->chaosModule, 0, ScriptOf(w->chunkId), "Place", kResultInt, 1, static_cast<int32_t>(w->chunkId));
  if (w->frame == 14 && ObjectById(w->haulerId))
    CallScriptFunction(w->chaosModule, 0, ScriptOf(w->haulerId), "Decouple", kResultInt, 1, static_cast<int32_t>(w->haulerId));
  // The sector gets its galaxy and dust scenes; the other ship is sent to the station; the camera
  // object follows the target and moves the story's view camera; the factory the in-game scene
  // placed gets the station as its parent.
  if (w->frame == 2 && ObjectById(w->sectorId))
    CallScriptFunction(w->chaosModule, 0, 0, "SectorScenes", kResultInt, 1, static_cast<int32_t>(w->sectorId));
  if (w->frame == 2 && ObjectById(w->otherId) && ObjectById(w->stationId))
    CallScriptFunction(w->chaosModule, 0, 0, "Destine", kResultInt, 2, static_cast<int32_t>(w->otherId),
                       static_cast<int32_t>(w->stationId));
  if (w->frame == 2 && ObjectById(w->cameraObjectId)) {
    if (ObjectById(w->targetId))
      CallScriptFunction(w->chaosModule, 0, 0, "Destine", kResultInt, 2, static_cast<int32_t>(w->cameraObjectId),
                         static_cast<int32_t>(w->targetId));
    if (GetCameraByHandle(w->viewCameraHandle))
      CallScriptFunction(w->chaosModule, 0, 0, "CameraView", kResultInt, 2, static_cast<int32_t>(w->cameraObjectId),
                         static_cast<int32_t>(w->viewCameraHandle));
  }
  // The gunner fires at the far sun: its bullet, lit near the player, flies on for a while.
  if (w->frame == 3 && ObjectById(w->gunnerId) && ObjectById(w->sunId))
    CallScriptFunction(w->chaosModule, 0, ScriptOf(w->gunnerId), "Fire", kResultInt, 2, static_cast<int32_t>(w->gunnerId),
                       static_cast<int32_t>(w->sunId));
  // The beamer turns its second turret toward the station and fires its beam at it.
  if (w->frame == 3 && ObjectById(w->beamerId) && ObjectById(w->stationId))
    CallScriptFunction(w->chaosModule, 0, ScriptOf(w->beamerId), "TurnTurret", kResultInt, 2,
                       static_cast<int32_t>(w->beamerId), static_cast<int32_t>(w->stationId));
  if (w->frame == 4 && ObjectById(w->beamerId) && ObjectById(w->stationId))
    CallScriptFunction(w->chaosModule, 0, ScriptOf(w->beamerId), "Fire", kResultInt, 2,
                       static_cast<int32_t>(w->beamerId), static_cast<int32_t>(w->stationId));
  if (w->frame == 6 && ObjectById(w->stationId)) {
    for (uint32_t id : AllObjects()) {
      const SpaceObject* o = ObjectById(id);
      if (o && o->objClass == kClassFactory && !(o->flags & kObjFlagRemoving)) {
        CallScriptFunction(w->chaosModule, 0, 0, "LinkFactory", kResultInt, 2, static_cast<int32_t>(id),
                           static_cast<int32_t>(w->stationId));
        break;
      }
    }
  }
  // The far hauler leaves through the gate: it waits a frame in the gate's queue, then comes out
  // at its place there, which the gate keeps for it a while.
  if (w->frame == 6 && ObjectById(w->haulerId) && ObjectById(w->gateId))
    CallScriptFunction(w->chaosModule, 0, 0, "EnterGate", kResultInt, 2, static_cast<int32_t>(w->haulerId),
                       static_cast<int32_t>(w->gateId));
  // The frees between frames: the drive frees them as a script task would, outside any event.
  for (const FrameFree& f : w->plan.frameFrees) {
    if (f.frame != w->frame || f.what == Free::kNothing) continue;
    w->namedObjectId = 0;
    w->currentEvent = -1;
    w->currentText.clear();
    BeginFree(w, f.what, f.target);
    w->result.freed.push_back("frame " + std::to_string(w->frame) + ": " + FreeName(f.what));
    CallScriptFunction(w->chaosModule, 0, 0, "FreeNow", kResultInt, 1, static_cast<int32_t>(f.what));
    w->freeing = Free::kNothing;
    // What the frame does with a freed record shows within a frame or two of the last free.
    uint32_t last = 0;
    for (const FrameFree& g : w->plan.frameFrees) last = std::max(last, g.frame);
    gFrameLimit = std::min(gFrameLimit, gSystem->frameCounter + 3 + (last - w->frame));
  }
  const std::map<uint32_t, JobPlace> jobs = JobsNow();
  w->cutStepMoves.clear();
  w->cutStepList = nullptr;
  w->cutStepRunning = true;
  w->real.updateCutScenes();
  w->cutStepRunning = false;
  CheckJobsStepped(w, jobs);
  CheckCutStepMoves(w);
}


// The null device and the renderer's context on it, as the game's renderer holds them: the
// bodies the world shows get their meshes made, and the instances that show them hold uses of
// them. Nothing is drawn. False when no device could be made.
bool SetUpDevice(World* w) {
  w->savedBackend = GpuGetBackend();
  GpuSetBackend(kGpuBackendNull);
  w->gpuSystem = GpuCreateSystem(kGpuSdkVersion);
  if (!w->gpuSystem || !GpuSucceeded(CreateHeadlessDevice(w->gpuSystem, 64, 64, &w->gpuDevice))) return false;
  w->deviceRecord.device = w->gpuDevice;
  w->deviceRecord.shaderFolder = w->shaderFolder;
  w->deviceRecord.presentParameters = HeadlessPresentParameters(64, 64);
  w->d3d.system = w->gpuSystem;
  w->d3d.device = &w->deviceRecord;
  w->d3d.stateManager = CreateStateManager(w->gpuDevice);
  w->savedD3D = gDirect3D;
  gDirect3D = &w->d3d;
  GpuNullClearLog();
  return w->d3d.stateManager && CreateVertexDeclarations();
}

void TearDownDevice(World* w) {
  ReleaseVertexDeclarations();
  if (w->d3d.stateManager) w->d3d.stateManager->Release();
  gDirect3D = w->savedD3D;
  if (w->gpuDevice) w->gpuDevice->Release();
  if (w->gpuSystem) w->gpuSystem->Release();
  GpuNullClearLog();
  GpuSetBackend(w->savedBackend);
}

void QuietServices(World* w) {
  GameServices& s = gGameServices;
  w->real = s;
  // The sound and movie updates stay the game's: the music's end reaches the story through them.
  s.pumpMessages = [] {};
  // The timer dispatch stays the game's: it advances the frame clock.
  s.resetObjectEffects = s.initLoadingScreen = s.showNextLoadingScreen = [] {};
  s.viewLoadingScreen = [](const char*, uint32_t, int32_t) {};
  s.clearGalaxyGrid = [](GalaxyGrid*) {};
  s.resetScriptSystems = [](int32_t) {};
  s.loadScriptStore = [](ScriptEngine* engine, const char*) {
    return LoadScriptStoreFromMemory(engine, "eventfrees", gWorld->story.bytes.data(),
                                     static_cast<uint32_t>(gWorld->story.bytes.size()));
  };
  // The effect rows are the run's own: the definitions' free lets go of the groups only, as the
  // real one does first.
  s.freeEffectDefinitions = [] { FreeEffectGroups(); };
  s.nextKeyCode = []() -> uint16_t {
    for (int k = 1; k < kKeyTableSize; ++k)
      if (gWorld->input.keyTable[k]) return static_cast<uint16_t>(k);
    return 0;
  };
  s.updateCutScenes = DriveFrame;
  s.autoAdjustQuality = s.updateScreen = s.takeScreenshot = s.refreshSceneCameras = [] {};
  // The saved game the restart reads: the story, the GUI master and the universe, as a read
  // save leaves them.
  s.readSaveGame = [](int32_t) {
    if (!gGameServices.loadScriptStore(gScriptEngine, "eventfrees")) return 0;
    UniverseResetState();
    auto* master = static_cast<GuiMaster*>(MemCalloc(sizeof(GuiMaster)));
    if (master && !gGameServices.initGuiMaster(master)) {
      MemFreeIfSet(master);
      master = nullptr;
    }
    gGuiMaster = master;
    BuildUniverse(gWorld);
    return 1;
  };
  s.writeSaveGame = [](int32_t, const char*, const char*, uint32_t) { return true; };
}

}  // namespace

namespace {

void PlayLoops(World* w);

RunResult PlayRunWith(const RunPlan& plan, const MatrixPlan* matrix, MatrixResult* matrixResult) {
  auto w = std::make_unique<World>();
  gWorld = w.get();
  w->plan = plan;
  w->matrix = matrix;
  w->matrixResult = matrixResult;
  // The two stories are assembled once a process: the assembly costs more than a short run.
  static std::map<bool, AsmResult> stories;
  if (!stories.count(plan.restart)) stories[plan.restart] = Assemble(StoryText(plan.restart), AsmOptions());
  w->story = stories[plan.restart];
  if (!w->story.ok) {
    w->result.error = "the story does not assemble: " + w->story.error;
    gWorld = nullptr;
    return w->result;
  }

  w->folder = MakeFolder();
  if (w->folder.empty()) {
    w->result.error = "no folder for the cut files";
    gWorld = nullptr;
    return w->result;
  }
  w->savedFolder = std::filesystem::current_path().string();
  std::filesystem::current_path(w->folder);

  InitMathTables();
  w->savedSystem = gSystem;
  w->system.product = &kProductRecord;
  w->system.language = 44;
  w->system.gameTime = 10000;
  // Full quality, as the game runs without its automatic quality: every shot near the player is lit.
  w->system.qualityLevel = 100;
  // Lens flares on, as the game's start sets its texture options.
  w->system.textureOptions = kTextureOptionLensFlares;
  w->system.realTime = 10000;
  w->system.frameStep = 20;
  w->system.timeScale = 0x10000;
  w->system.secondTimeScale = 0x10000;
  gSystem = &w->system;
  // Every frame takes the same 20 ms of game time: a run plays the same on any machine.
  SetFixedFrameStep(20);
  GameSrand(1);

  w->engine = static_cast<ScriptEngine*>(MemCalloc(sizeof(ScriptEngine)));
  // With the SE_ library, as the game starts its engine: a native that answers later (a music
  // load) wakes its task through it.
  InitScriptEngine(w->engine);
  gScriptEngine = w->engine;
  w->scene = std::make_unique<EngineFixture>();
  if (!SetUpDevice(w.get())) w->result.error = "no null device";
  // The game's engine numbers its particle emitters, so a recording names each by its number.
  gEngine3D->particleTable = HashCreate();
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
  bullet.bullet.lightRed = 200;  // each bullet carries a light
  w->rows[kClassAsteroid].assign(kHoldingRockSubtype + 1, ObjectTypeRecord{});
  gObjectTypeTables[kClassAsteroid] = {w->rows[kClassAsteroid].data(), kHoldingRockSubtype + 1};
  // The ships explode with the effect cut; subtype 1 is the take's actors' type. The scene cut
  // names a factory and a special by their lookup ids.
  w->rows[kClassShip][0].ship.effectRow = kExplosionRow;
  w->rows[kClassShip][0].ship.maxWeaponEnergy = 1000;
  w->rows[kClassShip].push_back(w->rows[kClassShip][0]);
  w->rows[kClassShip][1].ship.cut = kActorLookup;
  gObjectTypeTables[kClassShip] = {w->rows[kClassShip].data(), 2};
  // The beamer's type: the world's ship type with a second turret; its laser fires beams that
  // show an impact where they hit.
  w->rows[kClassShip].resize(kTurretShipSubtype + 1, w->rows[kClassShip][0]);
  w->rows[kClassShip][kTurretShipSubtype].ship.turretCount = 2;
  w->rows[kClassShip][kTurretShipSubtype].ship.turrets[1].slotCount = 1;
  gObjectTypeTables[kClassShip] = {w->rows[kClassShip].data(), kTurretShipSubtype + 1};
  // The hauler's type: the world's ship type in a fighter's group.
  w->rows[kClassShip].resize(kSmallShipSubtype + 1, w->rows[kClassShip][0]);
  w->rows[kClassShip][kSmallShipSubtype].group = 1;
  gObjectTypeTables[kClassShip] = {w->rows[kClassShip].data(), kSmallShipSubtype + 1};
  w->rows[kClassShip].resize(kCruiserSubtype + 1, w->rows[kClassShip][kSmallShipSubtype]);
  w->rows[kClassShip][kCruiserSubtype].ship.speed = kCruiserTopSpeed;
  w->rows[kClassShip][kCruiserSubtype].ship.speed2 = kCruiserAcceleration;
  gObjectTypeTables[kClassShip] = {w->rows[kClassShip].data(), kCruiserSubtype + 1};
  w->rows[kClassLaser].resize(kBeamSubtype + 1, w->rows[kClassLaser][0]);
  w->rows[kClassLaser][kBeamSubtype].laser.bulletType = kBeamSubtype;
  gObjectTypeTables[kClassLaser] = {w->rows[kClassLaser].data(), kBeamSubtype + 1};
  w->rows[kClassBullet].resize(kBeamSubtype + 1, w->rows[kClassBullet][0]);
  w->rows[kClassBullet][kBeamSubtype].bullet.flags = kBulletBeam;
  w->rows[kClassBullet][kBeamSubtype].bullet.effectRow = kImpactRow;
  gObjectTypeTables[kClassBullet] = {w->rows[kClassBullet].data(), kBeamSubtype + 1};
  // The player's ship type has a cockpit interior.
  w->rows[kClassShip][0].ship.cut2 = kInteriorCut;
  w->rows[kClassFactory][0].station.cut = kFactoryLookup;
  w->rows[kClassSpecial][0].special.cut = kSpecialLookup;
  // An explosion's part object is made of the exploding instance's body (here none: the fallback).
  w->rows[kClassBodyObject].assign(2, ObjectTypeRecord{});
  gObjectTypeTables[kClassBodyObject] = {w->rows[kClassBodyObject].data(), 2};
  w->rows[kClassShip][1].bodyId = kDecoupleBody;
  // The missile flies unguided and breaks up halfway through its 100 ms.
  w->rows[kClassMissile][0].missile.missileFlags = kMissileFlagBreaksUp | kMissileFlagUnguided;
  w->rows[kClassMissile][0].missile.rangeTime = 100;
  w->rows[kClassMissile][0].missile.subMissileCount = kMissileCut - 1;
  // A seeking missile that may be detonated from afar, and an unguided one whose end blasts the
  // sector's objects within its reach (enough to break only what has little hull).
  w->rows[kClassMissile].resize(kBlastMissileSubtype + 1, ObjectTypeRecord{});
  w->rows[kClassMissile][kSeekerSubtype].missile.missileFlags = kMissileFlagSeeks | kMissileFlagRemoteDetonation;
  w->rows[kClassMissile][kSeekerSubtype].missile.speed = 100000;  // its reach finds the player's ship
  w->rows[kClassMissile][kSeekerSubtype].missile.rangeTime = 100;
  w->rows[kClassMissile][kBlastMissileSubtype].missile.missileFlags = kMissileFlagUnguided;
  w->rows[kClassMissile][kBlastMissileSubtype].missile.rangeTime = 100;
  w->rows[kClassMissile][kBlastMissileSubtype].missile.damage = 30;
  w->rows[kClassMissile][kBlastMissileSubtype].missile.blastRadius = 2000000000;
  gObjectTypeTables[kClassMissile] = {w->rows[kClassMissile].data(), kBlastMissileSubtype + 1};
  // The debris piece's type and the simpler one its amount calls for.
  w->rows[kClassDebris].assign(kChunkSubtype + 2, ObjectTypeRecord{});
  w->rows[kClassDebris][kChunkSubtype].bodyId = kChunkBody;
  w->rows[kClassDebris][kChunkSubtype].debris = {0, 100, kChunkBody + 1, 0};
  w->rows[kClassDebris][kChunkSubtype + 1].bodyId = kChunkBody + 1;
  w->rows[kClassDebris][kChunkSubtype + 1].debris = {0, 10, 0, 0};
  gObjectTypeTables[kClassDebris] = {w->rows[kClassDebris].data(), kChunkSubtype + 2};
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
  gGameState->startMode = plan.viewer ? 1 : plan.restart ? kStartModeLoadGame : 2;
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
  // Two roots that touch name themselves as the contact's parts, as the body test does.
  gSimulationServices.instCollideWith = [](InstanceRecord* a, InstanceRecord* b, int32_t, int32_t) {
    a->contactPartner.Clear();
    b->contactPartner.Clear();
    if (!Touch(a, b)) return 0;
    a->contactPartner = a;
    b->contactPartner = b;
    return 1;
  };
  gSimulationServices.instCollide = [](InstanceRecord* a, InstanceRecord* b, int32_t, int32_t) { return Touch(a, b); };
  // A beam tests its targets against their bodies; with none here, a beam hits what lies within
  // its half length and the target's radius of the beam's middle, as the candidates are picked.
  SetShotCollideTest([](InstanceRecord* beam, InstanceRecord* target, int32_t reach, int32_t radius) {
    const double dx = double(beam->world.x) - target->world.x, dy = double(beam->world.y) - target->world.y,
                 dz = double(beam->world.z) - target->world.z;
    const double r = double(reach) + radius;
    if (dx * dx + dy * dy + dz * dz > r * r) return false;
    beam->contact = FixedVector{0, 0, 0, 0};
    return true;
  });
  // Nothing has a body to measure a course or a port by: for two frames the target ship finds
  // itself on a collision course with the player's (the sector pass warns its script), and any
  // ship at the station's port may land (it asks its script).
  gSimulationServices.recordCollisionThreat = [](SpaceObject* ship, SpaceObject* obstacle, int32_t distance) {
    World* w = gWorld;
    if ((w->frame == 9 || w->frame == 10) && ship->id == w->targetId && obstacle->id == w->shipId) {
      ship->flags |= kObjFlagCollisionWarning | kObjFlagThreatsRecorded;
      return;
    }
    w->simulation.recordCollisionThreat(ship, obstacle, distance);
  };
  gSimulationServices.dockingProximity = [](SpaceObject* ship, SpaceObject* container, int32_t distance) {
    World* w = gWorld;
    if ((w->frame == 8 || w->frame == 9) && container->id == w->stationId) return int32_t{2};
    return w->simulation.dockingProximity(ship, container, distance);
  };
  // "Run" builds the universe before its handler runs: wrap the event service.
  gGameServices.raiseScriptEvent = [](EventRaise& raise, int32_t module, int32_t subMode, const char* name,
                                      int32_t count, const int32_t* args) {
    if (std::strcmp(name, "Run") == 0 && gWorld->sectorId == 0) BuildUniverse(gWorld);
    return gWorld->real.raiseScriptEvent(raise, module, subMode, name, count, args);
  };

  SetUpCutsAndMap(w.get());
  SetUpSound(w.get());
  SetUpStatusTexture(w.get());
  WriteJointedBody(w.get());

  ResetFrameInputState();
  gFrameLimit = w->system.frameCounter + plan.frames;
  SetDeferredFreesPassWatcher(WatchPass);
  SetRaiseWatcher(WatchRaise);
  w->realSteps = gSectorSteps;
  gSectorSteps.motion = StepMotion;
  gSectorSteps.objects = StepObjects;
  gSectorSteps.flight = StepFlight;
  SetStepVisitWatcher(NoteVisit);
  PlayLoops(w.get());
  SetStepVisitWatcher(nullptr);
  gSectorSteps = w->realSteps;
  SetRaiseWatcher(nullptr);
  SetDeferredFreesPassWatcher(nullptr);
  if (matrixResult) matrixResult->sites = w->siteRaises;
  gFrameLimit = 0;
  gFrameLimitReached = 0;

  for (uint32_t event : w->seenInOrder) {
    w->result.reached.emplace_back(Events()[event].name, w->seen[static_cast<int32_t>(event)]);
    if (w->namedSome.count(static_cast<int32_t>(event))) w->result.naming.push_back(Events()[event].name);
  }

  // Teardown: the loop freed the objects and the cockpits; the rest goes here.
  TearDownSound();
  TearDownStatusTexture(w.get());
  ResetGameServices();
  gSimulationServices = w->simulation;
  SetShotCollideTest(nullptr);
  UnloadScriptStore(w->engine);
  // The universe's end frees the type lists: the jets' list is the run's own.
  gBodyIdLists.lists[kBodyListJet] = w->savedJets;
  // The dummy table and the station type's port list are the run's own.
  gDummyTable = w->savedDummies;
  w->rows[kClassDock][0].station.dockSlots = nullptr;
  DestroyUniverse(&w->universe);
  FreeDockSlotList(w->dockPorts);
  gUniverse = nullptr;
  ClearGalaxyMap();
  FreeEffectGroups();
  gEffectRows[kExplosionRow] = {};
  gEffectRows[kGlowRow] = {};
  gEffectRows[kGeneratorRow] = {};
  gEffectRows[kImpactRow] = {};
  FreeParticleEmitterList();
  gEngine3D->screenMode = nullptr;
  gGalaxyGrid = w->savedGrid;
  // As the engine's end does: a recording still running is closed, a replay ends.
  B3D_ExitRecording();
  B3D_ExitReplay();
  ResetEngine3D();
  HashDestroy(gEngine3D->particleTable);
  gEngine3D->particleTable = nullptr;
  for (auto& table : gObjectTypeTables) table = {};
  gInputState = nullptr;
  gInputTranslation = InputTranslation{};
  ResetSteeringState();
  FreeModuleStringTables(gGameState);
  MemFreeIfSet(gGameState);
  gGameState = nullptr;
  gCockpitModule = 0;
  w->scene.reset();
  TearDownDevice(w.get());
  FreeEngineTables(w->engine);
  MemFreeIfSet(w->engine);
  gScriptEngine = nullptr;
  SetFixedFrameStep(0);
  gSystem = w->savedSystem;
  std::error_code ec;
  std::filesystem::current_path(w->savedFolder, ec);
  if (w->ownFolder) std::filesystem::remove_all(w->folder, ec);
  w->result.natives.assign(w->natives.begin(), w->natives.end());
  w->result.outsideLayer.assign(w->outsideLayer.begin(), w->outsideLayer.end());
  for (const auto& [name, set] : w->holders) w->result.holders.emplace_back(name, set);
  if (w->child) {
    // A branch ends here: what it found is on its standard error, its status says whether any.
    for (const std::string& fault : w->result.faults) std::fprintf(stderr, "@fault %s\n", fault.c_str());
    if (TimesWanted()) PrintTimes(stderr, "@times");
    std::fflush(nullptr);
    _exit(w->result.faults.empty() ? 0 : 4);
  }
  if (matrixResult) matrixResult->total = w->branches;
  if (matrixResult && TimesWanted()) {
    PrintTimes(stdout, ("times of the branches" + (matrix ? matrix->label : std::string())).c_str());
    for (StageTotal& stage : gStages) stage = {};
  }
  gWorld = nullptr;
  return w->result;
}

}  // namespace

RunResult PlayRun(const RunPlan& plan) { return PlayRunWith(plan, nullptr, nullptr); }

Observation Observe() { return ObserveWith(gWorld, nullptr, true); }

std::string ObservationDiff(const Observation& before, const Observation& after) {
  if (before.lines == after.lines) return "";
  std::multiset<std::string> a(before.lines.begin(), before.lines.end()), b(after.lines.begin(), after.lines.end());
  std::vector<std::string> gone, come;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(gone));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(come));
  std::string text;
  // KORVANE_EVENT_FREES_WHOLE_DIFF=1 names every line that differs.
  const size_t shown = std::getenv("KORVANE_EVENT_FREES_WHOLE_DIFF") ? SIZE_MAX : 3;
  for (size_t k = 0; k < gone.size() && k < shown; ++k) text += (text.empty() ? "" : "; ") + ("was \"" + gone[k] + "\"");
  for (size_t k = 0; k < come.size() && k < shown; ++k) text += (text.empty() ? "" : "; ") + ("now \"" + come[k] + "\"");
  if (gone.size() + come.size() > 6) text += " (" + std::to_string(gone.size() + come.size()) + " lines differ)";
  return text;
}

MatrixResult PlayMatrix(const MatrixPlan& plan) {
  MatrixResult result;
  result.base = PlayRunWith(plan.base, &plan, &result);
  return result;
}

RunPlan PlanFromBytes(const uint8_t* data, size_t size) {
  RunPlan plan;
  // A byte past the last whole quadruple: odd plays the body viewer, 2 mod 4 the saved game.
  if (size % 4 != 0) {
    plan.viewer = (data[size - 1] & 1) != 0;
    plan.restart = (data[size - 1] & 3) == 2;
  }
  const auto events = static_cast<uint32_t>(Events().size());
  const auto frees = static_cast<uint8_t>(Frees().size());
  for (size_t at = 0; at + 3 < size && plan.frees.size() + plan.frameFrees.size() < 16; at += 4) {
    const auto what = static_cast<Free>(1 + data[at + 2] % (frees - 1));
    const uint8_t target = data[at + 3];
    if (data[at] == 0xFE) {
      plan.frameFrees.push_back({2u + data[at + 1] % 20u, what, target});
      continue;
    }
    ScheduledFree f;
    f.event = data[at] == 0xFF ? -1 : static_cast<int32_t>(data[at] % events);
    // Any event: the n-th raise of all (a run raises a few hundred); one event: its n-th raise.
    f.occurrence = f.event == -1 ? data[at + 1] * 3u : data[at + 1] % 8u;
    f.what = what;
    f.target = target;
    plan.frees.push_back(f);
  }
  return plan;
}

// ---- A save loaded in the running game ----------------------------------------------------------

std::vector<FrameFree> EveryKindFrees(uint32_t first, uint32_t perFrame) {
  // Each free of the list once, in an order where its record still lives when its turn comes (the
  // pieces before what holds them, the cockpit last); the sector and the player's ship stay.
  const std::pair<Free, uint8_t> kEvery[] = {
      {Free::kFreeObject, 2},       {Free::kKillObject, 3},          {Free::kCleanUpObjects, 0},
      {Free::kJobStop, 0},          {Free::kInstFree, 0},            {Free::kInstDeleteFromScene, 2},
      {Free::kCameraFree, 0},       {Free::kCameraDeleteFromScene, 2}, {Free::kLightFree, 0},
      {Free::kLightDeleteFromScene, 1}, {Free::kJ3DTakeStop, 0},     {Free::kJ3DTakeFree, 0},
      {Free::kStartOtherCut, 0},    {Free::kRestartTake, 0},         {Free::kStopTake, 0},
      {Free::kFreeTake, 0},         {Free::kFreeCutScene, 1},        {Free::kReloadCut, 0},
      {Free::kJ3DFreeCut, 2},       {Free::kSceneClear, 0},          {Free::kSceneFree, 1},
      {Free::kClearGalaxyMap, 0},   {Free::kDeleteAllEffects, 0},    {Free::kResetSectorBackground, 0},
      {Free::kSAFreeAllBodies, 0},  {Free::kB3DFreeAllBodies, 0},    {Free::kDumpUsedBodies, 0},
      {Free::kFreeMOD, 0},          {Free::kFreeSample, 0},          {Free::kCockpitFree, 0},
  };
  std::vector<FrameFree> frees;
  const uint32_t each = std::max<uint32_t>(perFrame, 1);
  uint32_t k = 0;
  for (const auto& [what, target] : kEvery) frees.push_back({first + k++ / each, what, target});
  return frees;
}

namespace {

// The checked references a reload run looks at, with the table each answer must live in.
void CheckObject(std::vector<std::string>* out, const std::string& holder, const SpaceObject* o) {
  if (o && ObjectById(o->id) != o) out->push_back(holder + ": an object that is not the one under its id " + std::to_string(o->id));
}
void CheckInstance(std::vector<std::string>* out, const std::string& holder, const InstanceRecord* i) {
  if (i && GetInstanceByHandle(i->handle) != i)
    out->push_back(holder + ": an instance that is not the one under its handle " + std::to_string(i->handle));
}
void CheckScene(std::vector<std::string>* out, const std::string& holder, const SceneRecord* scene) {
  if (scene && GetSceneByHandle(scene->handle) != scene)
    out->push_back(holder + ": a scene that is not the one under its handle " + std::to_string(scene->handle));
}

}  // namespace

std::vector<std::string> StrayHolders() {
  std::vector<std::string> out;
  auto object = [&](const std::string& holder, const SpaceObject* o) { CheckObject(&out, holder, o); };
  if (gUniverse) object("the universe's player", gUniverse->player.Get());
  for (uint32_t id : AllObjects()) {
    const SpaceObject* o = ObjectById(id);
    if (!o) continue;
    const std::string of = " of object " + std::to_string(id);
    CheckInstance(&out, "the instance" + of, o->instance.Get());
    CheckInstance(&out, "the beam effect" + of, o->beamEffect.Get());
    object("the tractor target" + of, o->tractorTarget.Get());
    object("the linked object" + of, o->linkedObject.Get());
    object("the carrier" + of, o->carrier.Get());
    if (o->objClass == kClassSector) CheckScene(&out, "the scene" + of, static_cast<const SectorObject*>(o)->sceneA.Get());
    if (o->objClass == kClassShip && o->ext)
      CheckInstance(&out, "the attached instance" + of, static_cast<const ShipExt*>(o->ext)->attachedInstance.Get());
  }
  for (uint32_t h : Keys(gGuiMaster ? gGuiMaster->cockpits : nullptr)) {
    const CockpitRecord* c = CockpitFromHandle(gGuiMaster, h);
    if (!c) continue;
    const std::string of = " of cockpit " + std::to_string(h);
    object("the reference object" + of, c->refObject.Get());
    object("the cockpit's own object" + of, c->cockpitRefObject.Get());
    object("the sector space" + of, c->sectorSpace.Get());
    object("the tracked object" + of, c->trackObject.Get());
  }
  if (gGuiMaster) CheckInstance(&out, "the sidebar's instance", gGuiMaster->sidebarInstance.Get());
  for (uint32_t key : Keys(gUniverse ? gUniverse->takeHash : nullptr)) {
    const auto* t = reinterpret_cast<const ObjTakeRecord*>(HashGet(gUniverse->takeHash, key));
    if (!t) continue;
    const std::string of = " of take " + std::to_string(key);
    object("the sector" + of, t->sector.Get());
    if (const TakeRecord* take = t->take.Get(); take && GetTakeByHandle(take->handle) != take)
      out.push_back("the engine take" + of + ": not the one under its handle " + std::to_string(take->handle));
  }
  for (uint32_t h : Keys(gEngine3D ? gEngine3D->takeTable : nullptr))
    if (const TakeRecord* t = GetTakeByHandle(h)) CheckScene(&out, "the scene of engine take " + std::to_string(h), t->scene.Get());
  for (uint32_t h : Keys(gEngine3D ? gEngine3D->handleTable : nullptr))
    if (const InstanceRecord* i = GetInstanceByHandle(h))
      CheckInstance(&out, "the contact partner of instance " + std::to_string(h), i->contactPartner.Get());
  return out;
}

namespace {

constexpr size_t kCarrierShipSubtype = 280;

// The story the saved game names, as the world loads it: from memory.
bool LoadRunStory(ScriptEngine* engine, const char*) {
  return LoadScriptStoreFromMemory(engine, "eventfrees", gWorld->story.bytes.data(),
                                   static_cast<uint32_t>(gWorld->story.bytes.size()));
}

// The running game never sets the engine's frame word across a frame nor a camera object's
// default target: only a save's reader does. The save the game wrote is given both before it is
// read, at their places in the stream (the file layer packs and unpacks it): the frame word names
// the player's ship's model, and the camera object's default target is the player's ship.
constexpr size_t kEngineHeaderWords = 20;   // after the engine section's tag
constexpr size_t kEngineFrameWord = 6;
constexpr size_t kObjectCommonWords = 48;   // an object record's part every class has
void CarrySaveOnlyFields(World* w, int32_t slot) {
  char name[64];
  SaveGameFileName(slot + 1, name, sizeof name);
  FileObject file;
  FileObjectInit(&file);
  std::string bytes;
  if (!FileOpen(&file, name, "rb", true)) return;
  const int64_t stated = FileGzipStoredSize(name, true);
  size_t size = 0;
  if (stated > 0 && FileHoldWhole(&file, size_t(stated), size_t(stated)))
    if (const unsigned char* held = FileHeldBytes(&file, &size)) bytes.assign(reinterpret_cast<const char*>(held), size);
  FileClose(&file);
  auto* data = reinterpret_cast<unsigned char*>(bytes.data());
  bool patched = false;
  // The engine section: its tag, its header words, then its name tables.
  for (size_t at = bytes.find("B3D "); at != std::string::npos; at = bytes.find("B3D ", at + 1)) {
    if (bytes.compare(at + 4 + kEngineHeaderWords * 4, 4, "NAME") != 0) continue;
    StoreBE32(data + at + 4 + kEngineFrameWord * 4, w->frameWordHandle);
    patched = true;
    break;
  }
  // The camera object's record: its tag and id, the common part, its name, then the camera's
  // part (its version, the followed object's id, the default target's id).
  unsigned char key[8] = {'S', 'O', 'B', 'J'};
  StoreBE32(key + 4, w->cameraObjectId);
  const size_t record = bytes.find(std::string(reinterpret_cast<const char*>(key), 8));
  if (record != std::string::npos && record + 8 + kObjectCommonWords * 4 + 4 <= bytes.size() &&
      LoadBE32(data + record + 8) == 2) {
    const size_t named = record + 8 + kObjectCommonWords * 4;
    const size_t part = named + 4 + LoadBE32(data + named);
    if (part + 12 <= bytes.size() && LoadBE32(data + part) == 2) {
      StoreBE32(data + part + 8, w->shipId);
      patched = true;
    }
  }
  if (!patched) return;
  FileObjectInit(&file);
  if (!FileOpen(&file, name, "wb2", true)) return;
  FileWriteBytes(&file, bytes.data(), bytes.size());
  FileClose(&file);
}

// The holders the save's read set, noted as the loaded game's.
void NoteLiveAfterRead(World* w) {
  for (const Holder& h : Holders()) {
    std::vector<std::string>& live = w->result.liveAfterLoad;
    if (std::find(live.begin(), live.end(), h.name) == live.end() && h.set(w)) live.push_back(h.name);
  }
}

// Before each frame's drive of a reload run: the holders are checked (what the last frame left),
// and at the load frame the story asks for the save to be read next.
void DriveReloadFrame() {
  World* w = gWorld;
  const uint32_t ended = w->frame;
  if (ended > 0 && w->plan.loadAt != 0) {
    for (std::string& stray : StrayHolders()) w->result.strays.push_back("after frame " + std::to_string(ended) + ": " + stray);
    if (w->result.loaded) {
      ++w->result.framesAfterLoad;
      for (const Holder& h : Holders()) {
        std::vector<std::string>& live = w->result.liveAfterLoad;
        if (std::find(live.begin(), live.end(), h.name) == live.end() && h.set(w)) live.push_back(h.name);
      }
    }
  }
  if (ended + 1 == w->plan.loadAt) {
    const SpaceObject* ship = ObjectById(w->shipId);
    w->frameWordHandle = ship && ship->instance ? ship->instance.Get()->handle : 0;
  }
  if (ended + 1 == w->plan.loadAt)
    CallScriptFunction(w->chaosModule, 0, 0, "LoadSave", kResultInt, 1, static_cast<int32_t>(gGameState->saveSlot));
  DriveFrame();
}

// The game loop of a run. With the real saves, the game's own writer and reader are bound, and a
// loop that ends with the next start mode 7 runs again as the start-mode loop runs it: the old
// game torn down by the loop's end, the new one read from the save the start mode names.
// What a save read back answers that the game it was written from did not: a record that was gone
// (freed) or never there, or a record answered where another was. A record the game held and the
// loaded one lacks, a record the load made anew ("+" lines) and the galaxy map, which the loaded
// game builds again, are what a save does not carry (see the case without a free in the reload
// test, which lists them): they are left out.
// Whether a nearest-enemy question's answer in the game read back (`line`) and in the game the save
// was written from (`said`) name two objects at the same distance: the search answers the first of
// them in its sector's list, and a save keeps no list's order (it writes the objects in the order of
// their ids), so either is the same answer.
bool NearestTie(std::string_view line, std::string_view said) {
  if (line.rfind("SA_FindNearestEnemy", 0) != 0) return false;
  auto answer = [](std::string_view text) {
    const size_t colon = text.rfind(": ");
    return colon == std::string_view::npos ? 0u : static_cast<uint32_t>(std::strtoul(std::string(text.substr(colon + 2)).c_str(), nullptr, 10));
  };
  const size_t open = line.find('(');
  const uint32_t asker = static_cast<uint32_t>(std::strtoul(std::string(line.substr(open + 1)).c_str(), nullptr, 10));
  const bool fromShip = line.rfind("SA_FindNearestEnemyFromPos", 0) == 0;
  const SpaceObject* from = ObjectById(fromShip && gWorld ? gWorld->shipId : asker);
  const SpaceObject* a = ObjectById(answer(line));
  const SpaceObject* b = ObjectById(answer(said));
  if (!from || !a || !b || !from->instance || !a->instance || !b->instance) return false;
  auto distance = [&](const SpaceObject* o) {
    const FixedVector& p = o->instance.Get()->position;
    const FixedVector& q = from->instance.Get()->position;
    const int64_t dx = int64_t{p.x} - q.x, dy = int64_t{p.y} - q.y, dz = int64_t{p.z} - q.z;
    return static_cast<double>(dx) * dx + static_cast<double>(dy) * dy + static_cast<double>(dz) * dz;
  };
  return distance(a) == distance(b);
}

std::string SaveReadBackDiff(const Observation& expected, const Observation& loaded) {
  const std::unordered_set<std::string_view> a(expected.lines.begin(), expected.lines.end());
  // Each question's line in the game the save was written from (made when a line is not among the
  // game's).
  std::unordered_map<std::string_view, std::string_view> answers;
  auto question = [](std::string_view line) {
    const size_t colon = line.rfind(": ");
    return line.substr(0, colon == std::string::npos ? line.size() : colon);
  };
  // An answer's words.
  auto split = [](std::string_view line) {
    const size_t colon = line.rfind(": ");
    std::multiset<std::string> words;
    if (colon == std::string::npos) return words;
    std::istringstream in(std::string(line.substr(colon + 2)));
    // "0" is no record: an answer of none where the game answered one only lacks it.
    for (std::string word; in >> word;)
      if (word != "0") words.insert(word);
    return words;
  };
  std::string text;
  size_t count = 0;
  // A game saved before its GUI master was made (in "Init") is read back with one.
  const bool master = std::any_of(expected.lines.begin(), expected.lines.end(),
                                  [](const std::string& line) { return line.rfind("the GUI master", 0) == 0; });
  for (const std::string& line : loaded.lines) {
    if (line.rfind("+", 0) == 0 || line.rfind("~", 0) == 0 || line.rfind("the galaxy map", 0) == 0 || a.count(line) ||
        (!master && line.rfind("the GUI master", 0) == 0))
      continue;
    if (answers.empty())
      for (const std::string& said : expected.lines) answers[question(said)] = said;
    // An answer that only lacks some of the records the game answered names nothing new.
    const std::multiset<std::string> words = split(line);
    const auto known = answers.find(question(line));
    if (known != answers.end()) {
      const std::multiset<std::string> said = split(known->second);
      if (std::includes(said.begin(), said.end(), words.begin(), words.end())) continue;
      if (NearestTie(line, known->second)) continue;
    }
    if (count++ < 3)
      text += (text.empty() ? "" : "; ") + ("now \"" + line + "\"") +
              (known != answers.end() ? " where the game answered \"" + std::string(known->second) + "\"" : "");
  }
  if (count > 3) text += " (" + std::to_string(count) + " lines)";
  return text;
}

// A branch's end, when a save of it could not be read: the game is left as the failed read left
// it, never played or torn down.
[[noreturn]] void EndBranchNow(World* w) {
  for (const std::string& fault : w->result.faults) std::fprintf(stderr, "@fault %s\n", fault.c_str());
  std::fflush(nullptr);
  _exit(4);
}

// The saves a branch wrote, each read back as the start-mode loop reads a save into a new game:
// right after the read the observer answers what it answered when the save was written, and the
// loaded game's end leaves no task waiting on a record that is gone.
void PlayReloadChecks(World* w) {
  GameStateBlock* state = gGameState;
  for (const World::ReloadCheck& check : w->reloadChecks) {
    Timed timed(kStageReload);
    w->currentCheck = &check;
    // The events of the game read back are checked against what the free took away from the game
    // the save was written from.
    w->freedObjects = check.freedObjects;
    w->freedCockpits = check.freedCockpits;
    w->scriptObjects = check.scriptObjects;
    const size_t faults = w->result.faults.size();
    gGameServices.readSaveGame = [](int32_t slot) {
      World* w = gWorld;
      const World::ReloadCheck& c = *w->currentCheck;
      const int32_t read = LoadSaveGame(slot);
      if (read == 0) {
        BranchFault(w, c.label + " does not load: " + (gFailureDetail ? gFailureDetail : "?"));
        EndBranchNow(w);
      }
      const Observation loaded = ObserveWith(w, &c.expected);
      const std::string diff = SaveReadBackDiff(c.expected, loaded);
      if (!diff.empty()) BranchFault(w, c.label + ", read back, answers otherwise: " + diff);
      // Nothing more is played: the loaded game raises "Restart", ends its frame and is torn down.
      gLoopExit = 1;
      return read;
    };
    w->waitsChecked = false;
    state->startMode = kStartModeLoadGame;
    state->subMode = kGameClass;
    state->parameter = check.slot;
    state->nextStartMode = 1;
    RunGameLoop();
    for (size_t k = faults; k < w->result.faults.size(); ++k)
      if (w->result.faults[k].rfind(check.label, 0) != 0) w->result.faults[k] = check.label + ", read back: " + w->result.faults[k];
  }
  w->currentCheck = nullptr;
}

// The start-mode loop is about to read a save into a new game, after the old game's teardown: in
// a branch whose free was made in the old game, what the free took away is forgotten. The load gives
// the saved records their ids and handles again, the ones a free of the old game took away among
// them; the events of the loaded game name those records, which live. (The saves the branch wrote
// before the load keep what the free took away for their own read-back.)
void ForgetFreedIds(World* w) {
  if (!w->freeBegun) return;
  w->liveObjects.clear();
  w->liveInstances.clear();
  w->liveScenes.clear();
  w->liveCockpits.clear();
  w->scriptObjects.clear();
  w->freedObjects.clear();
  w->freedCockpits.clear();
  w->freedKnown = true;
  // A free whose check right after it has not been made yet (its task ended first) is not checked
  // in the loaded game.
  w->observedAfterFree = true;
}

void PlayLoops(World* w) {
  if (!w->plan.realSaves) {
    w->observing = true;
    RunGameLoop();
    w->observing = false;
    return;
  }
  // The carrier ship a scene's cut brings is of ship type 280, which the game's type files have:
  // without the row the ship would have no ship part for the save to write.
  static std::vector<ObjectTypeRecord> shipRows;
  shipRows.assign(w->rows[kClassShip].begin(), w->rows[kClassShip].end());
  ObjectTypeRecord carrier{};
  carrier.ship.viewpointGroup = -1;
  shipRows.resize(std::max<size_t>(shipRows.size(), kCarrierShipSubtype + 1), carrier);
  gObjectTypeTables[kClassShip] = {shipRows.data(), static_cast<int32_t>(shipRows.size())};
  ResetSaveSections();
  // The universe's type tables are the world's own, built in memory: the section is read over
  // them as they are rather than loaded again from type files.
  gSaveSections[4].read = ReadUniverseSection;
  SetScriptStateLoader(LoadRunStory);
  gGameServices.writeSaveGame = w->real.writeSaveGame;
  gGameServices.readSaveGame = [](int32_t slot) {
    CarrySaveOnlyFields(gWorld, slot);
    const int32_t read = LoadSaveGame(slot);
    // The frame word lives only until the next frame draws: the holders the read set are noted
    // before any frame runs.
    if (read != 0) NoteLiveAfterRead(gWorld);
    if (read == 0) gWorld->result.error = std::string("the save was not read: ") + (gFailureDetail ? gFailureDetail : "?");
    else gWorld->result.loaded = true;
    return read;
  };
  gGameServices.updateCutScenes = DriveReloadFrame;
  // In a branch that checks its saves, the first save step after the free is read back too.
  gGameServices.writeSaveGame = [](int32_t slot, const char* caption1, const char* caption2, uint32_t word) {
    World* w = gWorld;
    Timed timed(kStageStepSave);
    const bool saved = w->real.writeSaveGame(slot, caption1, caption2, word);
    if (w->saveChecks && !w->stepSaveChecked) {
      w->stepSaveChecked = true;
      if (saved)
        w->reloadChecks.push_back({slot, ObserveWith(w, nullptr),
                                   "the save written at the save step after the free or change", w->freedObjects,
                                   w->freedCockpits, w->scriptObjects});
      else BranchFault(w, "the save step after the free or change wrote no save");
    }
    return saved;
  };
  GameStateBlock* state = gGameState;
  state->nextStartMode = 1;
  if (w->plan.checkSaves) w->saveChecks = true;
  w->observing = true;
  RunGameLoop();
  while (!gFrameLimitReached && state->nextStartMode == kStartModeLoadGame && !w->result.loaded &&
         w->result.error.empty()) {
    // The loaded game's end is checked for waiting tasks as the first game's was.
    w->waitsChecked = false;
    ForgetFreedIds(w);
    state->startMode = state->nextStartMode;
    state->subMode = state->nextSubMode;
    state->parameter = state->nextParameter;
    state->nextStartMode = 1;
    state->nextSubMode = 101;
    state->nextParameter = 950;
    RunGameLoop();
  }
  w->observing = false;
  if (w->child || w->plan.checkSaves) PlayReloadChecks(w);
  SetScriptStateLoader(nullptr);
}

}  // namespace

}  // namespace event_frees
