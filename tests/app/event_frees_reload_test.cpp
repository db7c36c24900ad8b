// A game saved and then loaded in the same process through the game's own writer and reader and
// the start-mode loop's path (the story asks for start mode 7 with the save's slot and ends the
// loop; the old game is torn down and the save read), with records of every kind freed between
// frames before the save and after the load. The load hands handle numbers and memory out again
// to other records: after every frame each checked holder answers nothing or a record that lives
// in its kind's table now, never one of the old game or a new record at an old one's address; a
// holder that kept a record past its free shows as a sanitizer report in the child that played
// the run, or, with freed memory handed out at once, as a stray answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <set>
#include <string>
#include <vector>

#include "support/documents_environment.h"
#include "support/event_frees_world.h"
#include "support/temp_dir.h"
#include "support/time_limited_child.h"

namespace {

// The real saves go to a documents folder of this program's own.
::testing::Environment* const kDocuments = ::testing::AddGlobalTestEnvironment(new DocumentsEnvironment);

using event_frees::EveryKindFrees;
using event_frees::FrameFree;
using event_frees::Free;
using event_frees::Free;
using event_frees::FreeName;
using event_frees::Frees;
using event_frees::PlayRun;
using event_frees::RunPlan;
using event_frees::RunResult;

// The drive saves at frame 14; the story asks for the load at the start of frame 16.
constexpr uint32_t kLoadFrame = 16;

struct Case {
  const char* what;
  uint32_t freeBefore;  // first frame of the frees before the save (0: none)
  uint32_t freeAfter;   // first frame of the frees after the load (0: none)
};

// Plays the case's run in a child, with the save loaded at kLoadFrame or (`reload` false) the same
// game played on without a load. The child's standard error names each free's natives that found
// a live record ("@used ..."), what the holder check found and the frames played after the load.
ChildOutcome PlayCase(const Case& c, bool reload) {
  return RunInChild(
      [c, reload] {
        RunPlan plan;
        plan.realSaves = reload;
        plan.loadAt = reload ? kLoadFrame : 0;
        plan.frames = kLoadFrame + 16;
        plan.usedNative = [](const char* natives) { std::fprintf(stderr, "@used %s\n", natives); };
        for (uint32_t first : {c.freeBefore, c.freeAfter}) {
          if (first == 0) continue;
          const std::vector<FrameFree> frees = EveryKindFrees(first, 4);
          plan.frameFrees.insert(plan.frameFrees.end(), frees.begin(), frees.end());
        }
        // A run ends a few frames after its last free: an empty one at the last frame keeps the
        // game playing to the end.
        plan.frameFrees.push_back({plan.frames, Free::kNothing, 0});
        const RunResult r = PlayRun(plan);
        for (const std::string& stray : r.strays) std::fprintf(stderr, "@stray %s\n", stray.c_str());
        for (const std::string& fault : r.faults) std::fprintf(stderr, "@fault %s\n", fault.c_str());
        std::fprintf(stderr, "@frames after the load: %u\n", r.framesAfterLoad);
        for (const std::string& holder : r.liveAfterLoad) std::fprintf(stderr, "@live after the load: %s\n", holder.c_str());
        if (!r.error.empty()) std::fprintf(stderr, "@error %s\n", r.error.c_str());
        std::fflush(nullptr);
        // The loaded game plays on to its last frame, past the frees made in it.
        const bool played = !reload || (r.loaded && r.framesAfterLoad + kLoadFrame >= plan.frames);
        std::_Exit(!r.error.empty() || !played ? 3 : !r.strays.empty() || !r.faults.empty() ? 4 : 0);
      },
      600);
}

// The lines of a child's standard error that start with `tag`, the tag taken off.
std::set<std::string> Lines(const ChildOutcome& outcome, const std::string& tag) {
  std::set<std::string> lines;
  size_t line = 0;
  for (size_t next; (next = outcome.errors.find('\n', line)) != std::string::npos; line = next + 1) {
    const std::string text = outcome.errors.substr(line, next - line);
    if (text.rfind(tag, 0) == 0) lines.insert(text.substr(tag.size()));
  }
  return lines;
}

TEST(EventFreesReload, NoHolderAnswersARecordOfTheGameTheLoadReplaced) {
  const Case kCases[] = {
      {"every kind freed before the save and again after the load", 7, kLoadFrame + 1},
      {"the saved records kept, every kind freed after the load", 0, kLoadFrame + 1},
      {"every kind freed before the save, none after", 7, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const ChildOutcome outcome = PlayCase(c, true);
    EXPECT_TRUE(outcome.Clean()) << "status " << outcome.status << " signal " << outcome.signal << "\n" << outcome.errors;
    if (c.freeBefore == 0 && c.freeAfter != 0) {
      // With nothing freed before the save, each free after the load finds a record of its kind
      // wherever the same game played on without the load finds one: the load brought the records
      // back, and the frees reached them.
      const ChildOutcome unloaded = PlayCase(c, false);
      ASSERT_TRUE(unloaded.Clean()) << unloaded.errors;
      const std::set<std::string> used = Lines(outcome, "@used ");
      for (const std::string& natives : Lines(unloaded, "@used "))
        EXPECT_TRUE(used.count(natives)) << natives << " found nothing to free in the loaded game";
    }
    std::printf("%s:\n", c.what);
    for (const std::string& text : Lines(outcome, "@frames ")) std::printf("  frames %s\n", text.c_str());
    for (const std::string& text : Lines(outcome, "@live ")) std::printf("  live %s\n", text.c_str());
  }
}

}  // namespace

namespace {

// The save step writes the game inside its frame, right after "BeforeSave": what that frame freed
// (in "BeforeSave" too, where a story tidies up before its save, or earlier in the frame) is gone
// from the save, which the game's reader takes, and read into a new game it answers every search as
// the game did right after the save was written; a task whose wake that free owed is woken, not
// left waiting in the loaded game. Each case in a child of its own.
TEST(EventFreesReload, ASaveWrittenInTheFrameOfAFreeReadsBackToTheSameWorld) {
  struct SaveCase {
    const char* what;
    const char* event;  // the event whose first raise in the save's frame frees it; null: none
    Free free;
    uint8_t target;
  };
  // The drive asks for the save at frame 14: "BeforeSave" is raised in that frame's save step.
  const SaveCase kCases[] = {
      {"nothing freed", nullptr, Free::kNothing, 0},
      {"a helper instance freed in \"BeforeSave\"", "BeforeSave", Free::kInstFree, 2},
      {"the sector freed in \"BeforeSave\"", "BeforeSave", Free::kFreeObject, 2},
      {"the take a task waits on freed in \"BeforeSave\"", "BeforeSave", Free::kFreeTake, 0},
      {"the engine take a task waits on freed in \"BeforeSave\"", "BeforeSave", Free::kJ3DTakeFree, 0},
      {"the cockpit's scene freed in \"BeforeSave\"", "BeforeSave", Free::kSceneFree, 1},
      {"a camera freed in \"BeforeSave\"", "BeforeSave", Free::kCameraFree, 4},
      {"a light freed in \"BeforeSave\"", "BeforeSave", Free::kLightFree, 0},
      {"the cockpit freed in \"BeforeSave\"", "BeforeSave", Free::kCockpitFree, 0},
  };
  for (const SaveCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const ChildOutcome outcome = RunInChild(
        [c] {
          RunPlan plan;
          plan.realSaves = true;
          plan.checkSaves = true;
          plan.frames = 18;
          if (c.event) plan.frees.push_back({event_frees::EventNumber(c.event), 0, c.free, c.target, ""});
          const RunResult r = PlayRun(plan);
          for (const std::string& fault : r.faults) std::fprintf(stderr, "@fault %s\n", fault.c_str());
          if (!r.error.empty()) std::fprintf(stderr, "@error %s\n", r.error.c_str());
          std::fflush(nullptr);
          std::_Exit(!r.error.empty() || (c.event && r.freed.size() != 1) ? 3 : r.faults.empty() ? 0 : 4);
        },
        600);
    EXPECT_TRUE(outcome.Clean()) << "status " << outcome.status << " signal " << outcome.signal << "\n"
                                 << outcome.errors.substr(0, 4000);
  }
}

}  // namespace
