#include "core/deferred_frees.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> gFinished;

struct Record {
  std::string name;
  Record* alsoFree = nullptr;  // freed by a script from this record's finishing
};

void Finish(void* r) {
  auto* record = static_cast<Record*>(r);
  gFinished.push_back(record->name);
  if (record->alsoFree && !DeferFree(record->alsoFree, Finish)) gFinished.push_back("at once: " + record->alsoFree->name);
}

// A real free as an engine function would make it, named so that the check's message can be read.
__attribute__((noinline)) void FreeForRealFromHere(Record* record) {
  CheckRealFreeAllowed("space object", record);
  asm volatile("");  // keeps the call from becoming a jump, which would hide this caller
}

class DeferredFrees : public ::testing::Test {
 protected:
  void SetUp() override { gFinished.clear(); }
};

// Outside a stretch the caller frees at once; inside, nothing is finished until the outermost end,
// and then everything in the order asked.
TEST_F(DeferredFrees, WaitForTheOutermostEndAndFinishInTheOrderAsked) {
  Record a{"a"}, b{"b"}, c{"c"};
  EXPECT_FALSE(DeferFree(&a, Finish));
  {
    DeferredFreesScope outer;
    EXPECT_TRUE(DeferFree(&b, Finish));
    {
      DeferredFreesScope inner;
      EXPECT_TRUE(DeferFree(&a, Finish));
      EXPECT_TRUE(DeferFree(&b, Finish));  // asked twice: once
      EXPECT_TRUE(FreeIsDeferred(&a));
    }
    EXPECT_TRUE(gFinished.empty());
    EXPECT_TRUE(DeferFree(&c, Finish));
    EXPECT_EQ(DeferredFreeCount(Finish), 3u);
  }
  EXPECT_EQ(gFinished, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_FALSE(FreeIsDeferred(&a));
  EXPECT_FALSE(DeferringFrees());
}

// A free asked while finishing (a handler of an event the finish raised) joins the same pass; a
// record freed by its owner before the end is dropped, never finished twice.
TEST_F(DeferredFrees, FreesAskedWhileFinishingJoinThePassAndForgottenOnesAreDropped) {
  Record later{"later"}, dropped{"dropped"};
  Record first{"first", &later};
  {
    DeferredFreesScope stretch;
    DeferFree(&first, Finish);
    DeferFree(&dropped, Finish);
    ForgetDeferredFree(&dropped);
  }
  EXPECT_EQ(gFinished, (std::vector<std::string>{"first", "later"}));
}

// A reset inside a stretch finishes what is queued before it frees everything of its kinds.
TEST_F(DeferredFrees, AResetFinishesTheQueueInsideTheStretch) {
  Record a{"a"};
  DeferredFreesScope stretch;
  DeferFree(&a, Finish);
  FinishDeferredFreesNow();
  EXPECT_EQ(gFinished, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(DeferringFrees());
  EXPECT_EQ(DeferredFreeCount(), 0u);
}

// The check build stops a real free that bypasses the queue: inside a stretch, outside the pass
// and outside a reset's scope. Outside a stretch, in the pass and in a reset it is allowed.
TEST_F(DeferredFrees, ARealFreeInsideAStretchStopsTheCheckBuild) {
  if (!RealFreesChecked()) GTEST_SKIP() << "only the check build stops, unless KORVANE_STOP_REAL_FREES=0";
  Record a{"a"};
  CheckRealFreeAllowed("instance", &a);  // no stretch: the caller frees at once
  {
    DeferredFreesScope stretch;
    {
      const ResetFreesScope reset;
      CheckRealFreeAllowed("scene", &a);
    }
    {
      const RealFreesAllowedScope allowed;
      CheckRealFreeAllowed("scene", &a);
    }
    EXPECT_FALSE(RealFreesAllowedNow());
    // The message names the kind and the function that asked for the free.
    EXPECT_DEATH(FreeForRealFromHere(&a), "a space object .* bypassing the queue; called from .*FreeForRealFromHere");
  }
  // A finish that frees another record for real (its owner's whole) runs in the pass.
  static Record* inner = nullptr;
  Record b{"b"};
  inner = &b;
  {
    DeferredFreesScope stretch;
    DeferFree(&a, [](void*) { CheckRealFreeAllowed("body", inner); });
  }
}

}  // namespace
