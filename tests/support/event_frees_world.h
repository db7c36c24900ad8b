// A small game for checking that nothing a script frees is used by the engine afterwards: the
// game's own frame (RunGameLoop with the services BindGameServices binds; only the ones that need
// a device or a loading screen do nothing) over a universe of one sector with a scene, the
// player's ship, two other ships, a station and the rest, a cockpit with its HUD and three
// cameras that the story builds through the INS_ natives, a take that plays a cut with an actor,
// an effect on the player's ship, an in-game scene, the galaxy map, a station whose model has a
// docking port, the engine's own frame recording what it shows and playing the recording back
// (its particle emitters made again), the game's sound and movie
// modules (a sample and a short music the story loads and plays, over a media backend whose music
// ends after a few frames), the cockpit's status texture, and an assembled story with a
// handler for every script event the engine raises, on every object that events name. The cuts
// are loaded from cut files in a folder of the run's own, so a script can free them and load
// them again. Every handler first asks the chaos module (EC_) what to free now and frees it
// through the game's own natives: any record a script can free (object, take, cut, instance,
// scene, camera, light, job, cockpit, effects, bodies, music, samples, and the task that called the
// native whose event runs, or that task's object), picked among the live
// records of its kind, or a cut freed and loaded again under its id, or a take freed and started again. The
// same frees can be made between frames, one a frame, from the frame's drive. Besides the frees, a
// handler can change a record without freeing it, through the natives a script calls: play another
// path or another cut on an instance, move an object out of its list and back or into another list,
// replace its target, a laser's gun place, a cockpit's target, carrier or turret view. A run records
// every event that reached the story, the natives its frees used, and what a raiser or a walk did
// that it must not (the notes of a cut loaded again raised by the walk over the cut it replaced; a
// member the object update or the cut step stepped twice in a frame, or left out; an event heard
// beside the raising layer).
// An observer asks every search native what it answers (Observe); a branch of the matrix asks it
// right after its free, around each end-of-stretch pass (the pass's watcher in the frees' queue)
// and after reading back the saves it wrote through the game's own writer and reader.
// Used by the event-freeing test and its fuzz target; needs no test framework.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace event_frees {

// The kinds of record a free picks from.
enum class Kind : uint8_t {
  kNone = 0,   // the native frees what it finds itself (bodies, the map)
  kObject,     // 0: the object the event names, 1: the player's ship, then every object
  kSector,     // the sector
  kTake,       // the universe's takes, by key
  kEngineTake, // the engine's takes, by handle
  kCut,        // 0: the note cut, 1: the map's layout cut, 2: the take's cut, then every cut
  kInstance,   // 0: an effect's instance, 1: a take's actor, 2: the beacon, then every instance
  kJob,        // every instance that plays a cut
  kScene,      // 0: the story's view, 1: the cockpit's scene, 2: the sector's, then every scene
  kCamera,     // 0-2: the cockpit's sector, galaxy and dust cameras, 3: its own, 4: the view's
  kLight,      // 0: the player's ship's light, then every light
  kCockpit,    // the cockpits
  kMusic,      // the music slots the story loaded: 0 the current one, then every loaded slot
  kSample,     // the samples the story loaded, by id
  kCaller,     // the task that called the native whose event this is (none between frames)
  kCallerObject,  // the object whose script that task runs, when it runs one
  kCount
};
const char* KindName(Kind kind);
// The record a target picks, in words: a preferred one by name, else "another <kind>".
std::string TargetName(Kind kind, uint8_t target);

// What a handler frees: one native (or a short run of natives) of the game's.
enum class Free : uint8_t {
  kNothing = 0,
  kFreeObject,
  kKillObject,
  kCleanUpObjects,
  kFreeTake,
  kStopTake,
  kStartOtherCut,  // SA_StartTake with another cut, which ends the take's actors
  kRestartTake,    // the take freed, a new one allocated and started with the same cut
  kFreeCutScene,
  kReloadCut,      // the cut freed and loaded again under its id (its file now holds other notes)
  kJ3DFreeCut,
  kJ3DTakeFree,
  kJ3DTakeStop,
  kJobStop,
  kInstFree,
  kInstDeleteFromScene,
  kSceneFree,
  kSceneClear,
  kCameraFree,
  kCameraDeleteFromScene,
  kLightFree,
  kLightDeleteFromScene,
  kCockpitFree,
  kClearGalaxyMap,
  kDeleteAllEffects,
  kResetSectorBackground,
  kSAFreeAllBodies,
  kB3DFreeAllBodies,
  kDumpUsedBodies,
  kFreeMOD,
  kFreeSample,
  kKillCallingTask,   // SE_KillTask on the task that called the native whose event this is
  kFreeCallingObject, // SA_FreeObject on the object whose script called that native
  // A free and a move of the freed record's successor in its list into another list, in one
  // handler: a walk that steps on through the freed record's kept link words would follow the
  // successor into the other list.
  kFreeObjectMoveNext,  // SA_FreeObject, then SA_MoveObjectIntoContainer of its successor
  kInstFreeMoveNext,    // B3D_InstFree, then B3D_InstAddToScene of its next sibling
  // Changes: the record stays, but what a raiser read from it before the event is no longer so.
  // Each through the natives a script calls, on a record the raise names as its raiser's own.
  kObjectOutAndBack,       // SA_MoveObjectIntoContainer into another container, then back into its
                           // own (SA_StartObjectInSpace when that is a sector): at its list's tail
  kObjectIntoOtherSector,  // SA_MoveObjectIntoContainer and SA_StartObjectInSpace: another sector
  kObjectIntoShip,         // SA_MoveObjectIntoContainer into a ship
  kObjectNewTarget,        // SA_SetDestination: another object (a ship's order target, a missile's
                           // target, a camera's destination)
  kLaserOtherSlot,         // SA_MoveLaserIntoContainer: the laser into its own ship again, at
                           // another gun place (out of its list and back, its slot replaced)
  kJobOtherPath,           // J3D_JobPlayAsyncS: another path of the instance's cut (its own path
                           // again when the cut has one)
  kJobOtherCut,            // J3D_JobPlayAsyncS: the last path of another cut
  kJobStartAgain,          // J3D_JobStartS: its path again from the start, the task waiting
  kInstOutAndBack,         // B3D_InstDeleteFromScene and B3D_InstAddToScene: its own scene again
  kInstIntoOtherScene,     // B3D_InstAddToScene: another scene
  kCockpitNewTarget,       // INS_CockpitSetTracking: another object
  kCockpitNewCarrier,      // INS_CockpitSetRefObject: another ship
  kCockpitOtherTurret,     // INS_CockpitSetCockpitNumber: another turret's view (or its seat)
  // Changes at a raise from inside a walk over a list (the object update's, the cut step's, the
  // break-away's, the sector pass's, a blast's, a remote detonation's), on a member the walk's place
  // picks rather than on the raiser's own records: one the walk has not reached yet, or one of a
  // list its pass walks later. The walk must step it when it reaches it at its new place.
  kObjectAheadOutAndBack,    // as kObjectOutAndBack, on the first object after the walk's place in
                             // its sector that the walk has not stepped: back at the list's tail
  kObjectInFromLaterSector,  // SA_MoveObjectIntoContainer and SA_StartObjectInSpace: an object of a
                             // sector after the walk's in the top-level list into the walk's sector
  kInstAheadOutAndBack,      // as kInstOutAndBack, on the first instance after the cut step's place
                             // in its list that the step has not stepped
  kInstInFromLaterScene,     // B3D_InstAddToScene: an instance of a scene the cut step walks later
                             // into the scene the step walks now
  kCount
};
struct FreeRow {
  Free what;
  const char* natives;  // the natives it calls, in order
  Kind kind;            // the kind of record it picks
  // A change, not a free: a branch of the matrix makes it only on the records the raise names as
  // its raiser's own, and only where it applies to the record (a laser's slot, a job's path).
  bool change = false;
  // A change at a walk's raise: the matrix makes it once at each place where the raise comes from
  // inside a walk, on the member the walk's place picks (see kObjectAheadOutAndBack).
  bool walk = false;
};
// Every free and change, in the order of Free.
const std::vector<FreeRow>& Frees();
const char* FreeName(Free what);

// One event the engine raises, the number of its arguments and the engine function that raises it,
// and what it names: first its receiver ('o' when the engine raises it on an object's script, for
// that object; '-' when the receiver is a script of its own), then each argument ('o' an object's
// id, 's' an object's script, 'k' a cockpit's handle, '-' nothing the check follows).
struct EventRow {
  const char* name;
  int32_t params;
  const char* raiser;
  const char* names;
};
// Every named script event of the engine, in a fixed order; an event's number is its row.
const std::vector<EventRow>& Events();
int32_t EventNumber(const std::string& name);

// One free: at the `occurrence`-th raise (0: the first) of the event `event`, or of all events
// together when `event` is -1, the handler frees `what`, taking the `target`-th record of its
// kind (counted round). With a `text`, only the "CutEvent"s with that note text count.
struct ScheduledFree {
  int32_t event;
  uint32_t occurrence;
  Free what;
  uint8_t target = 0;
  std::string text;
};

// A free between frames: the frame's drive frees `what` (its `target`-th record) at `frame`.
struct FrameFree {
  uint32_t frame;
  Free what;
  uint8_t target = 0;
};

// What drives the game during a run, frame by frame: the keys held, the galaxy map, the tracking
// native, the missile and fire commands, the ships' collisions and kills. Every step happens
// through the engine function that calls it in the running game.
struct RunPlan {
  uint32_t frames = 24;
  // The body viewer's start mode (1, on sub-mode 104): its input events ("Input",
  // "InputMouseDelta", "MouseInput") stand in for the frame's input step.
  bool viewer = false;
  // The game starts from a saved game ("Restart" instead of "Init" and "Run"), and the story
  // answers the save's end through "SaveFinished" (it has no "SaveFinished2").
  bool restart = false;
  std::vector<ScheduledFree> frees;
  std::vector<FrameFree> frameFrees;
  // Told each native a free uses on a live record, as it happens (a run a sanitizer ends never
  // returns its result).
  void (*usedNative)(const char* natives) = nullptr;
  // A run with frame frees goes on to its last frame; one whose handler freed ends soon after.
  // The game's own save writer and reader instead of the world's stand-ins (see PlayLoops).
  bool realSaves = false;
  // With the real saves: at the start of this frame the story asks for the save of the drive's
  // slot to be loaded (next start mode 7) and its "Input" answer ends the loop; the old game is
  // torn down and the save read as the start-mode loop does, and the run goes on in the loaded
  // game. 0: no load.
  uint32_t loadAt = 0;
  // With the real saves: the first save step's save is read back at the run's end through the
  // game's reader (into a new game, as the start-mode loop reads it), and the observer must answer
  // what it answered right after the save was written; the loaded game's end must leave no task
  // waiting on a record that is gone. What differs is a fault.
  bool checkSaves = false;
};

// The records the cockpit, the HUD, the effects and the takes hold, one free each, for frames
// `first` on: the frame frees of a run that frees them one a frame while the game goes on.
std::vector<FrameFree> HeldRecordFrees(uint32_t first);

struct RunResult {
  // Every event that reached the story, with how often.
  std::vector<std::pair<std::string, uint32_t>> reached;
  // The events that named an object at some raise (their receiver's or their first argument).
  std::vector<std::string> naming;
  // The frees the handlers made (event name and what).
  std::vector<std::string> freed;
  // The natives the frees called on a live record (or that need none).
  std::vector<std::string> natives;
  // The note texts of the "CutEvent"s raised, each once.
  std::vector<std::string> cutTexts;
  // What a raiser did with a record replaced under its id: each a line, none in a sound run.
  std::vector<std::string> faults;
  std::string error;  // empty when the run could be set up and played
  // Each holder the reference check lists, and whether some frame of the run found it set.
  std::vector<std::pair<std::string, bool>> holders;
  // A run that loads its save: whether the save was read, the frames played in the loaded game,
  // and what StrayHolders found after each frame (the frame's number first).
  bool loaded = false;
  uint32_t framesAfterLoad = 0;
  std::vector<std::string> strays;
  // The holders some frame of the loaded game found set.
  std::vector<std::string> liveAfterLoad;
  // Events the story heard that no raise of the raising layer brought (each once): a raiser that
  // calls into the script beside the layer, where the matrix never branches.
  std::vector<std::string> outsideLayer;
};

// Plays one run in this process: builds the world, plays the frames, tears everything down. A run
// whose handler freed something ends three frames later.
RunResult PlayRun(const RunPlan& plan);

// ---- The matrix ---------------------------------------------------------------------------------
// A run that branches at the places the code raises its events from: every event goes through a
// raise of the raising layer, each declared at one raise site in the code (script/event_raise.h),
// and the layer tells the run around every raise. At chosen raises of every site (the first, the
// second, the fifth), just after the handler returned and before the raiser asks what is left, and
// at the start of chosen frames, the run forks a child for every free of every record of the
// free's kind that lives at that moment (counted then: the branch picks by its index among them),
// waits for it, and goes on without a free. The records the raise names as its raiser's own (the
// cockpit of a HUD step, the shooter and missile of a launch, the take and its cut) are always
// among the picks, whatever else the picks leave out; and each of them is also changed, by every
// change that applies to it (with picks, one of them, turned over through the run). At a raise from
// inside a walk over a list, one child moves a member the walk has not reached yet out of its list
// and back, and another a member of a list the walk's pass walks later into the walk's list (the
// changes at a walk's place, FreeRow::walk), where the walk has such a member. A child makes
// its free or change there, as a handler would at its end, plays the rest of that frame, one whole
// frame more (whose steps read again what they hold) and the teardown, and ends: 0 clean, 4 with
// faults (lines "@fault ..." on its standard error: a task left waiting on a record that is gone, a
// member a walk stepped twice or left out, among them), a sanitizer's status with its report. Its
// standard error also names the natives its free used ("@native ...").
struct Branch {
  std::string where;   // the raise site's text (with the raise's number, past the first) or "frame N"
  Free what = Free::kNothing;  // the free or the change
  uint32_t pick = 0;   // index among the live records of the free's kind (0 of 1 at a walk's place)
  uint32_t of = 0;     // how many there were
  std::string record;  // the picked record, in words
  bool held = false;   // the record is one the raise named as its raiser's own
};
struct BranchOutcome {
  Branch branch;
  int status = 0;      // the child's exit status, or 128 + the signal that ended it
  std::string errors;  // its standard error
};
struct MatrixPlan {
  RunPlan base;                    // the run the branches start from (the viewer's, a saved game's)
  std::string label;               // added to each branch's place
  bool atSites = true;
  // With atSites: every site raised up to this frame branches (its own start-up or load); past it,
  // only the sites not in skipSites (those an earlier start branched at already: the same code).
  uint32_t everySiteUpToFrame = UINT32_MAX;
  std::set<std::string> skipSites;
  std::vector<uint32_t> atFrames;  // frames whose drive starts with branches
  uint32_t shard = 0, shards = 1;  // this process makes every shards-th branch from the shard-th
  uint32_t framesAfter = 1;        // whole frames a branch plays after the one of its free
  // At most this many records of a kind at a place besides the raiser's own, spread over the live
  // ones with the first and the last among them; 0: every one.
  uint32_t picks = 0;
  // The raises of each site a start branches at (1: the first); empty: the first only.
  std::vector<uint32_t> raises;
  // Each branch asks the observer (Observe) right after its free and just before and just after
  // each end-of-stretch pass it plays, and (with the base's real saves) writes a save right after
  // the free and another at the save step that follows, reads each back at its end through the
  // game's reader and asks the observer again. What differs, or names a freed record, is a fault;
  // so is an event the story hears after the free that names a record the free took away.
  bool observe = false;
};
struct MatrixResult {
  RunResult base;                       // the run itself, without a free
  std::vector<BranchOutcome> branches;  // this shard's, in order
  uint32_t total = 0;                   // branches of all shards
  std::vector<std::string> places;      // every place the run branched at, in order
  // Every raise site the run raised at, with its raises; and the sites it branched at.
  std::map<std::string, uint32_t> sites;
  std::set<std::string> branchedSites;
  // Records a raise named as its raiser's own that are of no kind the frees know, by site.
  std::set<std::string> unknownHeld;
  // Each event the story heard, with the raise sites that brought it.
  std::map<std::string, std::set<std::string>> eventSites;
  // The branches of all shards that change a record rather than free one, by change.
  std::map<Free, uint32_t> changes;
};
MatrixResult PlayMatrix(const MatrixPlan& plan);

// A plan made from fuzz input bytes (any bytes): quadruples of (event, occurrence, what, target)
// bytes, an event byte of 0xFE making the free one between frames (its occurrence byte the
// frame); a byte left over after them chooses the start: odd the body viewer, 2 mod 4 the saved
// game.
RunPlan PlanFromBytes(const uint8_t* data, size_t size);

// ---- The observer --------------------------------------------------------------------------------
// What every native that finds, lists, counts or searches records answers now, each question
// handed to the native's dispatcher as a script's native call hands it over: SA_FindObject and
// SA_GetShield of every object id the run made, SA_FindObjectTypeInContainer (every class) and
// SA_FindObjectSubTypeInContainer over every container, SA_FindNearestEnemy and
// SA_FindNearestEnemyFromPos of every ship, SA_FastTrace
// through each sector, its scenes (SA_GetSpace*Scene), B3D_InstFind, B3D_CameraFind,
// B3D_SceneGetCamera and B3D_InstFindByBodyID over every scene handle the run made,
// B3D_InstGetChildren and B3D_InstGetTotalSize of every instance those reach, the cockpits'
// scenes and cameras (INS_CockpitGet*), and the galaxy map's built state; and what the records
// hold that no search answers: every take with its cut, state and remaining time (the universe's
// through SA_GetTakeRemainingTime), every job (an instance playing a cut) with its cut, path,
// state and remaining time (J3D_JobGetRemainingTime), each scene's effect sprites, the GUI master's
// alert words and tone bits, and each loaded body's mesh uses with the ready instances that hold
// them. Each line one question and its answer; the records an answer names are listed by kind.
struct Observation {
  std::vector<std::string> lines;
  // Each record an answer named, with the first question that named it.
  std::map<uint32_t, std::string> objects, instances, scenes;
  uint32_t idLimit = 0, handleLimit = 0, sceneLimit = 0;  // the ids and handles asked about
  uint32_t takeLimit = 0, universeTakeLimit = 0;          // the engine's and the universe's takes
};
// The observer of the run now playing (PlayRun, PlayMatrix); empty lines outside a run.
Observation Observe();
// The questions whose answers differ, in a few lines; empty when none.
std::string ObservationDiff(const Observation& before, const Observation& after);

// ---- A save loaded in the running game ----------------------------------------------------------
// The holders a reload run checks after every frame: each checked reference that answers a record
// must answer one that lives now in its kind's tables (an object under its id, an instance, scene
// or camera under its handle, a take under its key), never a record that went with the old game or
// one made later at its address. Each line names the holder and what it answered.
std::vector<std::string> StrayHolders();
// The frees of every kind the world makes, one each, spread from frame `first` on, `perFrame` a
// frame: the frees of a run that frees every kind between frames.
std::vector<FrameFree> EveryKindFrees(uint32_t first, uint32_t perFrame);

}  // namespace event_frees
