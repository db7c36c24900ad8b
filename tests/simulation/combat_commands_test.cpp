// The combat, statistics and effect commands through the SA_ dispatcher: the statistics words,
// stopping orders (a landing ship, a warp-in, a non-ship's waiting task), the asteroid density
// table, the rock search, the collision slots, the turret order's angles, debris collection,
// the missile launches, the dummy explosion's row and the fire commands.
#include <initializer_list>

#include "contact_world.h"

#include "script/containers.h"
#include "script/tasks.h"
#include "simulation/commands/sa_module.h"
#include "simulation/order_modes.h"
#include "simulation/weapons.h"

namespace {

// Fixture for the SA_ combat commands on top of ContactWorld. It swaps the missile-launch and
// object-effect services for recorders and keeps every task it makes and every instance it marks
// shown until teardown.
class CombatCommands : public ContactWorld {
 protected:
  void SetUp() override {
    ContactWorld::SetUp();
    ASSERT_TRUE(Load(".func Main main frame=1\nmain: ret\n")) << error_;  // wake-ups need a loaded story
    // The service lambdas below capture nothing, so they can be stored as plain function pointers;
    // they reach the fixture only through self_, which must be set before any command runs.
    self_ = this;
    // Each launch is recorded, and the call answers whatever missile_ holds at that moment, so a
    // test that leaves missile_ null sees a launch that yields no missile.
    gSimulationServices.launchMissile = [](SpaceObject* ship, SpaceObject* target, int32_t turret, int32_t subtype,
                                           uint32_t flags, int32_t shotNo) -> SpaceObject* {
      self_->launches_.push_back({ship, target, turret, subtype, static_cast<int32_t>(flags), shotNo});
      return self_->missile_;
    };
    // Logged as "effect <kind> row <row>" through Log, so DummyExplosionUsesTheTypesRowOrRow48 can
    // compare the rows against calls_.
    gSimulationServices.startObjectEffect = [](int32_t kind, int32_t row, SpaceObject* o) {
      self_->Log(("effect " + std::to_string(kind) + " row").c_str(), row);
      (void)o;
      return true;
    };
    // Four asteroid type rows, so asteroids of subtypes 0 to 3 can be made.
    rocks_ = Rows(kClassAsteroid, 4);
  }

  void TearDown() override {
    for (ScriptTask* task : tasks_) FreeTask(engine_, task);
    // Show put the object's own address in these scene fields, not a real scene record, so they
    // are set back to null before ContactWorld's teardown runs.
    for (InstanceRecord* in : shown_) in->scene = nullptr;
    ContactWorld::TearDown();
  }

  struct Launch {
    SpaceObject* ship;
    SpaceObject* target;
    int32_t turret, subtype, flags, shotNo;
  };

  // Runs the command with integer arguments (and an array of `arrayCount` elements last when
  // arrayCount >= 0); the task that called it.
  ScriptTask* Run(int32_t command, std::initializer_list<int32_t> ints, int32_t arrayCount = -1,
                  std::initializer_list<int32_t> elements = {}) {
    ScriptTask* task = NewTask(engine_, 8);
    EXPECT_NE(task, nullptr);
    tasks_.push_back(task);
    std::vector<ScriptValue> args(ints.size() + (arrayCount >= 0 ? 1 : 0));
    size_t k = 0;
    for (int32_t v : ints) SetValueInt(&args[k++], v);
    if (arrayCount >= 0) {
      EXPECT_NE(AllocArrayValue(&args[k], arrayCount), nullptr);
      int32_t i = 0;
      for (int32_t v : elements) ArrayWriteInt(&args[k], i++, v);
    }
    DispatchSpaceObjectCommand(module_, task, command, static_cast<int32_t>(args.size()), args.data());
    for (ScriptValue& v : args) ReleaseValue(&v);
    return task;
  }

  int32_t Answer(int32_t command, std::initializer_list<int32_t> ints) {
    ScriptTask* task = Run(command, ints);
    // A command that answers with no integer returns -999, so any expected integer comparison
    // fails instead of reading a stale value.
    EXPECT_EQ(task->hasResult, 1) << command;
    return task->result.type == kValueInt ? task->result.i : -999;
  }

  static int32_t Id(const SpaceObject* o) { return static_cast<int32_t>(o->id); }
  static ShipExt* ShipOf(SpaceObject* o) { return static_cast<ShipExt*>(o->ext); }

  // Marks the object's instance as shown; the mark is taken off before the teardown.
  void Show(SpaceObject* o) {
    // The mark is the object's address cast to SceneRecord*, so it is non-null but points at no
    // scene record.
    o->instance.Get()->scene = reinterpret_cast<SceneRecord*>(o);
    shown_.push_back(o->instance.Get());
  }

  static inline CombatCommands* self_ = nullptr;
  std::vector<ScriptTask*> tasks_;
  std::vector<InstanceRecord*> shown_;
  std::vector<Launch> launches_;
  SpaceObject* missile_ = nullptr;
  ObjectTypeRecord* rocks_ = nullptr;
};

// Commands 236 to 240 read statWord, missileCount, statWords[0], statWords[1] and statWords[3].
// None of these cases reads statWords[2] (499999).
TEST_F(CombatCommands, StatisticsReadTheWordsInSaveOrder) {
  universe_.statWord = 11;
  universe_.missileCount = 12;
  const uint32_t words[6] = {13, 14, 499999, 16, 0, 0};
  std::copy(words, words + 6, universe_.statWords);
  struct Case {
    int32_t command;
    int32_t value;
  };
  const Case kCases[] = {{236, 11}, {237, 12}, {238, 13}, {239, 14}, {240, 16}};
  for (const Case& c : kCases) EXPECT_EQ(Answer(c.command, {}), c.value) << c.command;
}

TEST_F(CombatCommands, AsteroidDensityByTier) {
  struct Case {
    int32_t tier;
    int32_t weight;
  };
  // Tier 0x10002 answers the same 1300 as tier 2, and tiers from 10 upward, like 0 and 1, give 0.
  const Case kCases[] = {{0, 0},  {1, 0},  {2, 1300}, {3, 780}, {4, 260},         {5, 60},
                         {6, 30}, {7, 10}, {8, 3},    {9, 1},   {10, 0},          {0x10002, 1300}};
  for (const Case& c : kCases) EXPECT_EQ(Answer(365, {c.tier}), c.weight) << c.tier;
}

// Command 243 on an object that is not a ship resumes the task with the object's module handle
// (77), passing the given value (42), and clears moduleNo.
TEST_F(CombatCommands, StopObjectOnANonShipWakesItsTaskWithTheValue) {
  SpaceObject* rock = In(kClassAsteroid, 0, 0);
  rock->moduleNo = static_cast<uint32_t>(module_);
  rock->moduleHandle = 77;
  EXPECT_EQ(Answer(243, {Id(rock), 42}), 0);
  ASSERT_EQ(resumed_.size(), 1u);
  EXPECT_EQ(resumed_[0], std::make_pair(77u, 42));
  EXPECT_EQ(rock->moduleNo, 0u);
}

// The docking-abort event fires while the ship is still in OM_PLAYER_LAND. Only afterwards is its
// order cleared, its dock slot set to -1, its next think set to the current time (12345) and flag
// bit 7 cleared.
TEST_F(CombatCommands, StopObjectOnALandingShipAbortsTheDockingFirst) {
  SpaceObject* ship = In(kClassShip, 0, 0);
  ShipSetOrderMode(ship, OM_PLAYER_LAND);
  ShipOf(ship)->dockSlot = 3;
  ship->flags |= 1u << 7;
  int32_t modeAtEvent = -1;
  onEvent_ = [&](SpaceObject*, const char* name) {
    if (std::string(name) == "NotifyDockingAbort") modeAtEvent = ShipOrderMode(ship);
  };
  SetTime(12345);
  EXPECT_EQ(Answer(243, {Id(ship), 1}), 0);
  EXPECT_EQ(EventLines(), (std::vector<std::string>{"150 NotifyDockingAbort " + std::to_string(Id(ship))}));
  EXPECT_EQ(modeAtEvent, OM_PLAYER_LAND);
  EXPECT_EQ(ShipOrderMode(ship), OM_NONE);
  EXPECT_EQ(ShipOf(ship)->dockSlot, -1);
  EXPECT_EQ(ShipOf(ship)->thinkDue, 12345u);
  EXPECT_EQ(ship->flags & (1u << 7), 0u);
}

// A ship warping in is placed at its commandPoint, loses kObjFlagBit10 and drops its order, and no
// event is raised.
TEST_F(CombatCommands, StopObjectOnAShipWarpingInPutsItAtTheOrderPoint) {
  SpaceObject* ship = In(kClassShip, 0, 100);
  ShipSetOrderMode(ship, OM_WARP_IN);
  ShipOf(ship)->commandPoint = {5000, -6000, 7000, 0};
  ship->flags |= kObjFlagBit10;
  EXPECT_EQ(Answer(243, {Id(ship), 1}), 0);
  EXPECT_EQ(ship->instance.Get()->position.x, 5000);
  EXPECT_EQ(ship->instance.Get()->position.y, -6000);
  EXPECT_EQ(ship->instance.Get()->position.z, 7000);
  EXPECT_EQ(ship->flags & kObjFlagBit10, 0u);
  EXPECT_EQ(ShipOrderMode(ship), OM_NONE);
  EXPECT_TRUE(events_.empty());
}

// Command 364 counts only rocks linked to the field and not being removed. With filter -1, "other"
// wins because it comes later in the list than "first". Once the field loses kObjFlag2Detailed,
// every search answers 0.
TEST_F(CombatCommands, NearestRockInDebrisIsTheLastQualifyingOne) {
  SpaceObject* field = In(kClassDebris, 0, 0);
  field->flags2 |= kObjFlag2Detailed;
  SpaceObject* ship = In(kClassShip, 0, 0);
  auto rock = [&](int32_t subtype, SpaceObject* holder) {
    SpaceObject* r = In(kClassAsteroid, subtype, 0);
    r->linkedObject = holder;
    return r;
  };
  SpaceObject* first = rock(1, field);
  SpaceObject* other = rock(2, field);
  rock(1, nullptr);  // not held by the field
  struct Case {
    const char* what;
    int32_t filter;
    int32_t answer;
  };
  const Case kCases[] = {
      {"any subtype: the last in list order", -1, Id(other)},
      {"subtype 1", 1, Id(first)},
      {"subtype 3: none", 3, 0},
      {"filter below -1 refused", -2, 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(Answer(364, {Id(field), Id(ship), c.filter}), c.answer) << c.what;
  other->flags |= kObjFlagRemoving;
  EXPECT_EQ(Answer(364, {Id(field), Id(ship), -1}), 0);
  field->flags2 &= ~kObjFlag2Detailed;
  EXPECT_EQ(Answer(364, {Id(field), Id(ship), 1}), 0);
}

// Command 255 answers an array of threatCount elements, with 0 for each empty slot. A ship with
// threatCount 0, or an object that is not a ship, answers 0 instead.
TEST_F(CombatCommands, CollisionObjectsHaveZerosForEmptySlots) {
  SpaceObject* ship = In(kClassShip, 0, 0);
  SpaceObject* rock = In(kClassAsteroid, 0, 0);
  ShipExt* ext = ShipOf(ship);
  ext->threatCount = 3;
  ext->threats[0] = rock;
  ext->threats[2] = ship;
  ScriptTask* task = Run(255, {Id(ship)});
  ASSERT_EQ(task->result.type, kValueArray);
  ASSERT_EQ(GetArraySize(&task->result), 3);
  const int32_t expected[3] = {Id(rock), 0, Id(ship)};
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(ArrayElementPtr(&task->result, k)->i, expected[k]) << k;
  ReleaseValue(&task->result);
  ext->threatCount = 0;
  EXPECT_EQ(Answer(255, {Id(ship)}), 0);
  EXPECT_EQ(Answer(255, {Id(rock)}), 0);
}

// The turret vector points along +z, so a target at z = -100000 lies half a turn away, 32768 of
// the 65536 units in a turn. Moving it to x = 1000 wraps the yaw into the negative half, no lower
// than -32767.
TEST_F(CombatCommands, TurretOrderKeepsItsAnglesInsideHalfTurns) {
  ships_[0].ship.turretCount = 1;
  SpaceObject* ship = In(kClassShip, 0, 0);
  ShipExt* ext = ShipOf(ship);
  MatrixSetIdentity(&ext->turrets[0].nodeMatrix);
  ext->turrets[0].vector = {0, 0, 65536, 0};
  // Straight behind: a yaw of half a turn stays 32768.
  ScriptTask* task = Run(363, {Id(ship), 0}, 3, {0, 0, -100000});
  EXPECT_EQ(task->hasResult, 0);  // waits for the order
  EXPECT_EQ(ShipOrderMode(ship), OM_ROTATE_TO_ANGLES);
  EXPECT_EQ(ext->commandPoint.x, 32768);
  EXPECT_EQ(ext->commandPoint.y, 0);
  // Just past half a turn comes back negative.
  Run(363, {Id(ship), 0}, 3, {1000, 0, -100000});
  EXPECT_LT(ext->commandPoint.x, 0);
  EXPECT_GE(ext->commandPoint.x, -32767);
  // A short position array reads its missing elements as 0.
  Run(363, {Id(ship), 0}, 1, {-100000});
  EXPECT_EQ(ShipOrderMode(ship), OM_ROTATE_TO_ANGLES);
  // Turrets outside the type's rows and non-ships answer at once.
  for (int32_t turret : {-1, 1}) EXPECT_EQ(Run(363, {Id(ship), turret}, 3, {0, 0, 1})->hasResult, 1) << turret;
  SpaceObject* rock = In(kClassAsteroid, 0, 0);
  EXPECT_EQ(Run(363, {Id(rock), 0}, 3, {0, 0, 1})->hasResult, 1);
}

// The array has only two elements, so z reads as 0. The order's next think is set to the current
// time (20000), and the end-flag word is cleared so that no time limit applies.
TEST_F(CombatCommands, CollectDebrisRunsWithoutATimeLimit) {
  SpaceObject* ship = In(kClassShip, 0, 0);
  SpaceObject* debris = In(kClassDebris, 0, 5000);
  ShipExt* ext = ShipOf(ship);
  OrderWord(ext, kOrderEndFlagWord) = 1;
  SetTime(20000);
  ScriptTask* task = Run(367, {Id(ship), Id(debris)}, 2, {100, 200});  // short array
  EXPECT_EQ(task->hasResult, 0);
  EXPECT_EQ(ShipOrderMode(ship), OM_COLLECT_DEBRIS);
  EXPECT_EQ(ext->commandObject.Get(), debris);
  EXPECT_EQ(ext->commandPoint.x, 100);
  EXPECT_EQ(ext->commandPoint.y, 200);
  EXPECT_EQ(ext->commandPoint.z, 0);
  EXPECT_EQ(ext->thinkDue, 20000u);
  EXPECT_EQ(OrderWord(ext, kOrderEndFlagWord), 0u);
  // Refusals: a target that is neither debris nor a held ware rock, and a non-ship.
  SpaceObject* rock = In(kClassAsteroid, 0, 0);
  EXPECT_EQ(Run(367, {Id(ship), Id(rock)}, 3, {1, 2, 3})->hasResult, 1);
  EXPECT_EQ(Run(367, {Id(rock), Id(debris)}, 3, {1, 2, 3})->hasResult, 1);
}

// Command 247 takes ship, target and turret. Command 248 takes ship, turret, target, then a word
// these cases leave at 0, then flags and shot number.
TEST_F(CombatCommands, MissileLaunchesFindTheirTargets) {
  SpaceObject* ship = In(kClassShip, 0, 0);
  SpaceObject* target = In(kClassShip, 1, 9000);
  missile_ = In(kClassMissile, 0, 0);
  EXPECT_EQ(Answer(247, {Id(ship), Id(target), 0}), Id(missile_));
  EXPECT_EQ(Answer(248, {Id(ship), 2, Id(target), 0, 5, 6}), Id(missile_));
  ASSERT_EQ(launches_.size(), 2u);
  EXPECT_EQ(launches_[0].target, target);
  EXPECT_EQ(launches_[0].turret, 0);
  EXPECT_EQ(launches_[0].flags, 0);
  EXPECT_EQ(launches_[1].target, target);
  EXPECT_EQ(launches_[1].turret, 2);
  EXPECT_EQ(launches_[1].flags, 5);
  EXPECT_EQ(launches_[1].shotNo, 6);
  // With missile_ null the launch still happens and answers 0. With no ship (id 0) no launch is
  // attempted, so launches_ stays at 3.
  missile_ = nullptr;
  EXPECT_EQ(Answer(247, {Id(ship), Id(target), 0}), 0);
  EXPECT_EQ(Answer(247, {0, Id(target), 0}), 0);
  EXPECT_EQ(launches_.size(), 3u);
}

// Only the three shown objects explode. The ship whose type has effectRow 12 uses row 12, while
// the other ship and the rock use row 48, and each effect is followed by its explosion sound. The
// hidden ship logs nothing.
TEST_F(CombatCommands, DummyExplosionUsesTheTypesRowOrRow48) {
  ships_[0].ship.effectRow = 12;
  SpaceObject* ship = In(kClassShip, 0, 0);
  SpaceObject* plain = In(kClassShip, 1, 0);
  SpaceObject* rock = In(kClassAsteroid, 0, 0);
  SpaceObject* hidden = In(kClassShip, 0, 0);
  for (SpaceObject* o : {ship, plain, rock}) Show(o);
  for (SpaceObject* o : {ship, plain, rock, hidden}) EXPECT_EQ(Answer(348, {Id(o)}), 0);
  EXPECT_EQ(calls_, (std::vector<std::string>{"effect 1 row 12", "explosion sound " + std::to_string(Id(ship)), "effect 1 row 48",
                                              "explosion sound " + std::to_string(Id(plain)), "effect 1 row 48",
                                              "explosion sound " + std::to_string(Id(rock))}));
}

// 254 reports flag bit 12. 339 fills weapon energy to the type's maximum times 1000 (250 gives
// 250000). 244 sets bit 23 when given no second argument and clears it when given 0. 334 answers a
// missile's target, and 0 for any object that is not a missile.
TEST_F(CombatCommands, SmallCommandsAnswerAsTheyShould) {
  SpaceObject* ship = In(kClassShip, 0, 0);
  SpaceObject* rock = In(kClassAsteroid, 0, 0);
  ships_[0].ship.maxWeaponEnergy = 250;
  rock->flags |= 1u << 12;
  EXPECT_EQ(Answer(254, {Id(rock)}), 1);
  EXPECT_EQ(Answer(254, {Id(ship)}), 0);
  EXPECT_EQ(Answer(339, {Id(ship)}), 0);
  EXPECT_EQ(ShipOf(ship)->weaponEnergy, 250000);
  EXPECT_EQ(Answer(244, {Id(ship)}), 0);
  EXPECT_NE(ship->flags & (1u << 23), 0u);
  EXPECT_EQ(Answer(244, {Id(ship), 0}), 0);
  EXPECT_EQ(ship->flags & (1u << 23), 0u);
  SpaceObject* missile = In(kClassMissile, 0, 0);
  static_cast<MissileExt*>(missile->ext)->target = ship;
  EXPECT_EQ(Answer(334, {Id(missile)}), Id(ship));
  EXPECT_EQ(Answer(334, {Id(ship)}), 0);
  // Both dumps answer 0 and change nothing.
  EXPECT_EQ(Answer(241, {Id(ship)}), 0);
  EXPECT_EQ(Answer(241, {Id(ship), 1}), 0);
  // With no ship the fire command answers 0; ahead with a ship it answers the weapons' result.
  EXPECT_EQ(Answer(245, {0, 0, 0, 0}), 0);
  EXPECT_EQ(Answer(246, {Id(ship), 999, 0, 0, 0}), kFireResultNone);
}

}  // namespace
