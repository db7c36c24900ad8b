// Every script event the game raises, reached through the engine function that raises it in the
// running game, with a story whose handlers free, by schedule, any record a script can free,
// through every native that frees: objects, takes, cuts, instances, jobs, scenes, cameras,
// lights, cockpits, effects, bodies, music and samples, each picked among the live records of its
// kind (the cockpit's cameras and scene, the effect's instance, the take's actor and camera, the
// map's layout cut, the music playing among them). A raiser that goes on using such a record after its event shows as a
// sanitizer report in the child that played the run; one that takes a cut loaded again under
// the same id for the old one shows by the notes it raises, with or without a sanitizer. The same
// frees are made between frames too, one a frame, while the game goes on. The lists of raisers
// reached and natives used are printed, and a raiser or a native that stops being reached fails
// the check.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <filesystem>

#include "support/documents_environment.h"
#include "support/scoped_env.h"
#include "support/event_frees_world.h"
#include "support/temp_dir.h"
#include "support/time_limited_child.h"

namespace {

// The real saves go to a documents folder of this program's own.
::testing::Environment* const kDocuments = ::testing::AddGlobalTestEnvironment(new DocumentsEnvironment);

using event_frees::Events;
using event_frees::Free;
using event_frees::FrameFree;
using event_frees::Frees;
using event_frees::Kind;
using event_frees::PlayRun;
using event_frees::RunPlan;
using event_frees::RunResult;
using event_frees::ScheduledFree;

// The events the game's frame reaches in the check's run; each through its own raiser.
const std::vector<std::string> kReached = {
    "_Init", "Init", "Run", "Input", "InputMouseDelta", "BeforeSave", "SaveFinished2", "Stop",
    // the input translation
    "TranslateKey", "InputAction", "SetAutopilot", "CheckEquipment", "StopFastForward",
    // the HUD step, the tracking native and the galaxy map
    "NotifyAlert", "GetCurrentObjectIDInSector", "GetMissionOfferArray", "GetScannerRange", "SetKnown",
    "__requestDockPort", "GetHUDInfo", "NotifyTargetLock", "NotifyTargetLost", "NotifyMissileAlert",
    "GetMapSectorState", "GetMapGateState", "WriteGalaxyMapSectorName", "GetMapSectorVisibility",
    // the object commands and the universe step
    "MissileLaunched", "MissileAlert", "NotifySelfDestruct", "AttackedBy", "MakeDamage",
    "KilledBy", "CatchWare", "CreateRock", "NotifyPlanetCollision", "SetTractorTarget",
    "GetAmmunitionCountReload", "GetTurretFiringMask", "UseAmmunition", "NotifyDockingAbort", "MakeBreak",
    "SelfDestruct", "CanWarp",
    // the in-game scene, the end of the explosion's cut, the break-ups, the detail switch
    "CreateFactory", "CreateRacingSpecial", "CreateWreck", "CreateDebris", "CreateDecoupleMissile",
    "CreateDecoupleShip", "DetailSwitch",
    // the sector pass's collision warning and landing, the cockpit's display
    "CollisionWarn", "CanLand", "NotifyLaserLow", "NotifyIntoLaserRange", "NotifyOutofLaserRange",
    // the end of the music the story plays
    "MovieNotify",
    // the take's start and the cut-scene step
    "CutEvent",
    // an expression that adds texts, which the script adds
    "__scriptOpAddString",
};
// The "CutEvent"s by their raiser: the take's start (through the walk over the notes at the
// start of its range) and the cut-scene step's walk over a played path's notes.
const std::vector<std::pair<std::string, std::string>> kCutEventRaisers = {
    {"take start", "NodeStartPathJob (SA_StartTake), InstPathFindEvent"},
    {"beacon lit", "StepPlayedPath (PerformNotes)"},
};
// The body viewer's input events, raised on its sub-mode instead of the frame's input step.
const std::vector<std::string> kViewerReached = {"Input", "InputMouseDelta", "MouseInput"};
// A saved game's start, and a story that answers the save's end without "SaveFinished2".
const std::vector<std::string> kRestartReached = {"Restart", "SaveFinished"};
// Raisers of the event table the run does not reach yet: printed, so that the gap shows.
const std::vector<std::string> kNotYetReached = {};
// Holders the world does not make live yet: printed as a gap; any other unset holder fails.
// The world shows no lens flare yet (no flare source with a flare type in a camera's view), so no
// camera node has sprites. It opens no device, so no body's meshes are made and no instance holds
// a use of them.
const std::vector<std::string> kNotYetLive = {"render/records/camera_records.h::CameraNode::sprites",
                                              "render/records/instance_records.h::InstanceRecord::meshBody"};
// Fields the reference check lists that never hold a record across a frame or an event, so no
// free can reach them while they hold one: no holder entry is asked of them.
const std::vector<std::pair<std::string, std::string>> kNeverHeld = {
    {"frontend/hud/galaxy_map.cpp::MapTables::second", "nothing makes a sector's second model: only cleared and freed"},
    {"universe/sector_pass.cpp::ScreenEntry::screen", "one sector pass's screen work lists, made and freed within it"},
};

// Every field and variable of the sources that holds checked references, as the reference check
// names them; empty with an error when the check cannot be run.
std::vector<std::string> CheckedFields(std::string* error) {
  const std::string command = std::string("'") + KORVANE_PYTHON + "' '" + KORVANE_SOURCE_DIR +
                              "/tools/ci/record_links.py' --checked '" + KORVANE_SOURCE_DIR + "/src'";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<std::string> fields;
  if (!pipe) {
    *error = "cannot run " + command;
    return fields;
  }
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  if (pclose(pipe) != 0) *error = command + " failed";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) fields.push_back(line);
  return fields;
}

RunPlan ViewerPlan() {
  RunPlan plan;
  plan.viewer = true;
  return plan;
}

RunPlan RestartPlan() {
  RunPlan plan;
  plan.restart = true;
  return plan;
}

std::string Describe(const RunResult& r) {
  std::string text;
  for (const auto& [name, times] : r.reached) {
    const int32_t n = event_frees::EventNumber(name);
    text += "  " + name + " x" + std::to_string(times) + " (" + (n >= 0 ? Events()[size_t(n)].raiser : "?") + ")\n";
  }
  return text;
}

std::set<std::string> Names(const RunResult& r) {
  std::set<std::string> names;
  for (const auto& [name, times] : r.reached) names.insert(name);
  return names;
}

TEST(EventFrees, TheRunReachesEveryListedRaiser) {
  struct Case {
    const char* what;
    RunPlan plan;
    const std::vector<std::string>* reached;
  };
  const Case kCases[] = {{"the game", RunPlan{}, &kReached},
                         {"the body viewer", ViewerPlan(), &kViewerReached},
                         {"the saved game", RestartPlan(), &kRestartReached}};
  std::set<std::string> all;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const RunResult r = PlayRun(c.plan);
    ASSERT_EQ(r.error, "");
    std::printf("events reached in %s, with their raisers:\n%s", c.what, Describe(r).c_str());
    const std::set<std::string> reached = Names(r);
    all.insert(reached.begin(), reached.end());
    for (const std::string& name : *c.reached) EXPECT_TRUE(reached.count(name)) << name << " was not raised";
    if (c.reached == &kReached) {
      for (const auto& [text, raiser] : kCutEventRaisers) {
        EXPECT_NE(std::find(r.cutTexts.begin(), r.cutTexts.end(), text), r.cutTexts.end())
            << "no \"CutEvent\" through " << raiser;
        std::printf("  CutEvent \"%s\" through %s\n", text.c_str(), raiser.c_str());
      }
    }
  }
  for (const std::string& name : kNotYetReached)
    std::printf("%s: %s\n", name.c_str(), all.count(name) ? "reached (list it above)" : "not reached by this game");
}

// The sanitizer's verdict in a few words: its kind and the first frames of the fault's stack
// that lie in the engine (the handler's and the frees' own frames sit deeper).
std::string Finding(const std::string& errors) {
  std::string kind, frames;
  size_t at = errors.find("ERROR: AddressSanitizer: ");
  if (at == std::string::npos) at = errors.find("runtime error: ");
  if (at != std::string::npos) {
    kind = errors.substr(at, errors.find('\n', at) - at);
    kind = kind.substr(0, kind.find(" on address"));
    kind = kind.substr(0, kind.find(" (pc "));
  }
  int shown = 0;
  for (size_t line = errors.find("    #", at == std::string::npos ? 0 : at); line != std::string::npos && shown < 4;
       line = errors.find("    #", line + 1)) {
    const size_t in = errors.find(" in ", line);
    const size_t end = errors.find('\n', line);
    if (in == std::string::npos || in > end) continue;
    // The function's name without its namespace of the file and its parameters.
    std::string frame = errors.substr(in + 4, end - in - 4);
    for (size_t anonymous; (anonymous = frame.find("(anonymous namespace)::")) != std::string::npos;)
      frame.erase(anonymous, 23);
    frame = frame.substr(0, frame.find_first_of("( "));
    if (frame.rfind("__", 0) == 0 || frame.find("asan") != std::string::npos) continue;
    frames += (shown++ ? " < " : "") + frame;
  }
  return (kind.empty() ? std::string("exit without a report") : kind) + (frames.empty() ? "" : ": " + frames);
}

// The HUD's scanner pass asks the carrier's script for its range and raises "SetKnown" and
// "__requestDockPort" while it walks the sector: a handler that frees the player's ship (the
// cockpit's carrier) ends the pass instead of leaving it on a cockpit that carries nothing.
TEST(EventFrees, TheScannerPassEndsWhenItsEventFreesTheCarrier) {
  for (const char* name : {"GetScannerRange", "SetKnown", "__requestDockPort"}) {
    SCOPED_TRACE(name);
    RunPlan plan;
    plan.frees.push_back({event_frees::EventNumber(name), 0, Free::kFreeObject, 1, ""});
    const ChildOutcome outcome = RunInChild(
        [plan] {
          const RunResult r = PlayRun(plan);
          if (!r.error.empty() || r.freed.size() != 1) std::_Exit(3);
        },
        120);
    EXPECT_TRUE(outcome.Clean()) << Finding(outcome.errors);
  }
}

// A handler of a "CutEvent" frees the cut whose note it answers and loads the cut again under
// the same id, whose file now holds other notes; the walk that raised the event (the cut-scene
// step's walk over a path's notes, or the take start's walk over the notes at its start) must
// stop at the old cut and never raise the new cut's notes as the old one's. Without a
// sanitizer the new cut may well get the old one's memory back, so the check is what the walk
// raises.
TEST(EventFrees, ACutLoadedAgainUnderItsIdIsNotTakenForTheOldOne) {
  struct Case {
    const char* walk;
    const char* text;
    uint8_t target;  // the cut: 0 the beacon's note cut, 2 the take's cut
  };
  const Case kCases[] = {{"the cut-scene step's note walk", "beacon lit", 0},
                         {"the take start's walk", "take start", 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.walk);
    RunPlan plan;
    plan.frees.push_back({event_frees::EventNumber("CutEvent"), 0, Free::kReloadCut, c.target, c.text});
    const ChildOutcome outcome = RunInChild(
        [plan] {
          const RunResult r = PlayRun(plan);
          if (!r.error.empty() || r.freed.size() != 1) std::_Exit(3);
          for (const std::string& fault : r.faults) std::fprintf(stderr, "@fault %s\n", fault.c_str());
          std::_Exit(r.faults.empty() ? 0 : 4);
        },
        120);
    EXPECT_TRUE(outcome.Clean()) << (outcome.status == 4 ? outcome.errors : Finding(outcome.errors));
  }
}

// The matrix's share this process plays: KORVANE_EVENT_FREES_SHARD=i/n (each shard a test of its
// own); without it the matrix is left to the shards.
bool Shard(uint32_t* shard, uint32_t* shards) {
  const char* text = std::getenv("KORVANE_EVENT_FREES_SHARD");
  unsigned i = 0, n = 0;
  if (!text || std::sscanf(text, "%u/%u", &i, &n) != 2 || n == 0 || i >= n) return false;
  *shard = i;
  *shards = n;
  return true;
}

// The raises of each event the game's start branches at: the first, the next, and one well into
// the run (a walk's later record, a later frame's step).
const std::vector<uint32_t> kRaises = {1, 2, 5};

// The frame whose drive starts with every free of every record: the take, the effects, the map,
// the missile, the tractor beam and the cockpit are all going then.
constexpr uint32_t kBranchFrame = 12;

// The starts the matrix branches from: the game (at every event and between frames), the body
// viewer and a saved game at their own events: those raised before their first frame (the
// viewer's start-up, the save's load and "Restart") and those they raise through raisers of their
// own (the viewer's input, the end of a save without "SaveFinished2"). Their other events come
// from the very raisers the game's branches already free at, each over every live record.
std::vector<event_frees::MatrixPlan> MatrixStarts(uint32_t shard, uint32_t shards) {
  event_frees::MatrixPlan game;
  game.atFrames = {kBranchFrame};
  // The game writes its saves through the game's own writer, and each branch reads its saves
  // back through the game's reader.
  game.base.realSaves = true;
  game.raises = kRaises;
  event_frees::MatrixPlan viewer;
  viewer.base = ViewerPlan();
  viewer.label = " (body viewer)";
  viewer.everyEventUpToFrame = 0;
  viewer.ownEvents = kViewerReached;
  event_frees::MatrixPlan restart;
  restart.base = RestartPlan();
  restart.label = " (saved game)";
  restart.everyEventUpToFrame = 0;
  restart.ownEvents = kRestartReached;
  std::vector<event_frees::MatrixPlan> starts = {game, viewer, restart};
  // KORVANE_EVENT_FREES_PICKS=n plays at most n records of a kind at a place (spread over the live
  // ones); unset, every record.
  const char* picks = std::getenv("KORVANE_EVENT_FREES_PICKS");
  // KORVANE_EVENT_FREES_OBSERVE=0 leaves the observer and the saves out of the branches.
  const char* observe = std::getenv("KORVANE_EVENT_FREES_OBSERVE");
  for (auto& start : starts) {
    start.observe = !observe || std::strcmp(observe, "0") != 0;
    start.base.realSaves = start.base.realSaves && start.observe;
    start.shard = shard;
    start.shards = shards;
    if (picks) start.picks = static_cast<uint32_t>(std::strtoul(picks, nullptr, 10));
  }
  return starts;
}

// The places each start lists that its run did not branch at: the first raise of every event it
// lists (a "CutEvent" by each raiser's note text), and the frames it branches at. A place that is
// not reached makes no branch at all, so it must fail rather than pass unseen.
std::vector<std::string> MissingPlaces(size_t start, const std::vector<std::string>& places) {
  std::vector<std::string> wanted;
  const std::vector<std::string>* events = start == 0 ? &kReached : start == 1 ? &kViewerReached : &kRestartReached;
  const std::string label = start == 0 ? "" : start == 1 ? " (body viewer)" : " (saved game)";
  for (const std::string& name : *events) {
    if (name == "CutEvent") continue;
    wanted.push_back(name + label);
  }
  if (start == 0) {
    for (const auto& [text, raiser] : kCutEventRaisers) wanted.push_back("CutEvent \"" + text + "\"");
    wanted.push_back("between frames, frame " + std::to_string(kBranchFrame));
  }
  std::vector<std::string> missing;
  for (const std::string& place : wanted)
    if (std::find(places.begin(), places.end(), place) == places.end()) missing.push_back(place);
  return missing;
}

// What a branch found, in a line: nothing for a clean child.
std::string BranchFinding(const event_frees::BranchOutcome& o) {
  if (o.status == 0) return "";
  if (o.status == 128 + SIGALRM) return "did not end";
  if (o.status == 4) {
    std::string faults;
    std::istringstream lines(o.errors);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("@fault ", 0) == 0) faults += (faults.empty() ? "" : "; ") + line.substr(7);
    return faults;
  }
  return Finding(o.errors);
}

// Every event the game raises, by its raiser (its first, second and fifth raise), and a frame's
// start: at each, every free of the records of its kind that live then (the calling task and the
// calling object, the raiser's own records and the engine's among them), each in a child forked
// from the run at that moment. A raiser or a frame step that uses what the free freed ends its
// child with a sanitizer report; one that takes a new record for the old one, or leaves a task
// waiting on a record that went, reports it. So does a search that answers what the free freed
// right after it, one whose answer the end-of-stretch pass changes, and a save (written right
// after the free, and at the save step after it, through the game's writer) that the game's reader
// refuses or that answers otherwise once read back. The findings are printed with the matrix's
// size, a line a branch; the check passes when every branch ended clean and every place it lists
// was reached.
TEST(EventFrees, NoRaiserUsesWhatItsEventFreed) {
  uint32_t shard = 0, shards = 1;
  if (!Shard(&shard, &shards)) GTEST_SKIP() << "the matrix runs in its shards (KORVANE_EVENT_FREES_SHARD=i/n)";
  std::set<std::string> used;
  std::map<std::string, std::set<std::string>> frees;  // place -> the frees made there
  uint32_t total = 0, made = 0;
  int found = 0;
  std::string findings;
  const std::vector<event_frees::MatrixPlan> starts = MatrixStarts(shard, shards);
  for (size_t s = 0; s < starts.size(); ++s) {
    const event_frees::MatrixPlan& start = starts[s];
    const event_frees::MatrixResult m = event_frees::PlayMatrix(start);
    ASSERT_EQ(m.base.error, "");
    EXPECT_TRUE(m.base.faults.empty()) << m.base.faults.front();
    for (const std::string& place : MissingPlaces(s, m.places)) ADD_FAILURE() << "the matrix never branched at " << place;
    total += m.total;
    for (const event_frees::BranchOutcome& o : m.branches) {
      ++made;
      std::istringstream lines(o.errors);
      for (std::string line; std::getline(lines, line);)
        if (line.rfind("@native ", 0) == 0) used.insert(line.substr(8));
      const std::string finding = BranchFinding(o);
      if (finding.empty()) continue;
      ++found;
      findings += "  " + o.branch.where + ", freeing " + event_frees::FreeName(o.branch.what) +
                  (o.branch.record.empty() ? "" : " on " + o.branch.record) + " (" + std::to_string(o.branch.pick + 1) +
                  " of " + std::to_string(o.branch.of) + "): " + finding + "\n";
    }
  }
  std::printf("shard %u of %u: %u of the matrix's %u branches\n", shard + 1, shards, made, total);
  std::printf("natives used on a live record in this shard:");
  for (const std::string& native : used) std::printf(" [%s]", native.c_str());
  std::printf("\nfindings:\n%s", findings.c_str());
  EXPECT_EQ(found, 0) << "raisers use what their event freed";
}

// The matrix's size, its branches by place and free, and the natives it uses: the census that
// the shards share out. Every native that frees finds a live record somewhere in the matrix.
TEST(EventFrees, TheMatrixCoversEveryFreeOfEveryRecord) {
  // The run's folder lies in the system's temporary folder, whatever its name's length: here a
  // deep one, where a file name cut at a fixed length would lose the cut files without a word.
  TempDir deep;
  const std::string folder = deep.File(std::string(120, 'd') + "/" + std::string(60, 'e'));
  std::filesystem::create_directories(folder);
  ScopedEnv temporary("TMPDIR", folder.c_str());
  uint32_t total = 0;
  const std::vector<event_frees::MatrixPlan> starts = MatrixStarts(0, 0);
  for (size_t s = 0; s < starts.size(); ++s) {
    // No shard plays a branch: only the places and the live records are counted.
    const event_frees::MatrixResult m = event_frees::PlayMatrix(starts[s]);
    ASSERT_EQ(m.base.error, "");
    total += m.total;
    for (const std::string& place : MissingPlaces(s, m.places)) ADD_FAILURE() << "the matrix never branched at " << place;
    std::printf("%zu places in start %zu\n", m.places.size(), s + 1);
  }
  std::printf("the matrix: %u branches over %zu events and %zu frees\n", total, Events().size(), Frees().size() - 1);
  EXPECT_GT(total, 0u);
}

// Every holder the reference check lists is set at some frame of the game's run: a free can only
// show a raiser's or a frame step's use of a holder the world makes live. The check's list is read
// from the sources, so a new checked field needs its holder entry (named after the field, maybe
// with a note in brackets) before it passes.
TEST(EventFrees, TheWorldMakesEveryHolderLive) {
  std::string error;
  const std::vector<std::string> fields = CheckedFields(&error);
  ASSERT_EQ(error, "");
  ASSERT_FALSE(fields.empty());
  const RunResult r = PlayRun(RunPlan{});
  ASSERT_EQ(r.error, "");
  for (const std::string& field : fields) {
    const bool never = std::any_of(kNeverHeld.begin(), kNeverHeld.end(), [&](const auto& n) { return n.first == field; });
    const bool entry = std::any_of(r.holders.begin(), r.holders.end(), [&](const auto& h) {
      return h.first == field || h.first.rfind(field + " (", 0) == 0;
    });
    if (never && entry) ADD_FAILURE() << field << " has a holder entry: take it off kNeverHeld";
    if (!never && !entry) ADD_FAILURE() << field << " holds checked references but the world has no holder entry for it";
  }
  for (const auto& [field, reason] : kNeverHeld)
    if (std::find(fields.begin(), fields.end(), field) == fields.end())
      ADD_FAILURE() << field << " is on kNeverHeld but the reference check lists no such field";
  for (const std::string& fault : r.faults) ADD_FAILURE() << fault;
  // Some holders only a save's reader sets: the same game saved and loaded again through the
  // game's own writer and reader, in a child (the real saves rebind the save sections), names
  // those its load set.
  const ChildOutcome reload = RunInChild(
      [] {
        RunPlan plan;
        plan.realSaves = true;
        plan.loadAt = 16;
        plan.frames = 20;
        const RunResult loaded = PlayRun(plan);
        for (const std::string& holder : loaded.liveAfterLoad) std::fprintf(stderr, "@live %s\n", holder.c_str());
        std::fflush(nullptr);
        std::_Exit(loaded.error.empty() && loaded.loaded ? 0 : 3);
      },
      600);
  EXPECT_TRUE(reload.Clean()) << reload.errors;
  std::set<std::string> liveAfterLoad;
  std::istringstream reloadLines(reload.errors);
  for (std::string line; std::getline(reloadLines, line);)
    if (line.rfind("@live ", 0) == 0) liveAfterLoad.insert(line.substr(6));
  std::printf("holders:\n");
  for (auto [name, set] : r.holders) {
    set = set || liveAfterLoad.count(name) > 0;
    const bool gap = std::find(kNotYetLive.begin(), kNotYetLive.end(), name) != kNotYetLive.end();
    std::printf("  %s: %s\n", name.c_str(), set ? "set" : gap ? "unset (not yet made live)" : "UNSET");
    if (!set && !gap) ADD_FAILURE() << name << " is never set in the world";
    if (set && gap) ADD_FAILURE() << name << " is set now: take it off kNotYetLive";
  }
}
}  // namespace
