// Ship gun and component nodes over a hand-built instance tree: the node by body and path, the
// second node below a gun dummy, indexes beyond the type rows, the gun-node flag by laser slot,
// the component transform, which objects count as wares, and a carried shot following its emitter.
#include <gtest/gtest.h>

#include <deque>

#include "render/records/instance_records.h"
#include "universe/object_queries.h"
#include "universe/ship_nodes.h"
#include "universe/universe.h"
#include "universe/type_world.h"

namespace {

// Checks the ship node lookups against a small instance tree built by hand. The ship's type row
// names its components and turret guns by body id and path id, and the functions under test walk
// the ship's instance tree for the node that matches both. SetUp rebuilds the type rows and the
// tree before each test, so a test may cut nodes out or edit the row in place. Later tests build
// on the same tree to check the nearest gun position, the firing flag per laser slot, the
// component transform, the ware test and a carried shot that follows its emitter.
class ShipNodes : public TypeWorld {
 protected:
  // Nodes are kept in a deque because emplace_back there never moves earlier elements, so the
  // pointers held in fields and in the children lists stay valid as the tree grows.
  InstanceRecord* Node(InstanceRecord* parent, int32_t body, int32_t path) {
    InstanceRecord& n = nodes_.emplace_back();
    ListInit(&n.children);
    n.bodyId = body;
    n.nodeId = path;
    // 65536 is the fixed-point one, so each node starts with an identity rotation; the transform
    // test and the carried-shot test read these diagonal values back.
    n.matrix.m[0][0] = n.matrix.m[1][1] = n.matrix.m[2][2] = 65536;
    if (parent) {
      ListAddTail(&parent->children, &n.node);
      n.parent = parent;
    }
    return &n;
  }

  // A ship type with two components and one turret of two guns; the second gun sits on a gun
  // dummy (body 40) with its barrel (body 41, path 2) below it.
  void SetUp() override {
    ObjectTypeRecord* ships = Rows(kClassShip, 2);
    ShipType& s = ships[0].ship;
    s.componentCount = 2;
    s.components[0] = {1, 0, 20, 3, -1, 0};
    s.components[1] = {2, -1, 21, 4, 0, 0};
    s.turretCount = 1;
    s.turrets[0].firstSlot = 5;
    s.turrets[0].slotCount = 2;
    s.turrets[0].gunCount = 2;
    s.turrets[0].gun[0] = {5, 1, 30, 1, -1, -1};
    // The barrel's body 41 and path 2 are named only in this second gun entry, so the lookup can
    // find the barrel node below the dummy's node.
    s.turrets[0].gun[1] = {6, 1, 40, 1, 41, 2};
    dummy_.body = 40;
    // One gun-dummy row, with body 40, marks dummyNode_ as a gun dummy; changing dummy_.body later
    // takes that mark away.
    gDummyTable.kinds[kDummyKindGun] = {1, &dummy_};

    root_ = Node(nullptr, 10, 0);
    component_ = Node(root_, 20, 3);
    // This decoy has the gun's body 30 but path 0, so a lookup that matched on body alone would
    // return it instead of gun_, which comes after it.
    Node(root_, 30, 0);  // the right body on another path
    gun_ = Node(root_, 30, 1);
    dummyNode_ = Node(root_, 40, 1);
    barrel_ = Node(dummyNode_, 41, 2);
    // These values are read back as out[9], out[11] and out[1] by the component transform test.
    component_->position = {7, 8, 9, 0};
    component_->matrix.m[0][1] = 123;
    ship_.objClass = kClassShip;
    ship_.subtype = 0;
    ship_.instance = root_;
  }

  std::deque<InstanceRecord> nodes_;
  DummyRow dummy_{};
  InstanceRecord* root_ = nullptr;
  InstanceRecord* component_ = nullptr;
  InstanceRecord* gun_ = nullptr;
  InstanceRecord* dummyNode_ = nullptr;
  InstanceRecord* barrel_ = nullptr;
  SpaceObject ship_{};
};

TEST_F(ShipNodes, GunAndComponentNodesAreFoundByBodyAndPath) {
  EXPECT_EQ(FindShipGunNode(&ship_, 0, 0), gun_) << "a plain gun";
  EXPECT_EQ(FindShipGunNode(&ship_, 0, 1), barrel_) << "a gun on a dummy: its barrel";
  EXPECT_EQ(FindShipGunNode(&ship_, 0, 2), nullptr) << "gun beyond the count";
  EXPECT_EQ(FindShipGunNode(&ship_, 1, 0), nullptr) << "turret beyond the count";
  EXPECT_EQ(FindShipGunNode(&ship_, -1, 0), nullptr);

  ListRemove(&barrel_->node);
  EXPECT_EQ(FindShipGunNode(&ship_, 0, 1), dummyNode_) << "no barrel: the dummy's node";
  // Once body 40 is no longer a gun dummy, the lookup stops at the node with body 40 and path 1,
  // even though the barrel is back below it.
  dummy_.body = 99;
  ListAddTail(&dummyNode_->children, &barrel_->node);
  EXPECT_EQ(FindShipGunNode(&ship_, 0, 1), dummyNode_) << "not a gun dummy: the first node";

  EXPECT_EQ(FindShipComponentNode(0, &ship_), component_);
  EXPECT_EQ(FindShipComponentNode(1, &ship_), nullptr) << "no node with that body and path";
  EXPECT_EQ(FindShipComponentNode(2, &ship_), nullptr);

  // This edits the shared type row in place; SetUp writes it again before the next test.
  gObjectTypeTables[kClassShip].rows[0].ship.componentCount = 0;
  EXPECT_EQ(FindShipGunNode(&ship_, 0, 0), root_) << "a type without components: the ship's instance";
  // Rows(kClassShip, 2) made only subtypes 0 and 1, so subtype 5 has no row.
  ship_.subtype = 5;
  EXPECT_EQ(FindShipGunNode(&ship_, 0, 0), nullptr) << "a subtype beyond the table";
}

// A hull launch aims at the gun of the target nearest to the missile; a target without guns (or
// no ship at all) is aimed at where it stands.
TEST_F(ShipNodes, TheNearestGunPositionIsTheClosestGunNodeElseTheTargetsOwnPlace) {
  // From x 5000 the gun is 3900 away and the barrel 4100, so the gun wins. From -5000 they are
  // 6100 and 5900 away, so the barrel wins. From 1000 both are 100 away, and the tie goes to the
  // gun listed first.
  root_->world = {1000, 0, 0, 0};
  gun_->world = {1100, 0, 0, 0};
  barrel_->world = {900, 0, 0, 0};
  struct Case {
    FixedVector from;
    FixedVector expected;
  };
  const Case kCases[] = {
      {{5000, 0, 0, 0}, {1100, 0, 0, 0}},  // nearer the plain gun
      {{-5000, 0, 0, 0}, {900, 0, 0, 0}},  // nearer the barrel on the gun dummy
      {{1000, 0, 0, 0}, {1100, 0, 0, 0}},  // equally near: the first gun
  };
  for (const Case& c : kCases) {
    FixedVector out{};
    ASSERT_TRUE(FindNearestGunPosition(&ship_, &c.from, &out));
    EXPECT_EQ(out.x, c.expected.x) << "from x " << c.from.x;
  }

  const FixedVector from{5000, 0, 0, 0};
  FixedVector out{};
  // Removing dummyNode_ takes barrel_ out with it, since the barrel hangs below the dummy, so no
  // gun node is left in the tree.
  ListRemove(&gun_->node);
  ListRemove(&dummyNode_->node);
  ASSERT_TRUE(FindNearestGunPosition(&ship_, &from, &out));
  EXPECT_EQ(out.x, 1000) << "no gun node: the ship's own place";

  SpaceObject rock{};
  rock.objClass = kClassAsteroid;
  rock.instance = root_;
  ASSERT_TRUE(FindNearestGunPosition(&rock, &from, &out));
  EXPECT_EQ(out.x, 1000) << "no ship: its own place";
  // With no instance there is no position to report, so the call returns false, as it does for a
  // null object.
  rock.instance = nullptr;
  EXPECT_FALSE(FindNearestGunPosition(&rock, &from, &out));
  EXPECT_FALSE(FindNearestGunPosition(nullptr, &from, &out));
}

TEST_F(ShipNodes, TheGunNodeFlagFollowsTheLaserSlot) {
  ShipSetGunNodeFlag(5, &ship_, true);
  EXPECT_TRUE(gun_->flags & kGunNodeFiringFlag);
  ShipSetGunNodeFlag(6, &ship_, true);
  EXPECT_TRUE(barrel_->flags & kGunNodeFiringFlag);
  // The turret covers slots 5 and 6 (first slot 5, count 2), so slot 7 matches no gun and the call
  // flags nothing.
  ShipSetGunNodeFlag(7, &ship_, true);  // beyond the turret's slots: nothing
  ShipSetGunNodeFlag(5, &ship_, false);
  EXPECT_FALSE(gun_->flags & kGunNodeFiringFlag);
  EXPECT_TRUE(barrel_->flags & kGunNodeFiringFlag);
  // Every node except the barrel is checked, which also covers the decoy, the dummy and the root.
  for (const InstanceRecord& n : nodes_) {
    if (&n != barrel_) {
      EXPECT_FALSE(n.flags & kGunNodeFiringFlag);
    }
  }
}

// A ship type without components fires from its hull: mounting a laser must not flag (and so
// hide) the ship's own node.
TEST_F(ShipNodes, AShipWithoutGunNodesKeepsItsHullInSight) {
  // Row 1 is given turrets here but no component count, and the assertion below checks that its
  // gun lookup falls back to the hull root.
  ShipType& plain = TypeRowMutable(kClassShip, 1)->ship;
  plain.turretCount = 1;
  plain.turrets[0].firstSlot = 1;
  plain.turrets[0].slotCount = 1;
  plain.turrets[0].gunCount = 1;
  plain.turrets[0].gun[0] = {1, 1, 30, 1, -1, -1};
  ship_.subtype = 1;
  ASSERT_EQ(FindShipGunNode(&ship_, 0, 0), root_);
  ShipSetGunNodeFlag(1, &ship_, true);
  EXPECT_EQ(root_->flags & kGunNodeFiringFlag, 0u);
  for (const InstanceRecord& n : nodes_) EXPECT_FALSE(n.flags & kGunNodeFiringFlag);
}

TEST_F(ShipNodes, AComponentTransformIsTheNodesRotationAndPositionElseTheIdentity) {
  int32_t out[12];
  // The 12 words are a row-major 3x3 rotation followed by the position, so m[0][1]=123 shows up in
  // out[1] and position x=7 in out[9].
  ASSERT_EQ(GetComponentNodeTransform(0, &ship_, out), 1);
  EXPECT_EQ(out[0], 65536);
  EXPECT_EQ(out[1], 123);
  EXPECT_EQ(out[8], 65536);
  EXPECT_EQ(out[9], 7);
  EXPECT_EQ(out[11], 9);
  // Component 1 has a row but no node with body 21 and path 4. Component 77 lies beyond
  // componentCount 2. In both cases the call returns 0 and still fills out with the identity.
  for (int32_t component : {1, 77}) {
    SCOPED_TRACE(component);
    ASSERT_EQ(GetComponentNodeTransform(component, &ship_, out), 0);
    const int32_t identity[12] = {65536, 0, 0, 0, 65536, 0, 0, 0, 65536, 0, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], identity[i]) << i;
  }
}

TEST_F(ShipNodes, WaresAreTheWareClassesUnarmedMissilesAndHeldAsteroids) {
  SpaceObject held{};
  struct Case {
    uint16_t objClass;
    int16_t subtype;
    uint32_t flags;
    SpaceObject* linked;
    bool ware;
  };
  // An asteroid counts as a ware only with subtype 9 and a linked object; changing either one
  // alone makes it not a ware.
  const Case kCases[] = {
      {kClassLaser, 0, 0, nullptr, true},      {kClassShield, 0, 0, nullptr, true},
      {kClassWareFirst, 0, 0, nullptr, true},  {kClassWareLast, 0, 0, nullptr, true},
      {kClassMissile, 0, 0, nullptr, true},    {kClassMissile, 0, kObjFlagArmed, nullptr, false},
      {kClassAsteroid, 9, 0, &held, true},     {kClassAsteroid, 9, 0, nullptr, false},
      {kClassAsteroid, 8, 0, &held, false},    {kClassDock, 0, 0, nullptr, false},
      {kClassShip, 1, 0, nullptr, false},      {kClassBullet, 0, 0, nullptr, false},
  };
  for (const Case& c : kCases) {
    SpaceObject o{};
    o.objClass = c.objClass;
    o.subtype = c.subtype;
    o.flags = c.flags;
    o.linkedObject = c.linked;
    EXPECT_EQ(ObjIsWareObject(&o), c.ware) << "class " << c.objClass << " subtype " << c.subtype;
  }
  EXPECT_FALSE(ObjIsWareObject(nullptr));
}

TEST_F(ShipNodes, ACarriedShotSitsAtItsOffsetFromTheEmittersWorldPosition) {
  ObjectTypeRecord* bullets = Rows(kClassBullet, 2);
  // Only subtype 0 carries the flag; subtype 1 has a row without it, and subtype 2 has no row at
  // all.
  bullets[0].bullet.flags = kBulletFlagCarried;
  bullets[1].bullet.flags = 0;
  // The root has the identity rotation, so the gun's world position is simply 1000+10, 20, 30.
  root_->position = {1000, 0, 0, 0};
  gun_->position = {10, 20, 30, 0};
  SpaceObject gun{};
  gun.objClass = kClassLaser;
  gun.instance = gun_;
  InstanceRecord* shotNode = Node(nullptr, 50, 0);
  shotNode->matrix.m[0][1] = 77;

  struct Case {
    const char* what;
    int16_t subtype;
    bool fired, gunHasNode;
    bool moves;
  };
  const Case kCases[] = {
      {"carried shot", 0, true, true, true},
      {"type without the carried flag", 1, true, true, false},
      {"subtype beyond the table", 2, true, true, false},
      {"no emitter", 0, false, true, false},
      {"emitter without a node", 0, true, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    BulletExt ext{};
    ext.firedBy = c.fired ? &gun : nullptr;
    ext.carriedOffset = {1, 2, -3, 0};
    SpaceObject shot{};
    shot.objClass = kClassBullet;
    shot.subtype = c.subtype;
    shot.ext = &ext;
    shot.instance = shotNode;
    gun.instance = c.gunHasNode ? gun_ : nullptr;
    shotNode->position = shotNode->world = {5, 5, 5, 0};
    // The world matrix is zeroed so the moving case can show the shot node's own matrix
    // (m[0][1]=77) being copied in, while the other cases must leave it at 0.
    shotNode->worldMatrix = FixedMatrix{};
    // The emitter's world position is cleared before each case, so a value of 1010 afterwards
    // proves the call worked it out again rather than reading an old value.
    gun_->world = {};

    ObjFollowCarrierNode(&shot);
    if (c.moves) {
      EXPECT_EQ(gun_->world.x, 1010) << "the emitter's world position is brought up to date";
      EXPECT_EQ(gun_->world.z, 30);
      EXPECT_EQ(gun_->worldMatrix.m[0][0], 65536);
      // The shot's position is the emitter's world position plus carriedOffset {1,2,-3}, which
      // gives 1011, 22, 27.
      EXPECT_EQ(shotNode->position.x, 1011);
      EXPECT_EQ(shotNode->position.y, 22);
      EXPECT_EQ(shotNode->position.z, 27);
      EXPECT_EQ(shotNode->world.x, 1011);
      EXPECT_EQ(shotNode->world.z, 27);
      EXPECT_EQ(shotNode->worldMatrix.m[0][1], 77);
    } else {
      EXPECT_EQ(shotNode->position.x, 5);
      EXPECT_EQ(shotNode->world.x, 5);
      EXPECT_EQ(shotNode->worldMatrix.m[0][0], 0);
    }
  }
  // A non-bullet object and a null pointer only have to return; the test checks nothing else for
  // them.
  SpaceObject notABullet{};
  notABullet.objClass = kClassShip;
  ObjFollowCarrierNode(&notABullet);
  ObjFollowCarrierNode(nullptr);
}

}  // namespace
