// Dock slot light chains and gate guide lights over a stepped game clock, and ship placement at
// dock slots.
#include <gtest/gtest.h>

#include "model_world.h"
#include "scene/instance.h"
#include "render/records/instance_records.h"
#include "scene/instance_tree.h"
#include "scene/script_frees.h"
#include "support/reused_blocks.h"
#include "universe/dock_slot_lights.h"
#include "universe/dock_slot_placement.h"

namespace {

// Row flag bits the tests set on a dock slot row: kBeaconOn asks for the approach beacon chain,
// and the other two together ask for path markers laid toward the player.
constexpr uint32_t kBeaconOn = 1u << 5;
constexpr uint32_t kPathDisplay = 1u << 4;
constexpr uint32_t kPathToPlayer = 1u << 2;

// Fixture for a dock or carrier with one port. Lights and markers are read as children of that
// port's instance, and time moves only through Step.
class DockSlotLights : public ModelWorld {
 protected:
  static constexpr int32_t kDockBody = 50;

  void SetUp() override {
    ModelWorld::SetUp();
    // Every body id the tests later compare with a light's, marker's or ship's bodyId gets a body
    // of size 1000 before any object is made.
    for (int32_t id : {kDockBody, kPortBody, 30, 77, 146, 195, 200, 214, 265}) Body(id, 1000);
  }

  // A dock of radius 100000 with one port 1000 ahead of its centre facing +z: its approach is
  // 151000 long, three full 50000 steps and a part.
  SpaceObject* DockWithPort(uint32_t portFlags = 0) {
    // 0x20 is the dummy flag every port in these tests carries. portFlags adds a test's own port
    // bits, such as kDockPortHangar or kDockPortNoPlacement.
    AddPath(kPortBody);
    EnterModel();
    Dummies({Dummy(kPortBody, 0x20 | portFlags)});
    DockType(GatheredPorts(), kDockBody);
    SpaceObject* dock = Create(kClassDock, 0);
    dock->radius = 100000;
    // port_ is the first entry of the first slot row. Every count and size check in the fixture
    // reads its children.
    port_ = Slots(dock)->rows[0].entries[0].Get();
    // The port sits 1000 along +z from the centre with an identity matrix. The tests' approach and
    // marker distances are therefore plain z differences.
    port_->world = {0, 0, 1000, 0};
    MatrixSetIdentity(&port_->worldMatrix);
    return dock;
  }

  DockSlotRow& Row(SpaceObject* dock) { return Slots(dock)->rows[0]; }
  // Chain lights come in pairs, so the tests compare this count with 2 x pairs.
  size_t Lights() { return Children(port_, kMarkChainLight).size(); }
  // Each Step moves the game clock by ms and then runs exactly one UpdateDockSlots, which stands
  // in for one frame.
  void Step(SpaceObject* dock, uint32_t ms) {
    system_.gameTime += ms;
    UpdateDockSlots(dock);
  }

  InstanceRecord* port_ = nullptr;
};

TEST_F(DockSlotLights, ApproachBeaconGrowsChasesAndIsTornDownAPairAStep) {
  SpaceObject* dock = DockWithPort();
  Row(dock).flags |= kBeaconOn;
  // One pair for each full 50000 step of the approach plus one for the part left over: 151000 /
  // 50000 = 3, plus 1, gives 4.
  const size_t full = 151000 / 50000 + 1;
  // The first update, with no time passed, already lays the first pair.
  UpdateDockSlots(dock);
  // Each 200 ms step adds one pair while the chase has not started, so lightPhase stays 0
  // throughout the growth.
  for (size_t pairs = 1; pairs <= full; ++pairs) {
    EXPECT_EQ(Lights(), 2 * pairs);
    EXPECT_EQ(Row(dock).lightPhase, 0);
    Step(dock, 200);
  }
  // Full at the last step; this step starts the chase instead of adding a pair.
  EXPECT_EQ(Lights(), 2 * full);
  EXPECT_EQ(Row(dock).lightPhase, 1);
  EXPECT_TRUE(port_->flags & 0x200000);
  for (InstanceRecord* light : Children(port_, kMarkChainLight)) {
    // While chasing, lit lights are 3.5 x the base size of 2000. In the first phase nodes 0 and 1
    // are at 7000 and every other node stays at 2000.
    const int32_t expected = light->nodeId == 1 ? 7000 : light->nodeId == 0 ? 7000 : 2000;  // lit, shrinking
    EXPECT_EQ(light->size, expected) << light->nodeId;
    // During the chase every light shows body 265, not the beacon's idle body.
    EXPECT_EQ(light->bodyId, 265);
  }
  Step(dock, 100);  // half way through the step the neighbours meet at 2.25 x size
  for (InstanceRecord* light : Children(port_, kMarkChainLight)) {
    // Half way through the step, node 0 has fallen from 3.5 x to 2.25 x and node 2 has risen from
    // 1.0 x to 2.25 x. That is 4500, the mean of 7000 and 2000.
    const int32_t expected = light->nodeId == 1 ? 7000 : (light->nodeId == 0 || light->nodeId == 2) ? 4500 : 2000;
    EXPECT_EQ(light->size, expected) << light->nodeId;
  }
  // Clearing the beacon bit starts the teardown. The next 100 ms completes the current 200 ms step
  // and takes away the first pair.
  Row(dock).flags &= ~kBeaconOn;
  Step(dock, 100);
  // Counts down from 3 pairs to 0. A check half way through each 200 ms step shows the count has
  // not changed yet.
  for (size_t pairs = full - 1;; --pairs) {
    EXPECT_EQ(Lights(), 2 * pairs);
    if (pairs == 0) break;
    Step(dock, 100);
    EXPECT_EQ(Lights(), 2 * pairs) << "one pair per 200 ms";
    Step(dock, 100);
  }
  // refreshedAt keeps following the clock on each update, even once the chain is empty.
  EXPECT_EQ(Row(dock).refreshedAt, system_.gameTime);
}

TEST_F(DockSlotLights, LandingBeaconShowsAFullChainAtItsSize) {
  SpaceObject* dock = DockWithPort();
  // Bit 3 is the row flag this test sets for the landing beacon.
  Row(dock).flags |= 1u << 3;
  // Six 200 ms steps are more than the four pairs need. The full chain then holds at 8 lights,
  // every one at the base 2000 with body 30 and none enlarged by a chase.
  for (int i = 0; i < 6; ++i) Step(dock, 200);
  ASSERT_EQ(Lights(), 8u);
  for (InstanceRecord* light : Children(port_, kMarkChainLight)) {
    EXPECT_EQ(light->bodyId, 30);
    EXPECT_EQ(light->size, 2000);
  }
}

TEST_F(DockSlotLights, ACarrierOfKind14ShowsNothing) {
  AddPath(kPortBody);
  EnterModel();
  Dummies({Dummy(kPortBody, 0x20)});
  ObjectTypeRecord* row = Rows(kClassShip, 1);
  row->bodyId = kDockBody;
  row->ship.cut = kModel;
  row->ship.dockSlots = GatheredPorts();
  // The same type row is used for both kinds, so instanceKind is the only difference. Kind 0 gives
  // the usual first pair, and kind 14 gives none.
  for (int32_t kind : {14, 0}) {
    row->ship.instanceKind = kind;
    SpaceObject* carrier = Create(kClassShip, 0);
    ASSERT_NE(Slots(carrier), nullptr);
    port_ = Slots(carrier)->rows[0].entries[0].Get();
    MatrixSetIdentity(&port_->worldMatrix);
    Slots(carrier)->rows[0].flags |= kBeaconOn;
    UpdateDockSlots(carrier);
    EXPECT_EQ(Lights(), kind == 14 ? 0u : 2u) << kind;
    // The carrier is deleted before the next kind, and port_ is taken again from the new carrier's
    // row.
    DeleteObject(carrier);
  }
}

TEST_F(DockSlotLights, PathMarkersStopShortOfThePlayer) {
  struct Case {
    int32_t playerZ;
    size_t markers;
  };
  // The approach point lies at z = 152000; markers every 50000 while more than 50000 remain.
  const Case kCases[] = {{152000 + 230000, 4}, {152000 + 40000, 0}, {152000 + 100000000, 100}};
  for (const Case& c : kCases) {
    // Clearing the paths and the cut entry lets DockWithPort build the same dock type again in
    // every case.
    paths_.clear();
    HashRemove(engine_.engine().cutTable, kModel);
    SpaceObject* dock = DockWithPort();
    // Ship body 214 is what the first chain light is expected to show when the path display starts
    // it.
    Rows(kClassShip, 1)->bodyId = 214;
    SpaceObject* player = Create(kClassShip, 0);
    // Position and world are both set, so the player reads as standing at playerZ on the z axis
    // however its place is looked up.
    player->instance.Get()->position = player->instance.Get()->world = {0, 0, c.playerZ, 0};
    universe_.player = player;
    universe_.pathMarkerBody = 77;
    Row(dock).flags |= kPathDisplay | kPathToPlayer;
    UpdateDockSlots(dock);
    const auto markers = Children(port_, kMarkPathMarker);
    ASSERT_EQ(markers.size(), c.markers) << c.playerZ;
    for (InstanceRecord* m : markers) {
      // Each marker lies at least 50000 short of the player, measured from the port's world z plus
      // the marker's local z.
      EXPECT_GE(c.playerZ - (m->position.z + port_->world.z), 50000);
      EXPECT_EQ(m->bodyId, 77);
    }
    EXPECT_EQ(Lights(), 2u) << "the path chain starts too";
    EXPECT_EQ(Children(port_, kMarkChainLight)[0]->bodyId, 214);
    // The universe's player is cleared before the ship is deleted.
    universe_.player = nullptr;
    DeleteObject(player);
    DeleteObject(dock);
  }
}

// A script may free a port node the docking row names. The frame step leaves the row's place dark
// from then on, and never lights, nor hangs lights on, the instance made next in the node's block.
TEST_F(DockSlotLights, APortNodeAScriptFreedIsNoLongerLit) {
  SpaceObject* dock = DockWithPort();
  Row(dock).flags |= kBeaconOn;
  UpdateDockSlots(dock);
  ASSERT_EQ(Lights(), 2u);
  InstanceRecord* freed = port_;
  ScriptFreeInstance(freed);
  // port_ is nulled so nothing in the fixture reads the freed record again.
  port_ = nullptr;
  std::vector<InstanceRecord*> made;
  // made collects every instance this loop allocates, so all of them can be freed at the end.
  // other may be null, and the checks on it run only when one was returned.
  InstanceRecord* other = MakeUntilReused(freed, B3D_InstAlloc, &made);
  // The flags are recorded before stepping, so any change UpdateDockSlots makes to the new
  // instance shows.
  const uint32_t flags = other ? other->flags : 0;
  for (int i = 0; i < 4; ++i) Step(dock, 200);
  if (other) {
    EXPECT_EQ(other->flags, flags) << "the new instance was lit as the port";
    EXPECT_EQ(InstFirstChild(other), nullptr) << "lights were hung on the new instance";
  }
  // The row's entry count stays 1 after the free, so later slots keep their indices.
  EXPECT_EQ(Row(dock).entryCount, 1) << "the row keeps its place";
  for (InstanceRecord* i : made) FreeInstance(i);
}

// ---------------------------------------------------------------------------------------------
// Gate guide lights.

class GuideLights : public DockSlotLights {
 protected:
  // Gate of radius 10000 whose next launch lies activationAhead ms after the current game time.
  // The ring heights and the activation window are measured from these two values.
  SpaceObject* Gate(uint32_t activationAhead, uint32_t flags) {
    Rows(kClassGate, 1)->bodyId = kDockBody;
    SpaceObject* gate = Create(kClassGate, 0);
    gate->radius = 10000;
    gate->flags |= flags;
    static_cast<GateExt*>(gate->ext)->nextLaunchAt = system_.gameTime + activationAhead;
    return gate;
  }
  // Each guide ring is four chain lights on the gate's own instance.
  static size_t Rings(SpaceObject* gate) { return Children(gate->instance.Get(), kMarkChainLight).size() / 4; }
  static int32_t Phase(SpaceObject* gate) {
    // Reads the chaser phase from the gate's ext words. The tests expect -1 whenever no chase
    // runs.
    return static_cast<int32_t>(static_cast<GateExt*>(gate->ext)->words[kGateChaserPhaseWord]);
  }
  void Step(SpaceObject* gate, uint32_t ms) {
    system_.gameTime += ms;
    UpdateGuideLights(gate);
  }
};

// Gate flag bit that switches guide lights on. Clearing it starts their removal.
constexpr uint32_t kGuideOn = 1u << 25;

TEST_F(GuideLights, RingsAreBuiltThenChasedDownwardThenRemovedOneAStep) {
  SpaceObject* gate = Gate(0, kGuideOn);
  // The first update builds ring 1. After that each 150 ms adds one ring, and a check 75 ms in
  // shows no change yet.
  UpdateGuideLights(gate);
  EXPECT_EQ(Rings(gate), 1u);
  for (size_t rings = 2; rings <= 8; ++rings) {
    Step(gate, 75);
    EXPECT_EQ(Rings(gate), rings - 1) << "one ring per 150 ms";
    Step(gate, 75);
    EXPECT_EQ(Rings(gate), rings);
  }
  for (InstanceRecord* light : Children(gate->instance.Get(), kMarkChainLight)) {
    // nodeId 1 is ring 0.
    const int64_t n = light->nodeId - 1;
    // Ring n's height is a 16.16 fraction of the gate radius that falls by the same amount for
    // each ring. Ring 0 is the highest, and each next ring lies lower.
    EXPECT_EQ(light->position.z, static_cast<int32_t>(((0xF851 - n * 0x46F2) * 10000) >> 16)) << n;
  }
  EXPECT_TRUE(gate->instance.Get()->flags & 0x200000);
  // The step after the eighth ring starts the chase at phase 6.
  Step(gate, 150);
  EXPECT_EQ(Phase(gate), 6);
  // The downward chase counts down and wraps from 0 to 7, a cycle of eight.
  for (int32_t expected : {5, 4, 3, 2, 1, 0, 7, 6}) {
    Step(gate, 150);
    EXPECT_EQ(Phase(gate), expected);
  }
  for (InstanceRecord* light : Children(gate->instance.Get(), kMarkChainLight)) {
    const int32_t ring = light->nodeId - 1;
    if (ring == 6 || ring == 7) {
      // Lit size is 3 x the base 15000.
      EXPECT_EQ(light->size, 45000);  // lit, and the one before it at the start of its fade
    } else if (ring == 5) {
      EXPECT_EQ(light->size, 15000);  // about to grow
    } else {
      EXPECT_EQ(light->size, 15000);
      EXPECT_EQ(light->bodyId, 200);
    }
  }
  // Once the guide bit is cleared, the chase stops at once (phase -1) and one ring goes each 150
  // ms.
  gate->flags &= ~kGuideOn;
  for (size_t rings = 7;; --rings) {
    Step(gate, 150);
    EXPECT_EQ(Phase(gate), -1);
    EXPECT_EQ(Rings(gate), rings);
    if (rings == 0) break;
  }
}

TEST_F(GuideLights, ActivationAheadRunsWithTheLandingBodyUpToItsWindow) {
  struct Case {
    uint32_t ahead;
    size_t rings;
    int32_t body;
  };
  // Launches 1 or 39999 ms ahead get a first ring with body 30, but one 40000 ms ahead gets no
  // ring. The window therefore ends just below 40000 ms.
  const Case kCases[] = {{1, 1, 30}, {39999, 1, 30}, {40000, 0, 0}};
  for (const Case& c : kCases) {
    SpaceObject* gate = Gate(c.ahead, kGuideOn);
    UpdateGuideLights(gate);
    ASSERT_EQ(Rings(gate), c.rings) << c.ahead;
    if (c.rings) {
      EXPECT_EQ(Children(gate->instance.Get(), kMarkChainLight)[0]->bodyId, c.body);
    }
    DeleteObject(gate);
  }
}

TEST_F(GuideLights, TheEarlyChaserRunsUpward) {
  SpaceObject* gate = Gate(30000, kGuideOn);
  for (int i = 0; i < 8; ++i) Step(gate, 150);
  ASSERT_EQ(Rings(gate), 8u);
  Step(gate, 150);
  // Here the chase starts at 1 and counts upward, wrapping from 8 to 0, a cycle of nine values,
  // unlike the eight of the downward chase.
  EXPECT_EQ(Phase(gate), 1);
  for (int32_t expected : {2, 3, 4, 5, 6, 7, 8, 0, 1}) {
    Step(gate, 150);
    EXPECT_EQ(Phase(gate), expected);
  }
}

TEST_F(GuideLights, ANearShipKeepsEightIdleRings) {
  // Bit 22 without the guide bit, and a launch 100000 ms ahead, outside the activation window. The
  // gate still keeps eight rings on body 200, with no chase.
  SpaceObject* gate = Gate(100000, 1u << 22);
  for (int i = 0; i < 10; ++i) Step(gate, 150);
  EXPECT_EQ(Rings(gate), 8u);
  EXPECT_EQ(Phase(gate), -1);
  for (InstanceRecord* light : Children(gate->instance.Get(), kMarkChainLight)) EXPECT_EQ(light->bodyId, 200);
}

// ---------------------------------------------------------------------------------------------
// Placement.

class ShipPlacement : public DockSlotLights {
 protected:
  SpaceObject* Ship(int16_t subtype = 0) { return Create(kClassShip, subtype); }
  // Makes count ship type rows, all on body 214. A subtype's ship then reads its own row.
  void ShipTypes(int32_t count) {
    ObjectTypeRecord* rows = Rows(kClassShip, count);
    for (int32_t i = 0; i < count; ++i) rows[i].bodyId = 214;
  }
};

TEST_F(ShipPlacement, RefusesWhatIsNoDockingPlace) {
  SpaceObject* dock = DockWithPort();
  ShipTypes(1);
  SpaceObject* ship = Ship();
  SpaceObject* asteroid = Create(kClassAsteroid, 0);
  struct Case {
    SpaceObject* carrier;
    int32_t slot;
    SpaceObject* ship;
  };
  // In order: a slot below and above the single port, an asteroid offered as the ship, then a ship
  // and an asteroid offered as carriers. Every one returns 0.
  const Case kCases[] = {
      {dock, -1, ship}, {dock, 1, ship}, {dock, 0, asteroid}, {ship, 0, nullptr}, {asteroid, 0, nullptr},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(PlaceShipAtDockSlot(c.carrier, c.slot, c.ship, 0), 0) << c.slot;
  }
  // The ship refused above is still placed here, so the refusals leave it placeable.
  EXPECT_EQ(PlaceShipAtDockSlot(dock, 0, ship, 0), 1);
}

TEST_F(ShipPlacement, APortTheTypeClosesOrTheModelLacksIsRefused) {
  // Type flag bit 21 refuses; a type with two ports whose model files only one refuses the second.
  SpaceObject* closed = DockWithPort(kDockPortNoPlacement);
  EXPECT_EQ(PlaceShipAtDockSlot(closed, 0, nullptr, 0), 0);
  DeleteObject(closed);
  DockType(Ports(2), kDockBody);
  SpaceObject* dock = Create(kClassDock, 0);
  // Ports(2) gives the type two ports, but the model files only one, so the dock ends up with a
  // single slot and slot 1 is refused.
  ASSERT_EQ(Slots(dock)->count, 1);
  EXPECT_EQ(PlaceShipAtDockSlot(dock, 0, nullptr, 0), 1);
  EXPECT_EQ(PlaceShipAtDockSlot(dock, 1, nullptr, 0), 0);
}

TEST_F(ShipPlacement, AHangarPutsTheShipOnItsNearestPort) {
  SpaceObject* dock = DockWithPort(kDockPortHangar);
  ShipTypes(1);
  // A second port at z 900000, added by hand to the row. The ship at 800000 is 100000 from it but
  // 799000 from the first port, so it takes this one's local position and world z.
  InstanceRecord far{};
  far.world = {0, 0, 900000, 0};
  far.position = {1, 2, 3, 0};
  DockSlotRow& row = Row(dock);
  row.entries[1] = &far;
  row.entryCount = 2;
  SpaceObject* ship = Ship();
  ship->instance.Get()->world = {0, 0, 800000, 0};
  EXPECT_EQ(PlaceShipAtDockSlot(dock, 0, ship, 0), 1);
  EXPECT_EQ(ship->instance.Get()->position.z, 3);
  EXPECT_EQ(ship->instance.Get()->world.z, 900000);
  // The stack record is taken out of the row before it goes out of scope.
  row.entries[1] = nullptr;
  row.entryCount = 1;
}

TEST_F(ShipPlacement, FlagsChooseReservationAndPose) {
  struct Case {
    uint32_t flags;
    bool attached;
    int32_t z;  // the ship's position under the port
    int32_t reservedGroup;
  };
  // Case two: the ship stands at world z 5000 and the port at 1000, so under the port it keeps z
  // 4000. Case three reserves group 7, the type's group, without attaching.
  const Case kCases[] = {
      {0, true, 0, 0},
      {0x10000, true, 4000, 0},         // keeps where it stands, seen from the port
      {0x20000 | 0x100, false, 0, 7},  // reserves without placing
  };
  for (const Case& c : kCases) {
    // The paths and cut entry are cleared, so each case builds a fresh dock type.
    paths_.clear();
    HashRemove(engine_.engine().cutTable, kModel);
    SpaceObject* dock = DockWithPort();
    ShipTypes(1);
    TypeRowMutable(kClassShip, 0)->group = 7;
    SpaceObject* ship = Ship();
    ship->instance.Get()->world = {0, 0, 5000, 0};
    MatrixSetIdentity(&ship->instance.Get()->worldMatrix);
    // A child instance with flag 0x800 and size 90000 on the ship. Once the ship is attached,
    // placement is expected to shrink it to 655 and set 0x100000 on it.
    InstanceRecord* flame = B3D_InstAlloc();
    flame->flags |= 0x800;
    flame->size = 90000;
    B3D_InstAddToInst(flame, ship->instance.Get());
    ASSERT_EQ(PlaceShipAtDockSlot(dock, 0, ship, c.flags), 1);
    // Placement sets the port's body to 146 in every case, including the reservation that does not
    // attach the ship.
    EXPECT_EQ(port_->bodyId, 146);
    EXPECT_EQ(ship->instance.Get()->parent == port_, c.attached) << c.flags;
    EXPECT_EQ(Row(dock).reservedGroup, c.reservedGroup);
    if (c.attached) {
      EXPECT_EQ(ship->instance.Get()->position.z, c.z);
      EXPECT_TRUE(ship->instance.Get()->collisionMask & kMarkDockedShip);
      EXPECT_EQ(flame->size, 655);
      EXPECT_TRUE(flame->flags & 0x100000);
    }
    DeleteObject(ship);
    DeleteObject(dock);
  }
}

TEST_F(ShipPlacement, WithoutAShipTheReservationTakesTheLowByte) {
  SpaceObject* dock = DockWithPort();
  EXPECT_EQ(PlaceShipAtDockSlot(dock, 0, nullptr, 0x101), 1);
  EXPECT_EQ(Row(dock).reservedGroup, 7);
  // With no ship, a placement call still reserves group 7 and sets kDockRowOpening on the row.
  EXPECT_TRUE(Row(dock).flags & kDockRowOpening);
}

TEST_F(ShipPlacement, Subtype267IsShownByAStandInWithItsModel) {
  SpaceObject* dock = DockWithPort();
  // 268 rows so that index 267 exists for the subtype.
  ObjectTypeRecord* ships = Rows(kClassShip, 268);
  ships[267].bodyId = 214;
  ships[267].ship.cut = kModel;
  SpaceObject* ship = Ship(267);
  InstanceRecord* own = ship->instance.Get();
  ASSERT_EQ(PlaceShipAtDockSlot(dock, 0, ship, 0), 1);
  // The ship keeps its own instance and it stays off the port. A kMarkDockedShip child of the port
  // stands in for it, on the ship body, with one child built from the type's model.
  EXPECT_EQ(ship->instance.Get(), own);
  EXPECT_NE(own->parent, port_);
  const auto standIns = Children(port_, kMarkDockedShip);
  ASSERT_EQ(standIns.size(), 1u);
  EXPECT_EQ(standIns[0]->bodyId, 214);
  EXPECT_EQ(Children(standIns[0]).size(), 1u) << "the type's model is built on it";
}

}  // namespace
