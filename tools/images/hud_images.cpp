// The demo HUD's pictures: its font and the tooltip's frame (below), and its icon sheet,
// "textures/effects/menugfx/gui_master.tga" (512 x 256, with alpha): the plain crosshair in the
// left 32 x 32 cell of the top row, the left and the right target bracket in the two 16 x 32 cells
// beside it, the overlay's shield and hull bars in the top rows further right, the overlay's marks
// below them, and the type icons and radar stems below those. Everything else is clear. The demo's
// icon table ("IconData", set 0) names these cells and gives the sheet's size.
#include "images/image_writer.h"

namespace image_tool {

namespace {

// Twice as wide as high: a bar's window reaches up to a bar's length (147 pixels) right of the
// bar cells' end at x 256.
constexpr int kSheetWidth = 512;
constexpr int kSheetHeight = 256;
constexpr uint32_t kClear = 0x00000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kMark = 0xFF60E0FFu;  // light cyan

void Plot(std::vector<uint32_t>* pixels, int x, int y, uint32_t colour = kMark) {
  if (x >= 0 && x < kSheetWidth && y >= 0 && y < kSheetHeight) {
    (*pixels)[static_cast<size_t>(y * kSheetWidth + x)] = colour;
  }
}

// The overlay's marks lie from this row down.
constexpr int kMarksTop = 160;
// The overlay's colour states: neutral blue, hostile red, own green, current yellow.
constexpr uint32_t kStateColours[4] = {0xFF50A0FFu, 0xFFFF4040u, 0xFF40E060u, 0xFFFFE040u};

// The overlay's marks (their places are those of the icon table, demo_hud_files.cpp): a hollow
// diamond per colour state for the border, an L of 2 pixels per corner and state for the frames,
// and the lead markers, rings of 12 pixels, broken while out of range.
void DrawOverlayMarks(std::vector<uint32_t>* pixels) {
  for (int s = 0; s < 4; ++s) {
    const int ox = 16 * s, top = kMarksTop;
    for (int i = 0; i < 7; ++i) {
      for (int t = 0; t < 2; ++t) {
        Plot(pixels, ox + 8 - i + t, top + 1 + i, kStateColours[s]);
        Plot(pixels, ox + 7 + i - t, top + 1 + i, kStateColours[s]);
        Plot(pixels, ox + 8 - i + t, top + 14 - i, kStateColours[s]);
        Plot(pixels, ox + 7 + i - t, top + 14 - i, kStateColours[s]);
      }
    }
  }
  for (int s = 0; s < 4; ++s) {
    for (int j = 0; j < 4; ++j) {
      const int ox = 64 + 32 * (s % 2) + 8 * j, oy = kMarksTop + 8 * (s / 2);
      const bool right = j == 1 || j == 2, bottom = j == 2 || j == 3;
      for (int i = 0; i < 8; ++i) {
        for (int t = 0; t < 2; ++t) {
          Plot(pixels, ox + i, oy + (bottom ? 7 - t : t), kStateColours[s]);
          Plot(pixels, ox + (right ? 7 - t : t), oy + i, kStateColours[s]);
        }
      }
    }
  }
  for (int m = 0; m < 6; ++m) {
    const int ox = 12 * m, oy = kMarksTop + 16;
    const bool inRange = m >= 3;
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 12; ++x) {
        const double dx = x - 5.5, dy = y - 5.5, r = dx * dx + dy * dy;
        if (r < 16.0 || r > 30.0) continue;
        if (!inRange && ((x + y) / 2) % 2) continue;
        Plot(pixels, ox + x, oy + y, kStateColours[m % 3]);
      }
    }
  }
}

// The overlay's shield (bar 0) and hull (bar 1) bars. A bar of level L out of its length shows the
// window of the sheet that starts at its cell (the overlay's bar cell of L) and runs the bar's
// length to the right, one bar row (3 pixels) tall. The cells end at x 256: left of it a bar row
// holds lit segments of 4 pixels and a 1-pixel gap, 5 pixels for 4 levels, and right of it the
// bar's dark track, so a window starting 5m pixels left of 256 shows m lit segments and then the
// track. The rows of a bar are 7 pixels apart, the hull's 4 below the shield's: the first row
// holds whole segments only; the others, for 1, 2 and 3 levels past whole segments, light only 1,
// 2 or 3 pixels of the last segment before x 256 (their windows start a segment further left).
void DrawOverlayBars(std::vector<uint32_t>* pixels) {
  constexpr int kCellsEnd = 256;
  constexpr int kTrackEnd = kCellsEnd + 160;
  constexpr int kFirstSegment = 106;  // a full bar of 147 pixels starts its window here
  constexpr uint32_t kTrack = 0xFF283038u;
  constexpr uint32_t kBarColours[2] = {0xFF50B0FFu, 0xFF50E070u};  // shield blue, hull green
  constexpr int kRowOfRest[4] = {0, 21, 14, 7};                     // by levels past whole segments
  for (int bar = 0; bar < 2; ++bar) {
    for (int rest = 0; rest < 4; ++rest) {
      const int top = 4 * bar + kRowOfRest[rest];
      for (int y = top; y < top + 3; ++y) {
        for (int x = kFirstSegment; x < kTrackEnd; ++x) {
          const int back = kCellsEnd - x;  // pixels left of the cells' end, 1 for the last
          const bool lastSegment = back >= 1 && back <= 5;
          bool lit = back >= 1 && (kCellsEnd - 1 - x) % 5 != 0;
          if (lastSegment && rest > 0) lit = back > 5 - rest;
          Plot(pixels, x, y, lit ? kBarColours[bar] : kTrack);
        }
      }
    }
  }
}

// The type icons and the radar's stems (their places are those of the icon table,
// demo_hud_files.cpp), from row 192 down: a ship's arrowhead in the three colour states, the
// station's square with its core, the stem's tiles and feet.
void DrawTypeIcons(std::vector<uint32_t>* pixels) {
  constexpr int kTop = 192;
  constexpr uint32_t kStation = 0xFFFFA030u;  // orange
  for (int s = 0; s < 3; ++s) {
    for (int y = 1; y < 11; ++y) {
      for (int x = 0; x < 12; ++x) {
        const double off = x - 5.5 < 0 ? 5.5 - x : x - 5.5;
        // The arrowhead points up, with a notch in its base.
        if (off <= y / 2.0 && !(y > 7 && off < y - 7)) Plot(pixels, 12 * s + x, kTop + y, kStateColours[s]);
      }
    }
  }
  for (int y = 1; y < 11; ++y) {
    for (int x = 1; x < 11; ++x) {
      const bool rim = x < 3 || x > 8 || y < 3 || y > 8, core = x >= 5 && x <= 6 && y >= 5 && y <= 6;
      if (rim || core) Plot(pixels, 36 + x, kTop + y, kStation);
    }
  }
  for (int s = 0; s < 3; ++s) {
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 2; ++x) Plot(pixels, 48 + 4 * s + x, kTop + y, kStateColours[s]);
      for (int x = 0; x < 6; ++x) Plot(pixels, 60 + 8 * s + x, kTop + y, kStateColours[s]);
    }
  }
}

// The HUD's letters: printable ASCII from the blank on, five columns of eight rows each, the lowest
// bit the top row (descenders reach the eighth).
constexpr uint8_t kHudGlyphs[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x56, 0x20, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x2A, 0x1C, 0x7F, 0x1C, 0x2A}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x72, 0x49, 0x49, 0x49, 0x46}, {0x21, 0x41, 0x49, 0x4D, 0x33}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x31}, {0x41, 0x21, 0x11, 0x09, 0x07},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x46, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x00, 0x14, 0x00, 0x00},
    {0x00, 0x40, 0x34, 0x00, 0x00}, {0x00, 0x08, 0x14, 0x22, 0x41}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x00, 0x41, 0x22, 0x14, 0x08}, {0x02, 0x01, 0x59, 0x09, 0x06}, {0x3E, 0x41, 0x5D, 0x59, 0x4E},
    {0x7C, 0x12, 0x11, 0x12, 0x7C}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x41, 0x3E}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x09, 0x01},
    {0x3E, 0x41, 0x41, 0x51, 0x73}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x1C, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x26, 0x49, 0x49, 0x49, 0x32}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x3F, 0x40, 0x38, 0x40, 0x3F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x03, 0x04, 0x78, 0x04, 0x03}, {0x61, 0x59, 0x49, 0x4D, 0x43}, {0x00, 0x7F, 0x41, 0x41, 0x41},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x41, 0x41, 0x41, 0x7F, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x00, 0x00}, {0x20, 0x54, 0x54, 0x78, 0x40},
    {0x7F, 0x28, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x28}, {0x38, 0x44, 0x44, 0x28, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x00, 0x08, 0x7E, 0x09, 0x02}, {0x18, 0xA4, 0xA4, 0x9C, 0x78},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x40, 0x3D, 0x00},
    {0x7F, 0x10, 0x28, 0x44, 0x00}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x78, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0xFC, 0x18, 0x24, 0x24, 0x18},
    {0x18, 0x24, 0x24, 0x18, 0xFC}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x24},
    {0x04, 0x04, 0x3F, 0x44, 0x24}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x4C, 0x90, 0x90, 0x90, 0x7C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x77, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x02, 0x01, 0x02, 0x04, 0x02},
};

bool HudGlyphBit(int32_t code, int32_t x, int32_t y) {
  if (code < 32 || code > 126 || x < 0 || x >= 5 || y < 0 || y >= 8) return false;
  return (kHudGlyphs[code - 32][x] >> y & 1) != 0;
}

// The HUD's font, "Tahoma16": readable letters in cells of 13 x 16 (the size the HUD opens it with),
// each glyph a pixel in from the cell's left and four from its top, six pixels apart (the blank four).
// The sheet is white with alpha, clear around the letters: the HUD draws its texts into textures
// that are alpha-tested (the status read-out's tiles over the view), and only glyphs with alpha give
// the letters alpha there; a one-bit sheet would write their colour and leave them as clear as the
// cleared rows around them.
std::vector<NamedFile> DemoHudFont() {
  constexpr int32_t kCellWidth = 13, kCellHeight = 16, kColumns = 16, kRows = 6;
  constexpr int32_t kWidth = kCellWidth * kColumns, kHeight = kCellHeight * kRows;
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth * kHeight), kClear);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const int32_t code = 32 + (y / kCellHeight) * kColumns + x / kCellWidth;
      if (HudGlyphBit(code, x % kCellWidth - 1, y % kCellHeight - 4))
        pixels[static_cast<size_t>(y * kWidth + x)] = kWhite;
    }
  }
  Bytes widths;
  for (int32_t code = 32; code < 32 + kColumns * kRows; ++code) widths.push_back(uint8_t(code == ' ' ? 4 : 6));
  return {{"Tahoma16.tga", MakeTga(2, 32, kWidth, kHeight, pixels)}, {"Tahoma16.siz", widths}};
}

// The tooltip's frame source, "textures/Interface/interface_template_quillmarsh_diff.tga" (128 x
// 128): the nine parts the tooltip copies (corners at x 57 and 102, edges and centre tiles of 15 at
// x 74; rows 45, 65 and 82) as a dark blue box with a light blue rim, opaque; the rest is clear.
NamedFile TooltipFrame() {
  constexpr int kSide = 128;
  constexpr uint32_t kRim = 0xFF90C8FFu, kFill = 0xF0182848u;
  std::vector<uint32_t> pixels(kSide * kSide, kClear);
  auto put = [&](int x, int y, uint32_t c) { pixels[static_cast<size_t>(y * kSide + x)] = c; };
  struct Part {
    int x, y, w, h;
    bool rimLeft, rimTop, rimRight, rimBottom;
  };
  const Part kParts[] = {
      {57, 45, 4, 4, true, true, false, false},   {74, 45, 15, 4, false, true, false, false},
      {102, 45, 4, 4, false, true, true, false},  {57, 65, 4, 15, true, false, false, false},
      {74, 65, 15, 15, false, false, false, false}, {102, 65, 4, 15, false, false, true, false},
      {57, 82, 4, 4, true, false, false, true},   {74, 82, 15, 4, false, false, false, true},
      {102, 82, 4, 4, false, false, true, true},
  };
  for (const Part& p : kParts) {
    for (int y = 0; y < p.h; ++y) {
      for (int x = 0; x < p.w; ++x) {
        const bool rim = (p.rimLeft && x == 1) || (p.rimTop && y == 1) || (p.rimRight && x == p.w - 2) ||
                         (p.rimBottom && y == p.h - 2);
        const bool outside = (p.rimLeft && x == 0) || (p.rimTop && y == 0) || (p.rimRight && x == p.w - 1) ||
                             (p.rimBottom && y == p.h - 1);
        put(p.x + x, p.y + y, outside ? kClear : rim ? kRim : kFill);
      }
    }
  }
  return {"textures/Interface/interface_template_quillmarsh_diff.tga", MakeTga(2, 32, kSide, kSide, pixels)};
}

// The galaxy map's sector looks, "textures/galaxyhere.tga" (the player's sector, amber) and
// "textures/galaxysector.tga" (every other, blue), and its gates' look, "textures/galaxygate.tga"
// (green): a disc with a light rim on 32 x 32, clear around.
NamedFile GalaxySectorLook(const char* name, uint32_t fill, uint32_t rim) {
  constexpr int kSide = 32;
  std::vector<uint32_t> pixels(kSide * kSide, kClear);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double dx = x - 15.5, dy = y - 15.5, r = dx * dx + dy * dy;
      if (r <= 15.0 * 15.0) pixels[static_cast<size_t>(y * kSide + x)] = r >= 12.0 * 12.0 ? rim : fill;
    }
  }
  return {std::string("textures/") + name + ".tga", MakeTga(2, 32, kSide, kSide, pixels)};
}

}  // namespace

std::vector<NamedFile> DemoHudTextures() {
  std::vector<uint32_t> pixels(kSheetWidth * kSheetHeight, kClear);
  // Crosshair: two bars 2 pixels thick with a gap around the centre (16, 16).
  for (int i = 4; i < 28; ++i) {
    if (i >= 13 && i < 19) continue;
    for (int t = 15; t < 17; ++t) {
      Plot(&pixels, i, t);
      Plot(&pixels, t, i);
    }
  }
  // Brackets: "[" in the cell at x 32, "]" in the cell at x 48, 2 pixels thick.
  for (int y = 2; y < 30; ++y) {
    for (int t = 0; t < 2; ++t) {
      Plot(&pixels, 36 + t, y);
      Plot(&pixels, 58 + t, y);
    }
  }
  for (int x = 0; x < 8; ++x) {
    for (int t = 0; t < 2; ++t) {
      Plot(&pixels, 36 + x, 2 + t);
      Plot(&pixels, 36 + x, 28 + t);
      Plot(&pixels, 52 + x, 2 + t);
      Plot(&pixels, 52 + x, 28 + t);
    }
  }
  DrawOverlayBars(&pixels);
  DrawOverlayMarks(&pixels);
  DrawTypeIcons(&pixels);
  std::vector<NamedFile> files = {
      {"textures/effects/menugfx/gui_master.tga", MakeTga(2, 32, kSheetWidth, kSheetHeight, pixels)}};
  for (NamedFile& file : DemoHudFont()) files.push_back(std::move(file));
  files.push_back(TooltipFrame());
  files.push_back(GalaxySectorLook("galaxyhere", 0xFFC08020u, 0xFFFFE0A0u));
  files.push_back(GalaxySectorLook("galaxysector", 0xFF2050A0u, 0xFFA0D0FFu));
  files.push_back(GalaxySectorLook("galaxygate", 0xFF20A040u, 0xFFB0FFC0u));
  // The stardust's look, "textures/stardust.tga": the same disc, pale blue-white with a dimmer rim.
  files.push_back(GalaxySectorLook("stardust", 0xFFE8F0FFu, 0xFF8898C8u));
  return files;
}

}  // namespace image_tool
