// Bitmap fonts: loading a glyph sheet with its metrics into a font record, the ten-slot font
// table, the text effect layers, UTF-8 decoding, measuring, wrapping and drawing text with ESC
// colour codes through the blitter. Called by the engine's font and texture-text natives, the
// cockpit display and the shutdown. Every metrics read is checked against the file's length and
// every glyph index against the glyph count; drawing is clipped by the blitter.
#include "render/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/byte_order.h"
#include "core/catalog.h"
#include "core/data_damage.h"
#include "core/file_object.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "render/blitter.h"
#include "render/display_surface.h"
#include "render/image_records.h"
#include "render/render.h"
#include "render/surface_ops.h"

// One record per slot. OpenFont fills the lowest empty slot and finds the record there again by
// name; ReleaseFonts frees every record and empties every slot.
FontRecord* gFontTable[kFontTableSize] = {};

namespace {

// These are the layer kinds. SelectTextEffects marks where an E layer is followed by a T layer.
// DrawLayers paints the layers before that point in the shadow colour, and the rest in the text
// colour with its ESC codes.
constexpr int16_t E = 0;  // effect layer
constexpr int16_t T = 1;  // text layer
// Each row holds a mask bit, an offset count, x offsets, y offsets and kinds. Row 0x2 rings the
// glyph with eight one-pixel offsets, starting above it and going clockwise. Rows 0x40 to 0x2000
// each hold one of those offsets alone, in the same order. The last two rows put the text at (0,
// 0) and again one pixel to the right. Effect rows come first, so a set built from this table has
// its E layers before its T layers.
constexpr TextEffectRow kTextEffectTemplate[kTextEffectRows] = {
    {0x2, 8, {0, 1, 1, 1, 0, -1, -1, -1}, {-1, -1, 0, 1, 1, 1, 0, -1}, {E, E, E, E, E, E, E, E}},
    {0x40, 1, {0}, {-1}, {E}},
    {0x80, 1, {1}, {-1}, {E}},
    {0x100, 1, {1}, {0}, {E}},
    {0x200, 1, {1}, {1}, {E}},
    {0x400, 1, {0}, {1}, {E}},
    {0x800, 1, {-1}, {1}, {E}},
    {0x1000, 1, {-1}, {0}, {E}},
    {0x2000, 1, {-1}, {-1}, {E}},
    {kTextLayer, 1, {0}, {0}, {T}},
    {kTextBold, 1, {1}, {0}, {T}},
};

// A letter that may follow ESC and the 0xRRGGBB colour it switches to. EscapedColour also takes
// 'X' for the line's own colour; any other letter leaves the colour unchanged.
struct EscapeColour {
  char code;
  uint32_t colour;
};
constexpr EscapeColour kEscapeColours[] = {{'A', 0xCCCCCC}, {'B', 0x5555FF}, {'C', 0x00FFFF}, {'G', 0x55FF55},
                                           {'K', 0x000000}, {'M', 0xFF00FF}, {'O', 0xFF7700}, {'R', 0xFF5555},
                                           {'W', 0xFFFFFF}, {'Y', 0xFFFF00}, {'Z', 0xAAAAAA}};

constexpr uint32_t kAbcHeaderBytes = 20;
// Version 4 records start here, after the first and last character at bytes 20 and 22.
constexpr uint32_t kAbcV4Records = 28;
// ReadAbc reads each record's fields at offsets 0, 4, 12, 16, 18 and 20.
constexpr uint32_t kAbcRecordBytes = 24;
// A 14-byte BMP file header plus a 40-byte info header, the least ReadMonoBmp accepts.
constexpr uint32_t kBmpHeaderBytes = 54;
constexpr int32_t kGridFirstChar = 32;
constexpr int32_t kGridLastChar = 255;
// The cap on a sheet side, a cell side and the glyph cache height, so each fits a 16-bit signed
// field.
constexpr int32_t kMaxSide = 0x7FFF;

// Where a glyph lies in the sheet and how it moves the pen.
struct Glyph {
  int32_t sx, sy;
  // width is the metric used for measuring and drawWidth the pixels blitted (one less under
  // kTextNarrowGrid); height is the number of rows blitted.
  int32_t width, drawWidth, height;
  // lead moves the pen before the glyph is drawn and advance moves it after. For ABC fonts both
  // come from signed bytes and may be negative.
  int32_t lead, advance;
};

enum class Step { End, Escape, Char };

// The next character of a text: its code, an escape with the code after ESC, or the end.
Step NextChar(const char*& p, uint32_t* code) {
  // A decode failure ends the text just as a NUL does. ESC takes the character after it as its
  // code. If nothing decodable follows an ESC, p stays on the ESC, so another call returns End
  // again.
  const char* next = DecodeUtf8Char(p, code);
  if (!next || *code == 0) return Step::End;
  if (*code != static_cast<uint32_t>(kTextEscape)) {
    p = next;
    return Step::Char;
  }
  const char* after = DecodeUtf8Char(next, code);
  if (!after || *code == 0) return Step::End;
  p = after;
  return Step::Escape;
}

bool FindGlyph(const FontRecord* f, uint32_t code, uint32_t flags, Glyph* g) {
  if (static_cast<int64_t>(code) < f->firstChar || static_cast<int64_t>(code) > f->lastChar) return false;
  uint32_t i = code - static_cast<uint32_t>(f->firstChar);
  // Version 5 ABC fonts map a code to a glyph index through remap. An index past that table or
  // past glyphCount is no glyph, so the per-glyph arrays are never read beyond their size.
  if (f->remap) {
    if (i >= f->remapCount) return false;
    i = f->remap[i];
  }
  if (i >= f->glyphCount) return false;
  // Either the font's flags or the caller's select this path. Position, width, lead and advance
  // then come from the per-glyph arrays, and every glyph is cellHeight rows tall.
  if ((f->flags | flags) & kFontAbcMetrics) {
    *g = Glyph{f->glyphX[i], f->glyphY[i], f->widths[i], f->widths[i], f->cellHeight, f->leading[i], f->advance[i]};
    return true;
  }
  // Only LayOutGrid sets perRow; clamping it to 1 keeps the division defined.
  const int32_t perRow = std::max(f->perRow, 1);
  const int32_t width = ((f->flags | flags) & kFontProportional) && f->widths ? f->widths[i] : f->cellWidth;
  // Cells run left to right, perRow to a row. Each glyph starts one pixel in from its cell's
  // corner and is one row shorter than the cell. Example: with 8x12 cells, perRow 16 and firstChar
  // 32, 'A' is index 33, so sx = 9, sy = 25, height = 11, and with spacing 1 it moves the pen 9.
  g->sx = f->cellWidth * static_cast<int32_t>(i % static_cast<uint32_t>(perRow)) + 1;
  g->sy = f->cellHeight * static_cast<int32_t>(i / static_cast<uint32_t>(perRow)) + 1;
  g->width = width;
  g->drawWidth = width - ((flags & kTextNarrowGrid) ? 1 : 0);
  g->height = f->cellHeight - 1;
  g->lead = 0;
  g->advance = f->spacing + width;
  return true;
}

// The pen's whole move for a character: 0 for one the font does not draw.
int32_t Advance(const FontRecord* f, uint32_t code, uint32_t flags) {
  Glyph g{};
  return FindGlyph(f, code, flags, &g) ? g.lead + g.advance : 0;
}

uint32_t ShadowColour(const FontRecord* f, uint32_t colour) {
  // A nonzero shadowColour set on the font always wins. Otherwise a colour with all three channels
  // at most 0x88 gets a light shadow: 0x808080 gives 0xCCCCCC, while 0xFF0000 gives 0x444444.
  if (f->shadowColour) return f->shadowColour;
  const bool dark = (colour >> 16 & 0xFF) <= 0x88 && (colour >> 8 & 0xFF) <= 0x88 && (colour & 0xFF) <= 0x88;
  return dark ? 0xCCCCCC : 0x444444;
}

uint32_t EscapedColour(uint32_t code, uint32_t base, uint32_t current) {
  if (code == 'X') return base;
  for (const EscapeColour& e : kEscapeColours)
    if (code == static_cast<uint32_t>(e.code)) return e.colour;
  return current;
}

void BlitGlyph(DisplaySurface* target, const FontRecord* f, const Glyph& g, int32_t x, int32_t y, uint32_t colour,
               uint32_t flags) {
  // Sheets with more than one bit per pixel (flagged by LoadSheet) go through BlitSpriteAlpha, and
  // 1-bit sheets through BlitMonoBitmap.
  if (flags & kFontAlphaGlyphs) {
    BlitSpriteAlpha(f->glyphs, target, g.sx, g.sy, x, y, g.drawWidth, g.height, colour);
  } else {
    BlitMonoBitmap(target, f->glyphs, g.sx, g.sy, g.drawWidth, g.height, x, y, colour);
  }
}

// Draws layers [from, to) of the current effect set for every glyph of the line.
void DrawLayers(DisplaySurface* surface, const FontRecord* f, const char* text, int32_t x, int32_t y, int32_t limit,
                uint32_t colour, bool codes, int32_t from, int32_t to, uint32_t flags) {
  const TextEffectSet& e = gTextEffects;
  uint32_t current = colour;
  const char* p = text;
  uint32_t code = 0;
  for (Step step; (step = NextChar(p, &code)) != Step::End;) {
    if (step == Step::Escape) {
      // The shadow pass passes codes as false, so ESC codes are skipped there and the shadow stays
      // one colour while the text changes colour.
      if (codes) current = EscapedColour(code, colour, current);
      continue;
    }
    Glyph g{};
    // A character the font cannot draw neither draws nor moves the pen.
    if (!FindGlyph(f, code, flags, &g)) continue;
    const int32_t drawX = x + g.lead;
    // The first glyph whose right edge would pass limit ends the line; it and everything after it
    // stay undrawn.
    if (drawX + g.drawWidth > limit) break;
    for (int32_t l = from; l < to; ++l)
      BlitGlyph(surface, f, g, drawX + e.x[l] - e.minX, y + e.y[l] - e.minY, current, flags);
    x = drawX + g.advance;
  }
}

void* AllocZeroed(size_t bytes) {
  void* p = MemAlloc(bytes, 0);
  if (p) std::memset(p, 0, bytes);
  return p;
}

template <typename T>
bool AllocArray(T*& array, size_t count) {
  // Even a zero count allocates one element, so the result is non-null. FreeArray must be given
  // the same count, because MemFree is told the rounded size.
  array = static_cast<T*>(AllocZeroed(std::max<size_t>(count, 1) * sizeof(T)));
  return array != nullptr;
}

template <typename T>
void FreeArray(T*& array, size_t count) {
  if (array) MemFree(array, std::max<size_t>(count, 1) * sizeof(T), 0);
  array = nullptr;
}

void FreeFont(FontRecord* f) {
  // This also takes a partly built record. Arrays never allocated are null and skipped, and
  // glyphCount and remapCount are set before the arrays they size are allocated.
  if (!f) return;
  ReleaseImageHandle(&f->glyphs);
  ReleaseImageHandle(&f->cache);
  FreeArray(f->widths, f->glyphCount);
  FreeArray(f->glyphX, f->glyphCount);
  FreeArray(f->glyphY, f->glyphCount);
  FreeArray(f->advance, f->glyphCount);
  FreeArray(f->leading, f->glyphCount);
  FreeArray(f->remap, f->remapCount);
  f->name = FreeString(f->name);
  MemFree(f, sizeof(FontRecord), 0);
}

// The whole file of the first of `types` that exists, with its size and the type found. One
// that cannot even be opened (a pipe or a device in its place) is read as missing, and named.
uint8_t* ReadTypedFile(const char* name, const char* types, size_t* size, bool* firstType, bool* found = nullptr) {
  FileObject file;
  FileObjectInit(&file);
  uint8_t* data = nullptr;
  const bool opened = OpenGameFileByType(&file, name, types, false);
  if (found) *found = opened;
  if (!opened) ReportUnreadableGameFile(&file, false, "read as missing");
  if (opened) {
    data = reinterpret_cast<uint8_t*>(FileReadAll(&file));
    char* type = FileGetType(&file);
    // The found type is compared with the first word of types: for "tga bmp", a found "tga" gives
    // true and "bmp" gives false. It is left unset when nothing opened, so callers start it at
    // false.
    const size_t firstLength = std::strcspn(types, " ");
    *firstType = type && std::strlen(type) == firstLength && std::strncmp(type, types, firstLength) == 0;
    FreeString(type);
  }
  FileClose(&file);
  *size = data ? gLastReadSize : 0;
  return data;
}

// Little-endian reads for the BMP header; the ABC file is read big-endian through LoadBE16 and
// LoadBE32.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A 1-bit Windows bitmap as a 1-bit record, rows top-down at their padded size.
DisplaySurface* ReadMonoBmp(const uint8_t* d, size_t size) {
  if (size < kBmpHeaderBytes || d[0] != 'B' || d[1] != 'M') return nullptr;
  const uint32_t dataOffset = Le32(d + 10);
  const int32_t width = static_cast<int32_t>(Le32(d + 18));
  const int32_t rawHeight = static_cast<int32_t>(Le32(d + 22));
  // The info header must be at least 40 bytes, with one plane, one bit per pixel and no
  // compression.
  if (Le32(d + 14) < 40 || Le16(d + 26) != 1 || Le16(d + 28) != 1 || Le32(d + 30) != 0) return nullptr;
  if (width < 1 || width > kMaxSide || rawHeight == 0 || rawHeight < -kMaxSide || rawHeight > kMaxSide) return nullptr;
  const int32_t height = std::abs(rawHeight);
  // Rows are padded to whole 32-bit words: width 100 gives 16 bytes. CreateImageHandle pads the
  // same width to 14 bytes, so rowBytes and pitch are overwritten below with the file's size.
  const uint32_t rowBytes = (static_cast<uint32_t>(width) + 31) / 32 * 4;
  const size_t bytes = static_cast<size_t>(rowBytes) * static_cast<size_t>(height);
  // The offset is checked to lie inside the file before size - dataOffset is taken, so the
  // subtraction cannot wrap.
  if (dataOffset < kBmpHeaderBytes || dataOffset > size || size - dataOffset < bytes) return nullptr;
  DisplaySurface* r = CreateImageHandle(1, width, height, kSurfaceNoDevice | kSurfaceNoMask);
  if (!r) return nullptr;
  r->pixels = static_cast<uint8_t*>(MemAlloc(bytes, 0));
  if (!r->pixels) {
    ReleaseImageHandle(&r);
    return nullptr;
  }
  r->flags |= kSurfaceOwnPixels;
  r->rowBytes = r->pitch = static_cast<uint16_t>(rowBytes);
  r->planeBytes = r->planeStep = static_cast<uint32_t>(bytes);
  for (int32_t y = 0; y < height; ++y) {
    // Rows are stored bottom-up unless the height is negative.
    const int32_t source = rawHeight > 0 ? height - 1 - y : y;
    std::memcpy(r->pixels + static_cast<size_t>(y) * rowBytes, d + dataOffset + static_cast<size_t>(source) * rowBytes,
                rowBytes);
  }
  return r;
}

bool LoadSheet(FontRecord* f, const char* name) {
  size_t size = 0;
  bool tga = false;
  bool found = false;
  // TGA is the first type, so tga is true when a .tga was found, and that file is used in
  // preference to a .bmp.
  uint8_t* data = ReadTypedFile(name, "tga bmp", &size, &tga, &found);
  if (!data) {
    if (found) {
      const std::string file = std::string(name) + (tga ? ".tga" : ".bmp");
      ReportDamagedFile(file.c_str(), "empty or unreadable glyph sheet; the font is refused");
    }
    return false;
  }
  // A BMP sheet is decoded here into a 1-bit record. A TGA's bytes are dropped and the sheet is
  // loaded again by name through LoadImageFile.
  if (!tga) {
    f->glyphs = ReadMonoBmp(data, size);
    MemFree(data, size, 0);
    if (!f->glyphs) {
      const std::string file = std::string(name) + ".bmp";
      ReportDamagedFile(file.c_str(), "not a 1-bit glyph sheet (damaged or cut short); the font is refused");
    }
    return f->glyphs != nullptr;
  }
  MemFree(data, size, 0);
  f->glyphs = LoadImageFile(name, 0, 0, 0);
  // A default image in place of a missing sheet is no font.
  if (!f->glyphs || (f->glyphs->flags & kSurfaceDefaultImage)) {
    ReleaseImageHandle(&f->glyphs);
    return false;
  }
  if (f->glyphs->bitsPerPixel > 1) f->flags |= kFontAlphaGlyphs;
  return true;
}

float LoadBEFloat(const uint8_t* p) {
  const uint32_t bits = LoadBE32(p);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A sheet position: truncated, and kept inside 0 to 65535 whatever the file holds.
uint16_t SheetCoordinate(double value) {
  // A NaN also fails this test and becomes 0. Examples: -3.5 gives 0, 12.9 gives 12, and 70000
  // gives 65535.
  if (!(value >= 0.0)) return 0;
  return value >= 65535.0 ? 65535 : static_cast<uint16_t>(value);
}

bool ReadAbc(FontRecord* f, const uint8_t* d, size_t size, int32_t yOffset) {
  // The version word and the two bytes at offset 20 must be present before any field is read.
  if (size < kAbcHeaderBytes + 2) return false;
  const uint32_t version = LoadBE32(d);
  size_t records = 0;
  uint32_t count = 0;
  // Version 4: characters 32 to 126 give 95 glyphs, with records from byte 28.
  if (version == 4) {
    if (size < kAbcV4Records) return false;
    f->firstChar = LoadBE16(d + 20);
    f->lastChar = LoadBE16(d + 22);
    if (f->lastChar < f->firstChar) return false;
    count = static_cast<uint32_t>(f->lastChar - f->firstChar + 1);
    records = kAbcV4Records;
  } else if (version == 5) {
    f->firstChar = 0;
    f->lastChar = LoadBE16(d + 20);
    f->remapCount = static_cast<uint32_t>(f->lastChar) + 1;
    const size_t remapEnd = kAbcHeaderBytes + 2 + static_cast<size_t>(f->remapCount) * 2;
    if (size < remapEnd + 4 || !AllocArray(f->remap, f->remapCount)) return false;
    for (uint32_t i = 0; i < f->remapCount; ++i) f->remap[i] = LoadBE16(d + kAbcHeaderBytes + 2 + i * 2);
    count = LoadBE32(d + remapEnd);
    records = remapEnd + 4;
  } else {
    return false;
  }
  // Dividing rather than multiplying the count by 24 means a huge count cannot wrap. Size is
  // already known to be at least records.
  if ((size - records) / kAbcRecordBytes < count) return false;
  f->glyphCount = count;
  if (!AllocArray(f->widths, count) || !AllocArray(f->glyphX, count) || !AllocArray(f->glyphY, count) ||
      !AllocArray(f->advance, count) || !AllocArray(f->leading, count))
    return false;
  // The sheet must already be loaded, since record positions are fractions of its size.
  const double sheetWidth = f->glyphs->width, sheetHeight = f->glyphs->height;
  double tallest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = d + records + static_cast<size_t>(i) * kAbcRecordBytes;
    f->glyphX[i] = SheetCoordinate(sheetWidth * LoadBEFloat(r));
    // The top is truncated, moved by yOffset, and only then clamped.
    const double top = std::trunc(sheetHeight * LoadBEFloat(r + 4)) + yOffset;
    f->glyphY[i] = SheetCoordinate(top);
    // Byte 12 is the bottom, as a fraction of the sheet height. The height is measured from the
    // clamped top, and the tallest glyph sets cellHeight for every glyph.
    const double height = sheetHeight * LoadBEFloat(r + 12) - f->glyphY[i];
    if (height > tallest) tallest = height;
    f->leading[i] = static_cast<int8_t>(static_cast<int16_t>(LoadBE16(r + 16)));
    f->widths[i] = static_cast<uint8_t>(std::min<uint16_t>(LoadBE16(r + 18), 255));
    f->advance[i] = static_cast<int8_t>(static_cast<int16_t>(LoadBE16(r + 20)));
  }
  f->cellHeight = static_cast<int16_t>(std::min<double>(tallest, kMaxSide));
  // Spacing is 0 because ABC advances already include the gap. Both flags route FindGlyph and
  // GetTextWidth to the per-glyph metrics.
  f->spacing = 0;
  f->flags |= kFontAbcMetrics | kFontProportional;
  return true;
}

bool LayOutGrid(FontRecord* f, const uint8_t* widths, size_t widthCount) {
  // Zero or negative cell sizes are refused before they are used as divisors.
  if (f->cellWidth < 1 || f->cellHeight < 1) return false;
  const int32_t sheetWidth = f->glyphs->width, sheetHeight = f->glyphs->height;
  // perRow rounds up, so a partial cell at the right edge counts. Example: a 130x96 sheet with
  // 8x12 cells gives perRow 17 and lastChar min(8 * 17 + 32, 255) = 168, so with no widths
  // glyphCount is 137.
  f->perRow = (sheetWidth + f->cellWidth - 1) / f->cellWidth;
  f->spacing = 1;
  f->firstChar = kGridFirstChar;
  f->lastChar = std::min((sheetHeight / f->cellHeight) * f->perRow + kGridFirstChar, kGridLastChar);
  if (!widths) {
    f->glyphCount = static_cast<uint32_t>(f->lastChar - f->firstChar + 1);
    return true;
  }
  // A .siz file holds one width byte per glyph index, and glyphCount becomes the file's length, so
  // FindGlyph refuses indices past it.
  f->glyphCount = static_cast<uint32_t>(widthCount);
  if (!AllocArray(f->widths, widthCount)) return false;
  std::memcpy(f->widths, widths, widthCount);
  f->flags |= kFontProportional;
  return true;
}

bool LoadMetrics(FontRecord* f, const char* name, int32_t yOffset) {
  size_t size = 0;
  bool abc = false;
  bool found = false;
  uint8_t* data = ReadTypedFile(name, "abc siz", &size, &abc, &found);
  // Without a metrics file the sheet is a grid of equal cells; one that is there but cannot be
  // read (emptied, a few bytes) is no such grid.
  bool ok = false;
  if (!data && found) {
    const std::string file = std::string(name) + (abc ? ".abc" : ".siz");
    ReportDamagedFile(file.c_str(), "empty or unreadable font metrics; the font is refused");
  } else if (!data) {
    ok = LayOutGrid(f, nullptr, 0);
  } else if (abc) {
    ok = ReadAbc(f, data, size, yOffset);
  } else {
    ok = LayOutGrid(f, data, size);
    // A width byte per cell of the sheet: fewer are a file cut short, and the text it measured
    // would come out the wrong width.
    const int32_t cells = f->lastChar - f->firstChar;
    // Example: lastChar 168 and firstChar 32 ask for 136 widths, so a 100-byte .siz is refused. A
    // longer file is taken whole.
    if (ok && size < static_cast<size_t>(std::max(cells, 0))) {
      const std::string file = std::string(name) + ".siz";
      const std::string what = std::to_string(size) + " widths for the sheet's " + std::to_string(cells) +
                               " characters (cut short); the font is refused";
      ReportDamagedFile(file.c_str(), what.c_str());
      ok = false;
    }
  }
  if (data) MemFree(data, size, 0);
  return ok;
}

// Every character pre-drawn with the font's effects, one cell a row, white on transparent black.
bool BuildGlyphCache(FontRecord* f, uint32_t flags) {
  // Only the effect bits count, and they are recorded in effectMask.
  const uint32_t mask = flags & kTextEffectBits;
  int32_t widest = 0;
  char one[4] = {};
  for (int32_t c = f->firstChar; c <= f->lastChar; ++c) {
    *Utf8EncodeChar(one, static_cast<uint16_t>(c)) = 0;
    // GetTextWidth also makes this the globally selected effect set.
    widest = std::max(widest, GetTextWidth(f, one, mask));
  }
  // Cells are the widest character rounded up to a multiple of 16, at least 16: a widest of 19
  // gives 32, and 5 gives 16.
  const int32_t cellWidth = std::max((widest + 15) & ~15, 16);
  const int32_t cellHeight = f->cellHeight + 2;
  // One row of cells per character. For example, cellHeight 14 makes each cell 16 rows, and 224
  // characters take 3584 rows.
  const int64_t height = static_cast<int64_t>(cellHeight) * (f->lastChar - f->firstChar + 1);
  if (height < 1 || height > kMaxSide) return false;
  f->cache = CreateImageHandle(32, cellWidth, static_cast<int32_t>(height),
                               kSurfaceNoDevice | kSurfaceChunky | kSurfaceNoMask);
  if (!f->cache) return false;
  const size_t bytes = static_cast<size_t>(f->cache->pitch) * static_cast<size_t>(height);
  f->cache->pixels = static_cast<uint8_t*>(AllocZeroed(bytes));
  // On failure the cache record stays in f->cache, and LoadFontFile releases it through FreeFont.
  if (!f->cache->pixels) return false;
  f->cache->flags |= kSurfaceOwnPixels;
  for (int32_t c = f->firstChar; c <= f->lastChar; ++c) {
    *Utf8EncodeChar(one, static_cast<uint16_t>(c)) = 0;
    DrawTextLine(f->cache, f, one, 0, (c - f->firstChar) * cellHeight, cellWidth, 0xFFFFFF, mask);
  }
  f->effectMask = mask;
  f->flags |= kFontGlyphCache;
  return true;
}

}  // namespace

TextEffectRow gTextEffectTable[kTextEffectRows] = {
    kTextEffectTemplate[0], kTextEffectTemplate[1], kTextEffectTemplate[2], kTextEffectTemplate[3],
    kTextEffectTemplate[4], kTextEffectTemplate[5], kTextEffectTemplate[6], kTextEffectTemplate[7],
    kTextEffectTemplate[8], kTextEffectTemplate[9], kTextEffectTemplate[10]};
// Because this set is all zero, mask 0 counts as already selected, so SelectTextEffects(0) leaves
// it with no layers.
TextEffectSet gTextEffects = {};

const char* DecodeUtf8Char(const char* text, uint32_t* code) {
  if (!text) return nullptr;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  const uint32_t b = p[0];
  if (b < 0x80) {
    *code = b;
    return text + 1;
  }
  // Lead bytes 0xF0 and above are not decoded and end the text.
  if (b >= 0xF0) return nullptr;
  // A terminator inside a sequence ends the text there.
  if (p[1] == 0) return nullptr;
  if (b < 0xE0) {
    *code = ((b & 31) << 6) + (p[1] & 63);
    return text + 2;
  }
  if (p[2] == 0) return nullptr;
  *code = ((b * 64 + (p[1] & 63)) * 64 + (p[2] & 63)) & 0xFFFF;
  return text + 3;
}

void RebuildTextEffectTable() {
  // A scale above 1 doubles the effect offsets, while the text and bold layers keep theirs. Each
  // row is refilled from the template first, so (1, -1) becomes (2, -2) however many times this
  // runs.
  const bool scaled = gSystem && gSystem->fontScale > 1;
  for (int r = 0; r < kTextEffectRows; ++r) {
    gTextEffectTable[r] = kTextEffectTemplate[r];
    TextEffectRow& row = gTextEffectTable[r];
    if (!scaled || row.mask == kTextLayer || row.mask == kTextBold) continue;
    for (int i = 0; i < row.count; ++i) row.x[i] = static_cast<int16_t>(row.x[i] * 2), row.y[i] = static_cast<int16_t>(row.y[i] * 2);
  }
  // The selected set was made from the old table.
  gTextEffects = TextEffectSet{};
}

void SelectTextEffects(uint32_t mask) {
  mask &= kTextEffectBits;
  // Asking for the same effect bits as last time reuses the selected set.
  if (mask == gTextEffects.mask) return;
  TextEffectSet s{};
  s.mask = mask;
  for (const TextEffectRow& row : gTextEffectTable) {
    if (!(mask & row.mask)) continue;
    // Layers are taken in table order: at most kTextEffectRowLayers from one row and
    // kTextMaxLayers in total. Any extra layers are dropped.
    for (int i = 0; i < row.count && i < kTextEffectRowLayers && s.count < kTextMaxLayers; ++i, ++s.count) {
      s.x[s.count] = row.x[i];
      s.y[s.count] = row.y[i];
      s.kind[s.count] = row.kind[i];
      // The bounds start at 0, so (0, 0) always lies inside them. A lone shadow at (1, 1) gives
      // minX 0 and maxX 1, which adds one pixel of width.
      s.minX = std::min<int32_t>(s.minX, row.x[i]);
      s.minY = std::min<int32_t>(s.minY, row.y[i]);
      s.maxX = std::max<int32_t>(s.maxX, row.x[i]);
      s.maxY = std::max<int32_t>(s.maxY, row.y[i]);
    }
  }
  s.textLayerStart = -1;
  // The text pass starts after the last E that is followed by a T. The outline ring with
  // kTextLayer gives eight E layers, then a T, so the start is 8. With no such pair, a set that
  // starts with E is all shadow (start = count), and any other set is all text (start 0).
  for (int32_t i = 0; i + 1 < s.count; ++i)
    if (s.kind[i] == E && s.kind[i + 1] == T) s.textLayerStart = i + 1;
  if (s.textLayerStart < 0) s.textLayerStart = s.count > 0 && s.kind[0] == E ? s.count : 0;
  gTextEffects = s;
}

int32_t GetTextWidth(const FontRecord* font, const char* text, uint32_t flags) {
  if (!font || !text) return 0;
  flags |= font->flags;
  SelectTextEffects(flags);
  int32_t width = 0;
  Glyph last{};
  bool any = false;
  const char* p = text;
  uint32_t code = 0;
  for (Step step; (step = NextChar(p, &code)) != Step::End;) {
    Glyph g{};
    // Escapes and characters without a glyph add no width.
    if (step == Step::Escape || !FindGlyph(font, code, flags, &g)) continue;
    width += g.lead + g.advance;
    last = g;
    any = true;
  }
  // ABC fonts drop the last glyph's advance beyond its width: a last advance of 9 with width 7
  // takes 2 off.
  if (any && (flags & kFontAbcMetrics)) width -= last.advance - last.width;
  return width + gTextEffects.maxX - gTextEffects.minX;
}

int32_t GetTextLineHeight(const FontRecord* font, uint32_t flags) {
  if (!font) return 0;
  SelectTextEffects(flags | font->flags);
  return font->cellHeight + gTextEffects.maxY - gTextEffects.minY;
}

int32_t TextWrapLines(const char* text, const char** lineStarts, int32_t* lineLengths, int32_t width,
                      const FontRecord* font, int32_t* widest, int32_t* blockHeight, uint32_t flags) {
  int32_t lines = 0, widestLine = 0;
  // Null arguments give 0 lines, a widest of 0 and a blockHeight of 1.
  if (font && text && lineStarts && lineLengths) {
    flags |= font->flags;
    SelectTextEffects(flags);
    const char* p = text;
    while (*p && lines < kTextMaxLines) {
      const char* start = p;
      const char* end = nullptr;
      const char* resume = nullptr;  // null: the text ended
      const char* blank = nullptr;
      int32_t lineWidth = 0, blankWidth = 0;
      for (;;) {
        const char* here = p;
        uint32_t code = 0;
        const Step step = NextChar(p, &code);
        if (step == Step::End) {
          end = here;
          break;
        }
        if (step == Step::Escape) continue;
        if (code == '\n') {
          end = here;
          resume = p;
          break;
        }
        if (code == ' ') {
          blank = here;
          // The width before the space is kept, so a break here leaves the space and everything
          // after it for the next line.
          blankWidth = lineWidth;
        }
        const int32_t advance = Advance(font, code, flags);
        // Only glyph advances count against width; the effect spread does not.
        if (lineWidth + advance <= width) {
          lineWidth += advance;
          continue;
        }
        // Example with width 20 and every advance 6: "ab cd" reaches 18 at the space, and c would
        // make 24. The line ends at the space with width 12, and the next line starts at "cd".
        if (blank) {
          end = resume = blank;
          lineWidth = blankWidth;
        } else {
          // A word wider than the line keeps its first overflowing glyph.
          end = resume = p;
          // Every line takes at least one character, so the loop always moves on, even when width
          // is less than one glyph.
          lineWidth += advance;
        }
        break;
      }
      lineStarts[lines] = start;
      lineLengths[lines] = static_cast<int32_t>(end - start);
      widestLine = std::max(widestLine, lineWidth);
      ++lines;
      if (!resume) break;
      // Spaces and newlines after a break are skipped, so several newlines in a row give a single
      // break.
      p = resume;
      while (*p == ' ' || *p == '\n') ++p;
    }
  }
  if (widest) *widest = widestLine;
  // This uses the effect set selected above. Three lines of height 14 give 43.
  if (blockHeight) *blockHeight = (font ? font->cellHeight + gTextEffects.maxY - gTextEffects.minY : 0) * lines + 1;
  return lines;
}

int32_t TextBlockHeight(const FontRecord* font, const char* text, int32_t width, uint32_t flags) {
  const char* starts[kTextMaxLines];
  int32_t lengths[kTextMaxLines];
  int32_t widest = 0, block = 0;
  // The local arrays exist only to count lines. Three lines of height 14 give 42 here, one less
  // than TextWrapLines' blockHeight.
  const int32_t lines = TextWrapLines(text, starts, lengths, width, font, &widest, &block, flags);
  return font ? (font->cellHeight + gTextEffects.maxY - gTextEffects.minY) * lines : 0;
}

void DrawTextLine(DisplaySurface* surface, const FontRecord* font, const char* text, int32_t x, int32_t y,
                  int32_t limit, uint32_t colour, uint32_t flags) {
  if (!surface || !font || !font->glyphs || !text) return;
  flags |= font->flags;
  SelectTextEffects(flags);
  // Both surfaces stay locked for the whole line; those locked here are unlocked at the end.
  const bool targetHeld = surface->pixels != nullptr, sheetHeld = font->glyphs->pixels != nullptr;
  if (!LockSurfacePair(surface, font->glyphs)) return;
  const int32_t start = gTextEffects.textLayerStart;
  const bool effectsOff = gSystem && (gSystem->videoOptions & kVideoOptionNoTextEffects);
  // The shadow pass needs E layers before the text pass and text effects left on. The text pass
  // always runs afterwards, so the text lies on top of the shadow.
  if (start >= 1 && !effectsOff) DrawLayers(surface, font, text, x, y, limit, ShadowColour(font, colour), false, 0, start, flags);
  DrawLayers(surface, font, text, x, y, limit, colour, true, std::max(start, 0), gTextEffects.count, flags);
  if (!targetHeld) UnlockSurfacePair(surface, surface);
  if (!sheetHeld) UnlockSurfacePair(font->glyphs, font->glyphs);
}

int32_t DrawTextBlock(const FontRecord* font, DisplaySurface* surface, const char* text, int32_t x, int32_t y,
                      int32_t rightEdge, uint32_t colour, uint32_t flags) {
  if (!surface || !font || !text) return 0;
  DrawTextLine(surface, font, text, x, y, rightEdge, colour, flags);
  // The measured width is clamped to 0 to rightEdge - x, worked in 64 bits. Example: x 10,
  // rightEdge 100 and a 120-pixel text give 90; a rightEdge below x gives 0.
  const int64_t room = int64_t{rightEdge} - x;
  return static_cast<int32_t>(std::clamp<int64_t>(GetTextWidth(font, text, flags), 0, std::max<int64_t>(room, 0)));
}

FontRecord* LoadFontFile(const char* name, int32_t cellWidth, int32_t cellHeight, uint32_t flags, int32_t yOffset) {
  // Sides above kMaxSide are refused so the int16 casts below can hold them.
  if (!name || cellWidth > kMaxSide || cellHeight > kMaxSide) return nullptr;
  auto* f = static_cast<FontRecord*>(AllocZeroed(sizeof(FontRecord)));
  if (!f) return nullptr;
  // The file decides these; the cache flag is set once the cache exists.
  f->flags = flags & ~(kFontGlyphCache | kFontAlphaGlyphs | kFontAbcMetrics);
  f->cellWidth = static_cast<int16_t>(cellWidth);
  f->cellHeight = static_cast<int16_t>(cellHeight);
  // The order matters: the metrics read the sheet's size, and the cache draws with the metrics.
  // The cache is built only if the caller's flags ask for it, and any failure frees the partial
  // record.
  if (!LoadSheet(f, name) || !LoadMetrics(f, name, yOffset) || ((flags & kFontGlyphCache) && !BuildGlyphCache(f, flags))) {
    FreeFont(f);
    return nullptr;
  }
  return f;
}

FontRecord* OpenFont(const char* name, int32_t cellWidth, int32_t cellHeight, uint32_t flags, int32_t yOffset) {
  // This runs on every call, even for a null name, so a new fontScale takes effect and the effect
  // selection is cleared.
  RebuildTextEffectTable();
  if (!name) return nullptr;
  int free = -1;
  for (int i = 0; i < kFontTableSize; ++i) {
    // An open font is returned by its name alone, and this call's sizes, flags and offset are
    // ignored. The whole table is searched for the name before a free slot is taken.
    if (gFontTable[i] && gFontTable[i]->name && std::strcmp(gFontTable[i]->name, name) == 0) return gFontTable[i];
    if (!gFontTable[i] && free < 0) free = i;
  }
  if (free < 0) return nullptr;
  FontRecord* f = LoadFontFile(name, cellWidth, cellHeight, flags, yOffset);
  if (!f) return nullptr;
  f->name = DuplicateString(name);
  if (!f->name) {
    FreeFont(f);
    return nullptr;
  }
  f->slot = free;
  gFontTable[free] = f;
  return f;
}

void ReleaseFonts() {
  // Every record is freed and its slot emptied, so pointers returned earlier by OpenFont no longer
  // refer to a live record.
  for (FontRecord*& f : gFontTable) {
    FreeFont(f);
    f = nullptr;
  }
}
