// The target overlay's icon list: which contacts get an icon record (categories and their
// limits, the flash timer), and the walk of the tracking through the icons (the prev/next keys of
// the cockpit natives). Called by the overlay step and the natives; changes only the list, the
// objects' flash timers and the cockpit's tracking, never the drawing.
#include "frontend/hud/target_overlay.h"

#include <initializer_list>

#include "core/memory.h"
#include "core/system_block.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/cockpit/cockpit_natives.h"
#include "frontend/cockpit/cockpit_slots.h"
#include "frontend/cockpit/cockpit_views.h"
#include "frontend/hud/gui_master.h"
#include "frontend/hud/target_marks.h"
#include "script/event_raise.h"
#include "universe/object_classes.h"
#include "universe/object_queries.h"
#include "universe/type_access.h"
#include "universe/universe.h"

namespace {

// The owner value that filter 2, icon categories 1 and 4, and the target's own flag in
// RunTargetTracking compare against.
constexpr uint16_t kOwnRace = 10;

// An icon with visible 0, or whose object is gone, never passes. Filter 1 keeps objects hostile to
// the ship, filter 2 keeps objects with owner kOwnRace, and any other value keeps every icon.
bool PassesFilter(const OverlayIcon* icon, int32_t filter, const SpaceObject* ship) {
  const SpaceObject* object = icon->visible ? icon->object.Get() : nullptr;
  if (!object) return false;
  if (filter == 1) return ObjIsHostile(object, ship);
  if (filter == 2) return object->owner == kOwnRace;
  return true;
}

}  // namespace

// Moves the tracking one icon back (direction below 1) or forward from the tracked object's icon,
// wrapping around the list, to the first icon that passes the filter. If the tracked object has no
// icon, or no other icon passes, it falls back to the passing icon with the smallest range, the
// earlier one on a tie.
void TrackOverlayIcon(OverlayIconList* list, int32_t direction, int32_t filter) {
  if (!list || !list->cockpit || !list->begin || list->used <= 0) return;
  CockpitRecord* cockpit = list->cockpit;
  const SpaceObject* ship = cockpit->cockpitRefObject.Get();
  if (!ship) return;
  const int32_t count = list->used;
  OverlayIcon** icons = list->begin;

  SpaceObject* chosen = nullptr;
  int32_t start = -1;
  const SpaceObject* tracked = cockpit->trackObject.Get();
  if (tracked) {
    for (int32_t i = 0; i < count; ++i) {
      if (icons[i] && icons[i]->object.Is(tracked)) {
        start = i;
        break;
      }
    }
  }
  if (start >= 0) {
    const int32_t step = direction < 1 ? -1 : 1;
    // The start icon is never revisited. Example: count 5, start 0, step -1 gives (0-1+5)%5 = 4,
    // then 3, 2 and 1, and the loop ends on reaching 0.
    for (int32_t i = (start + step + count) % count; i != start; i = (i + step + count) % count) {
      if (icons[i] && PassesFilter(icons[i], filter, ship)) {
        chosen = icons[i]->object.Get();
        break;
      }
    }
  }
  // This also covers a tracked icon that is the only one passing: the nearest may then be the
  // tracked object itself, and that leaves the tracking as it is.
  if (!chosen) {
    const OverlayIcon* nearest = nullptr;
    for (int32_t i = 0; i < count; ++i) {
      const OverlayIcon* icon = icons[i];
      if (!icon || !PassesFilter(icon, filter, ship)) continue;
      if (!nearest || icon->range < nearest->range) nearest = icon;
    }
    if (nearest) chosen = nearest->object.Get();
  }
  // CockpitSetTracking is skipped when nothing is chosen or the choice is already tracked.
  if (chosen && chosen != tracked) CockpitSetTracking(cockpit, kTrackObject, chosen);
}

namespace {

// Second-flag-word bits: bit 24 puts a ship that is neither own nor hostile in category 11, and
// bit 19 feeds the flash timer step.
constexpr uint32_t kFlag2Neutral24 = 1u << 24;
constexpr uint32_t kFlag2Flash = 1u << 19;

bool SubtypeIn(int16_t subtype, std::initializer_list<int16_t> set) {
  for (int16_t s : set)
    if (s == subtype) return true;
  return false;
}

// Grows the list's array of icon pointers so that `index` exists, making new icons as needed.
OverlayIcon* IconAt(OverlayIconList* list, int32_t index) {
  // Icons are never freed here; they stay in the array past list->used and are reused by later
  // rebuilds. RebuildOverlayIconList asks only for index == used, which is at most the count
  // already made, so at most one icon is appended per call.
  const size_t have = list->begin ? static_cast<size_t>(list->end - list->begin) : 0;
  if (static_cast<size_t>(index) < have) return list->begin[index];
  const size_t room = list->begin ? static_cast<size_t>(list->capacity - list->begin) : 0;
  if (have == room) {
    // Capacity starts at 16 pointers and doubles, for example 16 to 32.
    const size_t grown = room ? room * 2 : 16;
    auto* array = static_cast<OverlayIcon**>(
        MemRealloc(list->begin, room * sizeof(OverlayIcon*), grown * sizeof(OverlayIcon*), 0));
    // On a failed reallocation or creation the list is left as it was and null comes back; the
    // rebuild then stops taking contacts.
    if (!array) return nullptr;
    list->begin = array;
    list->end = array + have;
    list->capacity = array + grown;
  }
  OverlayIcon* icon = OverlayIconCreate();
  if (!icon) return nullptr;
  *list->end++ = icon;
  return icon;
}

}  // namespace

// The checks run in order, so the ship subtype sets win over ownership, and ownership over
// hostility. A factory with a linked factory gets no icon. An unarmed missile counts as 9, while
// an armed one gets an icon (10) only while it targets the ship.
int32_t OverlayIconCategory(const SpaceObject* object, const SpaceObject* ship) {
  if (!object) return kOverlayNoIcon;
  switch (object->objClass) {
    case kClassShip: {
      if (SubtypeIn(object->subtype, {271, 319, 320, 321})) return 7;
      if (SubtypeIn(object->subtype, {280, 359})) return 8;
      const bool capital = ShipIsCapitalClass(object);
      if (object->owner == kOwnRace) return capital ? 4 : 1;
      if (ObjIsHostile(object, ship)) return capital ? 5 : 2;
      if (object->flags2 & kFlag2Neutral24) return 11;
      return capital ? 3 : 0;
    }
    case kClassDock:
      return 6;
    case kClassFactory: {
      const auto* ext = static_cast<const FactoryExt*>(object->ext);
      return (ext && ext->linkedFactory) ? kOverlayNoIcon : 6;
    }
    case kClassMissile: {
      if (!(object->flags & kObjFlagArmed)) return 9;
      const auto* ext = static_cast<const MissileExt*>(object->ext);
      return (ext && ext->target.Get() == ship) ? 10 : kOverlayNoIcon;
    }
    case kClassLaser:
    case kClassShield:
      return 9;
    case kClassGate:
      return 12;
    case kClassAsteroid:
      return 13;
    default:
      if (object->objClass >= kClassWareFirst && object->objClass <= kClassWareLast) return 9;
      return 14;
  }
}

// Contacts are taken in the given order, each category counted up to its limit. Past the limit
// only the tracked object and the current sector object still get an icon, with visible 0, so the
// prev/next walk skips it. Example: limit 3, fourth contact tracked gives shown = 4 > 3, so
// visible = 0. Flash timers advance only for contacts that got an icon.
int32_t RebuildOverlayIconList(OverlayIconList* list, const OverlayContact* contacts, int32_t count, int32_t frameMs) {
  if (!list || !list->cockpit) return 0;
  const CockpitRecord* cockpit = list->cockpit;
  const SpaceObject* ship = cockpit->cockpitRefObject.Get();
  const SpaceObject* tracked = cockpit->trackObject.Get();
  const SpaceObject* current = cockpit->currentSectorObject.Get();
  int32_t shown[kOverlayCategoryCount] = {};
  int32_t used = 0;
  for (int32_t c = 0; contacts && c < count; ++c) {
    SpaceObject* object = contacts[c].object;
    if (!object || object == ship) continue;
    const int32_t category = OverlayIconCategory(object, ship);
    if (category == kOverlayNoIcon) continue;
    const int32_t limit = OverlayCategoryLimit(category);
    const bool kept = object == tracked || object == current;
    if (shown[category] >= limit && !kept) continue;
    ++shown[category];
    OverlayIcon* icon = IconAt(list, used);
    if (!icon) break;
    ++used;
    icon->object = object;
    icon->range = contacts[c].range;
    icon->visible = shown[category] > limit ? 0 : 1;
    object->flashTimer = FlashTimerStep(object->flashTimer, (object->flags2 & kFlag2Flash) != 0, frameMs);
  }
  // Icons used by the previous rebuild but not this one get their slots hidden; they stay
  // allocated.
  for (int32_t i = used; i < list->used; ++i) HideIconSlots(list->begin[i]);
  list->used = used;
  return used;
}

namespace {

constexpr int32_t kScriptEventObject = 150;
constexpr int32_t kResultKindInt = 1;
constexpr int32_t kTrackDelayMs = 1000;
constexpr RaiseSite kTargetLostNotice{
    "target tracking: NotifyTargetLost",
    "the cockpit and its ship kept; the cockpit's ship (its carrier), mode and target read again for the next round"};

// The native hook takes precedence when set; otherwise the script function gets the ship id as its
// only int argument.
void RaiseTargetLost(EventRaise& raise, uint32_t shipId) {
  if (gNotifyTargetLost) raise.Raise([&] { gNotifyTargetLost(shipId); });
  else raise.Call(0, 0, kScriptEventObject, "NotifyTargetLost", kResultKindInt, {static_cast<int32_t>(shipId)});
}

// The unsigned difference is cast, so a start stamp ahead of the clock gives a negative span.
// Without gSystem the clock reads 0.
int32_t SinceTrackStart(const CockpitRecord* cockpit) {
  const uint32_t now = gSystem ? gSystem->gameTime : 0;
  return static_cast<int32_t>(now - cockpit->trackStart);
}

}  // namespace

// Null unless set, which sends the notice through the script call.
void (*gNotifyTargetLost)(uint32_t shipId) = nullptr;

// Runs only while enabled and while the cockpit's ship is a ship whose parent is a sector, so a
// docked ship has no overlay.
bool TargetOverlayRuns(const TargetOverlay* overlay) {
  if (!overlay || !overlay->enabled || !overlay->cockpit) return false;
  const SpaceObject* ship = overlay->cockpit->cockpitRefObject.Get();
  return ship && ship->objClass == kClassShip && ship->parent && ship->parent->objClass == kClassSector;
}

// `cockpitKept`, when given, reports whether the cockpit survived the handlers run here. Cursor
// and enemy modes switch to the overlay lock once 1000 ms have passed since the tracking started.
// The lock becomes object tracking after a further 1000 ms, and the target is returned while it is
// locked or tracked.
TrackedTarget RunTargetTracking(CockpitRecord* cockpit, bool* cockpitKept) {
  TrackedTarget out{};
  bool keptHere = true;
  bool& kept = cockpitKept ? *cockpitKept : keptHere;
  kept = true;
  if (!cockpit) return out;
  SpaceObject* ship = cockpit->cockpitRefObject.Get();
  // A lost target drops to the cursor mode, which never loses one: two rounds at most.
  for (int round = 0; round < 2; ++round) {
    const uint16_t mode = cockpit->trackMode;
    SpaceObject* target = cockpit->trackObject.Get();
    // No target is returned in these modes; the second field is set in enemy mode.
    if (mode == kTrackCursor || mode == kTrackEnemy) {
      out = {nullptr, mode == kTrackEnemy, false, false};
      const int32_t elapsed = SinceTrackStart(cockpit);
      // A negative span (a wrapped clock) also lets the aim query run at once.
      if (elapsed < 0 || elapsed >= kTrackDelayMs) {
        SpaceObject* found = mode == kTrackEnemy ? INS_CockpitGetEnemyAim(cockpit)
                                                 : INS_CockpitGetCursorAim(cockpit, -1, -1, true);
        if (found) CockpitSetTracking(cockpit, kTrackOverlayLock, found);
      }
      return out;
    }
    // Any other mode yields the empty result.
    if (mode != kTrackOverlayLock && mode != kTrackObject) return out;
    // The object's handle is gone: tracking drops to cursor mode and the loss is raised, so the
    // next round takes the cursor path.
    if (!target) {
      CockpitSetTracking(cockpit, kTrackCursor, nullptr);
      EventRaise lost(kTargetLostNotice, {cockpit, ship});
      RaiseTargetLost(lost, ship ? ship->id : 0);
      kept = lost.Kept(cockpit);
      // A ship the handler freed tracks nothing more: the cockpit is then one without a ship.
      if (!kept || !lost.Kept(ship)) return out;
      ship = cockpit->cockpitRefObject.Get();
      continue;
    }
    // Before the delay ends, the locked target is returned with the mode unchanged.
    if (mode == kTrackOverlayLock && SinceTrackStart(cockpit) >= kTrackDelayMs) {
      kept = CockpitSetTracking(cockpit, kTrackObject, target);
      // A target freed by the lock's handler has left the cockpit's tracking: none this frame.
      if (!kept || cockpit->trackObject.Get() != target) return TrackedTarget{};
      // The handler may have given the cockpit another ship: the standing is taken against the
      // ship the cockpit has now.
      ship = cockpit->cockpitRefObject.Get();
    }
    return {target, ObjIsHostile(target, ship), target->owner == kOwnRace,
            target == cockpit->currentSectorObject.Get()};
  }
  return out;
}
