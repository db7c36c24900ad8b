// The HUD's per-frame script queries and the scanner pass: the current sector object, the mission
// offers of the cockpit's sector, and the list of objects the scanner keeps, sorted by distance.
// Called by the cockpit frame step; the radar and the displays read the lists. It never frees an
// object and keeps no pointer beyond the frame.
#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "core/memory.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/cockpit/cockpit_views.h"
#include "frontend/hud/gui_master.h"
#include "frontend/hud/hud_step.h"
#include "render/records/instance_records.h"
#include "scene/script_frees.h"
#include "script/containers.h"
#include "script/engine.h"
#include "script/event_raise.h"
#include "script/script_calls.h"
#include "script/value.h"
#include "universe/dock_ports.h"
#include "universe/object_classes.h"
#include "universe/type_access.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

namespace {

constexpr int32_t kCurrentObjectScript = 311;
constexpr int32_t kResultInt = 1;
constexpr int32_t kResultArray = 3;
constexpr int kMaxFields = 50;
constexpr int32_t kScannerLimitGlobal = 12;
constexpr uint32_t kScannerSkipFlags = 0x11;
constexpr uint32_t kScannerSkipFlags2 = 1u << 29;
constexpr uint32_t kKnownFlag = 0x8;
constexpr uint32_t kScannerExemptFlag2 = 0x10;
constexpr uint32_t kShortRangeFlag2 = 0x4000;
constexpr int64_t kShortRange = 250000;
constexpr uint16_t kPlayerRace = 10;
constexpr uint32_t kDockCommand = 27;

// The HUD's raise sites: each asks or tells the scripts once per cockpit, object or frame.
constexpr RaiseSite kCurrentObjectQuery{"hud step: GetCurrentObjectIDInSector",
                                        "the cockpit kept; nothing taken before the raise is used after it"};
constexpr RaiseSite kMissionOfferQuery{
    "hud step: GetMissionOfferArray",
    "the cockpit, carrier and sector kept, the carrier still the cockpit's and in that sector"};
constexpr RaiseSite kScannerRangeQuery{
    "hud scanner: GetScannerRange",
    "the cockpit, carrier and sector kept, the carrier still the cockpit's and in that sector; the eye taken after"};
constexpr RaiseSite kDockPortQuery{
    "hud scanner: __requestDockPort",
    "as the range's; the dock kept and still in the sector (watched), its instance and distance read again, the "
    "tracked and current objects too; the player read again, its port taken only while it is still the player "
    "the port was asked for; the walk's place is its cursor"};
constexpr RaiseSite kSetKnownNotice{
    "hud scanner: SetKnown",
    "as the range's; the object kept and still in the sector (watched), the tracked and current objects read again; "
    "the walk's place is its cursor"};

bool QueryReal(EventRaise& raise, int32_t objectId, const char* name, int32_t kind, int32_t argCount,
               const int32_t* a, ScriptValue* answer) {
  if (!gGuiMaster || !gScriptEngine || !ScriptMethodExists(gScriptEngine, objectId, name)) return false;
  ReleaseValue(&gGuiMaster->moduleResult);
  const uint32_t raised = raise.RaiseCount();
  if (argCount == 4) raise.Call(gCockpitModule, 0, objectId, name, kind, {a[0], a[1], a[2], a[3]});
  else if (argCount == 1) raise.Call(gCockpitModule, 0, objectId, name, kind, {a[0]});
  else raise.Call(gCockpitModule, 0, objectId, name, kind);
  // A query refused for a gone record has no answer.
  if (raise.RaiseCount() == raised) return false;
  MoveValue(answer, &gGuiMaster->moduleResult);
  return true;
}

void SetKnownReal(EventRaise& raise, int32_t objectId) { raise.Call(0, 0, objectId, "SetKnown", kResultInt, {1}); }

int32_t QueryInt(EventRaise& raise, int32_t objectId, const char* name, int32_t argCount = 0,
                 const int32_t* args = nullptr, int32_t fallback = 0) {
  ScriptValue v{};
  if (!HudQuery(raise, objectId, name, kResultInt, argCount, args, &v)) return fallback;
  const int32_t answer = v.type == kValueInt ? v.i : fallback;
  ReleaseValue(&v);
  return answer;
}

// Appends one element to a growable per-frame list.
template <typename T>
void Append(CockpitArray* array, const T& item) {
  auto* begin = static_cast<T*>(array->begin);
  auto* end = static_cast<T*>(array->end);
  auto* cap = static_cast<T*>(array->capacity);
  if (end == cap) {
    const size_t used = static_cast<size_t>(end - begin);
    const size_t grown = used ? used * 2 : 16;
    begin = static_cast<T*>(MemRealloc(begin, used * sizeof(T), grown * sizeof(T), kMemUncounted));
    end = begin + used;
    cap = begin + grown;
    array->begin = begin;
    array->capacity = cap;
  }
  *end++ = item;
  array->end = end;
}

void Empty(CockpitArray* array) { array->end = array->begin; }

template <typename T>
T* Items(const CockpitArray* array, int32_t* count) {
  auto* begin = static_cast<T*>(array->begin);
  *count = begin ? static_cast<int32_t>(static_cast<T*>(array->end) - begin) : 0;
  return begin;
}

// The sector that holds the object, one level further up for a dock or factory parent.
SpaceObject* HoldingSector(const SpaceObject* o) {
  SpaceObject* parent = o ? o->parent : nullptr;
  if (parent && (parent->objClass == kClassDock || parent->objClass == kClassFactory)) parent = parent->parent;
  return parent && parent->objClass == kClassSector ? parent : nullptr;
}

int64_t MaxNorm(const FixedVector& a, const FixedVector& b) {
  return std::max({std::llabs(int64_t{a.x} - b.x), std::llabs(int64_t{a.y} - b.y), std::llabs(int64_t{a.z} - b.z)});
}

struct Field {
  FixedVector at;
  int32_t radius;
};

// The docking port the player would take at a dock or factory, or -1. `ship` is the cockpit's carrier.
int32_t DockPortFor(EventRaise& raise, const SpaceObject* ship, SpaceObject* o) {
  if (ship->objClass == kClassShip && ship->ext) {
    const auto* ext = static_cast<const ShipExt*>(ship->ext);
    if (ext->commandWord == kDockCommand && ext->commandObject.Get() == o) return ext->dockSlot;
  }
  SpaceObject* player = GetPlayerObject();
  if (!player || !o->scriptId) return -1;
  const ObjectTypeRecord* row = TypeRow(player->objClass, player->subtype);
  const int32_t args[4] = {static_cast<int32_t>(player->scriptId), row ? row->group : 0, 1, 0};
  return QueryInt(raise, static_cast<int32_t>(o->scriptId), "__requestDockPort", 4, args, -1);
}

}  // namespace

bool HudQuery(EventRaise& raise, int32_t objectId, const char* name, int32_t kind, int32_t argCount,
              const int32_t* args, ScriptValue* answer) {
  if (!gHudOutputs.query) return QueryReal(raise, objectId, name, kind, argCount, args, answer);
  bool answered = false;
  raise.Raise([&] { answered = gHudOutputs.query(objectId, name, kind, argCount, args, answer); });
  return answered;
}

void HudSetKnown(EventRaise& raise, int32_t objectId) {
  if (gHudOutputs.setKnown) raise.Raise([&] { gHudOutputs.setKnown(objectId); });
  else SetKnownReal(raise, objectId);
}

ScannerEntry* ScannerEntries(const CockpitRecord* c, int32_t* count) {
  return Items<ScannerEntry>(&c->scannerObjects, count);
}
MissionOffer* MissionOffers(const CockpitRecord* c, int32_t* count) {
  return Items<MissionOffer>(&c->missionOffers, count);
}

namespace {

// Drops every element that names the object, keeping the order of the rest.
template <typename T>
void RemoveListed(CockpitArray* array, const SpaceObject* object) {
  int32_t count = 0;
  T* items = Items<T>(array, &count);
  if (!items) return;
  array->end = std::remove_if(items, items + count, [object](const T& item) { return item.object.Is(object); });
}

}  // namespace

void CockpitForgetListedObject(CockpitRecord* c, const SpaceObject* object) {
  RemoveListed<ScannerEntry>(&c->scannerObjects, object);
  RemoveListed<MissionOffer>(&c->missionOffers, object);
}

bool CockpitQueryCurrentObject(CockpitRecord* c) {
  c->currentSectorObject.Clear();
  EventRaise raise(kCurrentObjectQuery, {c});
  const int32_t id = QueryInt(raise, kCurrentObjectScript, "GetCurrentObjectIDInSector");
  if (!raise.Kept(c)) return false;
  if (id != 0) c->currentSectorObject = FindObjectByIdGlobal(static_cast<uint32_t>(id));
  return true;
}

bool CockpitQueryMissionOffers(CockpitRecord* c) {
  Empty(&c->missionOffers);
  SpaceObject* carrier = c->cockpitRefObject.Get();
  SpaceObject* sector = HoldingSector(carrier);
  if (!sector || !sector->scriptId) return true;
  ScriptValue answer{};
  EventRaise raise(kMissionOfferQuery, {c, carrier, sector});
  const bool answered =
      HudQuery(raise, static_cast<int32_t>(sector->scriptId), "GetMissionOfferArray", kResultArray, 0, nullptr, &answer);
  // Offers the cockpit's carrier or its sector no longer stands among are none, as had the handler
  // freed them before the query: the carrier freed, another given to the cockpit, or the carrier
  // moved out of the sector whose offers these are.
  const bool sameSector =
      raise.AllKept() && c->cockpitRefObject.Get() == carrier && HoldingSector(carrier) == sector;
  if (answered && sameSector && answer.type == kValueArray && answer.array) {
    // Pairs of (object id, value); an odd last element has no partner and is left out.
    for (int32_t k = 0; 2 * k + 1 < answer.array->size; ++k) {
      const ScriptValue* id = ArrayElementPtr(&answer, 2 * k);
      const ScriptValue* value = ArrayElementPtr(&answer, 2 * k + 1);
      if (!id || !value || id->type != kValueInt) continue;
      SpaceObject* o = FindObjectByIdGlobal(static_cast<uint32_t>(id->i));
      if (o) Append(&c->missionOffers, MissionOffer{RecordRef<SpaceObject>(o), static_cast<uint16_t>(value->i)});
    }
  }
  ReleaseValue(&answer);
  return raise.Kept(c);
}

namespace {

// What a scan stands on: the cockpit, its carrier and the sector that holds the carrier, whose
// objects the pass walks. Every scanner event names all three.
struct ScanPlace {
  CockpitRecord* c;
  SpaceObject* carrier;
  SpaceObject* sector;
};

// After a scanner event: whether the pass goes on. A cockpit its handler freed is stepped no
// further (*cockpitKept is false). A carrier or sector it freed, a cockpit it gave another carrier,
// or a carrier it moved into another sector (or the dock it lies in) leaves nothing to scan from
// here: the pass ends as for a cockpit without a carrier, with an empty list and range 0, and the
// next frame scans where the carrier is then.
bool ScanGoesOn(const EventRaise& raise, const ScanPlace& at, bool* cockpitKept) {
  CockpitRecord* c = at.c;
  *cockpitKept = raise.Kept(c);
  if (!*cockpitKept) return false;
  if (raise.Kept(at.carrier) && raise.Kept(at.sector) && c->cockpitRefObject.Get() == at.carrier &&
      HoldingSector(at.carrier) == at.sector)
    return true;
  Empty(&c->scannerObjects);
  c->scannerRange = 0;
  return false;
}

}  // namespace

bool CockpitScannerPass(CockpitRecord* c) {
  Empty(&c->scannerObjects);
  c->scannerRange = 0;
  c->scannerCarrierId = 0;
  if (c->monitorNumber != 0 && !(gGuiMaster && gGuiMaster->drawRadar && c->radarBodyOn)) return true;
  SpaceObject* carrier = c->cockpitRefObject.Get();
  c->scannerCarrierId = carrier ? carrier->id : 0;
  SpaceObject* sector = HoldingSector(carrier);
  ListHead* objects = sector ? ObjectChildren(sector) : nullptr;
  if (!objects) return true;
  const ScanPlace at{c, carrier, sector};
  bool cockpitKept = true;
  if (carrier->scriptId) {
    EventRaise raise(kScannerRangeQuery, {c, carrier, sector});
    const int32_t range = QueryInt(raise, static_cast<int32_t>(carrier->scriptId), "GetScannerRange");
    if (!ScanGoesOn(raise, at, &cockpitKept)) return cockpitKept;
    c->scannerRange = range;
  }
  const int64_t range = c->scannerRange;
  // Taken after the range's script, which may have moved the carrier.
  FixedVector eye;
  CockpitViewPoint(c, &eye);

  Field fields[kMaxFields];
  int fieldCount = 0;
  bool insideField = false;
  for (ListNode* node = ListFirst(objects); node && fieldCount < kMaxFields; node = ListNext(node)) {
    auto* o = reinterpret_cast<SpaceObject*>(node);
    if (o->objClass != kClass21 || !o->ext) continue;
    const InstanceRecord* inst = o->instance.Get();
    if (!inst) continue;
    const auto* nebula = static_cast<const Class21Ext*>(o->ext);
    const auto r = static_cast<int32_t>(nebula->words[0]);
    if (r < 1 || static_cast<int32_t>(nebula->words[1]) < 1) continue;
    const int64_t d = MaxNorm(inst->position, eye);
    if (d < r) insideField = true;
    if (d < range + r) fields[fieldCount++] = Field{inst->position, r};
  }
  const int64_t limit = GlobalsGet(kScannerLimitGlobal, 0);
  auto inListedField = [&](const FixedVector& at) {
    for (int i = 0; i < fieldCount; ++i) {
      if (RoundedDistance(&fields[i].at, &at) < fields[i].radius) return true;
    }
    return false;
  };

  // "__requestDockPort" and "SetKnown" below run scripts, which may free the cockpit, the carrier,
  // the object asked about, the target or the current object: each raise answers for the first
  // three, and the cockpit's references are read again after it.
  const SpaceObject* tracked = c->trackObject.Get();
  const SpaceObject* current = c->currentSectorObject.Get();
  auto readAgain = [&] {
    tracked = c->trackObject.Get();
    current = c->currentSectorObject.Get();
  };
  // Those scripts may also free or move the object the walk stands on, or the next: the cursor
  // keeps the walk in the sector's list.
  ObjectListCursor walk(objects);
  while (SpaceObject* o = walk.Next()) {
    // An object a script freed this frame has left the lists, though its record waits for the
    // frame's end.
    if (o == carrier || (o->flags & (kScannerSkipFlags | kObjFlagRemoving)) || (o->flags2 & kScannerSkipFlags2)) continue;
    InstanceRecord* const inst = o->instance.Get();
    // A model freed this frame is gone, though its record waits too.
    if (!inst || InstIsFreeQueued(inst)) continue;
    int64_t d = RoundedDistance(&eye, &inst->position);
    // The object's own instance, unless the docking port's script below swapped or freed it.
    InstanceRecord* own = inst;
    bool atPort = false;
    if ((o->objClass == kClassDock || o->objClass == kClassFactory) && d < 4 * int64_t{o->radius}) {
      EventRaise raise(kDockPortQuery, {c, carrier, sector});
      // A dock the script moved out of the sector is no longer one of the sector's to list.
      raise.Watch(o, o->parent);
      const SpaceObject* asker = GetPlayerObject();
      const int32_t port = DockPortFor(raise, carrier, o);
      if (!ScanGoesOn(raise, at, &cockpitKept)) return cockpitKept;
      readAgain();
      // The script may have freed the dock or its instance, or killed the dock: either way there
      // is nothing left to show.
      own = o->instance.Get();
      if (!raise.Kept(o) || (o->flags & kObjFlagRemoving) || !own || InstIsFreeQueued(own)) continue;
      // Measured again: the script may have given the dock another instance or moved it.
      d = RoundedDistance(&eye, &own->position);
      // The port is the one answered for the player it was asked for: a handler that made another
      // object the player leaves the dock without a port this frame.
      SpaceObject* player = GetPlayerObject();
      InstanceRecord* entry =
          port >= 0 && player && player == asker ? ObjPickEntryForShipType(o, port, player->subtype) : nullptr;
      if (entry) {
        o->radarAnchor = entry != own && ListFirst(&entry->children)
                             ? reinterpret_cast<InstanceRecord*>(ListFirst(&entry->children))
                             : entry;
        d = RoundedDistance(&eye, &o->radarAnchor.Get()->world);
        atPort = true;
      }
    }
    // Mostly the anchor is the object's own instance: its reference is copied, not looked up.
    if (!atPort) o->radarAnchor = o->instance;
    const bool inField = inListedField(own->position);
    bool keep;
    if (o == tracked || o == current) {
      keep = !((insideField && d > limit) || inField);
      if (!keep) {
        c->trackObject.Clear();
        tracked = nullptr;
      }
    } else if (o->owner == kPlayerRace) {
      keep = true;
    } else if ((o->flags2 & kScannerExemptFlag2) && !(o->flags & kKnownFlag)) {
      keep = true;
    } else {
      keep = !(d > range || ((o->flags2 & kShortRangeFlag2) && d > kShortRange) || (insideField && d > limit) ||
               inField);
    }
    if (!keep) continue;
    if (o->flags & kKnownFlag) {
      if (!o->scriptId) {
        o->flags &= ~kKnownFlag;
      } else {
        EventRaise raise(kSetKnownNotice, {c, carrier, sector});
        raise.Watch(o, o->parent);
        HudSetKnown(raise, static_cast<int32_t>(o->scriptId));
        if (!ScanGoesOn(raise, at, &cockpitKept)) return cockpitKept;
        readAgain();
        // Its script may have freed or killed it, or moved it out of the sector: it has left the
        // sector's list, so it is not listed.
        if (!raise.Kept(o) || (o->flags & kObjFlagRemoving)) continue;
      }
    }
    Append(&c->scannerObjects, ScannerEntry{RecordRef<SpaceObject>(o), static_cast<int32_t>(std::min<int64_t>(d, INT32_MAX))});
  }
  int32_t count = 0;
  ScannerEntry* entries = ScannerEntries(c, &count);
  if (entries) std::sort(entries, entries + count, [](const ScannerEntry& a, const ScannerEntry& b) {
    return a.distance < b.distance;
  });
  return true;
}
