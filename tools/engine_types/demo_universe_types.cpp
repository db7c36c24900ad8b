// The demo's universe type files (see demo_universe_types.h). Fixed values are multiples of 1/64
// so the text form reads back exactly; bodies and cuts are the demo's own.
#include "engine_types/demo_universe_types.h"

#include <string>

#include "scene/engine_types.h"
#include "universe/effect_definitions.h"
#include "universe/object_classes.h"

namespace typetool {

namespace {

constexpr int32_t kOne = 0x10000;
constexpr const char* kCube = "v\\00001";
constexpr const char* kTwoPart = "v\\00002";
constexpr const char* kDemoCut = "cut\\00001";
// The docking place, in the station's own frame: in front of it, towards the sector's entry.
constexpr int32_t kDockPlace[3] = {500, 600, -5800};
constexpr const char* kStationCut = "cut\\00004";
constexpr const char* kCockpitCut = "cut\\00006";
// The ship type's second body, which body searches use: a copy of the cube no other type names,
// so a cut's path finds the ship type by it (the decoupling cut).
constexpr const char* kShipSearchBody = "v\\00020";
// The shots' body: a thin bar along the direction of flight.
constexpr const char* kBolt = "v\\00021";

void Append(Fields* to, const Fields& more) { to->insert(to->end(), more.begin(), more.end()); }

Fields Ints(std::initializer_list<int32_t> values) {
  Fields f;
  for (int32_t v : values) f.push_back(Int(v));
  return f;
}

Fields Globals() {
  return {Int(2), Key("SG_MAX_DISTANCE_COMM", 96), Int(20000), Key("SG_CURSORSTEERING_MAXFIREANGLE", 95), Int(45)};
}

Fields Flight() {
  Fields f = {Int(1)};
  for (int row = 0; row < kFlightViewRowsPerGroup; ++row) {
    // The first row's angles hold a three-quarter turn, which the table keeps as -1/4.
    Append(&f, {Fixed(row == 0 ? kOne * 3 / 4 : kOne / 8 * row), Fixed(-kOne / 16), Fixed(kOne / 64 * row), Int(row)});
  }
  return f;
}

Fields Videos() { return {Int(1), Int(5), Int(0), Int(7), Int(-1), Int(1), Int(2), Int(3), Int(4), Int(5), Int(6), Int(7)}; }

Fields VideoLists() { return {Int(2), Int(2), Int(5), Int(6), Int(0)}; }

Fields Dummies() {
  return {Key("SDTYPE_ANIMATED", 0), Int(1),
          Str(kTwoPart), Flags(224, kDummyFlagNames), Int(1), Key("ANIMATEDSTATUS_NORMAL", 0), Str(kDemoCut),
          Key("SDTYPE_GUN", kDummyKindGun), Int(1),
          Str(kTwoPart), Flags(2, kDummyFlagNames), Int(1), Key("GUNSTATUS_INITIAL", 0), Str("0"),
          Int(1), Str(kCube), Flags(1, kGunPartFlagNames)};
}

Fields Bodies() { return {Key("SBTYPE_TURRET", 5), Int(1), Str(kTwoPart), Key("SBTYPE_CONTAINER", 8), Int(0)}; }

// The cube's one barrel sits on its right wing, below it: the muzzle lies 100 units ahead of the
// gun node's centre, 120 to the right and 120 below it (a point's position is in the node's own
// units), pointing ahead. A cockpit at the centre sees its bolts slant in from the lower right
// toward what it aims at, along their flight, rather than end-on from just under the view's axis.
constexpr int32_t kCubeMuzzleZ = 100;
constexpr int32_t kCubeMuzzleSide = 120;
constexpr int32_t kCubeMuzzleDrop = 120;

Fields Components() {
  return {Key("SCTYPE_LASER", 0), Int(1), Str(kCube), Short(1),
          Flags(1, kComponentPointFlagNames), Fixed(kCubeMuzzleSide), Fixed(-kCubeMuzzleDrop), Fixed(kCubeMuzzleZ),
          Fixed(0), Fixed(0), Fixed(kOne),
          Key("SCTYPE_DOCKING", kComponentKindDocking), Int(1), Str(kTwoPart), Short(1),
          Flags(0, kComponentPointFlagNames), Fixed(0), Fixed(kOne / 4), Fixed(-kOne)};
}

Fields Matches() {
  return {Key("SMTYPE_MINE", 0), Flags(kMatchFlagCutMatch, kMatchFlagNames), Int(1), Str(kCube), Str(kTwoPart), Str(kDemoCut)};
}

Fields WareLists() { return {Int(1), Int(2), Str("LASER_DEMO"), Str("SHIP_DEMO")}; }

constexpr int32_t kDemoLaserReload = 100;  // ms

// The class's own fields of the demo row.
Fields ClassFields(int32_t objClass) {
  switch (objClass) {
    case kClassBullet: {
      // A bolt flies 4000 units a second for 4500 ms: a reach of 18000 units, so a shot fired
      // with nothing to aim at aims that far ahead and the fixed aim spread (up to 524 units a
      // component) turns it by less than 2 degrees; at a shot every 100 ms the bolts follow each
      // other 400 units apart, past the near end of a cockpit's view (600 units) after 150 ms.
      Fields f = Ints({40, 0, 3, 4500, 4000, 0x440, 255, 128, 0});  // 0x40: uses ammunition
      Append(&f, {Fixed(kOne / 2), Fixed(kOne / 4), Fixed(kOne)});
      // No trail row: the effects' row 1 is a ship's engine glow, a plated cube that grows with
      // its owner's speed; on a bolt flying 4000 units a second it swelled into grey discs that
      // covered the cockpit's whole view after a burst. Impact row 2, fire row 3.
      Append(&f, Ints({0, 2, 3, 0, 4, 100, 0, 0}));
      Append(&f, Ints({0, 0, 0, 40, 0, 0, -1, 0, 5, 6}));
      return f;
    }
    case kClassBackground: {
      Fields f = {Str("demo"), Int(2), Int(1), Int(1)};
      // Dust rates, dust count, ambient colour, hue, the fog's range, stardust. The demo ships no
      // dust part bodies, so it gives them no share. A cockpit's sector camera draws nothing
      // beyond the fog's far end, so the fog lies past the sector's objects (its size is 200000,
      // the sun stands 127000 away).
      Append(&f, Ints({0, 0, 0, 0, 0, 0, 0, 0, 10, 20, 30, 40, 50, 150000, 300000, 60, 70, 80, 90}));
      return f;
    }
    case kClassSun: return {Str(kDemoCut), Int(12)};
    case kClassPlanet: {
      Fields f = Ints({200, 180, 160});
      f.push_back(Str("0"));
      for (int i = 0; i < kPlanetPartCapacity; ++i) Append(&f, {Str(i == 0 ? kCube : "-1"), Int(i)});
      return f;
    }
    case kClassDock:
    case kClassFactory: {
      Fields f = {Int(100), Fixed(kOne * 2), Fixed(-kOne * 2), Int(0), Str(kStationCut)};
      Append(&f, Ints({0, 3, 4, 5, 0}));
      if (objClass == kClassFactory) f.push_back(Fixed(kOne * 3 / 2));
      f.push_back(objClass == kClassFactory ? Key("ICON_TRG_ST_FARM", 198) : Key("ICON_TRG_ST_TRADING", 196));
      return f;
    }
    case kClassShip: {
      Fields f = Ints({300, 600, 101, 4, 7, 2, 0, 0, 0});
      // No cut of its own; its cockpit's interior cut.
      Append(&f, {Str("0"), Str(kCockpitCut), Int(3), Int(2), Int(5000), Fixed(kOne / 16), Int(0), Int(0), Int(1)});
      Append(&f, Ints({0, 0, 0, 0, 0, 9}));
      for (int pair = 0; pair < 6; ++pair) Append(&f, {Int(0), Int(pair + 10)});
      Append(&f, Ints({12000, 3, 1, 4000, 6, 7, 8, 25, 27}));
      f.push_back(Key("OBJ_SHIP_M3", 2023));
      Append(&f, {Int(2), Int(1), Int(0), Str(kCube), Int(0), Int(2), Int(-1), Str(kTwoPart), Int(0)});
      Append(&f, {Int(1), Int(1), Int(2), Int(1), Int(1), Int(1), Int(2), Str(kCube), Int(0), Str("-1"), Int(-1)});
      return f;
    }
    // The laser reloads in 100 ms: a held trigger fires ten bolts a second, not one a frame.
    case kClassLaser: return {Int(kDemoLaserReload), Int(0), Int(0), Int(10), Fixed(kOne / 2), Key("ICON_LSR_IRE1", 1)};
    case kClassShield: return {Int(0), Int(5000), Int(1), Fixed(kOne / 4)};
    case kClassMissile: {
      Fields f = Ints({500, 800, 11, 12, 0, 3000, 200, 6000, 2, 1, 13, 0, 0, 14, 15, 16, 64, 500});
      Append(&f, {Key("ICON_MISSILE_MOSQUITO", 45), Str("0")});
      return f;
    }
    case kClassAsteroid: return {Str("0"), Int(1), Int(2), Str("0")};
    case kClassGate:
    case kClassSpecial: return {Str("0")};
    case kClassCockpit: return {Str("0"), Int(7)};
    case kClassDebris: return {Str("0"), Int(30), Str(kCube), Str("0")};
    case kClassDockWreck:
    case kClassFactoryWreck:
    case kClassShipWreck: return {Str("0"), Int(40), Str(kTwoPart)};
    default: return {};
  }
}

Fields Group(int32_t objClass) {
  switch (objClass) {
    case kClassShip: return {Key("SG_SH_M3", 5)};
    case kClassFactory: return {Key("SG_FAC_TECH", 1)};
    case kClassDock: return {Key("SG_DOCK_EQUIP", 3)};
    case kClassLaser: return {Key("SG_LASER_PAC", 1)};
    case kClassMissile: return {Key("SG_MISSILE_HEAVY", 2)};
    default: return {Int(objClass % 3)};
  }
}

std::string TypeIdOf(int32_t objClass) {
  if (objClass == kClassShip) return "SHIP_DEMO";
  if (objClass == kClassLaser) return "LASER_DEMO";
  return std::string(kObjectClassFiles[objClass]).substr(1) + "_DEMO";
}

}  // namespace

CutContent DemoStationCut() {
  CutContent cut;
  cut.version = 6;
  // One key: the place stands still, so the station's model does not animate it.
  cut.paths = {StillPath(1, "2", "dock", {kDockPlace[0], kDockPlace[1], kDockPlace[2], {0, 0, 0}, 0})};
  return cut;
}

std::vector<TypeFile> DemoUniverseAuxFiles() {
  return {
      {"Globals", Globals()}, {"Flight", Flight()},   {"Videos", Videos()},           {"VideoLists", VideoLists()},
      {"Dummies", Dummies()}, {"Bodies", Bodies()},   {"Components", Components()}, {"Matches", Matches()},
      {"WareLists", WareLists()},
  };
}

TypeFile DemoEffectsFile() {
  const DataKeyword* row = kEffectRowFlagNames;
  const DataKeyword* inst = kEffectInstanceFlagNames;
  const DataKeyword* entry = kEffectEntryFlagNames;
  Fields f = {Int(1)};
  // Row 1: an engine glow that grows with speed and flickers.
  Append(&f, {Int(1), Int(1), Flags(0, row), Int(0), Fixed(0), Flags(EEDF_SPEEDDEPENDENT, entry), Flags(I3DF_2D, inst),
              Str(kCube), Fixed(kOne / 4), Fixed(kOne), Int(0), Fixed(kOne / 8), Int(0), Int(0), Int(-100), Int(0),
              Int(0), Fixed(kOne / 2), Int(0)});
  // Row 2: an explosion: a timed light, the demo cut and a break-up.
  Append(&f, {Int(2), Int(3), Flags(EDF_REINIT, row), Int(500), Fixed(kOne / 2)});
  Append(&f, {Flags(EEDF_LIGHT | EEDF_TIMEOUT | EEDF_GROWANDSHRINK, entry), Flags(0, inst), Str("1"), Fixed(kOne),
              Fixed(kOne * 2), Int(800), Fixed(0), Int(0), Int(0), Int(0), Int(0), Int(0), Fixed(0), Int(0)});
  Append(&f, {Flags(EEDF_CUT | EEDF_RELATIVESIZE, entry), Flags(0, inst), Str(kDemoCut), Fixed(kOne), Fixed(kOne),
              Int(0), Fixed(0), Fixed(kOne / 2), Fixed(0), Fixed(-kOne / 4), Int(0), Int(0), Fixed(0), Int(100)});
  Append(&f, {Flags(EEDF_BREAKUP, entry), Flags(0, inst), Str("0"), Fixed(0), Fixed(0), Int(0), Fixed(0), Int(0),
              Int(0), Int(0), Int(0), Int(0), Fixed(0), Int(300)});
  // Row 3: propagation over the hull, starting row 1 at each step.
  Append(&f, {Int(3), Int(1), Flags(0, row), Int(0), Fixed(0), Flags(EEDF_PROPAGATE, entry), Flags(0, inst), Int(1),
              Int(2), Int(5), Int(100), Int(400), Int(3), Int(50), Fixed(kOne / 4), Int(0)});
  // Row 4: a hull hit: once the owner's shield is below 100, one of the hull-hit sounds and a
  // bare instance for a tenth of a second.
  Append(&f, {Int(4), Int(1), Flags(0, row), Int(0), Fixed(0), Flags(EEDF_HULLDAMAGE | EEDF_TIMEOUT, entry),
              Flags(0, inst), Str("0"), Fixed(0), Fixed(0), Int(100), Fixed(0), Int(0), Int(0), Int(0), Int(0), Int(0),
              Fixed(0), Int(0)});
  f.push_back(Int(-1));
  return {"effects", f};
}

std::vector<TypeFile> DemoUniverseClassFiles() {
  std::vector<TypeFile> files;
  for (int32_t objClass = 0; objClass < kObjectClassCount; ++objClass) {
    if (!kObjectClassFiles[objClass]) continue;
    // The head's three turn rates: a ship's most, a shot's constant spin. The bolt holds its
    // heading, so it stays along its flight.
    const bool bolt = objClass == kClassBullet;
    Fields f = {Int(kDemoClassFileVersion), Int(1), Str(objClass == kClassBackground ? "-1" : bolt ? kBolt : kCube),
                Str(objClass == kClassShip ? kShipSearchBody : "-1"),
                Fixed(bolt ? 0 : kOne / 4), Fixed(bolt ? 0 : kOne / 4), Fixed(bolt ? 0 : kOne / 8)};
    Append(&f, Group(objClass));
    f.push_back(Int(1000 + objClass));
    Append(&f, ClassFields(objClass));
    Append(&f, Ints({1, 2, 3, 4, 2, 6, 7, 8, 0}));
    f.push_back(Str(TypeIdOf(objClass)));
    files.push_back({kObjectClassFiles[objClass], f});
  }
  return files;
}

}  // namespace typetool
