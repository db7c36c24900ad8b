// Full-screen effects: the bloom targets and the bloom pass (the back buffer copied into the scene
// map, then each pass of the "bloom" effect drawn as a screen quad into the map its
// "RenderColorTarget0" annotation names, or into the back buffer), the screen tint and the screen
// overlay with its cache. Called by the 3D set-up, the device loss and the scene engine's frame
// driver and cameras. Bloom's effect handles belong to one effect interface and are looked up
// again for another; every way out of bloom gives the device its own targets back.
#include "render/screen_effects.h"

#include <cstring>
#include <string>

#include "core/system_block.h"
#include "platform/gpu_effect.h"
#include "render/d3d_context.h"
#include "render/display_surface.h"
#include "render/effect_cache.h"
#include "render/effect_textures.h"
#include "render/render.h"
#include "render/render_matrices.h"
#include "render/state_manager.h"
#include "render/texture_table.h"
#include "render/records/camera_records.h"

BloomTargets gBloomTargets = {};

namespace {

// Each creation call in TwoAttempts is tried at most this many times.
constexpr int kCreateAttempts = 2;
// Compared with the device record's vertexProcessingMode in RenderBloom to switch the device to
// software vertex processing for the bloom passes.
constexpr int32_t kVertexProcessingSoftware = 2;
// Six floats of 4 bytes each: the FLOAT4 position at offset 0 and the FLOAT2 texture coordinate at
// offset 16, matching both kQuadElements and each row of kQuad.
constexpr uint32_t kQuadStride = 24;
// The whole bloom quad buffer: 4 corners of 24 bytes, 96 bytes.
constexpr uint32_t kQuadBytes = 4 * kQuadStride;
// Four floats and one 32-bit colour; the static_assert in DrawScreenTint holds TintVertex to this
// size.
constexpr uint32_t kTintStride = 20;
// Six floats, the size of OverlayVertex.
constexpr uint32_t kOverlayStride = 24;
constexpr char kTargetAnnotation[] = "RenderColorTarget0";

// Null when there is no Direct3D context; Device() is null when there is no record or it holds no
// device, so callers test only the device.
DeviceRecord* Record() { return gDirect3D ? gDirect3D->device : nullptr; }
GpuDevice* Device() { return Record() ? Record()->device : nullptr; }

// Only these two results make TwoAttempts run the low-memory hook; any other failure is retried
// without it.
bool IsOutOfMemory(GpuResult result) { return result == kGpuErrOutOfMemory || result == kGpuErrOutOfVideoMemory; }

// At most two attempts, the low-memory hook before the second when the first lacked memory.
template <typename Call>
GpuResult TwoAttempts(Call call) {
  GpuResult result = kGpuErrFail;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    result = call();
    if (GpuSucceeded(result)) break;
    if (IsOutOfMemory(result)) RunLowMemoryHookForGpu(result);
  }
  return result;
}

template <typename T>
void ReleaseAndClear(T*& object) {
  // The pointer is cleared even when it was already null, so a second release of the same targets
  // does nothing.
  if (object) object->Release();
  object = nullptr;
}

// The video surface's size, else the back buffer's.
void ScreenSize(float* width, float* height) {
  // A video surface wins even when the back buffer has another size; with neither, both sizes are
  // 0 and the quads collapse to a point.
  if (gDisplay && gDisplay->videoSurface) {
    *width = gDisplay->videoSurface->width;
    *height = gDisplay->videoSurface->height;
  } else if (DeviceRecord* record = Record()) {
    *width = static_cast<float>(record->presentParameters.backBufferWidth);
    *height = static_cast<float>(record->presentParameters.backBufferHeight);
  } else {
    *width = *height = 0.0f;
  }
}

// ---- Bloom

enum BloomParam { kSceneMapParam, kGlowMap1Param, kGlowMap2Param, kViewPortSizeParam, kBloomParamCount };
// The first three names are both effect parameters and the values matched against a pass's
// annotation, in the same order as maps[] and textures[] in RenderBloom.
constexpr const char* kBloomParamNames[kBloomParamCount] = {"t_SceneMap", "t_GlowMap1", "t_GlowMap2",
                                                            "ViewPortSize"};

// The handles of the effect interface they were looked up on; another interface (a reloaded
// "bloom") looks them up again.
struct BloomHandles {
  GpuxEffect* effect;
  GpuxHandle technique;
  GpuxHandle params[kBloomParamCount];
};
BloomHandles gBloomHandles = {};

bool LookUpBloomHandles(GpuxEffect* effect) {
  if (gBloomHandles.effect != effect) {
    // Cleared before the lookup, so if no technique is found the stored effect stays null and the
    // next frame looks again.
    gBloomHandles = BloomHandles{};
    GpuxHandle technique = effect->GetTechniqueByName("DEFAULT");
    // Without a "DEFAULT" technique, the first valid one after no handle is used; bloom is skipped
    // only when that also fails or yields none.
    if (!technique && (GpuFailed(effect->FindNextValidTechnique(kGpuxNoHandle, &technique)) || !technique)) {
      return false;
    }
    gBloomHandles.effect = effect;
    gBloomHandles.technique = technique;
    for (int i = 0; i < kBloomParamCount; ++i) {
      // A parameter the effect lacks gets a null handle, and RenderBloom then skips setting it.
      gBloomHandles.params[i] = effect->GetParameterByName(kGpuxNoHandle, kBloomParamNames[i]);
    }
  }
  return true;
}

GpuxEffect* BloomEffect() {
  EffectObject* object = EffectGetOrLoad("bloom", 0);
  return object ? object->effects[0] : nullptr;
}

bool BloomEnabled() {
  const DeviceRecord* record = Record();
  // Any of these missing turns bloom off for the frame before any device state is touched.
  return gSystem && (gSystem->d3dFlags2 & kD3D2Glow) && record && record->device && record->glowFilter &&
         gBloomTargets.sceneMap && gBloomTargets.glowMap1 && gBloomTargets.glowMap2 && gBloomTargets.quadBuffer;
}

// The map surface a pass's annotation names, or null when it names none of them.
GpuSurface* AnnotatedTarget(GpuxEffect* effect, GpuxHandle pass, GpuSurface* const maps[3], bool* annotated) {
  *annotated = false;
  // The annotation is read from the pass handle, so each pass chooses its own target.
  const GpuxHandle annotation = effect->GetAnnotationByName(pass, kTargetAnnotation);
  const char* name = nullptr;
  // No annotation, or one whose string cannot be read, leaves annotated false, which sends the
  // pass to the back buffer.
  if (!annotation || GpuFailed(effect->GetString(annotation, &name)) || !name) return nullptr;
  *annotated = true;
  for (int i = 0; i < 3; ++i) {
    // Exact, case-sensitive match: "t_GlowMap1" gives maps[1]; "ViewPortSize" is never matched
    // because only the first three names are compared.
    if (std::strcmp(name, kBloomParamNames[i]) == 0) return maps[i];
  }
  return nullptr;
}

void DrawBloomPasses(GpuDevice* device, GpuxEffect* effect, GpuSurface* backBuffer, GpuSurface* const maps[3]) {
  uint32_t passes = 0;
  // If Begin fails, no pass is drawn; RenderBloom still unbinds the textures and restores the
  // device.
  if (GpuFailed(effect->Begin(&passes, kGpuxFxDoNotSaveState))) return;
  // Starting at the back buffer means a first pass naming an unknown map also draws there. With
  // passes annotated "t_GlowMap1", "other" and none, the targets are glowMap1, glowMap1 and the
  // back buffer.
  GpuSurface* target = backBuffer;
  for (uint32_t p = 0; p < passes; ++p) {
    effect->BeginPass(p);
    bool annotated = false;
    GpuSurface* named = AnnotatedTarget(effect, effect->GetPass(gBloomHandles.technique, p), maps, &annotated);
    // A pass without the annotation draws into the back buffer; one that names no map keeps the
    // previous pass's target.
    if (!annotated) {
      target = backBuffer;
    } else if (named) {
      target = named;
    }
    device->SetRenderTarget(0, target);
    // The viewport is reset on every pass because the targets differ in size: the scene map
    // matches the back buffer, the glow maps are half of it.
    SetViewportFromSurface(target);
    // Two triangles from the four corners of the quad buffer that RenderBloom bound to stream 0.
    device->DrawPrimitive(kGpuPtTriangleStrip, 0, 2);
    effect->EndPass();
  }
  effect->End();
}

// ---- Overlay cache

struct OverlayVertex {
  float x, y, z, rhw, u, v;
};
// Keyed on name and tiled; the quad corners and texture ids are those worked out when the entry
// was last rebuilt, at the screen size of that moment.
struct OverlayCache {
  std::string name;
  bool valid;
  int32_t tiled;
  int32_t diffId;
  int32_t alphaId;
  OverlayVertex quad[4];
};
OverlayCache gOverlay = {};

GpuBaseTexture* ResidentTexture(int32_t id) {
  // Ids of 0 or below, or past the table, give a null texture.
  if (id <= 0 || id >= TextureTableCapacity()) return nullptr;
  DisplaySurface* image = GetTextureHandle(id);
  return image ? image->deviceTexture : nullptr;
}

}  // namespace

void BloomForgetEffect(const GpuxEffect* effect) {
  // Handles looked up in some other effect are kept.
  if (effect && gBloomHandles.effect == effect) gBloomHandles = BloomHandles{};
}

void BloomCreateTargets() {
  // Releasing first lets this run again for a new back-buffer size without leaking the previous
  // targets.
  BloomReleaseTargets();
  DeviceRecord* record = Record();
  GpuDevice* device = Device();
  if (!device) return;
  const uint32_t width = record->presentParameters.backBufferWidth;
  const uint32_t height = record->presentParameters.backBufferHeight;
  BloomTargets& t = gBloomTargets;
  // A texture that fails both attempts is set to null, so BloomEnabled sees it as absent.
  const auto target = [&](uint32_t w, uint32_t h, GpuTexture** out) {
    if (GpuFailed(TwoAttempts([&] {
          return device->CreateTexture(w, h, 1, kGpuUsageRenderTarget, kGpuFmtA8R8G8B8, kGpuPoolDefault, out);
        }))) {
      *out = nullptr;
    }
  };
  target(width, height, &t.sceneMap);
  // Integer halving: a 1279×719 back buffer gives 639×359 glow maps.
  target(width / 2, height / 2, &t.glowMap1);
  target(width / 2, height / 2, &t.glowMap2);
  static const GpuVertexElement kQuadElements[] = {
      {0, 0, kGpuDeclTypeFloat4, kGpuDeclMethodDefault, kGpuDeclUsagePosition, 0},
      {0, 16, kGpuDeclTypeFloat2, kGpuDeclMethodDefault, kGpuDeclUsageTexCoord, 0},
      kGpuDeclEnd};
  if (GpuFailed(TwoAttempts([&] { return device->CreateVertexDeclaration(kQuadElements, &t.quadDeclaration); }))) {
    t.quadDeclaration = nullptr;
  }
  if (GpuFailed(TwoAttempts([&] {
        return device->CreateVertexBuffer(kQuadBytes, kGpuUsageWriteOnly, 0, kGpuPoolDefault, &t.quadBuffer);
      }))) {
    t.quadBuffer = nullptr;
    // Without the buffer there is nothing to fill; BloomEnabled then keeps bloom off.
    return;
  }
  // With w = 10 the corners land exactly on the clip square, at the far depth.
  static const float kQuad[4][6] = {
      {-10, 10, 10, 10, 0, 0}, {10, 10, 10, 10, 1, 0}, {-10, -10, 10, 10, 0, 1}, {10, -10, 10, 10, 1, 1}};
  void* data = nullptr;
  // If the lock fails the buffer stays unfilled.
  if (GpuSucceeded(t.quadBuffer->Lock(0, 0, &data, 0)) && data) {
    std::memcpy(data, kQuad, sizeof kQuad);
    t.quadBuffer->Unlock();
  }
}

void BloomReleaseTargets() {
  BloomTargets& t = gBloomTargets;
  ReleaseAndClear(t.quadBuffer);
  ReleaseAndClear(t.quadDeclaration);
  ReleaseAndClear(t.sceneMap);
  ReleaseAndClear(t.glowMap1);
  ReleaseAndClear(t.glowMap2);
}

void RenderBloom() {
  if (!BloomEnabled()) return;
  GpuxEffect* effect = BloomEffect();
  if (!effect) return;
  DeviceRecord* record = Record();
  GpuDevice* device = record->device;
  BloomTargets& t = gBloomTargets;

  GpuSurface* savedTarget = nullptr;
  // The current target is both the source copied into the scene map and the destination of passes
  // without the annotation; without it, bloom returns before anything changes.
  if (GpuFailed(TwoAttempts([&] { return device->GetRenderTarget(0, &savedTarget); })) || !savedTarget) return;
  GpuSurface* savedDepth = nullptr;
  if (GpuFailed(TwoAttempts([&] { return device->GetDepthStencilSurface(&savedDepth); }))) savedDepth = nullptr;
  // No depth surface is bound during the passes; finish puts the saved one back.
  device->SetDepthStencilSurface(nullptr);

  GpuSurface* maps[3] = {};
  // Every return after this point goes through finish. It restores the target and depth surface,
  // then drops the references taken by GetRenderTarget, GetDepthStencilSurface and
  // GetSurfaceLevel; maps that were never obtained are null and skipped.
  const auto finish = [&] {
    device->SetRenderTarget(0, savedTarget);
    for (GpuSurface*& surface : maps) ReleaseAndClear(surface);
    savedTarget->Release();
    device->SetDepthStencilSurface(savedDepth);
    if (savedDepth) savedDepth->Release();
  };
  if (!LookUpBloomHandles(effect)) {
    finish();
    return;
  }
  effect->SetTechnique(gBloomHandles.technique);
  GpuTexture* const textures[3] = {t.sceneMap, t.glowMap1, t.glowMap2};
  for (int i = 0; i < 3; ++i) {
    // A failed level leaves its slot null, so finish releases only the surfaces actually obtained.
    if (GpuFailed(textures[i]->GetSurfaceLevel(0, &maps[i])) || !maps[i]) {
      maps[i] = nullptr;
      finish();
      return;
    }
  }
  // Each map is cleared to 0 so nothing from the previous frame shows through in parts a pass does
  // not draw.
  for (GpuSurface* surface : maps) device->ColorFill(surface, nullptr, 0);
  for (int i = 0; i < 3; ++i) {
    if (gBloomHandles.params[i]) EffectSetTexture(effect, gBloomHandles.params[i], textures[i], -1);
  }
  if (const GpuxHandle size = gBloomHandles.params[kViewPortSizeParam]) {
    // The back-buffer size in pixels, e.g. (1280, 720, 0, 0) for a 1280×720 buffer.
    const GpuVector4 value{static_cast<float>(record->presentParameters.backBufferWidth),
                           static_cast<float>(record->presentParameters.backBufferHeight), 0.0f, 0.0f};
    effect->SetVector(size, &value);
  }
  if (record->vertexProcessingMode == kVertexProcessingSoftware) device->SetSoftwareVertexProcessing(1);
  if (GpuSucceeded(TwoAttempts(
          [&] { return device->StretchRect(savedTarget, nullptr, maps[0], nullptr, kGpuTexFilterLinear); }))) {
    if (RenderStateManager* states = gDirect3D->stateManager) {
      states->SetVertexDeclaration(t.quadDeclaration);
      states->SetStreamSource(0, t.quadBuffer, 0, kQuadStride);
      states->SetIndices(nullptr);
    }
    DrawBloomPasses(device, effect, savedTarget, maps);
  }
  for (int i = 0; i < 3; ++i) {
    // The textures are unbound so the effect keeps no binding to the maps after the frame.
    if (gBloomHandles.params[i]) EffectSetTexture(effect, gBloomHandles.params[i], nullptr, -1);
  }
  finish();
}

bool DrawScreenTint(uint32_t colour, CameraRecord* camera) {
  GpuDevice* device = Device();
  // Any colour below 0x01000000 has an alpha byte of 0, so nothing is drawn; the result is true
  // either way.
  if (colour < 0x01000000u || !camera || !device) return true;
  float width, height;
  ScreenSize(&width, &height);
  // The camera edges are 16.16 fractions of the screen: with width 640, viewLeft 0x4000 and
  // viewRight 0xC000, left is 160 and right is 160 + 640 × 0x8000 / 65536 = 480.
  const float left = width * camera->viewLeft / 65536.0f;
  const float right = left + width * (camera->viewRight - camera->viewLeft) / 65536.0f;
  const float top = height * camera->viewTop / 65536.0f;
  const float bottom = top + height * (camera->viewBottom - camera->viewTop) / 65536.0f;
  struct TintVertex {
    float x, y, z, rhw;
    uint32_t colour;
  };
  static_assert(sizeof(TintVertex) == kTintStride);
  // Strip order bottom-left, top-left, bottom-right, top-right makes two triangles covering the
  // rectangle; rhw 1 with pretransformed positions uses pixel coordinates.
  const TintVertex quad[4] = {
      {left, bottom, 0, 1, colour}, {left, top, 0, 1, colour}, {right, bottom, 0, 1, colour}, {right, top, 0, 1, colour}};
  device->SetRenderState(kGpuRsZEnable, 0);
  device->SetRenderState(kGpuRsAlphaBlendEnable, 1);
  device->SetRenderState(kGpuRsSrcBlend, kGpuBlendSrcAlpha);
  device->SetRenderState(kGpuRsDestBlend, kGpuBlendInvSrcAlpha);
  device->SetRenderState(kGpuRsColorVertex, 1);
  // The colour and alpha both come straight from the vertex diffuse, with no texture and stage 1
  // off.
  device->SetTextureStageState(0, kGpuTssColorOp, kGpuTopSelectArg1);
  device->SetTextureStageState(0, kGpuTssColorArg1, kGpuTaDiffuse);
  device->SetTextureStageState(0, kGpuTssAlphaOp, kGpuTopSelectArg1);
  device->SetTextureStageState(0, kGpuTssAlphaArg1, kGpuTaDiffuse);
  device->SetTextureStageState(1, kGpuTssColorOp, kGpuTopDisable);
  device->SetTextureStageState(1, kGpuTssAlphaOp, kGpuTopDisable);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->SetFVF(kGpuFvfXyzRhw | kGpuFvfDiffuse);
  device->DrawPrimitiveUP(kGpuPtTriangleStrip, 2, quad, kTintStride);
  // Every state changed above is put back in one call, so the tint leaves no blend or stage setup
  // behind.
  ResetRenderStates();
  return true;
}

bool DrawScreenOverlay(const char* name, int32_t tiled) {
  GpuDevice* device = Device();
  if (!name || !device) return true;
  OverlayCache& c = gOverlay;
  // The cache is rebuilt only when the name or tiled changes, so repeated frames skip the texture
  // lookups by name.
  if (!c.valid || c.name != name || c.tiled != tiled) {
    c.name = name;
    c.tiled = tiled;
    c.valid = true;
    c.diffId = FindTextureByName((std::string(name) + "_diff").c_str(), 0);
    c.alphaId = FindTextureByName((std::string(name) + "_alpha8").c_str(), 0);
    float width, height;
    ScreenSize(&width, &height);
    float uMax = 1.0f, vMax = 1.0f;
    if (tiled) {
      // One texel per pixel; a texture that has no size yet counts as one repeat.
      const int32_t textureWidth = TextureGetWidth(c.diffId);
      const int32_t textureHeight = TextureGetHeight(c.diffId);
      // With an 800-pixel-wide screen and a 256-texel texture, uMax is 3.125, three and one-eighth
      // repeats across the screen.
      if (textureWidth > 0) uMax = width / static_cast<float>(textureWidth);
      if (textureHeight > 0) vMax = height / static_cast<float>(textureHeight);
    }
    c.quad[0] = OverlayVertex{0, 0, 0, 1, 0, 0};
    c.quad[1] = OverlayVertex{width, 0, 0, 1, uMax, 0};
    c.quad[2] = OverlayVertex{0, height, 0, 1, 0, vMax};
    c.quad[3] = OverlayVertex{width, height, 0, 1, uMax, vMax};
  }
  // Resolved on every call rather than cached, so a texture that becomes resident after the cache
  // was built is picked up.
  GpuBaseTexture* diff = ResidentTexture(c.diffId);
  GpuBaseTexture* alpha = ResidentTexture(c.alphaId);
  device->SetRenderState(kGpuRsZEnable, 0);
  device->SetRenderState(kGpuRsAlphaBlendEnable, 1);
  device->SetSamplerState(0, kGpuSampMinFilter, kGpuTexFilterPoint);
  device->SetSamplerState(0, kGpuSampMagFilter, kGpuTexFilterPoint);
  // Wrap is set only when tiled; untiled coordinates stay within 0 to 1 and do not need it.
  if (tiled) {
    device->SetSamplerState(0, kGpuSampAddressU, kGpuTAddressWrap);
    device->SetSamplerState(0, kGpuSampAddressV, kGpuTAddressWrap);
  }
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->SetFVF(kGpuFvfXyzRhw | kGpuFvfTex1);

  // The mask is drawn first, blended by its own alpha over the picture.
  device->SetRenderState(kGpuRsSrcBlend, kGpuBlendSrcAlpha);
  device->SetRenderState(kGpuRsDestBlend, kGpuBlendInvSrcAlpha);
  DrawTextureQuad(device, alpha, c.quad, kOverlayStride);

  // One/one blending adds the colour texture onto what the mask pass left.
  device->SetRenderState(kGpuRsSrcBlend, kGpuBlendOne);
  device->SetRenderState(kGpuRsDestBlend, kGpuBlendOne);
  DrawTextureQuad(device, diff, c.quad, kOverlayStride);

  ResetRenderStates();
  return true;
}

void DrawTextureQuad(GpuDevice* device, GpuBaseTexture* texture, const void* quad, uint32_t stride) {
  device->SetTexture(0, texture);
  device->SetTextureStageState(0, kGpuTssColorOp, kGpuTopSelectArg1);
  device->SetTextureStageState(0, kGpuTssColorArg1, kGpuTaTexture);
  device->SetTextureStageState(0, kGpuTssAlphaOp, kGpuTopSelectArg1);
  device->SetTextureStageState(0, kGpuTssAlphaArg1, kGpuTaTexture);
  device->SetTextureStageState(1, kGpuTssColorOp, kGpuTopDisable);
  device->SetTextureStageState(1, kGpuTssAlphaOp, kGpuTopDisable);
  device->DrawPrimitiveUP(kGpuPtTriangleStrip, 2, quad, stride);
  // The texture is unbound again so stage 0 holds no texture after the call.
  device->SetTexture(0, nullptr);
}
