// The target overlay's step and the tracking lock when a handler of their own events changes,
// without freeing anything, what they stand on: the HUD info mask is asked for the cockpit's ship
// and the lead marker's firing mask for its gun, target and camera, while the handler gives the
// cockpit another ship, gun, target or camera; the lock's handler sets the tracking itself or
// gives the cockpit another ship, after the HUD info mask was answered for the old one. What the
// step shows, and what the lock stores, follow what is true after the handler. The handlers'
// changes are the INS_ natives a script calls.
#include <string>
#include <vector>

#include "core/deferred_frees.h"
#include "frontend/hud/target_marks.h"
#include "frontend/overlay_world.h"
#include "universe/object_lifecycle.h"
#include "universe/object_queries.h"
#include "universe/universe_registry.h"

namespace {

// INS_ natives.
constexpr int32_t kSetSectorCamera = 5, kSetCockpitRefObject = 13, kSetCockpitNumber = 25, kSetTracking = 38;
constexpr int32_t kLeadOutOfRange = 394;  // a neutral target's lead marker

class OverlayHandlerChanges : public OverlayWorld {
 public:
  // The native a script calls, on this cockpit.
  void Native(int32_t function, int32_t arg) { Call(function, {static_cast<int32_t>(cockpit_->handle), arg}); }
  SpaceObject* Ship() const { return ship_; }

  static inline OverlayHandlerChanges* self_ = nullptr;
  SpaceObject* target_ = nullptr;
  SpaceObject* other_ = nullptr;
  SpaceObject* spare_ = nullptr;

 protected:
  void SetUp() override {
    OverlayWorld::SetUp();
    self_ = this;
    acted_ = false;
    action_ = nullptr;
    target_ = Seen(300, kClassShip, 0, 0, 5000);
    other_ = Seen(301, kClassShip, 2500, -1000, 5000);
    spare_ = Object(60, kClassShip, sector_);  // a ship the handler may give the cockpit
  }
  void TearDown() override {
    SetObjectEventSink(nullptr);
    self_ = nullptr;
    OverlayWorld::TearDown();
  }

  const CockpitSlot& Mark(int i) const { return cockpit_->overlay.slots[i]; }
  // The cockpit as each case begins: carried by the ship, on its main gun, with its sector camera,
  // tracking the target.
  void Reset(uint16_t mode, int32_t sinceMs) {
    cockpit_->cockpitRefObject = ship_;
    cockpit_->cockpitNumber = 0;
    cockpit_->sectorCamera = HoldCamera(camera_);
    cockpit_->trackObject = target_;
    cockpit_->trackMode = mode;
    cockpit_->trackStart = gSystem->gameTime - static_cast<uint32_t>(sinceMs);
    acted_ = false;
  }
  // The overlay's step, inside the frame's stretch.
  bool Step() {
    DeferredFreesScope frame;
    return UpdateTargetOverlay(&cockpit_->overlay);
  }
  // The case's action, once, inside the handler.
  static void Act() {
    if (self_->acted_ || !self_->action_) return;
    self_->acted_ = true;
    self_->action_();
  }

  std::function<void()> action_;
  bool acted_ = false;
};

// "GetHUDInfo" is asked for the cockpit's ship; its handler gives the cockpit another ship, whose
// scripts were never asked. The answer does not mark that ship's target: no lead marker stands on
// the strength of the mask answered for the ship the cockpit left.
TEST_F(OverlayHandlerChanges, TheHudMaskIsNotTakenForAShipItWasNotAnsweredFor) {
  mask_ = 1;
  Reset(kTrackObject, 10);
  ASSERT_TRUE(Step());
  ASSERT_EQ(Shown(Mark(kMarkLead)), kLeadOutOfRange) << "the mask shows the lead";

  gHudOutputs.query = [](int32_t, const char* name, int32_t, int32_t, const int32_t* args, ScriptValue* answer) {
    if (std::string(name) != "GetHUDInfo") return false;
    // The ship it was asked for shows the lead; the spare ship's scripts would say nothing.
    SetValueInt(answer, args[0] == static_cast<int32_t>(self_->Ship()->scriptId) ? 1 : 0);
    Act();
    return true;
  };
  ship_->scriptId = 0;  // the firing mask is not asked
  spare_->scriptId = 7;
  Reset(kTrackObject, 10);
  action_ = [] { self_->Native(kSetCockpitRefObject, static_cast<int32_t>(self_->spare_->id)); };
  EXPECT_TRUE(Step());
  ASSERT_TRUE(acted_);
  EXPECT_EQ(cockpit_->cockpitRefObject.Get(), spare_);
  EXPECT_EQ(Shown(Mark(kMarkLead)), -1) << "a lead marked by another ship's mask";
  EXPECT_EQ(cockpit_->overlay.leadX, -1);
}

// The lead marker's aim asks the ship's script for the gun's firing mask ("GetTurretFiringMask").
// Its handler moves the cockpit to another gun, tracks another target, takes the cockpit's sector
// camera away or gives the cockpit another ship: the aim worked out for the old ones is not
// shown.
TEST_F(OverlayHandlerChanges, ALeadAimedForAGunTargetCameraOrShipTheCockpitLeftIsNotShown) {
  mask_ = 1;
  ship_->scriptId = 1;
  SetObjectEventSink([](const ObjectEvent& e) {
    if (std::string(e.name) == "GetTurretFiringMask") Act();
    if (e.resultHolder != 0) SetObjectEventValue(e.resultHolder, -1);
  });
  Reset(kTrackObject, 10);
  ASSERT_TRUE(Step());
  ASSERT_EQ(Shown(Mark(kMarkLead)), kLeadOutOfRange) << "a frame in which nothing changes";

  struct Case {
    const char* name;
    int32_t function;
    SpaceObject* OverlayHandlerChanges::*object;  // the argument, an object of the fixture's
    int32_t value;                                // else this one
  };
  const Case kCases[] = {
      {"another gun", kSetCockpitNumber, nullptr, 1},
      {"another target", kSetTracking, &OverlayHandlerChanges::other_, 0},
      {"no sector camera", kSetSectorCamera, nullptr, 0},
      {"another ship", kSetCockpitRefObject, &OverlayHandlerChanges::spare_, 0},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    Reset(kTrackObject, 10);
    action_ = [&] { Native(k.function, k.object ? static_cast<int32_t>((this->*k.object)->id) : k.value); };
    EXPECT_TRUE(Step());
    ASSERT_TRUE(acted_);
    EXPECT_EQ(Shown(Mark(kMarkLead)), -1) << "a lead aimed with what the cockpit no longer has";
    EXPECT_EQ(cockpit_->overlay.leadX, -1);
    EXPECT_EQ(cockpit_->overlay.leadY, -1);
  }
}

// A second of acquiring locks the target ("NotifyTargetLock"); the lock's handler gives the
// cockpit another ship, to which the target is no enemy. The marks of the frame take the target's
// standing against the ship the cockpit has: neutral brackets, not hostile ones.
TEST_F(OverlayHandlerChanges, ALockThatGivesTheCockpitAnotherShipMarksTheTargetAsThatShipSeesIt) {
  target_->owner = 2;
  ObjSetRelation(2, ship_, -1);  // hostile to the ship, not to the spare one
  gCockpitTrackingOutputs.notifyTargetLock = [](uint32_t, uint32_t) { Act(); };
  Reset(kTrackOverlayLock, 1000);
  action_ = [] { self_->Native(kSetCockpitRefObject, static_cast<int32_t>(self_->spare_->id)); };
  EXPECT_TRUE(Step());
  ASSERT_TRUE(acted_);
  EXPECT_EQ(cockpit_->trackMode, kTrackObject);
  EXPECT_EQ(Shown(Mark(kMarkBracketLeft)), 400) << "the standing against the ship the cockpit left";
}

// The lock comes in the tracking, after "GetHUDInfo" was answered for the cockpit's ship with a
// lead bit; the lock's handler ("NotifyTargetLock") gives the cockpit another ship, whose scripts
// answer no lead bit. That answer is not asked again in the frame: the mask answered for the ship
// the cockpit left shows no lead marker on the ship it has now.
TEST_F(OverlayHandlerChanges, ALockThatGivesTheCockpitAnotherShipShowsNoLeadByTheOldShipsMask) {
  ship_->scriptId = 5;
  spare_->scriptId = 6;
  // Every gun may fire, whichever ship's script is asked.
  SetObjectEventSink([](const ObjectEvent& e) {
    if (e.resultHolder != 0) SetObjectEventValue(e.resultHolder, -1);
  });
  gHudOutputs.query = [](int32_t, const char* name, int32_t, int32_t, const int32_t* args, ScriptValue* answer) {
    if (std::string(name) != "GetHUDInfo") return false;
    // The ship the cockpit begins with shows a lead; the spare ship's scripts show none.
    SetValueInt(answer, args[0] == static_cast<int32_t>(self_->Ship()->scriptId) ? 1 : 0);
    return true;
  };
  gCockpitTrackingOutputs.notifyTargetLock = [](uint32_t, uint32_t) { Act(); };
  Reset(kTrackObject, 10);
  ASSERT_TRUE(Step());
  ASSERT_EQ(Shown(Mark(kMarkLead)), kLeadOutOfRange) << "the ship's own mask shows the lead";

  Reset(kTrackOverlayLock, 1000);
  action_ = [] { self_->Native(kSetCockpitRefObject, static_cast<int32_t>(self_->spare_->id)); };
  EXPECT_TRUE(Step());
  ASSERT_TRUE(acted_);
  EXPECT_EQ(cockpit_->cockpitRefObject.Get(), spare_);
  EXPECT_EQ(cockpit_->trackMode, kTrackObject);
  EXPECT_EQ(Shown(Mark(kMarkLead)), -1) << "a lead on the spare ship by the mask of the ship the cockpit left";
  EXPECT_EQ(cockpit_->overlay.leadX, -1);
  EXPECT_EQ(cockpit_->overlay.leadY, -1);
}

// The lock's handler sets the cockpit's tracking itself: it stops tracking, or locks another
// target (which it is told of in its turn). That came after the lock it was told of and stands:
// the lock is not stored over it, whether the lock came from INS_CockpitSetTracking or from the
// overlay's second of acquiring.
TEST_F(OverlayHandlerChanges, ATrackingTheLockHandlerSetsIsNotOverwrittenByTheLock) {
  gCockpitTrackingOutputs.notifyTargetLock = [](uint32_t target, uint32_t carrier) {
    RecordLock(target, carrier);
    Act();
  };
  struct Case {
    const char* name;
    bool native;  // the lock comes from the native, else from the overlay's step
    bool another;  // the handler locks the other object, else stops tracking
    uint16_t mode;
    SpaceObject* OverlayHandlerChanges::*tracked;  // null: none
  };
  const Case kCases[] = {
      {"native, the handler stops", true, false, kTrackNone, nullptr},
      {"native, the handler locks another", true, true, kTrackObject, &OverlayHandlerChanges::other_},
      {"overlay, the handler stops", false, false, kTrackNone, nullptr},
      {"overlay, the handler locks another", false, true, kTrackObject, &OverlayHandlerChanges::other_},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    Reset(k.native ? kTrackCursor : kTrackOverlayLock, 1000);
    if (k.native) cockpit_->trackObject.Clear();
    locks_.clear();
    action_ = [&] { Native(kSetTracking, k.another ? static_cast<int32_t>(other_->id) : 0); };
    if (k.native) Native(kSetTracking, static_cast<int32_t>(target_->id));
    else EXPECT_TRUE(Step());
    ASSERT_TRUE(acted_);
    EXPECT_EQ(cockpit_->trackMode, k.mode);
    EXPECT_EQ(cockpit_->trackObject.Get(), k.tracked ? this->*k.tracked : nullptr);
    // The scripts were told of the lock on the target first, then of the handler's own.
    std::vector<std::pair<uint32_t, uint32_t>> told{{target_->id, ship_->id}};
    if (k.another) told.emplace_back(other_->id, ship_->id);
    EXPECT_EQ(locks_, told);
  }
}

}  // namespace
