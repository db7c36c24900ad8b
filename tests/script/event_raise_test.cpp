// The raising layer: what a raise answers about the records it names (untouched, freed, its free
// asked for, gone by its kind's own test, gone before it was named), that a raise whose records
// are gone raises nothing and tells no watcher, and that a delivery inside the raise's own
// callable reaches the script once, watched once.
#include "script/event_raise.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/deferred_frees.h"
#include "core/memory.h"
#include "support/script_runner.h"

// A kind whose records can be gone while their block is not queued, as an object inside a freed
// container is: its own flag says so.
struct Shelved {
  bool gone;
};
RecordGoneTest RaiseGoneTest(const Shelved*) {
  return [](const void* record) { return static_cast<const Shelved*>(record)->gone; };
}

namespace {

constexpr RaiseSite kTestRaise{"test: the raising layer", "what each test watches"};
constexpr int32_t kResultInt = 1;

std::vector<std::string> gWatched;
void Watch(EventRaise& raise, RaisePhase phase) {
  gWatched.push_back(std::string(phase == RaisePhase::kBefore ? "before " : "after ") + raise.Site().text);
}

void KeepQueued(void*) {}  // the test frees the block itself once the stretch is over

class EventRaiseTest : public ScriptRunTest {
 protected:
  void SetUp() override {
    ScriptRunTest::SetUp();
    gScriptEngine = engine_;
    gWatched.clear();
    SetRaiseWatcher(Watch);
  }
  void TearDown() override {
    SetRaiseWatcher(nullptr);
    ScriptRunTest::TearDown();
  }
};

TEST_F(EventRaiseTest, ARaiseAnswersWhetherEachNamedRecordIsStillThere) {
  enum class Then { kNothing, kFreed, kFreeQueued, kGoneByItsKind, kGoneBeforeNamed };
  struct Case {
    const char* what;
    Then then;
    bool kept;
  };
  const Case kCases[] = {
      {"left alone", Then::kNothing, true},
      {"freed", Then::kFreed, false},
      {"its free asked for inside a stretch", Then::kFreeQueued, false},
      {"gone by its kind's own test", Then::kGoneByItsKind, false},
      {"gone by its kind's test before it was named, then back", Then::kGoneBeforeNamed, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto* record = static_cast<Shelved*>(MemCalloc(sizeof(Shelved)));
    auto* other = static_cast<Shelved*>(MemCalloc(sizeof(Shelved)));
    record->gone = c.then == Then::kGoneBeforeNamed;
    const uint64_t refusedBefore = RefusedRaiseCount();
    gWatched.clear();
    bool freed = false;
    {
      DeferredFreesScope stretch;
      EventRaise raise(kTestRaise, {record, other, nullptr});
      EXPECT_EQ(raise.HeldCount(), 2);
      record->gone = false;
      switch (c.then) {
        case Then::kFreed:
          MemFreeIfSet(record);
          freed = true;
          break;
        case Then::kFreeQueued: DeferFree(record, KeepQueued); break;
        case Then::kGoneByItsKind: record->gone = true; break;
        default: break;
      }
      EXPECT_EQ(raise.Kept(record), c.kept);
      EXPECT_TRUE(raise.Kept(other));
      EXPECT_TRUE(raise.Kept(&c)) << "a record never named";
      EXPECT_EQ(raise.AllKept(), c.kept);
      int delivered = 0;
      EXPECT_EQ(raise.Raise([&] { ++delivered; }), c.kept);
      EXPECT_EQ(delivered, c.kept ? 1 : 0);
      EXPECT_EQ(raise.RaiseCount(), c.kept ? 1u : 0u);
      EXPECT_EQ(RefusedRaiseCount() - refusedBefore, c.kept ? 0u : 1u);
      const std::vector<std::string> watched = {"before test: the raising layer", "after test: the raising layer"};
      EXPECT_EQ(gWatched, c.kept ? watched : std::vector<std::string>{}) << "the watcher hears only what is raised";
    }
    if (!freed) MemFreeIfSet(record);
    MemFreeIfSet(other);
  }
}

// The records a stretch holds across calls that raise are asked the same way.
TEST_F(EventRaiseTest, HeldRecordsAnswerAsARaiseDoes) {
  auto* record = static_cast<Shelved*>(MemCalloc(sizeof(Shelved)));
  const HeldRecords held{record};
  EXPECT_TRUE(held.Kept(record));
  record->gone = true;
  EXPECT_FALSE(held.Kept(record));
  EXPECT_FALSE(held.AllKept());
  MemFreeIfSet(record);
  EXPECT_FALSE(held.Kept(record));
}

// A handler that changes a value the raiser took from a record (a path number, a slot) leaves the
// record there but not as the raiser knew it: the record answers "not kept" until the raiser reads
// again, a later raise through the same raise is refused, and a record whose values did not change
// is not touched by another's change.
struct Job {
  int32_t path;
  uint32_t cut;
  int64_t start;
};

// A watch reads the value where it lives: one given a temporary (a copy, a value computed from the
// record) would compare against storage gone before the raise, so it does not compile.
template <class Value>
concept Watchable = requires(HeldRecords& held, const Job* job, Value&& value) {
  held.Watch(job, static_cast<Value&&>(value));
};
static_assert(Watchable<int32_t&> && Watchable<const int32_t&>, "a field of the record is watched");
static_assert(!Watchable<int32_t> && !Watchable<const int32_t>, "a temporary is refused");

TEST_F(EventRaiseTest, ARecordWhoseWatchedValueChangedIsNotKept) {
  struct Case {
    const char* what;
    void (*change)(Job* job);
    bool kept;
  };
  const Case kCases[] = {
      {"nothing changed", [](Job*) {}, true},
      {"the path changed", [](Job* job) { job->path = 3; }, false},
      {"the cut changed", [](Job* job) { job->cut = 9; }, false},
      {"a wide value changed", [](Job* job) { job->start += int64_t{1} << 40; }, false},
      {"changed and changed back", [](Job* job) { job->path = 3, job->path = 1; }, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto* job = static_cast<Job*>(MemCalloc(sizeof(Job)));
    auto* other = static_cast<Job*>(MemCalloc(sizeof(Job)));
    job->path = 1;
    job->cut = 7;
    job->start = 5;
    other->path = 2;
    {
      EventRaise raise(kTestRaise, {other});
      raise.Watch(job, job->path);
      raise.Watch(job, job->cut);
      raise.Watch(job, job->start);
      raise.Watch(other, other->path);
      EXPECT_EQ(raise.HeldCount(), 2) << "a watched record is named";
      EXPECT_EQ(raise.WatchedCount(), 4);
      EXPECT_TRUE(raise.Raise([&] { c.change(job); }));
      EXPECT_EQ(raise.Kept(job), c.kept);
      EXPECT_TRUE(raise.Kept(other));
      EXPECT_EQ(raise.AllKept(), c.kept);
      EXPECT_EQ(raise.Unchanged(), c.kept);
      int delivered = 0;
      EXPECT_EQ(raise.Raise([&] { ++delivered; }), c.kept);
      EXPECT_EQ(delivered, c.kept ? 1 : 0);
      // The raiser read the values again and goes on with them.
      raise.Reread();
      EXPECT_TRUE(raise.AllKept());
      // A freed record's values are not read; it answers "not kept" as freed.
      MemFreeIfSet(job);
      EXPECT_FALSE(raise.Kept(job));
      EXPECT_TRUE(raise.Unchanged());
      raise.Reread();
      EXPECT_FALSE(raise.AllKept());
    }
    MemFreeIfSet(other);
  }
}

// A path that delivers the event itself inside the raise's callable (a test's sink, a hook, or
// code that counts the event first) calls the script through the same raise: the script runs
// once, and the check and the watcher are had once for the one event. Outside a callable a call
// is a raise of its own.
TEST_F(EventRaiseTest, ACallInsideTheRaisesOwnCallableDeliversOnce) {
  // Logs its parameter count and its two parameters (one given, the other 0).
  ASSERT_TRUE(Load(R"(
.func Heard heard frame=8 params=2
heard:
  check 8
  ldl 5
  ldl 5
  ldl 5
  pushb 3
  native T_Log
  ret
)")) << error_;
  EventRaise raise(kTestRaise);
  EXPECT_TRUE(raise.Raise([&] { EXPECT_TRUE(raise.Call(module_, 1, 0, "Heard", kResultInt, {7})); }));
  EXPECT_EQ(log_, std::vector<std::string>{"2,7,0"});
  EXPECT_EQ(raise.RaiseCount(), 1u);
  EXPECT_EQ(gWatched, (std::vector<std::string>{"before test: the raising layer", "after test: the raising layer"}));
  const int32_t args[] = {8, 9};
  EXPECT_TRUE(raise.Call(module_, 1, 0, "Heard", kResultInt, args, 1));
  EXPECT_EQ(log_, (std::vector<std::string>{"2,7,0", "2,8,0"}));
  EXPECT_EQ(raise.RaiseCount(), 2u);
  EXPECT_EQ(gWatched.size(), 4u);
}

}  // namespace
