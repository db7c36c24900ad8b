// The HUD's frame step when a handler of one of its own events frees the cockpit being stepped or
// the ship that carries it, as a script may: nothing more is raised for what is gone (the scanner's
// dock and "known" notices, the tracking's lock and loss, the laser notices), no tone is played,
// no GUI master bit is set (nor saved), and no slot model is made for a freed cockpit or linked
// into the sector's scene. Every event the step raises is heard in order; a case's handler frees
// its record at the first event of its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/deferred_frees.h"
#include "core/file_object.h"
#include "core/hash_table.h"
#include "frontend/frontend.h"
#include "frontend/hud/cockpit_displays.h"
#include "frontend/hud/gui_master.h"
#include "frontend/hud/hud_step.h"
#include "frontend/hud/target_overlay.h"
#include "hud_textures.h"
#include "render/records/instance_records.h"
#include "render/records/scene_records.h"
#include "scene/instance_tree.h"
#include "scene/scene_cameras.h"
#include "scene/script_frees.h"
#include "script/value.h"
#include "simulation/universe_guard.h"
#include "support/temp_dir.h"
#include "universe/object_classes.h"
#include "universe/object_queries.h"

namespace {

constexpr uint32_t kShipScript = 500;
constexpr uint32_t kKnownFlag = 0x8;
constexpr uint16_t kHostileOwner = 2;  // the ship's owner 1 is hostile to it
constexpr uint32_t kToneBits = kAlertLockTone | kAlertTrackingTone;

enum class Frees { kCockpit, kShip };

const char* Name(Frees frees) { return frees == Frees::kCockpit ? "the cockpit" : "the ship"; }

class HudHandlerFrees : public HudDrawingWorld {
 protected:
  void SetUp() override {
    HudDrawingWorld::SetUp();
    self_ = this;
    heard_.clear();
    freeOn_.clear();
    freed_ = false;
    handlesAfterFree_ = 0;
    // Each case steps cockpits of its own (Carried below).
    CockpitFreeHandle(gGuiMaster, c_->handle);
    c_ = nullptr;
    ship_->scriptId = kShipScript;
    ship_->owner = 1;
    ObjSetRelation(kHostileOwner, ship_, -1);
    Rows(kClassShip, 1)[0].ship.maxWeaponEnergy = 1000;
    Ship(ship_)->weaponEnergy = 1000 * 1000;
    space_ = B3D_SceneAlloc();
    ASSERT_NE(space_, nullptr);
    static_cast<SectorObject*>(sector_)->sceneA = space_;

    gHudOutputs.playSound = [](int32_t) { return 1; };
    gHudOutputs.stopSample = [](int32_t) { return 1; };
    gHudOutputs.playSound3D = [](int32_t, SpaceObject*) { return 1; };
    gHudOutputs.raiseEvent = [](const char* name, int32_t, int32_t) { Heard(name); };
    gHudOutputs.query = Query;
    gHudOutputs.setKnown = [](int32_t) { Heard("SetKnown"); };
    savedLost_ = gNotifyTargetLost;
    gNotifyTargetLost = [](uint32_t) { Heard("NotifyTargetLost"); };
    gCockpitTrackingOutputs = {[] { ++self_->tones_; }, [](uint32_t, uint32_t) { Heard("NotifyTargetLock"); }};
    savedDisplay_ = gCockpitDisplayOutputs;
    gCockpitDisplayOutputs.inFiringRange = [](SpaceObject*, SpaceObject*, int32_t) { return self_->inRange_; };
    tones_ = 0;
  }
  void TearDown() override {
    gCockpitDisplayOutputs = savedDisplay_;
    gNotifyTargetLost = savedLost_;
    FreeAllCockpits(gGuiMaster);
    static_cast<SectorObject*>(sector_)->sceneA = nullptr;
    B3D_SceneFree(space_);
    self_ = nullptr;
    HudDrawingWorld::TearDown();
  }

  // Every event and answered query, by name; the case's handler frees its record at the first of
  // its name.
  static void Heard(const std::string& name) {
    HudHandlerFrees* w = self_;
    w->heard_.push_back(name);
    if (w->freed_ || name != w->freeOn_) return;
    w->freed_ = true;
    if (w->frees_ == Frees::kCockpit) {
      CockpitFreeHandle(gGuiMaster, w->handle_);
    } else {
      w->ship_->shownInstance = w->ship_->instance = nullptr;  // the hand-made node stays the test's own
      FreeObjectForScript(w->ship_);
    }
    w->handlesAfterFree_ = HashCount(w->engine_.engine().handleTable);
  }
  static bool Query(int32_t objectId, const char* name, int32_t, int32_t, const int32_t*, ScriptValue* answer) {
    const std::string n = name;
    int32_t value = 0;
    if (n == "GetScannerRange" && objectId == static_cast<int32_t>(kShipScript)) value = 1000000;
    else if (n == "__requestDockPort") value = -1;
    else if (n != "GetHUDInfo") return false;  // the scripts have no such method
    SetValueInt(answer, value);
    Heard(n);
    return true;
  }

  // The case frees `frees` at the first event named `on`.
  void FreeAt(const std::string& on, Frees frees) {
    freeOn_ = on;
    frees_ = frees;
    freed_ = false;
    heard_.clear();
  }
  // One HUD step inside the frame's stretch: what a handler freed waits for its end, and the
  // fixture, which owns the ship's record, takes it out of the queue first.
  void Frame() {
    DeferredFreesScope frame;
    UpdateHud();
    handlesAtEnd_ = HashCount(engine_.engine().handleTable);
    liveSceneMembers_ = 0;
    for (ListNode* node = ListFirst(&space_->members); node; node = ListNext(node)) {
      if (!InstIsFreeQueued(InstanceOfNode(node))) ++liveSceneMembers_;
    }
    if (freed_ && frees_ == Frees::kShip) DropQueuedObject(ship_);
  }
  // What was heard after the freeing event.
  std::vector<std::string> HeardAfterFree() const {
    const auto at = std::find(heard_.begin(), heard_.end(), freeOn_);
    return at == heard_.end() ? std::vector<std::string>{} : std::vector<std::string>(at + 1, heard_.end());
  }
  CockpitRecord* Cockpit() const { return CockpitFromHandle(gGuiMaster, handle_); }
  // A cockpit on the main monitor carried by the ship, its scene enabled, its read-outs drawn; the
  // one the case's handler frees.
  CockpitRecord* Carried() {
    CockpitRecord* c = NewCockpit();
    EXPECT_NE(c, nullptr);
    if (!c) return nullptr;
    c->monitorNumber = 0;
    c->cockpitRefObject = c->refObject = ship_;
    c->sectorSpace = sector_;
    c->draw2D = c->displayBodyOn = 1;
    if (CockpitScene(c)) CockpitScene(c)->flags |= kSceneEnabled;
    handle_ = c->handle;
    return c;
  }
  // The next case's carrier, after a case freed the last: a ship of its own in the same place.
  void NewShip(uint32_t id) {
    ship_ = Object(id, kClassShip, sector_);
    ship_->scriptId = kShipScript;
    ship_->owner = 1;
    ObjSetRelation(kHostileOwner, ship_, -1);
  }
  SpaceObject* Hostile(uint32_t id, int32_t z) {
    SpaceObject* o = Object(id, kClassShip, sector_, 0, 0, z);
    o->owner = kHostileOwner;
    return o;
  }

  // The GUI master's state bits and its cockpit count as a save written now reads them back.
  std::pair<uint32_t, uint32_t> SavedMaster() {
    FileObject file;
    FileObjectInit(&file);
    EXPECT_TRUE(FileOpen(&file, dir_.File("hud.sav").c_str(), "wbT", false));
    EXPECT_TRUE(WriteCockpitChunk(&file));
    FileClose(&file);
    FreeAllCockpits(gGuiMaster);
    MemFreeIfSet(gGuiMaster);
    gGuiMaster = InitGuiMaster(static_cast<GuiMaster*>(MemCalloc(sizeof(GuiMaster))));
    FileObjectInit(&file);
    EXPECT_TRUE(FileOpen(&file, dir_.File("hud.sav").c_str(), "rb", false));
    EXPECT_TRUE(ReadCockpitChunk(&file));
    FileClose(&file);
    return {gGuiMaster->alertFlags, HashCount(gGuiMaster->cockpits)};
  }

  static inline HudHandlerFrees* self_ = nullptr;
  std::vector<std::string> heard_;
  std::string freeOn_;
  Frees frees_ = Frees::kCockpit;
  bool freed_ = false;
  uint32_t handle_ = 0;
  int32_t inRange_ = 0;
  int tones_ = 0;
  uint32_t handlesAfterFree_ = 0, handlesAtEnd_ = 0;
  int liveSceneMembers_ = 0;
  SceneRecord* space_ = nullptr;
  TempDir dir_;
  void (*savedLost_)(uint32_t) = nullptr;
  CockpitDisplayOutputs savedDisplay_{};
};

// The scanner asks the carrier's range, a near dock for its port and tells each kept "known"
// object; a handler of any of them that frees the cockpit or its carrier ends the scan there: no
// later object is asked or told, and a cockpit left without a carrier lists nothing.
TEST_F(HudHandlerFrees, TheScanStopsAtTheEventWhoseHandlerFreedTheCockpitOrItsCarrier) {
  // The player, whose port a dock is asked for, flies elsewhere (and raises no alert here).
  universe_.player = Object(3, kClassShip);
  universe_.player.Get()->scriptId = 600;
  SpaceObject* dock = Object(20, kClassDock, sector_, 100000, 0, 0);
  dock->radius = 50000;
  dock->scriptId = 90;
  for (uint32_t id : {21u, 22u}) {
    SpaceObject* known = Hostile(id, 200000 * static_cast<int32_t>(id - 20));
    known->flags |= kKnownFlag;
    known->scriptId = 70 + id;
  }
  ASSERT_NE(Carried(), nullptr);
  FreeAt("", Frees::kCockpit);
  Frame();
  ASSERT_EQ(heard_, (std::vector<std::string>{"GetScannerRange", "__requestDockPort", "SetKnown", "SetKnown", "GetHUDInfo"}))
      << "the scan of a frame nobody frees in";

  const struct {
    const char* event;
    Frees frees;
  } kCases[] = {
      {"GetScannerRange", Frees::kCockpit}, {"__requestDockPort", Frees::kCockpit}, {"SetKnown", Frees::kCockpit},
      {"GetScannerRange", Frees::kShip},    {"__requestDockPort", Frees::kShip},    {"SetKnown", Frees::kShip},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(std::string(k.event) + " frees " + Name(k.frees));
    CockpitFreeHandle(gGuiMaster, handle_);  // the last case's cockpit, when it is still there
    ASSERT_NE(Carried(), nullptr);
    FreeAt(k.event, k.frees);
    Frame();
    EXPECT_TRUE(freed_);
    EXPECT_EQ(HeardAfterFree(), std::vector<std::string>{});
    if (k.frees == Frees::kCockpit) {
      EXPECT_EQ(Cockpit(), nullptr);
      continue;
    }
    int32_t listed = -1;
    ScannerEntries(Cockpit(), &listed);
    EXPECT_EQ(listed, 0) << "a scan from a carrier that is gone";
    EXPECT_EQ(Cockpit()->scannerRange, 0);
    NewShip(30 + static_cast<uint32_t>(&k - kCases));
  }
}

// A cockpit whose "GetHUDInfo" handler freed it tracks no more in that frame: no lock or loss is
// raised for it, no tone played, no tone bit of the GUI master set, and a save written after the
// frame holds neither the bits nor the cockpit.
TEST_F(HudHandlerFrees, ACockpitFreedByItsHudInfoHandlerTracksNoMore) {
  struct Case {
    const char* name;
    uint16_t mode;
    bool target;  // a target tracked (an enemy stands in the sector either way)
  };
  const Case kCases[] = {
      {"the enemy search would find one", kTrackEnemy, false},
      {"the lock would follow a second of acquiring", kTrackOverlayLock, true},
      {"the target is gone", kTrackObject, false},
  };
  SpaceObject* enemy = Hostile(40, 50000);
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    CockpitRecord* c = Carried();
    ASSERT_NE(c, nullptr);
    c->trackMode = k.mode;
    if (k.target) c->trackObject = enemy;
    c->trackStart = gSystem->gameTime - 1000;
    gGuiMaster->alertFlags = 0;
    tones_ = 0;
    FreeAt("GetHUDInfo", Frees::kCockpit);
    Frame();
    EXPECT_TRUE(freed_);
    EXPECT_EQ(Cockpit(), nullptr);
    EXPECT_EQ(HeardAfterFree(), std::vector<std::string>{});
    EXPECT_EQ(tones_, 0);
    EXPECT_EQ(gGuiMaster->alertFlags & kToneBits, 0u);
    const auto [flags, cockpits] = SavedMaster();
    EXPECT_EQ(flags & kToneBits, 0u) << "the save keeps tone bits of a cockpit that is gone";
    EXPECT_EQ(cockpits, 0u);
  }
}

// A laser notice's handler that frees the cockpit or its ship: no "NotifyLaserLow" follows for
// either, the laser-low latch of a cockpit whose ship went stays as it was, and a freed cockpit's
// slot steps make no grid or mark models and link none into the sector's scene.
TEST_F(HudHandlerFrees, ALaserNoticesHandlerThatFreesTheCockpitOrShipEndsTheReadOut) {
  const struct {
    const char* event;
    Frees frees;
  } kCases[] = {
      {"NotifyIntoLaserRange", Frees::kCockpit},
      {"NotifyIntoLaserRange", Frees::kShip},
      {"NotifyLaserLow", Frees::kCockpit},
  };
  SpaceObject* target = Hostile(50, 10000);
  for (const auto& k : kCases) {
    SCOPED_TRACE(std::string(k.event) + " frees " + Name(k.frees));
    CockpitFreeHandle(gGuiMaster, handle_);  // the last case's cockpit, when it is still there
    CockpitRecord* c = Carried();
    ASSERT_NE(c, nullptr);
    c->gridOn = 1;
    c->elements.flag = 1;
    c->trackMode = kTrackObject;
    c->trackObject = target;
    // A frame with the target out of range and the weapons full makes the cockpit's slot models
    // and shows the grid in the sector.
    inRange_ = 0;
    Ship(ship_)->weaponEnergy = 1000 * 1000;
    FreeAt("", k.frees);
    Frame();
    ASSERT_EQ(liveSceneMembers_, 1);
    // The target comes into range while the weapons run low.
    inRange_ = 1;
    Ship(ship_)->weaponEnergy = 50 * 1000;
    FreeAt(k.event, k.frees);
    Frame();
    EXPECT_TRUE(freed_);
    EXPECT_EQ(HeardAfterFree(), std::vector<std::string>{});
    EXPECT_EQ(handlesAtEnd_, handlesAfterFree_) << "models made after the handler";
    EXPECT_EQ(liveSceneMembers_, 0) << "a grid in the sector's scene";
    if (k.frees == Frees::kCockpit) {
      EXPECT_EQ(Cockpit(), nullptr);
      continue;
    }
    EXPECT_EQ(Cockpit()->threeFlags[0], 0u) << "the laser-low latch of a ship that is gone";
    NewShip(60 + static_cast<uint32_t>(&k - kCases));
  }
}

}  // namespace
