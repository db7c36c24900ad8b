// The distance, player and trace commands through the SA_ dispatcher: distances with a missing
// object, the player control and autopilot bits, the player object's optional flag and the
// trace's points of fewer than three elements.
#include <initializer_list>

#include "command_world.h"

#include "core/deferred_frees.h"
#include "scene/engine_state.h"

namespace {

class PlayerCommands : public CommandWorld {};

TEST_F(PlayerCommands, DistancesNeedBothObjects) {
  SpaceObject* a = In(kClassShip, 0, 0);
  SpaceObject* b = In(kClassShip, 0, 300);
  b->instance.Get()->position.y = 400;
  struct Case {
    int32_t command, first, second, answer;
  };
  const Case kCases[] = {
      {265, Id(a), Id(b), 500}, {266, Id(a), Id(b), 400}, {265, Id(a), kMissing, 0}, {266, kMissing, Id(b), 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(Run(c.command, {c.first, c.second}), c.answer) << c.command;
}

TEST_F(PlayerCommands, ControlAndAutopilotBits) {
  SpaceObject* ship = In(kClassShip, 0, 0);
  struct Case {
    int32_t command, flag;
    uint32_t bit;
    bool set;
  };
  const Case kCases[] = {
      {280, 7, 1u << 18, true}, {280, 0, 1u << 18, false}, {281, -1, 1u << 19, true}, {281, 0, 1u << 19, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Run(c.command, {Id(ship), c.flag}), 0);
    EXPECT_EQ((ship->flags & c.bit) != 0, c.set) << c.command << " " << c.flag;
  }
  EXPECT_EQ(Run(280, {kMissing, 1}), 0);
  EXPECT_EQ(Run(283, {Id(ship), Id(ship)}), 0);
}

TEST_F(PlayerCommands, PlayerObjectFlagDefaultsToOn) {
  SpaceObject* ship = In(kClassShip, 0, 0);
  EXPECT_EQ(Run(279, {Id(ship)}), 0);
  EXPECT_EQ(universe_.player.Get(), ship);
  EXPECT_EQ(Run(279, {Id(ship), 0}), 0);
  EXPECT_NE(universe_.player.Get(), ship);
  EXPECT_EQ(Run(279, {Id(ship), 1}), 0);
  EXPECT_EQ(universe_.player.Get(), ship);
}

// A ship that stops being the player's inside a frame drops its player light at once: the light
// leaves the handle table and the ship's model, and is freed with the frame's other frees.
TEST_F(PlayerCommands, ThePlayerLightDroppedInsideAFrameIsGoneAtOnceAndFreedAtTheFramesEnd) {
  SpaceObject* ship = In(kClassShip, 0, 0);
  universe_.runState[1] = 1;
  EXPECT_EQ(Run(279, {Id(ship), 1}), 0);
  auto* ext = static_cast<ShipExt*>(ship->ext);
  InstanceRecord* light = ext->attachedInstance.Get();
  ASSERT_NE(light, nullptr);
  ASSERT_EQ(InstFirstChild(ship->instance.Get()), light);
  const uint32_t handle = light->handle;
  {
    DeferredFreesScope frame;  // the frame the story runs in
    EXPECT_EQ(Run(279, {Id(ship), 0}), 0);
    EXPECT_EQ(ext->attachedInstance.Get(), nullptr);
    EXPECT_EQ(GetInstanceByHandle(handle), nullptr);
    EXPECT_EQ(InstFirstChild(ship->instance.Get()), nullptr);
    EXPECT_TRUE(FreeIsDeferred(light));
    // Made the player's again in the same frame, it gets a light of its own.
    EXPECT_EQ(Run(279, {Id(ship), 1}), 0);
    EXPECT_NE(ext->attachedInstance.Get(), nullptr);
    EXPECT_NE(ext->attachedInstance.Get(), light);
    EXPECT_EQ(InstFirstChild(ship->instance.Get()), ext->attachedInstance.Get());
  }
  EXPECT_FALSE(FreeIsDeferred(light));
  EXPECT_EQ(DeferredFreeCount(), 0u);
  EXPECT_EQ(InstFirstChild(ship->instance.Get()), ext->attachedInstance.Get());
}

// A new player ship levels toward roll 0, not toward the roll the previous one was flying; while
// the universe is not running nothing becomes the player's, and the reference roll stays.
TEST_F(PlayerCommands, ANewPlayerObjectStartsFromReferenceRollZero) {
  struct Case {
    const char* what;
    uint32_t running;
    int32_t rollAfter;
  };
  const Case kCases[] = {
      {"running", 1, 0},
      {"not running", 0, 4000},
  };
  for (const Case& c : kCases) {
    SpaceObject* previous = In(kClassShip, 0, 0);
    SpaceObject* next = In(kClassShip, 0, 500);
    universe_.runState[1] = 1;
    EXPECT_EQ(Run(279, {Id(previous)}), 0) << c.what;
    universe_.referenceRoll = 4000;  // the roll the previous ship was levelled to
    universe_.runState[1] = c.running;
    EXPECT_EQ(Run(279, {Id(next), 1}), 0) << c.what;
    EXPECT_EQ(universe_.player.Get(), c.running ? next : previous) << c.what;
    EXPECT_EQ(universe_.referenceRoll, c.rollAfter) << c.what;
    universe_.runState[1] = 1;
  }
}

TEST_F(PlayerCommands, TraceNeedsFullPointsAndASector) {
  In(kClassShip, 0, 1000);  // on the segment of every case
  struct Case {
    std::initializer_list<int32_t> from, to;
    bool withSector;
  };
  const Case kCases[] = {
      {{0, 0}, {2000, 0, 0}, true},
      {{0, 0, 0}, {2000, 0}, true},
      {{0, 0, 0}, {2000, 0, 0}, false},
  };
  for (const Case& c : kCases) {
    const Reply r = Call(288, {Array(c.from), Array(c.to), c.withSector ? Of(sector_) : I(kMissing), I(0)});
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.value, 0);
  }
  // Not an array: refused.
  EXPECT_EQ(Call(288, {I(5), Array({2000, 0, 0}), Of(sector_), I(0)}).value, 0);
}

TEST_F(PlayerCommands, WarpOutSlotFreeWhenUnheldOrDue) {
  Rows(kClassGate, 1);
  SpaceObject* gate = In(kClassGate, 0, 0);
  SpaceObject* ship = In(kClassShip, 0, 500);
  auto* ext = static_cast<GateExt*>(gate->ext);
  SetTime(5000);
  auto holdAll = [&](uint32_t time) {
    for (int k = 0; k < kGateSlotCount; ++k) {
      ext->slotShips[k] = ship;
      ext->slotTimes[k] = time;
    }
  };
  holdAll(6000);
  EXPECT_EQ(Run(318, {Id(gate)}), 0);
  ext->slotTimes[6] = 0;  // the seventh slot is not the scripts'
  EXPECT_EQ(Run(318, {Id(gate)}), 0);
  ext->slotTimes[5] = 5000;  // due now
  EXPECT_EQ(Run(318, {Id(gate)}), 1);
  holdAll(6000);
  ext->slotShips[2] = nullptr;
  EXPECT_EQ(Run(318, {Id(gate)}), 1);
  EXPECT_EQ(Run(318, {Id(ship)}), 0);
  for (int k = 0; k < kGateSlotCount; ++k) ext->slotShips[k] = nullptr;  // nobody waits at teardown
}

}  // namespace
