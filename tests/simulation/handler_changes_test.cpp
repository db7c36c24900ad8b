// Raisers that go on after a script event whose handler changed, without freeing it, what they had
// read before the event: a blast whose centre a victim's handler moved into a dock, a fire whose
// ammunition, firing-mask or ammunition-used handler fired the same laser itself, spent the
// energy, gave the laser another turret's slot or disarmed it, and a stop of a landing ship whose
// "NotifyDockingAbort" handler gave the ship a new order or ended the landing itself. Each goes on
// only with what still holds after the handler. The raisers are reached through the commands a
// script calls, and the handlers act through the same commands (the stop's handler is the game
// script's own, run by the script engine).
#include <string>
#include <vector>

#include "command_world.h"

#include "simulation/weapons.h"

namespace {

constexpr int32_t kStartObjectInSpace = 6, kKillObject = 7, kMoveIntoContainer = 92;
constexpr int32_t kMoveLaserIntoContainer = 93, kSetFlags = 99, kStopObject = 243, kFireOnObject = 245;
constexpr int32_t kEnergyPerShot = 5;

class HandlerChanges : public CommandWorld {
 protected:
  // Ship type 0 with two turrets of one slot each (slots 0 and 1), laser type 0 with a reload of
  // 100 ms and bullet type 0 that uses ammunition ware 7; the ship's script allows every gun and
  // every shot.
  void TwoTurretShipType() {
    ObjectTypeRecord* lasers = Rows(kClassLaser, 1);
    lasers[0].laser.value0 = 100;
    bullets_[0].bullet.lifetime = 1000;
    bullets_[0].bullet.speed = 100000;
    bullets_[0].bullet.impactValue[3] = kEnergyPerShot;
    bullets_[0].bullet.flags = kBulletFlagFlaggedId;
    bullets_[0].tailValue[0] = 7;
    ShipType& type = ships_[0].ship;
    type.turretCount = 2;
    type.turrets[0] = {};
    type.turrets[0].slotCount = 1;
    type.turrets[1] = {};
    type.turrets[1].firstSlot = 1;
    type.turrets[1].slotCount = 1;
    type.maxWeaponEnergy = 100;
    answer_ = [](SpaceObject*, const char* name) { return std::string(name) == "GetTurretFiringMask" ? -1 : 1; };
  }

  int LiveShots() const {
    int n = 0;
    for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
      n += o->objClass == kClassBullet && !(o->flags & kObjFlagRemoving);
    }
    return n;
  }
};

// A victim's "KilledBy" handler moves the blast's missile into a dock: its model then lies in no
// space of the sector, and the blast ends there. Moved out and straight back, or left where it
// is, the missile's blast goes on to the next victim.
TEST_F(HandlerChanges, ABlastEndsWhenAVictimsHandlerMovesTheMissileOutOfTheSector) {
  missiles_[0].missile.damage = 1000;
  missiles_[0].missile.blastRadius = 1000;
  struct Case {
    const char* what;
    bool intoDock, back;
    bool nextHit;
  };
  const Case kCases[] = {
      {"the missile left alone", false, false, true},
      {"the missile moved into the dock", true, false, false},
      {"the missile moved into the dock and back", true, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SpaceObject* dock = In(kClassDock, 0, 5000000);
    SpaceObject* missile = In(kClassMissile, 0, 0);
    missile->flags |= kObjFlagArmed;
    SpaceObject* first = In(kClassShip, 0, 200);
    first->hull = 1;
    Listen(first);
    SpaceObject* next = In(kClassShip, 0, 300);
    int told = 0;
    onEvent_ = [&](SpaceObject* about, const char* name) {
      if (about != first || std::string(name) != "KilledBy" || told++ != 0) return;
      if (c.intoDock) Run(kMoveIntoContainer, {Id(missile), Id(dock)});
      if (c.back) Run(kStartObjectInSpace, {Id(missile), Id(sector_)});
    };
    Run(kKillObject, {Id(missile), kKillByShot, 0});
    onEvent_ = nullptr;
    EXPECT_EQ(told, 1);
    EXPECT_EQ(missile->parent, c.back || !c.intoDock ? static_cast<SpaceObject*>(sector_) : dock);
    EXPECT_EQ(next->hull < 100000, c.nextHit);
    // By id: the dock's free takes a missile inside it along.
    for (const int32_t id : {Id(dock), Id(missile), Id(first), Id(next)}) Run(1, {id});
  }
}

// The player fires the laser of turret 0 at a target ahead; turret 1 has a laser of its own. A
// handler of the ship's ammunition question, of its firing-mask question or of the ammunition used
// fires the ship's turret 0 again (the laser fires there and starts its reload), fires turret 1
// with the last energy, gives turret 0's laser turret 1's slot, or disarms it: the walk fires
// that laser only as it would now, so it fires once in a reload, never with energy it no longer
// has, nor for a turret it left, nor disarmed.
TEST_F(HandlerChanges, AFireGoesOnOnlyWithALaserItsHandlerLeftAsItWas) {
  TwoTurretShipType();
  enum class Does { kFiresAgain, kFiresTurretOne, kMovesTheLaserToTurretOne, kDisarmsTheLaser };
  struct Case {
    const char* event;
    Does does;
    int32_t shotsOfEnergy;  // the energy the ship starts with
    int shots;
  };
  const Case kCases[] = {
      {"GetAmmunitionCountReload", Does::kFiresAgain, 20, 1},
      {"GetTurretFiringMask", Does::kFiresAgain, 20, 1},
      {"UseAmmunition", Does::kFiresAgain, 20, 1},
      {"GetAmmunitionCountReload", Does::kFiresTurretOne, 1, 1},
      {"GetTurretFiringMask", Does::kFiresTurretOne, 1, 1},
      {"UseAmmunition", Does::kFiresTurretOne, 1, 1},
      {"GetAmmunitionCountReload", Does::kMovesTheLaserToTurretOne, 20, 0},
      {"GetTurretFiringMask", Does::kMovesTheLaserToTurretOne, 20, 0},
      {"GetAmmunitionCountReload", Does::kDisarmsTheLaser, 20, 0},
      {"GetTurretFiringMask", Does::kDisarmsTheLaser, 20, 0},
  };
  const char* const kDoes[] = {"fires again", "fires turret 1", "moves the laser to turret 1", "disarms the laser"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.event) + ", " + kDoes[static_cast<int>(c.does)]);
    SpaceObject* ship = In(kClassShip, 0, 0);
    Listen(ship);
    Ext(ship)->weaponEnergy = c.shotsOfEnergy * kEnergyPerShot * 1000;
    SpaceObject* laser = Into(ship, kClassLaser, 0, 0);
    laser->flags |= kObjFlagArmed;
    SpaceObject* other = Into(ship, kClassLaser, 0, 0);
    other->flags |= kObjFlagArmed;
    static_cast<LaserExt*>(other->ext)->laserSlot = 1;
    SpaceObject* target = In(kClassShip, 1, 0);
    Place(target, 0, 0, 5000);
    auto fire = [&](int32_t turret) {
      return std::vector<int32_t>{Id(ship), Id(target), turret, kFireManual | kFireLeadAim, -1};
    };
    int heard = 0;
    onEvent_ = [&](SpaceObject* about, const char* name) {
      if (about != ship || std::string(name) != c.event || heard++ != 0) return;
      switch (c.does) {
        case Does::kFiresAgain: Run(kFireOnObject, fire(0)); break;
        case Does::kFiresTurretOne: Run(kFireOnObject, fire(1)); break;
        case Does::kMovesTheLaserToTurretOne: Run(kMoveLaserIntoContainer, {Id(laser), Id(ship), 1}); break;
        case Does::kDisarmsTheLaser:
          Run(kSetFlags, {Id(laser), static_cast<int32_t>(laser->flags & ~kObjFlagArmed)});
          break;
      }
    };
    Run(kFireOnObject, fire(0));
    onEvent_ = nullptr;
    EXPECT_GE(heard, 1);
    EXPECT_EQ(LiveShots(), c.shots) << "a shot the laser would not fire now";
    EXPECT_EQ(Ext(ship)->weaponEnergy, (c.shotsOfEnergy - c.shots) * kEnergyPerShot * 1000);
    for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListFirst(ObjectChildren(sector_))) {
      Run(1, {Id(o)});
    }
  }
}

// The game script's "NotifyDockingAbort" handler of the stop tests, reached through the script
// engine: G 0 says what it does with the ship (0 nothing, 1 ends the landing with
// SA_SetPlayerLand(ship, 0), 2 orders a move with SA_MovePos, which leaves the handler's own task
// waiting on the ship, its id in G 2); G 1 counts its runs.
const char* const kAbortStory = R"(
.global int 0
.global int 0
.global int 0
.class 150
.method NotifyDockingAbort abort frame=8 params=1
.end
.func Arrange arrange frame=8 params=1
.func Runs runs frame=4
.func Mover mover frame=4
abort:
  check 8
  ldg 1
  inc
  mvg 1
  ldg 0
  push1
  jeq endlanding
  ldg 0
  push2
  jeq move
  push0
  ret
endlanding:
  push0
  ldl 5                         ; the ship
  push2
  native SA_SetPlayerLand
  pop
  push0
  ret
move:
  push0
  native SE_GetTaskID
  mvg 2
  pushw 1000
  push0
  push0
  pushi 100000
  ldl 8                         ; the ship
  pushb 5
  native SA_MovePos
  pop
  push0
  ret
arrange:
  check 8
  ldl 4
  mvg 0
  push0
  mvg 1
  push0
  mvg 2
  push0
  ret
runs:
  check 4
  ldg 1
  ret
mover:
  check 4
  ldg 2
  ret
)";

// SA_StopObject on a landing ship tells the game script "NotifyDockingAbort" first. When its
// handler gives the ship a new order that waits, the stop ends the landing only: the new order
// stands and its task waits on. With nothing changed, or with the landing ended by the handler
// itself (nobody else will answer the task then), the stop clears the order and wakes the task
// that waited on the ship with the stop's value.
TEST_F(HandlerChanges, AStopLeavesTheOrderAnAbortHandlerGaveTheShip) {
  UnloadScriptStore(engine_);
  // The script engine's own row, through which a waiting script task is woken.
  engine_->seModuleIndex =
      RegisterNativeModule(engine_, SE_Dispatch, kSENativeNames, SEResumeInt, SEResumeString, SEResumeValue);
  ASSERT_GT(engine_->seModuleIndex, 0);
  ASSERT_TRUE(Load(kAbortStory)) << error_;
  SetObjectEventSink(nullptr);  // the game script's own handler
  enum Does { kNothing, kEndsTheLanding, kOrdersAMove };
  struct Case {
    const char* what;
    Does does;
    int32_t mode;  // the ship's order after the stop
    bool woken;    // the task that waited on the landing hears the stop
  };
  const Case kCases[] = {
      {"the handler does nothing", kNothing, OM_NONE, true},
      {"the handler ends the landing", kEndsTheLanding, OM_NONE, true},
      {"the handler orders a move", kOrdersAMove, OM_MOVE_POS, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    woken_.clear();
    SpaceObject* ship = In(kClassShip, 0, 0);
    Order(ship, OM_PLAYER_LAND);
    const uint32_t waiting = ship->moduleHandle;
    ScriptRunTest::Call("Arrange", {static_cast<int32_t>(c.does)});
    const Reply stop = Call(kStopObject, {Of(ship), I(7)});
    EXPECT_EQ(ScriptRunTest::Call("Runs"), "1");
    EXPECT_TRUE(stop.answered);
    EXPECT_EQ(stop.value, 0);
    EXPECT_EQ(Ext(ship)->dockSlot, -1);
    EXPECT_EQ(ShipOrderMode(ship), c.mode);
    if (c.woken) {
      EXPECT_EQ(woken_, (std::vector<std::pair<uint32_t, int32_t>>{{waiting, 7}}));
      EXPECT_EQ(ship->moduleNo, 0u);
    } else {
      EXPECT_TRUE(woken_.empty()) << "the stop woke the new order's task";
      EXPECT_EQ(ship->moduleNo, static_cast<uint32_t>(engine_->seModuleIndex));
      EXPECT_EQ(std::to_string(ship->moduleHandle), ScriptRunTest::Call("Mover"))
          << "the handler's task waits on the ship";
    }
  }
}

}  // namespace
