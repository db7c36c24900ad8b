// Dock ports: counting and finding a type's port entries, the rows of an object's docking-place
// table, the entry a ship group uses, port reservation, the docking proximity codes, approach
// points and the end of finished approaches. Called by the script natives, the ship order
// handlers and the per-frame container pass. Every port number, row index, entry index and mode
// is checked against what the list or table holds before it is used.
#include "universe/dock_ports.h"

#include <cstdlib>
#include <initializer_list>

#include "core/system_block.h"
#include "render/records/instance_records.h"
#include "scene/script_frees.h"
#include "universe/object_placement.h"
#include "universe/type_access.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

namespace {

constexpr int32_t kMinApproachRange = 1332000;
// AtReservedEntry adds this to the ship's radius, so a ship of radius 10000 counts as at an entry
// when it is within 35000 of that entry.
constexpr int32_t kEntryReach = 25000;  // beyond the ship's radius
// ObjReserveDockSlotForShipType substitutes this group when ShipGroupOf gives -1.
// PickEntryForShipGroup substitutes it for any negative group, so an unknown ship uses the entry
// rules of the 5, 6, 7 set.
constexpr int32_t kDefaultGroup = 7;    // what a ship of no known group counts as
// GateProximity compares the distance with radius x this >> 16. A gate of radius 100000 gives a
// passage of about 70000, or about 14000 with the small value.
constexpr int32_t kGatePassage = 45875;       // 0.7 of the radius, 16.16
constexpr int32_t kSmallGatePassage = 9175;   // 0.14 of the radius for gate subtypes 5..8
// These are the commandState values this file tests. Approach is ended by
// ContainerEndShipApproaches, final approach marks the row, dock-in allows code 2, and gate exit
// keeps a gate at its outer code.
constexpr uint16_t kStateApproach = 5;
constexpr uint16_t kStateFinalApproach = 4;
constexpr uint16_t kStateDockIn = 27;
constexpr uint16_t kStateGateExit = 33;

// Null for a missing object and for every class but ship, so one null test covers both cases for
// callers.
ShipExt* ShipOf(const SpaceObject* object) {
  return object && object->objClass == kClassShip ? static_cast<ShipExt*>(object->ext) : nullptr;
}

// Docks and factories keep the table in DockExt and ships in ShipExt. Any other class, or an
// object without ext, gives null, so every row lookup on it fails.
DockSlotTable* SlotTableOf(const SpaceObject* object) {
  if (!object || !object->ext) return nullptr;
  switch (object->objClass) {
    case kClassDock:
    case kClassFactory: return static_cast<const DockExt*>(object->ext)->dockSlots;
    case kClassShip: return static_cast<const ShipExt*>(object->ext)->dockSlots;
    default: return nullptr;
  }
}

// This is the group column of the ship type table. It is -1 when the subtype has no row, and the
// pickers and the reservation then fall back to kDefaultGroup.
int32_t ShipGroupOf(int32_t shipSubtype) {
  const ObjectTypeRecord* row = TypeRow(kClassShip, shipSubtype);
  return row ? row->group : -1;
}

// Clamps the stored count to 0..kDockPortEntryCapacity so no index can pass the entries array. For
// example, an entryCount of 6 reads as 4 and a negative count reads as 0.
int32_t EntryCount(const DockSlotRow* record) {
  if (!record || record->entryCount <= 0) return 0;
  return record->entryCount < kDockPortEntryCapacity ? record->entryCount : kDockPortEntryCapacity;
}

InstanceRecord* Entry(const DockSlotRow* record, int32_t i) { return DockRowEntry(record, i); }

bool IsOneOf(int32_t value, std::initializer_list<int32_t> set) {
  for (int32_t v : set) {
    if (v == value) return true;
  }
  return false;
}

// a + d x length, d a 16.16 unit vector.
FixedVector Along(const FixedVector& a, const FixedVector& d, int64_t length) {
  // Each product is rounded to nearest by adding 32768 before the shift. With d.x = 0x8000 (one
  // half) and length 3, the x step is (98304 + 32768) >> 16 = 2. Each sum is computed in 64 bits
  // and then saturated.
  return {SaturateToInt32(a.x + ((d.x * length + 32768) >> 16)), SaturateToInt32(a.y + ((d.y * length + 32768) >> 16)),
          SaturateToInt32(a.z + ((d.z * length + 32768) >> 16)), 0};
}

// Whether the ship reached the entry node of its reserved place (code 2).
bool AtReservedEntry(SpaceObject* ship, SpaceObject* container, const ShipExt* ext) {
  // The reserved place is the row numbered by ext->dockSlot. A missing row means the ship is not
  // yet at code 2.
  const DockSlotRow* row = ObjGetDockSlotRow(container, ext->dockSlot);
  if (!row) return false;
  FixedVector at;
  ObjGetWorldPosition(ship, -1, &at);
  const int64_t reach = int64_t{ship->radius} + kEntryReach;
  auto near = [&](const InstanceRecord* entry) { return entry && GetDistance(&at, &entry->world) <= reach; };
  // At a hangar any entry serves, so reaching any live entry counts. Elsewhere only the entry
  // PickEntryForShipType would choose for this subtype counts.
  if (row->port && (row->port->flags & kDockPortHangar)) {
    for (int32_t i = 0; i < EntryCount(row); ++i) {
      if (near(DockRowEntry(row, i))) return true;
    }
    return false;
  }
  return near(PickEntryForShipType(row, ship->subtype, -1));
}

int32_t GateProximity(SpaceObject* ship, SpaceObject* gate, int32_t distance) {
  const int64_t r = gate->radius;
  // The outer code is 1 within two gate radii and 0 beyond.
  const int32_t outer = distance < 2 * r ? 1 : 0;
  // A ship with neither of these flag tests set only ever gets the outer code, 0 or 1.
  if (!(ship->flags & kObjFlagBit1) && !ObjTestFlag18Not19(ship)) return outer;
  const ShipExt* ext = ShipOf(ship);
  // In the gate-exit state, or at or beyond one radius, the ship gets the outer code. That is 0
  // only when the distance is at least twice the radius.
  if ((ext && ext->commandState == kStateGateExit) || distance >= r) return outer;
  const int32_t passage = gate->subtype >= 5 && gate->subtype <= 8 ? kSmallGatePassage : kGatePassage;
  const FixedMatrix* frame = GetObjectRotationMatrix(gate);
  // The passage test also needs the gate's rotation matrix. Without the matrix the result falls
  // through to 1.
  if (distance < (r * passage) >> 16 && frame) {
    FixedVector at, centre;
    ObjGetWorldPosition(ship, -1, &at);
    ObjGetWorldPosition(gate, -1, &centre);
    // Projects the ship's offset from the gate centre onto the gate's third matrix row and scales
    // back from 16.16. A positive value puts the ship on that axis's forward side.
    const int64_t along = (static_cast<int64_t>(at.x - centre.x) * frame->m[2][0] +
                           static_cast<int64_t>(at.y - centre.y) * frame->m[2][1] +
                           static_cast<int64_t>(at.z - centre.z) * frame->m[2][2]) >> 16;
    // The passage is deeper for a larger gate and a faster ship.
    const int64_t margin = r / 16 + std::llabs(int64_t{ship->speed}) / 8;
    // For example, a gate of radius 160000 and a ship of radius 8000 at speed 800 give a margin of
    // 10000 + 100. The ship then counts as inside while 0 < along <= 6000 + 10100.
    if (along > 0 && along <= int64_t{ship->radius} * 3 / 4 + margin) return 3;
  }
  // The ship is inside the gate radius but outside the passage or behind its plane, so it stays in
  // the approach.
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Ports and rows.

InstanceRecord* DockRowEntry(const DockSlotRow* row, int32_t i) {
  if (!row || i < 0 || i >= EntryCount(row)) return nullptr;
  InstanceRecord* entry = row->entries[i].Get();
  // A node queued for freeing reads as no entry, like an empty handle.
  return entry && !InstIsFreeQueued(entry) ? entry : nullptr;
}

int32_t DockPortCount(const DockSlotList* list) {
  if (!list) return 0;
  int32_t count = 0;
  // The list helpers take non-const pointers, hence the casts. The list itself is only walked,
  // never changed.
  for (const ListNode* n = ListFirst(const_cast<ListHead*>(&list->slots)); n; n = ListNext(const_cast<ListNode*>(n))) {
    ++count;
  }
  return count;
}

const DockPortType* DockPortOfList(const DockSlotList* list, int32_t port) {
  if (!list || port < 0) return nullptr;
  int32_t i = 0;
  // A port's number is its position in the list, so this is a linear walk. Numbers past the end
  // give null.
  for (ListNode* n = ListFirst(const_cast<ListHead*>(&list->slots)); n; n = ListNext(n), ++i) {
    if (i == port) return ListRecord<DockPortType>(n);
  }
  return nullptr;
}

DockSlotRow* ObjGetDockSlotRow(SpaceObject* object, int32_t n) {
  DockSlotTable* table = SlotTableOf(object);
  // Rows from count up to capacity are allocated but not in use, so they are refused like negative
  // indices.
  if (!table || !table->rows || n < 0 || n >= table->count) return nullptr;
  return &table->rows[n];
}

// ---------------------------------------------------------------------------------------------
// Entries and reservations.

InstanceRecord* PickEntryForShipGroup(const DockSlotRow* record, int32_t group, int32_t port) {
  const int32_t count = EntryCount(record);
  if (count == 0) return nullptr;
  // At a hangar a port number picks an entry modulo the count. With 3 entries, port 5 gives entry
  // 2, which may be null if that node was freed.
  if (port >= 0 && record->port && (record->port->flags & kDockPortHangar)) return DockRowEntry(record, port % count);
  if (group < 0) group = kDefaultGroup;
  // Freighters and transports use the second entry, fighters the first.
  if (IsOneOf(group, {1, 9, 10, 12}) && Entry(record, 1)) return Entry(record, 1);
  // kDefaultGroup belongs to this set, so an unknown ship tries entry 0, then entry 1.
  if (IsOneOf(group, {5, 6, 7})) {
    if (Entry(record, 0)) return Entry(record, 0);
    if (Entry(record, 1)) return Entry(record, 1);
  }
  // Any group not served above tries entry 2, then the first live entry. For example, group 3 at a
  // row holding only entries 0 and 1 gets entry 0 from the loop.
  if (Entry(record, 2)) return Entry(record, 2);
  for (int32_t i = 0; i < count; ++i) {
    if (InstanceRecord* entry = DockRowEntry(record, i)) return entry;
  }
  return nullptr;
}

InstanceRecord* PickEntryForShipType(const DockSlotRow* record, int32_t shipSubtype, int32_t port) {
  return PickEntryForShipGroup(record, ShipGroupOf(shipSubtype), port);
}

// Port -1 keeps the hangar numbering out, so the group rules choose the entry.
InstanceRecord* ObjPickEntryForGroup(SpaceObject* container, int32_t slot, int32_t group) {
  return PickEntryForShipGroup(ObjGetDockSlotRow(container, slot), group, -1);
}

InstanceRecord* ObjPickEntryForShipType(SpaceObject* container, int32_t slot, int32_t shipSubtype) {
  return PickEntryForShipType(ObjGetDockSlotRow(container, slot), shipSubtype, -1);
}

// `port` is a row index of the container's table, as in ObjGetDockSlotRow.
void ObjReserveDockSlot(int32_t port, SpaceObject* container, int32_t group, int32_t mode) {
  DockSlotRow* row = ObjGetDockSlotRow(container, port);
  // A missing row or a mode outside 0..3 changes nothing, not even the reserved group.
  if (!row || mode < 0 || mode >= kDockReserveModeCount) return;
  row->reservedGroup = group;
  // Without the system block the reservation time is stamped 0.
  row->reservedAt = gSystem ? gSystem->gameTime : 0;
  if (row->port) {
    // The chosen range is copied to the row and then to every live entry, so all of a place's
    // nodes share it. Freed entries are skipped.
    row->rangeStart = row->port->ranges[mode].start;
    row->rangeEnd = row->port->ranges[mode].end;
    for (int32_t i = 0; i < EntryCount(row); ++i) {
      InstanceRecord* entry = DockRowEntry(row, i);
      if (!entry) continue;
      entry->rangeStart = row->rangeStart;
      entry->rangeEnd = row->rangeEnd;
    }
  }
  // For example, mode 3 opens the place with range 3, and mode 2 closes it with range 2.
  if (mode & 1) row->flags |= kDockRowOpening;
  else row->flags &= ~kDockRowOpening;
}

void ObjReserveDockSlotForShipType(int32_t port, SpaceObject* container, int32_t shipSubtype, int32_t mode) {
  const int32_t group = ShipGroupOf(shipSubtype);
  // Unlike PickEntryForShipType, an unknown subtype is stored as kDefaultGroup rather than -1.
  ObjReserveDockSlot(port, container, group < 0 ? kDefaultGroup : group, mode);
}

// ---------------------------------------------------------------------------------------------
// Proximity and approaches.

int32_t ObjDockingProximity(SpaceObject* ship, SpaceObject* container, int32_t distance) {
  // Missing objects, non-containers and ships for which ShipHasGroupCode holds are all out of
  // range.
  if (!ship || !container || !(container->flags & kObjFlagContainer) || ShipHasGroupCode(ship)) return 0;
  // Gates use their own rule, which is the only source of code 3.
  if (container->objClass == kClassGate) return GateProximity(ship, container, distance);
  const bool wide = (ship->flags & kObjFlagBit1) || ObjTestFlag18Not19(ship);
  // For example, a container of radius 400000 gives a range of 2000000 for a wide ship. For other
  // ships it gives 800000, which is raised to 1332000.
  int64_t range = int64_t{container->radius} * (wide ? 5 : 2);
  if (range < kMinApproachRange) range = kMinApproachRange;
  if (distance > range) return 0;
  ShipExt* ext = ShipOf(ship);
  // A ship not ordered toward this container, or an object that is not a ship, stays at 1 however
  // close it is.
  if (!ext || ext->commandObject.Get() != container) return 1;
  if (ext->commandState == kStateDockIn && AtReservedEntry(ship, container, ext)) return 2;
  if ((ship->flags & kObjFlagBit1) && ext->commandState == kStateFinalApproach) {
    // In the final approach the row is marked approached for the light pass, and the code stays 1.
    if (DockSlotRow* row = ObjGetDockSlotRow(container, ext->dockSlot)) row->flags |= kDockRowApproached;
  }
  return 1;
}

bool ComputeDockApproach(const SpaceObject* container, const InstanceRecord* entry, const SpaceObject* ship,
                         DockApproach* out) {
  if (!container || !entry || !out) return false;
  FixedVector direction = {entry->worldMatrix.m[2][0], entry->worldMatrix.m[2][1], entry->worldMatrix.m[2][2], 0};
  NormalizeVector(&direction);
  // A port matrix whose forward axis normalizes to zero gives no direction, so there is no
  // approach.
  if (direction.x == 0 && direction.y == 0 && direction.z == 0) return false;
  FixedVector centre;
  ObjGetWorldPosition(container, -1, &centre);
  // Straight out along the port's forward axis, far enough that even a port deep inside the body
  // leaves the point clear of the container's radius by the ship's size and a margin.
  const int64_t distance = int64_t{GetDistance(&entry->world, &centre)} + container->radius + (ship ? ship->radius : 0) +
                           kDockApproachMargin;
  out->direction = direction;
  // For example, an entry 30000 from the centre of a container of radius 200000 with a ship of
  // radius 10000 gives 30000 + 200000 + 10000 + 50000 = 290000. The point lies that far from the
  // entry along its axis.
  out->distance = SaturateToInt32(distance);
  out->point = Along(entry->world, direction, distance);
  return true;
}

bool DockSlotApproach(int32_t port, SpaceObject* container, SpaceObject* ship, int32_t entry, FixedVector* out,
                      int32_t flag, int32_t distance) {
  const DockSlotRow* row = ObjGetDockSlotRow(container, port);
  // Without a ship the subtype is -1, so the default group chooses. `entry` is passed as the
  // hangar port number.
  const InstanceRecord* node = row ? PickEntryForShipType(row, ship ? ship->subtype : -1, entry) : nullptr;
  DockApproach approach;
  if (!node || !ComputeDockApproach(container, node, ship, &approach)) return false;
  // With `flag` set, the direction is kept and the point is placed `distance` from the entry
  // instead.
  if (out) *out = flag ? Along(node->world, approach.direction, distance) : approach.point;
  return true;
}

void ContainerEndShipApproaches(SpaceObject* container) {
  // Containers outside a sector end no approaches.
  if (!ObjIsInSector(container)) return;
  const int64_t arrived = container->radius / 2;
  // Walks every child of the container's parent, which holds the container and the ships around
  // it.
  for (SpaceObject* o = ObjectListFirst(ObjectChildren(container->parent)); o; o = ObjectListNext(o)) {
    ShipExt* ext = ShipOf(o);
    // Only ships approaching this very container with a live instance are tested.
    if (!ext || ext->commandState != kStateApproach || ext->commandObject.Get() != container || !o->instance) continue;
    // For example, a container of radius 300000 ends an approach whose instance is within 150000
    // of the command point.
    if (GetDistance(&o->instance.Get()->position, &ext->commandPoint) >= arrived) continue;
    // State 0 no longer matches kStateApproach, so a later pass skips the ship.
    ext->commandState = 0;
    ReleaseModuleHandle(o, 1);
  }
}
