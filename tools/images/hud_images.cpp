// The demo HUD's pictures: its font and the tooltip's frame (below), and its icon sheet,
// "textures/effects/menugfx/gui_master.tga" (256 x 256, with alpha): the plain crosshair in the
// left 32 x 32 cell of the top row, the left and the right target bracket in the two 16 x 32 cells
// beside it, the overlay's marks right of and below them. Everything else is clear, the strip at
// the right edge too, where the overlay's shield and hull bars take their cells (so the demo's bars
// stay unseen). The demo's icon table ("IconData", set 0) names these cells.
#include "images/image_writer.h"

namespace image_tool {

namespace {

constexpr int kSheet = 256;
constexpr uint32_t kClear = 0x00000000u;
constexpr uint32_t kMark = 0xFF60E0FFu;  // light cyan

void Plot(std::vector<uint32_t>* pixels, int x, int y, uint32_t colour = kMark) {
  if (x >= 0 && x < kSheet && y >= 0 && y < kSheet) (*pixels)[static_cast<size_t>(y * kSheet + x)] = colour;
}

// The overlay's marks lie from this row down, below every window the overlay's bars take (their
// squares reach from the sheet's right edge over its top rows).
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

// The HUD's font, "Tahoma16": the demo font's glyphs in cells of 13 x 16 (the size the HUD opens
// it with), each glyph a pixel in from the cell's left and four from its top, with the same widths.
std::vector<NamedFile> DemoHudFont() {
  constexpr int32_t kCellWidth = 13, kCellHeight = 16, kColumns = 16, kRows = 6;
  Bytes sheet = MakeMonoBmp(kCellWidth * kColumns, kCellHeight * kRows, [](int32_t x, int32_t y) {
    const int32_t code = 32 + (y / kCellHeight) * kColumns + x / kCellWidth;
    const int32_t gx = x % kCellWidth - 1, gy = y % kCellHeight - 4;
    return gx >= 0 && gx < 8 && gy >= 0 && gy < 8 && DemoGlyphBit(code, gx, gy, DemoGlyphWidth(code));
  });
  Bytes widths;
  for (int32_t code = 32; code < 32 + kColumns * kRows; ++code) widths.push_back(uint8_t(DemoGlyphWidth(code) + 2));
  return {{"Tahoma16.bmp", sheet}, {"Tahoma16.siz", widths}};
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

}  // namespace

std::vector<NamedFile> DemoHudTextures() {
  std::vector<uint32_t> pixels(kSheet * kSheet, kClear);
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
  DrawOverlayMarks(&pixels);
  std::vector<NamedFile> files = {{"textures/effects/menugfx/gui_master.tga", MakeTga(2, 32, kSheet, kSheet, pixels)}};
  for (NamedFile& file : DemoHudFont()) files.push_back(std::move(file));
  files.push_back(TooltipFrame());
  return files;
}

}  // namespace image_tool
