// The cockpit's tooltip (see tooltips.h): show time, placement and the box drawn into its texture.
#include "frontend/hud/tooltips.h"

#include <cstring>

#include "core/memory.h"
#include "core/system_block.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/hud/gui_master.h"
#include "frontend/hud/tooltip_layout.h"
#include "render/fonts.h"
#include "scene/body_cache.h"
#include "scene/body_names.h"
#include "scene/instance.h"
#include "render/records/instance_records.h"
#include "scene/instance_tree.h"
#include "scene/scene.h"
#include "scene/texture_drawing.h"

namespace {

// A screen-space mark that is never saved, placed from the screen's top-left corner (the left
// and up shifts), so that the box's pixel position plus half the texture is its centre. These are
// second-word flags: the first word's render-ready bit belongs to the mesh preparation alone.
constexpr uint32_t kTooltipScreenFlags = kInst2ScreenSpace | kInst2NotSaved | kInst2ScreenLeft | kInst2ScreenUp;
static_assert(kTooltipScreenFlags == 0x5600);
// Half the tooltip texture's size. It is added to the box's pixel position so that the model,
// placed from the screen's top-left corner, has its centre where the box belongs.
constexpr int32_t kModelOffset = kTooltipTextureSize / 2;
constexpr int32_t kTextInset = 3;
constexpr uint32_t kTextFlags = 1;

uint32_t BlinkClock() { return gSystem ? gSystem->realTime : 0; }
// The font scale when it is above 1, else 1, so PlaceTooltip never gets a divisor below 1.
int32_t ScaleDivisor() { return gSystem && gSystem->fontScale > 1 ? gSystem->fontScale : 1; }

// Null without the GUI master or when its font index lies outside the font table; ShowTooltip then
// places a box for width and height 0.
const FontRecord* HudFont() {
  const int32_t font = gGuiMaster ? gGuiMaster->font : -1;
  return font >= 0 && font < kFontTableSize ? gFontTable[font] : nullptr;
}

// Makes the model once. When allocation fails the tooltip stays without one and DrawTooltip still
// fills the texture. The body is set only for a positive id, and the model joins the scene only
// when the tooltip has one.
void EnsureTooltipModel(TooltipRecord* t) {
  if (t->instance.Get()) return;
  InstanceRecord* model = B3D_InstAlloc();
  if (!model) return;
  const int32_t body = B3D_GetBodyID(kTooltipBody);
  if (body > 0) B3D_InstSetBody(model, body);
  InstOrFlags(model, 0, kTooltipScreenFlags);
  if (SceneRecord* scene = t->scene.Get()) AddInstanceToScene(model, scene);
  t->instance = model;
}

}  // namespace

// Owner 0 hides whatever is shown; any other owner hides only its own tooltip. The text is kept,
// but shown 0 makes the next ShowTooltip treat it as not showing.
void HideTooltip(TooltipRecord* t, int32_t owner) {
  if (!t || (owner != 0 && owner != t->tooltipId)) return;
  t->shown = 0;
  // The tooltip's model and the chain behind it.
  for (InstanceRecord* i = t->instance.Get(); i; i = InstNextSibling(i)) i->flags |= kInstInvisible;
  t->tooltipId = 0;
}

void ShowTooltip(const char* text, int32_t owner, int32_t x, int32_t y, int32_t delay, TooltipRecord* t) {
  if (!t) return;
  if (!text) {
    HideTooltip(t, owner);
    return;
  }
  const bool showing = t->shown && t->text;
  const bool sameText = showing && std::strcmp(t->text, text) == 0;
  // This comes before the text is replaced, because sameText compares against the old copy. If the
  // copy then fails, the owner and shown flag stay unchanged.
  t->visibleTime = TooltipShowTime(showing, sameText, t->visibleTime, BlinkClock(), delay);
  if (!sameText) {
    char* copy = DuplicateString(text);
    if (!copy) return;
    FreeString(t->text);
    t->text = copy;
  }
  t->tooltipId = owner;
  t->shown = 1;
  const FontRecord* font = HudFont();
  // The text is measured with the HUD font and placed against the screen size, which is 0 by 0
  // without the system block.
  const TooltipBox box =
      PlaceTooltip(font ? GetTextWidth(font, text, kTextFlags) : 0, font ? GetTextLineHeight(font, kTextFlags) : 0,
                   ScaleDivisor(), x, y, gSystem ? gSystem->screenWidth : 0, gSystem ? gSystem->screenHeight : 0);
  t->x = box.x;
  t->y = box.y;
  t->width = box.width;
  t->height = box.height;
  DrawTooltip(t);
}

void DrawTooltip(TooltipRecord* t) {
  if (!t) return;
  EnsureTooltipModel(t);
  if (InstanceRecord* model = t->instance.Get()) {
    // The sum is widened to 64 bits and saturated, so a box near INT32_MAX cannot wrap.
    model->position = FixedVector{SaturateToInt32(int64_t{t->x} + kModelOffset),
                                        SaturateToInt32(int64_t{t->y} + kModelOffset), 0, 0};
  }
  // The whole texture is cleared, then each frame part is copied in (tiled parts repeat their
  // source), then the text is drawn at a 3-pixel inset on top.
  B3D_TexRectFill(kTooltipTexture, 0, 0, kTooltipTextureSize, kTooltipTextureSize, 0);
  const int32_t frame = B3D_GetTextureID(kTooltipFrameTexture, 0);
  TooltipFramePart parts[kTooltipFrameParts];
  TooltipFrame(t->width, t->height, parts);
  for (const TooltipFramePart& p : parts) {
    if (p.tiled) {
      B3D_TexBltTiles(frame, kTooltipTexture, p.sourceX, p.sourceY, p.sourceWidth, p.sourceHeight, p.x, p.y, p.width,
                      p.height, -1);
    } else {
      B3D_TexBltBlock(frame, kTooltipTexture, p.sourceX, p.sourceY, p.x, p.y, p.width, p.height, -1, 1);
    }
  }
  if (t->text && gGuiMaster) {
    TexDrawText(kTooltipTexture, t->text, gGuiMaster->font, kTextInset, kTextInset, kTooltipTextureSize,
                kTooltipTextColour, kTextFlags);
  }
}
