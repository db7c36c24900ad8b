// The per-frame step of a cockpit's target overlay: the overlay icons, the HUD info the scripts
// give, the tracking, and the 2D marks of the tracked target in the cockpit scene (crosshair,
// brackets, lead marker, turret mark, status tiles, warning mark, docking guide and the direction
// arrows), plus switching the marks on and off. Called by the cockpit frame step and the cockpit
// natives. It shows, moves and hides the marks' slots; it never frees a slot or an object.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/system_block.h"
#include "devices/steering.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/cockpit/cockpit_slots.h"
#include "frontend/cockpit/cockpit_views.h"
#include "frontend/hud/gui_master.h"
#include "frontend/hud/hud_step.h"
#include "frontend/hud/target_marks.h"
#include "frontend/hud/target_overlay.h"
#include "render/records/camera_records.h"
#include "scene/instance.h"
#include "render/records/instance_records.h"
#include "script/event_raise.h"
#include "script/value.h"
#include "simulation/turrets.h"
#include "universe/dock_ports.h"
#include "universe/object_classes.h"
#include "universe/object_queries.h"
#include "universe/type_access.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

namespace {

constexpr int kGuiMasterBody = 0;  // GuiMaster::menuBodies
constexpr int kTargetTextBody = 3;
constexpr int kDockedBody = 4;
constexpr int kBlinkWord = 1;    // TargetOverlay::words
constexpr int kFourthWord = 3;
constexpr int kWarningWord = 4;
constexpr uint32_t kMarksOn = 0x1;
constexpr uint32_t kOverlayFlags = 0x3;
constexpr uint32_t kNoCurrentArrows = 0x4;
constexpr uint32_t kTurretlessFlight = 0x80000;
constexpr int32_t kEventObject = 150;
constexpr int32_t kResultInt = 1;
constexpr uint32_t kHudLeadBits = 0x3;
constexpr int16_t kNoLeadSubtype = 267;
constexpr int64_t kLeadRange = 2220000;
constexpr int32_t kGunReach = 100000;
constexpr int32_t kNearDepth = 100;
constexpr int32_t kBracketX = 70;
constexpr int32_t kBracketY = -4;
constexpr int32_t kCrosshairY = 9;
constexpr int32_t kTurretMarkX = 1;
constexpr int32_t kTurretMarkY = -25;
constexpr int32_t kStatusTexture = 15;
constexpr int32_t kTileBand = 0x4000;
constexpr int32_t kTilePos[3][2] = {{-70, -10}, {70, -10}, {0, 40}};
constexpr int32_t kArrowUnit = 5000;
constexpr int32_t kDockGuideSizeDivisor = 20;
constexpr RaiseSite kHudInfoQuery{
    "target overlay: GetHUDInfo",
    "the cockpit and its ship kept, the ship still its carrier (the mask is that ship's); the tracking read after; "
    "the carrier read again after the tracking's events, and the mask marks a lead only while it is still the "
    "ship the mask was answered for"};

uint32_t Clock() { return gSystem ? gSystem->realTime : 0; }
int32_t FrameMs() { return gSystem ? static_cast<int32_t>(gSystem->frameStep) : 0; }
int32_t GuiBody() { return gGuiMaster ? gGuiMaster->menuBodies[kGuiMasterBody] : 0; }

MarkStanding StandingOf(const TrackedTarget& t) {
  if (t.hostile) return MarkStanding::kHostile;
  if (t.own) return MarkStanding::kOwn;
  return MarkStanding::kNeutral;
}

void Hide(TargetOverlay* overlay, int slot) { HideSlot(&overlay->slots[slot]); }

void HideLead(TargetOverlay* overlay) {
  Hide(overlay, kMarkLead);
  overlay->leadX = overlay->leadY = -1;
}

// The HUD info mask the scripts answer for the cockpit's ship; 0 without an answer.
uint32_t HudInfoMask(EventRaise& raise, const SpaceObject* ship) {
  const int32_t arg = static_cast<int32_t>(ship->scriptId);
  ScriptValue v{};
  if (!HudQuery(raise, kEventObject, "GetHUDInfo", kResultInt, 1, &arg, &v)) return 0;
  const uint32_t mask = v.type == kValueInt ? static_cast<uint32_t>(v.i) : 0;
  ReleaseValue(&v);
  return mask;
}

// A world point in the frame of the camera that rendered the sector.
FixedVector InViewFrame(const CameraRecord* camera, const FixedVector& p) {
  const InstanceRecord& eye = camera->instance;
  const int64_t d[3] = {int64_t{p.x} - eye.position.x, int64_t{p.y} - eye.position.y, int64_t{p.z} - eye.position.z};
  int32_t out[3];
  for (int row = 0; row < 3; ++row) {
    int64_t sum = 0;
    for (int c = 0; c < 3; ++c) sum += (int64_t{eye.matrix.m[row][c]} * d[c] + 0x8000) >> 16;
    out[row] = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
  }
  return FixedVector{out[0], out[1], out[2], 0};
}

void Brackets(TargetOverlay* overlay, uint16_t mode, MarkStanding standing) {
  CockpitRecord* c = overlay->cockpit;
  int32_t frame = 0;
  if (mode == kTrackCursor || mode == kTrackEnemy) {
    overlay->bracketPhase = (overlay->bracketPhase + static_cast<uint32_t>(std::max(0, FrameMs()))) % 1000;
    frame = static_cast<int32_t>(overlay->bracketPhase / 200);
  } else if (mode == kTrackOverlayLock) {
    const uint32_t now = gSystem ? gSystem->gameTime : 0;
    frame = AcquireBracketFrame(static_cast<int32_t>(now - c->trackStart));
  } else if (mode == kTrackObject) {
    overlay->bracketPhase = 0;
  }
  const int32_t base = BracketBase(standing) + 2 * frame;
  ShowSlotIcon(base, GuiBody(), &overlay->slots[kMarkBracketLeft], CockpitScene(c), -kBracketX, kBracketY);
  ShowSlotIcon(base + 1, GuiBody(), &overlay->slots[kMarkBracketRight], CockpitScene(c), kBracketX, kBracketY);
}

// `lead` names the cockpit, its ship and the target: the firing mask asked for the aim runs the
// ship's script, whose handler may free any of them.
void LeadMarker(TargetOverlay* overlay, SpaceObject* ship, SpaceObject* target, uint16_t mode, uint32_t mask,
                MarkStanding standing, const HeldRecords& lead) {
  CockpitRecord* c = overlay->cockpit;
  const CameraRecord* camera = CockpitSectorCamera(c);
  const bool wanted = (mode == kTrackOverlayLock || mode == kTrackObject) && target && target->instance &&
                      camera && !(ship->objClass == kClassShip && ship->subtype == kNoLeadSubtype) &&
                      (mask & kHudLeadBits);
  if (!wanted) return HideLead(overlay);
  FixedVector eye;
  CockpitViewPoint(c, &eye);
  const FixedVector at = target->instance.Get()->position;
  const int32_t apart[3] = {at.x - eye.x, at.y - eye.y, at.z - eye.z};
  if (RoundedVectorLength(apart) >= kLeadRange) return HideLead(overlay);
  const int32_t cockpitNumber = c->cockpitNumber;
  const int32_t turret = ShipComponentValue(ship->subtype, cockpitNumber);
  FixedVector direction{}, aim{};
  const int32_t aimed = ComputeTurretAim(ship, turret, target, &eye, &direction, &aim);
  // A cockpit or ship the handler freed is marked no more (its caller stops); a target it freed
  // leaves no lead.
  if (!lead.Kept(c) || !lead.Kept(ship)) return;
  if (!aimed) return HideLead(overlay);
  // The aim holds for the gun, target and camera it was worked out with: a handler that moved the
  // cockpit to another gun, tracked another target, gave the cockpit another ship or took its
  // sector camera away leaves no lead this frame.
  if (c->cockpitNumber != cockpitNumber || c->trackObject.Get() != target || c->cockpitRefObject.Get() != ship ||
      CockpitSectorCamera(c) != camera)
    return HideLead(overlay);
  // The main view marks the target itself; a turret view the line its gun aims along.
  FixedVector point = at;
  if (c->cockpitNumber != 0) {
    point.x = eye.x + static_cast<int32_t>((int64_t{direction.x} * kGunReach) >> 16);
    point.y = eye.y + static_cast<int32_t>((int64_t{direction.y} * kGunReach) >> 16);
    point.z = eye.z + static_cast<int32_t>((int64_t{direction.z} * kGunReach) >> 16);
  }
  OverlayView view;
  if (!OverlayViewOf(c, &view)) return HideLead(overlay);
  const FixedVector v = InViewFrame(camera, point);
  const double depth = v.z / view.v;
  if (depth <= kNearDepth) return HideLead(overlay);
  const int32_t range = IsTargetInFiringRangeOfTurret(ship, target, turret, kRangeCheckDirection, &direction);
  uint32_t blink = static_cast<uint32_t>(overlay->words[kBlinkWord]);
  const int32_t icon = LeadMarkerStep(range, mask, standing, FrameMs(), &blink);
  overlay->words[kBlinkWord] = static_cast<int32_t>(blink);
  const int32_t px = static_cast<int32_t>(std::trunc(v.x / depth * view.hw / view.ax));
  const int32_t py = static_cast<int32_t>(std::trunc(-(v.y / depth) * view.hh / view.ay));
  ShowSlotIcon(icon, GuiBody(), &overlay->slots[kMarkLead], CockpitScene(c), px, py);
  overlay->leadX = px;
  overlay->leadY = py;
}

void TurretMark(TargetOverlay* overlay, const SpaceObject* ship, MarkStanding standing) {
  CockpitRecord* c = overlay->cockpit;
  bool shown = false;
  if (c->cockpitNumber > 0) {
    const CockpitRecord* active = CockpitInControl();
    const SpaceObject* activeRef = active ? active->refObject.Get() : nullptr;
    const bool same = active == c || (activeRef && activeRef == c->refObject.Get() &&
                                      active->cockpitNumber == c->cockpitNumber);
    shown = !same;
  } else if (c->cockpitNumber == 0) {
    shown = c->monitorNumber != 0 && (ship->flags & kTurretlessFlight);
  }
  if (!shown) return Hide(overlay, kMarkTurret);
  ShowSlotIcon(TurretMarkIcon(standing), GuiBody(), &overlay->slots[kMarkTurret], CockpitScene(c), kTurretMarkX,
               kTurretMarkY);
}

void StatusTiles(TargetOverlay* overlay) {
  CockpitRecord* c = overlay->cockpit;
  const int32_t body = gGuiMaster ? gGuiMaster->menuBodies[kTargetTextBody] : 0;
  for (int i = 0; i < 3; ++i) {
    CockpitSlot* slot = &overlay->slots[kMarkTile0 + i];
    AttachSlot(CockpitScene(c), slot, body);
    SetSlotPosition(slot, kTilePos[i][0], kTilePos[i][1], 0);
    InstanceRecord* instance = SlotInstance(slot);
    if (!instance) continue;
    InstOrFlags(instance, 0, kSlotScreenMark);
    // The full width and a quarter of the height of the status texture, band i from the top.
    FixedMatrix band{};
    band.m[0][0] = kFixedOne;
    band.m[1][1] = kTileBand;
    band.m[2][1] = kTileBand * i;
    band.m[2][2] = kFixedOne;
    B3D_InstSetAnimTextureCoords(instance, kStatusTexture, &band);
  }
}

void ShowWarningMark(TargetOverlay* overlay, SpaceObject* ship) {
  CockpitRecord* c = overlay->cockpit;
  const uint32_t clock = Clock();
  int32_t& start = overlay->words[kWarningWord];
  const SpaceObject* ref = c->refObject.Get();
  if (!(c->flags & kOverlayFlags) || (ref && ref != ship)) {
    Hide(overlay, kMarkWarning);
    start = static_cast<int32_t>(clock);
    return;
  }
  const bool alert = gGuiMaster && (gGuiMaster->alertFlags & kAlertIncomingMissile);
  const bool approach = ShipIsInState27(ship) && ship->speed > GetObjectMaxSpeedQuarterMin(ship);
  const WarningMark mark = WarningMarkStep(alert, approach, clock - static_cast<uint32_t>(start));
  if (mark.restart) start = static_cast<int32_t>(clock);
  if (mark.icon < 0) return Hide(overlay, kMarkWarning);
  ShowSlotIcon(mark.icon, GuiBody(), &overlay->slots[kMarkWarning], CockpitScene(c), 0, kCrosshairY);
}

// The dock the ship is docking at, when its port is one the dock's type has.
const SpaceObject* DockingTarget(const SpaceObject* ship) {
  if (!ShipIsInState27(ship)) return nullptr;
  const auto* ext = static_cast<const ShipExt*>(ship->ext);
  const SpaceObject* dock = ext->commandObject.Get();
  if (!dock || (dock->objClass != kClassDock && dock->objClass != kClassFactory && dock->objClass != kClassShip))
    return nullptr;
  if (ext->dockSlot < 0 || ext->dockSlot >= TypeGetDockSlotCount(dock->subtype, dock->objClass)) return nullptr;
  return dock;
}

void DockingGuide(TargetOverlay* overlay, const SpaceObject* ship) {
  CockpitRecord* c = overlay->cockpit;
  CockpitSlot* slot = &overlay->slots[kMarkDockingGuide];
  const SpaceObject* dock = DockingTarget(ship);
  if (!dock || !dock->instance || !ship->instance) return HideSlot(slot);
  // The mark stands on the docking point the ship flies to: the entry node of its place that a
  // ship of its type uses (the dock's centre when the place has none). The frame's pass has put
  // the node's world and view-space places beside the dock's.
  const InstanceRecord* entry = ObjPickEntryForShipType(const_cast<SpaceObject*>(dock),
                                                        static_cast<const ShipExt*>(ship->ext)->dockSlot, ship->subtype);
  const InstanceRecord* point = entry ? entry : dock->instance.Get();
  const FixedVector at = point->cameraPos;
  const FixedVector& world = entry ? entry->world : dock->instance.Get()->position;
  const int32_t apart[3] = {world.x - ship->instance.Get()->position.x, world.y - ship->instance.Get()->position.y,
                            world.z - ship->instance.Get()->position.z};
  const int32_t body = gGuiMaster ? gGuiMaster->menuBodies[kDockedBody] : 0;
  AttachSlotSized(CockpitScene(c), slot, body, RoundedVectorLength(apart) / kDockGuideSizeDivisor);
  SetSlotPosition(slot, at.x, at.y, at.z);
  if (InstanceRecord* instance = slot->instance.Get()) B3D_InstSetRot(instance, 0, 0, DockGuideAngle(Clock()));
}

void ArrowPair(TargetOverlay* overlay, int first, const SpaceObject* object, int32_t icon, const OverlayView& view) {
  CockpitRecord* c = overlay->cockpit;
  CockpitSlot* half = &overlay->slots[first];
  CockpitSlot* third = &overlay->slots[first + 1];
  if (!object || !object->instance || view.hw <= 0) {
    HideSlot(half);
    HideSlot(third);
    return;
  }
  const FixedVector p = object->instance.Get()->cameraPos;
  const int32_t e = static_cast<int32_t>(int64_t{kArrowUnit} * view.hh / view.hw);
  const ArrowPlacement a = DirectionArrowPoint(p.x, p.y, p.z, e);
  const int32_t divisors[2] = {2, 3};
  const bool shown[2] = {a.showHalf, a.showThird};
  CockpitSlot* slots[2] = {half, third};
  for (int i = 0; i < 2; ++i) {
    if (!shown[i]) {
      HideSlot(slots[i]);
      continue;
    }
    const int64_t x = a.px / divisors[i];
    const int64_t y = a.py / divisors[i];
    // One scale on both axes: the rectangle already has the view's proportions.
    ShowSlotIcon(icon, GuiBody(), slots[i], CockpitScene(c), static_cast<int32_t>(view.hw * x / kArrowUnit),
                 static_cast<int32_t>(-(view.hw * y / kArrowUnit)));
    if (InstanceRecord* instance = slots[i]->instance.Get())
      B3D_InstSetRot(instance, 0, 0, static_cast<uint32_t>(-a.angle) & 0xFFFFu);
  }
}

void DirectionArrows(TargetOverlay* overlay, SpaceObject* target, MarkStanding standing) {
  CockpitRecord* c = overlay->cockpit;
  OverlayView view;
  OverlayViewOf(c, &view);
  const SpaceObject* current = c->currentSectorObject.Get();
  ArrowPair(overlay, kMarkTargetArrow0, target, TargetArrowIcon(standing, target && target == current), view);
  const bool currentArrows = current && current != target && !(c->flags & kNoCurrentArrows);
  ArrowPair(overlay, kMarkObjectArrow0, currentArrows ? current : nullptr, kObjectArrowIcon, view);
}

void HideAimMarks(TargetOverlay* overlay) {
  for (int slot : {kMarkBracketLeft, kMarkBracketRight, kMarkCrosshair, kMarkTile0, kMarkTile0 + 1, kMarkTile0 + 2,
                   kMarkTurret, kMarkTargetArrow0, kMarkTargetArrow1, kMarkObjectArrow0, kMarkObjectArrow1})
    Hide(overlay, slot);
  for (int slot = kMarkHiddenFirst; slot <= kMarkHiddenLast; ++slot) Hide(overlay, slot);
  HideLead(overlay);
}

void LeaveEarly(TargetOverlay* overlay) {
  for (CockpitSlot& slot : overlay->slots) HideSlot(&slot);
  overlay->leadX = overlay->leadY = -1;
  overlay->words[kFourthWord] = overlay->words[kWarningWord] = static_cast<int32_t>(Clock());
  ClearOverlayIcons(overlay->icons);
}

}  // namespace

InstanceRecord* SlotInstance(CockpitSlot* slot) {
  InstanceRecord* instance = slot->instance.Get();
  if (!instance) {
    slot->visible = 0;
    slot->bodyId = -1;
    instance = B3D_InstAlloc();
    slot->instance = instance;
  }
  return instance;
}

void ResetSlotOrientation(CockpitSlot* slot) {
  if (InstanceRecord* instance = slot->instance.Get()) B3D_InstSetRot(instance, 0, 0, 0);
}

void SetSlotPosition(CockpitSlot* slot, int32_t x, int32_t y, int32_t z) {
  if (InstanceRecord* instance = slot->instance.Get()) B3D_InstSetPos(instance, x, y, z);
}

int32_t DockGuideAngle(uint32_t clock) {
  return static_cast<int32_t>(int64_t{clock % kDockGuideTurnMs} * 65536 / kDockGuideTurnMs);
}

int32_t VectorAngle16(int32_t x, int32_t y) {
  if (x == 0 && y == 0) return 0;
  const int64_t ax = std::llabs(int64_t{x}), ay = std::llabs(int64_t{y});
  // The ratio of the smaller over the larger coordinate, 0..1 in 16.16, gives the first octant.
  const int64_t small = std::min<int64_t>(std::min(ax, ay), INT32_MAX);
  const int64_t large = std::min<int64_t>(std::max(ax, ay), INT32_MAX);
  const double ratio = FixedDiv(static_cast<int32_t>(small), static_cast<int32_t>(large)) / 65536.0;
  int32_t a = static_cast<int32_t>(std::lround(std::atan(ratio) * 32768.0 / M_PI));
  if (ay > ax) a = 16384 - a;
  if (x < 0) a = 32768 - a;
  if (y < 0) a = 65536 - a;
  return a & 0xFFFF;
}

ArrowPlacement DirectionArrowPoint(int32_t x, int32_t y, int32_t z, int32_t e) {
  ArrowPlacement out{};
  int64_t px = 0, py = 0;
  bool inside = false;
  if (z > 0) {
    px = int64_t{x} * kArrowUnit / z;
    py = int64_t{y} * kArrowUnit / z;
    inside = std::llabs(px) <= kArrowUnit && std::llabs(py) <= e;
  }
  if (!inside) {
    // Leave the rectangle along (x, y): a side when the direction is flatter than its corner.
    const int32_t angle = VectorAngle16(x, y) & 0x7FFF;  // folded into the upper half
    const int32_t folded = angle > 16384 ? 32768 - angle : angle;
    const int32_t corner = VectorAngle16(kArrowUnit, e);
    if (x == 0 && y == 0) {
      px = 0;
      py = e;
    } else if (folded <= corner && x != 0) {
      px = x > 0 ? kArrowUnit : -kArrowUnit;
      py = int64_t{y} * kArrowUnit / std::llabs(int64_t{x});
    } else {
      py = y >= 0 ? e : -e;
      px = y != 0 ? int64_t{x} * e / std::llabs(int64_t{y}) : 0;
    }
  }
  out.px = static_cast<int32_t>(std::clamp<int64_t>(px, -kArrowUnit, kArrowUnit));
  out.py = static_cast<int32_t>(std::clamp<int64_t>(py, -std::llabs(int64_t{e}), std::llabs(int64_t{e})));
  const int32_t hx = out.px / 2, hy = out.py / 2;
  const int32_t tx = out.px / 3, ty = out.py / 3;
  out.showHalf = !(std::abs(hx) < kArrowUnit / 2 && std::abs(hy) < e / 2);
  out.showThird = !(std::abs(tx) < kArrowUnit / 4 && std::abs(ty) < e / 4);
  out.angle = VectorAngle16(hx, hy);
  return out;
}

void EnableTargetBodies(TargetOverlay* overlay, int32_t on) {
  overlay->enabled = static_cast<uint32_t>(on);
  if (on) return;
  for (CockpitSlot& slot : overlay->slots) HideSlot(&slot);
  ClearOverlayIcons(overlay->icons);
}

bool UpdateTargetOverlay(TargetOverlay* overlay) {
  if (!overlay || !overlay->cockpit) return true;
  CockpitRecord* c = overlay->cockpit;
  if (!gGuiMaster || !TargetOverlayRuns(overlay)) {
    LeaveEarly(overlay);
    return true;
  }
  SpaceObject* ship = c->cockpitRefObject.Get();
  UpdateOverlayScene(overlay);
  EventRaise info(kHudInfoQuery, {c, ship});
  const uint32_t mask = HudInfoMask(info, ship);
  // A cockpit the handler freed tracks and marks nothing more; a ship it freed leaves the cockpit
  // as one without a ship, whose step leaves early. So does a ship it took the cockpit out of: the
  // mask was answered for that ship, not for the one the cockpit has now.
  if (!info.Kept(c)) return false;
  if (!info.Kept(ship) || c->cockpitRefObject.Get() != ship) {
    LeaveEarly(overlay);
    return true;
  }
  bool cockpitKept = true;
  const TrackedTarget tracked = RunTargetTracking(c, &cockpitKept);
  // The tracking's events may have freed the cockpit (nothing more to draw) or its ship.
  if (!cockpitKept) return false;
  if (!TargetOverlayRuns(overlay)) {
    LeaveEarly(overlay);
    return true;
  }
  // The tracking's handlers may have given the cockpit another ship. The mask is the answer for
  // the ship it was asked for, and the frame asks once: another ship's lead (and its blink) waits
  // for the next frame's answer, as with a mask without a lead bit.
  SpaceObject* const askedFor = ship;
  ship = c->cockpitRefObject.Get();
  const uint32_t leadMask = ship == askedFor && info.Kept(askedFor) ? mask : 0;
  const MarkStanding standing = StandingOf(tracked);
  const uint16_t mode = c->trackMode;
  SpaceObject* target = c->trackObject.Get();

  if (!(c->flags & kMarksOn)) {
    HideAimMarks(overlay);
  } else {
    Brackets(overlay, mode, standing);
    const HeldRecords lead{c, ship, target};
    LeadMarker(overlay, ship, target, mode, leadMask, standing, lead);
    // The lead's firing mask may have freed the cockpit (nothing more to mark), its ship (the
    // cockpit is then one without a ship, whose step leaves early) or the target; or it may have
    // given the cockpit another ship (as had it freed this one) or another target (the arrows
    // point at none this frame, as for a freed one).
    if (!lead.Kept(c)) return false;
    if (!lead.Kept(ship) || c->cockpitRefObject.Get() != ship) {
      LeaveEarly(overlay);
      return true;
    }
    if (!lead.Kept(target) || c->trackObject.Get() != target) target = nullptr;
    const CrosshairForm form =
        ChooseCrosshairForm(c->cockpitNumber, c->monitorNumber, ship->flags, gCursorSteering[0] != 0);
    ShowSlotIcon(CrosshairIcon(form, standing), GuiBody(), &overlay->slots[kMarkCrosshair], CockpitScene(c), 0,
                 kCrosshairY);
    TurretMark(overlay, ship, standing);
    StatusTiles(overlay);
    DirectionArrows(overlay, (mode == kTrackOverlayLock || mode == kTrackObject) ? target : nullptr, standing);
  }
  ShowWarningMark(overlay, ship);
  DockingGuide(overlay, ship);
  return true;
}
