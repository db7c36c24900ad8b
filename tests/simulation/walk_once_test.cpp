// A walk over a sector's objects whose steps raise script events meets each object once, and only
// the objects the sector held when the walk began: a handler that moves an object into a dock and
// straight back out into the sector (SA_MoveObjectIntoContainer, SA_StartObjectInSpace) puts it at
// the tail of the sector's list, where the walk would meet it again. The object update of a frame
// updates it once (its weapon energy recharges once), a blast damages it and tells it "KilledBy"
// once, a remote detonation tells it "KilledBy" once; an object a handler moved out and back or
// made in the sector waits for the next frame's update. The handlers are an assembled story's,
// reached through the script engine; the frame is the universe step the game loop runs.
#include <string>
#include <vector>

#include "command_world.h"

#include "simulation/universe_steps.h"

namespace {

constexpr int32_t kRecharge = 100000;  // one update's weapon energy at a 100 ms step
constexpr uint32_t kStep = 100;
constexpr int32_t kFreeObject = 1;  // SA_FreeObject

// G0: the object the handler moves into G1 and back into the sector G2 (once), 0 for none;
// G3: when not 0, the handler also makes a ship without weapon energy in G2 (once), G5 its id;
// G4: how often the handler ran. The same handler hears a victim's or missile's "KilledBy" and the
// game script's "NotifyDockingAbort".
const std::string kStory = R"(
.global int 0
.global int 0
.global int 0
.global int 0
.global int 0
.global int 0
.class 12
.method KilledBy act frame=8 params=3
.end
.class 150
.method NotifyDockingAbort act frame=8 params=1
.end
.func Arrange arrange frame=8 params=4
.func Runs runs frame=4
.func Made made frame=4
.func MakeHandler make frame=4
.func Detonate detonate frame=8 params=1
act:
  check 8
  ldg 4
  inc
  mvg 4
  ldg 0
  push0
  jeq fresh
  ldg 1
  ldg 0
  push2
  native SA_MoveObjectIntoContainer
  pop
  ldg 2
  ldg 0
  push2
  native SA_StartObjectInSpace
  pop
  push0
  mvg 0
fresh:
  ldg 3
  push0
  jeq done
  push0
  pushb )" + std::to_string(kClassShip) + R"(
  push2
  native SA_AllocObject
  mvg 5
  push1
  push0
  ldg 5
  push3
  native SA_SetLaser
  pop
  ldg 2
  ldg 5
  push2
  native SA_StartObjectInSpace
  pop
  push0
  mvg 3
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
made:
  check 4
  ldg 5
  ret
make:
  check 4
  newc 12
  ret
detonate:
  check 8
  ldl 4
  push1
  native SA_RemoteDetonateMissile
  ret
)";

class WalkOnce : public CommandWorld {
 protected:
  void SetUp() override {
    CommandWorld::SetUp();
    UnloadScriptStore(engine_);
    ASSERT_TRUE(Load(kStory)) << error_;
    const std::string handler = ScriptRunTest::Call("MakeHandler");
    ASSERT_NE(handler, "none");
    handler_ = static_cast<uint32_t>(std::stoi(handler));
    // Events go to the story, not to the world's log.
    SetObjectEventSink(nullptr);
    ships_[0].ship.maxWeaponEnergy = 1000;
    ships_[0].ship.weaponRecharge = 65536;  // the whole store a second
    dock_ = In(kClassDock, 0, 5000000);
  }

  // The handler moves `moved` out into the dock and back (when not null) and makes a ship when
  // `makes`.
  void Arrange(const SpaceObject* moved, bool makes) {
    ScriptRunTest::Call("Arrange", {moved ? Id(moved) : 0, Id(dock_), Id(sector_), makes ? 1 : 0});
  }
  int32_t Runs() { return std::stoi(ScriptRunTest::Call("Runs")); }
  SpaceObject* Made() {
    return FindObjectById(&universe_, static_cast<uint32_t>(std::stoi(ScriptRunTest::Call("Made"))));
  }
  void HandledByStory(SpaceObject* o) { o->scriptId = handler_; }

  // One frame of the game's universe step.
  void StepFrame(uint32_t now) {
    SetTime(now, kStep);
    StepUniverse();
  }

  // A ship of the sector at x without weapon energy.
  SpaceObject* DrainedShip(int32_t x) {
    SpaceObject* ship = In(kClassShip, 0, x);
    Ext(ship)->weaponEnergy = 0;
    return ship;
  }

  static int32_t Energy(const SpaceObject* ship) { return static_cast<const ShipExt*>(ship->ext)->weaponEnergy; }

  int HitsOn(const SpaceObject* o) const {
    int n = 0;
    for (const std::string& call : calls_) n += call == "effect " + std::to_string(o->id);
    return n;
  }

  uint32_t handler_ = 0;
  SpaceObject* dock_ = nullptr;
};

// The first ship's landing ends at once (it has no target): the game script hears
// "NotifyDockingAbort" in the middle of the frame's object update, and its handler moves the
// landing ship, or the ship after it, out and back, or makes a new ship in the sector. The landing
// ship is updated once in the frame; the one moved or made waits for the next frame.
TEST_F(WalkOnce, TheFrameUpdatesEachObjectOnceAndWhatAHandlerMovedInNext) {
  enum class Handler { kMovesItsShip, kMovesTheNextShip, kMakesAShip };
  struct Case {
    const char* what;
    Handler handler;
  };
  const Case kCases[] = {
      {"moves the landing ship out and back", Handler::kMovesItsShip},
      {"moves the next ship out and back", Handler::kMovesTheNextShip},
      {"makes a ship in the sector", Handler::kMakesAShip},
  };
  uint32_t now = 20000;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SpaceObject* landing = DrainedShip(0);
    SpaceObject* next = DrainedShip(100000);
    Ext(landing)->commandState = OM_PLAYER_LAND;
    Arrange(c.handler == Handler::kMovesItsShip       ? landing
            : c.handler == Handler::kMovesTheNextShip ? next
                                                      : nullptr,
            c.handler == Handler::kMakesAShip);

    StepFrame(now += kStep);
    EXPECT_EQ(Runs(), 1);
    EXPECT_EQ(ShipOrderMode(landing), OM_NONE);
    EXPECT_EQ(Energy(landing), kRecharge) << "the landing ship was updated twice";
    SpaceObject* made = c.handler == Handler::kMakesAShip ? Made() : nullptr;
    const bool nextWaits = c.handler == Handler::kMovesTheNextShip;
    EXPECT_EQ(Energy(next), nextWaits ? 0 : kRecharge);
    if (c.handler == Handler::kMakesAShip) {
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(made->parent, sector_);
      EXPECT_EQ(Energy(made), 0) << "the ship the handler made was updated in its frame";
    }

    StepFrame(now += kStep);
    EXPECT_EQ(Runs(), 1);
    EXPECT_EQ(Energy(landing), 2 * kRecharge);
    EXPECT_EQ(Energy(next), nextWaits ? kRecharge : 2 * kRecharge);
    if (made) EXPECT_EQ(Energy(made), kRecharge);

    for (SpaceObject* o : {landing, next, made}) {
      if (o) Run(kFreeObject, {Id(o)});
    }
  }
}

// An armed missile's time runs out in the frame's object update; its blast breaks a scripted ship
// whose "KilledBy" handler moves it out and back. The blast damages it and tells it once, and goes
// on to the next victim.
TEST_F(WalkOnce, ABlastDamagesAndTellsAVictimOnceThoughItsHandlerMovesItOutAndBack) {
  missiles_[0].missile.damage = 1000;
  missiles_[0].missile.blastRadius = 1000;
  missiles_[0].missile.rangeTime = 5000;
  SpaceObject* launcher = In(kClassShip, 0, -100000);
  SpaceObject* missile = MissileFrom(launcher, 0);
  static_cast<MissileExt*>(missile->ext)->launchedAt = 1000;
  SpaceObject* victim = In(kClassShip, 0, 200);
  victim->hull = 1;
  HandledByStory(victim);
  SpaceObject* after = In(kClassShip, 0, 300);
  Arrange(victim, false);

  StepFrame(20000);
  EXPECT_TRUE(missile->flags & kObjFlagRemoving);
  EXPECT_EQ(Runs(), 1) << "the victim heard \"KilledBy\" again";
  EXPECT_EQ(HitsOn(victim), 1) << "the victim was damaged again";
  EXPECT_EQ(HitsOn(after), 1);
  EXPECT_LT(after->hull, 100000);
  EXPECT_EQ(victim->parent, sector_);
}

// A launcher's remote detonation through the script's native: the first missile's "KilledBy"
// handler moves it out and back; it is told once, and the next missile still goes off.
TEST_F(WalkOnce, ARemoteDetonationTellsAMissileOnceThoughItsHandlerMovesItOutAndBack) {
  missiles_[0].missile.missileFlags = kMissileFlagRemoteDetonation;
  SpaceObject* launcher = In(kClassShip, 0, -100000);
  SpaceObject* scripted = MissileFrom(launcher, 1000);
  HandledByStory(scripted);
  SpaceObject* plain = MissileFrom(launcher, 2000);
  Arrange(scripted, false);

  EXPECT_EQ(ScriptRunTest::Call("Detonate", {Id(launcher)}), "1");
  EXPECT_EQ(Runs(), 1) << "the missile heard \"KilledBy\" again";
  EXPECT_EQ(scripted->parent, sector_);
  EXPECT_FALSE(scripted->flags & kObjFlagRemoving);  // its script decides
  EXPECT_TRUE(plain->flags & kObjFlagRemoving);
}

}  // namespace
