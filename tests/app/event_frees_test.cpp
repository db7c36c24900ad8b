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
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/event_frees_world.h"
#include "support/temp_dir.h"
#include "support/time_limited_child.h"

namespace {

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

// One run of the matrix: its plan and what it found.
struct Job {
  RunPlan plan;
  std::string what;
  std::string finding;
};

std::string Text(const std::string& raiser, const std::string& free) { return raiser + ", freeing " + free; }

// A free and the record it picks.
std::string Freeing(Free what, uint8_t target) {
  const std::string record = event_frees::TargetName(Frees()[static_cast<size_t>(what)].kind, target);
  return std::string(event_frees::FreeName(what)) + (record.empty() ? "" : " on " + record);
}

// The jobs: every raiser with a free of every kind once (the natives of a kind taken in turn,
// the record picked in turn among the kind's), the frees of a cut loaded again and a take started
// again inside the walks over their notes, and every free between frames on every held record.
std::vector<Job> MatrixJobs(const RunResult& game) {
  // The kinds in groups of records the raisers hold alike, a group's natives taken in turn: the
  // objects; the takes, the engine's takes and the jobs; the cuts; the instances and lights; the
  // scenes and cameras; the cockpit and the sector's effects and background; the bodies and the
  // map; the music and the samples. Each raiser meets each group once.
  auto group = [](Kind kind) {
    switch (kind) {
      case Kind::kTake:
      case Kind::kEngineTake:
      case Kind::kJob: return 1;
      case Kind::kCut: return 2;
      case Kind::kInstance:
      case Kind::kLight: return 3;
      case Kind::kScene:
      case Kind::kCamera: return 4;
      case Kind::kCockpit:
      case Kind::kSector: return 5;
      case Kind::kNone: return 6;
      case Kind::kMusic:
      case Kind::kSample: return 7;
      default: return 0;
    }
  };
  std::map<int, std::vector<Free>> byKind;
  for (const auto& row : Frees())
    if (row.what != Free::kNothing) byKind[group(row.kind)].push_back(row.what);
  struct Raiser {
    int32_t event;
    std::string text;  // a "CutEvent"'s note text
    RunPlan base;
    std::string name;
  };
  std::vector<Raiser> raisers;
  for (const auto& [name, times] : game.reached) {
    if (name == "CutEvent") continue;
    raisers.push_back({event_frees::EventNumber(name), "", RunPlan{}, name});
  }
  for (const auto& [text, raiser] : kCutEventRaisers)
    raisers.push_back({event_frees::EventNumber("CutEvent"), text, RunPlan{}, "CutEvent \"" + text + "\""});
  for (const std::string& name : kViewerReached)
    raisers.push_back({event_frees::EventNumber(name), "", ViewerPlan(), name + " (body viewer)"});
  for (const std::string& name : kRestartReached)
    raisers.push_back({event_frees::EventNumber(name), "", RestartPlan(), name + " (saved game)"});

  std::vector<Job> jobs;
  for (size_t r = 0; r < raisers.size(); ++r) {
    const Raiser& raiser = raisers[r];
    for (const auto& [kind, frees] : byKind) {
      const Free what = frees[r % frees.size()];
      // The preferred records first (the named object, the cockpit's cameras ...), then others.
      const auto target = static_cast<uint8_t>((r / frees.size()) % 6);
      Job job{raiser.base, Text(raiser.name, Freeing(what, target)), ""};
      job.plan.frees.push_back({raiser.event, 0, what, target, raiser.text});
      jobs.push_back(job);
    }
  }
  // The same id at once: inside the walks over the notes, and at the take's start.
  const int32_t cutEvent = event_frees::EventNumber("CutEvent");
  for (const auto& [what, target, text] : std::vector<std::tuple<Free, uint8_t, std::string>>{
           {Free::kReloadCut, 0, "beacon lit"}, {Free::kReloadCut, 2, "take start"},
           {Free::kRestartTake, 0, "take start"}, {Free::kStartOtherCut, 0, "take start"},
           {Free::kRestartTake, 0, "beacon lit"}, {Free::kReloadCut, 1, "beacon lit"}}) {
    Job job{RunPlan{}, Text("CutEvent \"" + text + "\"", Freeing(what, target)), ""};
    job.plan.frees.push_back({cutEvent, 0, what, target, text});
    jobs.push_back(job);
  }
  // Between frames: the held records one a frame in one run, and each free alone on the first
  // preferred records of its kind, once the take, the effect and the scene are going and once the
  // map is.
  {
    Job job{RunPlan{}, "between frames, the held records one a frame", ""};
    job.plan.frameFrees = event_frees::HeldRecordFrees(6);
    job.plan.frames = 6 + static_cast<uint32_t>(job.plan.frameFrees.size()) + 3;
    jobs.push_back(job);
  }
  for (const auto& row : Frees()) {
    if (row.what == Free::kNothing) continue;
    for (const auto& [frame, target] : {std::pair<uint32_t, uint8_t>{6, 0}, {12, 1}}) {
      Job job{RunPlan{}, "between frames (frame " + std::to_string(frame) + "), freeing " + Freeing(row.what, target), ""};
      job.plan.frameFrees.push_back({frame, row.what, target});
      jobs.push_back(job);
    }
  }
  return jobs;
}

// Every job in a child (four at a time): a raiser that uses what its event freed ends that child
// with a sanitizer report; one that takes a new record for the old one reports it. The table of
// findings is printed, with the natives the frees used; the check passes when every child ended
// clean, found nothing, and every native that frees was used on a live record.
TEST(EventFrees, NoRaiserUsesWhatItsEventFreed) {
  const RunResult game = PlayRun(RunPlan{});
  ASSERT_EQ(game.error, "");
  std::vector<Job> jobs = MatrixJobs(game);

  // The jobs are shared out in four runs of children, forked from this thread only. A child plays
  // its jobs one after the other, noting each on its standard error (a file of its own) before it
  // starts it, and after it the natives it used and what it found; a child a sanitizer ends leaves
  // its last job with the report, and the next child goes on after it. An alarm ends a child that
  // hangs.
  TempDir dir;
  std::map<pid_t, std::pair<size_t, int>> running;  // child -> (first job, file number)
  std::map<pid_t, size_t> ends;
  int children = 0;
  auto start = [&](size_t from, size_t end) {
    if (from >= end) return;
    const int number = children++;
    const std::string file = dir.path() + "/" + std::to_string(number) + ".txt";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
      if (std::FILE* err = std::freopen(file.c_str(), "w", stderr)) (void)err;
      for (size_t j = from; j < end; ++j) {
        std::fprintf(stderr, "@job %zu\n", j);
        std::fflush(stderr);
        alarm(60);
        RunPlan plan = jobs[j].plan;
        plan.usedNative = [](const char* natives) {
          std::fprintf(stderr, "@native %s\n", natives);
          std::fflush(stderr);
        };
        const RunResult r = PlayRun(plan);
        if (!r.error.empty()) _exit(3);
        for (const std::string& fault : r.faults) std::fprintf(stderr, "@fault %zu %s\n", j, fault.c_str());
        std::fflush(stderr);
      }
      std::fflush(nullptr);
      _exit(0);
    }
    running[pid] = {from, number};
    ends[pid] = end;
  };
  std::set<std::string> used;
  const size_t share = (jobs.size() + 3) / 4;
  for (size_t from = 0; from < jobs.size(); from += share) start(from, std::min(jobs.size(), from + share));
  while (!running.empty()) {
    int status = 0;
    const pid_t pid = wait(&status);
    auto it = running.find(pid);
    if (it == running.end()) continue;
    const auto [from, number] = it->second;
    const size_t end = ends[pid];
    running.erase(it);
    std::ifstream in(dir.path() + "/" + std::to_string(number) + ".txt");
    const std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("@native ", 0) == 0) used.insert(line.substr(8));
      if (line.rfind("@fault ", 0) == 0) {
        const size_t space = line.find(' ', 7);
        const size_t j = std::stoul(line.substr(7, space - 7));
        if (j < jobs.size() && jobs[j].finding.find(line.substr(space + 1)) == std::string::npos)
          jobs[j].finding += (jobs[j].finding.empty() ? "" : "; ") + line.substr(space + 1);
      }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
    const size_t last = errors.rfind("@job ");
    const size_t failed = last == std::string::npos ? from : std::stoul(errors.substr(last + 5));
    jobs[failed].finding = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? "did not end"
                                                                              : Finding(errors.substr(last));
    start(failed + 1, end);
  }

  std::printf("natives used on a live record:\n");
  std::set<std::string> unused;
  for (const auto& row : Frees()) {
    if (row.what == Free::kNothing) continue;
    std::istringstream natives(row.natives);
    for (std::string native; natives >> native;) {
      const bool any = std::any_of(used.begin(), used.end(),
                                   [&](const std::string& u) { return (" " + u + " ").find(" " + native + " ") != std::string::npos; });
      if (!any) unused.insert(native);
    }
    std::printf("  %s (%s): %s\n", row.natives, event_frees::KindName(row.kind), used.count(row.natives) ? "used" : "NOT USED");
  }
  for (const std::string& native : unused) ADD_FAILURE() << native << " was never used on a live record";

  int found = 0;
  std::printf("%zu runs over %zu events; findings:\n", jobs.size(), game.reached.size());
  for (const Job& job : jobs) {
    if (job.finding.empty()) continue;
    ++found;
    std::printf("  %s: %s\n", job.what.c_str(), job.finding.c_str());
  }
  EXPECT_EQ(found, 0) << "raisers use what their event freed";
}

}  // namespace
