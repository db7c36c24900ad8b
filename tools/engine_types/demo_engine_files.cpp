// The demo's engine type files and cut (see demo_engine_files.h). Values are chosen so the text
// form reads back exactly: fixed values are multiples of 1/64.
#include "engine_types/demo_engine_files.h"

#include "scene/engine_types.h"

namespace typetool {

namespace {

// The value 1.0 in 16.16 fixed point; every fixed value below is a fraction of it.
constexpr int32_t kOne = 0x10000;

// After the row count, each row has five fields: the body id, three numbers and the body's path.
Fields BodyData() {
  // The bolt's row names its undrawn second level as the one its contact model is built from.
  return {Int(4),
          Int(1), Int(-2), Int(-2), Int(7), Str("v\\00001"),
          Int(2), Int(-2), Int(0), Int(3), Str("v\\00002"),
          Int(21), Int(-2), Int(1), Int(-1), Str("v\\00021"),
          Int(10005), Int(4), Int(5), Int(6), Str("v\\10005")};
}

// A count of 2, then pairs of cut id and cut path.
Fields CutData() { return {Int(2), Int(1), Str("cut\\00001"), Int(2), Str("cut\\00002")}; }

// Two rows, each of nine integers, after the count.
Fields LightTypes() {
  return {Int(2),
          Int(1), Int(2), Int(255), Int(200), Int(100), Int(1), Int(5000), Int(7), Int(8000),
          Int(124), Int(3), Int(10), Int(20), Int(30), Int(0), Int(-1), Int(0), Int(2500)};
}

// The fields are the flags, the texture, four fixed steps from 1/4 to 1, then 2 and 1/2. Three
// fixed values and five integers depend on the seed: seed 1 gives 1/8, 2/8 and 3/8, then 100 to
// 500. When allNamed is set, tags 2 to 8 each take a value; otherwise only tag 7 does.
Fields ParticleKind(uint32_t flags, const char* texture, int32_t seed, bool allNamed) {
  Fields f = {Flags(flags, kParticleKindFlagNames), Str(texture)};
  for (int i = 0; i < 4; ++i) f.push_back(Fixed(kOne / 4 * (i + 1)));
  f.push_back(Fixed(kOne * 2));
  f.push_back(Fixed(kOne / 2));
  for (int i = 0; i < 3; ++i) f.push_back(Fixed(kOne / 8 * (i + seed)));
  for (int i = 0; i < 5; ++i) f.push_back(Int(100 * (i + seed)));
  if (allNamed) {
    f.insert(f.end(), {Tag(2), Int(250), Tag(3), Fixed(kOne * 3), Tag(4), Fixed(kOne / 64), Tag(5), Int(400),
                       Tag(6), Int(600), Tag(7), Fixed(-kOne), Tag(8), Fixed(kOne * 5 / 2)});
  } else {
    f.insert(f.end(), {Tag(7), Fixed(kOne / 2)});
  }
  return f;
}

// There are two kinds: the first has flags 1 | 2, a spark texture and every tag, the second has no
// flags, a "NULL" texture and tag 7 only. The three fields after them close the file.
Fields Particles3() {
  Fields f = {Int(2), Int(3), Int(2), Key("NULL", 0)};
  for (const Field& x : ParticleKind(1 | 2, "effects\\spark", 1, true)) f.push_back(x);
  for (const Field& x : ParticleKind(0, "NULL", 2, false)) f.push_back(x);
  f.insert(f.end(), {Int(99), Int(0), Key("NULL", 0)});
  return f;
}

// After the two leading numbers come two entries named "6" and "7", each with a fixed value and
// three integers; a 0 closes the list.
Fields Lensflares() {
  return {Int(2),
          Int(2),
          Str("6"), Fixed(kOne), Int(8), Int(12), Int(0),
          Str("7"), Fixed(kOne * 2 / 5), Int(3), Int(5), Int(5),
          Int(0)};
}

// Instances of a dummy body are never drawn: the dummy id is one no demo body uses (body 5 is the
// scene stretch's planet).
Fields BodyDummies() { return {Int(2), Str("v\\00002"), Str("9")}; }

// Each set opens with its type key, sheet, width, height and entry count, and each entry is a key,
// a "NULL" key, x, y, w and h. The GUI set's count must equal the entries that follow: 12 here,
// plus 86 overlay marks (16 + 64 + 6), plus 10 type icons, gives 108.
Fields IconData() {
  Fields fields = {Key("ICONTYPE_HUD", 3), Str("effects\\icons"), Int(256), Int(128), Int(3),
          Key("ICON_LSR_IRE1", 1), Key("NULL", 0), Int(0), Int(0), Int(16), Int(16),
          Key("ICON_TRG_STATION_ORANGE", 498), Key("NULL", 0), Int(16), Int(0), Int(32), Int(32),
          Key("ICON_QM_BUTTON", 1000), Key("NULL", 0), Int(48), Int(0), Int(8), Int(8),
          Int(12), Str("NULL"), Int(1), Int(1), Int(1),
          Key("ICON_MENU_ATTACK", 2), Key("NULL", 0), Int(1), Int(2), Int(3), Int(4),
          // The HUD's marks: crosshairs and the first frame of the target brackets in every
          // standing, on the icon sheet mkimages writes; the overlay's marks follow them.
          Key("ICONTYPE_GUI", 0), Str("effects\\menugfx\\gui_master"), Int(kHudSheetWidth), Int(kHudSheetHeight),
          Int(12 + HudOverlayIconCount() + HudTypeIconCount()),
          Key("ICON_TCROSS_NORMAL_BLUE", 389), Key("NULL", 0), Int(0), Int(0), Int(32), Int(32),
          Key("ICON_TCROSS_NORMAL_RED", 390), Key("NULL", 0), Int(0), Int(0), Int(32), Int(32),
          Key("ICON_TCROSS_NORMAL_GREEN", 391), Key("NULL", 0), Int(0), Int(0), Int(32), Int(32),
          Key("ICON_TCROSS_SCREEN_CENTER_BLUE", 499), Key("NULL", 0), Int(0), Int(0), Int(32), Int(32),
          Key("ICON_TCROSS_SCREEN_CENTER_RED", 500), Key("NULL", 0), Int(0), Int(0), Int(32), Int(32),
          Key("ICON_TCROSS_SCREEN_CENTER_GREEN", 501), Key("NULL", 0), Int(0), Int(0), Int(32), Int(32),
          Key("ICON_TANIM_BLUE_L_1", 400), Key("NULL", 0), Int(32), Int(0), Int(16), Int(32),
          Key("ICON_TANIM_BLUE_R_1", 401), Key("NULL", 0), Int(48), Int(0), Int(16), Int(32),
          Key("ICON_TANIM_RED_L_1", 410), Key("NULL", 0), Int(32), Int(0), Int(16), Int(32),
          Key("ICON_TANIM_RED_R_1", 411), Key("NULL", 0), Int(48), Int(0), Int(16), Int(32),
          Key("ICON_TANIM_GREEN_L_1", 420), Key("NULL", 0), Int(32), Int(0), Int(16), Int(32),
          Key("ICON_TANIM_GREEN_R_1", 421), Key("NULL", 0), Int(48), Int(0), Int(16), Int(32)};
  // Both appends must come after the 12 entries above, inside the GUI set whose count includes
  // them.
  AppendHudOverlayIcons(&fields);
  AppendHudTypeIcons(&fields);
  return fields;
}

Fields Skins() {
  return {Int(2),
          Int(7), Str("hull red"), Int(2), Str("effects\\hull"), Str("effects\\hull_red"), Str("NULL"), Str("5"),
          Int(8), Str(""), Int(0)};
}

}  // namespace

// Only Particles3 passes a section table and count; the other files keep nullptr and 0.
std::vector<TypeFile> DemoTypeFiles() {
  return {
      {"BodyData", BodyData()},
      {"CutData", CutData()},
      {"LightTypes", LightTypes()},
      {"Particles3", Particles3(), kParticleFieldTable, kParticleFieldCount},
      {"Lensflares", Lensflares()},
      {"BodyDummies", BodyDummies()},
      {"IconData", IconData()},
      {"Skins", Skins()},
  };
}

CutContent DemoCut() {
  CutContent cut;
  cut.version = 6;
  CutPathPlan cube;
  cube.serial = 1;
  cube.body = "1";
  cube.mask = 0x6000;
  // With version 6 the body "1" is written as a string in the binary form.
  cube.f = 0;
  // These flags are written as the letters "ld s " in the text form and as the flag word in the
  // binary form.
  cube.flags = 0x200 | 0x2 | 0x4;
  cube.name = "cube";
  cube.notes = {{0, "event start"}, {1000, "camera 2"}, {2000, ""}};
  // A constraint on path 2 with weight 1/2, which the text form writes as "0.500000; ".
  cube.constraints = {{2, kOne / 2}};
  cube.blockKind = 3;
  // Four keys a quarter turn apart on a circle of radius 1000, 1000 ms each; the last key's delta
  // of 0 ends the block.
  cube.blocks = {{{0, 0, 1000, {0, 0, 0}, 1000},
                  {1000, 0, 0, {kOne / 4, 0, 0}, 1000},
                  {0, 0, -1000, {kOne / 2, 0, 0}, 1000},
                  {-1000, 0, 0, {kOne * 3 / 4, 0, 0}, 0}}};
  CutPathPlan fin;
  fin.serial = 2;
  fin.body = "2";
  // These flags are written as the letters "c p ".
  fin.flags = 0x1 | 0x100;
  fin.blockKind = 1;
  // Two blocks, one of two keys and one of a single key, both written with block kind 1.
  fin.blocks = {{{0, 500, 0, {0, 0, 0}, 2000}, {0, -500, 0, {0, kOne / 8, 0}, 0}}, {{10, 20, 30, {0, 0, kOne / 16}, 0}}};
  cut.paths = {cube, fin};
  return cut;
}

}  // namespace typetool
