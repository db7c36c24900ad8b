// The type-field accessors: the checked row accessor and the per-class readers, object readers
// and writers and the searches over the type tables. Called by every part of the universe model
// and by the simulation; holds no state, never allocates, and never reads a row without
// `TypeRow`'s bounds check.
#include "universe/type_access.h"

#include <cstdlib>
#include <cstring>

#include "scene/cut_keys.h"
#include "render/records/instance_records.h"
#include "universe/object_references.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

// These tables start zeroed, so each count is 0 and each array null until filled. The readers
// below that use the body lists, dummy, component and ware-list tables check for a null array or a
// zero count first, so a search made before then finds nothing.
GlobalsTable gGlobalsTable = {};
FlightViewTable gFlightViewTable = {};
BodyIdList gBodyIdLists = {};
DummyTable gDummyTable = {};
ComponentTable gComponentTable = {};
MatchTable gMatchTable = {};
WareListTable gWareLists = {};

namespace {

// 1.0 in the 16.16 fixed-point form that Tuned applies tunings in, so a tuning of 0 leaves a value
// unchanged.
constexpr int32_t kFixedOne = 65536;
// A camera's speed and second speed come from this constant instead of a type row, in both
// TypeGetSpeed and ObjGetTunedField72.
constexpr int32_t kCameraSpeed = 1000000;
// The name text given to a sector whose class and subtype find no type row; a sector with a row
// uses the row's own text.
constexpr int32_t kSectorNameTextId = 882;

bool IsClass(int32_t objClass, int32_t a, int32_t b) { return objClass == a || objClass == b; }
// Counts every class numbered from kClassDockWreck through kClassShipWreck as a wreck, so it
// relies on those wreck classes being contiguous.
bool IsWreck(int32_t objClass) { return objClass >= kClassDockWreck && objClass <= kClassShipWreck; }

// The ship part of a ship type row, or null when the subtype is outside the ship table.
const ShipType* ShipRow(int32_t subtype) {
  const ObjectTypeRecord* row = TypeRow(kClassShip, subtype);
  return row ? &row->ship : nullptr;
}

// Reads the row by the object's own class and subtype; null for a null object or a subtype outside
// its table.
const ObjectTypeRecord* ObjectRow(const SpaceObject* object) {
  return object ? TypeRow(object->objClass, object->subtype) : nullptr;
}

// Non-ship objects give null even when their class row exists, so the ship-only readers below
// return 0 for them.
const ShipType* ObjectShipRow(const SpaceObject* object) {
  return object && object->objClass == kClassShip ? ShipRow(object->subtype) : nullptr;
}

// Only ships get a ShipExt here; null for every other class is what keeps speed and turn tunings
// from applying to missiles, bullets and the rest.
ShipExt* ShipExtOf(const SpaceObject* object) {
  return object && object->objClass == kClassShip ? static_cast<ShipExt*>(object->ext) : nullptr;
}

// value x (1 + t) in 16.16, rounded; the product is formed in 64 bits.
int32_t Tuned(int32_t value, int32_t tuning) {
  // Adding 32768 before the shift rounds half up. Example: value 1000 with tuning 6554 gives 1000
  // x 72090 + 32768 = 72122768, shifted to 1100; a tuning of -65536 gives 0, and a product too
  // large for 32 bits is clamped by SaturateToInt32 rather than wrapping.
  return SaturateToInt32((static_cast<int64_t>(value) * (kFixedOne + static_cast<int64_t>(tuning)) + 32768) >> 16);
}

// The axis indexes turnRate with no check, so callers pass only 0, 1 or 2. A non-ship with a row
// gets its untuned rate; an object without a row gets 0.
int32_t TunedTurnRate(const SpaceObject* object, int axis) {
  const ObjectTypeRecord* row = ObjectRow(object);
  if (!row) return 0;
  const ShipExt* ship = ShipExtOf(object);
  return ship ? Tuned(row->turnRate[axis], ship->rotationTuning) : row->turnRate[axis];
}

// The amount word of a ware-like object, or null for a class without one.
uint32_t* QuantityWord(const SpaceObject* object) {
  // Null both for a missing object and for an object whose extension is not set.
  if (!object || !object->ext) return nullptr;
  if (object->objClass >= kClassLaser && object->objClass <= kClassWareLast) {
    return static_cast<uint32_t*>(object->ext);  // every extension of these classes starts with it
  }
  // A camera keeps its amount in its fourth extension word instead of the first.
  if (object->objClass == kClassCamera) return &static_cast<CameraExt*>(object->ext)->words[3];
  return nullptr;
}

// A whole decimal number (digits only); false for anything else.
bool ParseDecimal(const char* text, int64_t* value) {
  // An empty string or a leading sign fails here, before the loop runs.
  if (!text || *text < '0' || *text > '9') return false;
  int64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    // Accumulation stops once the value reaches 2^40, so a long digit string cannot overflow the
    // 64-bit value; the remaining characters are still checked for being digits but are no longer
    // added.
    if (v < (int64_t{1} << 40)) v = v * 10 + (*p - '0');
  }
  *value = v;
  return true;
}

// A positive alternate body id takes the place of the body id in body searches, so a row whose
// altBodyId is set is never found by its plain bodyId.
int32_t TypeBodyForSearch(const ObjectTypeRecord* row) {
  return row->altBodyId > 0 ? row->altBodyId : row->bodyId;
}

// The order in which the lookup searches visit classes; the first match wins, so a ship row
// sharing an id with a factory row is the one returned. Missiles have a lookup id in
// GetTypeLookupId but are not listed, so these searches never return a missile.
constexpr int32_t kLookupClassOrder[] = {kClassShip,     kClassFactory,      kClassDock,
                                         kClassGate,     kClassPlanet,       kClassAsteroid,
                                         kClassDebris,   kClassDockWreck,    kClassFactoryWreck,
                                         kClassShipWreck, kClassSpecial};

// Stops at the first row, in class order then subtype order, whose lookup id equals id and, when
// withQualifier is set, whose qualifier equals qualifier. The outputs are written only on success
// and may be null.
bool FindByLookup(int32_t id, bool withQualifier, int32_t qualifier, int32_t* outClass,
                  int32_t* outSubtype) {
  for (int32_t objClass : kLookupClassOrder) {
    for (int32_t s = 0; s < gObjectTypeTables[objClass].count; ++s) {
      if (GetTypeLookupId(s, objClass) != id) continue;
      if (withQualifier && GetTypeQualifier(objClass, s) != qualifier) continue;
      if (outClass) *outClass = objClass;
      if (outSubtype) *outSubtype = s;
      return true;
    }
  }
  return false;
}

bool FindByBody(int32_t id, bool withQualifier, int32_t qualifier, int32_t* outClass,
                int32_t* outSubtype) {
  // Unlike the lookup search, this walks every class in numeric order, so for a shared body id the
  // lowest class number wins.
  for (int32_t objClass = 0; objClass < kObjectClassCount; ++objClass) {
    for (int32_t s = 0; s < gObjectTypeTables[objClass].count; ++s) {
      if (TypeBodyForSearch(&gObjectTypeTables[objClass].rows[s]) != id) continue;
      if (withQualifier && GetTypeQualifier(objClass, s) != qualifier) continue;
      if (outClass) *outClass = objClass;
      if (outSubtype) *outSubtype = s;
      return true;
    }
  }
  return false;
}

// A list with no array counts as empty whatever its count says.
bool WordListHas(const WordList* list, int32_t value) {
  if (!list->values) return false;
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->values[i] == value) return true;
  }
  return false;
}

// The kind indexes gBodyIdLists.lists without a bound check; IsIdInIdLists checks it before
// calling, and NodeApplyIdListFlags passes fixed kinds.
bool InBodyList(int kind, int32_t body) { return WordListHas(&gBodyIdLists.lists[kind], body); }

// The child after `after` when it lies in the container; the first child when it does not (or
// is null), so a stale or foreign `after` never leads the walk into another list.
SpaceObject* NextChild(SpaceObject* container, SpaceObject* after) {
  // When the container is null or its class has no child list, first is null and every search
  // built on this returns null.
  ListHead* children = container ? ObjectChildren(container) : nullptr;
  SpaceObject* first = children ? ObjectListFirst(children) : nullptr;
  if (!after) return first;
  for (SpaceObject* o = first; o; o = ObjectListNext(o)) {
    // An after found in the list continues from its successor, and the last child gives null,
    // ending the caller's walk. Finding after walks from the front, so each call costs a scan up
    // to that child.
    if (o == after) return ObjectListNext(o);
  }
  return first;
}

// The row of the cut path the instance plays, when the instance names a registered cut and a
// path inside it.
const PathRecord* PlayedCutPath(const InstanceRecord* instance) {
  // A zero handle means no cut and a negative path number no path; both give null without calling
  // GetCutByHandle.
  if (!instance || instance->cutHandle == 0 || instance->pathNumber < 0) return nullptr;
  const CutRecord* cut = GetCutByHandle(instance->cutHandle);
  // The path number must also be below the cut's pathCount, so an instance naming a path past the
  // end of its cut yields null.
  if (!cut || !cut->paths || instance->pathNumber >= cut->pathCount) return nullptr;
  return &cut->paths[instance->pathNumber];
}

// Negative values clamp to 0, and the clamped value is returned even when there is no extension to
// store it in. Example: -5 stores and returns 0, 40 stores and returns 40. The extension is
// written as an AmountExt, so callers pass only wreck and debris objects.
int32_t SetAmount(SpaceObject* object, int32_t value) {
  int32_t amount = value > 0 ? value : 0;
  if (object->ext) static_cast<AmountExt*>(object->ext)->amount = static_cast<uint32_t>(amount);
  return amount;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Type-record readers.

const BackgroundType* SectorBackground(const SpaceObject* sector) {
  // Any non-sector gives null before the cast to SectorObject.
  if (!sector || sector->objClass != kClassSector) return nullptr;
  // The sector's first scene word names its background subtype; TypeRow then rejects a word
  // outside the background table.
  const auto subtype = static_cast<int32_t>(static_cast<const SectorObject*>(sector)->sceneWords[0]);
  const ObjectTypeRecord* row = TypeRow(kClassBackground, subtype);
  return row ? &row->background : nullptr;
}

// Null for every class without a group-name table, the same classes for which GetClassGroupCount
// gives 0.
const DataKeyword* GetClassGroupNames(int32_t objClass) {
  switch (objClass) {
    case kClassDock: return kDockGroupNames;
    case kClassFactory: return kFactoryGroupNames;
    case kClassShip: return kShipGroupNames;
    case kClassLaser: return kLaserGroupNames;
    case kClassMissile: return kMissileGroupNames;
    default: return nullptr;
  }
}

// Nonzero for exactly the five classes GetClassGroupNames covers.
int32_t GetClassGroupCount(int32_t objClass) {
  switch (objClass) {
    case kClassDock: return 6;
    case kClassFactory: return 9;
    case kClassShip: return 16;
    case kClassLaser: return 32;
    case kClassMissile: return 15;
    default: return 0;
  }
}

// Takes subtype before class, the reverse of most readers here. Every class numbered below
// kClassPlanet gives -1.
int32_t GetTypeLookupId(int32_t subtype, int32_t objClass) {
  if (objClass < kClassPlanet) return -1;  // suns have a cut but no lookup id
  const ObjectTypeRecord* row = TypeRow(objClass, subtype);
  if (!row) return -1;
  int32_t id = 0;
  switch (objClass) {
    case kClassPlanet: id = row->planet.cut; break;
    case kClassDock:
    case kClassFactory: id = row->station.cut; break;
    case kClassShip: id = row->ship.cut; break;
    case kClassMissile: id = row->missile.cut; break;
    case kClassAsteroid: id = row->asteroid.cut; break;
    case kClassGate: id = row->gate.cut; break;
    case kClassSpecial: id = row->special.cut; break;
    case kClassDebris:
    case kClassDockWreck:
    case kClassFactoryWreck:
    case kClassShipWreck: id = row->debris.cut; break;
    default: return -1;
  }
  // A cut of 0 is reported as -1, so -1 is the single value meaning no lookup id, whatever the
  // cause.
  return id == 0 ? -1 : id;
}

// Docks and factories share the station part of the row. Every other class has qualifier 0, so a
// qualified search with qualifier 0 can match any of them.
int32_t GetTypeQualifier(int32_t objClass, int32_t subtype) {
  const ObjectTypeRecord* row = TypeRow(objClass, subtype);
  if (!row) return 0;
  if (IsClass(objClass, kClassDock, kClassFactory)) return row->station.qualifier;
  if (objClass == kClassShip) return row->ship.qualifier;
  return 0;
}

// Also subtype first. The icon of stations, lasers and missiles; 0 for other classes.
int32_t GetTypeFieldByClass(int32_t subtype, int32_t objClass) {
  const ObjectTypeRecord* row = TypeRow(objClass, subtype);
  if (!row) return 0;
  switch (objClass) {
    case kClassDock:
    case kClassFactory: return row->station.icon;
    case kClassLaser: return row->laser.icon;
    case kClassMissile: return row->missile.icon;
    default: return 0;
  }
}

// The row holds the dock-slot list by pointer; only stations and ships have one.
DockSlotList* GetTypeDockSlotList(int32_t objClass, int32_t subtype) {
  const ObjectTypeRecord* row = TypeRow(objClass, subtype);
  if (!row) return nullptr;
  if (IsClass(objClass, kClassDock, kClassFactory)) return row->station.dockSlots;
  if (objClass == kClassShip) return row->ship.dockSlots;
  return nullptr;
}

// The flags live on the dock-slot list, so a type without one reads as all bits clear.
uint32_t GetTypeFlagsByClass(int32_t objClass, int32_t subtype) {
  const DockSlotList* list = GetTypeDockSlotList(objClass, subtype);
  return list ? list->flags : 0;
}

bool TypeHasFlagBit(int32_t objClass, int32_t subtype, int32_t n) {
  // Bits outside 0..31 are rejected before shifting, since shifting a 32-bit word by 32 or more is
  // undefined.
  if (n < 0 || n > 31) return false;
  return (GetTypeFlagsByClass(objClass, subtype) >> n) & 1u;
}

// These three read turnRate[0], [1] and [2] of any class's row without ship tuning; the
// ObjGetTunedRotRate forms add it.
int32_t TypeGetField8(int32_t objClass, int32_t subtype) {
  const ObjectTypeRecord* row = TypeRow(objClass, subtype);
  return row ? row->turnRate[0] : 0;
}
int32_t TypeGetField12(int32_t objClass, int32_t subtype) {
  const ObjectTypeRecord* row = TypeRow(objClass, subtype);
  return row ? row->turnRate[1] : 0;
}
int32_t TypeGetField16(int32_t objClass, int32_t subtype) {
  const ObjectTypeRecord* row = TypeRow(objClass, subtype);
  return row ? row->turnRate[2] : 0;
}

// A camera's speed is returned before TypeRow, so a camera needs no type row. Only bullets, ships
// and missiles have a speed; other classes give 0 even with a row.
int32_t TypeGetSpeed(int32_t objClass, int32_t subtype) {
  if (objClass == kClassCamera) return kCameraSpeed;
  const ObjectTypeRecord* row = TypeRow(objClass, subtype);
  if (!row) return 0;
  switch (objClass) {
    case kClassBullet: return row->bullet.speed;
    case kClassShip: return row->ship.speed;
    case kClassMissile: return row->missile.speed;
    default: return 0;
  }
}

// The second speed of ships and missiles; 0 for other classes or a missing row.
int32_t TypeGetField72ShipMissile(int32_t objClass, int32_t subtype) {
  const ObjectTypeRecord* row = TypeRow(objClass, subtype);
  if (!row) return 0;
  if (objClass == kClassShip) return row->ship.speed2;
  if (objClass == kClassMissile) return row->missile.speed2;
  return 0;
}

// 0 for any class other than ship, without reading a row.
int32_t ShipTypeField172(int32_t objClass, int32_t subtype) {
  const ShipType* ship = objClass == kClassShip ? ShipRow(subtype) : nullptr;
  return ship ? ship->shipValue : 0;
}

// Asteroids and debris keep their rock cut in different parts of the row.
int32_t RockTypeGetCutId(int32_t objClass, int32_t subtype) {
  const ObjectTypeRecord* row = TypeRow(objClass, subtype);
  if (!row) return 0;
  if (objClass == kClassAsteroid) return row->asteroid.rockCut;
  if (objClass == kClassDebris) return row->debris.rockCut;
  return 0;
}

// Wrecks read the debris part of their row, the same field as debris.
int32_t DebrisWreckTypeField72(int32_t objClass, int32_t subtype) {
  const ObjectTypeRecord* row = TypeRow(objClass, subtype);
  if (!row || !(objClass == kClassDebris || IsWreck(objClass))) return 0;
  return row->debris.value;
}

// The wreck keeps the subtype of the object it replaces, so this succeeds only when the wreck
// table has a row at that same subtype; the outputs stay untouched on failure.
bool GetWreckClassFor(int32_t objClass, int32_t subtype, int32_t* outClass, int32_t* outSubtype) {
  int32_t wreckClass;
  switch (objClass) {
    case kClassDock: wreckClass = kClassDockWreck; break;
    case kClassFactory: wreckClass = kClassFactoryWreck; break;
    case kClassShip: wreckClass = kClassShipWreck; break;
    default: return false;
  }
  if (!TypeRow(wreckClass, subtype)) return false;
  if (outClass) *outClass = wreckClass;
  if (outSubtype) *outSubtype = subtype;
  return true;
}

// The turret index must be below both the type's turretCount and kShipTurretCapacity, so a count
// larger than the turret array is capped by the array size. On failure this gives 1 while
// ShipTurretSlotCount gives 0.
int32_t ShipTurretFirstSlot(int32_t shipSubtype, int32_t turret) {
  const ShipType* ship = ShipRow(shipSubtype);
  if (!ship || turret < 0 || turret >= ship->turretCount || turret >= kShipTurretCapacity) return 1;
  return ship->turrets[turret].firstSlot;
}

int32_t ShipTurretSlotCount(int32_t shipSubtype, int32_t turret) {
  const ShipType* ship = ShipRow(shipSubtype);
  if (!ship || turret < 0 || turret >= ship->turretCount || turret >= kShipTurretCapacity) return 0;
  return ship->turrets[turret].slotCount;
}

// Gives 0 when the ship subtype has no row but -1 for a component index out of range; on success
// the component's turret number.
int32_t ShipComponentValue(int32_t shipSubtype, int32_t component) {
  const ShipType* ship = ShipRow(shipSubtype);
  if (!ship) return 0;
  if (component < 0 || component >= ship->componentCount || component >= kShipComponentCapacity) return -1;
  return ship->components[component].turret;
}

// Subtype comes before class. The class is range-checked first; TypeRow is called for every class,
// but its row is read only for factories, ships and debris.
int32_t GetTypeMaxHull(int32_t subtype, int32_t objClass) {
  if (objClass < 0 || objClass >= kObjectClassCount) return 0;
  const ObjectTypeRecord* row = TypeRow(objClass, subtype);
  switch (objClass) {
    case kClassBullet: return 1;
    case kClassSun:
    case kClassPlanet: return 10000000;
    case kClassDock: return 1500000;
    case kClassFactory: {
      if (!row) return 1;
      int64_t base;
      switch (row->group) {
        case 0: base = 4000000; break;  // SG_FAC_SHIP
        case 1: base = 1000000; break;  // SG_FAC_TECH
        case 2: base = 450000; break;   // SG_FAC_BIO
        case 3:                         // SG_FAC_FOOD
        case 6: base = 400000; break;   // SG_FAC_STORAGE
        case 5: base = 150000; break;   // SG_FAC_MINE
        case 7: base = 500000; break;   // SG_FAC_COMPLEX
        default: base = 200000; break;
      }
      // The factory hull is the group's base scaled by the 16.16 hullFactor, rounded. Example:
      // group 5, base 150000, with hullFactor 131072 gives (19660800000 + 32768) >> 16 = 300000; a
      // factor of 0 gives 0, raised to 1.
      int64_t hull = (base * row->station.hullFactor + 32768) >> 16;
      return hull < 1 ? 1 : SaturateToInt32(hull);
    }
    // A ship row with a maxHull below 1, or no row at all, gives 1, so a ship's maximum is never
    // 0.
    case kClassShip: return row && row->ship.maxHull >= 1 ? row->ship.maxHull : 1;
    case kClassLaser:
    case kClassShield:
    // These share gMaxHullContainer with the ware classes in the default branch.
    case kClassSpecial: return gMaxHullContainer;
    case kClassMissile:
      // These subtype numbers are compared directly; every other missile subtype has 45.
      if (subtype == 16 || subtype == 18) return 25000;
      if (subtype == 35) return gMaxHullBoardingPod;
      return 45;
    case kClassAsteroid:
    case kClassGate:
    case kClassDockWreck:
    case kClassFactoryWreck:
    case kClassShipWreck: return 500000;
    // Debris hull is its value times 100, saturated; debris without a row gives 0, unlike
    // factories and ships, which give 1.
    case kClassDebris: return row ? SaturateToInt32(static_cast<int64_t>(row->debris.value) * 100) : 0;
    default:
      if (objClass >= kClassWareFirst && objClass <= kClassWareLast) return gMaxHullContainer;
      return 0;
  }
}

// Tiers 2 through 9 map in order onto the table, so tier 2 gives 1300 and tier 9 gives 1; any
// other tier gives 0.
int32_t GetTierWeight(int32_t tier) {
  static constexpr int32_t kWeights[] = {1300, 780, 260, 60, 30, 10, 3, 1};
  return tier >= 2 && tier <= 9 ? kWeights[tier - 2] : 0;
}

// ---------------------------------------------------------------------------------------------
// Object readers.

int32_t GetShipTurretCount(const SpaceObject* object) {
  const ShipType* ship = ObjectShipRow(object);
  return ship ? ship->turretCount : 0;
}

int32_t ShipGetComponentCount(const SpaceObject* object) {
  const ShipType* ship = ObjectShipRow(object);
  return ship ? ship->componentCount : 0;
}

// A body object stores its body id in its subtype, so no type row is read for it.
int32_t ObjGetTypeBodyId(const SpaceObject* object) {
  if (!object) return 0;
  if (object->objClass == kClassBodyObject) return object->subtype;
  const ObjectTypeRecord* row = ObjectRow(object);
  return row ? row->bodyId : 0;
}

// A type row's own name text takes precedence, even for a sector.
int32_t ObjGetTypeNameTextId(const SpaceObject* object) {
  if (!object) return 0;
  const ObjectTypeRecord* row = ObjectRow(object);
  if (row) return row->nameTextId;
  return object->objClass == kClassSector ? kSectorNameTextId : 0;
}

// A ship's rotation lives in its ShipExt, so a ship without an extension gives null even when it
// has an instance; every other class reads its instance matrix.
const FixedMatrix* GetObjectRotationMatrix(const SpaceObject* object) {
  if (!object) return nullptr;
  if (object->objClass == kClassShip) {
    return object->ext ? &static_cast<const ShipExt*>(object->ext)->rotation : nullptr;
  }
  return object->instance ? &object->instance.Get()->matrix : nullptr;
}

int32_t ShipTypeGetMaxWeaponEnergy(const SpaceObject* object) {
  const ShipType* ship = ObjectShipRow(object);
  return ship ? ship->maxWeaponEnergy : 0;
}

// Missiles give their damage as maximum energy and ships their maximum weapon energy; ObjGetEnergy
// reports this maximum as the current energy of bullets and missiles.
int32_t ObjGetMaxEnergy(const SpaceObject* object) {
  const ObjectTypeRecord* row = ObjectRow(object);
  if (!row) return 0;
  switch (object->objClass) {
    case kClassBullet: return row->bullet.energy;
    case kClassMissile: return row->missile.damage;
    case kClassShip: return row->ship.maxWeaponEnergy;
    default: return 0;
  }
}

// Weapon energy is stored in thousandths; integer division drops the remainder, so a stored 12999
// reads as 12.
int32_t ShipGetWeaponEnergy(const SpaceObject* object) {
  const ShipExt* ship = ShipExtOf(object);
  return ship ? ship->weaponEnergy / 1000 : 0;
}

int32_t ObjGetEnergy(const SpaceObject* object) {
  if (!object) return 0;
  if (object->objClass == kClassShip) return ShipGetWeaponEnergy(object);
  if (object->objClass == kClassBullet || object->objClass == kClassMissile) return ObjGetMaxEnergy(object);
  return 0;
}

int32_t ObjGetTunedRotRate0(const SpaceObject* object) { return TunedTurnRate(object, 0); }
int32_t ObjGetTunedRotRate1(const SpaceObject* object) { return TunedTurnRate(object, 1); }
int32_t ObjGetTunedRotRate2(const SpaceObject* object) { return TunedTurnRate(object, 2); }

// Same results as the three ObjGetTunedRotRate calls, but the row and extension are looked up
// once; every entry is written, 0 when there is no row.
void ObjGetTunedRotRates(const SpaceObject* object, int32_t rates[3]) {
  const ObjectTypeRecord* row = ObjectRow(object);
  const ShipExt* ship = row ? ShipExtOf(object) : nullptr;
  for (int axis = 0; axis < 3; ++axis)
    rates[axis] = !row ? 0 : ship ? Tuned(row->turnRate[axis], ship->rotationTuning) : row->turnRate[axis];
}

// A null object gives 0 before its class is read. The speed comes from TypeGetSpeed, so a camera
// has kCameraSpeed and non-ships pass through untuned.
int32_t ObjGetTunedSpeed(const SpaceObject* object) {
  if (!object) return 0;
  return ObjTuneSpeed(object, TypeGetSpeed(object->objClass, object->subtype));
}

// Applies the ship's speedTuning to any speed the caller gives; for any other class, or null, the
// speed comes back unchanged.
int32_t ObjTuneSpeed(const SpaceObject* object, int32_t speed) {
  const ShipExt* ship = ShipExtOf(object);
  return ship ? Tuned(speed, ship->speedTuning) : speed;
}

// The second speed is tuned with the same speedTuning as the first.
int32_t ObjGetTunedField72(const SpaceObject* object) {
  if (!object) return 0;
  if (object->objClass == kClassCamera) return kCameraSpeed;
  int32_t speed2 = TypeGetField72ShipMissile(object->objClass, object->subtype);
  const ShipExt* ship = ShipExtOf(object);
  return ship ? Tuned(speed2, ship->speedTuning) : speed2;
}

// Objects without an amount word count as one item; a stored word above the signed maximum reads
// back negative.
int32_t ObjGetQuantity(const SpaceObject* object) {
  const uint32_t* word = QuantityWord(object);
  return word ? static_cast<int32_t>(*word) : 1;
}

// Only a direct sector parent counts; an object inside a ship or dock that is itself in a sector
// gives false.
bool ObjIsInSector(const SpaceObject* object) {
  return object && object->parent && object->parent->objClass == kClassSector;
}

// Ships, sectors and gates count as containers without the flag; any other class, docks and
// factories included, needs kObjFlagContainer.
bool ObjIsContainer(const SpaceObject* object) {
  if (!object) return false;
  return object->objClass == kClassShip || object->objClass == kClassSector ||
         object->objClass == kClassGate || (object->flags & kObjFlagContainer) != 0;
}

// True only with bit 18 set and bit 19 clear; ObjSetFlag18 is the writer for bit 18.
bool ObjTestFlag18Not19(const SpaceObject* object) {
  return object && (object->flags & (1u << 18)) && !(object->flags & (1u << 19));
}

bool ObjIsShipCameraOrMissile(const SpaceObject* object) {
  return object && (object->objClass == kClassShip || object->objClass == kClassCamera ||
                    object->objClass == kClassMissile);
}

int32_t ObjGetHull(const SpaceObject* object) { return object ? object->hull : 0; }
uint32_t ObjGetRadiusCopy(const SpaceObject* object) { return object ? object->radiusCopy : 0; }

// Only ship rows are examined; a non-ship or a ship without a row is not capital.
bool ShipIsCapitalClass(const SpaceObject* object) {
  const ObjectTypeRecord* row = object && object->objClass == kClassShip ? ObjectRow(object) : nullptr;
  if (!row) return false;
  switch (row->group) {
    case 0:   // SG_SH_TL
    case 2:   // SG_SH_M0
    case 3:   // SG_SH_M1
    case 4:   // SG_SH_M2
    case 8:   // SG_SH_TL_P
    case 13:  // SG_SH_M7
      return true;
    default: return false;
  }
}

// Every capital class is also large; the three groups tested below add to that set.
bool ShipIsLargeClass(const SpaceObject* object) {
  if (ShipIsCapitalClass(object)) return true;
  const ObjectTypeRecord* row = object && object->objClass == kClassShip ? ObjectRow(object) : nullptr;
  if (!row) return false;
  return row->group == 11 || row->group == 14 || row->group == 15;  // SG_SH_M6, SG_SH_TM, SG_SH_M8
}

// The group is compared with each listed code in turn; a ship with no row matches none.
bool ShipHasGroupCode(const SpaceObject* object) {
  const ObjectTypeRecord* row = object && object->objClass == kClassShip ? ObjectRow(object) : nullptr;
  if (!row) return false;
  static constexpr int32_t kCodes[] = {270, 271, 273, 275, 278, 319, 320, 321, 369};
  for (int32_t code : kCodes) {
    if (row->group == code) return true;
  }
  return false;
}

// The missile's group is used as a bit index into the ship's missileMask, so it must lie in 0..31,
// and its size in tailValue[4] must not exceed maxEquipmentSize. Example: group 3 needs the bit of
// value 8 set in the mask.
bool MissileFitsShip(int32_t missileSubtype, int32_t shipSubtype) {
  const ObjectTypeRecord* missile = TypeRow(kClassMissile, missileSubtype);
  const ShipType* ship = ShipRow(shipSubtype);
  if (!missile || !ship || missile->group < 0 || missile->group > 31) return false;
  return ((ship->missileMask >> missile->group) & 1u) && missile->tailValue[4] <= ship->maxEquipmentSize;
}

// The same test as MissileFitsShip, with the mask taken from the chosen turret, whose index is
// bounded by both turretCount and kShipTurretCapacity.
bool LaserFitsShipTurret(int32_t laserSubtype, int32_t shipSubtype, int32_t turret) {
  const ObjectTypeRecord* laser = TypeRow(kClassLaser, laserSubtype);
  const ShipType* ship = ShipRow(shipSubtype);
  if (!laser || !ship || laser->group < 0 || laser->group > 31) return false;
  if (turret < 0 || turret >= ship->turretCount || turret >= kShipTurretCapacity) return false;
  return ((ship->turrets[turret].laserMask >> laser->group) & 1u) &&
         laser->tailValue[4] <= ship->maxEquipmentSize;
}

// ---------------------------------------------------------------------------------------------
// Object writers.

void ObjSetQuantity(SpaceObject* object, int32_t amount) {
  // Classes without an amount word ignore the call; a negative amount is stored as its unsigned
  // bit pattern and reads back unchanged through ObjGetQuantity.
  uint32_t* word = QuantityWord(object);
  if (word) *word = static_cast<uint32_t>(amount);
}

// Only planets with an extension are written; anything else is ignored.
void PlanetSetExtField12(SpaceObject* object, uint32_t value) {
  if (object && object->objClass == kClassPlanet && object->ext) static_cast<PlanetExt*>(object->ext)->word3 = value;
}

// Non-wrecks and null give 0 and are not written.
int32_t WreckSetExtField0(SpaceObject* object, int32_t value) {
  return object && IsWreck(object->objClass) ? SetAmount(object, value) : 0;
}

int32_t DebrisSetExtField0(SpaceObject* object, int32_t value) {
  return object && object->objClass == kClassDebris ? SetAmount(object, value) : 0;
}

// The angles are cleared only when both a and b are 0; any other pair leaves them as they are.
void ObjClearVec48IfNull(SpaceObject* object, int32_t a, int32_t b) {
  if (object && a == 0 && b == 0) {
    for (int32_t& angle : object->refAngles) angle = 0;
  }
}

void ObjSetVec96(SpaceObject* object, int32_t x, int32_t y, int32_t z) {
  if (object) SetVector(&object->baseVelocity, x, y, z);
}

// Returns the same object so calls can be chained; null in, null out.
SpaceObject* ObjSetFlag18(SpaceObject* object, bool on) {
  if (!object) return nullptr;
  if (on) {
    object->flags |= 1u << 18;
  } else {
    object->flags &= ~(1u << 18);
  }
  return object;
}

void ShipDrainShotEnergy(SpaceObject* ship, int32_t bulletSubtype) {
  ShipExt* ext = ShipExtOf(ship);
  const ObjectTypeRecord* bullet = TypeRow(kClassBullet, bulletSubtype);
  if (!ext || !bullet) return;
  // Each shot costs impactValue[3] of the bullet type, scaled by 1000 to the thousandths the
  // energy is stored in; the difference is formed in 64 bits and floored at 0. Example: 12000
  // stored less a cost of 5 leaves 7000, read back as 7.
  int64_t energy = static_cast<int64_t>(ext->weaponEnergy) - static_cast<int64_t>(bullet->bullet.impactValue[3]) * 1000;
  ext->weaponEnergy = energy < 0 ? 0 : SaturateToInt32(energy);
}

// Only values above the type's maximum are reduced; the returned value is the whole-unit amount
// stored. Example: maximum 500 and value 800 store 500000 and return 500.
int32_t ShipSetWeaponEnergy(SpaceObject* ship, int32_t value) {
  ShipExt* ext = ShipExtOf(ship);
  if (!ext) return 0;
  int32_t maximum = ShipTypeGetMaxWeaponEnergy(ship);
  if (value > maximum) value = maximum;
  ext->weaponEnergy = SaturateToInt32(static_cast<int64_t>(value) * 1000);
  return value;
}

// The removing flag is set before references are released; the object itself is not freed here.
void ObjRemove(SpaceObject* object) {
  if (!object) return;
  object->flags |= kObjFlagRemoving;
  ObjReleaseReferences(object);
}

// ---------------------------------------------------------------------------------------------
// Searches.

int32_t FindTypeByName(int32_t objClass, const char* name) {
  // An out-of-range class, a null name and no match all give 0, the same result as a match on row
  // 0.
  if (objClass < 0 || objClass >= kObjectClassCount || !name) return 0;
  const ObjectTypeTable& table = gObjectTypeTables[objClass];
  // A name that begins with a digit is a subtype number, never compared with the type ids.
  if (*name >= '0' && *name <= '9') {
    // atoi reads only the leading digits, so "12abc" gives subtype 12; a number at or past the
    // table's count gives 0.
    int32_t n = std::atoi(name);
    return n >= 0 && n < table.count ? n : 0;
  }
  for (int32_t s = 0; s < table.count; ++s) {
    const char* id = table.rows[s].typeId;
    if (id && std::strcmp(id, name) == 0) return s;
  }
  return 0;
}

int32_t FindAnyTypeByName(const char* name) {
  if (!name) return -1;
  int64_t packed;
  // A name of decimal digits is tried first as a packed value, class in the high bits and subtype
  // in the low 16. Example: "131077" is 2 << 16 | 5, class 2 subtype 5, returned as is when that
  // row exists; otherwise the name falls through to the type-id search.
  if (ParseDecimal(name, &packed)) {
    int64_t objClass = packed >> 16;
    int32_t subtype = static_cast<int32_t>(packed & 0xFFFF);
    if (objClass < kObjectClassCount && TypeRow(static_cast<int32_t>(objClass), subtype)) {
      return static_cast<int32_t>(packed);
    }
  }
  for (int32_t objClass = 0; objClass < kObjectClassCount; ++objClass) {
    const ObjectTypeTable& table = gObjectTypeTables[objClass];
    for (int32_t s = 0; s < table.count; ++s) {
      const char* id = table.rows[s].typeId;
      // The packed result has the same form as the numeric spelling above, so either spelling of a
      // type returns the same number; -1 means not found.
      if (id && std::strcmp(id, name) == 0) return (objClass << 16) | s;
    }
  }
  return -1;
}

// These four differ only in which search runs and whether the qualifier must also match.
bool FindTypeByLookupId(int32_t id, int32_t* outClass, int32_t* outSubtype) {
  return FindByLookup(id, false, 0, outClass, outSubtype);
}

bool FindTypeByLookupAndQualifier(int32_t id, int32_t qualifier, int32_t* outClass, int32_t* outSubtype) {
  return FindByLookup(id, true, qualifier, outClass, outSubtype);
}

bool FindTypeByBodyId(int32_t id, int32_t* outClass, int32_t* outSubtype) {
  return FindByBody(id, false, 0, outClass, outSubtype);
}

bool FindTypeByBodyAndQualifier(int32_t id, int32_t qualifier, int32_t* outClass, int32_t* outSubtype) {
  return FindByBody(id, true, qualifier, outClass, outSubtype);
}

// A negative kind searches every kind in order and reports through outKind which one held the row;
// a kind at or past kDummyKindCount gives null.
const DummyRow* FindIdTableRow(int32_t body, int32_t kind, int32_t* outKind) {
  if (kind >= kDummyKindCount) return nullptr;
  int first = kind < 0 ? 0 : kind;
  int last = kind < 0 ? kDummyKindCount - 1 : kind;
  for (int k = first; k <= last; ++k) {
    const DummyKindTable& table = gDummyTable.kinds[k];
    for (int32_t i = 0; table.rows && i < table.count; ++i) {
      if (table.rows[i].body != body) continue;
      if (outKind) *outKind = k;
      return &table.rows[i];
    }
  }
  return nullptr;
}

// A negative kind means any list, tried from list 0 upward.
bool IsIdInIdLists(int32_t kind, int32_t body) {
  if (kind >= kBodyListKindCount) return false;
  if (kind >= 0) return InBodyList(kind, body);
  for (int k = 0; k < kBodyListKindCount; ++k) {
    if (InBodyList(k, body)) return true;
  }
  return false;
}

// Only the first entry with the body is returned; a kind out of range gives null.
const ComponentEntry* FindEntry12ById(int32_t kind, int32_t body) {
  if (kind < 0 || kind >= kComponentKindCount) return nullptr;
  const ComponentKindTable& table = gComponentTable.kinds[kind];
  for (int32_t i = 0; table.entries && i < table.count; ++i) {
    if (table.entries[i].body == body) return &table.entries[i];
  }
  return nullptr;
}

// Gives 1 when the body is among a background's stars and 2 when among its backdrops, checking
// each background's stars before its backdrops and stopping at the first match; 0 when no
// background uses it.
int32_t FindBackgroundUsingId(int32_t body) {
  const ObjectTypeTable& table = gObjectTypeTables[kClassBackground];
  for (int32_t s = 0; s < table.count; ++s) {
    const BackgroundType& bg = table.rows[s].background;
    int32_t stars = BackgroundListCount(bg.starsCount, kBackgroundStarCapacity);
    int32_t backdrops = BackgroundListCount(bg.backdropCount, kBackgroundStarCapacity);
    for (int32_t i = 0; i < stars; ++i) {
      if (bg.stars[i] == body) return 1;
    }
    for (int32_t i = 0; i < backdrops; ++i) {
      if (bg.backdrops[i] == body) return 2;
    }
  }
  return 0;
}

// Ware lists hold packed class and subtype words, and every copy is counted. Example: class 3
// subtype 2 packs to 3 << 16 | 2 = 196610.
int32_t CountTypeInList(int32_t list, int32_t objClass, int32_t subtype) {
  if (list < 0 || list >= gWareLists.count || !gWareLists.lists) return 0;
  const WordList& words = gWareLists.lists[list];
  int32_t packed = static_cast<int32_t>((static_cast<uint32_t>(objClass) << 16) | (static_cast<uint32_t>(subtype) & 0xFFFF));
  int32_t n = 0;
  for (int32_t i = 0; words.values && i < words.count; ++i) {
    if (words.values[i] == packed) ++n;
  }
  return n;
}

// Pass null as after to start and the previous result to continue; an after not in this container
// restarts from the first child, so a loop over results stops on null.
SpaceObject* ObjFindNextChildByClass(SpaceObject* container, SpaceObject* after, int32_t objClass) {
  for (SpaceObject* o = NextChild(container, after); o; o = ObjectListNext(o)) {
    if (o->objClass == objClass) return o;
  }
  return nullptr;
}

SpaceObject* ObjFindNextChildByType(SpaceObject* container, SpaceObject* after, int32_t objClass,
                                    int32_t subtype) {
  for (SpaceObject* o = NextChild(container, after); o; o = ObjectListNext(o)) {
    if (o->objClass == objClass && o->subtype == subtype) return o;
  }
  return nullptr;
}

// Children without an instance are skipped.
SpaceObject* ObjFindNextChildByPathNumber(SpaceObject* container, SpaceObject* after, int32_t number) {
  for (SpaceObject* o = NextChild(container, after); o; o = ObjectListNext(o)) {
    if (o->instance && o->instance.Get()->pathNumber == number) return o;
  }
  return nullptr;
}

// Only children playing a registered cut path take part; PathRowWord::Body compares the path's
// lookup word, any other value its path word.
SpaceObject* ObjFindNextChildByPathRow(SpaceObject* container, SpaceObject* after, PathRowWord word,
                                       int32_t value) {
  for (SpaceObject* o = NextChild(container, after); o; o = ObjectListNext(o)) {
    const PathRecord* path = PlayedCutPath(o->instance.Get());
    if (!path) continue;
    const uint32_t recorded = word == PathRowWord::Body ? path->lookupWord : path->pathWord;
    if (static_cast<int32_t>(recorded) == value) return o;
  }
  return nullptr;
}

// Unlike ObjIsContainer, only the flag counts here, so a ship or gate without kObjFlagContainer is
// passed over.
SpaceObject* ObjFindNextContainerChild(SpaceObject* container, SpaceObject* after) {
  for (SpaceObject* o = NextChild(container, after); o; o = ObjectListNext(o)) {
    if (o->flags & kObjFlagContainer) return o;
  }
  return nullptr;
}

// Lists 0, 1, 2 and 4 are tried in that order and only the first that holds the body applies;
// lists 1, 2 and 4 also clear 0x8000 while setting their own bit.
void NodeApplyIdListFlags(InstanceRecord* instance) {
  if (!instance) return;
  int32_t body = instance->bodyId;
  if (InBodyList(0, body)) {  // SBTYPE_2D
    instance->flags |= 0x4000;
  } else if (InBodyList(1, body)) {  // SBTYPE_2D2
    instance->flags = (instance->flags & ~0x8000u) | 0x10000000u;
  } else if (InBodyList(2, body)) {  // SBTYPE_2DY
    instance->flags = (instance->flags & ~0x8000u) | 0x200u;
  } else if (InBodyList(4, body)) {  // SBTYPE_FC
    instance->flags = (instance->flags & ~0x8000u) | 0x20u;
  }
  // The later tests are independent of the first group and of each other: a body in both list 12
  // and list 5 ends at level 10, because the list 5 test runs last.
  if (InBodyList(6, body)) instance->flags2 |= 0x4000001u;  // SBTYPE_JET
  if (InBodyList(12, body)) {                                // SBTYPE_SMALLJET
    instance->flags2 |= 0x4000000u;
    instance->level = 5;
  }
  if (InBodyList(5, body)) instance->level = 10;  // SBTYPE_TURRET
}
