// Object symbols drawn into textures: the symbol with its stem, dock mark and icon, the flags of
// an object's symbol, the heading arrow and the dotted ellipse. Called by the INS_ symbol natives,
// the radar and the navigation map. It leaves every bound check to the texture drawing layer
// (icons centred near an edge, the dot's right neighbour): it never touches pixels itself.
#include "frontend/hud/object_symbols.h"

#include <algorithm>

#include "core/fixed_math.h"
#include "core/system_block.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/hud/gui_master.h"
#include "frontend/hud/icon_types.h"
#include "scene/body_names.h"
#include "render/records/engine_records.h"
#include "scene/engine_state.h"
#include "scene/texture_drawing.h"
#include "universe/type_access.h"
#include "universe/universe.h"

// The texture the symbol icons are copied from; SymbolIconTextureId looks it up by this name on
// each call.
const char kGuiMasterTexture[] = "effects/menugfx/gui_master";

namespace {

// Icons of the stem and of the dock and factory marks.
constexpr int32_t kStemTileHighlighted = 464, kStemTileRace10 = 467, kStemTile = 461;
constexpr int32_t kStemFootHighlighted = 470, kStemFootRace10 = 471, kStemFoot = 469;
// Dock and factory marks: the highlighted one, a steady one of race 10 outside the blink phase,
// and the plain race 10 one.
constexpr int32_t kMarkHighlighted = 529, kMarkOwnSteady = 528, kMarkOwn = 530;

// The stem leaves this many rows free above and below the symbol.
constexpr int32_t kStemGapBelow = 6, kStemGapAbove = 5;

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr int32_t kClip = 1;

// Class numbers as this file compares them with SpaceObject::objClass.
constexpr int32_t kDockClass = 5, kFactoryClass = 6, kShipClass = 7, kMissileClass = 10;
constexpr uint16_t kRace10 = 10;
// Ship subtypes that, with object flag bit 24, get the flagged-missile bit just as class 10 does.
constexpr int32_t kFlaggedMissileShipTypes[] = {271, 319, 320, 321};
// SymbolBlinkPhase is on when realTime % 2000 is above 1000; at realTime 3500 the remainder is
// 1500, so the symbol blinks.
constexpr uint32_t kBlinkPeriod = 2000, kBlinkOffUntil = 1000;

constexpr uint32_t Bit(int n) { return 1u << n; }

// Copies the icon from the gui_master texture with its top left at (x, y), `rows` rows of it.
void BlitIcon(int32_t source, int32_t texture, const IconRecord& icon, int32_t x, int32_t y, int32_t rows) {
  // `rows` may be fewer than icon.height, which lets the stem draw only the top part of its last
  // tile.
  B3D_TexBltBlockAlpha(source, texture, icon.x, icon.y, x, y, icon.width, rows, kWhite, kClip);
}

// Centred on (x, y): script points and file sizes may be anything, so the corner saturates.
int32_t Corner(int32_t centre, int32_t size) { return SaturateToInt32(int64_t{centre} - size / 2); }

// Corner halves the size with integer division: centre 100 and width 15 give a corner at 93.
void BlitIconCentred(int32_t source, int32_t texture, const IconRecord& icon, int32_t x, int32_t y) {
  BlitIcon(source, texture, icon, Corner(x, icon.width), Corner(y, icon.height), icon.height);
}

// The rows the stem covers, first to last, cut to the texture; false when no row is left.
bool StemRows(int32_t groundY, int32_t y, int32_t height, int32_t* first, int32_t* last) {
  // Below the symbol the stem runs from y+6 to groundY (y 50, ground 80: rows 56..80); above it,
  // from groundY to y-5. A ground row from y-4 to y+5 gives no stem. The rows are then cut to
  // 0..height-1, so a height of 64 leaves 56..63.
  int64_t from = 0, to = 0;
  if (groundY >= int64_t{y} + kStemGapBelow) from = int64_t{y} + kStemGapBelow, to = groundY;
  else if (groundY < int64_t{y} - (kStemGapAbove - 1)) from = groundY, to = int64_t{y} - kStemGapAbove;
  else return false;
  if (from < 0) from = 0;
  if (to > int64_t{height} - 1) to = int64_t{height} - 1;
  if (to < from) return false;
  *first = static_cast<int32_t>(from);
  *last = static_cast<int32_t>(to);
  return true;
}

// Draws the stem; false when one of its icons is missing, which ends the whole symbol.
bool DrawStem(int32_t source, int32_t texture, int32_t x, int32_t groundY, int32_t first, int32_t last,
              uint32_t flags) {
  // Highlighting wins over race 10 when the stem and foot icons are chosen.
  const bool highlighted = flags & kSymbolChoice2, race10 = flags & kSymbolRace10;
  const IconRecord* tile = B3D_GetIconData(
      kGuiIconSet, highlighted ? kStemTileHighlighted : race10 ? kStemTileRace10 : kStemTile);
  const IconRecord* foot = B3D_GetIconData(
      kGuiIconSet, highlighted ? kStemFootHighlighted : race10 ? kStemFootRace10 : kStemFoot);
  if (!tile || !foot) return false;
  // A tile of no height would never get down the stem.
  if (tile->height > 0) {
    // Tiles are stacked every tile->height rows, and the last one is cut: rows 56..63 with tiles 5
    // high draw at 56 and at 61, the second with 3 rows.
    for (int64_t row = first; row <= last; row += tile->height) {
      const int64_t rows = std::min<int64_t>(tile->height, last - row + 1);
      BlitIcon(source, texture, *tile, Corner(x, tile->width), static_cast<int32_t>(row), static_cast<int32_t>(rows));
    }
  }
  // The foot is centred on groundY even when the stem rows were cut to the texture.
  BlitIconCentred(source, texture, *foot, x, groundY);
  return true;
}

// The dock or factory mark's icon, 0 for none.
int32_t DockMark(int32_t objClass, uint32_t flags) {
  // A stem sets kSymbolNoDockMark, so stemmed symbols never get a mark.
  if ((flags & kSymbolNoDockMark) || (objClass != kDockClass && objClass != kFactoryClass)) return 0;
  const bool blink = flags & kSymbolBlink;
  // The highlighted mark comes with choice 2, or for race 10 with bit 26 outside the blink phase.
  if ((flags & kSymbolChoice2) || ((flags & kSymbolRace10) && (flags & kSymbolFlagBit26) && !blink))
    return kMarkHighlighted;
  // Apart from the highlighted case, only race 10 objects get a mark.
  if (!(flags & kSymbolRace10)) return 0;
  return (flags & kSymbolFlagBit15) && !blink ? kMarkOwnSteady : kMarkOwn;
}

// A flagged missile needs object flag bit 24 and either class 10 or one of the listed ship
// subtypes.
bool IsFlaggedMissile(const SpaceObject* o) {
  if (!(o->flags & Bit(24))) return false;
  if (o->objClass == kMissileClass) return true;
  if (o->objClass != kShipClass) return false;
  for (int32_t type : kFlaggedMissileShipTypes)
    if (o->subtype == type) return true;
  return false;
}

// An object with flag bit 1 is never the active ship; otherwise it must be the reference object of
// the active control cockpit.
bool IsActiveShip(const GuiMaster* master, const SpaceObject* o) {
  if (!master || (o->flags & Bit(1))) return false;
  const CockpitRecord* c = CockpitFromHandle(master, master->activeControlCockpit);
  return c && c->refObject.Get() == o;
}

// (a x b + 0x8000) >> 16 in 64 bits.
int32_t FixedRound(int64_t a, int64_t b) { return SaturateToInt32((a * b + 0x8000) >> 16); }

// Sets the dot and the pixel right of it.
void Dot(int32_t texture, int64_t x, int64_t y, uint32_t colour) {
  // Saturating first keeps the +1 neighbour from wrapping around at the int32 limit.
  const int32_t px = SaturateToInt32(x), py = SaturateToInt32(y);
  TexSetPixel(texture, px, py, colour);
  TexSetPixel(texture, SaturateToInt32(int64_t{px} + 1), py, colour);
}

}  // namespace

// DrawObjectSymbolFrom keeps this lookup in its atlas so it is not repeated on every symbol.
int32_t SymbolIconTextureId() { return B3D_GetTextureID(kGuiMasterTexture, 0); }

void DrawSymbol(const GuiMaster* master, int32_t texture, int32_t objClass, int32_t subtype, int32_t x,
                int32_t groundY, int32_t y, uint32_t flags) {
  if (!master) return;
  DrawSymbolFrom(SymbolIconTextureId(), master, texture, objClass, subtype, x, groundY, y, flags);
}

// Draws the stem, then the dock mark, then the icon, so each later icon lands over the earlier
// ones.
void DrawSymbolFrom(int32_t source, const GuiMaster* master, int32_t texture, int32_t objClass, int32_t subtype,
                    int32_t x, int32_t groundY, int32_t y, uint32_t flags) {
  if (!master) return;
  const int32_t width = B3D_TexGetWidth(texture), height = B3D_TexGetHeight(texture);
  // The flags also choose among the icon triple's entries inside GetObjectIconId.
  const int32_t iconId = GetObjectIconId(master->iconTypes, objClass, subtype, flags);
  const IconRecord* icon = B3D_GetIconData(kGuiIconSet, iconId);

  int32_t first = 0, last = 0;
  // A stem is tried only when x lies inside the texture; a missing stem icon ends the symbol
  // before the mark and the icon are drawn.
  if ((flags & kSymbolStem) && x >= 0 && x < width && StemRows(groundY, y, height, &first, &last) &&
      !DrawStem(source, texture, x, groundY, first, last, flags))
    return;
  if (const int32_t mark = DockMark(objClass, flags)) {
    if (const IconRecord* m = B3D_GetIconData(kGuiIconSet, mark)) BlitIconCentred(source, texture, *m, x, y);
  }
  if (icon) BlitIconCentred(source, texture, *icon, x, y);
}

bool SymbolBlinkPhase() { return gSystem && gSystem->realTime % kBlinkPeriod > kBlinkOffUntil; }

// Copies three bits of the object's first flag word and three of its second into symbol bits, then
// adds the race 10, active-ship, blink, stem and flagged-missile bits.
uint32_t ObjectSymbolFlags(const GuiMaster* master, const SpaceObject* object, bool choice2, bool choice1, bool stem) {
  uint32_t flags = (choice2 ? kSymbolChoice2 : 0) | (choice1 ? kSymbolChoice1 : 0);
  struct Copy {
    uint32_t from, to;
  };
  constexpr Copy kFirstWord[] = {{Bit(15), kSymbolFlagBit15}, {Bit(26), kSymbolFlagBit26}, {Bit(3), kSymbolFlagBit3}};
  constexpr Copy kSecondWord[] = {
      {Bit(12), kSymbolSecondBit12}, {Bit(13), kSymbolSecondBit13}, {Bit(24), kSymbolSecondBit24}};
  for (const Copy& c : kFirstWord)
    if (object->flags & c.from) flags |= c.to;
  for (const Copy& c : kSecondWord)
    if (object->flags2 & c.from) flags |= c.to;
  if (object->owner == kRace10) {
    flags |= kSymbolRace10;
    if (IsActiveShip(master, object)) flags |= kSymbolActiveShip;
  }
  if (SymbolBlinkPhase()) flags |= kSymbolBlink;
  // A stem always suppresses the dock mark.
  if (stem) flags |= kSymbolStem | kSymbolNoDockMark;
  if (IsFlaggedMissile(object)) flags |= kSymbolFlaggedMissile;
  return flags;
}

void DrawObjectSymbolFor(const SpaceObject* object, int32_t texture, int32_t x, int32_t groundY, int32_t y,
                         bool choice2, bool choice1, bool stem) {
  if (!object || !gGuiMaster) return;
  DrawSymbol(gGuiMaster, texture, object->objClass, object->subtype, x, groundY, y,
             ObjectSymbolFlags(gGuiMaster, object, choice2, choice1, stem));
}

// Once atlas->found is set, the stored texture id is used as it is and never looked up again.
void DrawObjectSymbolFrom(SymbolIconTexture* atlas, const SpaceObject* object, int32_t texture, int32_t x,
                          int32_t groundY, int32_t y, bool choice2, bool choice1, bool stem) {
  if (!object || !gGuiMaster) return;
  if (!atlas->found) {
    atlas->texture = SymbolIconTextureId();
    atlas->found = true;
  }
  DrawSymbolFrom(atlas->texture, gGuiMaster, texture, object->objClass, object->subtype, x, groundY, y,
                 ObjectSymbolFlags(gGuiMaster, object, choice2, choice1, stem));
}

void DrawObjectHeadingArrow(const SpaceObject* object, int32_t texture, int32_t x, int32_t y, int32_t angle) {
  if (!object) return;
  // Five 16.16 points: the tip on z, and four base points at z -0.8, two at ±0.2 on y and two at
  // ±0.4 on x.
  constexpr int32_t kTip = kFixedOne, kBase = -52429, kHalfWidth = 13107, kHalfLength = 26214;  // 1.0, -0.8, 0.2, 0.4
  const FixedVector kPoints[5] = {{0, 0, kTip, 0},
                                  {0, kHalfWidth, kBase, 0},
                                  {kHalfLength, 0, kBase, 0},
                                  {0, -kHalfWidth, kBase, 0},
                                  {-kHalfLength, 0, kBase, 0}};
  const FixedMatrix* world = GetObjectRotationMatrix(object);
  FixedMatrix turn;
  // Turns the points by the negated script angle; the object's own rotation is applied before this
  // turn.
  MatrixFromAngles(&turn, 0, static_cast<uint32_t>(-int64_t{angle}), 0);
  int32_t px[5], py[5];
  for (int i = 0; i < 5; ++i) {
    FixedVector p = kPoints[i], turned;
    if (world) MatrixMulVector(&p, world, &kPoints[i]);
    MatrixMulVector(&turned, &turn, &p);
    // The scale is 10 pixels per unit, since FixedRound(65536, 10) is 10; screen y is subtracted,
    // so a greater z draws higher.
    px[i] = SaturateToInt32(int64_t{x} + FixedRound(turned.x, 10));
    py[i] = SaturateToInt32(int64_t{y} - FixedRound(turned.z, 10));
  }
  // Spokes from the tip to each base point.
  for (int i = 1; i <= 4; ++i) B3D_TexLine(texture, px[0], py[0], px[i], py[i], kWhite);
  for (int i = 1; i <= 4; ++i) {
    // next walks 1→2, 2→3, 3→4, 4→1 and closes the base outline.
    const int next = i % 4 + 1;
    B3D_TexLine(texture, px[i], py[i], px[next], py[next], kWhite);
  }
}

void DrawDottedEllipse(int32_t texture, int32_t width, int32_t height, int32_t scale, uint32_t colour) {
  // Semi-axis a is width times scale, while b is half of height times scale: width 200, height 100
  // and scale 32768 give a 100 and b 25.
  const int64_t cx = width / 2, cy = height / 2;
  const int64_t a = FixedRound(width, scale), b = FixedRound(height, scale) / 2;
  Dot(texture, cx + a, cy, colour);
  Dot(texture, cx - a, cy, colour);
  Dot(texture, cx, cy + b, colour);
  Dot(texture, cx, cy - b, colour);
  // 16.16 values of cos 45°, sin 22.5° and cos 22.5°.
  constexpr int32_t kCos45 = 46340, kSin22 = 25080, kCos22 = 60548;
  const int64_t a45 = FixedRound(a, kCos45), b45 = FixedRound(b, kCos45);
  // With a 100 and b 25 the diagonal dots go at offsets ±71, ±18; when both offsets are under 3
  // pixels, only the four axis dots are drawn.
  if (a45 < 3 && b45 < 3) return;
  for (int sx = -1; sx <= 1; sx += 2)
    for (int sy = -1; sy <= 1; sy += 2) Dot(texture, cx + sx * a45, cy + sy * b45, colour);
  const int64_t aSin = FixedRound(a, kSin22), bSin = FixedRound(b, kSin22);
  // The eight 22.5° dots follow only when one sine offset reaches 3 pixels, for 16 dots in all.
  if (aSin < 3 && bSin < 3) return;
  const int64_t aCos = FixedRound(a, kCos22), bCos = FixedRound(b, kCos22);
  for (int sx = -1; sx <= 1; sx += 2) {
    for (int sy = -1; sy <= 1; sy += 2) {
      Dot(texture, cx + sx * aSin, cy + sy * bCos, colour);
      Dot(texture, cx + sx * aCos, cy + sy * bSin, colour);
    }
  }
}
