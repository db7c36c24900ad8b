// Every script event the game raises, reached through the engine function that raises it in the
// running game, with a story whose handlers free, by schedule, any record a script can free,
// through every native that frees: objects, takes, cuts, instances, jobs, scenes, cameras,
// lights, cockpits, effects, bodies, music and samples, each picked among the live records of its
// kind (the cockpit's cameras and scene, the effect's instance, the take's actor and camera, the
// map's layout cut, the music playing among them). A raiser that goes on using such a record after its event shows as a
// sanitizer report in the child that played the run; one that takes a cut loaded again under
// the same id for the old one shows by the notes it raises, with or without a sanitizer. The same
// frees are made between frames too, one a frame, while the game goes on. Handlers also change
// the records a raiser goes on with, without freeing them (another path or cut played on an
// instance, an object moved out of its list and back or into another, a target, gun place, carrier
// or turret view replaced). The matrix branches at every raise site the code declares (the raise
// sites' check lists them), and one it never branches at fails the check, as does an event raised
// beside the raising layer. The lists of raisers reached and natives used are printed, and a raiser
// or a native that stops being reached fails the check.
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
// Raise sites of the code that no start of the matrix reaches yet, each with the reason: printed
// as a gap; any other site the matrix never branched at fails.
const std::vector<std::pair<std::string, std::string>> kNotYetReached = {
    {"start-up, launcher: _Init",
     "the launcher's start-up raises it from the game's main before any game or record is made; the world starts its "
     "game at its location, whose start-up raises \"_Init\" too"},
};
// Holders the world does not make live yet: printed as a gap; any other unset holder fails.
// The world shows no lens flare yet (no flare source with a flare type in a camera's view), so no
// camera node has sprites.
const std::vector<std::string> kNotYetLive = {"render/records/camera_records.h::CameraNode::sprites"};
// Fields the reference check lists that never hold a record across a frame or an event, so no
// free can reach them while they hold one: no holder entry is asked of them.
const std::vector<std::pair<std::string, std::string>> kNeverHeld = {
    {"frontend/hud/galaxy_map.cpp::MapTables::second", "nothing makes a sector's second model: only cleared and freed"},
    {"universe/sector_pass.cpp::ScreenEntry::screen", "one sector pass's screen work lists, made and freed within it"},
};

// The lines a tool of tools/ci prints for the sources, run through the project's Python; empty
// with an error when it cannot be run.
std::vector<std::string> ToolLines(const char* tool, const char* option, std::string* error) {
  const std::string command = std::string("'") + KORVANE_PYTHON + "' '" + KORVANE_SOURCE_DIR + "/tools/ci/" + tool +
                              "' " + option + " '" + KORVANE_SOURCE_DIR + "/src'";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<std::string> lines;
  if (!pipe) {
    *error = "cannot run " + command;
    return lines;
  }
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  if (pclose(pipe) != 0) *error = command + " failed";
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Every field and variable of the sources that holds checked references, as the reference check
// names them.
std::vector<std::string> CheckedFields(std::string* error) { return ToolLines("record_links.py", "--checked", error); }

// Every raise site of the raising layer in the sources, by its text, with where it is declared
// ("file:line"): the matrix's census of the places it must branch at.
std::map<std::string, std::string> RaiseSites(std::string* error) {
  std::map<std::string, std::string> sites;
  for (const std::string& line : ToolLines("raise_sites.py", "--list", error)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      *error = "raise_sites.py --list printed a line without a place: " + line;
      continue;
    }
    // text, what the raiser reads again after the raise, place
    if (!sites.emplace(line.substr(0, tab), line.substr(line.rfind('\t') + 1)).second)
      *error = "two raise sites have the text \"" + line.substr(0, tab) + "\"";
  }
  return sites;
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
    // Every event comes through a raise of the raising layer, where the matrix branches.
    for (const std::string& name : r.outsideLayer)
      ADD_FAILURE() << "\"" << name << "\" was raised beside the raising layer";
    if (c.reached == &kReached) {
      for (const auto& [text, raiser] : kCutEventRaisers) {
        EXPECT_NE(std::find(r.cutTexts.begin(), r.cutTexts.end(), text), r.cutTexts.end())
            << "no \"CutEvent\" through " << raiser;
        std::printf("  CutEvent \"%s\" through %s\n", text.c_str(), raiser.c_str());
      }
    }
  }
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

// A handler of the beacon's "CutEvent" (a frame of its cut, or one of its notes) plays another path
// of another cut, another path of the beacon's own cut, or its path again from the start, on the
// beacon itself: the cut-scene step that raised it must not go on with the job it began with (its
// path's notes, its placement by that path) on the new one, whose path number the old cut may not
// have; the new job is stepped from the next frame on.
TEST(EventFrees, AJobChangedByItsOwnCutEventEndsTheStepOfTheOldJob) {
  struct Case {
    const char* text;  // the "CutEvent" whose first raise changes the job
    Free change;
  };
  const Case kCases[] = {{"frame", Free::kJobOtherCut},     {"frame", Free::kJobOtherPath},
                         {"frame", Free::kJobStartAgain},   {"beacon lit", Free::kJobOtherCut},
                         {"beacon lit", Free::kJobOtherPath}, {"beacon lit", Free::kJobStartAgain}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + ": " + event_frees::FreeName(c.change));
    RunPlan plan;
    // Target 2 of the instances: the beacon, which plays the note cut.
    plan.frees.push_back({event_frees::EventNumber("CutEvent"), 0, c.change, 2, c.text});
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

// The raises of each site the game's start branches at: the first, the next, and one well into
// the run (a walk's later record, a later frame's step).
const std::vector<uint32_t> kRaises = {1, 2, 5};

// The frame whose drive starts with every free of every record: the take, the effects, the map,
// the missile, the tractor beam and the cockpit are all going then.
constexpr uint32_t kBranchFrame = 12;

// The starts the matrix branches from: the game (at every raise site and between frames), the
// body viewer and a saved game at the sites they raise before their first frame (the viewer's
// start-up, the save's load and "Restart") and at the sites the starts before them never raised
// (the viewer's input, the end of a save without "SaveFinished2"). Their other raises come from the
// very sites the game's branches already free at, each over every live record. A start's sites to
// leave out are known once the starts before it played, so each start is made when its turn comes.
event_frees::MatrixPlan MatrixStart(size_t start, uint32_t shard, uint32_t shards, const std::set<std::string>& before) {
  event_frees::MatrixPlan plan;
  if (start == 0) {
    plan.atFrames = {kBranchFrame};
    // The game writes its saves through the game's own writer, and each branch reads its saves
    // back through the game's reader.
    plan.base.realSaves = true;
    plan.raises = kRaises;
  } else {
    plan.base = start == 1 ? ViewerPlan() : RestartPlan();
    plan.label = start == 1 ? " (body viewer)" : " (saved game)";
    plan.everySiteUpToFrame = 0;
    plan.skipSites = before;
  }
  // KORVANE_EVENT_FREES_PICKS=n plays at most n records of a kind at a place (spread over the live
  // ones) besides the raiser's own; unset, every record.
  const char* picks = std::getenv("KORVANE_EVENT_FREES_PICKS");
  // KORVANE_EVENT_FREES_OBSERVE=0 leaves the observer and the saves out of the branches.
  const char* observe = std::getenv("KORVANE_EVENT_FREES_OBSERVE");
  plan.observe = !observe || std::strcmp(observe, "0") != 0;
  plan.base.realSaves = plan.base.realSaves && plan.observe;
  plan.shard = shard;
  plan.shards = shards;
  if (picks) plan.picks = static_cast<uint32_t>(std::strtoul(picks, nullptr, 10));
  return plan;
}
constexpr size_t kStarts = 3;

// The census of the matrix's places, over all its starts: every raise site the code declares was
// branched at (or is a gap with its reason), every site the run raised at is one the code
// declares, and the game branched between frames. A site that is never branched at makes no
// branch at all, so it must fail rather than pass unseen. Each line a failure; gaps are printed.
std::vector<std::string> CensusFailures(const std::vector<event_frees::MatrixResult>& results) {
  std::vector<std::string> failures;
  std::string error;
  const std::map<std::string, std::string> sites = RaiseSites(&error);
  if (!error.empty()) failures.push_back(error);
  if (sites.empty()) failures.push_back("the census lists no raise site");
  std::set<std::string> branched, raised;
  for (const event_frees::MatrixResult& m : results) {
    branched.insert(m.branchedSites.begin(), m.branchedSites.end());
    for (const auto& [site, times] : m.sites) raised.insert(site);
    for (const std::string& site : m.unknownHeld)
      failures.push_back("a raise at \"" + site + "\" names a record of its raiser's of no kind the frees know");
  }
  for (const auto& entry : sites) {
    const std::string& site = entry.first;
    const std::string& where = entry.second;
    const auto gap = std::find_if(kNotYetReached.begin(), kNotYetReached.end(),
                                  [&](const auto& g) { return g.first == site; });
    if (gap != kNotYetReached.end()) {
      if (branched.count(site)) failures.push_back("\"" + site + "\" is branched at now: take it off kNotYetReached");
      else std::printf("gap: the matrix does not reach \"%s\" (%s): %s\n", site.c_str(), where.c_str(), gap->second.c_str());
      continue;
    }
    if (!branched.count(site)) failures.push_back("the matrix never branched at \"" + site + "\" (" + where + ")");
  }
  for (const auto& [site, reason] : kNotYetReached)
    if (!sites.count(site)) failures.push_back("\"" + site + "\" is on kNotYetReached but the code declares no such site");
  for (const std::string& site : raised)
    if (!sites.count(site)) failures.push_back("the run raised at \"" + site + "\", which the census does not list");
  // Every raiser the game's run reaches raises its event at a place of the matrix.
  std::map<std::string, std::set<std::string>> eventSites;
  for (const event_frees::MatrixResult& m : results)
    for (const auto& [event, at] : m.eventSites) eventSites[event].insert(at.begin(), at.end());
  for (const std::string& event : kReached) {
    const auto at = eventSites.find(event);
    const bool here = at != eventSites.end() && std::any_of(at->second.begin(), at->second.end(),
                                                            [&](const std::string& site) { return branched.count(site) > 0; });
    if (!here) failures.push_back("the matrix never branches where \"" + event + "\" is raised");
  }
  const std::string between = "between frames, frame " + std::to_string(kBranchFrame);
  if (results.empty() || std::find(results[0].places.begin(), results[0].places.end(), between) == results[0].places.end())
    failures.push_back("the matrix never branched " + between);
  return failures;
}

// The matrix's starts played in turn in this process (this shard's branches of each).
std::vector<event_frees::MatrixResult> PlayStarts(uint32_t shard, uint32_t shards) {
  std::vector<event_frees::MatrixResult> results;
  std::set<std::string> before;
  for (size_t s = 0; s < kStarts; ++s) {
    const event_frees::MatrixPlan plan = MatrixStart(s, shard, shards, before);
    results.push_back(event_frees::PlayMatrix(plan));
    before.insert(results.back().branchedSites.begin(), results.back().branchedSites.end());
  }
  return results;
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

// Every raise site of the code, at its first, second and fifth raise, and a frame's start: at
// each, every free of the records of its kind that live then (the raiser's own records always,
// the calling task and the calling object and the engine's records among them, and frees that
// move the freed record's successor into another list), and the changes of the raiser's own records
// (one each with picks), and at a raise from inside a walk over a list a member the walk has not
// reached moved out of its list and back and one of a list the walk's pass walks later moved into
// the walk's, each in a child forked from the run at that moment, made just after the handler
// returned. A raiser or a frame step that uses what the free freed, or what it read from a
// record before the change, ends its child with a sanitizer report or a crash; one that takes a new
// record for the old one, or leaves a task waiting on a record that went, reports it. So does a
// search that answers what the free freed right after it, one whose answer the end-of-stretch pass
// changes, an event the story hears that names what the free took away, a walk of the universe
// step that leaves a sector out, an object update or cut step that steps a member twice in a frame
// or leaves out one it reached (one moved into its list before it got there among them), and a
// save (written right after the free or change, and at the save step after it, through the game's
// writer) that the game's reader refuses or that answers otherwise once read back.
// The findings are printed with the matrix's size, a line a branch; the check passes when every
// branch ended clean and the census of the places holds.
TEST(EventFrees, NoRaiserUsesWhatItsEventFreed) {
  uint32_t shard = 0, shards = 1;
  if (!Shard(&shard, &shards)) GTEST_SKIP() << "the matrix runs in its shards (KORVANE_EVENT_FREES_SHARD=i/n)";
  std::set<std::string> used;
  uint32_t total = 0, made = 0;
  int found = 0;
  std::string findings;
  const std::vector<event_frees::MatrixResult> results = PlayStarts(shard, shards);
  for (const event_frees::MatrixResult& m : results) {
    ASSERT_EQ(m.base.error, "");
    EXPECT_TRUE(m.base.faults.empty()) << m.base.faults.front();
    total += m.total;
    for (const event_frees::BranchOutcome& o : m.branches) {
      ++made;
      std::istringstream lines(o.errors);
      for (std::string line; std::getline(lines, line);)
        if (line.rfind("@native ", 0) == 0) used.insert(line.substr(8));
      const std::string finding = BranchFinding(o);
      if (finding.empty()) continue;
      ++found;
      const bool change = event_frees::Frees()[static_cast<size_t>(o.branch.what)].change;
      findings += "  " + o.branch.where + (change ? ", " : ", freeing ") + event_frees::FreeName(o.branch.what) +
                  (o.branch.record.empty() ? "" : " on " + o.branch.record) + " (" + std::to_string(o.branch.pick + 1) +
                  " of " + std::to_string(o.branch.of) + "): " + finding + "\n";
    }
  }
  for (const std::string& failure : CensusFailures(results)) ADD_FAILURE() << failure;
  std::printf("shard %u of %u: %u of the matrix's %u branches\n", shard + 1, shards, made, total);
  std::printf("natives used on a live record in this shard:");
  for (const std::string& native : used) std::printf(" [%s]", native.c_str());
  std::printf("\nfindings:\n%s", findings.c_str());
  EXPECT_EQ(found, 0) << "raisers use what their event freed";
}

// The matrix's size, its places by start and the raise sites they cover, and each change made at
// some place (on a record a raiser goes on with, where it applies): the census that the shards
// share out.
TEST(EventFrees, TheMatrixCoversEveryFreeOfEveryRecord) {
  // The run's folder lies in the system's temporary folder, whatever its name's length: here a
  // deep one, where a file name cut at a fixed length would lose the cut files without a word.
  TempDir deep;
  const std::string folder = deep.File(std::string(120, 'd') + "/" + std::string(60, 'e'));
  std::filesystem::create_directories(folder);
  ScopedEnv temporary("TMPDIR", folder.c_str());
  uint32_t total = 0;
  // No shard plays a branch: only the places and the live records are counted.
  const std::vector<event_frees::MatrixResult> results = PlayStarts(0, 0);
  for (size_t s = 0; s < results.size(); ++s) {
    ASSERT_EQ(results[s].base.error, "");
    total += results[s].total;
    std::printf("%zu places at %zu raise sites in start %zu\n", results[s].places.size(),
                results[s].branchedSites.size(), s + 1);
  }
  for (const std::string& failure : CensusFailures(results)) ADD_FAILURE() << failure;
  // Each change is made somewhere: on a record some raiser goes on with, where it applies.
  std::map<Free, uint32_t> changes;
  for (const event_frees::MatrixResult& m : results)
    for (const auto& [what, count] : m.changes) changes[what] += count;
  uint32_t changeBranches = 0, changeRows = 0;
  std::string byChange;
  for (const event_frees::FreeRow& row : Frees()) {
    if (!row.change) continue;
    ++changeRows;
    changeBranches += changes[row.what];
    byChange += std::string("\n  ") + std::to_string(changes[row.what]) + ": " + event_frees::FreeName(row.what);
    EXPECT_GT(changes[row.what], 0u) << "no branch makes the change: " << event_frees::FreeName(row.what);
  }
  std::printf("the matrix: %u branches over %zu frees and %u changes, %u of them changes:%s\n", total,
              Frees().size() - 1 - changeRows, changeRows, changeBranches, byChange.c_str());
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
