// The cockpit's per-frame read-outs: the radar, the status texture and the laser alerts (see
// cockpit_displays.h). The texts and latches follow the rules of status_display; this file reads
// the objects, draws the four rows and raises the events.
#include "frontend/hud/cockpit_displays.h"

#include <cstdio>

#include "frontend/cockpit/cockpit.h"
#include "frontend/cockpit/cockpit_views.h"
#include "frontend/hud/gui_master.h"
#include "frontend/hud/hud_step.h"
#include "frontend/hud/radar_drawing.h"
#include "frontend/hud/status_display.h"
#include "render/texture_table.h"
#include "scene/engine_natives.h"
#include "render/records/instance_records.h"
#include "render/records/scene_records.h"
#include "scene/texture_drawing.h"
#include "script/event_raise.h"
#include "simulation/turrets.h"
#include "universe/object_classes.h"
#include "universe/object_queries.h"
#include "universe/type_access.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

namespace {

constexpr int32_t kStatusWidth = 64;
constexpr int32_t kRowHeight = 16;
constexpr int32_t kTargetRow = 0, kShipRow = 16, kDistanceRow = 32, kDockingRow = 48;
constexpr uint32_t kHostileColour = 0xFFD20101, kTargetColour = 0x0034628F;
constexpr uint32_t kSteadyColour = 0x0034628F, kChangingColour = 0xFFE5AE38, kDockingColour = 0xFF01AA55;
constexpr uint32_t kTextFlags = 1;
constexpr int32_t kUnitsPerValue = 500;
constexpr uint32_t kTargetNumberHidden = 0x10;  // second flag word bit 4
constexpr int kLaserLowFlag = 0;                // of the cockpit's three flags
constexpr int32_t kRangeFlags = 16;
constexpr uint32_t kInCockpitView = 1;
constexpr RaiseSite kLaserRangeNotice{
    "laser read-out: NotifyIntoLaserRange / NotifyOutofLaserRange",
    "the cockpit, ship and target kept, the ship still its carrier and the target still tracked; standing taken again"};
constexpr RaiseSite kLaserLowNotice{"laser read-out: NotifyLaserLow",
                                    "the cockpit kept; nothing taken before the raise is used after it"};

int32_t InFiringRangeReal(SpaceObject* ship, SpaceObject* target, int32_t turret) {
  return IsTargetInFiringRangeOfTurret(ship, target, turret, kRangeFlags, nullptr);
}

bool SceneEnabled(const CockpitRecord* c) {
  const SceneRecord* scene = CockpitScene(c);
  return scene && (scene->flags & kSceneEnabled);
}

int32_t HudFont() { return gGuiMaster ? gGuiMaster->font : -1; }

void ClearRow(int32_t y) { B3D_TexRectFill(kStatusTexture, 0, y, kStatusWidth, kRowHeight, 0); }

// The text centred on the texture's middle, given its width.
void RowText(int32_t y, const char* text, int32_t width, uint32_t colour) {
  B3D_TexTextBlock(kStatusTexture, text, HudFont(), kStatusWidth / 2 - width / 2, y, kStatusWidth, colour, kTextFlags);
}

void RowNumber(int32_t y, int32_t value, uint32_t colour) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value / kUnitsPerValue);
  RowText(y, text, B3D_TexTextWidth(text, HudFont(), kTextFlags), colour);
}

// The distance the read-out shows: from the target to the ship, or to the eye in the in-cockpit
// view; saturated to 32 bits.
int32_t TargetDistance(const CockpitRecord* c, const SpaceObject* ship, const SpaceObject* target) {
  if (!target->instance || !ship->instance) return 0;
  FixedVector from = ship->instance.Get()->position;
  if (c->viewMode == kInCockpitView) CockpitViewPoint(c, &from);
  return SaturateToInt32(RoundedDistance(&target->instance.Get()->position, &from));
}

// Follows the target into and out of gun range; the notice's handler may free the cockpit, the
// ship or the target, which the raise answers for.
void FollowTargetRange(EventRaise& raise, CockpitRecord* c, SpaceObject* ship, SpaceObject* target, bool hostile) {
  const int32_t turret = ship->objClass == kClassShip ? ShipComponentValue(ship->subtype, c->cockpitNumber) : -1;
  const auto inRange = gCockpitDisplayOutputs.inFiringRange ? gCockpitDisplayOutputs.inFiringRange : InFiringRangeReal;
  if (const char* event = LaserRangeStep(&c->trackFlag, inRange(ship, target, turret) != 0, hostile, c->trackMode))
    HudRaiseEvent(raise, event, 0, 0);
}

void DrawTargetRows(const CockpitRecord* c, const SpaceObject* ship, const SpaceObject* target, bool hostile) {
  const uint32_t colour = hostile ? kHostileColour : kTargetColour;
  char text[64];
  FormatDistanceText(text, sizeof text, TargetDistance(c, ship, target), gGuiMaster && gGuiMaster->unitDisplay,
                     ReadDistanceUnits());
  ClearRow(kDistanceRow);
  RowText(kDistanceRow, text, B3D_TexTextWidth(text, HudFont(), kTextFlags), colour);
  ClearRow(kTargetRow);
  if (target->objClass == kClassShip && !(target->flags2 & kTargetNumberHidden))
    RowNumber(kTargetRow, target->speed, colour);
}

}  // namespace

CockpitDisplayOutputs gCockpitDisplayOutputs{};

StatusDrawn DrawStatusTexture(CockpitRecord* c, SpaceObject* ship) {
  if (!c || !ship || !SceneEnabled(c) || !GetTextureHandle(kStatusTexture)) return StatusDrawn{true, true};
  SpaceObject* target = c->trackObject.Get();
  if (target) {
    EventRaise notice(kLaserRangeNotice, {c, ship, target});
    FollowTargetRange(notice, c, ship, target, ObjIsHostile(target, ship));
    // A cockpit or ship the handler freed gets no read-out, nor does a ship it took the cockpit
    // out of (the read-out is the carrier's); a target it freed, or one it stopped tracking,
    // leaves the rows of a cockpit without one this frame.
    if (!notice.Kept(c)) return StatusDrawn{false, notice.Kept(ship)};
    if (!notice.Kept(ship) || c->cockpitRefObject.Get() != ship) return StatusDrawn{true, false};
    if (!notice.Kept(target) || c->trackObject.Get() != target) target = nullptr;
    else DrawTargetRows(c, ship, target, ObjIsHostile(target, ship));
  }
  if (!target) {
    ClearRow(kTargetRow);
    ClearRow(kDistanceRow);
  }
  // The wanted speed, steady while the ship flies at it.
  char text[16];
  std::snprintf(text, sizeof text, "%d", ship->speedLimit / kUnitsPerValue);
  ClearRow(kShipRow);
  RowText(kShipRow, text, B3D_TexTextWidth(text, HudFont(), 0),
          ship->speedLimit == ship->speed ? kSteadyColour : kChangingColour);
  ClearRow(kDockingRow);
  if (ShipIsInState27(ship)) RowNumber(kDockingRow, GetObjectMaxSpeedQuarterMin(ship), kDockingColour);
  return StatusDrawn{true, true};
}

bool UpdateCockpitDisplays(CockpitRecord* c) {
  SpaceObject* ship = c ? c->cockpitRefObject.Get() : nullptr;
  if (!ship || !c->draw2D) return true;
  // The radar shows the scanner list around the carrier the list was built for: a handler of the
  // steps since (the overlay's tracking) may have given the cockpit another ship, whose
  // surroundings were never scanned. A carrier freed since leaves no radar this frame.
  if (gGuiMaster && gGuiMaster->drawRadar && c->radarBodyOn) {
    if (SpaceObject* scanned = FindObjectByIdGlobal(c->scannerCarrierId)) DrawRadar(c, scanned);
  }
  if (!c->displayBodyOn) return true;
  const StatusDrawn drawn = DrawStatusTexture(c, ship);
  // A ship the range notice's handler freed has no weapons to run low.
  if (!drawn.cockpitKept || !drawn.shipKept) return drawn.cockpitKept;
  if (!SceneEnabled(c) || ship->objClass != kClassShip || !ship->ext) return true;
  if (!LaserLowStep(&c->threeFlags[kLaserLowFlag], ShipGetWeaponEnergy(ship), ShipTypeGetMaxWeaponEnergy(ship)))
    return true;
  EventRaise notice(kLaserLowNotice, {c, ship});
  HudRaiseEvent(notice, kNotifyLaserLow, 0, 0);
  return notice.Kept(c);
}
