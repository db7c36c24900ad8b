// The effect registry on a hand-built engine: registration and lookup by name ignoring case, and
// the device loss and reset walks over effects with one, two or no interfaces.
#include "scene/effect_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "platform/gpu_effect.h"
#include "render/effect_cache.h"
#include "support/fake_effect.h"
#include "support/engine_fixture.h"

namespace {

class EffectRegistry : public ::testing::Test {
 protected:
  void TearDown() override { FreeEffectRegistry(); }
  EngineFixture fixture_;
  std::vector<std::string> calls_;
};

TEST_F(EffectRegistry, FindsTheFirstRegisteredNameIgnoringCase) {
  RegisterEffect("warm-up");  // the table's buckets are made once, outside the counts
  FreeEffectRegistry();
  const uint32_t before = gMemCounters.currentBytes;
  EffectEntry* unnamed = RegisterEffect(nullptr);
  EffectEntry* bloom = RegisterEffect("Bloom");
  EffectEntry* again = RegisterEffect("bloom");
  ASSERT_NE(unnamed, nullptr);
  ASSERT_NE(bloom, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(unnamed->name, nullptr);
  EXPECT_EQ(bloom->handle, unnamed->handle + 1);
  EXPECT_EQ(FindEffectByName("BLOOM"), bloom);
  EXPECT_EQ(FindEffectByName("Bloom "), nullptr);
  EXPECT_EQ(FindEffectByName("particles"), nullptr);
  EXPECT_EQ(FindEffectByName(nullptr), nullptr);
  EXPECT_EQ(FindEffectByName(""), nullptr);

  FreeEffectRegistry();
  EXPECT_EQ(HashCount(fixture_.engine().effectTable), 0u);
  EXPECT_EQ(gMemCounters.currentBytes, before);
}

// Searches remember the entry found last; what they answer must follow entries that go, come
// back under the same name (often at the same address and key) or are renamed.
TEST_F(EffectRegistry, SearchesFollowEntriesThatGoAndComeBack) {
  EffectEntry* lighting = RegisterEffect("standard_lighting");
  EffectEntry* bloom = RegisterEffect("bloom");
  ASSERT_NE(lighting, nullptr);
  ASSERT_NE(bloom, nullptr);
  EXPECT_EQ(FindEffectByName("standard_lighting"), lighting);
  EXPECT_EQ(FindEffectByName("Standard_Lighting"), lighting);
  EXPECT_EQ(FindEffectByName("bloom"), bloom);
  EXPECT_EQ(FindEffectByName("bloom"), bloom);

  FreeEffectEntry(bloom);
  EXPECT_EQ(FindEffectByName("bloom"), nullptr);
  EffectEntry* reloaded = RegisterEffect("bloom");
  ASSERT_NE(reloaded, nullptr);
  EXPECT_EQ(FindEffectByName("bloom"), reloaded);
  EXPECT_EQ(FindEffectByName("standard_lighting"), lighting);

  // An entry freed and another registered under a new name in its place is not the old name.
  FreeEffectEntry(lighting);
  EffectEntry* other = RegisterEffect("particles");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(FindEffectByName("standard_lighting"), nullptr);
  EXPECT_EQ(FindEffectByName("particles"), other);

  // A registry emptied whole forgets everything it held.
  FreeEffectRegistry();
  EXPECT_EQ(FindEffectByName("particles"), nullptr);
  EXPECT_EQ(FindEffectByName("bloom"), nullptr);
}

TEST_F(EffectRegistry, DeviceLossAndResetReachEveryInterfaceFirstFirst) {
  FakeEffect a1("a1", &calls_), a2("a2", &calls_), b2("b2", &calls_);
  EffectObject both{{&a1, &a2}, nullptr};
  EffectObject secondOnly{{nullptr, &b2}, nullptr};
  RegisterEffect("both")->effect = &both;
  RegisterEffect("unloaded");  // no effect object yet
  RegisterEffect("second only")->effect = &secondOnly;
  EffectObject none{{nullptr, nullptr}, nullptr};
  RegisterEffect("no interfaces")->effect = &none;

  EffectsOnLostDevice();
  EXPECT_EQ(calls_, (std::vector<std::string>{"a1: lost", "a2: lost", "b2: lost"}));
  calls_.clear();
  EffectsOnResetDevice();
  EXPECT_EQ(calls_, (std::vector<std::string>{"a1: reset", "a2: reset", "b2: reset"}));
  // The objects are the test's own: the registry must not release them.
  for (const char* name : {"both", "second only", "no interfaces"}) FindEffectByName(name)->effect = nullptr;
}

}  // namespace
