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
    "Init", "Run", "Input", "TranslateKey", "InputAction", "InputMouseDelta", "NotifyTargetLock", "GetScannerRange",
    "GetHUDInfo", "Stop",
};

std::string Describe(const RunResult& r) {
  std::string text;
  for (const auto& [name, times] : r.reached) {
    const int32_t n = event_frees::EventNumber(name);
    text += "  " + name + " x" + std::to_string(times) + " (" + (n >= 0 ? Events()[size_t(n)].raiser : "?") + ")\n";
  }
  return text;
}

TEST(EventFrees, TheRunReachesEveryListedRaiser) {
  const RunResult r = PlayRun(RunPlan{});
  ASSERT_EQ(r.error, "");
  std::printf("events reached, with their raisers:\n%s", Describe(r).c_str());
  std::set<std::string> reached;
  for (const auto& [name, times] : r.reached) reached.insert(name);
  for (const std::string& name : kReached) EXPECT_TRUE(reached.count(name)) << name << " was not raised";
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
  };
  std::vector<Job> jobs;
  for (const auto& [name, times] : plain.reached) {
    for (uint8_t k = 1; k < static_cast<uint8_t>(Free::kCount); ++k)
      jobs.push_back({event_frees::EventNumber(name), static_cast<Free>(k), ""});
  }
  // The children are forked from this thread only, four running at a time; each writes its
  // standard error into a file of its own and is ended by an alarm should it hang.
  TempDir dir;
  std::map<pid_t, size_t> running;
  auto reap = [&] {
    int status = 0;
    const pid_t pid = wait(&status);
    auto it = running.find(pid);
    if (it == running.end()) return;
    const size_t j = it->second;
    running.erase(it);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    Job& job = jobs[j];
    std::ifstream in(dir.path() + "/" + std::to_string(j) + ".txt");
    const std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    job.finding = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? "did not end" : Finding(errors);
  };
  for (size_t j = 0; j < jobs.size(); ++j) {
    while (running.size() >= 4) reap();
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string file = dir.path() + "/" + std::to_string(j) + ".txt";
      if (std::FILE* err = std::freopen(file.c_str(), "w", stderr)) (void)err;
      alarm(120);
      RunPlan plan;
      plan.frees.push_back({jobs[j].event, 0, jobs[j].what});
      const bool played = PlayRun(plan).error.empty();
      std::fflush(nullptr);
      _exit(played ? 0 : 3);
    }
    running[pid] = j;
  }
  while (!running.empty()) reap();

  int found = 0;
  std::printf("%zu runs over %zu events; findings:\n", jobs.size(), plain.reached.size());
  for (const Job& job : jobs) {
    if (job.finding.empty()) continue;
    ++found;
    std::printf("  %s (%s), freeing %s: %s\n", Events()[size_t(job.event)].name, Events()[size_t(job.event)].raiser,
                event_frees::FreeName(job.what), job.finding.c_str());
  }
  EXPECT_EQ(found, 0) << "raisers use what their event freed";
}

}  // namespace
