// A walk over a sector's objects whose steps raise script events steps each object once, when it
// reaches the object's place in the list: a handler that moves an object into a dock and straight
// back out into the sector (SA_MoveObjectIntoContainer, SA_StartObjectInSpace) puts it at the tail
// of the sector's list. Moved after its step, the walk does not step it again there; moved before
// the walk reached it, the walk steps it there, once. So the object update of a frame updates each
// object once (its weapon energy recharges once), also one a handler made in the sector or moved
// in from a sector the frame steps later; a blast damages a victim and tells it "KilledBy" once, a
// remote detonation tells a missile "KilledBy" once, and neither leaves out the one moved out and
// back ahead of it; the break pass places an attached ship with its carrier and lets a ship break
// away (it hears "MakeBreak") once, whatever a "MakeBreak" handler moved. The handlers are an
// assembled story's, reached through the script engine; the frame is the universe step the game
// loop runs.
#include <string>
#include <vector>

#include "command_world.h"

#include "support/heap_calls.h"

#include "simulation/universe_steps.h"

namespace {

constexpr int32_t kRecharge = 100000;  // one update's weapon energy at a 100 ms step
constexpr uint32_t kStep = 100;
constexpr int32_t kFreeObject = 1;  // SA_FreeObject

// G0: the object the handler moves into G1 and back into the sector G2 (once), 0 for none;
// G3: when not 0, the handler also makes a ship without weapon energy in G2 (once), G5 its id;
// G4: how often the handler ran. The same handler hears a victim's or missile's "KilledBy", a
// ship's "MakeBreak" and the game script's "NotifyDockingAbort".
const std::string kStory = R"(
.global int 0
.global int 0
.global int 0
.global int 0
.global int 0
.global int 0
.class 12
.method KilledBy act frame=8 params=3
.method MakeBreak act frame=8 params=0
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
// landing ship, or the ship after it, out and back, or moves in a ship of a sector the frame steps
// later, or makes a new ship in the sector. Each ship is updated once in each frame.
TEST_F(WalkOnce, TheFrameUpdatesEachObjectOnceWhereverAHandlerMovesIt) {
  enum class Handler { kMovesItsShip, kMovesTheNextShip, kMovesInALaterSectorsShip, kMakesAShip };
  struct Case {
    const char* what;
    Handler handler;
  };
  const Case kCases[] = {
      {"moves the landing ship out and back", Handler::kMovesItsShip},
      {"moves the next ship out and back", Handler::kMovesTheNextShip},
      {"moves in a ship of a sector stepped later", Handler::kMovesInALaterSectorsShip},
      {"makes a ship in the sector", Handler::kMakesAShip},
  };
  SectorObject* later = Sector();
  uint32_t now = 20000;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SpaceObject* landing = DrainedShip(0);
    SpaceObject* next = DrainedShip(100000);
    SpaceObject* elsewhere = Into(later, kClassShip, 0, 0);
    Ext(elsewhere)->weaponEnergy = 0;
    Ext(landing)->commandState = OM_PLAYER_LAND;
    Arrange(c.handler == Handler::kMovesItsShip              ? landing
            : c.handler == Handler::kMovesTheNextShip        ? next
            : c.handler == Handler::kMovesInALaterSectorsShip ? elsewhere
                                                             : nullptr,
            c.handler == Handler::kMakesAShip);

    StepFrame(now += kStep);
    EXPECT_EQ(Runs(), 1);
    EXPECT_EQ(ShipOrderMode(landing), OM_NONE);
    SpaceObject* made = c.handler == Handler::kMakesAShip ? Made() : nullptr;
    if (c.handler == Handler::kMakesAShip) {
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(made->parent, sector_);
    }
    EXPECT_EQ(elsewhere->parent, c.handler == Handler::kMovesInALaterSectorsShip ? sector_ : later);
    for (const SpaceObject* o : {landing, next, elsewhere, made}) {
      if (o) EXPECT_EQ(Energy(o), kRecharge) << "object " << o->id << " was not updated once in the frame";
    }

    StepFrame(now += kStep);
    EXPECT_EQ(Runs(), 1);
    for (const SpaceObject* o : {landing, next, elsewhere, made}) {
      if (o) EXPECT_EQ(Energy(o), 2 * kRecharge) << "object " << o->id;
    }

    for (SpaceObject* o : {landing, next, elsewhere, made}) {
      if (o) Run(kFreeObject, {Id(o)});
    }
  }
}

// An armed missile's time runs out in the frame's object update; its blast breaks a scripted ship
// whose "KilledBy" handler moves it, or the victim after it, out and back. The blast damages and
// tells each victim once, and leaves none out.
TEST_F(WalkOnce, ABlastDamagesAndTellsEachVictimOnceThoughAHandlerMovesOneOutAndBack) {
  missiles_[0].missile.damage = 1000;
  missiles_[0].missile.blastRadius = 1000;
  missiles_[0].missile.rangeTime = 5000;
  for (const bool movesTheNext : {false, true}) {
    SCOPED_TRACE(movesTheNext ? "the handler moves the next victim" : "the handler moves its own victim");
    calls_.clear();
    SpaceObject* launcher = In(kClassShip, 0, -100000);
    SpaceObject* missile = MissileFrom(launcher, 0);
    static_cast<MissileExt*>(missile->ext)->launchedAt = 1000;
    SpaceObject* victim = In(kClassShip, 0, 200);
    victim->hull = 1;
    HandledByStory(victim);
    SpaceObject* after = In(kClassShip, 0, 300);
    Arrange(movesTheNext ? after : victim, false);

    StepFrame(movesTheNext ? 20200 : 20000);
    EXPECT_TRUE(missile->flags & kObjFlagRemoving);
    EXPECT_EQ(Runs(), 1) << "the victim heard \"KilledBy\" again";
    EXPECT_EQ(HitsOn(victim), 1) << "the victim was damaged again";
    EXPECT_EQ(HitsOn(after), 1);
    EXPECT_LT(after->hull, 100000);
    EXPECT_EQ(victim->parent, sector_);
    EXPECT_EQ(after->parent, sector_);
    for (SpaceObject* o : {launcher, missile, victim, after}) Run(kFreeObject, {Id(o)});
  }
}

// A launcher's remote detonation through the script's native: the first missile's "KilledBy"
// handler moves it, or the next missile, out and back; each is told once and goes off.
TEST_F(WalkOnce, ARemoteDetonationTellsEachMissileOnceThoughAHandlerMovesOneOutAndBack) {
  missiles_[0].missile.missileFlags = kMissileFlagRemoteDetonation;
  for (const bool movesTheNext : {false, true}) {
    SCOPED_TRACE(movesTheNext ? "the handler moves the next missile" : "the handler moves its own missile");
    SpaceObject* launcher = In(kClassShip, 0, -100000);
    SpaceObject* scripted = MissileFrom(launcher, 1000);
    HandledByStory(scripted);
    SpaceObject* plain = MissileFrom(launcher, 2000);
    Arrange(movesTheNext ? plain : scripted, false);

    EXPECT_EQ(ScriptRunTest::Call("Detonate", {Id(launcher)}), "1");
    EXPECT_EQ(Runs(), 1) << "the missile heard \"KilledBy\" again";
    EXPECT_EQ(scripted->parent, sector_);
    EXPECT_FALSE(scripted->flags & kObjFlagRemoving);  // its script decides
    EXPECT_TRUE(plain->flags & kObjFlagRemoving) << "the missile moved out and back was left flying";
    for (SpaceObject* o : {launcher, scripted, plain}) Run(kFreeObject, {Id(o)});
  }
}

// The frame's break pass: a ship whose carrier is gone breaks away, and its "MakeBreak" handler
// moves a later ship of the pass out and back, or in from a sector the frame steps later: a ship
// attached to a carrier, a ship that breaks away too, or the carrier. The attached ship still
// follows its carrier in the frame (placed ahead of it, where the carrier has moved to), and each
// ship that breaks away hears "MakeBreak" once. A carrier that leaves the sector (into the dock)
// is let go by its attached ship, which then breaks away in the frame.
TEST_F(WalkOnce, TheBreakPassStepsEachShipOnceThoughABreakingShipsHandlerMovesIt) {
  enum class Moves { kAttached, kLaterAttached, kBreaking, kLaterBreaking, kCarrier };
  struct Case {
    const char* what;
    Moves moves;
    int32_t breaks;  // the "MakeBreak"s heard in the frame
    bool follows;    // the attached ship is placed with its carrier
  };
  const Case kCases[] = {
      {"an attached ship, out and back", Moves::kAttached, 2, true},
      {"an attached ship of a sector stepped later, into this one", Moves::kLaterAttached, 2, true},
      {"a ship breaking away, out and back", Moves::kBreaking, 2, true},
      {"a ship breaking away in a sector stepped later, into this one", Moves::kLaterBreaking, 2, true},
      {"the attached ship's carrier, out and back", Moves::kCarrier, 3, false},
  };
  SectorObject* later = Sector();
  uint32_t now = 20000;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A ship whose carrier is gone: it breaks away in the frame and its handler moves.
    const auto breaking = [&](SpaceObject* sector, int32_t x) {
      SpaceObject* ship = Into(sector, kClassShip, 0, x);
      ship->flags2 |= kObjFlag2Attached;
      ship->linkedObject = nullptr;
      HandledByStory(ship);
      return ship;
    };
    SpaceObject* breaker = breaking(sector_, 0);
    SpaceObject* attachedIn = c.moves == Moves::kLaterAttached ? later : sector_;
    SpaceObject* carrier = Into(attachedIn, kClassShip, 0, 100000);
    MatrixFromAngles(&carrier->instance.Get()->matrix, 0x4000, 0, 0);
    // Attached 500 units ahead of the carrier, until long after the frame.
    SpaceObject* attached = Into(attachedIn, kClassShip, 0, 200000);
    attached->flags |= kObjFlagBit0;
    attached->flags2 |= kObjFlag2Attached;
    attached->linkedObject = carrier;
    HandledByStory(attached);
    MatrixSetIdentity(&Ext(attached)->carriedMatrix);
    Ext(attached)->carriedPosition = {0, 0, 500, 0};
    Ext(attached)->breakAt = now + 1000000;
    SpaceObject* second = breaking(c.moves == Moves::kLaterBreaking ? later : sector_, 300000);
    SpaceObject* moved = c.moves == Moves::kAttached || c.moves == Moves::kLaterAttached ? attached
                         : c.moves == Moves::kCarrier                                     ? carrier
                                                                                          : second;
    Arrange(moved, false);
    // The carrier has moved since the last frame.
    carrier->instance.Get()->position.x += 700;
    const FixedVector carrierAt = carrier->instance.Get()->position;

    StepFrame(now += kStep);
    EXPECT_EQ(Runs(), c.breaks) << "a ship heard \"MakeBreak\" more or less than once";
    EXPECT_EQ(moved->parent, sector_);
    EXPECT_FALSE(breaker->flags2 & kObjFlag2Attached);
    EXPECT_FALSE(second->flags2 & kObjFlag2Attached) << "the second ship did not break away in the frame";
    if (c.follows) {
      ASSERT_EQ(carrier->instance.Get()->position.x, carrierAt.x) << "the frame moved the carrier";
      FixedVector ahead;
      const FixedVector local{0, 0, 500, 0};
      MatrixMulVector(&ahead, &carrier->instance.Get()->matrix, &local);
      AddVectorTo(&ahead, &carrierAt);
      const FixedVector at = attached->instance.Get()->position;
      EXPECT_TRUE(at.x == ahead.x && at.y == ahead.y && at.z == ahead.z)
          << "the attached ship was not placed with its carrier: at " << at.x << "," << at.y << "," << at.z;
      EXPECT_TRUE(attached->flags2 & kObjFlag2Attached);
      EXPECT_EQ(attached->linkedObject.Get(), carrier);
    } else {
      EXPECT_FALSE(attached->flags2 & kObjFlag2Attached);
      EXPECT_EQ(attached->linkedObject.Get(), nullptr);
    }

    for (SpaceObject* o : {attached, second, breaker, carrier}) Run(kFreeObject, {Id(o)});
  }
}

// The walks keep what they stepped in storage kept across frames: once warm, a quiet frame of the
// universe step (no event raised) makes no heap call, however many ships the sector holds.
TEST_F(WalkOnce, AQuietFrameStepMakesNoHeapCallOnceWarm) {
  if (!HeapCallsAreSeen()) GTEST_SKIP() << "this build's allocator does not report its calls";
  uint32_t now = 20000;
  // Far apart, and away from the dock: no contacts.
  std::vector<SpaceObject*> ships;
  for (const size_t count : {10u, 100u, 1000u}) {
    SCOPED_TRACE(std::to_string(count) + " ships");
    while (ships.size() < count) ships.push_back(DrainedShip(10000000 + static_cast<int32_t>(ships.size()) * 100000));
    for (int warm = 0; warm < 2; ++warm) StepFrame(now += kStep);
    SetTime(now += kStep, kStep);
    calls_.clear();
    WatchHeapCalls();
    StepUniverse();
    const uint64_t calls = StopWatchingHeapCalls();
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(Runs(), 0);
    EXPECT_EQ(calls_, std::vector<std::string>{}) << "the frame was not quiet";
  }
  for (SpaceObject* o : ships) Run(kFreeObject, {Id(o)});
}

}  // namespace
