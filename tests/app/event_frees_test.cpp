// Every script event the game raises, reached through the engine function that raises it in the
// running game, with a story whose handler frees what the event names or what the raiser may
// still hold: the object, the player's ship, the cockpit, the scene, the camera. A raiser that
// goes on using such a record after its event shows as a sanitizer report in the child that
// played the run. The list of raisers reached is printed, and a raiser that stops being reached
// fails the check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/event_frees_world.h"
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

// Every reached event, with each kind of free in its first handler, played in a child of its own:
// a raiser that uses what its event freed ends that child with a sanitizer report. The table of
// what each raiser met is printed; the check passes when every child ended clean.
TEST(EventFrees, NoRaiserUsesWhatItsEventFreed) {
  const RunResult plain = PlayRun(RunPlan{});
  ASSERT_EQ(plain.error, "");
  std::vector<std::string> findings;
  int runs = 0;
  for (const auto& [name, times] : plain.reached) {
    const int32_t event = event_frees::EventNumber(name);
    for (uint8_t k = 1; k < static_cast<uint8_t>(Free::kCount); ++k) {
      const Free what = static_cast<Free>(k);
      RunPlan plan;
      plan.frees.push_back({event, 0, what});
      ++runs;
      const ChildOutcome outcome = RunInChild(
          [&plan] {
            const RunResult r = PlayRun(plan);
            if (!r.error.empty()) std::_Exit(3);
          },
          120);
      if (outcome.Clean()) continue;
      findings.push_back(name + " (" + Events()[size_t(event)].raiser + "), freeing " + event_frees::FreeName(what) +
                         ": " + (outcome.finished ? Finding(outcome.errors) : "did not end"));
    }
  }
  std::printf("%d runs over %zu events; findings:\n", runs, plain.reached.size());
  for (const std::string& f : findings) std::printf("  %s\n", f.c_str());
  EXPECT_TRUE(findings.empty()) << findings.size() << " raisers use what their event freed";
}

}  // namespace
