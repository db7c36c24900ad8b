// The demo HUD's pictures: its font and the tooltip's frame (below), and its icon sheet,
// "textures/effects/menugfx/gui_master.tga" (64 x 64, with alpha):
// the plain crosshair in the left 32 x 32 cell of the top row, the left and the right target
// bracket in the two 16 x 32 cells beside it. Everything else is clear. The demo's icon table
// ("IconData", set 0) names these cells.
#include "images/image_writer.h"

namespace image_tool {

namespace {

constexpr int kSheet = 64;
constexpr uint32_t kClear = 0x00000000u;
constexpr uint32_t kMark = 0xFF60E0FFu;  // light cyan

void Plot(std::vector<uint32_t>* pixels, int x, int y) {
  if (x >= 0 && x < kSheet && y >= 0 && y < kSheet) (*pixels)[static_cast<size_t>(y * kSheet + x)] = kMark;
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
  std::vector<NamedFile> files = {{"textures/effects/menugfx/gui_master.tga", MakeTga(2, 32, kSheet, kSheet, pixels)}};
  for (NamedFile& file : DemoHudFont()) files.push_back(std::move(file));
  files.push_back(TooltipFrame());
  return files;
}

}  // namespace image_tool
