// Every script event the game raises, reached through the engine function that raises it in the
// running game, with a story whose handler frees what the event names or what the raiser may
// still hold: the object, the player's ship, the cockpit, the scene, the camera. A raiser that
// goes on using such a record after its event shows as a sanitizer report in the child that
// played the run. The list of raisers reached is printed, and a raiser that stops being reached
// fails the check.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/event_frees_world.h"
#include "support/temp_dir.h"
#include "support/time_limited_child.h"

namespace {

using event_frees::Events;
using event_frees::Free;
using event_frees::PlayRun;
using event_frees::RunPlan;
using event_frees::RunResult;

// The events the game's frame reaches in the check's run; each through its own raiser.
const std::vector<std::string> kReached = {
    "Init", "Run", "Input", "InputMouseDelta", "BeforeSave", "SaveFinished2", "Stop",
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
    // the cut-scene step
    "CutEvent",
};

std::string Describe(const RunResult& r) {
  std::string text;
  for (const auto& [name, times] : r.reached) {
    const int32_t n = event_frees::EventNumber(name);
    text += "  " + name + " x" + std::to_string(times) + " (" + (n >= 0 ? Events()[size_t(n)].raiser : "?") + ")\n";
  }
  return text;
}

// The body viewer's input events, raised on its sub-mode instead of the frame's input step.
const std::vector<std::string> kViewerReached = {"Input", "InputMouseDelta", "MouseInput"};

RunPlan ViewerPlan() {
  RunPlan plan;
  plan.viewer = true;
  return plan;
}

TEST(EventFrees, TheRunReachesEveryListedRaiser) {
  for (const bool viewer : {false, true}) {
    SCOPED_TRACE(viewer ? "the body viewer" : "the game");
    const RunResult r = PlayRun(viewer ? ViewerPlan() : RunPlan{});
    ASSERT_EQ(r.error, "");
    std::printf("events reached in %s, with their raisers:\n%s", viewer ? "the body viewer" : "the game",
                Describe(r).c_str());
    std::set<std::string> reached;
    for (const auto& [name, times] : r.reached) reached.insert(name);
    for (const std::string& name : viewer ? kViewerReached : kReached)
      EXPECT_TRUE(reached.count(name)) << name << " was not raised";
  }
}

// The sanitizer's verdict in a few words: its kind and the first frames of the fault's stack
// that lie in the engine (the handler's and the frees' own frames sit deeper).
std::string Finding(const std::string& errors) {
  std::string kind, frames;
  size_t at = errors.find("ERROR: AddressSanitizer: ");
  if (at == std::string::npos) at = errors.find("runtime error: ");
  if (at != std::string::npos) kind = errors.substr(at, errors.find('\n', at) - at);
  int shown = 0;
  for (size_t line = errors.find("    #", at == std::string::npos ? 0 : at); line != std::string::npos && shown < 4;
       line = errors.find("    #", line + 1)) {
    const size_t in = errors.find(" in ", line);
    const size_t end = errors.find('\n', line);
    if (in == std::string::npos || in > end) continue;
    const std::string frame = errors.substr(in + 4, errors.find(' ', in + 4) - in - 4);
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
    plan.frees.push_back({event_frees::EventNumber(name), 0, Free::kPlayerShip});
    const ChildOutcome outcome = RunInChild(
        [plan] {
          const RunResult r = PlayRun(plan);
          if (!r.error.empty() || r.freed.size() != 1) std::_Exit(3);
        },
        120);
    EXPECT_TRUE(outcome.Clean()) << Finding(outcome.errors);
  }
}

// Every reached event, with each kind of free in its first handler, played in a child of its own
// (four at a time): a raiser that uses what its event freed ends that child with a sanitizer
// report. The table of what each raiser met is printed; the check passes when every child ended
// clean.
TEST(EventFrees, NoRaiserUsesWhatItsEventFreed) {
  const RunResult plain = PlayRun(RunPlan{});
  ASSERT_EQ(plain.error, "");
  struct Job {
    int32_t event;
    Free what;
    std::string finding;
    bool viewer = false;
  };
  std::vector<Job> jobs;
  for (const std::string& name : kViewerReached) {
    for (uint8_t k = 1; k < static_cast<uint8_t>(Free::kCount); ++k)
      jobs.push_back({event_frees::EventNumber(name), static_cast<Free>(k), "", true});
  }
  for (const auto& [name, times] : plain.reached) {
    const bool names = std::find(plain.naming.begin(), plain.naming.end(), name) != plain.naming.end();
    for (uint8_t k = 1; k < static_cast<uint8_t>(Free::kCount); ++k) {
      // An event that names no object has none to free.
      if (static_cast<Free>(k) == Free::kNamedObject && !names) continue;
      jobs.push_back({event_frees::EventNumber(name), static_cast<Free>(k), "", false});
    }
  }
  // The jobs are shared out in four runs of children, forked from this thread only. A child plays
  // its jobs one after the other, noting each on its standard error (a file of its own) before it
  // starts it; a child a sanitizer ends leaves its last job with the report, and the next child
  // goes on after it. An alarm ends a child that hangs.
  TempDir dir;
  std::map<pid_t, std::pair<size_t, size_t>> running;  // child -> (next job, end of its share)
  int children = 0;
  auto start = [&](size_t from, size_t end) {
    if (from >= end) return;
    const std::string file = dir.path() + "/" + std::to_string(children++) + ".txt";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
      if (std::FILE* err = std::freopen(file.c_str(), "w", stderr)) (void)err;
      for (size_t j = from; j < end; ++j) {
        std::fprintf(stderr, "@job %zu\n", j);
        std::fflush(stderr);
        alarm(60);
        RunPlan plan = jobs[j].viewer ? ViewerPlan() : RunPlan{};
        plan.frees.push_back({jobs[j].event, 0, jobs[j].what});
        if (!PlayRun(plan).error.empty()) _exit(3);
      }
      std::fflush(nullptr);
      _exit(0);
    }
    running[pid] = {from, end};
    (void)file;
  };
  std::vector<std::string> files;
  const size_t share = (jobs.size() + 3) / 4;
  for (size_t from = 0; from < jobs.size(); from += share) start(from, std::min(jobs.size(), from + share));
  while (!running.empty()) {
    int status = 0;
    const pid_t pid = wait(&status);
    auto it = running.find(pid);
    if (it == running.end()) continue;
    const auto [from, end] = it->second;
    running.erase(it);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
    // The child's file is the one numbered when it was started: find it by its first job line.
    std::string errors;
    for (int k = 0; k < children; ++k) {
      std::ifstream in(dir.path() + "/" + std::to_string(k) + ".txt");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.rfind("@job " + std::to_string(from) + "\n", 0) == 0) errors = std::move(text);
    }
    const size_t last = errors.rfind("@job ");
    const size_t failed = last == std::string::npos ? from : std::stoul(errors.substr(last + 5));
    jobs[failed].finding = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? "did not end"
                                                                              : Finding(errors.substr(last));
    start(failed + 1, end);
  }

  int found = 0;
  std::printf("%zu runs over %zu events; findings:\n", jobs.size(), plain.reached.size());
  for (const Job& job : jobs) {
    if (job.finding.empty()) continue;
    ++found;
    std::printf("  %s (%s%s), freeing %s: %s\n", Events()[size_t(job.event)].name, Events()[size_t(job.event)].raiser,
                job.viewer ? ", body viewer" : "", event_frees::FreeName(job.what), job.finding.c_str());
  }
  EXPECT_EQ(found, 0) << "raisers use what their event freed";
}

}  // namespace
