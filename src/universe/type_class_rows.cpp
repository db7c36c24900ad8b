// The class files' rows: the common fields, each class's own fields with their version gates, the
// ship's component and turret rows with their derivation from the ship's scene or body, and the
// dock-slot lists of stations and ships. Called by the type loader (and its fuzz target) with an
// open reader. Rows beyond a table's capacity are read past and dropped, never stored.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/data_reader.h"
#include "core/memory.h"
#include "scene/cut_files.h"
#include "scene/cut_keys.h"
#include "scene/cut_records.h"
#include "scene/body_cache.h"
#include "scene/engine_types.h"
#include "scene/scene.h"
#include "universe/model_instances.h"
#include "universe/type_access.h"
#include "universe/type_loader.h"

namespace {

// Every allocation and free of a class table passes this category, so the blocks made in
// ReadClassRows and MakeBuiltInRows are released under the same category by FreeClassTable.
constexpr uint32_t kUniverseMemory = MemCategoryFlags(kMemCatUniverse);
// Each ship row carries six cockpit pairs. DeriveShipComponents gives component k (k >= 1) pair k
// - 1, and DeriveFromScene tests slot s against pair s - 2.
constexpr int kCockpitPairCount = 6;
// The first table block holds 16 rows and later blocks double, capped at the file's count. For a
// count of 40 the capacities run 16, 32, 40.
constexpr int32_t kFirstGrowth = 16;
// The group table for a class with no group names of its own, so ReadEnum in ReadRow always gets a
// table.
constexpr DataKeyword kNoNames[] = {{"NULL", 0}, {"", 0}};
// The message NoteTypeFileDamage gets when bytes remain after the last counted row, both for a
// count of zero and after a full table.
constexpr const char* kDataAfterLastRow = "data after the last of the rows its count names, as in a file of zero bytes";

// Rows allocated per class table; the table may hold fewer.
int32_t gRowCapacity[kObjectClassCount];

// Reads n ints in order; each ReadInt consumes the next value, so n must match the file's layout
// exactly or every later field shifts.
void ReadInts(DataReader* r, int32_t* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = ReadInt(r);
}

// The fields are read in file order. From kBulletImpactValuesVersion the impact values come from
// the file; older files derive them from the subtype, and before kBulletLateValuesVersion both
// late values get one default.
void ReadBullet(DataReader* r, int32_t version, int32_t subtype, BulletType* b) {
  b->energy = ReadInt(r);
  b->value1 = ReadInt(r);
  b->hitSound = ReadInt(r);
  b->lifetime = ReadInt(r);
  b->speed = ReadInt(r);
  b->flags = static_cast<uint32_t>(ReadInt(r));
  b->lightRed = ReadInt(r);
  b->lightGreen = ReadInt(r);
  b->lightBlue = ReadInt(r);
  b->shapeSizeA = ReadFixed(r);
  b->shapeSizeB = ReadFixed(r);
  b->shapeSizeC = ReadFixed(r);
  b->trailRow = ReadInt(r);
  b->effectRow = ReadInt(r);
  b->fireRow = ReadInt(r);
  b->value4 = ReadInt(r);
  b->trailParticle = ReadInt(r);
  b->sound = ReadInt(r);
  b->value7 = ReadInt(r);
  b->value8 = ReadInt(r);
  if (version >= kBulletImpactValuesVersion) ReadInts(r, b->impactValue, kBulletImpactValueCount);
  else DeriveBulletImpactValues(b, subtype);
  if (version >= kBulletLateValuesVersion) ReadInts(r, b->lateValues, 2);
  else b->lateValues[0] = b->lateValues[1] = kBulletLateValueDefault;
}

// One of the body lists a background derives from its nebula's name: entries 1..count.
void NebulaBodies(const std::string& base, const char* part, int32_t count, int32_t* out) {
  // Builds one name per entry from base + part + a two-digit number. With part "_stars_" and count
  // 2, the names end "_stars_01" and "_stars_02". Each name's body id from B3D_GetBodyID goes to
  // out[0..count-1].
  for (int32_t i = 0; i < count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d", static_cast<int>(i + 1));
    out[i] = B3D_GetBodyID((base + part + number).c_str());
  }
}

// The nebula name is duplicated into the row, and FreeRowOwned frees it later. Each list count
// passes through BackgroundListCount with the list's capacity before it sizes a body list.
void ReadBackground(DataReader* r, int32_t version, BackgroundType* b) {
  const std::string name = ReadName(r);
  b->nebulaName = DuplicateString(name.c_str());
  b->starsCount = BackgroundListCount(ReadInt(r), kBackgroundStarCapacity);
  b->backdropCount = BackgroundListCount(ReadInt(r), kBackgroundStarCapacity);
  // Files before kBackgroundOutsideVersion have no outside count and get one outside part.
  b->outsideCount = version >= kBackgroundOutsideVersion ? BackgroundListCount(ReadInt(r), kBackgroundPartCapacity) : 1;
  ReadInts(r, b->values8, 8);
  ReadInts(r, b->values7, 7);
  // When the seventh value is below the sixth, both are zeroed. For example, values 10 and 4 both
  // become 0, while 4 and 10 are kept.
  if (b->values7[6] < b->values7[5]) b->values7[5] = b->values7[6] = 0;
  if (version >= kBackgroundValues4Version) {
    ReadInts(r, b->values4, 4);
  } else {
    // Older files take the first value from a default and copy values7[1..3] into values4[1..3].
    b->values4[0] = kBackgroundValues4First;
    for (int i = 1; i < 4; ++i) b->values4[i] = b->values7[i];
  }
  // A failed reader stops here, before any body name is built from the name and counts read.
  if (r->error) return;
  const std::string base = "environments\\nebulae\\" + name + "\\nebula_" + name;
  NebulaBodies(base, "_stars_", b->starsCount, b->stars);
  NebulaBodies(base, "_background_", b->backdropCount, b->backdrops);
  NebulaBodies(base, "_outside_part", b->outsideCount, b->outsideParts);
  // The dust parts always fill the whole part capacity, whatever counts the file gave.
  NebulaBodies(base, "_dust_part", kBackgroundPartCapacity, b->dustParts);
}

// Docks and factories share this layout. Only factory rows carry the hull factor, and before
// kStationIconVersion the icon default depends on which of the two the row is.
void ReadStation(DataReader* r, int32_t version, bool factory, StationType* s) {
  s->sound = ReadInt(r);
  s->innerPointZ = ReadFixed(r);
  s->outerPointZ = ReadFixed(r);
  s->shieldGeneration = ReadInt(r);
  s->cut = ReadCutName(r);
  s->light = ReadInt(r);
  s->qualifier = ReadInt(r);
  s->effectRow = ReadInt(r);
  s->effectRowB = ReadInt(r);
  s->value9 = ReadInt(r);
  if (factory) s->hullFactor = ReadFixed(r);
  if (version >= kStationIconVersion) s->icon = ReadEnum(kIconNameTable, r);
  else s->icon = factory ? kFactoryIconDefault : kDockIconDefault;
}

// The file's component rows of an even-version ship; rows past the capacity are dropped.
void ReadShipComponents(DataReader* r, ShipType* s) {
  // Every counted row is read, so the reader stays aligned with the file. Only the first
  // kShipComponentCapacity rows are stored, and each starts with cockpit -1 until
  // DeriveShipComponents assigns the pairs.
  const int32_t count = CountInData(r, ReadInt(r), 3, 1);
  for (int32_t i = 0; i < count && !r->error; ++i) {
    ShipComponentRow c{};
    c.slot = ReadInt(r);
    c.turret = ReadInt(r);
    c.nodeBody = ReadBodyName(r);
    c.nodePath = ReadInt(r);
    c.cockpit = -1;
    if (s->componentCount < kShipComponentCapacity) s->components[s->componentCount++] = c;
  }
}

// Each turret is followed by its own gun rows. Guns past kTurretGunCapacity and turrets past
// kShipTurretCapacity are read but dropped, and both loops stop once the reader fails.
void ReadShipTurrets(DataReader* r, ShipType* s) {
  const int32_t count = CountInData(r, ReadInt(r), 4, 0);
  for (int32_t i = 0; i < count && !r->error; ++i) {
    ShipTurretRow t{};
    t.firstSlot = ReadInt(r);
    t.slotCount = ReadInt(r);
    t.slot = ReadInt(r);
    const int32_t guns = CountInData(r, ReadInt(r), 4, 2);
    for (int32_t g = 0; g < guns && !r->error; ++g) {
      TurretGunRow gun{};
      gun.firstSlot = ReadInt(r);
      gun.slotCount = ReadInt(r);
      gun.gunBody = ReadBodyName(r);
      gun.gunPath = ReadInt(r);
      gun.gunBody2 = ReadBodyName(r);
      gun.gunPath2 = ReadInt(r);
      if (t.gunCount < kTurretGunCapacity) t.gun[t.gunCount++] = gun;
    }
    if (s->turretCount < kShipTurretCapacity) s->turrets[s->turretCount++] = t;
  }
}

// The cockpit pairs go into the caller's pairs array, not the row; ReadRow hands them to
// DeriveShipComponents.
void ReadShip(DataReader* r, int32_t version, ShipType* s, int32_t pairs[kCockpitPairCount][2]) {
  s->speed = ReadInt(r);
  s->speed2 = ReadInt(r);
  s->sound = ReadInt(r);
  s->thinkTime = ReadInt(r);
  s->trailRow = ReadInt(r);
  s->instanceKind = ReadInt(r);
  s->shieldGeneration = ReadInt(r);
  s->lightStill = ReadInt(r);
  s->lightFull = ReadInt(r);
  s->cut = ReadCutName(r);
  s->cut2 = ReadCutName(r);
  s->defaultLaserMask = static_cast<uint32_t>(ReadInt(r));
  s->laserCount = ReadInt(r);
  // Files before kShipWeaponVersion get the default weapon energy and recharge.
  if (version >= kShipWeaponVersion) {
    s->maxWeaponEnergy = ReadInt(r);
    s->weaponRecharge = ReadFixed(r);
  } else {
    s->maxWeaponEnergy = kShipMaxWeaponEnergyDefault;
    s->weaponRecharge = kShipWeaponRechargeDefault;
  }
  ReadInts(r, s->values2, 2);
  const int32_t missiles = ReadInt(r);
  // From kShipMissileMaskVersion the value is a mask, and the highest group is the missile table's
  // count minus one at the time the ship loads. Older files hold the highest group, and the mask
  // is built up to it.
  if (version >= kShipMissileMaskVersion) {
    s->missileMask = static_cast<uint32_t>(missiles);
    s->maxMissileGroup = gObjectTypeTables[kClassMissile].count - 1;
  } else {
    s->maxMissileGroup = missiles;
    s->missileMask = MissileMaskUpToGroup(missiles);
  }
  ReadInts(r, s->values5, 5);
  s->value39 = version >= kShipValue39Version ? ReadInt(r) : 0;
  s->viewpointGroup = -1;
  for (int i = 0; i < kCockpitPairCount; ++i) {
    pairs[i][0] = ReadInt(r);
    pairs[i][1] = ReadInt(r);
  }
  s->shipValue = ReadInt(r);
  s->maxEquipmentSize = ReadInt(r);
  s->qualifier = ReadInt(r);
  s->maxHull = ReadInt(r);
  s->effectRow = ReadInt(r);
  s->effectRowB = ReadInt(r);
  s->trailParticle = ReadInt(r);
  s->value25 = version >= kShipValue25Version ? ReadInt(r) : 0;
  s->value27 = version >= kShipValue27Version ? ReadInt(r) : kShipValue27Default;
  s->scriptClass = ReadEnum(kShipScriptClassNames, r);
  // Only even versions carry component and turret rows in the file. For odd versions,
  // DeriveShipComponents builds them from the scene or body.
  if (version % 2 == 0) {
    ReadShipComponents(r, s);
    ReadShipTurrets(r, s);
  }
}

// Missile fields are read in file order, with the flags, value31 and icon gated by version. Older
// files get 0 or the defaults.
void ReadMissile(DataReader* r, int32_t version, int32_t subtype, MissileType* m) {
  m->speed = ReadInt(r);
  m->speed2 = ReadInt(r);
  m->launchSound = ReadInt(r);
  m->sound = ReadInt(r);
  m->subMissileCount = ReadInt(r);
  // The break-up cut is the next id: the last number has none after it.
  if (m->subMissileCount == INT32_MAX) {
    char what[96];
    std::snprintf(what, sizeof what, "missile row %d: break-up cut %d + 1", static_cast<int>(subtype),
                  static_cast<int>(m->subMissileCount));
    NoteTypeFileDamage(what, "the missile has no break-up cut");
    // -1 marks a missile with no break-up cut. Any other value, such as 7, names cut 8.
    m->subMissileCount = -1;
  }
  m->damage = ReadInt(r);
  m->blastRadius = ReadInt(r);
  m->rangeTime = ReadInt(r);
  m->trailRow = ReadInt(r);
  // Older files hold one more int at this place, which is read and discarded so the following
  // fields stay aligned.
  if (version < kMissileLateValueVersion) ReadInt(r);  // superseded by the late value
  m->instanceKind = ReadInt(r);
  m->explosionSound = ReadInt(r);
  m->armedLight = ReadInt(r);
  m->value12 = ReadInt(r);
  m->lateValue = ReadInt(r);
  m->effectRow = ReadInt(r);
  m->trailParticle = ReadInt(r);
  m->missileFlags = version >= kMissileFlagsVersion ? static_cast<uint32_t>(ReadInt(r)) : 0;
  m->value31 = version >= kMissileValue31Version ? ReadInt(r) : kMissileValue31Default;
  m->icon = version >= kMissileIconVersion ? ReadEnum(kIconNameTable, r) : kMissileIconDefault;
  m->cut = ReadCutName(r);
}

// Selects the row's class member and reads its fields. The pairs array is written only for ships,
// and classes without a case read nothing here.
void ReadClassFields(DataReader* r, int32_t objClass, int32_t version, int32_t subtype, ObjectTypeRecord* row,
                     int32_t pairs[kCockpitPairCount][2]) {
  switch (objClass) {
    case kClassBullet: ReadBullet(r, version, subtype, &row->bullet); break;
    case kClassBackground: ReadBackground(r, version, &row->background); break;
    case kClassSun:
      row->sun.cut = ReadCutName(r);
      row->sun.lightParameter = ReadInt(r);
      break;
    case kClassPlanet:
      ReadInts(r, row->planet.lightColour, 3);
      row->planet.cut = ReadCutName(r);
      // Planet files before kPlanetPartsVersion read no parts, so the part bodies and values keep
      // the zeros ReadRow cleared.
      if (version >= kPlanetPartsVersion) {
        for (int i = 0; i < kPlanetPartCapacity; ++i) {
          row->planet.partBody[i] = ReadBodyName(r);
          row->planet.partValue[i] = ReadInt(r);
        }
      }
      break;
    case kClassDock: ReadStation(r, version, false, &row->station); break;
    case kClassFactory: ReadStation(r, version, true, &row->station); break;
    case kClassShip: ReadShip(r, version, &row->ship, pairs); break;
    case kClassLaser:
      row->laser.value0 = ReadInt(r);
      row->laser.value1 = ReadInt(r);
      row->laser.bulletType = ReadInt(r);
      row->laser.value3 = ReadInt(r);
      row->laser.fixedValue = ReadFixed(r);
      row->laser.icon = version >= kLaserIconVersion ? ReadEnum(kIconNameTable, r) : kLaserIconDefault;
      break;
    case kClassShield:
      row->shield.value0 = ReadInt(r);
      row->shield.capacity = ReadInt(r);
      row->shield.value2 = ReadInt(r);
      row->shield.fixedValue = ReadFixed(r);
      break;
    case kClassMissile: ReadMissile(r, version, subtype, &row->missile); break;
    case kClassAsteroid:
      row->asteroid.cut = ReadCutName(r);
      if (version >= kAsteroidCutsVersion) {
        row->asteroid.effectRow = ReadInt(r);
        row->asteroid.effectRowB = ReadInt(r);
        row->asteroid.rockCut = ReadCutName(r);
      }
      break;
    case kClassGate: row->gate.cut = ReadCutName(r); break;
    case kClassSpecial:
      row->special.cut = ReadCutName(r);
      // Only versions inside this window hold one extra int, which is read and dropped.
      if (version >= kSpecialExtraFirstVersion && version <= kSpecialExtraLastVersion) ReadInt(r);
      break;
    case kClassCockpit:
      row->cockpit.cut = ReadCutName(r);
      row->cockpit.laserMask = static_cast<uint32_t>(ReadInt(r));
      break;
    case kClassDebris:
    case kClassDockWreck:
    case kClassFactoryWreck:
    case kClassShipWreck:
      // Debris and the three wreck classes share this layout. Only the debris class, from
      // kDebrisRockCutVersion, adds a rock cut.
      row->debris.cut = ReadCutName(r);
      row->debris.value = ReadInt(r);
      row->debris.body = ReadBodyName(r);
      if (objClass == kClassDebris && version >= kDebrisRockCutVersion) row->debris.rockCut = ReadCutName(r);
      break;
    default: break;  // the wares carry no fields of their own
  }
}

// Returns the dock-slot list field for docks, factories and ships, and null for every other class.
// ReadRow uses it to build the list and FreeRowOwned uses it to free the list.
DockSlotList** RowDockSlots(int32_t objClass, ObjectTypeRecord* row) {
  if (objClass == kClassDock || objClass == kClassFactory) return &row->station.dockSlots;
  if (objClass == kClassShip) return &row->ship.dockSlots;
  return nullptr;
}

// Called only for classes that have a dock-slot list, so any class other than ship reads the
// station member.
int32_t RowSceneCut(int32_t objClass, const ObjectTypeRecord* row) {
  return objClass == kClassShip ? row->ship.cut : row->station.cut;
}

// Releases what a row owns: its type id, a background's nebula name and any dock-slot list. It
// serves both a row that failed to read and each row of a freed table.
void FreeRowOwned(int32_t objClass, ObjectTypeRecord* row) {
  row->typeId = FreeString(row->typeId);
  if (objClass == kClassBackground) row->background.nebulaName = FreeString(row->background.nebulaName);
  if (DockSlotList** slots = RowDockSlots(objClass, row)) {
    FreeDockSlotList(*slots);
    *slots = nullptr;
  }
}

// Declared ahead because ReadRow checks the ship's slots before the function's definition.
void CheckShipSlots(ShipType* s, int32_t subtype);

// One row; false (and nothing kept) when the data ends before the row does.
bool ReadRow(UniverseBlock* universe, DataReader* r, int32_t objClass, int32_t version, int32_t subtype,
             ObjectTypeRecord* row) {
  // The row buffer is reused for every subtype in ReadClassRows. Clearing it first zeroes every
  // field the version leaves unread, and means FreeRowOwned on failure sees only what this row
  // allocated.
  std::memset(static_cast<void*>(row), 0, sizeof *row);
  row->bodyId = ReadBodyName(r);
  row->altBodyId = ReadBodyName(r);
  for (int32_t& rate : row->turnRate) rate = ReadFixed(r);
  const DataKeyword* groups = GetClassGroupNames(objClass);
  // The group is read against the class's own group names, or kNoNames when the class has none.
  row->group = ReadEnum(groups ? groups : kNoNames, r);
  row->nameTextId = ReadInt(r);
  int32_t pairs[kCockpitPairCount][2] = {};
  ReadClassFields(r, objClass, version, subtype, row, pairs);
  // The derivation and slot check run only on a reader that has not failed. Both may rewrite the
  // ship's component and turret rows.
  if (objClass == kClassShip && !r->error) {
    DeriveShipComponents(row, version, pairs);
    CheckShipSlots(&row->ship, subtype);
  }
  ReadInts(r, row->tailValue, 6);
  // Tail values 7 to 9 exist only from their versions on. Older files get a default for the
  // seventh and 0 for the eighth and ninth.
  row->tailValue[6] = version >= kTailValue7Version ? ReadInt(r) : kTailValue7Default;
  row->tailValue[7] = version >= kTailValue8Version ? ReadInt(r) : 0;
  row->tailValue[8] = version >= kTailValue9Version ? ReadInt(r) : 0;
  const std::string typeId = ReadName(r);
  // An empty type id leaves typeId null.
  if (!typeId.empty()) row->typeId = DuplicateString(typeId.c_str());
  // On failure the row's allocations are freed and false tells ReadClassRows to stop without
  // storing the row.
  if (r->error) {
    FreeRowOwned(objClass, row);
    return false;
  }
  // The dock-slot list is made only for a row that read fully, and is filled from the row's scene
  // cut. If the list cannot be made, the field stays null.
  if (DockSlotList** slots = RowDockSlots(objClass, row)) {
    *slots = NewDockSlotList();
    if (*slots) BuildObjectModelInstances(universe, RowSceneCut(objClass, row), nullptr, nullptr, *slots);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Ship derivation.

uint32_t CockpitLaserMask(int32_t cockpit) {
  // Returns 0 for a cockpit subtype outside the cockpit table, such as -1. A mask of 0 both skips
  // a scene slot and, in DeriveShipComponents, leaves the turret for the default mask.
  const ObjectTypeRecord* row = TypeRow(kClassCockpit, cockpit);
  return row ? row->cockpit.laserMask : 0;
}

// Returns the point count of the component entry for this kind and body, or 0 with no entry. The
// ship derivation turns kind 0 points into gun slots and kind 1 points into components.
int32_t PointsOf(int32_t kind, int32_t body) {
  const ComponentEntry* entry = FindEntry12ById(kind, body);
  return entry ? entry->pointCount : 0;
}

// Appends a component with cockpit -1 and cockpit value 0. Returns false when the ship already
// holds kShipComponentCapacity components.
bool AddComponent(ShipType* s, int32_t slot, int32_t turret, int32_t body, int32_t path) {
  if (s->componentCount >= kShipComponentCapacity) return false;
  s->components[s->componentCount++] = {slot, turret, body, path, -1, 0};
  return true;
}

// Appends a cleared turret at the given first slot, or returns null when the ship holds
// kShipTurretCapacity turrets.
ShipTurretRow* AddTurret(ShipType* s, int32_t firstSlot, int32_t slot) {
  if (s->turretCount >= kShipTurretCapacity) return nullptr;
  ShipTurretRow* t = &s->turrets[s->turretCount++];
  *t = ShipTurretRow{};
  t->firstSlot = firstSlot;
  t->slot = slot;
  return t;
}

// The derivation of one scene: the guns of a pass go to the pass's turret, made on first need.
struct SceneDerivation {
  ShipType* ship;
  // The next free laser slot; each gun takes count slots from here. For example, guns of 2 and 3
  // slots get first slots 1 and 4, and the cursor ends at 6.
  int32_t cursor = 1;
  int32_t turret = -1;  // the current pass's turret

  // The pass's first gun creates its turret at the cursor. Each gun adds count to both the
  // turret's slotCount and the ship's laserCount. When the turret or gun table is full, it returns
  // false and the cursor stays where it was.
  bool AddGun(int32_t slot, int32_t count, int32_t body, int32_t path, int32_t body2, int32_t path2) {
    if (turret < 0) {
      if (!AddTurret(ship, cursor, slot)) return false;
      turret = ship->turretCount - 1;
    }
    ShipTurretRow& t = ship->turrets[turret];
    if (t.gunCount >= kTurretGunCapacity) return false;
    t.gun[t.gunCount++] = {cursor, count, body, path, body2, path2};
    t.slotCount += count;
    ship->laserCount += count;
    cursor += count;
    return true;
  }
};

// A path flagged as naming a cut has no body. Otherwise its lookup word is the body id, and a word
// of 0x80000000 or above reads as negative and is rejected.
bool PathBody(const PathRecord& path, int32_t* body) {
  if (path.flags & kPathNamesCut) return false;
  *body = static_cast<int32_t>(path.lookupWord);
  return *body >= 0;
}

// The guns of the dummy gun rows on body b: every path of each row's first cut with laser points.
bool AddDummyGuns(SceneDerivation* d, int32_t slot, int32_t body, int32_t path) {
  // Each gun dummy row whose body matches has its first cut loaded. Every path there with a body
  // and laser points adds a gun whose second body and path are that path, while the outer body and
  // path stay first.
  bool added = false;
  const DummyKindTable& guns = gDummyTable.kinds[kDummyKindGun];
  for (int32_t i = 0; i < guns.count; ++i) {
    if (guns.rows[i].body != body) continue;
    const CutRecord* cut = J3D_LoadCut(guns.rows[i].cut[0]);
    if (!cut) continue;
    for (int32_t q = 0; q < cut->pathCount && cut->paths; ++q) {
      int32_t body2;
      if (!PathBody(cut->paths[q], &body2)) continue;
      const int32_t m = PointsOf(0, body2);
      if (m > 0 && d->AddGun(slot, m, body, path, body2, q)) added = true;
    }
  }
  return added;
}

// Runs passes over slot numbers 1, 2, and so on. Each pass takes the paths whose loader word names
// that slot (words below 1 count as 1), and the loop ends at the first pass that adds nothing.
// With paths in slots 1 and 3, slot 2 adds nothing and slot 3 is never reached.
void DeriveFromScene(ShipType* s, const int32_t pairs[kCockpitPairCount][2]) {
  const MeasuredCut scene = LoadCutToMeasure(s->cut);
  const CutRecord* cut = scene.cut;
  if (!cut) return;
  SceneDerivation d{s};
  // The slot > 0 test ends the loop if the slot number wraps.
  for (int32_t slot = 1; slot > 0; ++slot) {
    bool added = false;
    // Each pass starts with no turret, so all guns of the pass go into one new turret made on
    // first need.
    d.turret = -1;
    for (int32_t p = 0; p < cut->pathCount && cut->paths; ++p) {
      const PathRecord& path = cut->paths[p];
      int32_t body;
      if (!PathBody(path, &body)) continue;
      const int32_t pathSlot = static_cast<int32_t>(path.loaderWord) < 1 ? 1 : static_cast<int32_t>(path.loaderWord);
      if (pathSlot != slot) continue;
      // Slots 2 and up are taken only when their cockpit has a nonzero laser mask. Slot 2 checks
      // pair 0 and slot 3 checks pair 1.
      if (slot >= 2 && slot <= kShipComponentCapacity && CockpitLaserMask(pairs[slot - 2][0]) == 0) continue;
      if (PointsOf(1, body) > 0 && AddComponent(s, slot, -1, body, p)) added = true;
      const int32_t n = PointsOf(0, body);
      if (n > 0 && d.AddGun(slot, n, body, p, -1, -1)) added = true;
      if (AddDummyGuns(&d, slot, body, p)) added = true;
    }
    // A first pass that found components but no laser points still gets a turret at slot 1,
    // holding one gun of zero slots. The component links below can then point slot-1 components at
    // it.
    if (slot == 1 && s->laserCount == 0 && s->componentCount > 0) {
      if (ShipTurretRow* t = AddTurret(s, d.cursor, 1)) {
        t->gunCount = 1;
        t->gun[0] = {d.cursor, 0, 0, 0, -1, -1};
      }
    }
    if (!added) break;
  }
  // Each component is linked to the first turret with the same slot, or to -1 when none has it.
  for (int32_t c = 0; c < s->componentCount; ++c) {
    ShipComponentRow& component = s->components[c];
    component.turret = -1;
    for (int32_t t = 0; t < s->turretCount; ++t) {
      if (s->turrets[t].slot == component.slot) {
        component.turret = t;
        break;
      }
    }
  }
  // The measured cut is released only after every read of its paths is done.
  ReleaseMeasuredCut(scene);
}

// A ship with no scene gets one turret at slot 1 holding all its laser points as one gun. For 4
// lasers and 1 cockpit point, the turret spans slots 1 to 4 and one component at slot 1 serves
// turret 0. With no lasers, the component serves turret -1.
void DeriveFromBody(ShipType* s, int32_t body) {
  const int32_t lasers = PointsOf(0, body);
  const int32_t cockpits = PointsOf(1, body);
  if (lasers > 0 || cockpits > 0) {
    s->laserCount = lasers;
    ShipTurretRow* t = AddTurret(s, 1, 1);
    t->slotCount = lasers;
    t->laserMask = s->defaultLaserMask;
    t->gunCount = 1;
    t->gun[0] = {1, lasers, lasers > 0 ? body : 0, 0, -1, -1};
  }
  if (cockpits > 0) AddComponent(s, 1, lasers > 0 ? 0 : -1, body, 0);
}

// Returns null for a turret index outside the ship's turrets, including -1.
ShipTurretRow* TurretOf(ShipType* s, const ShipComponentRow& component) {
  return component.turret >= 0 && component.turret < s->turretCount ? &s->turrets[component.turret] : nullptr;
}

// A laser holds the number of its slot in 16 bits (and so do saves), so no ship has more slots.
constexpr int32_t kShipSlotLimit = 0xFFFF;

// Slots first .. first + count - 1 are among the ship's slots 1 .. slots; an empty range may
// start just past the last slot (where the derivation's cursor stands).
bool SlotRangeWithin(int32_t first, int32_t count, int32_t slots) {
  // The sum is computed in 64 bits so that a huge count cannot wrap. With first 3, count 2 and 4
  // slots, the last slot is 4 and the range passes. An empty range from slot 5 passes too, since 5
  // + 0 - 1 is 4.
  return first >= 1 && count >= 0 && int64_t{first} + count - 1 <= slots;
}

// The ship row's slot numbers against its own slots, before anything walks them: the HUD, the
// weapons and the gun nodes walk every slot of a gun and add its first slot to each. A bad gun is
// left out, a bad turret keeps its guns but no slots of its own, a bad slot count none at all, a
// component naming no turret serves none; the first one found names the row and field.
void CheckShipSlots(ShipType* s, int32_t subtype) {
  // The buffer holds the longest message with its ints, and note passes whatever message was last
  // formatted.
  char what[200];
  auto note = [&](const char* outcome) { NoteTypeFileDamage(what, outcome); };
  if (s->laserCount < 0 || s->laserCount > kShipSlotLimit) {
    std::snprintf(what, sizeof what, "ship row %d: laser slot count %d outside 0 .. %d", static_cast<int>(subtype),
                  static_cast<int>(s->laserCount), static_cast<int>(kShipSlotLimit));
    note("the row has no laser slots");
    s->laserCount = 0;
  }
  for (int32_t t = 0; t < s->turretCount && t < kShipTurretCapacity; ++t) {
    ShipTurretRow& turret = s->turrets[t];
    // A turret outside the ship's slots is reset to start at slot 1 with no slots, but keeps its
    // guns for the check below.
    if (!SlotRangeWithin(turret.firstSlot, turret.slotCount, s->laserCount)) {
      std::snprintf(what, sizeof what, "ship row %d, turret %d: %d laser slots from slot %d, the ship has %d",
                    static_cast<int>(subtype), static_cast<int>(t), static_cast<int>(turret.slotCount),
                    static_cast<int>(turret.firstSlot), static_cast<int>(s->laserCount));
      note("the turret has no laser slots");
      turret.firstSlot = 1;
      turret.slotCount = 0;
    }
    // The guns are compacted in place in their order: with guns good, bad, good, the two good ones
    // become guns 0 and 1.
    int32_t kept = 0;
    for (int32_t g = 0; g < turret.gunCount && g < kTurretGunCapacity; ++g) {
      const TurretGunRow& gun = turret.gun[g];
      if (SlotRangeWithin(gun.firstSlot, gun.slotCount, s->laserCount)) {
        turret.gun[kept++] = gun;
        continue;
      }
      std::snprintf(what, sizeof what, "ship row %d, turret %d, gun %d: %d laser slots from slot %d, the ship has %d",
                    static_cast<int>(subtype), static_cast<int>(t), static_cast<int>(g),
                    static_cast<int>(gun.slotCount), static_cast<int>(gun.firstSlot), static_cast<int>(s->laserCount));
      note("the gun is left out");
    }
    // The freed tail is cleared to empty gun rows, so no gun past gunCount keeps old slot numbers.
    for (int32_t g = kept; g < kTurretGunCapacity; ++g) turret.gun[g] = TurretGunRow{};
    turret.gunCount = kept;
  }
  for (int32_t c = 0; c < s->componentCount && c < kShipComponentCapacity; ++c) {
    ShipComponentRow& component = s->components[c];
    // A turret of -1 (serving no turret) or any index below turretCount is kept.
    if (component.turret >= -1 && component.turret < s->turretCount) continue;
    std::snprintf(what, sizeof what, "ship row %d, component %d: turret %d, the ship has %d",
                  static_cast<int>(subtype), static_cast<int>(c), static_cast<int>(component.turret),
                  static_cast<int>(s->turretCount));
    note("the component serves no turret");
    component.turret = -1;
  }
}

}  // namespace

// For odd versions, whatever was read is discarded and rebuilt: nothing when the body id is
// negative, from the scene when the cut is above 0, and from the body otherwise. For every
// version, component 0 gets no cockpit and the default mask, and component k takes pair k - 1 with
// its cockpit's laser mask.
void DeriveShipComponents(ObjectTypeRecord* row, int32_t version, const int32_t pairs[6][2]) {
  ShipType* s = &row->ship;
  if (version % 2 != 0) {
    s->laserCount = 0;
    s->componentCount = 0;
    s->turretCount = 0;
    std::memset(s->components, 0, sizeof s->components);
    std::memset(s->turrets, 0, sizeof s->turrets);
    if (row->bodyId >= 0) {
      if (s->cut <= 0) DeriveFromBody(s, row->bodyId);
      else DeriveFromScene(s, pairs);
    }
  }
  if (s->componentCount > 0) {
    s->components[0].cockpit = -1;
    s->components[0].cockpitValue = 0;
    if (ShipTurretRow* t = TurretOf(s, s->components[0])) {
      t->cockpitValue = 0;
      t->laserMask = s->defaultLaserMask;
    }
    for (int32_t k = 1; k < s->componentCount; ++k) {
      ShipComponentRow& component = s->components[k];
      component.cockpit = pairs[k - 1][0];
      component.cockpitValue = pairs[k - 1][1];
      if (ShipTurretRow* t = TurretOf(s, component)) {
        t->cockpitValue = component.cockpitValue;
        t->laserMask = CockpitLaserMask(component.cockpit);
      }
    }
  }
  // Any turret still holding a mask of 0, including one whose cockpit had none, falls back to the
  // ship's default mask.
  for (int32_t t = 0; t < s->turretCount; ++t) {
    if (s->turrets[t].laserMask == 0) s->turrets[t].laserMask = s->defaultLaserMask;
  }
}

// Reads the version and count, then reads rows until the count is reached, the data ends or a row
// fails. It returns at once when the class already has rows, so a reload needs FreeClassTable
// first.
void ReadClassRows(UniverseBlock* universe, DataReader* reader, int32_t objClass) {
  if (!reader || objClass < 0 || objClass >= kObjectClassCount) return;
  ObjectTypeTable& table = gObjectTypeTables[objClass];
  if (table.rows) return;  // a second load needs FreeTypes first
  const int32_t version = ReadInt(reader);
  const int32_t count = ReadInt(reader);
  // A failed read of the header or a negative count is noted as damage before the loop is skipped.
  if (reader->error || count < 0) NoteTypeFileDamage();
  // A file of zero bytes reads as version 0 with no rows; what follows its count tells it apart
  // from a file that truly has none.
  if (!reader->error && count == 0 && !AtEndOfTypeFile(reader)) NoteTypeFileDamage(kDataAfterLastRow);
  if (reader->error || count <= 0) return;
  int32_t capacity = 0;
  ObjectTypeRecord row;
  // The loop also stops once no bytes remain, which leaves the table short and the shortfall is
  // noted after it.
  for (int32_t subtype = 0; subtype < count && DataReaderBytesLeft(reader) > 0; ++subtype) {
    if (!ReadRow(universe, reader, objClass, version, subtype, &row)) {
      NoteTypeFileDamage();
      break;
    }
    // The table grows when the row index reaches its capacity. With a count of 100, the capacities
    // run 16, 32, 64, 100.
    if (subtype == capacity) {
      const int32_t grown = capacity == 0 ? kFirstGrowth : capacity * 2;
      const int32_t next = grown < count ? grown : count;
      const size_t oldBytes = sizeof(ObjectTypeRecord) * static_cast<size_t>(capacity);
      const size_t newBytes = sizeof(ObjectTypeRecord) * static_cast<size_t>(next);
      // The reallocation gets the old and new byte sizes, and the first block is allocated fresh.
      void* rows = table.rows ? MemRealloc(table.rows, oldBytes, newBytes, kUniverseMemory)
                              : MemAlloc(newBytes, kUniverseMemory);
      // A class cut short would leave the game running with types missing: a table that cannot
      // be allocated ends the process, naming the class file.
      if (!rows) {
        FreeRowOwned(objClass, &row);
        const std::string name = std::string("types\\") + (kObjectClassFiles[objClass] ? kObjectClassFiles[objClass] : "");
        SceneFatalExit(kTypeLoadMemoryExit, name.c_str());
      }
      table.rows = static_cast<ObjectTypeRecord*>(rows);
      capacity = next;
    }
    // The copy moves the row's owned pointers into the table. The next ReadRow clears the buffer,
    // so the table is their only owner.
    table.rows[subtype] = row;
    table.count = subtype + 1;
    if (ComponentsGenerationActive()) ComponentsGenerationAddRow(objClass, subtype);
  }
  // Fewer rows than the file names: the data ended before them.
  if (table.count < count) NoteTypeFileDamage();
  else if (!AtEndOfTypeFile(reader)) NoteTypeFileDamage(kDataAfterLastRow);
  // The capacity is recorded so FreeClassTable frees as many bytes as were allocated, not just the
  // rows filled.
  gRowCapacity[objClass] = capacity;
}

// Frees each row's owned data, then the block at the recorded capacity. It resets the table and
// capacity so the class can be loaded again.
void FreeClassTable(int32_t objClass) {
  ObjectTypeTable& table = gObjectTypeTables[objClass];
  for (int32_t s = 0; s < table.count && table.rows; ++s) FreeRowOwned(objClass, &table.rows[s]);
  if (table.rows) MemFree(table.rows, sizeof(ObjectTypeRecord) * static_cast<size_t>(gRowCapacity[objClass]), kUniverseMemory);
  table = ObjectTypeTable{};
  gRowCapacity[objClass] = 0;
}

// The camera and class 21 each get one built-in row when no rows are loaded for them. A failed
// allocation leaves that table empty, and the capacity of 1 matches the one-row block
// FreeClassTable frees.
void MakeBuiltInRows() {
  for (uint16_t objClass : {kClassCamera, kClass21}) {
    ObjectTypeTable& table = gObjectTypeTables[objClass];
    if (table.rows) continue;
    auto* row = static_cast<ObjectTypeRecord*>(MemAlloc(sizeof(ObjectTypeRecord), kUniverseMemory));
    if (!row) continue;
    FillBuiltInTypeRow(objClass, row);
    table.rows = row;
    table.count = 1;
    gRowCapacity[objClass] = 1;
  }
}
