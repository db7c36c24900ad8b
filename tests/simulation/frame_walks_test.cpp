// A handler that frees or moves the object its event is about must not cost the other objects of
// the sector their step of the frame, and an object a handler moves from one sector into another
// that the frame steps later is stepped once in that frame. The handlers are an assembled story's,
// reached through the script engine; the frame is the universe step the game loop runs.
#include <string>

#include "command_world.h"

#include "simulation/universe_steps.h"

namespace {

constexpr int32_t kRecharge = 100000;  // one update's weapon energy at a 100 ms step
constexpr uint32_t kStep = 100;
constexpr int32_t kFreeObject = 1;  // SA_FreeObject

enum Mode : int32_t { kFrees = 1, kIntoDock = 2, kIntoSector = 3 };

// G0: the object the handler acts on (once), 0 for none; G1: the dock; G2: the sector to start it
// in; G3: what the handler does (Mode); G4: how often the handler ran. The same handler hears an
// object's "MakeBreak" and the game script's "NotifyDockingAbort".
const std::string kStory = R"(
.global int 0
.global int 0
.global int 0
.global int 0
.global int 0
.class 12
.method MakeBreak act frame=8 params=0
.end
.class 150
.method NotifyDockingAbort act frame=8 params=1
.end
.func Arrange arrange frame=8 params=4
.func Runs runs frame=4
.func MakeHandler make frame=4
act:
  check 8
  ldg 4
  inc
  mvg 4
  ldg 0
  push0
  jeq done
  ldg 3
  push1
  jeq free
  ldg 1
  ldg 0
  push2
  native SA_MoveObjectIntoContainer
  pop
  ldg 3
  push2
  jeq cleared
  ldg 2
  ldg 0
  push2
  native SA_StartObjectInSpace
  pop
  jmp cleared
free:
  ldg 0
  push1
  native SA_FreeObject
  pop
cleared:
  push0
  mvg 0
done:
  push0
  ret
arrange:
  check 8
  ldl 4
  mvg 0
  ldl 5
  mvg 1
  ldl 6
  mvg 2
  ldl 7
  mvg 3
  push0
  mvg 4
  push0
  ret
runs:
  check 4
  ldg 4
  ret
make:
  check 4
  newc 12
  ret
)";

class FrameWalks : public CommandWorld {
 protected:
  void SetUp() override {
    CommandWorld::SetUp();
    UnloadScriptStore(engine_);
    ASSERT_TRUE(Load(kStory)) << error_;
    const std::string handler = ScriptRunTest::Call("MakeHandler");
    ASSERT_NE(handler, "none");
    handler_ = static_cast<uint32_t>(std::stoi(handler));
    SetObjectEventSink(nullptr);
    ships_[0].ship.maxWeaponEnergy = 1000;
    ships_[0].ship.weaponRecharge = 65536;
    dock_ = In(kClassDock, 0, 5000000);
  }

  void Arrange(const SpaceObject* acted, const SpaceObject* startIn, Mode mode) {
    ScriptRunTest::Call("Arrange", {acted ? Id(acted) : 0, Id(dock_), startIn ? Id(startIn) : 0, mode});
  }
  int32_t Runs() { return std::stoi(ScriptRunTest::Call("Runs")); }

  void StepFrame(uint32_t now) {
    SetTime(now, kStep);
    StepUniverse();
  }

  // A ship of the sector held by a carrier that is gone: it breaks away in the frame's pass.
  SpaceObject* Breaking(int32_t x) {
    SpaceObject* ship = In(kClassShip, 0, x);
    ship->flags2 |= kObjFlag2Attached;
    ship->linkedObject = nullptr;
    ship->scriptId = handler_;
    return ship;
  }

  SpaceObject* DrainedShip(int32_t x) {
    SpaceObject* ship = In(kClassShip, 0, x);
    Ext(ship)->weaponEnergy = 0;
    return ship;
  }
  static int32_t Energy(const SpaceObject* ship) { return static_cast<const ShipExt*>(ship->ext)->weaponEnergy; }

  uint32_t handler_ = 0;
  SpaceObject* dock_ = nullptr;
};

// Two ships whose carrier is gone break away in the frame's carried-objects pass. The first one's
// "MakeBreak" handler frees it, or moves it into a dock: the second one, which stayed in the
// sector, still breaks away (and hears "MakeBreak") in the same frame.
TEST_F(FrameWalks, AnObjectTheMakeBreakHandlerFreesOrMovesAwayDoesNotEndThePassForTheOthers) {
  struct Case {
    const char* what;
    Mode mode;
  };
  const Case kCases[] = {
      {"the handler frees its ship", kFrees},
      {"the handler moves its ship into a dock", kIntoDock},
  };
  uint32_t now = 20000;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SpaceObject* first = Breaking(0);
    SpaceObject* second = Breaking(100000);
    Arrange(first, nullptr, c.mode);

    StepFrame(now += kStep);
    EXPECT_EQ(Runs(), 2) << "the second ship heard no \"MakeBreak\" in the frame";
    EXPECT_FALSE(second->flags2 & kObjFlag2Attached) << "the second ship did not break away in the frame";

    Run(kFreeObject, {Id(second)});
    if (c.mode != kFrees) Run(kFreeObject, {Id(first)});
    StepFrame(now += kStep);
  }
}

// The first ship's landing ends at once: the game script's "NotifyDockingAbort" handler moves it
// out of the sector into another sector that the frame steps after this one. The ship is updated
// once in the frame (its weapon energy recharges once), not again in the second sector.
TEST_F(FrameWalks, AShipAHandlerMovesIntoASectorSteppedLaterIsUpdatedOnceInTheFrame) {
  SectorObject* later = Sector();
  SpaceObject* landing = DrainedShip(0);
  Ext(landing)->commandState = OM_PLAYER_LAND;
  Arrange(landing, later, kIntoSector);

  StepFrame(20100);
  EXPECT_EQ(Runs(), 1);
  EXPECT_EQ(landing->parent, later);
  EXPECT_EQ(Energy(landing), kRecharge) << "the ship was updated in both sectors in one frame";
}

}  // namespace
