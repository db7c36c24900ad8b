// The status text on the screen: its bounded append with the start of each appended line, and
// the frame driver's drawing of it over the finished frame, after which it is emptied. The
// letters are drawn by the blitter into a picture of their own and laid over the back buffer as
// one screen quad; that picture lives for one drawing only, so a display made again never finds
// it. Nothing here reads the text past its 255 characters.
#include "render/status_text.h"

#include <algorithm>
#include <cstring>

#include "core/system_block.h"
#include "platform/gpu.h"
#include "platform/gpu_constants.h"
#include "render/d3d_context.h"
#include "render/display_surface.h"
#include "render/fonts.h"
#include "render/image_records.h"
#include "render/render.h"
#include "render/render_matrices.h"
#include "render/screen_effects.h"
#include "render/surface_ops.h"

namespace {

constexpr size_t kStatusCapacity = sizeof(SystemBlock::statusText) - 1;
// More appended lines than these go on in the last one (a text filled while nothing drew it).
constexpr int kMaxStatusLines = 16;
constexpr int32_t kMargin = 2;
constexpr uint32_t kTextColour = 0xFFFFFF;
constexpr uint32_t kBandColour = 0x80000000;  // black at half cover, so the letters read on any frame
// A plain 32-bit texture with alpha that the blitter draws into, as generated textures are made.
constexpr uint32_t kPictureFlags =
    kSurfaceTexture | kSurfaceNoMask | kSurfaceWantsDevice | kSurfaceChunky | kSurfaceAlphaFormat;

struct QuadVertex {
  float x, y, z, rhw, u, v;
};

int32_t gFontSlot = -1;
// Where each appended line begins in the text; the text's start always begins one.
uint8_t gLineStarts[kMaxStatusLines];
int gLineCount = 0;

GpuDevice* Device() { return (gDirect3D && gDirect3D->device) ? gDirect3D->device->device : nullptr; }

const FontRecord* StatusFont() {
  return gFontSlot >= 0 && gFontSlot < kFontTableSize ? gFontTable[gFontSlot] : nullptr;
}

struct Line {
  size_t start, length;
};

// The lines of the text: split at the recorded starts that lie inside it.
int SplitLines(size_t length, Line* lines) {
  int count = 0;
  size_t start = 0;
  for (int i = 0; i <= gLineCount; ++i) {
    const size_t end = i < gLineCount ? gLineStarts[i] : length;
    if (end <= start || end > length) continue;
    if (count == kMaxStatusLines - 1 && i < gLineCount) continue;  // the last line takes the rest
    lines[count++] = Line{start, end - start};
    start = end;
  }
  return count;
}

// Lays the picture over the whole-screen viewport at the top left, blended by its alpha.
void DrawPictureQuad(GpuDevice* device, DisplaySurface* picture, uint32_t screenWidth, uint32_t screenHeight) {
  const float right = static_cast<float>(picture->width) - 0.5f;
  const float bottom = static_cast<float>(picture->height) - 0.5f;
  const QuadVertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0},
                              {right, -0.5f, 0, 1, 1, 0},
                              {-0.5f, bottom, 0, 1, 0, 1},
                              {right, bottom, 0, 1, 1, 1}};
  GpuViewport saved{};
  const bool restore = GpuSucceeded(device->GetViewport(&saved));
  const GpuViewport screen{0, 0, screenWidth, screenHeight, 0.0f, 1.0f};
  device->SetViewport(&screen);
  device->BeginScene();
  device->SetRenderState(kGpuRsZEnable, 0);
  device->SetRenderState(kGpuRsAlphaBlendEnable, 1);
  device->SetRenderState(kGpuRsSrcBlend, kGpuBlendSrcAlpha);
  device->SetRenderState(kGpuRsDestBlend, kGpuBlendInvSrcAlpha);
  device->SetSamplerState(0, kGpuSampMinFilter, kGpuTexFilterPoint);
  device->SetSamplerState(0, kGpuSampMagFilter, kGpuTexFilterPoint);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->SetFVF(kGpuFvfXyzRhw | kGpuFvfTex1);
  DrawTextureQuad(device, picture->deviceTexture, quad, sizeof(QuadVertex));
  ResetRenderStates();
  device->EndScene();
  if (restore) device->SetViewport(&saved);
}

void DrawLines(const char* text, size_t length) {
  const FontRecord* font = StatusFont();
  GpuDevice* device = Device();
  if (!font || !device) return;
  const uint32_t screenWidth = gDirect3D->device->presentParameters.backBufferWidth;
  const uint32_t screenHeight = gDirect3D->device->presentParameters.backBufferHeight;
  if (screenWidth == 0 || screenHeight == 0) return;

  Line lines[kMaxStatusLines];
  const int count = SplitLines(length, lines);
  char copies[kMaxStatusLines][kStatusCapacity + 1];
  int32_t widest = 0;
  for (int i = 0; i < count; ++i) {
    std::memcpy(copies[i], text + lines[i].start, lines[i].length);
    copies[i][lines[i].length] = '\0';
    widest = std::max(widest, GetTextWidth(font, copies[i], 0));
  }
  const int32_t lineHeight = GetTextLineHeight(font, 0);
  if (widest < 1 || lineHeight < 1) return;
  const auto width = static_cast<int32_t>(std::min<int64_t>(int64_t{widest} + 2 * kMargin, screenWidth));
  const auto height = static_cast<int32_t>(std::min<int64_t>(int64_t{lineHeight} * count + 2 * kMargin, screenHeight));
  DisplaySurface* picture = CreateImageHandle(32, width, height, kPictureFlags);
  if (!picture) return;
  SurfaceFillRect(picture, 0, 0, width, height, kBandColour);
  for (int i = 0; i < count; ++i) {
    DrawTextBlock(font, picture, copies[i], kMargin, kMargin + lineHeight * i, width, kTextColour, 0);
  }
  UnlockSurfacePair(picture, nullptr);
  if (picture->deviceTexture) DrawPictureQuad(device, picture, screenWidth, screenHeight);
  ReleaseImageHandle(&picture);
}

}  // namespace

void AppendStatusText(const char* line) {
  if (!gSystem || !line) return;
  char* text = gSystem->statusText;
  const size_t used = strnlen(text, kStatusCapacity);
  const size_t room = kStatusCapacity - used;
  const size_t length = strnlen(line, room);
  if (length > 0 && used > 0 && gLineCount < kMaxStatusLines) gLineStarts[gLineCount++] = static_cast<uint8_t>(used);
  std::memcpy(text + used, line, length);
  text[used + length] = '\0';
}

void SetStatusTextFont(int32_t slot) { gFontSlot = slot; }

void DrawStatusText() {
  if (!gSystem) return;
  char* text = gSystem->statusText;
  const size_t length = strnlen(text, kStatusCapacity);
  if (length > 0) DrawLines(text, length);
  text[0] = '\0';
  gLineCount = 0;
}
