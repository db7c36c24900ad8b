// The demo HUD's icon types, "types\icontypes": the icons of the demo's ships in the HUD's
// overlay list, by standing (neutral, hostile, own), with no special icons and no per-subtype or
// per-group tables; and the overlay's marks in the icon table, at the cells of the icon sheet that
// mkimages draws (tools/images/hud_images.cpp keeps the same places).
#include "engine_types/demo_engine_files.h"

namespace typetool {

TypeFile DemoIconTypesFile() {
  return {"icontypes",
          {Key("SSTYPE_SHIP", 7),
           Key("ICON_TCROSS_NORMAL_BLUE", 389), Key("ICON_TCROSS_NORMAL_RED", 390),
           Key("ICON_TCROSS_NORMAL_GREEN", 391),
           Int(0), Int(0), Int(0),
           Int(0),
           Int(0)}};
}

namespace {

// The overlay's border marks: colour state s (neutral, hostile, own, current) by kind k (plain,
// tracked, station, tracked station); every kind of a state shows the same mark.
constexpr int32_t kEdgeIcons[4][4] = {
    {346, 382, 528, 564}, {347, 383, 529, 565}, {348, 384, 530, 566}, {349, 385, 531, 567}};
// The frame corners: corner j (top left, top right, bottom right, bottom left), then state and kind
// as icons[s * 4 + k].
constexpr int32_t kFrameCorners[4][16] = {
    {350, 352, 532, 534, 358, 360, 540, 542, 366, 368, 548, 550, 374, 376, 556, 558},
    {351, 353, 533, 535, 359, 361, 541, 543, 367, 369, 549, 551, 375, 377, 557, 559},
    {355, 357, 537, 539, 363, 365, 545, 547, 371, 373, 553, 555, 379, 381, 561, 563},
    {354, 356, 536, 538, 362, 364, 544, 546, 370, 372, 552, 554, 378, 380, 560, 562},
};
constexpr int32_t kLeadFirst = 394;  // 394-396 out of range, 397-399 in range; neutral, hostile, own
constexpr int32_t kLeadCount = 6;
constexpr int32_t kMarksTop = 160;

void Icon(Fields* fields, int32_t id, int32_t x, int32_t y, int32_t side) {
  for (const Field& f : {Int(id), Key("NULL", 0), Int(x), Int(y), Int(side), Int(side)}) fields->push_back(f);
}

}  // namespace

int32_t HudOverlayIconCount() { return 16 + 64 + kLeadCount; }

// The sheet's places, from row 160 down (below the squares the overlay's bars take): border marks
// 16 x 16 at (16 s, 160); frame corners 8 x 8 at (64 + 32 (s % 2) + 8 j, 160 + 8 (s / 2)); lead
// markers 12 x 12 at (12 i, 176).
void AppendHudOverlayIcons(Fields* fields) {
  for (int s = 0; s < 4; ++s)
    for (int k = 0; k < 4; ++k) Icon(fields, kEdgeIcons[s][k], 16 * s, kMarksTop, 16);
  for (int j = 0; j < 4; ++j)
    for (int s = 0; s < 4; ++s)
      for (int k = 0; k < 4; ++k)
        Icon(fields, kFrameCorners[j][s * 4 + k], 64 + 32 * (s % 2) + 8 * j, kMarksTop + 8 * (s / 2), 8);
  for (int i = 0; i < kLeadCount; ++i) Icon(fields, kLeadFirst + i, 12 * i, kMarksTop + 16, 12);
}

}  // namespace typetool
