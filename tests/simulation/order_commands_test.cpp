// The order and movement commands through the dispatcher: how each packs its parameters into the
// ship's order, when it waits and when it answers at once, the hangar start's answers, the warp
// that is only renewed, the turret orders' checks, and orders that run to their end through the
// frame step. Ships face +z; the game's generator starts at 1.
#include <climits>
#include <cmath>

#include "command_world.h"

#include "scene/instance.h"
#include "simulation/simulation.h"
#include "simulation/turrets.h"
#include "universe/container_departures.h"
#include "universe/dock_ports.h"
#include "universe/object_detail.h"

namespace {

// Drives the ship order and movement commands through the fixture's Call dispatcher and reads back
// what each leaves in the ship's extension: the order mode, target, command point and packed order
// words. Each call is checked for whether it waits on the ship or is answered at once. Most cases
// make a fresh ship with ShipAt and read it through Ext, Word and OrderWord, flagging spent ships
// with kObjFlagRemoving. SetUp puts the clock at kStart, so every expected timer is an offset from
// it. The last test moves orders through StepUniverse and reads woken_ for the value each task is
// resumed with.
enum Command : int32_t {
  kFlyInto = 9,
  kFlyBefore = 10,
  kIsBefore = 11,
  kClearFromHangar = 13,
  kWarpAway = 14,
  kAvoid = 15,
  kCapture = 16,
  kAttack = 17,
  kAttackBig = 18,
  kDefensive = 19,
  kStopTurret = 21,
  kTurnTo = 22,
  kTurretToObject = 23,
  kTurretToPosition = 24,
  kStartInHangar = 25,
  kIdle = 26,
  kFollow = 27,
  kRotate = 29,
  kMovePos = 30,
  kGlide = 32,
  kWarpIn = 33,
};

// SetUp sets the clock to this, so expected times such as kStart + 900 count from here rather than
// from zero.
constexpr uint32_t kStart = 20000;

class OrderCommands : public CommandWorld {
 protected:
  void SetUp() override {
    CommandWorld::SetUp();
    SetTime(kStart);
  }
  // dockType_ stays null unless DockTypeWithOnePlace ran; only then does the type row hold a
  // pointer into this fixture's places_, and it is cleared before the base teardown runs.
  void TearDown() override {
    if (dockType_) dockType_->station.dockSlots = nullptr;  // the list is the fixture's
    CommandWorld::TearDown();
  }

  // Reads the raw order word from the extension's array by index, beside OrderWord, which the
  // tests use for the named evasion, timer and end words.
  static uint32_t Word(SpaceObject* ship, int word) { return Ext(ship)->orderWords[word]; }

  // The dock type's one row, with one docking place.
  ObjectTypeRecord* DockTypeWithOnePlace() {
    dockType_ = Rows(kClassDock, 1);
    // The slot list gets port_ as its only node, so the type has exactly one docking place; both
    // list and port are fixture members and outlive every test body.
    ListInit(&places_.slots);
    ListAddTail(&places_.slots, &port_.node);
    dockType_->station.dockSlots = &places_;
    return dockType_;
  }

  // Null until DockTypeWithOnePlace picks the dock class's row; TearDown keys on it.
  ObjectTypeRecord* dockType_ = nullptr;
  DockSlotList places_{};
  DockPortType port_{};
};

TEST_F(OrderCommands, RotateToAnglesBringsTheRollIntoOneTurn) {
  struct Case {
    int32_t count, roll;
    uint32_t stored;
  };
  // Each roll is brought into 0..65535 modulo 65536: 70000 gives 70000 - 65536 = 4464 and -196613
  // gives -196613 + 4 * 65536 = 65531. With a count of 3 the roll lies outside the frame and the
  // stored z is 0x80000000 instead.
  const Case kCases[] = {
      {4, -1, 65535}, {4, 70000, 4464}, {3, 1234, 0x80000000u}, {4, 65536, 0}, {4, -196613, 65531}, {4, 0, 0},
  };
  for (const Case& c : kCases) {
    SpaceObject* ship = ShipAt(0);
    // The last argument to Call is the frame's count, so the roll value is passed in every case
    // but only read when the count reaches it.
    const Reply r = Call(kRotate, {Of(ship), I(-7), I(70000), I(c.roll)}, c.count);
    EXPECT_TRUE(WaitsOn(r, ship)) << c.roll;
    EXPECT_EQ(ShipOrderMode(ship), OM_ROTATE_TO_ANGLES);
    EXPECT_EQ(Ext(ship)->commandPoint.x, -7);  // heading and pitch as given
    EXPECT_EQ(Ext(ship)->commandPoint.y, 70000);
    EXPECT_EQ(uint32_t(Ext(ship)->commandPoint.z), c.stored) << c.count << " " << c.roll;
  }
}

TEST_F(OrderCommands, GlidePosPacksSpeedAndToleranceInOneWord) {
  struct Case {
    int32_t tolerance, speed;
    uint32_t word;
  };
  // Both values are divided by 222 with truncation toward zero: speed in the high half, tolerance
  // in the low half. 22200 / 222 = 100 and 2220 / 222 = 10. A tolerance of -2220 gives -10, kept
  // as 0xFFF6. A speed of -444 gives -2, shifted to 0xFFFE0000.
  const Case kCases[] = {
      {2220, 22200, (100u << 16) | 10u},
      {221, 443, (1u << 16) | 0u},              // divisions truncate
      {-2220, 0, 0xFFF6u},                      // toward zero, and only the low half
      {0, -444, 0xFFFE0000u},
  };
  for (const Case& c : kCases) {
    SpaceObject* ship = ShipAt(0);
    // The reference angles are preset to 9 so the glide's clearing of the third one shows; the
    // other two are not checked.
    ship->refAngles[0] = ship->refAngles[1] = ship->refAngles[2] = 9;
    const Reply r = Call(kGlide, {Of(ship), I(1), I(2), I(3), I(c.tolerance), I(c.speed)});
    EXPECT_TRUE(WaitsOn(r, ship));
    EXPECT_EQ(ShipOrderMode(ship), OM_GLIDE_POS);
    EXPECT_EQ(Word(ship, kArrivalDistanceWord), c.word) << c.tolerance << " " << c.speed;
    EXPECT_EQ(Ext(ship)->commandPoint.z, 3);
    EXPECT_EQ(ship->refAngles[2], 0);
  }
}

TEST_F(OrderCommands, AvoidCollisionLooksFiveDistancesAhead) {
  struct Case {
    int32_t distance, arrival;
  };
  // The fourth ShipAt value, 1000, is the ship's size. A distance of zero or below falls back to
  // that size plus 150000, and a positive one is kept. The command point then lies five of these
  // ahead along +z: 300 + 5 * 20000 for the last case.
  const Case kCases[] = {{0, 1000 + 150000}, {-5, 1000 + 150000}, {20000, 20000}};
  for (const Case& c : kCases) {
    SpaceObject* ship = ShipAt(100, 200, 300, 1000);
    const Reply r = Call(kAvoid, {Of(ship), I(c.distance)});
    EXPECT_TRUE(WaitsOn(r, ship));
    EXPECT_EQ(ShipOrderMode(ship), OM_AVOID_COLLISION);
    EXPECT_EQ(int32_t(Word(ship, kArrivalDistanceWord)), c.arrival);
    EXPECT_EQ(Ext(ship)->commandPoint.x, 100);
    EXPECT_EQ(Ext(ship)->commandPoint.z, 300 + 5 * c.arrival);
    EXPECT_EQ(int32_t(Word(ship, kSecondPointWord + 2)), 300);  // where it started
    EXPECT_EQ(OrderWord(Ext(ship), kEvasionCounterWord), 0u);
    EXPECT_EQ(OrderWord(Ext(ship), kEvasionRollWord), 0u);
    // Without the random flag the evasion counter and roll are zero and the style word is all
    // ones.
    EXPECT_EQ(int32_t(OrderWord(Ext(ship), kEvasionStyleWord)), -1);
  }
  // With the random flag the counter lies in 1..10 and reaches both ends.
  SpaceObject* ship = ShipAt(0);
  // One ship is reused for all 400 calls, each of which overwrites its evasion words; seen is
  // indexed by the counter, so 0 is never set.
  bool seen[11] = {};
  for (int i = 0; i < 400; ++i) {
    Call(kAvoid, {Of(ship), I(0), I(1)});
    const uint32_t counter = OrderWord(Ext(ship), kEvasionCounterWord);
    ASSERT_GE(counter, 1u);
    ASSERT_LE(counter, 10u);
    seen[counter] = true;
  }
  EXPECT_TRUE(seen[1] && seen[10]);
  // A zero random flag sets the counter back to 0 on the same ship.
  Call(kAvoid, {Of(ship), I(0), I(0)});
  EXPECT_EQ(OrderWord(Ext(ship), kEvasionCounterWord), 0u);
}

TEST_F(OrderCommands, StartInHangarAnswersByThePlacementsResult) {
  // The hook is a capture-less lambda stored as a function, so it talks to the test through
  // statics: result is what the placement returns and slotSeen the slot it was handed.
  static int32_t result;
  static int32_t slotSeen;
  gSimulationServices.startInHangar = [](SpaceObject*, SpaceObject*, int32_t slot) {
    slotSeen = slot;
    return result;
  };
  SpaceObject* dock = In(kClassDock, 0, 0);
  struct Case {
    int32_t placement;
    bool waits;
    int32_t answer;
  };
  // The placement's result picks the reply: -1 answers 0, 1 leaves the call waiting, 2 answers 1,
  // and 5 or 0 answer 10. The slot argument 3 reaches the hook in every case.
  const Case kCases[] = {{-1, false, 0}, {1, true, 0}, {2, false, 1}, {5, false, 10}, {0, false, 10}};
  for (const Case& c : kCases) {
    SpaceObject* ship = ShipAt(0);
    result = c.placement;
    const Reply r = Call(kStartInHangar, {Of(ship), Of(dock), I(3)});
    EXPECT_EQ(slotSeen, 3);
    EXPECT_EQ(WaitsOn(r, ship), c.waits) << c.placement;
    if (!c.waits) {
      EXPECT_EQ(r.value, c.answer) << c.placement;
    }
  }
  SpaceObject* ship = ShipAt(0);
  result = 2;
  // Without the slot argument the hook receives -1, and a result of 2 still answers 1.
  EXPECT_EQ(Call(kStartInHangar, {Of(ship), Of(dock)}).value, 1);
  EXPECT_EQ(slotSeen, -1);  // no slot given
  slotSeen = 99;
  // 4242 names no object, so the call answers 0 without reaching the hook; slotSeen keeps the 99
  // set just before.
  EXPECT_EQ(Call(kStartInHangar, {Of(ship), I(4242), I(0)}).value, 0);
  EXPECT_EQ(slotSeen, 99);  // nothing placed without a container
}

// A carrier never starts in its own hangar, nor in that of a ship its hangar holds: the refused
// start (the placement's failure, answered 10) leaves both ships where they were, and the
// universe still frees them.
TEST_F(OrderCommands, StartInHangarNeverPutsACarrierIntoItself) {
  SpaceObject* carrier = ShipAt(0);
  SpaceObject* fighter = ShipAt(1000);
  ObjAttachInstance(fighter, carrier);  // docked: it waits in the carrier's list
  ASSERT_EQ(fighter->parent, carrier);
  struct Case {
    const char* what;
    SpaceObject* into;
  };
  const Case kCases[] = {{"itself", carrier}, {"the ship it holds", fighter}};
  for (const Case& c : kCases) {
    // Both refused starts answer 10 and move neither ship: the carrier stays in the sector, the
    // fighter in the carrier.
    EXPECT_EQ(Call(kStartInHangar, {Of(carrier), Of(c.into)}).value, 10) << c.what;
    EXPECT_EQ(carrier->parent, sector_) << c.what;
    EXPECT_EQ(fighter->parent, carrier) << c.what;
  }
  const uint32_t carrierId = carrier->id, fighterId = fighter->id;
  // Only the carrier is deleted; the fighter it holds goes with it, so neither id is found
  // afterward.
  DeleteObject(carrier);
  EXPECT_EQ(FindObjectById(&universe_, carrierId), nullptr);
  EXPECT_EQ(FindObjectById(&universe_, fighterId), nullptr);
}

TEST_F(OrderCommands, WarpInAgainForTheSameGateOnlyRenewsTheWaitingCall) {
  SpaceObject* gate = In(kClassGate, 0, 0);
  // The gate's matrix is set to identity, so the gate's frame lines up with the world and the path
  // offset appears on z alone.
  MatrixSetIdentity(&gate->instance.Get()->matrix);
  SpaceObject* ship = ShipAt(0, 0, 5000);
  const Reply first = Call(kWarpIn, {Of(ship), Of(gate)});
  EXPECT_TRUE(WaitsOn(first, ship));
  EXPECT_EQ(ShipOrderMode(ship), OM_WARP_IN);
  EXPECT_EQ(ShipOrderTarget(ship), gate);
  // The warp's next check comes 900 after the call, and the command point keeps the ship's
  // starting z while the ship itself is moved out along +z.
  EXPECT_EQ(Ext(ship)->nextCheckAt, kStart + 900);
  EXPECT_EQ(Ext(ship)->commandFlag, 1u);
  EXPECT_TRUE(ship->flags & kObjFlagBit10);
  EXPECT_EQ(Ext(ship)->commandPoint.z, 5000);
  EXPECT_EQ(ship->instance.Get()->position.z, 5000 + 1348650);  // where the path out of the gate begins

  SetTime(kStart + 400);
  // A second warp-in to the same gate 400 later leaves the check time and the position as the
  // first call set them; the new call waits in place of the old without waking it.
  const Reply again = Call(kWarpIn, {Of(ship), Of(gate)});
  EXPECT_TRUE(WaitsOn(again, ship));
  EXPECT_EQ(Ext(ship)->nextCheckAt, kStart + 900);
  EXPECT_EQ(ship->instance.Get()->position.z, 5000 + 1348650);
  EXPECT_TRUE(woken_.empty());  // the first task stays waiting, unanswered

  // Without a gate the warp starts again where the ship is.
  Call(kWarpIn, {Of(ship), I(0)});
  // With 0 instead of a gate the timer counts 900 from the current time and the command point is
  // taken from the ship's moved position.
  EXPECT_EQ(Ext(ship)->nextCheckAt, kStart + 400 + 900);
  EXPECT_EQ(ShipOrderTarget(ship), nullptr);
  EXPECT_EQ(Ext(ship)->commandPoint.z, 5000 + 1348650);
}

TEST_F(OrderCommands, WarpAwayLightsTheGate) {
  SpaceObject* gate = In(kClassGate, 0, 0);
  SpaceObject* ship = ShipAt(0, 0, 777);
  EXPECT_TRUE(WaitsOn(Call(kWarpAway, {Of(ship), Of(gate)}), ship));
  EXPECT_EQ(ShipOrderMode(ship), OM_WARP_AWAY);
  // A warp away stores -1 in the command flag where a warp in stores 1, and sets bit 25 on the
  // gate's flags.
  EXPECT_EQ(int32_t(Ext(ship)->commandFlag), -1);
  EXPECT_TRUE(gate->flags & (1u << 25));
  EXPECT_TRUE(ship->flags & kObjFlagBit10);
  EXPECT_EQ(ShipOrderTarget(ship), gate);
  SpaceObject* other = ShipAt(0);
  EXPECT_TRUE(WaitsOn(Call(kWarpAway, {Of(other), Of(ship)}), other));  // not a gate: no target
  EXPECT_EQ(ShipOrderTarget(other), nullptr);
}

// Order commands without their objects answer 0 at once, change nothing and leave no task waiting.
TEST_F(OrderCommands, MissingObjectsAnswerAtOnce) {
  SpaceObject* ship = ShipAt(0);
  SpaceObject* dock = In(kClassDock, 0, 0);
  struct Case {
    int32_t command;
    bool shipArgIsDock;  // argument 0 exists but is no ship
  };
  // The first ten commands get 4242, which names no object, as their second argument; the last
  // three get a dock where the ship belongs.
  const Case kCases[] = {
      {kFlyInto, false}, {kFlyBefore, false}, {kIsBefore, false}, {kClearFromHangar, false},
      {kCapture, false}, {kAttack, false},    {kAttackBig, false}, {kFollow, false},
      {kTurnTo, false},  {kTurretToObject, false}, {kMovePos, true}, {kIdle, true}, {kWarpIn, true},
  };
  // The order mode is set to OM_NONE first, so any change a refused command made would show in the
  // checks below.
  Ext(ship)->commandState = OM_NONE;
  for (const Case& c : kCases) {
    const Reply r = c.shipArgIsDock ? Call(c.command, {Of(dock), I(1), I(2), I(3), I(4)})
                                    : Call(c.command, {Of(ship), I(4242), I(1), I(1), I(1)});
    EXPECT_TRUE(r.answered) << c.command;
    EXPECT_EQ(r.value, 0) << c.command;
    // A zero moduleNo means no call is waiting on the ship.
    EXPECT_EQ(ship->moduleNo, 0u) << c.command;
    EXPECT_EQ(ShipOrderMode(ship), OM_NONE) << c.command;
  }
  // Clearing a hangar needs a dock, factory, ship or gate.
  SpaceObject* planet = In(kClassPlanet, 0, 0);
  // A planet is an object, but not one of the four classes that can be cleared from, so the
  // command is refused.
  EXPECT_EQ(Call(kClearFromHangar, {Of(ship), Of(planet), I(0)}).value, 0);
  EXPECT_EQ(ShipOrderMode(ship), OM_NONE);
}

TEST_F(OrderCommands, DockingSlotChecksFailWithBothReservationsCleared) {
  // The dock type has one docking place; the dock made from it has no entry nodes for it.
  DockTypeWithOnePlace();
  SpaceObject* dock = In(kClassDock, 0, 0, 1000);
  dock->flags |= kObjFlagContainer;
  struct Case {
    const char* what;
    int32_t command;
    SpaceObject* container;
    int32_t slot;
  };
  // The type has one place, so slot 1 is past the count. Slot 0 exists but the dock has no slot
  // table, so no entry or approach can be found for it.
  const Case kCases[] = {
      {"fly into: slot past the count", kFlyInto, dock, 1},
      {"fly into: no entry for the slot", kFlyInto, dock, 0},
      {"fly before: no approach", kFlyBefore, dock, 0},
      {"before: slot past the count", kIsBefore, dock, 1},
      {"before: no entry", kIsBefore, dock, 0},
  };
  for (const Case& c : kCases) {
    SpaceObject* ship = ShipAt(0);
    // Both reservation words are preset to 5, so their reset to -1 on failure is visible.
    Ext(ship)->dockSlot = 5;
    Ext(ship)->orderWords[kEntryIndexWord] = 5;
    const Reply r = Call(c.command, {Of(ship), Of(c.container), I(c.slot), I(2)});
    EXPECT_TRUE(r.answered) << c.what;
    EXPECT_EQ(r.value, 0) << c.what;
    EXPECT_EQ(ShipOrderMode(ship), OM_NONE) << c.what;
    // The reservation is only checked for the two fly commands, and the entry index only for fly
    // into.
    if (c.command != kIsBefore) {
      EXPECT_EQ(Ext(ship)->dockSlot, -1) << c.what;
    }
    if (c.command == kFlyInto) {
      EXPECT_EQ(int32_t(Word(ship, kEntryIndexWord)), -1) << c.what;
    }
  }
}

// A dock of radius 1000 at the origin with one docking place, whose one entry lies 5000 ahead
// and faces ahead: its approach point lies at 5000 + (5000 + 1000 + 10 + 50000) for a ship of
// radius 10.
TEST_F(OrderCommands, DockingPlacesGiveTheEntryAndItsApproach) {
  // Matches the approach named above: the entry's 5000 plus the 56010 from entry to approach.
  constexpr int32_t kApproachZ = 5000 + 56010;
  DockTypeWithOnePlace();
  SpaceObject* dock = In(kClassDock, 0, 0, 1000);
  dock->flags |= kObjFlagContainer;
  MatrixSetIdentity(&dock->instance.Get()->matrix);
  auto* dockExt = static_cast<DockExt*>(dock->ext);
  // The dock's own vectors are fixed point and scaled by its radius: 2 * kFixedOne at radius 1000
  // gives the 2000 expected for flying into the dock, and 3 * kFixedOne gives 3000 for before it.
  dockExt->innerPoint = {0, 0, 2 * kFixedOne, 0};
  dockExt->outerPoint = {0, 0, 3 * kFixedOne, 0};
  InstanceRecord entry{};
  entry.position = entry.world = {0, 0, 5000, 0};
  MatrixSetIdentity(&entry.worldMatrix);
  DockSlotRow row{};
  row.entries[0] = &entry;
  row.entryCount = 1;
  row.port = &port_;
  // The table holds one row for the one place, and that row has one entry, the local
  // InstanceRecord at z 5000.
  DockSlotTable table{&places_, 1, &row, 1};
  // The destructor puts the dock's own table pointer back when the test body ends, since the table
  // and its row are locals.
  struct Restore {
    DockExt* ext;
    DockSlotTable* own;
    ~Restore() { ext->dockSlots = own; }  // the table lives on this stack
  } restore{dockExt, dockExt->dockSlots};
  dockExt->dockSlots = &table;

  struct Case {
    const char* what;
    int32_t command, slot;
    int32_t pointZ, secondZ, reservedSlot;
  };
  const Case kCases[] = {
      {"into the place: its entry, and 0.7 of the way to the approach", kFlyInto, 0, 5000,
       5000 + int32_t((int64_t{0xB333} * 56010) >> 16), 0},
      {"into the dock: its entry vector", kFlyInto, -1, 2000, 2000, -1},
      {"before the place: its approach, in the dock's frame", kFlyBefore, 0, kApproachZ, 0, 0},
      {"before the dock: its front vector", kFlyBefore, -1, 3000, 0, -1},
  };
  for (const Case& c : kCases) {
    SpaceObject* ship = ShipAt(0, 0, 200000);
    // The final argument, 3, is stored as the entry index wherever a slot is reserved. Slot -1
    // aims at the dock as a whole and reserves nothing.
    const Reply r = Call(c.command, {Of(ship), Of(dock), I(c.slot), I(3)});
    EXPECT_TRUE(WaitsOn(r, ship)) << c.what;
    EXPECT_EQ(ShipOrderMode(ship), c.command == kFlyInto ? OM_FLY_INTO_CONTAINER : OM_FLY_BEFORE_CONTAINER);
    EXPECT_EQ(ShipOrderTarget(ship), dock);
    EXPECT_EQ(Ext(ship)->commandPoint.x, 0) << c.what;
    EXPECT_EQ(Ext(ship)->commandPoint.z, c.pointZ) << c.what;
    if (c.command == kFlyInto) {
      EXPECT_EQ(int32_t(Word(ship, kSecondPointWord + 2)), c.secondZ) << c.what;
    }
    EXPECT_EQ(Ext(ship)->dockSlot, c.reservedSlot) << c.what;
    if (c.reservedSlot >= 0) {
      EXPECT_EQ(int32_t(Word(ship, kEntryIndexWord)), 3) << c.what;
    }
    ship->flags |= kObjFlagRemoving;
  }

  // Leaving the hangar: toward 1110000 ahead of the place's entry; without the place, from where
  // the ship is, never toward what an earlier order left.
  struct Leave {
    int32_t slot, pointZ;
  };
  // Slot 0 aims 1110000 ahead of the place's entry. Slot 1 has no place, so the ship's own z of
  // 700 is used instead of the 9s preset in the command point. In both cases the second point
  // keeps the start and the reservation takes the given slot.
  for (const Leave& l : {Leave{0, 5000 + 1110000}, Leave{1, 700}}) {
    SpaceObject* ship = ShipAt(0, 0, 700);
    Ext(ship)->commandPoint = {9, 9, 9, 0};
    EXPECT_TRUE(WaitsOn(Call(kClearFromHangar, {Of(ship), Of(dock), I(l.slot)}), ship)) << l.slot;
    EXPECT_EQ(ShipOrderMode(ship), OM_CLEAR_FROM_HANGAR);
    EXPECT_EQ(Ext(ship)->commandPoint.x, 0) << l.slot;
    EXPECT_EQ(Ext(ship)->commandPoint.z, l.pointZ) << l.slot;
    EXPECT_EQ(int32_t(Word(ship, kSecondPointWord + 2)), 700);
    EXPECT_EQ(Ext(ship)->dockSlot, l.slot);
    ship->flags |= kObjFlagRemoving;
  }

  // Before the place: facing the entry, in front of it and within the approach's distance.
  struct Before {
    const char* what;
    int32_t z;
    uint32_t yaw;
    int32_t answer;
  };
  // The entry is at z 5000 and faces +z; a yaw of 32768 is half of the 65536 turn, so such a ship
  // faces -z toward it. 70000 lies past the approach at 61010, and 1000 lies behind the entry.
  const Before kBefore[] = {
      {"in front, facing the entry", 50000, 32768, 1},
      {"in front, facing away", 50000, 0, 0},
      {"beyond the approach", 70000, 32768, 0},
      {"behind the entry", 1000, 0, 0},
  };
  for (const Before& b : kBefore) {
    SpaceObject* ship = ShipAt(0, 0, b.z);
    MatrixFromAngles(&Ext(ship)->rotation, b.yaw, 0, 0);
    // The before check only answers; it never sets an order mode.
    EXPECT_EQ(Call(kIsBefore, {Of(ship), Of(dock), I(0)}).value, b.answer) << b.what;
    EXPECT_EQ(ShipOrderMode(ship), OM_NONE);
    ship->flags |= kObjFlagRemoving;
  }
}

TEST_F(OrderCommands, FlyIntoAGateSpreadsSmallShipsWithinFortyFiveDegrees) {
  // At radius 65536, the fixed-point 1.0, the scaling leaves the entry vector unchanged, so the
  // aim points can be compared with it directly.
  SpaceObject* gate = In(kClassGate, 0, 0, 65536);  // radius 1.0: the entry vector as it is
  gate->flags |= kObjFlagContainer;
  MatrixSetIdentity(&gate->instance.Get()->matrix);
  FixedVector entry;
  ASSERT_TRUE(ContainerDockVectors(gate, &entry, nullptr));
  ASSERT_NE(entry.y, 0);
  const double length = std::abs(double(entry.y));
  double smallest = 1e9, largest = -1e9;
  for (int i = 0; i < 300; ++i) {
    SpaceObject* ship = ShipAt(0);
    EXPECT_TRUE(WaitsOn(Call(kFlyInto, {Of(ship), Of(gate), I(-1)}), ship));
    const FixedVector& p = Ext(ship)->commandPoint;
    EXPECT_EQ(p.z, entry.z);
    // The angle is measured about z from the entry's y direction, with the sign flipped when that
    // y is negative. Over 300 ships it must stay within 45 degrees either way and pass 40 on both
    // sides.
    const double angle = std::atan2(-double(p.x), double(p.y) * (entry.y < 0 ? -1 : 1)) * 180 / M_PI;
    EXPECT_NEAR(std::hypot(double(p.x), double(p.y)), length, 2);
    smallest = std::min(smallest, angle);
    largest = std::max(largest, angle);
    // The first second-point word holds the same x as the command point.
    EXPECT_EQ(Word(ship, kSecondPointWord), uint32_t(p.x));
    ship->flags |= kObjFlagRemoving;
  }
  EXPECT_GE(smallest, -45.01);
  EXPECT_LE(largest, 45.01);
  EXPECT_LT(smallest, -40);
  EXPECT_GT(largest, 40);
}

TEST_F(OrderCommands, AttackAimsWithinOneHundredThousandOfItsTarget) {
  struct Case {
    int32_t sizes;  // of each instance
    int32_t delay;
    uint32_t timer;
  };
  // The delay sets the attack timer when positive; zero or negative falls back to 50 after kStart.
  const Case kCases[] = {{10, 0, kStart + 50}, {30000, 700, kStart + 700}, {90000, -4, kStart + 50}};
  for (const Case& c : kCases) {
    for (int i = 0; i < 50; ++i) {
      SpaceObject* ship = ShipAt(0, 0, 0, c.sizes);
      SpaceObject* target = ShipAt(0, 0, 1000000, c.sizes);
      // kAttack and kAttackBig alternate over the 50 ships and are held to the same checks.
      EXPECT_TRUE(WaitsOn(Call(i % 2 ? kAttack : kAttackBig, {Of(ship), Of(target), I(c.delay), I(0)}), ship));
      const FixedVector& p = Ext(ship)->commandPoint;
      const double r = std::hypot(double(p.x), double(p.y));
      // The aim circle's radius is twice the ship's total size, capped at 100000. The 90000 case
      // reaches the cap, and the 10 case stays near 20.
      const double expected = std::min(2.0 * B3D_InstGetTotalSize(ship->instance.Get()), 100000.0);
      EXPECT_NEAR(r, expected, 3) << c.sizes;
      EXPECT_EQ(p.z, 0);
      EXPECT_EQ(OrderWord(Ext(ship), kAttackTimerWord), c.timer);
      EXPECT_EQ(OrderWord(Ext(ship), kOrderEndFlagWord), 0u);
      ship->flags |= kObjFlagRemoving;
      target->flags |= kObjFlagRemoving;
    }
  }
}

TEST_F(OrderCommands, TimedOrdersSetTheirEndOnlyForAPositiveTime) {
  SpaceObject* target = ShipAt(0, 0, 100000);
  struct Case {
    int32_t command;
    std::vector<int32_t> tail;  // after ship and target
    int32_t mode;
    uint32_t flag, end;
  };
  // Capture's time is its only tail value, and 0 leaves the end flag clear. Follow's time is its
  // second tail value. Defensive takes its target as the fifth frame value and ends 300000 after
  // kStart.
  const Case kCases[] = {
      {kCapture, {500}, OM_CAPTURE, 1, kStart + 500},
      {kCapture, {0}, OM_CAPTURE, 0, 0},
      {kFollow, {3000, 900}, OM_FOLLOW, 1, kStart + 900},
      {kDefensive, {}, OM_DEFENSIVE_MOVE, 1, kStart + 300000},
  };
  for (const Case& c : kCases) {
    SpaceObject* ship = ShipAt(0);
    std::vector<ScriptValue> frame = {Of(ship), Of(target)};
    for (int32_t v : c.tail) frame.push_back(I(v));
    if (c.command == kDefensive) frame = {Of(ship), I(0), I(40), I(0), Of(target)};
    EXPECT_TRUE(WaitsOn(Call(c.command, frame), ship)) << c.command;
    EXPECT_EQ(ShipOrderMode(ship), c.mode);
    EXPECT_EQ(ShipOrderTarget(ship), target);
    EXPECT_EQ(OrderWord(Ext(ship), kOrderEndFlagWord), c.flag) << c.command;
    if (c.flag) {
      EXPECT_EQ(OrderWord(Ext(ship), kOrderEndTimeWord), c.end) << c.command;
    }
  }
}

TEST_F(OrderCommands, TurretOrdersWaitOnTheTurretRowOnly) {
  // The turret count is set on the ship type's row before ShipAt makes the ship, so the ship has
  // turrets 0 to 2.
  ships_[0].ship.turretCount = 3;
  SpaceObject* ship = ShipAt(0);
  SpaceObject* target = ShipAt(0, 0, 100000);
  struct Case {
    const char* what;
    int32_t turret, minimum, maximum;
  };
  // Each refusal breaks one rule. The turret must be 1 up to the count less one, since 0 is the
  // forward group. The minimum time must be above zero, and the maximum must not fall below it.
  const Case kRefused[] = {
      {"turret 0: the forward group", 0, 100, 500}, {"past the turret count", 3, 100, 500},
      {"negative turret", -1, 100, 500},            {"no minimum time", 1, 0, 500},
      {"maximum below the minimum", 1, 600, 500},
  };
  for (const Case& c : kRefused) {
    const Reply r = Call(kTurretToObject, {Of(ship), Of(target), I(c.turret), I(c.minimum), I(c.maximum)});
    EXPECT_TRUE(r.answered) << c.what;
    EXPECT_EQ(r.value, 0) << c.what;
    // Refused orders leave every turret row without a waiting call.
    for (const TurretRow& row : Ext(ship)->turrets) EXPECT_EQ(row.moduleNo, 0u) << c.what;
  }
  // Minimum and maximum of 100 give both the alignment check and the aim-until time kStart + 100.
  // The waiting call is kept on turret 2's row by task id, while the ship's own moduleNo stays 0.
  const Reply aim = Call(kTurretToObject, {Of(ship), Of(target), I(2), I(100), I(100)});
  EXPECT_FALSE(aim.answered);
  TurretRow& row = Ext(ship)->turrets[2];
  EXPECT_EQ(row.moduleNo, uint32_t(kWaitModule));
  EXPECT_EQ(row.handle, uint32_t(aim.task->id));
  EXPECT_EQ(row.targetObject.Get(), target);
  EXPECT_EQ(row.words[kTurretAlignCheckWord], kStart + 100);
  EXPECT_EQ(row.words[kTurretAimUntilWord], kStart + 100);
  EXPECT_EQ(row.words[kTurretAimModeWord], 0u);
  EXPECT_EQ(ship->moduleNo, 0u);  // the ship itself has no waiting call

  // Stopping the turret answers 0 to its caller and wakes the turret's task with the given 13. It
  // also clears the row's call, target and aim time.
  EXPECT_EQ(Call(kStopTurret, {Of(ship), I(2), I(13)}).value, 0);
  ASSERT_EQ(woken_.size(), 1u);
  EXPECT_EQ(woken_[0], std::make_pair(uint32_t(aim.task->id), 13));
  EXPECT_EQ(row.moduleNo, 0u);
  EXPECT_EQ(row.targetObject.Get(), nullptr);
  EXPECT_EQ(row.words[kTurretAimUntilWord], 0u);
  // Turret 0 holds no waiting call, so stopping it wakes nothing.
  EXPECT_EQ(Call(kStopTurret, {Of(ship), I(0), I(3)}).value, 0);
  EXPECT_EQ(woken_.size(), 1u);
}

// The position need not be an array of three: what is missing aims at 0, and nothing faults.
TEST_F(OrderCommands, TurretTurnToPositionReadsOnlyWhatTheArrayHolds) {
  ships_[0].ship.turretCount = 2;
  SpaceObject* ship = ShipAt(0);
  struct Case {
    const char* what;
    ScriptValue position;
    int32_t x, y, z;
  };
  // Missing elements, an empty array, or a value that is no array all leave the target point's
  // coordinates at 0.
  const Case kCases[] = {
      {"three elements", Array({4, 5, 6}), 4, 5, 6}, {"one element", Array({7}), 7, 0, 0},
      {"empty array", Array({}), 0, 0, 0},           {"an integer", I(99), 0, 0, 0},
      {"a text", Text("abc"), 0, 0, 0},
  };
  for (const Case& c : kCases) {
    TurretRow& row = Ext(ship)->turrets[1];
    // The row's target is preset to an object, so aiming at a position is seen to clear it and to
    // switch the aim mode to a direction.
    row.targetObject = ship;
    const Reply r = Call(kTurretToPosition, {Of(ship), c.position, I(1), I(10), I(20)});
    EXPECT_FALSE(r.answered) << c.what;
    EXPECT_EQ(row.targetObject.Get(), nullptr);
    EXPECT_EQ(row.words[kTurretAimModeWord], kTurretAimDirection);
    EXPECT_EQ(int32_t(row.stateWords[kTurretTargetPointWord]), c.x) << c.what;
    EXPECT_EQ(int32_t(row.stateWords[kTurretTargetPointWord + 1]), c.y) << c.what;
    EXPECT_EQ(int32_t(row.stateWords[kTurretTargetPointWord + 2]), c.z) << c.what;
  }
  // A frame that ends before the array: the turret is missing too, so the order is refused.
  EXPECT_EQ(Call(kTurretToPosition, {Of(ship)}, 1).value, 0);
}

// Through the frame step: a move wakes its task with 1 on arrival, an attack with 3 once its
// target is freed, and a second order leaves the first task waiting for good.
TEST_F(OrderCommands, OrdersRunToTheirEndThroughTheFrameStep) {
  gSectorSteps.flight = [](SectorObject*) {};  // the ship is placed by hand
  SpaceObject* ship = ShipAt(0);
  Ext(ship)->thinkPeriod = 0;
  // The move aims for z 100000 and waits on the ship. The first step at kStart + 16 finds it still
  // at the origin and wakes nothing.
  const Reply move = Call(kMovePos, {Of(ship), I(0), I(0), I(100000), I(1000)});
  ASSERT_TRUE(WaitsOn(move, ship));
  SetTime(kStart + 16);
  StepUniverse();
  EXPECT_TRUE(woken_.empty());
  // 99500 is 500 short of the target, inside the 1000 given as the last move argument, so the next
  // step wakes the task with 1.
  Place(ship, 0, 0, 99500);
  SetTime(kStart + 32);
  StepUniverse();
  ASSERT_EQ(woken_.size(), 1u);
  EXPECT_EQ(woken_[0], std::make_pair(uint32_t(move.task->id), 1));

  SpaceObject* target = ShipAt(0, 0, 2000000);
  // The target is far enough away that the attack cannot end otherwise; freeing it makes the next
  // step wake the task with 3.
  const Reply attack = Call(kAttack, {Of(ship), Of(target), I(0), I(0)});
  ASSERT_TRUE(WaitsOn(attack, ship));
  Call(1, {Of(target)});  // SA_FreeObject
  SetTime(kStart + 48);
  StepUniverse();
  ASSERT_EQ(woken_.size(), 2u);
  EXPECT_EQ(woken_[1], std::make_pair(uint32_t(attack.task->id), 3));

  // The idle call is replaced at once by the move; the move's task is woken on arrival, while the
  // idle task never receives a result.
  const Reply first = Call(kIdle, {Of(ship), I(100000)});
  const Reply second = Call(kMovePos, {Of(ship), I(0), I(0), I(99500), I(1000)});
  EXPECT_TRUE(WaitsOn(second, ship));
  SetTime(kStart + 64);
  StepUniverse();
  ASSERT_EQ(woken_.size(), 3u);
  EXPECT_EQ(woken_[2], std::make_pair(uint32_t(second.task->id), 1));
  EXPECT_FALSE(first.task->hasResult);
  // The default sector steps are put back in place of the no-op flight step.
  gSectorSteps = DefaultSectorSteps();
}

}  // namespace
