// The overlay icons on screen: frame form for objects in view (half sizes kept in 10..70, corner
// and type icon placement), border form with its arrow for the rest (the point on the border, the
// near-axis direction), drawing order by border angle, fade by range, flash jitter, bars, the
// mission mark, the overlay scene's life and the picking of the icon under a screen point.
#include <cmath>
#include <set>

#include "core/memory.h"
#include "frontend/cockpit/cockpit_views.h"
#include "frontend/hud/target_marks.h"
#include "frontend/overlay_world.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/script_frees.h"
#include "render/records/instance_records.h"
#include "render/records/scene_records.h"
#include "universe/object_queries.h"
#include "universe/universe_registry.h"

namespace {

class OverlayIconDrawTest : public OverlayWorld {
 protected:
  void SetUp() override {
    OverlayWorld::SetUp();
    cockpit_->flags = 3;
  }

  // Puts the objects into the cockpit's contact list with their range values.
  void Contacts(const std::vector<std::pair<SpaceObject*, int32_t>>& contacts) {
    CockpitArray& a = cockpit_->scannerObjects;
    MemFreeIfSet(a.begin);
    const size_t n = contacts.size();
    auto* items = static_cast<ScannerEntry*>(MemRealloc(nullptr, 0, (n ? n : 1) * sizeof(ScannerEntry), kMemUncounted));
    for (size_t i = 0; i < n; ++i) items[i] = ScannerEntry{RecordRef<SpaceObject>(contacts[i].first), contacts[i].second};
    a.begin = items;
    a.end = items + n;
    a.capacity = items + (n ? n : 1);
  }
  void Offer(SpaceObject* o, uint16_t value) {
    CockpitArray& a = cockpit_->missionOffers;
    MemFreeIfSet(a.begin);
    auto* items = static_cast<MissionOffer*>(MemRealloc(nullptr, 0, sizeof(MissionOffer), kMemUncounted));
    items[0] = MissionOffer{RecordRef<SpaceObject>(o), value};
    a.begin = items;
    a.end = a.capacity = items + 1;
  }
  void Build() { UpdateOverlayScene(&cockpit_->overlay); }
  OverlayIconList* List() const { return cockpit_->overlay.icons; }
  OverlayIcon* IconOf(const SpaceObject* o) const {
    for (int32_t i = 0; List() && i < List()->used; ++i)
      if (List()->begin[i]->object.Is(o)) return List()->begin[i];
    return nullptr;
  }
};

TEST_F(OverlayIconDrawTest, SlotIconsComeFromTheGuiIconSetAsScreenSpaceMarks) {
  CockpitSlot& slot = cockpit_->overlay.slots[5];
  ShowSlotIcon(386, 7, &slot, CockpitScene(cockpit_), 12, -34);
  ASSERT_NE(slot.instance.Get()->texAnims, nullptr);
  EXPECT_EQ(Window(slot).row2[0], 386);  // the icon's place in the set's texture
  EXPECT_EQ(Window(slot).row0[0], 20);   // and its width
  // The renderer draws an instance in pixels from the view's centre by its second flag word.
  EXPECT_NE(slot.instance.Get()->flags2 & kInst2ScreenSpace, 0u);
  EXPECT_EQ(X(slot), 12);
  EXPECT_EQ(Y(slot), -34);
  // The overlay icons' slots are screen-space marks that are never saved.
  OverlayIcon* icon = OverlayIconCreate();
  EXPECT_EQ(icon->large[0].instance.Get()->flags2 & (kInst2ScreenSpace | kInst2NotSaved), kInst2ScreenSpace | kInst2NotSaved);
  OverlayIconDestroy(icon);
}

TEST_F(OverlayIconDrawTest, FrameHalfSizeFollowsRadiusOverDepthWithinItsLimits) {
  struct Case {
    int32_t radius;
    int32_t half;
  };
  // 400 pixels a side at depth 4000: the raw half size is radius / 10.
  const Case kCases[] = {{400, 40}, {200, 25}, {50, 13}, {0, 10}, {1000, 70}, {700, 70}, {390, 39}};
  for (const Case& c : kCases) {
    SpaceObject* o = Seen(300 + static_cast<uint32_t>(&c - kCases), kClassShip, 0, 0, 4000);
    o->radius = c.radius;
    Contacts({{o, 1000}});
    Build();
    OverlayIcon* icon = IconOf(o);
    ASSERT_NE(icon, nullptr);
    // The corners stand at (-d, -d), (d, -d), (d, d), (-d, d) around the centre.
    EXPECT_EQ(X(icon->large[0]), -c.half) << c.radius;
    EXPECT_EQ(Y(icon->large[0]), -c.half) << c.radius;
    EXPECT_EQ(X(icon->large[2]), c.half) << c.radius;
    EXPECT_EQ(Y(icon->large[3]), c.half) << c.radius;
    EXPECT_EQ(Shown(icon->large[0]), 350) << c.radius;  // neutral, not tracked
    EXPECT_EQ(Shown(icon->large[1]), 351);
    EXPECT_EQ(Shown(icon->large[2]), 355);
    EXPECT_EQ(Shown(icon->large[3]), 354);
    for (const CockpitSlot& slot : icon->small) EXPECT_FALSE(slot.visible);
    EXPECT_NE(icon->large[0].instance.Get()->flags2 & kSlotScreenMark, 0u);
  }
}

TEST_F(OverlayIconDrawTest, ObjectsOutsideTheViewGetAnArrowOnTheBorder) {
  struct Case {
    int32_t x, y, z;
    int32_t edgeX, edgeY;
  };
  // bw = 400 - 21, bh = 300 - 21.
  const Case kCases[] = {
      {50, -50, 5000, 0, -279},    // near the axis: straight up, though in view
      {0, 0, -5000, 0, -279},      // behind and on the axis
      {5000, 0, 1000, 379, 0},     // far right
      {-5000, 0, 1000, -379, 0},   // far left
      {0, -9000, 1000, 0, 279},    // far below
      {3000, 3000, -100, 279, -279},  // behind, up and right: the corner's side by the extents
  };
  for (const Case& c : kCases) {
    SpaceObject* o = Seen(300 + static_cast<uint32_t>(&c - kCases), kClassShip, c.x, c.y, c.z);
    Contacts({{o, 1000}});
    Build();
    OverlayIcon* icon = IconOf(o);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->edgeX, c.edgeX) << (&c - kCases);
    EXPECT_EQ(icon->edgeY, c.edgeY) << (&c - kCases);
    const bool border = c.z <= 100 || std::abs(c.x) * 1.0 / c.z > 0.9 || std::abs(c.y) * 1.0 / c.z > 0.9 * 0.75;
    if (!border) continue;
    EXPECT_EQ(Shown(icon->small[0]), 346) << (&c - kCases);
    EXPECT_EQ(X(icon->small[0]), c.edgeX);
    EXPECT_EQ(Y(icon->small[0]), c.edgeY);
    EXPECT_EQ(Z(icon->small[0]), 120 + 100);
    EXPECT_EQ(Z(icon->small[1]), 120 + 90);
    for (const CockpitSlot& slot : icon->large) EXPECT_FALSE(slot.visible);
  }
}

// The border keeps clear of the sidebar the scripts named, only while it is there: a script may
// free it at any time, and a record made afterwards (the heap may put it in the freed block) is
// not the sidebar.
TEST_F(OverlayIconDrawTest, ASidebarAScriptFreedNoLongerNarrowsTheBorder) {
  constexpr int32_t kSetSidebarInstance = 110;
  constexpr int32_t kFullLeftEdge = -379;
  SpaceObject* o = Seen(300, kClassShip, -5000, 0, 1000);
  Contacts({{o, 1000}});
  InstanceRecord* sidebar = B3D_InstAlloc();
  sidebar->position.x = 88;
  Call(kSetSidebarInstance, {static_cast<int32_t>(sidebar->handle)});
  Build();
  ASSERT_NE(IconOf(o), nullptr);
  EXPECT_GT(IconOf(o)->edgeX, kFullLeftEdge) << "the sidebar narrows the left border";
  ScriptFreeInstance(sidebar);
  std::vector<InstanceRecord*> others;
  for (int i = 0; i < 8; ++i) {
    others.push_back(B3D_InstAlloc());
    others.back()->position.x = 200;
  }
  Build();
  ASSERT_NE(IconOf(o), nullptr);
  EXPECT_EQ(IconOf(o)->edgeX, kFullLeftEdge) << "the border keeps clear of a sidebar that is gone";
  for (InstanceRecord* other : others) FreeInstance(other);
}

TEST_F(OverlayIconDrawTest, TheStandingIsTheObjectsViewOfThePlayersSide) {
  // The player's ship is of race 3. Each object stands far right, so its border arrow shows the
  // colour state s (0 neutral, 1 hostile, 2 own) and the kind k (2 for docks).
  struct Case {
    const char* what;
    uint16_t objClass, owner;
    int32_t towardPlayer;  // the object's relation toward race 3
    int32_t playerToward;  // the player's ship's relation toward the object's race
    bool commanded;        // the object's commander link
    int s;
  };
  const Case kCases[] = {
      {"a ship that regards the player as a foe", kClassShip, 2, -1, 0, false, 1},
      {"a ship the player regards as a foe, itself neutral", kClassShip, 2, 0, -1, false, 0},
      {"a commanded ship the player regards as a foe", kClassShip, 2, 0, -1, true, 1},
      {"a dock that regards the player as a foe", kClassDock, 4, -1, 0, false, 1},
      {"a dock the player regards as a foe", kClassDock, 4, 0, -1, false, 0},
      {"a commanded dock the player regards as a foe", kClassDock, 4, 0, -1, true, 1},
      {"an own ship", kClassShip, 10, 0, 0, false, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SpaceObject* o = Seen(300 + static_cast<uint32_t>(&c - kCases), c.objClass, 5000, 0, 1000, c.owner);
    ASSERT_NE(o->ext, nullptr);
    ObjSetRelation(3, o, c.towardPlayer);
    ObjSetRelation(c.owner, ship_, c.playerToward);
    ObjSetExtField84(o, c.commanded ? 1 : 0);
    Contacts({{o, 1000}});
    Build();
    ObjSetRelation(c.owner, ship_, 0);
    const OverlayIcon* icon = IconOf(o);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(Shown(icon->small[0]), OverlayEdgeIcon(c.s, c.objClass == kClassDock ? 2 : 0));
  }
}

TEST_F(OverlayIconDrawTest, IconsAreDrawnInAscendingBorderAngleEachLayerFurtherBack) {
  SpaceObject* up = Seen(300, kClassShip, 0, 9000, 1000);
  SpaceObject* right = Seen(301, kClassShip, 9000, 0, 1000);
  SpaceObject* down = Seen(302, kClassShip, 0, -9000, 1000);
  SpaceObject* left = Seen(303, kClassShip, -9000, 500, 1000);
  Contacts({{up, 10}, {right, 20}, {down, 30}, {left, 40}});
  Build();
  ASSERT_EQ(List()->used, 4);
  for (int32_t i = 1; i < 4; ++i) EXPECT_LE(List()->begin[i - 1]->edgeAngle, List()->begin[i]->edgeAngle);
  // atan2 of the border point: left-up (-pi), up (-pi/2), right (0), down (pi/2).
  EXPECT_EQ(List()->begin[0]->object.Get(), left);
  EXPECT_EQ(List()->begin[1]->object.Get(), up);
  EXPECT_EQ(List()->begin[2]->object.Get(), right);
  EXPECT_EQ(List()->begin[3]->object.Get(), down);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Z(List()->begin[i]->small[0]), (i + 1) * 120 + 100);

  // The tracked target lies in front of all.
  cockpit_->trackObject = down;
  cockpit_->trackMode = kTrackObject;
  Build();
  EXPECT_EQ(Z(IconOf(down)->small[0]), 100);
  EXPECT_EQ(Shown(IconOf(down)->small[0]), 382);
}

TEST_F(OverlayIconDrawTest, FarObjectsFadeWithTheirRange) {
  struct Case {
    int32_t range;
    int32_t fade;
  };
  const Case kCases[] = {{1000, 0},        {10000000, 0},  {10000001, 255}, {15000000, 167},
                         {20000000, 80},   {90000000, 80}};
  for (const Case& c : kCases) {
    SpaceObject* o = Seen(300 + static_cast<uint32_t>(&c - kCases), kClassShip, 0, 0, 4000);
    o->radius = 400;
    Contacts({{o, c.range}});
    Build();
    OverlayIcon* icon = IconOf(o);
    ASSERT_NE(icon, nullptr);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(icon->large[j].instance.Get()->fadeValue, c.fade) << c.range;
  }
  // The tracked target, the current object and stations never fade.
  SpaceObject* dock = Seen(400, kClassDock, 0, 0, 4000);
  SpaceObject* target = Seen(401, kClassShip, 0, 0, 4000);
  cockpit_->trackObject = target;
  Contacts({{dock, 30000000}, {target, 30000000}});
  Build();
  EXPECT_EQ(IconOf(dock)->large[0].instance.Get()->fadeValue, 0);
  EXPECT_EQ(IconOf(target)->large[0].instance.Get()->fadeValue, 0);
}

TEST_F(OverlayIconDrawTest, AFlashingIconMovesByAtMostOnePixel) {
  SpaceObject* o = Seen(300, kClassShip, 0, 0, 4000);
  o->radius = 400;
  o->flags2 = 1u << 19;
  Contacts({{o, 1000}});
  std::set<int32_t> xs, ys;
  for (int frame = 0; frame < 40; ++frame) {
    Build();
    OverlayIcon* icon = IconOf(o);
    ASSERT_NE(icon, nullptr);
    xs.insert(X(icon->large[0]) + 40);
    ys.insert(Y(icon->large[0]) + 40);
  }
  EXPECT_GT(o->flashTimer, 0);
  EXPECT_EQ(*xs.begin() >= -1 && *xs.rbegin() <= 1, true);
  EXPECT_EQ(*ys.begin() >= -1 && *ys.rbegin() <= 1, true);
  EXPECT_GT(xs.size() + ys.size(), 2u);  // it does move
}

TEST_F(OverlayIconDrawTest, BarsShowShieldAndHullForShipsThatMatter) {
  SpaceObject* hostile = Seen(300, kClassShip, 0, 0, 4000, 2);
  SpaceObject* neutral = Seen(301, kClassShip, 0, 0, 4000, 3);
  ObjSetRelation(3, hostile, -1);  // it regards the player's race as a foe
  hostile->radius = neutral->radius = 400;
  hostile->hull = 500;  // above a maximum of 0: the cell stays at the bar's end
  hostile->flags |= 1u << 30;
  Contacts({{hostile, 1000}, {neutral, 2000}});
  Build();
  const OverlayIcon* h = IconOf(hostile);
  const OverlayIcon* n = IconOf(neutral);
  ASSERT_TRUE(h && n);
  EXPECT_TRUE(h->large[5].visible);
  EXPECT_TRUE(h->large[6].visible);
  EXPECT_FALSE(n->large[5].visible);
  // Bar length 2d + 7 = 87; the hull with a maximum of 0 is level 0: the first cell, row 4.
  EXPECT_EQ(Window(h->large[6]).row0[0], 87);
  EXPECT_EQ(Window(h->large[6]).row2[0], BarCell(87, 500, 0, 4).x);
  EXPECT_EQ(Window(h->large[6]).row2[1], 4);
  // The cell is one bar row tall, and so is the bar on screen: a window as tall as the bar is
  // long would take in the sheet's other bar rows below it and cover the frame.
  for (const CockpitSlot* bar : {&h->large[5], &h->large[6]}) {
    EXPECT_EQ(Window(*bar).row1[1], 3);
    EXPECT_EQ(bar->instance.Get()->scale.x, 87 * 0x10000);
    EXPECT_EQ(bar->instance.Get()->scale.y, 3 * 0x10000);
  }
  EXPECT_EQ(Y(h->large[5]), -40 - 9);
  EXPECT_EQ(Y(h->large[6]), -40 - 9 + 3);
  // With bars the type icon sits six pixels higher.
  EXPECT_EQ(Y(h->large[4]) + 6, Y(n->large[4]));
  EXPECT_EQ(X(h->large[4]), -40);
}

TEST_F(OverlayIconDrawTest, MissionMarkShowsTheOfferBesideTheTypeIcon) {
  SpaceObject* o = Seen(300, kClassShip, 0, 0, 4000);
  o->radius = 400;
  Offer(o, 2);
  Contacts({{o, 1000}});
  Build();
  const CockpitSlot& mark = IconOf(o)->large[7];
  ASSERT_TRUE(mark.visible);
  EXPECT_EQ(mark.bodyId, gGuiMaster->menuBodies[1]);
  EXPECT_EQ(Z(mark), Z(IconOf(o)->large[4]));
  EXPECT_EQ(MissionOfferValue(cockpit_, o), 2);
  EXPECT_EQ(MissionOfferValue(cockpit_, ship_), -1);
  // Without the mark in the panel table its width counts as 10: a frame of 10 keeps the mark.
  const int32_t y = Y(mark);
  o->radius = 0;
  Build();
  EXPECT_EQ(Y(IconOf(o)->large[7]), y + (40 - 10));
  EXPECT_EQ(IconOf(o)->large[7].instance.Get()->texAnims, nullptr);  // no panel table: no texture window
  // A frame narrower than the mark (30 pixels) takes the small mark, 3 pixels higher.
  std::vector<IconRecord> panel = {{86, 0, 1086, 0, 30, 12}, {91, 0, 1091, 0, 12, 12}};
  gEngine3D->iconTables[1] = IconSet{1, 65536, 65536, 2, panel.data()};
  o->radius = 200;  // half size 25
  Build();
  EXPECT_EQ(Window(IconOf(o)->large[7]).row2[0], 1091);
  EXPECT_EQ(Y(IconOf(o)->large[7]), y + (40 - 25) - 3);
  o->radius = 400;
  Build();
  EXPECT_EQ(Window(IconOf(o)->large[7]).row2[0], 1086);
  gEngine3D->iconTables[1] = IconSet{};
}

TEST_F(OverlayIconDrawTest, OverlaySceneIsMadeOnceAndFollowsTheCockpit) {
  SpaceObject* o = Seen(300, kClassShip, 0, 0, 4000);
  Contacts({{o, 1000}});
  cockpit_->monitorNumber = 1;
  Build();
  EXPECT_EQ(List(), nullptr);
  cockpit_->monitorNumber = 0;
  Build();
  ASSERT_NE(List(), nullptr);
  OverlayIconList* list = List();
  EXPECT_EQ(list->used, 1);
  EXPECT_EQ(list->camera.Get()->aspectWidth, 0x10000);
  EXPECT_EQ(list->camera.Get()->aspectHeight, 0xC000);
  EXPECT_EQ((list->scene.Get()->flags & kSceneEnabled) != 0, (CockpitScene(cockpit_)->flags & kSceneEnabled) != 0);

  // The main camera's viewport moves: the overlay camera follows.
  CockpitCamera(cockpit_)->viewRight = 0x8000;
  Build();
  EXPECT_EQ(List(), list);
  EXPECT_EQ(list->camera.Get()->viewRight, 0x8000);

  // A sector that forbids the overlay, or flags without it, empty the list.
  auto* sector = static_cast<SectorObject*>(sector_);
  cockpit_->sectorSpace = sector;
  sector->flags2 |= 0x8000;
  Build();
  EXPECT_EQ(list->used, 0);
  sector->flags2 = 0;
  Build();
  EXPECT_EQ(list->used, 1);
  cockpit_->flags = 4;
  Build();
  EXPECT_EQ(list->used, 0);
  cockpit_->sectorSpace.Clear();
}

TEST_F(OverlayIconDrawTest, WithoutViewExtentsNothingIsPlacedButTheListStays) {
  SpaceObject* o = Seen(300, kClassShip, 0, 0, 4000);
  Contacts({{o, 1000}});
  Build();
  ASSERT_TRUE(IconOf(o)->large[0].visible);
  for (auto size : {std::pair<int16_t, int16_t>{0, 600}, {800, 0}}) {
    gSystem->screenWidth = size.first;
    gSystem->screenHeight = size.second;
    Build();
    EXPECT_EQ(List()->used, 1);
    for (const CockpitSlot& slot : IconOf(o)->large) EXPECT_FALSE(slot.visible);
    EXPECT_EQ(INS_CockpitGetObjectByTargetOverlayIconPos(cockpit_, 400, 300), nullptr);
  }
  gSystem->screenWidth = 800;
  gSystem->screenHeight = 600;
  CockpitCamera(cockpit_)->aspectWidth = 0;  // and no display to fall back on
  Build();
  for (const CockpitSlot& slot : IconOf(o)->large) EXPECT_FALSE(slot.visible);
}

TEST_F(OverlayIconDrawTest, PickingFindsTheIconUnderThePoint) {
  SpaceObject* front = Seen(300, kClassShip, 0, 0, 4000);
  SpaceObject* aside = Seen(301, kClassShip, 2000, 0, 4000);  // 200 pixels right of the centre
  SpaceObject* behind = Seen(302, kClassShip, 0, 0, -4000);   // an arrow at the top border
  front->radius = aside->radius = 400;
  Contacts({{front, 1000}, {aside, 2000}, {behind, 3000}});
  Build();
  struct Case {
    int32_t x, y;  // screen pixels; the view's centre is (400, 300)
    SpaceObject* object;
  };
  const Case kCases[] = {
      {400, 300, front},  {440, 340, front},  {441, 300, nullptr}, {600, 300, aside},
      {560, 260, aside},  {400, 21, behind},  {410, 31, behind},   {400, 50, nullptr},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(INS_CockpitGetObjectByTargetOverlayIconPos(cockpit_, c.x, c.y), c.object) << c.x << "," << c.y;

  int32_t menu[5] = {};
  ASSERT_TRUE(INS_CockpitGetMenuPosByTargetOverlayIconPos(cockpit_, 600, 300, menu));
  EXPECT_EQ(menu[0], 301);
  EXPECT_EQ(menu[1], 560);
  EXPECT_EQ(menu[2], 260);
  EXPECT_EQ(menu[3], 640);
  EXPECT_EQ(menu[4], 340);
  EXPECT_FALSE(INS_CockpitGetMenuPosByTargetOverlayIconPos(cockpit_, 5, 5, menu));

  // Where two icons overlap the tracked target's wins.
  SpaceObject* twin = Seen(303, kClassShip, 0, 0, 4000);
  twin->radius = 400;
  cockpit_->trackObject = twin;
  Contacts({{front, 1000}, {twin, 1000}});
  Build();
  EXPECT_EQ(INS_CockpitGetObjectByTargetOverlayIconPos(cockpit_, 400, 300), twin);

  // Through the native: the object id, or 0.
  EXPECT_EQ(Call(98, {static_cast<int32_t>(cockpit_->handle), 400, 300}), 303);
  EXPECT_EQ(Call(98, {static_cast<int32_t>(cockpit_->handle), 5, 5}), 0);
  EXPECT_EQ(Call(99, {static_cast<int32_t>(cockpit_->handle), 400, 300}), -1);
  EXPECT_EQ(ArrayAnswer(), (std::vector<int32_t>{303, 360, 260, 440, 340}));
}

TEST_F(OverlayIconDrawTest, TheCursorAimTakesThePickedIcon) {
  SpaceObject* o = Seen(300, kClassShip, 2000, 0, 4000);
  o->radius = 400;
  Contacts({{o, 1000}});
  Build();
  cockpit_->sectorSpace = sector_;
  EXPECT_EQ(INS_CockpitGetCursorAim(cockpit_, 600, 300, true), o);
  cockpit_->sectorSpace.Clear();
}

}  // namespace
