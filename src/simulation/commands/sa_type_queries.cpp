// The type-query commands: scripts read one field of a type row, or ask one of the universe
// model's type-table searches, by type key. Called through the SA_ dispatcher only; nothing here
// changes a table. Every row is reached through the checked accessor, and every index a script
// passes is checked against the row's own count before it is used.
#include <cstdint>

#include "script/tasks.h"
#include "script/value.h"
#include "simulation/commands/sa_call.h"
#include "simulation/commands/sa_type_keys.h"
#include "universe/object_classes.h"
#include "universe/object_queries.h"
#include "universe/type_access.h"
#include "universe/universe_registry.h"

// The class bound is tested before TypeRow runs, so the row lookup only ever sees a class inside
// the tables. TypeRow then decides whether the subtype names a row. MatchType relies on this check
// for both of its keys.
bool IsValidTypeKey(int32_t objClass, int32_t subtype) {
  return static_cast<uint32_t>(objClass) < kObjectClassCount && TypeRow(objClass, subtype) != nullptr;
}

// Each int16_t half is promoted to int before the multiply, so even -32768 x 65536 fits in 32
// bits. For example, (5, 3) packs to 327683. With the sign carried, (2, -1) packs to 131072 - 1 =
// 131071.
int32_t PackTypeCode(int32_t objClass, int32_t subtype) {
  return static_cast<int16_t>(objClass) * 65536 + static_cast<int16_t>(subtype);
}

// The arithmetic is unsigned, so wrapping is defined. For example, (255, 128, 64) gives 16711680 +
// 32768 + 64 = 16744512.
int32_t PackColour(const int32_t rgb[3]) {
  const uint32_t packed =
      static_cast<uint32_t>(rgb[0]) * 65536u + static_cast<uint32_t>(rgb[1]) * 256u + static_cast<uint32_t>(rgb[2]);
  return static_cast<int32_t>(packed);
}

// The string is built in a local value and handed to the task only when one exists. The local is
// released whether or not it was handed over. Without this release, each text answer would keep
// its copy alive.
void SAAnswerText(SACall* call, const char* text) {
  if (!text) return SAAnswerInt(call, 0);
  ScriptValue local{};
  SetValueString(&local, text);
  if (call->task) ReturnValue(call->task, call->engine, &local);
  ReleaseValue(&local);
}

namespace {

// Command 219 answers this when the planet subtype has no row.
constexpr int32_t kFailColour = 8421504;

// Where a row's head keeps the values scripts name.
enum TailValue { kVolume, kRelValue, kPriMaxP, kSecMaxP, kTK, kPlayerRelValue, kMinNotoriety, kVideo, kSkin };

// The class comes from argument 0 and the subtype from argument 1. A class outside the tables
// answers null without calling TypeRow, and so does a missing row. It is the same test as
// IsValidTypeKey, but it returns the row.
const ObjectTypeRecord* KeyRow(const SACall* call) {
  const int32_t objClass = SAArgInt(call, 0);
  return static_cast<uint32_t>(objClass) < kObjectClassCount ? TypeRow(objClass, SAArgInt(call, 1)) : nullptr;
}

// ---- Key-checked head fields ------------------------------------------------------------

template <int32_t (*Field)(const ObjectTypeRecord&), int32_t kFail = 0>
void KeyField(SACall* call) {
  // kFail defaults to 0. The volume, value and maximum-price rows pass 1 instead.
  const ObjectTypeRecord* row = KeyRow(call);
  SAAnswerInt(call, row ? Field(*row) : kFail);
}
int32_t Group(const ObjectTypeRecord& r) { return r.group; }
int32_t StepX(const ObjectTypeRecord& r) { return r.turnRate[0]; }
int32_t StepY(const ObjectTypeRecord& r) { return r.turnRate[1]; }
int32_t StepZ(const ObjectTypeRecord& r) { return r.turnRate[2]; }
int32_t TextId(const ObjectTypeRecord& r) { return r.nameTextId; }
int32_t Body(const ObjectTypeRecord& r) { return r.bodyId; }
int32_t CompBody(const ObjectTypeRecord& r) { return r.altBodyId; }
// kIndex follows TailValue's order, from kVolume at 0 to kSkin at 8.
template <int kIndex>
int32_t Tail(const ObjectTypeRecord& r) { return r.tailValue[kIndex]; }

// A key-checked answer of one of the model's per-type readers, (class, subtype) order.
template <int32_t (*Read)(int32_t, int32_t)>
void KeyRead(SACall* call) {
  // The row serves only as the key check. The reader is then given the raw script arguments again,
  // not the row.
  SAAnswerInt(call, KeyRow(call) ? Read(SAArgInt(call, 0), SAArgInt(call, 1)) : 0);
}
// The same for the readers that take (subtype, class).
template <int32_t (*Read)(int32_t, int32_t)>
void KeyReadSwapped(SACall* call) {
  // The key is still checked as (class, subtype) in arguments 0 and 1. Only the order handed to
  // the reader is swapped.
  SAAnswerInt(call, KeyRow(call) ? Read(SAArgInt(call, 1), SAArgInt(call, 0)) : 0);
}
// The unsigned flag word keeps its bit pattern as the signed answer.
int32_t Flags(int32_t c, int32_t s) { return static_cast<int32_t>(GetTypeFlagsByClass(c, s)); }

// A missing row, or a row whose typeId is null, both answer integer 0 through SAAnswerText.
void GetTypeSubTypeName(SACall* call) {
  const ObjectTypeRecord* row = KeyRow(call);
  SAAnswerText(call, row ? row->typeId : nullptr);
}

// The class is read from argument 0 to choose which part of the row holds the value. Ships use the
// ship part, while docks and factories use the station part.
void GetTypeShieldPowerGeneration(SACall* call) {
  const int32_t objClass = SAArgInt(call, 0);
  const ObjectTypeRecord* row = KeyRow(call);
  // A valid row of any other class still answers 0.
  int32_t value = 0;
  if (row && objClass == kClassShip) value = row->ship.shieldGeneration;
  else if (row && (objClass == kClassDock || objClass == kClassFactory)) value = row->station.shieldGeneration;
  SAAnswerInt(call, value);
}

// The dock-port readers check the port against the type's own list.
void GetTypeCanUseDockPort(SACall* call) {
  // Argument 4 is reduced to a flag: any nonzero word counts as inside.
  const bool inside = SAArgInt(call, 4) != 0;
  // Arguments are passed as (class, argument 2, subtype, argument 3, inside), the order
  // TypeDockSlotHasFlag takes.
  SAAnswerInt(call, KeyRow(call) ? static_cast<int32_t>(TypeDockSlotHasFlag(SAArgInt(call, 0), SAArgInt(call, 2),
                                                                            SAArgInt(call, 1), SAArgInt(call, 3), inside))
                                 : 0);
}
void GetTypeDockPortAnimFlags(SACall* call) {
  // Arguments are passed as (subtype, argument 2, class).
  SAAnswerInt(call, KeyRow(call) ? static_cast<int32_t>(TypeGetDockSlotValue(SAArgInt(call, 1), SAArgInt(call, 2),
                                                                             SAArgInt(call, 0)))
                                 : 0);
}

void GetTypeIsDockingPossibleOf(SACall* call) {
  // Any true result is answered as 1, so scripts only ever see 0 or 1.
  SAAnswerInt(call, KeyRow(call) && TypeHasFlagBit(SAArgInt(call, 0), SAArgInt(call, 1), SAArgInt(call, 2)) ? 1 : 0);
}

// ---- Global and by-name queries ---------------------------------------------------------

void GetGlobalParameter(SACall* call) { SAAnswerInt(call, GlobalsGet(SAArgInt(call, 0), SAArgInt(call, 1))); }

// A class outside the tables answers 0 before the table array is indexed.
void GetNumSubTypes(SACall* call) {
  const int32_t objClass = SAArgInt(call, 0);
  if (static_cast<uint32_t>(objClass) >= kObjectClassCount) return SAAnswerInt(call, 0);
  const ObjectTypeTable& table = gObjectTypeTables[objClass];
  // A table without rows answers 0 whatever its count holds.
  SAAnswerInt(call, table.rows ? table.count : 0);
}

void GetTypeCodeByName(SACall* call) {
  const char* name = SAArgText(call, 0);
  // A missing name text answers 0, not the -1 of an unknown name.
  if (!name) return SAAnswerInt(call, 0);
  // The packed code as found; an unknown name answers -1, which scripts test for.
  SAAnswerInt(call, FindAnyTypeByName(name));
}

void GetSubTypeByName(SACall* call) {
  const int32_t objClass = SAArgInt(call, 0);
  const char* name = SAArgText(call, 1);
  // Either a missing name or a class outside the tables answers 0 without a search.
  SAAnswerInt(call, name && static_cast<uint32_t>(objClass) < kObjectClassCount ? FindTypeByName(objClass, name) : 0);
}

void GetWareListWareCount(SACall* call) {
  const int32_t list = SAArgInt(call, 0);
  // A list number of 0 or below answers 0 without counting.
  SAAnswerInt(call, list > 0 ? CountTypeInList(list, SAArgInt(call, 1), SAArgInt(call, 2)) : 0);
}

// ---- Ship types ---------------------------------------------------------------------------

const ShipType* Ship(const SACall* call) {
  // Ship commands take only the subtype, in argument 0, because the class is fixed to ships. A
  // subtype without a row answers null.
  const ObjectTypeRecord* row = TypeRow(kClassShip, SAArgInt(call, 0));
  return row ? &row->ship : nullptr;
}

template <int32_t (*Field)(const ShipType&)>
void ShipField(SACall* call) {
  const ShipType* ship = Ship(call);
  SAAnswerInt(call, ship ? Field(*ship) : 0);
}
// Within values5, [0] holds the missile count, [1] the extra speed, [2] the extra turning speed,
// [3] the container size and [4] the largest container size.
int32_t MaxExtraSpeed(const ShipType& s) { return s.values5[1]; }
int32_t MaxExtraRotSpeed(const ShipType& s) { return s.values5[2]; }
int32_t CockpitBody(const ShipType& s) { return s.cut2; }
// Within values2, [0] holds the largest shield type and [1] the shield count.
int32_t MaxShieldType(const ShipType& s) { return s.values2[0]; }
int32_t MaxNumShields(const ShipType& s) { return s.values2[1]; }
int32_t MaxMissileType(const ShipType& s) { return s.maxMissileGroup; }
int32_t MaxNumMissiles(const ShipType& s) { return s.values5[0]; }
int32_t TradeContainerSize(const ShipType& s) { return s.values5[3]; }
int32_t MaxTradeContainerSize(const ShipType& s) { return s.values5[4]; }
int32_t MaxTKClass(const ShipType& s) { return s.maxEquipmentSize; }
int32_t CockpitCount(const ShipType& s) { return s.componentCount; }
int32_t TurretCount(const ShipType& s) { return s.turretCount; }
int32_t MaxLasers(const ShipType& s) { return s.laserCount; }
int32_t LaserPowerMax(const ShipType& s) { return s.maxWeaponEnergy; }
int32_t LaserPowerReload(const ShipType& s) { return s.weaponRecharge; }
int32_t MissileMask(const ShipType& s) { return static_cast<int32_t>(s.missileMask); }
int32_t ShipClass(const ShipType& s) { return s.scriptClass; }
int32_t Variation(const ShipType& s) { return s.value25; }

// The turret row argument 1 names, or null outside the ship's rows.
const ShipTurretRow* Turret(const ShipType* ship, int32_t turret) {
  // The index must be below both the row's own turretCount and the array's capacity. A count
  // larger than the array therefore can never lead past its end. For example, with turretCount 3,
  // index 3 answers null.
  if (!ship || turret < 0 || turret >= ship->turretCount || turret >= kShipTurretCapacity) return nullptr;
  return &ship->turrets[turret];
}
const ShipComponentRow* Cockpit(const ShipType* ship, int32_t cockpit) {
  // The same double bound applies to cockpit rows: componentCount and kShipComponentCapacity.
  if (!ship || cockpit < 0 || cockpit >= ship->componentCount || cockpit >= kShipComponentCapacity) return nullptr;
  return &ship->components[cockpit];
}

template <int32_t (*Field)(const ShipTurretRow&)>
void TurretField(SACall* call) {
  // A missing ship and a turret index out of range both answer 0.
  const ShipTurretRow* turret = Turret(Ship(call), SAArgInt(call, 1));
  SAAnswerInt(call, turret ? Field(*turret) : 0);
}
int32_t TurretLasers(const ShipTurretRow& t) { return t.slotCount; }
int32_t TurretGuns(const ShipTurretRow& t) { return t.gunCount; }
int32_t TurretFirstLaser(const ShipTurretRow& t) { return t.firstSlot; }
int32_t TurretMask(const ShipTurretRow& t) { return static_cast<int32_t>(t.laserMask); }
int32_t TurretText(const ShipTurretRow& t) { return t.cockpitValue; }

void GetShipTypePredefinedWareCount(SACall* call) {
  const ShipType* ship = Ship(call);
  // The ship's own ware list is value39. A missing ship, or a list of 0 or below, answers 0.
  // Otherwise the count is the same as command 158 would give with that list.
  const int32_t list = ship ? ship->value39 : 0;
  SAAnswerInt(call, list > 0 ? CountTypeInList(list, SAArgInt(call, 1), SAArgInt(call, 2)) : 0);
}

void GetShipTypeTurretIDFromCockpitID(SACall* call) {
  const ShipType* ship = Ship(call);
  // A missing ship answers 0, but a bad cockpit index answers -1, so a script can tell the two
  // apart.
  if (!ship) return SAAnswerInt(call, 0);
  const ShipComponentRow* cockpit = Cockpit(ship, SAArgInt(call, 1));
  SAAnswerInt(call, cockpit ? cockpit->turret : -1);
}

void GetShipTypeTurretIDFromLaserPos(SACall* call) {
  const ShipType* ship = Ship(call);
  if (!ship) return SAAnswerInt(call, 0);
  const int32_t position = SAArgInt(call, 1);
  // This finds the first turret whose slots [firstSlot, firstSlot + slotCount) hold the position.
  // For example, with turrets (first 0, count 2) and (first 2, count 4), position 3 answers turret
  // 1.
  for (int32_t t = 0; t < ship->turretCount && t < kShipTurretCapacity; ++t) {
    const ShipTurretRow& row = ship->turrets[t];
    // The end of the range is summed in 64 bits, so a large firstSlot plus slotCount cannot wrap.
    if (position >= row.firstSlot && int64_t(position) < int64_t(row.firstSlot) + row.slotCount) {
      return SAAnswerInt(call, t);
    }
  }
  // -1 means no turret holds the position. A missing ship answered 0 earlier.
  SAAnswerInt(call, -1);
}

void GetShipTypeCockpitTextID(SACall* call) {
  // A missing ship or a bad cockpit index answers 0.
  const ShipComponentRow* cockpit = Cockpit(Ship(call), SAArgInt(call, 1));
  SAAnswerInt(call, cockpit ? cockpit->cockpitValue : 0);
}

void CanShipTypeTurretInstallLaserType(SACall* call) {
  const ShipType* ship = Ship(call);
  const int32_t turret = SAArgInt(call, 1);
  const int32_t laser = SAArgInt(call, 2);
  // The turret index and the laser row are checked first. Because && short-circuits,
  // LaserFitsShipTurret is only asked about rows that exist, with (laser, ship subtype, turret).
  const bool fits = Turret(ship, turret) && TypeRow(kClassLaser, laser) &&
                    LaserFitsShipTurret(laser, SAArgInt(call, 0), turret);
  SAAnswerInt(call, fits ? 1 : 0);
}

void CanShipTypeInstallMissileType(SACall* call) {
  const int32_t missile = SAArgInt(call, 1);
  // The ship row and the missile row must both exist before MissileFitsShip is asked, with
  // (missile, ship subtype).
  const bool fits = Ship(call) && TypeRow(kClassMissile, missile) && MissileFitsShip(missile, SAArgInt(call, 0));
  SAAnswerInt(call, fits ? 1 : 0);
}

// ---- Weapon, shield, factory and planet types --------------------------------------------

template <uint16_t kClass, int32_t (*Field)(const ObjectTypeRecord&), int32_t kFail = 0>
void ClassField(SACall* call) {
  // The class is fixed by the template and argument 0 is the subtype. kFail is answered for a
  // missing row; for example, the laser reload row answers 1000.
  const ObjectTypeRecord* row = TypeRow(kClass, SAArgInt(call, 0));
  SAAnswerInt(call, row ? Field(*row) : kFail);
}

// The bullet row a laser fires, or null.
const BulletType* LaserBullet(const ObjectTypeRecord& laser) {
  // Follows the laser's bulletType into the bullet table. The laser readers below answer 0 when
  // that row is missing.
  const ObjectTypeRecord* row = TypeRow(kClassBullet, laser.laser.bulletType);
  return row ? &row->bullet : nullptr;
}
int32_t Ammunition(const ObjectTypeRecord& bullet) {
  // Only a bullet with the flag bit set answers its first tail value. Any other bullet answers 0.
  return (bullet.bullet.flags & kBulletFlagFlaggedId) ? bullet.tailValue[0] : 0;
}
// The product is taken in 64 bits and truncated toward zero. For example, speed 2500 and lifetime
// 3000 give 7500.
int32_t Range(int32_t speed, int32_t lifetime) { return static_cast<int32_t>(int64_t(speed) * lifetime / 1000); }

int32_t LaserEnergyMax(const ObjectTypeRecord& r) { return r.laser.value3; }
int32_t LaserReload(const ObjectTypeRecord& r) { return r.laser.value0; }
int32_t LaserBulletType(const ObjectTypeRecord& r) { return r.laser.bulletType; }
int32_t LaserRange(const ObjectTypeRecord& r) {
  const BulletType* b = LaserBullet(r);
  return b ? Range(b->speed, b->lifetime) : 0;
}
int32_t LaserShieldDamage(const ObjectTypeRecord& r) {
  const BulletType* b = LaserBullet(r);
  return b ? b->energy : 0;
}
int32_t LaserHullDamage(const ObjectTypeRecord& r) {
  const BulletType* b = LaserBullet(r);
  return b ? b->value1 : 0;
}
int32_t LaserFlyFX(const ObjectTypeRecord& r) {
  const BulletType* b = LaserBullet(r);
  return b ? b->effectRow : 0;
}
int32_t LaserSpeed(const ObjectTypeRecord& r) {
  const BulletType* b = LaserBullet(r);
  return b ? b->speed : 0;
}
int32_t LaserAmmunition(const ObjectTypeRecord& r) {
  // This looks up the whole bullet record, not LaserBullet's part, because Ammunition reads
  // tailValue from the record.
  const ObjectTypeRecord* bullet = TypeRow(kClassBullet, r.laser.bulletType);
  return bullet ? Ammunition(*bullet) : 0;
}
int32_t BulletShieldDamage(const ObjectTypeRecord& r) { return r.bullet.energy; }
int32_t BulletHullDamage(const ObjectTypeRecord& r) { return r.bullet.value1; }
int32_t BulletEnergyUse(const ObjectTypeRecord& r) { return r.bullet.impactValue[3]; }
int32_t BulletFlyFX(const ObjectTypeRecord& r) { return r.bullet.effectRow; }
int32_t ShieldEnergyMax(const ObjectTypeRecord& r) { return r.shield.capacity; }
int32_t ShieldEfficiency(const ObjectTypeRecord& r) { return r.shield.fixedValue; }
int32_t ShieldMaxPower(const ObjectTypeRecord& r) { return r.shield.value0; }
int32_t MissileRange(const ObjectTypeRecord& r) { return Range(r.missile.speed, r.missile.rangeTime); }
int32_t MissileSpeed(const ObjectTypeRecord& r) { return r.missile.speed; }
int32_t MissileDamage(const ObjectTypeRecord& r) { return r.missile.damage; }
// A missile's guidance is its flag word: seeking, unguided, spiral, aim and break-up bits.
int32_t MissileGuidance(const ObjectTypeRecord& r) { return static_cast<int32_t>(r.missile.missileFlags); }
int32_t MissileLaunchDelay(const ObjectTypeRecord& r) { return r.missile.value31; }
int32_t FactoryScale(const ObjectTypeRecord& r) { return r.station.hullFactor; }
// The planet's light colour is packed with PackColour, so any component word wraps instead of
// overflowing.
int32_t PlanetColour(const ObjectTypeRecord& r) { return PackColour(r.planet.lightColour); }

// ---- Matches -------------------------------------------------------------------------------

// Both keys checked; argument 0, the match table (-1 for all), passed unchanged.
template <bool kWithRace>
void MatchType(SACall* call) {
  // Argument 0 is the match table. Arguments 1–2 and 3–4 are the two keys, and argument 5 is the
  // race, read only when kWithRace is set.
  const int32_t c1 = SAArgInt(call, 1), s1 = SAArgInt(call, 2), c2 = SAArgInt(call, 3), s2 = SAArgInt(call, 4);
  // An invalid key on either side answers 0 before any search is made.
  if (!IsValidTypeKey(c1, s1) || !IsValidTypeKey(c2, s2)) return SAAnswerInt(call, 0);
  int32_t outClass = 0, outSubtype = 0;
  const int32_t found = kWithRace ? MatchesFindType(SAArgInt(call, 0), c1, s1, c2, s2, SAArgInt(call, 5), &outClass, &outSubtype)
                                  : MatchesFindType2(SAArgInt(call, 0), c1, s1, c2, s2, &outClass, &outSubtype);
  // A found type is answered as its packed code. A failed search answers 0.
  SAAnswerInt(call, found ? PackTypeCode(outClass, outSubtype) : 0);
}

}  // namespace

// Because it is declared extern before the definition, the const array has external linkage and
// the dispatcher's file can reach it.
extern const SACommandRow kTypeQueryCommands[91];
// The 91 rows are 130 to 219 plus 332. Row 332 sits beside the other bullet readers, after 204, so
// the array's order is not the order of its numbers.
const SACommandRow kTypeQueryCommands[91] = {
    {130, GetGlobalParameter},
    {131, GetNumSubTypes},
    {132, GetTypeCodeByName},
    {133, GetSubTypeByName},
    {134, KeyField<Group>},
    {135, GetTypeSubTypeName},
    {136, KeyRead<TypeGetSpeed>},
    {137, KeyRead<TypeGetField72ShipMissile>},
    {138, KeyReadSwapped<GetTypeMaxHull>},
    {139, KeyField<StepX>},
    {140, KeyField<StepY>},
    {141, KeyField<StepZ>},
    {142, KeyField<TextId>},
    {143, KeyField<Body>},
    {144, KeyField<CompBody>},
    {145, KeyReadSwapped<GetTypeLookupId>},
    {146, KeyField<Tail<kVideo>>},
    {147, ShipField<MaxExtraSpeed>},
    {148, ShipField<MaxExtraRotSpeed>},
    {149, ShipField<CockpitBody>},
    {150, ShipField<MaxShieldType>},
    {151, ShipField<MaxNumShields>},
    {152, ShipField<MaxMissileType>},
    {153, ShipField<MaxNumMissiles>},
    {154, ShipField<TradeContainerSize>},
    {155, ShipField<MaxTradeContainerSize>},
    {156, ShipField<MaxTKClass>},
    {157, GetShipTypePredefinedWareCount},
    {158, GetWareListWareCount},
    {159, GetTypeShieldPowerGeneration},
    {160, KeyReadSwapped<TypeGetDockSlotCount>},
    {161, KeyRead<ShipTypeField172>},
    {162, GetTypeIsDockingPossibleOf},
    {163, GetTypeCanUseDockPort},
    {164, GetTypeDockPortAnimFlags},
    {165, KeyRead<Flags>},
    {166, ShipField<CockpitCount>},
    {167, ShipField<TurretCount>},
    {168, TurretField<TurretLasers>},
    {169, TurretField<TurretGuns>},
    {170, ShipField<MaxLasers>},
    {171, ShipField<LaserPowerMax>},
    {172, ShipField<LaserPowerReload>},
    {173, GetShipTypeTurretIDFromCockpitID},
    {174, GetShipTypeTurretIDFromLaserPos},
    {175, TurretField<TurretFirstLaser>},
    {176, TurretField<TurretMask>},
    {177, ShipField<MissileMask>},
    {178, CanShipTypeTurretInstallLaserType},
    {179, CanShipTypeInstallMissileType},
    {180, GetShipTypeCockpitTextID},
    {181, TurretField<TurretText>},
    {182, ShipField<ShipClass>},
    {183, ShipField<Variation>},
    {184, KeyField<Tail<kSkin>>},
    {185, KeyField<Tail<kVolume>, 1>},
    {186, KeyField<Tail<kRelValue>, 1>},
    {187, KeyField<Tail<kPriMaxP>, 1>},
    {188, KeyField<Tail<kSecMaxP>, 1>},
    {189, KeyField<Tail<kTK>>},
    {190, KeyField<Tail<kPlayerRelValue>, 1>},
    {191, KeyField<Tail<kMinNotoriety>>},
    {192, ClassField<kClassLaser, LaserEnergyMax>},
    {193, ClassField<kClassLaser, LaserRange>},
    {194, ClassField<kClassLaser, LaserShieldDamage>},
    {195, ClassField<kClassLaser, LaserHullDamage>},
    {196, ClassField<kClassLaser, LaserAmmunition>},
    {197, ClassField<kClassLaser, LaserFlyFX>},
    {198, ClassField<kClassLaser, LaserReload, 1000>},
    {199, ClassField<kClassLaser, LaserSpeed>},
    {200, ClassField<kClassLaser, LaserBulletType>},
    {201, ClassField<kClassBullet, BulletShieldDamage>},
    {202, ClassField<kClassBullet, BulletHullDamage>},
    {203, ClassField<kClassBullet, Ammunition>},
    {204, ClassField<kClassBullet, BulletEnergyUse>},
    {332, ClassField<kClassBullet, BulletFlyFX>},
    {205, ClassField<kClassShield, ShieldEnergyMax>},
    {206, ClassField<kClassShield, ShieldEfficiency>},
    {207, ClassField<kClassShield, ShieldMaxPower>},
    {208, ClassField<kClassMissile, MissileRange, 1000>},
    {209, ClassField<kClassMissile, MissileSpeed, 1000>},
    {210, ClassField<kClassMissile, MissileDamage>},
    {211, ClassField<kClassMissile, MissileGuidance>},
    {212, ClassField<kClassMissile, MissileLaunchDelay>},
    {213, KeyRead<GetTypeQualifier>},
    {214, KeyRead<DebrisWreckTypeField72>},
    {215, KeyRead<RockTypeGetCutId>},
    {216, MatchType<false>},
    {217, MatchType<true>},
    {218, ClassField<kClassFactory, FactoryScale, 1>},
    {219, ClassField<kClassPlanet, PlanetColour, kFailColour>},
};
