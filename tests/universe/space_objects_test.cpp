// Space objects in their lists and containers: the three-word list header, tail insertion,
// unlinking at each place, the child lists of the container classes, and the accessors over the
// records that the floors above share (space_objects.h).
#include <gtest/gtest.h>

#include <vector>

#include "core/fixed_math.h"
#include "universe/space_objects.h"
#include "universe/universe.h"

namespace {

std::vector<SpaceObject*> Walk(ListHead* list) {
  std::vector<SpaceObject*> seen;
  for (SpaceObject* o = ObjectListFirst(list); o; o = ObjectListNext(o)) seen.push_back(o);
  return seen;
}

// The invariants of a list holding exactly `expected`, in order.
void ExpectList(ListHead* list, const std::vector<SpaceObject*>& expected) {
  EXPECT_EQ(list->tail, nullptr);
  EXPECT_EQ(Walk(list), expected);
  if (expected.empty()) {
    EXPECT_EQ(list->first, ListTailNode(list));
    EXPECT_EQ(list->last, ListHeadNode(list));
    return;
  }
  EXPECT_EQ(list->first, &expected.front()->link);
  EXPECT_EQ(list->last, &expected.back()->link);
  EXPECT_EQ(expected.front()->link.pred, ListHeadNode(list));
  EXPECT_EQ(expected.back()->link.succ, ListTailNode(list));
  for (size_t i = 1; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i - 1]->link.succ, &expected[i]->link);
    EXPECT_EQ(expected[i]->link.pred, &expected[i - 1]->link);
  }
}

TEST(ObjectLists, AnEmptyHeaderWalksNothing) {
  ListHead list;
  ListInit(&list);
  EXPECT_EQ(list.first, ListTailNode(&list));  // first points at the terminator word
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(list.last, ListHeadNode(&list));
  EXPECT_TRUE(Walk(&list).empty());
  // A header that was never set up (a zero-filled block) walks as empty too.
  ListHead zeroed{};
  EXPECT_TRUE(Walk(&zeroed).empty());
}

TEST(ObjectLists, TailInsertionIntoAnEmptyList) {
  ListHead list;
  ListInit(&list);
  SpaceObject a{};
  ObjectListAddTail(&list, &a);
  EXPECT_EQ(a.link.pred, ListHeadNode(&list));  // prev is the header
  EXPECT_EQ(a.link.succ, ListTailNode(&list));  // next is the terminator's address
  EXPECT_EQ(a.link.succ->succ, nullptr);         // whose own next ends the walk
  ExpectList(&list, {&a});
}

TEST(ObjectLists, UnlinkingAtEachPlaceKeepsTheInvariants) {
  struct Case {
    const char* what;
    int removed;             // index of five objects
    std::vector<int> after;  // what stays, in order
  };
  const Case kCases[] = {
      {"first", 0, {1, 2, 3, 4}},
      {"middle", 2, {0, 1, 3, 4}},
      {"last", 4, {0, 1, 2, 3}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SpaceObject objects[5] = {};
    ListHead list;
    ListInit(&list);
    for (SpaceObject& o : objects) ObjectListAddTail(&list, &o);
    ExpectList(&list, {&objects[0], &objects[1], &objects[2], &objects[3], &objects[4]});
    ObjectListRemove(&objects[c.removed]);
    std::vector<SpaceObject*> expected;
    for (int i : c.after) expected.push_back(&objects[i]);
    ExpectList(&list, expected);
    // Added again, the object goes to the end.
    ObjectListAddTail(&list, &objects[c.removed]);
    expected.push_back(&objects[c.removed]);
    ExpectList(&list, expected);
  }
  // Unlinking the only object leaves an empty header.
  SpaceObject only{};
  ListHead list;
  ListInit(&list);
  ObjectListAddTail(&list, &only);
  ObjectListRemove(&only);
  ExpectList(&list, {});
}

TEST(SpaceObjects, ContainerClassesOwnAChildList) {
  SectorExt sector{};
  DockExt dock{};
  FactoryExt factory{};
  ShipExt ship{};
  GateExt gate{};
  PlanetExt planet{};
  struct Case {
    uint16_t objClass;
    void* ext;
    ListHead* children;  // null: not a container
  };
  const Case kCases[] = {
      {kClassSector, &sector, &sector.children}, {kClassDock, &dock, &dock.children},
      {kClassFactory, &factory, &factory.dock.children}, {kClassShip, &ship, &ship.children},
      {kClassGate, &gate, &gate.children},       {kClassPlanet, &planet, nullptr},
      {kClassShip, nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    SpaceObject container{};
    container.objClass = c.objClass;
    container.ext = c.ext;
    EXPECT_EQ(ObjectChildren(&container), c.children) << c.objClass;
  }
  EXPECT_EQ(ObjectChildren(nullptr), nullptr);

  // A child moved from the top-level list into a sector stands in exactly one list.
  ListHead top;
  ListInit(&top);
  ListInit(&sector.children);
  SpaceObject sectorObject{}, child{};
  sectorObject.objClass = kClassSector;
  sectorObject.ext = &sector;
  ObjectListAddTail(&top, &sectorObject);
  ObjectListAddTail(&top, &child);
  ObjectListRemove(&child);
  ObjectListAddTail(ObjectChildren(&sectorObject), &child);
  ExpectList(&top, {&sectorObject});
  ExpectList(&sector.children, {&child});
}

TEST(SpaceObjects, ExtensionSizesByClass) {
  struct Case {
    uint16_t objClass;
    size_t size;
  };
  const Case kCases[] = {
      {kClassBullet, sizeof(BulletExt)},  {kClassSector, sizeof(SectorExt)}, {kClassBackground, 0},
      {kClassSun, sizeof(SunExt)},        {kClassFactory, sizeof(FactoryExt)}, {kClassShip, sizeof(ShipExt)},
      {11, sizeof(AmountExt)},            {16, sizeof(AmountExt)},           {kClassAsteroid, sizeof(AmountExt)},
      {kClassGate, sizeof(GateExt)},      {kClassCamera, sizeof(CameraExt)}, {kClass21, sizeof(Class21Ext)},
      {22, 0},                            {kClassCockpit, 0},                {kClassBodyObject, 0},
      {kClassDebris, sizeof(AmountExt)},  {kClassShipWreck, sizeof(AmountExt)}, {32, 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(ObjectExtensionSize(c.objClass), c.size) << c.objClass;
  // A factory's extension is a dock's with more words; a ship holds a row for every turret a
  // type may have.
  EXPECT_GT(sizeof(FactoryExt), sizeof(DockExt));
  EXPECT_EQ(sizeof(ShipExt::turrets) / sizeof(TurretRow), static_cast<size_t>(kShipTurretCapacity));
}

TEST(SpaceObjects, ObjectDistancesReadInstancePositions) {
  InstanceRecord ia{}, ib{}, far{}, near{};
  SetVector(&ib.position, 3, -4, 12);
  SetVector(&far.position, INT32_MIN, 0, 0);
  SetVector(&near.position, INT32_MAX, 0, 0);
  auto object = [](InstanceRecord* instance) {
    SpaceObject o{};
    o.objClass = kClassShip;
    o.instance = instance;
    return o;
  };
  SpaceObject a = object(&ia), b = object(&ib), c = object(&far), d = object(&near), lost = object(nullptr);
  EXPECT_EQ(ObjectDistance(&a, &b), 13);
  EXPECT_EQ(ObjectMaxNormDistance(&a, &b), 12);
  EXPECT_EQ(ObjectDistance(&a, &lost), 0);
  EXPECT_EQ(ObjectDistance(&c, &a), INT32_MIN);  // 2^31 has no 32-bit form
  EXPECT_EQ(ObjectMaxNormDistance(&c, &d), 1);   // the difference wraps as a word
}

TEST(SpaceObjects, ObjectClassAndTypeAccessors) {
  struct Case {
    uint16_t objectClass, subtype;
    bool c567, c56, c7t267;
  };
  const Case kCases[] = {
      {5, 0, true, true, false}, {6, 9, true, true, false}, {7, 267, true, false, true},
      {7, 266, true, false, false}, {4, 267, false, false, false}, {8, 0, false, false, false},
  };
  for (const Case& c : kCases) {
    SpaceObject o{};
    o.objClass = c.objectClass;
    o.subtype = static_cast<int16_t>(c.subtype);
    EXPECT_EQ(IsObjectClass567(&o), c.c567) << c.objectClass;
    EXPECT_EQ(IsObjectClass56(&o), c.c56) << c.objectClass;
    EXPECT_EQ(IsObjectClass7Type267(&o), c.c7t267) << c.objectClass << "/" << c.subtype;
  }

  // A bullet type's range is its lifetime times its speed; a laser names its bullet type.
  ObjectTypeRecord bullets[2] = {};
  bullets[0].bullet.lifetime = 1500;
  bullets[0].bullet.speed = 2000;
  bullets[0].tailValue[0] = 42;
  bullets[0].bullet.flags = 0x3F;
  bullets[1].bullet.lifetime = -7;
  bullets[1].bullet.speed = 333;
  bullets[1].tailValue[0] = 9;
  bullets[1].bullet.flags = kBulletFlagFlaggedId;
  gObjectTypeTables[kClassBullet] = {bullets, 2};
  ObjectTypeRecord laser = {};
  laser.laser.bulletType = 1;
  EXPECT_EQ(TypeGetScaledValue(&bullets[0]), 3000);
  EXPECT_EQ(TypeGetScaledValue(&bullets[1]), -2);
  EXPECT_EQ(TypeGetFlaggedId(&bullets[0]), 0);
  EXPECT_EQ(TypeGetFlaggedId(&bullets[1]), 9 | 0x100000);
  EXPECT_EQ(TypeGetScaledValueOfSub(&laser), -2);
  EXPECT_EQ(TypeGetFactorOfSub(&laser), 333);
  EXPECT_EQ(TypeGetFlaggedIdOfSub(&laser), 9 | 0x100000);
  laser.laser.bulletType = 2;  // past the table: nothing, not a stray read
  EXPECT_EQ(TypeGetFactorOfSub(&laser), 0);
  laser.laser.bulletType = -1;
  EXPECT_EQ(TypeGetScaledValueOfSub(&laser), 0);
  gObjectTypeTables[kClassBullet] = {nullptr, 0};
  laser.laser.bulletType = 0;
  EXPECT_EQ(TypeGetFlaggedIdOfSub(&laser), 0);
}

}  // namespace
