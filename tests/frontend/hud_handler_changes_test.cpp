// The HUD's frame step when a handler of one of its own events changes, without freeing anything,
// what the step stands on: takes the cockpit's carrier (or the dock it lies in) into another
// sector, takes the object asked about out of the sector, gives the cockpit another ship or
// another target, makes another ship the player. The step then goes on with what is true after the
// handler: it scans no sector the carrier left and lists no object that left the scanned sector,
// takes no dock port answered for a player that is the player no more, lists no offers of a sector
// the carrier left, draws and raises no read-out for a ship or target the cockpit no longer has,
// and draws the radar around the ship its scanner list was built for. The scripts' side is the
// HUD's test hooks; the moves are the game's own (MoveObjectIntoContainer), the changes the INS_
// natives a script calls, and the player the universe's reference a script sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/deferred_frees.h"
#include "frontend/frontend.h"
#include "frontend/hud/cockpit_displays.h"
#include "frontend/hud/gui_master.h"
#include "frontend/hud/hud_step.h"
#include "hud_textures.h"
#include "render/records/scene_records.h"
#include "frontend/hud/status_display.h"
#include "frontend/hud/target_marks.h"
#include "frontend/hud/target_overlay.h"
#include "script/arrays.h"
#include "script/value.h"
#include "simulation/object_removal.h"
#include "universe/dock_ports.h"
#include "universe/object_classes.h"
#include "universe/object_queries.h"

namespace {

constexpr uint32_t kShipScript = 500;
constexpr int32_t kSectorScript = 80;
constexpr uint32_t kKnownFlag = 0x8;
constexpr uint16_t kHostileOwner = 2;  // the ship's owner 1 is hostile to it
constexpr int32_t kRange = 1000000;
constexpr int32_t kSetCockpitRefObject = 13, kSetTracking = 38;  // INS_ natives
constexpr int32_t kDistanceRow = 32;                             // of the status texture

class HudHandlerChanges : public HudDrawingWorld {
 protected:
  void SetUp() override {
    HudDrawingWorld::SetUp();
    self_ = this;
    ship_->scriptId = kShipScript;
    ship_->owner = 1;
    ObjSetRelation(kHostileOwner, ship_, -1);
    sector_->scriptId = kSectorScript;
    elsewhere_ = Object(3, kClassSector);
    // The player, whose port a dock is asked for, flies outside both sectors.
    universe_.player = Object(4, kClassShip);
    universe_.player.Get()->scriptId = 600;
    c_->monitorNumber = 0;
    c_->sectorSpace = sector_;
    c_->draw2D = c_->displayBodyOn = 1;
    gHudOutputs.playSound = [](int32_t) { return 1; };
    gHudOutputs.stopSample = [](int32_t) { return 1; };
    gHudOutputs.playSound3D = [](int32_t, SpaceObject*) { return 1; };
    gHudOutputs.raiseEvent = [](const char* name, int32_t, int32_t) { Heard(name); };
    gHudOutputs.query = Query;
    gHudOutputs.setKnown = [](int32_t id) { Heard("SetKnown", id); };
    savedLost_ = gNotifyTargetLost;
    gNotifyTargetLost = [](uint32_t) { Heard("NotifyTargetLost"); };
    savedDisplay_ = gCockpitDisplayOutputs;
    gCockpitDisplayOutputs.inFiringRange = [](SpaceObject*, SpaceObject*, int32_t) { return 1; };
  }
  void TearDown() override {
    gCockpitDisplayOutputs = savedDisplay_;
    gNotifyTargetLost = savedLost_;
    self_ = nullptr;
    HudDrawingWorld::TearDown();
  }

  // Every event and answered query, by name; the case's handler acts at the first of its name (and
  // script id, when it names one).
  static void Heard(const std::string& name, int32_t id = 0) {
    HudHandlerChanges* w = self_;
    w->heard_.push_back(name);
    if (w->acted_ || name != w->actOn_ || (w->actOnId_ != 0 && id != w->actOnId_)) return;
    w->acted_ = true;
    w->action_();
  }
  static bool Query(int32_t objectId, const char* name, int32_t, int32_t, const int32_t*, ScriptValue* answer) {
    const std::string n = name;
    if (n == "GetScannerRange" && objectId == static_cast<int32_t>(kShipScript)) {
      SetValueInt(answer, kRange);
    } else if (n == "__requestDockPort") {
      SetValueInt(answer, self_->port_);
    } else if (n == "GetMissionOfferArray" && objectId == kSectorScript) {
      // One offer: the object the case names, with the value 7.
      AllocArrayValue(answer, 2);
      ArrayWriteInt(answer, 0, static_cast<int32_t>(self_->offered_));
      ArrayWriteInt(answer, 1, 7);
    } else if (n == "GetHUDInfo") {
      SetValueInt(answer, 0);
    } else {
      return false;  // the scripts have no such method
    }
    Heard(n, objectId);
    return true;
  }

  // The case's handler: `action` at the first event named `on` (of script `id`, when not 0).
  void ActAt(const std::string& on, std::function<void()> action, int32_t id = 0) {
    actOn_ = on;
    actOnId_ = id;
    action_ = std::move(action);
    acted_ = false;
    heard_.clear();
  }
  // One HUD step inside the frame's stretch.
  void Frame() {
    DeferredFreesScope frame;
    UpdateHud();
  }
  // What was heard after the acting event.
  std::vector<std::string> HeardAfterAction() const {
    const auto at = std::find(heard_.begin(), heard_.end(), actOn_);
    return at == heard_.end() ? std::vector<std::string>{} : std::vector<std::string>(at + 1, heard_.end());
  }
  static bool ScannerEvent(const std::string& name) {
    return name == "GetScannerRange" || name == "__requestDockPort" || name == "SetKnown";
  }
  std::vector<uint32_t> Listed() const {
    int32_t n = 0;
    ScannerEntry* e = ScannerEntries(c_, &n);
    std::vector<uint32_t> ids;
    for (int32_t i = 0; i < n; ++i) ids.push_back(e[i].object.Get() ? e[i].object.Get()->id : 0);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::vector<uint32_t> Offered() const {
    int32_t n = 0;
    MissionOffer* offers = MissionOffers(c_, &n);
    std::vector<uint32_t> ids;
    for (int32_t i = 0; i < n; ++i) ids.push_back(offers[i].object.Get() ? offers[i].object.Get()->id : 0);
    return ids;
  }
  // Puts `o` into `container` as the game moves objects; a carrier leaving a sector is forgotten by
  // the cockpits, and the case gives it back to the cockpit.
  void Move(SpaceObject* o, SpaceObject* container) {
    ASSERT_EQ(MoveObjectIntoContainer(container, o), 1);
    if (o == ship_) c_->cockpitRefObject = c_->refObject = ship_;
  }
  SpaceObject* Dock(uint32_t id, SpaceObject* in, int32_t x) {
    SpaceObject* dock = Object(id, kClassDock, in, x, 0, 0);
    dock->radius = 50000;
    return dock;
  }
  SpaceObject* Known(uint32_t id, int32_t x) {
    SpaceObject* o = Object(id, kClassShip, sector_, x, 0, 0);
    o->owner = kHostileOwner;
    o->flags |= kKnownFlag;
    o->scriptId = 70 + id;
    return o;
  }
  // The native a script calls, on this cockpit.
  void Native(int32_t function, int32_t arg) { Call(function, {static_cast<int32_t>(c_->handle), arg}); }

  static inline HudHandlerChanges* self_ = nullptr;
  SpaceObject* elsewhere_ = nullptr;  // a second sector
  uint32_t offered_ = 0;
  int32_t port_ = -1;  // the port a dock answers the player
  std::vector<std::string> heard_;
  std::string actOn_;
  int32_t actOnId_ = 0;
  std::function<void()> action_;
  bool acted_ = false;
  void (*savedLost_)(uint32_t) = nullptr;
  CockpitDisplayOutputs savedDisplay_{};
};

// The carrier lies in a dock of the sector. A handler of the range, a dock's port or a "known"
// notice takes it into a dock of another sector, or takes its dock into another sector: the
// carrier stays the cockpit's, but the sector whose objects the pass walks is not the one it is in
// any more. The pass ends there, as for a cockpit without a carrier: nothing more is asked or told,
// nothing of the sector it left is listed, and the range is 0.
TEST_F(HudHandlerChanges, TheScanEndsWhenItsEventTakesTheCarrierToAnotherSector) {
  SpaceObject* home = Dock(20, sector_, 100000);
  home->scriptId = 90;
  SpaceObject* away = Dock(30, elsewhere_, 0);
  Known(21, 200000);
  Known(22, 400000);
  Move(ship_, home);
  Frame();
  ASSERT_EQ(heard_, (std::vector<std::string>{"GetMissionOfferArray", "GetScannerRange", "__requestDockPort",
                                              "SetKnown", "SetKnown"}))
      << "a frame in which nothing moves";
  ASSERT_EQ(Listed(), (std::vector<uint32_t>{20, 21, 22}));

  struct Case {
    const char* name;
    const char* event;
    bool dockMoves;  // the carrier's dock moves, else the carrier
  };
  const Case kCases[] = {
      {"the range takes the carrier away", "GetScannerRange", false},
      {"a dock's port takes the carrier away", "__requestDockPort", false},
      {"a known object's notice takes the carrier away", "SetKnown", false},
      {"the range takes the carrier's dock away", "GetScannerRange", true},
      {"a known object's notice takes the carrier's dock away", "SetKnown", true},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    ActAt(k.event, [&] { k.dockMoves ? Move(home, elsewhere_) : Move(ship_, away); });
    Frame();
    EXPECT_TRUE(acted_);
    for (const std::string& after : HeardAfterAction()) EXPECT_FALSE(ScannerEvent(after)) << after;
    EXPECT_EQ(Listed(), std::vector<uint32_t>{}) << "objects of a sector the carrier left";
    EXPECT_EQ(c_->scannerRange, 0);
    // Back where the case began.
    Move(home, sector_);
    Move(ship_, home);
  }
}

// A handler of the scanner's question about an object (a dock's port, a known object's notice)
// takes that very object into another sector: it is no longer one of the scanned sector's objects
// and is not listed; the pass goes on with the others.
TEST_F(HudHandlerChanges, AnObjectItsOwnScannerEventTakesToAnotherSectorIsNotListed) {
  SpaceObject* dock = Dock(20, sector_, 100000);
  dock->scriptId = 90;
  SpaceObject* first = Known(21, 200000);
  Known(22, 400000);
  Frame();
  ASSERT_EQ(Listed(), (std::vector<uint32_t>{20, 21, 22}));

  struct Case {
    const char* event;
    SpaceObject* moved;
    int32_t id;  // the script asked
    std::vector<uint32_t> listed;
  };
  const Case kCases[] = {
      {"__requestDockPort", dock, 90, {21, 22}},
      {"SetKnown", first, 70 + 21, {20, 22}},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.event);
    ActAt(k.event, [&] { Move(k.moved, elsewhere_); }, k.id);
    Frame();
    EXPECT_TRUE(acted_);
    EXPECT_EQ(k.moved->parent, elsewhere_);
    EXPECT_EQ(Listed(), k.listed) << "an object of another sector listed";
    Move(k.moved, sector_);
  }
}

// The sector's mission offers are the offers of the sector the carrier stands in: a handler of the
// question that takes the carrier (docked in the sector) into another sector, or its dock, leaves
// the cockpit no offers of the sector it left.
TEST_F(HudHandlerChanges, OffersOfASectorTheCarrierLeftDuringTheQuestionAreNone) {
  SpaceObject* home = Dock(20, sector_, 100000);
  SpaceObject* away = Dock(30, elsewhere_, 0);
  offered_ = Known(21, 200000)->id;
  Move(ship_, home);
  Frame();
  ASSERT_EQ(Offered(), std::vector<uint32_t>{21}) << "a frame in which nothing moves";

  struct Case {
    const char* name;
    bool dockMoves;
  };
  const Case kCases[] = {{"the carrier goes", false}, {"its dock goes", true}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    ActAt("GetMissionOfferArray", [&] { k.dockMoves ? Move(home, elsewhere_) : Move(ship_, away); });
    Frame();
    EXPECT_TRUE(acted_);
    EXPECT_EQ(Offered(), std::vector<uint32_t>{}) << "offers of a sector the carrier left";
    Move(home, sector_);
    Move(ship_, home);
  }
}

// The range notice's handler gives the cockpit another ship (INS_CockpitSetCockpitRefObject), or
// another target (INS_CockpitSetTracking). The read-out of this frame was the old ship's with the
// old target: no "NotifyLaserLow" is raised for a ship that is no longer the cockpit's (whose
// weapons ran low while the new one's are full), and no distance is drawn for a target the cockpit
// no longer tracks.
TEST_F(HudHandlerChanges, ARangeNoticeThatChangesTheShipOrTargetEndsTheOldReadOut) {
  Rows(kClassShip, 1)[0].ship.maxWeaponEnergy = 1000;
  SpaceObject* target = Object(50, kClassShip, sector_, 0, 0, 400000);
  target->owner = kHostileOwner;
  SpaceObject* other = Object(51, kClassShip, sector_, 0, 0, 20000);
  other->owner = kHostileOwner;
  SpaceObject* fresh = Object(52, kClassShip, sector_);
  Ship(fresh)->weaponEnergy = 1000 * 1000;

  struct Case {
    const char* name;
    bool newShip;  // else a new target
  };
  const Case kCases[] = {{"another ship", true}, {"another target", false}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    c_->cockpitRefObject = c_->refObject = ship_;
    c_->trackMode = kTrackObject;
    c_->trackObject = target;
    c_->trackFlag = 0;
    c_->threeFlags[0] = 0;
    Ship(ship_)->weaponEnergy = 50 * 1000;  // below a tenth
    ActAt("NotifyIntoLaserRange", [&] {
      if (k.newShip) Native(kSetCockpitRefObject, static_cast<int32_t>(fresh->id));
      else Native(kSetTracking, static_cast<int32_t>(other->id));
    });
    Frame();
    ASSERT_TRUE(acted_);
    const std::vector<std::string> after = HeardAfterAction();
    if (k.newShip) {
      EXPECT_EQ(std::count(after.begin(), after.end(), std::string(kNotifyLaserLow)), 0)
          << "the laser-low notice of a ship the cockpit left";
      EXPECT_EQ(c_->threeFlags[0], 0u);
    } else {
      for (int y = kDistanceRow; y < kDistanceRow + 16; ++y)
        EXPECT_EQ(HudTextures::Span(textures_->status, y).first, -1) << "the distance of a target no longer tracked";
    }
  }
}

// A dock near the carrier is asked for the player's port ("__requestDockPort", with the player's
// script and type) and answers port 0, whose entries the radar then marks the dock by. Its handler
// makes another ship the player: the port was the old player's, and the dock is marked by its own
// model this frame.
TEST_F(HudHandlerChanges, ADockPortAnsweredForAPlayerTheHandlerReplacedIsNotTaken) {
  SpaceObject* dock = Dock(20, sector_, 100000);
  dock->scriptId = 90;
  // One docking place with an entry for every group, 2000 ahead of the dock.
  DockPortType type{};
  InstanceRecord entries[3];
  DockSlotRow row{};
  for (int i = 0; i < 3; ++i) {
    entries[i] = InstanceRecord{};
    ListInit(&entries[i].children);
    MatrixSetIdentity(&entries[i].worldMatrix);
    entries[i].world = {100000, 0, 2000, 0};
    row.entries[i] = &entries[i];
  }
  row.entryCount = 3;
  row.port = &type;
  DockSlotTable table{nullptr, 1, &row, 1};
  static_cast<DockExt*>(dock->ext)->dockSlots = &table;
  port_ = 0;
  SpaceObject* player = universe_.player.Get();
  SpaceObject* successor = Object(5, kClassShip);
  successor->scriptId = 601;

  struct Case {
    const char* what;
    bool replaced;  // the handler makes another ship the player
    bool atPort;    // the dock is marked by an entry of the port
  };
  const Case kCases[] = {{"the player stays", false, true}, {"another ship is made the player", true, false}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    universe_.player = player;
    dock->radarAnchor.Clear();
    ActAt("__requestDockPort", [&] { if (k.replaced) universe_.player = successor; });
    Frame();
    ASSERT_TRUE(acted_);
    const InstanceRecord* anchor = dock->radarAnchor.Get();
    ASSERT_NE(anchor, nullptr);
    EXPECT_EQ(anchor != dock->instance.Get(), k.atPort) << "the port's entry marks the dock";
  }
  static_cast<DockExt*>(dock->ext)->dockSlots = nullptr;
  universe_.player = player;
  port_ = -1;
}

// The scanner list is built around the cockpit's carrier; a handler of the target overlay's own
// events ("GetHUDInfo", the lost target's notice, the lock's notice) then gives the cockpit another
// ship, far off. The radar of the frame shows the list around the ship it was built for: the gate
// near it stands right of the centre, as that ship sees it, not far off to the left as the new
// ship would see it.
TEST_F(HudHandlerChanges, TheRadarShowsTheScannerListAroundTheShipItWasBuiltFor) {
  gGuiMaster->drawRadar = 1;
  c_->radarBodyOn = 1;
  c_->radarMode = 0;
  c_->radarRange = kRange;
  c_->viewMode = 4;  // the radar turns with the ship: objects stand where the ship sees them
  EnableTargetBodies(&c_->overlay, 1);
  Object(40, kClassGate, sector_, 300000, 0, 0);
  SpaceObject* target = Object(50, kClassShip, sector_, 200000, 0, 0);
  SpaceObject* far = Object(52, kClassShip, sector_, 1500000, 0, 0);
  gCockpitTrackingOutputs.notifyTargetLock = [](uint32_t, uint32_t) { Heard("NotifyTargetLock"); };
  // Icon pixels (the atlas's column numbers 1..32) left and right of the radar's centre column.
  auto sides = [this] {
    std::pair<int, int> n{0, 0};
    const MemTexture& t = textures_->radar;
    for (int y = 0; y < t.s.height; ++y)
      for (int x = 0; x < t.s.width; ++x)
        if (t.At(x, y) != 0 && t.At(x, y) <= 32) {
          if (x < 63) ++n.first;
          if (x > 63) ++n.second;
        }
    return n;
  };

  struct Case {
    const char* event;
    uint16_t mode;  // the tracking as the frame begins
    bool tracking;  // with the target, 1000 ms into acquiring it
  };
  const Case kCases[] = {
      {"GetHUDInfo", kTrackObject, true},
      {"NotifyTargetLost", kTrackObject, false},
      {"NotifyTargetLock", kTrackOverlayLock, true},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.event);
    c_->cockpitRefObject = c_->refObject = ship_;
    c_->trackMode = k.mode;
    c_->trackObject = k.tracking ? target : nullptr;
    c_->trackStart = gSystem->gameTime - 1000;
    textures_->radar.Clear();
    ActAt(k.event, [&] { Native(kSetCockpitRefObject, static_cast<int32_t>(far->id)); });
    Frame();
    ASSERT_TRUE(acted_);
    ASSERT_EQ(c_->cockpitRefObject.Get(), far);
    const auto [left, right] = sides();
    EXPECT_GT(right, 0) << "the gate as the scanned ship sees it";
    EXPECT_EQ(left, 0) << "the list drawn around a ship it was not built for";
  }
}

}  // namespace
