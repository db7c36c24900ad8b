// The demo HUD's icon types, "types\icontypes": the icons of the demo's ships in the HUD's
// overlay list and on the radar, by standing (neutral, hostile, own), with no special icons and no
// per-subtype or per-group tables; and the overlay's marks in the icon table, at the cells of the icon sheet that
// mkimages draws (tools/images/hud_images.cpp keeps the same places).
#include <utility>

#include "engine_types/demo_engine_files.h"

namespace typetool {

TypeFile DemoIconTypesFile() {
  return {"icontypes",
          {Key("SSTYPE_SHIP", 7),
           Key("ICON_TRG_M3", 141), Key("ICON_TRG_M3_ENEMY", 139), Key("ICON_TRG_M3_OWN", 140),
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

// The interior cut of the demo ship's cockpit (its ship type names it): the radar's plate (body 30)
// below and left of the view, 1000 units ahead of the eye.
CutContent DemoCockpitCut() {
  CutContent cut;
  cut.version = 6;
  cut.paths = {StillPath(1, "30", "radar", {-780, -560, 1000, {0, 0, 0}, 0})};
  return cut;
}

// The message panel's cuts (the nav map's too): 800 opens it, 801 holds it, 802 closes it; each
// stands the text panel (path 1, body 258), its frame (2, body 60) and its back plate (3, body 482)
// below and right of the view, 1000 units ahead of the eye, the frame and plate a little behind.
// The panel plays paths 1 to 3 by their place in the cut, so path 0, the panel's anchor, stands
// before them with no body.
CutContent DemoMessagePanelCut() {
  CutContent cut;
  cut.version = 6;
  cut.paths = {StillPath(10, "0", "anchor", {700, -450, 1000, {0, 0, 0}, 0}),
               StillPath(1, "258", "text", {700, -450, 1000, {0, 0, 0}, 0}),
               StillPath(2, "60", "frame", {700, -450, 1004, {0, 0, 0}, 0}),
               StillPath(3, "482", "back", {700, -450, 1008, {0, 0, 0}, 0})};
  return cut;
}

// The galaxy map's layout, cut 749, for the three sectors of the demo's universe, (0, 0), (1, 0) and
// (0, 1): a model path (100 (x + 1) + y + 1) and a label path (10101 + 100 x + y) each, a gate path
// (1010101 + 1000000 x + 10000 y + 100 to x + to y) for each way of the two gates, a grid of
// 800 units 3000 ahead of the map camera, y down the map; the label 200 below the model.
CutContent DemoGalaxyMapCut() {
  CutContent cut;
  cut.version = 6;
  for (const auto& [x, y] : {std::pair<int32_t, int32_t>{0, 0}, {1, 0}, {0, 1}}) {
    const int32_t px = -400 + 800 * x, py = 300 - 800 * y;
    const std::string at = std::to_string(x) + "-" + std::to_string(y);
    cut.paths.push_back(StillPath(100 * (x + 1) + y + 1, "0", "sector " + at, {px, py, 3000, {0, 0, 0}, 0}));
    cut.paths.push_back(StillPath(10101 + 100 * x + y, "0", "label " + at, {px, py - 200, 3000, {0, 0, 0}, 0}));
  }
  // The gates between the player's sector and each neighbour, both ways, midway between the two.
  for (const auto& [tx, ty] : {std::pair<int32_t, int32_t>{1, 0}, {0, 1}}) {
    const int32_t px = -400 + 400 * tx, py = 300 - 400 * ty;
    const std::string there = std::to_string(tx) + "-" + std::to_string(ty);
    cut.paths.push_back(StillPath(1010101 + 100 * tx + ty, "0", "gate 0-0 " + there, {px, py, 3000, {0, 0, 0}, 0}));
    cut.paths.push_back(StillPath(1010101 + 1000000 * tx + 10000 * ty, "0", "gate " + there + " 0-0",
                                  {px, py, 3000, {0, 0, 0}, 0}));
  }
  return cut;
}

// The type icons and the radar's stems, from row 192 down (mkimages draws the same places): the
// ship's icon 12 x 12 at (12 s, 192) by standing s (neutral, hostile, own), the station's (its type
// record names it) at (36, 192); the stem's tile 2 x 2 at (48 + 4 s, 192) and its foot 6 x 2 at
// (60 + 8 s, 192), by the same colours.
int32_t HudTypeIconCount() { return 4 + 6; }

void AppendHudTypeIcons(Fields* fields) {
  constexpr int32_t kTop = 192;
  const std::pair<const char*, int32_t> kShips[3] = {{"ICON_TRG_M3", 141}, {"ICON_TRG_M3_ENEMY", 139},
                                                     {"ICON_TRG_M3_OWN", 140}};
  const std::pair<const char*, int32_t> kStems[3] = {{"ICON_RADAR_LINE_BLUE_CENTER", 461},
                                                     {"ICON_RADAR_LINE_RED_CENTER", 464},
                                                     {"ICON_RADAR_LINE_GREEN_CENTER", 467}};
  const std::pair<const char*, int32_t> kFeet[3] = {{"ICON_RADAR_BASE_BLUE", 469}, {"ICON_RADAR_BASE_RED", 470},
                                                    {"ICON_RADAR_BASE_GREEN", 471}};
  auto put = [&](const std::pair<const char*, int32_t>& icon, int32_t x, int32_t w, int32_t h) {
    for (const Field& f : {Key(icon.first, icon.second), Key("NULL", 0), Int(x), Int(kTop), Int(w), Int(h)})
      fields->push_back(f);
  };
  for (int s = 0; s < 3; ++s) put(kShips[s], 12 * s, 12, 12);
  put({"ICON_TRG_ST_TRADING", 196}, 36, 12, 12);
  for (int s = 0; s < 3; ++s) put(kStems[s], 48 + 4 * s, 2, 2);
  for (int s = 0; s < 3; ++s) put(kFeet[s], 60 + 8 * s, 6, 2);
}

}  // namespace typetool
