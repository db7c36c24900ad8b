// Display surfaces on a device: creation by flags and pools, attaching with its flags and row
// bytes, colour conversion and channel layouts, fills, the copy path choice, the locks, DDS
// texture files with mip skipping and cube maps, the release accounting, and the screenshot of
// a real offscreen device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/data_damage.h"
#include "platform/gpu_dds.h"
#include "render/display_surface.h"
#include "render/render.h"
#include "render/render_logo.h"
#include "render/surface_ops.h"
#include "render/texture_lock.h"
#include "support/d3d_world.h"
#include "support/temp_dir.h"

namespace {

constexpr uint32_t kX8 = kGpuFmtX8R8G8B8;

// Only a match at position 0 counts, so a prefix such as "LockRect(" is not satisfied by a logged
// "UnlockRect(...)" line.
bool Logged(const std::string& prefix) {
  for (const std::string& line : GpuNullLog())
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

// A DDS file of `levels` levels, 2^(levels-1) x 1 pixels of A8R8G8B8 (or a cube of that edge).
std::vector<uint8_t> Dds(uint32_t levels, bool cube = false) {
  // The top level is 2^(levels-1) pixels wide, one row high, or square for a cube. For example, 3
  // levels give 4x1, or six 4x4 faces.
  const uint32_t width = 1u << (levels - 1), height = cube ? width : 1;
  size_t bytes = 0;
  // Sums every mip level at 4 bytes per pixel, clamping each halved side at 1. For 3 flat levels
  // that is 4*4 + 2*4 + 1*4 = 28 bytes.
  for (uint32_t l = 0; l < levels; ++l)
    bytes += size_t(std::max(width >> l, 1u)) * std::max(height >> l, 1u) * 4;
  // A cube needs six faces of that size, so `bytes` here is the size of one face.
  std::vector<uint8_t> data(bytes * (cube ? 6 : 1));
  // Bytes past the first face get 100 added so the faces do not share the first face's pattern;
  // the value wraps at 256.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >= bytes ? 100 : 0));
  std::vector<uint8_t> file;
  // A write failure is reported by EXPECT, but the helper still returns whatever file it has.
  EXPECT_TRUE(GpuDdsWrite(kGpuFmtA8R8G8B8, width, height, levels, cube, data, &file));
  return file;
}

// One adapter with a single 1024x768 mode, a created device, and the null device's call log
// cleared, so each test starts from a known device state.
class SurfaceOps : public D3DWorld {
 protected:
  void SetUp() override {
    D3DWorld::SetUp();
    // LoadTextureFile is given bare names such as "screen" while the files are written into dir_.
    // The working directory therefore has to be dir_ for the loads to find them.
    previousDir_ = std::filesystem::current_path().string();
    std::filesystem::current_path(dir_.path());
    ASSERT_TRUE(Start({Model("A", {1024, 768, 60, kX8}, {{1024, 768, 60, kX8}})}));
    ASSERT_EQ(SelectDisplayMode(), 1);
    ASSERT_EQ(CreateD3DDevice(), 1);
    device_ = Record()->device;
    // The texture and surface counters are taken after device creation, and TearDown requires
    // every test to end back at these values.
    textures_ = gDeviceTextureCount;
    surfaces_ = gDeviceSurfaceCount;
    GpuNullClearLog();
  }
  void TearDown() override {
    // Each record made through the helpers is released here, before the counters are compared.
    for (DisplaySurface*& r : records_) ReleaseImageHandle(&r);
    EXPECT_EQ(gDeviceTextureCount, textures_);
    EXPECT_EQ(gDeviceSurfaceCount, surfaces_);
    // Some tests point this global at the device's back buffer, which does not outlive the device.
    gScreenBackBuffer = nullptr;
    // The working directory goes back before the base teardown and before dir_ is destroyed.
    std::filesystem::current_path(previousDir_);
    D3DWorld::TearDown();
  }

  // An empty counted record with these flags and its device storage.
  DisplaySurface* Made(uint32_t flags, int32_t width, int32_t height) {
    // The record joins records_ before its device storage is made, so TearDown still releases it
    // when CreateImageSurface fails and Made returns nullptr.
    DisplaySurface* r = CreateImageHandle(32, width, height, 0);
    r->flags = flags;
    records_.push_back(r);
    return CreateImageSurface(r) ? r : nullptr;
  }
  // A record wrapping a new device surface.
  DisplaySurface* Wrapped(GpuSurface* surface) {
    // The 1x1 size is only a start: attaching replaces width and height with the surface's own, as
    // the 17x5 case shows.
    DisplaySurface* r = CreateImageHandle(32, 1, 1, 0);
    records_.push_back(r);
    // The record takes over the caller's reference to the surface. This is why the tests AddRef
    // the back buffer before wrapping it.
    EXPECT_EQ(AttachD3DSurface(r, surface), 1);
    return r;
  }
  DisplaySurface* Plain(uint32_t width, uint32_t height, uint32_t format, uint32_t pool) {
    GpuSurface* s = nullptr;
    EXPECT_EQ(device_->CreateOffscreenPlainSurface(width, height, format, pool, &s), kGpuOk);
    return Wrapped(s);
  }
  // A plain render target with the fourth argument 0; the multisampled one in the attach test
  // passes 4 there.
  DisplaySurface* Target(uint32_t width, uint32_t height) {
    GpuSurface* s = nullptr;
    EXPECT_EQ(device_->CreateRenderTarget(width, height, kX8, 0, 0, 0, &s), kGpuOk);
    return Wrapped(s);
  }
  // Accepts null so that a load result can be passed straight through, and only real records are
  // queued for release.
  DisplaySurface* Keep(DisplaySurface* r) {
    if (r) records_.push_back(r);
    return r;
  }
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    dir_.Write(name, std::string(bytes.begin(), bytes.end()));
  }
  // Locks read-only and reads 4 bytes at y*pitch + x*4. The device pitch may exceed width*4, so it
  // is used instead of the width.
  static uint32_t Pixel32(DisplaySurface* r, int x, int y) {
    GpuLockedRect l{};
    EXPECT_EQ(r->deviceSurface->LockRect(&l, nullptr, kGpuLockReadOnly), kGpuOk);
    uint32_t v = 0;
    std::memcpy(&v, static_cast<uint8_t*>(l.bits) + y * l.pitch + x * 4, 4);
    r->deviceSurface->UnlockRect();
    return v;
  }

  TempDir dir_;
  std::string previousDir_;
  GpuDevice* device_ = nullptr;
  std::vector<DisplaySurface*> records_;
  int32_t textures_ = 0, surfaces_ = 0;
};

TEST_F(SurfaceOps, CreationFollowsTheFlagsAndPools) {
  const DeviceRecord* d = Record();
  // The device record's three texture formats are held as table indexes and are turned into device
  // format codes here.
  const uint32_t opaque = FormatTableCode(d->opaqueFormat->formatIndex);
  const uint32_t alpha = FormatTableCode(d->alphaFormat->formatIndex);
  const uint32_t third = FormatTableCode(d->thirdFormat->formatIndex);
  // Surfaces made without 0x4000 use the back buffer's format unless a flag picks another.
  const uint32_t back = d->presentParameters.backBufferFormat;
  // Builds the expected first log line. A texture line carries the level count as its third
  // number, while a plain surface line has none.
  auto Line = [](const char* call, uint32_t w, uint32_t h, uint32_t extra, uint32_t format, uint32_t pool) {
    char s[96];
    if (std::string(call) == "CreateTexture")
      std::snprintf(s, sizeof s, "CreateTexture(%u, %u, %u, 0x0, 0x%x, %u)", w, h, extra, format, pool);
    else
      std::snprintf(s, sizeof s, "CreateOffscreenPlainSurface(%u, %u, 0x%x, %u)", w, h, format, pool);
    return std::string(s);
  };
  struct Case {
    uint32_t flags;
    std::string line;
  };
  // Read across, the table shows that 0x8000 asks for 0 levels instead of 1, 0x20000000 and
  // 0x10000000 pick the alpha and third formats, and 0x80 and 0x8000000 move storage to the
  // default pool. It also shows 0x4000000 forces A8R8G8B8 for a plain surface.
  const Case kCases[] = {
      {0x8 | 0x4000, Line("CreateTexture", 16, 8, 1, opaque, kGpuPoolManaged)},
      {0x8 | 0x4000 | 0x8000, Line("CreateTexture", 16, 8, 0, opaque, kGpuPoolManaged)},
      {0x8 | 0x4000 | 0x20000000, Line("CreateTexture", 16, 8, 1, alpha, kGpuPoolManaged)},
      {0x8 | 0x4000 | 0x10000000, Line("CreateTexture", 16, 8, 1, third, kGpuPoolManaged)},
      {0x8 | 0x4000 | 0x80, Line("CreateTexture", 16, 8, 1, opaque, kGpuPoolDefault)},
      {0x8 | 0x4000 | 0x8000000, Line("CreateTexture", 16, 8, 1, opaque, kGpuPoolDefault)},
      {0x8, Line("CreatePlain", 16, 8, 0, back, kGpuPoolSystemMem)},
      {0x8 | 0x4000000, Line("CreatePlain", 16, 8, 0, kGpuFmtA8R8G8B8, kGpuPoolSystemMem)},
      {0x8 | 0x8000000, Line("CreatePlain", 16, 8, 0, back, kGpuPoolDefault)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    // Clearing per case makes front() this creation's first device call; later calls in the log
    // are not compared.
    GpuNullClearLog();
    DisplaySurface* r = Made(c.flags, 16, 8);
    ASSERT_NE(r, nullptr);
    ASSERT_FALSE(GpuNullLog().empty());
    EXPECT_EQ(GpuNullLog().front(), c.line);
    // A texture object exists exactly when 0x4000 is set, while a surface is present in every
    // case.
    EXPECT_EQ(r->deviceTexture != nullptr, (c.flags & 0x4000) != 0);
    EXPECT_NE(r->deviceSurface, nullptr);
  }
  GpuNullClearLog();
  DisplaySurface* nothing = Made(0x4000, 16, 8);  // no 0x8: nothing to create
  ASSERT_NE(nothing, nullptr);
  EXPECT_TRUE(GpuNullLog().empty());
  EXPECT_EQ(nothing->deviceSurface, nullptr);
  // With CreateTexture made to fail, Made returns nullptr, yet its record is still in records_ for
  // TearDown to release.
  GpuInjectResult("CreateTexture", kGpuErrOutOfMemory, 2);
  EXPECT_EQ(Made(0x8 | 0x4000, 16, 8), nullptr);
}

TEST_F(SurfaceOps, AttachSetsFlagsRowBytesAndPitch) {
  struct Case {
    uint32_t format;
    uint32_t bitFlags;
    int16_t bytes;
  };
  // Each format sets one of the bits 0x100, 0x200 or 0x2000 beside 0x4; these are 2, 3 and 4 bytes
  // per pixel.
  const Case kCases[] = {{kGpuFmtR5G6B5, 0x104, 2}, {kGpuFmtR8G8B8, 0x204, 3}, {kX8, 0x2004, 4}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.format);
    DisplaySurface* r = CreateImageHandle(32, 1, 1, 0);
    records_.push_back(r);
    // All three bits are set beforehand so that each case shows attach clearing the two that do
    // not match.
    r->flags = 0x100 | 0x200 | 0x2000;  // stale depth bits are replaced
    GpuSurface* s = nullptr;
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(17, 5, c.format, kGpuPoolSystemMem, &s), kGpuOk);
    GpuLockedRect l{};
    // The lock only learns the pitch the device chose, to compare with what attach stores.
    ASSERT_EQ(s->LockRect(&l, nullptr, 0), kGpuOk);
    s->UnlockRect();
    ASSERT_EQ(AttachD3DSurface(r, s), 1);
    EXPECT_EQ(r->flags & 0x800008u, 0x800008u);
    EXPECT_EQ(r->flags & 0x2304u, c.bitFlags);
    EXPECT_EQ(r->bytesPerPixel, c.bytes);
    EXPECT_EQ(r->bitsPerPixel, c.bytes * 8);
    // rowBytes is 32 times the pixel size whatever the width. For example, 17 pixels of R5G6B5
    // give 64, not 34.
    EXPECT_EQ(r->rowBytes, 32 * c.bytes);
    EXPECT_EQ(r->pitch, l.pitch);
    EXPECT_EQ(r->planeStep, static_cast<uint32_t>(l.pitch));
    // For example, with a pitch of 68 for X8R8G8B8 this is 5*68/32 = 10 in integer division.
    EXPECT_EQ(r->planeBytes, 5u * l.pitch / (c.bytes * 8u));
    EXPECT_EQ(r->width, 17);
    EXPECT_EQ(r->height, 5);
  }
  // A render target's pitch is read through a system-memory copy; a multisampled one has none.
  GpuNullClearLog();
  // An 8x8 X8R8G8B8 target gives 8*4 = 32, learned through GetRenderTargetData into a
  // system-memory copy.
  DisplaySurface* target = Target(8, 8);
  EXPECT_EQ(target->pitch, 32);
  EXPECT_TRUE(Logged("GetRenderTargetData("));
  GpuSurface* multi = nullptr;
  ASSERT_EQ(device_->CreateRenderTarget(8, 8, kX8, 4, 0, 0, &multi), kGpuOk);
  // A multisampled target gets no system-memory copy, so its pitch stays 0.
  EXPECT_EQ(Wrapped(multi)->pitch, 0);
}

TEST_F(SurfaceOps, ColourConversionFollowsTheFormat) {
  struct Case {
    uint32_t format;
    bool texture;
    uint32_t expected;
  };
  // Traced from 0xFF8040C0 for R5G6B5: 0x80>>3=0x10 at bit 11, 0x40>>2=0x10 at bit 5, and
  // 0xC0>>3=0x18 give 0x8218. For A4R4G4B4 the top nibbles F, 8, 4, C give 0xF84C.
  const Case kCases[] = {
      {kGpuFmtR5G6B5, false, 0x8218},      {kGpuFmtX1R5G5B5, false, 0x4118}, {kX8, false, 0x8040C0},
      {kGpuFmtA8R8G8B8, false, 0x8040C0},  // alpha only for textures
      {kGpuFmtA8R8G8B8, true, 0xFF8040C0}, {kGpuFmtA4R4G4B4, true, 0xF84C},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.format);
    DisplaySurface* r;
    if (c.texture) {
      GpuTexture* t = nullptr;
      GpuSurface* s = nullptr;
      ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, c.format, kGpuPoolManaged, &t), kGpuOk);
      ASSERT_EQ(t->GetSurfaceLevel(0, &s), kGpuOk);
      r = Wrapped(s);
      // Attaching sets no texture. The test adds it and counts it by hand so that the record's
      // release keeps the counter at its baseline.
      r->deviceTexture = t;
      ++gDeviceTextureCount;
    } else {
      r = Plain(4, 4, c.format, kGpuPoolSystemMem);
    }
    EXPECT_EQ(ColorToSurfaceFormat(r, 0xFF8040C0), c.expected);
  }
  DisplaySurface bare{};
  // A record with no device surface returns the colour unchanged.
  EXPECT_EQ(ColorToSurfaceFormat(&bare, 0xFF8040C0), 0xFF8040C0u);
}

TEST_F(SurfaceOps, ChannelInfoOfTheFormatsTheDeviceCreates) {
  const DeviceRecord* d = Record();
  // The back buffer keeps an alpha channel: it carries the glow mask.
  ASSERT_EQ(d->presentParameters.backBufferFormat, kGpuFmtA8R8G8B8);
  GpuSurface* back = d->backBuffer;
  // The wrapping record takes over a reference that its release will drop, so one is added first.
  back->AddRef();
  DisplaySurface* video = Wrapped(back);
  DisplaySurface* opaque = Made(0x8 | 0x4000, 8, 8);
  DisplaySurface* alpha = Made(0x8 | 0x4000 | 0x20000000, 8, 8);
  ASSERT_TRUE(opaque && alpha);
  struct Case {
    DisplaySurface* record;
    SurfaceChannel expected[4];
  };
  // Each channel is {mask, bits, shift} in the order red, green, blue, alpha. The opaque texture
  // reports no alpha channel at all.
  const Case kCases[] = {
      {video, {{0xFF0000, 8, 16}, {0xFF00, 8, 8}, {0xFF, 8, 0}, {0xFF000000, 8, 24}}},
      {opaque, {{0xFF0000, 8, 16}, {0xFF00, 8, 8}, {0xFF, 8, 0}, {0, 0, 0}}},
      {alpha, {{0xFF0000, 8, 16}, {0xFF00, 8, 8}, {0xFF, 8, 0}, {0xFF000000, 8, 24}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.record == video ? "back buffer" : c.record == opaque ? "opaque texture" : "alpha texture");
    SurfaceChannel got[4] = {};
    ASSERT_EQ(SurfaceGetChannelInfo(c.record, got), 1);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(got[i].mask, c.expected[i].mask) << i;
      EXPECT_EQ(got[i].bits, c.expected[i].bits) << i;
      EXPECT_EQ(got[i].shift, c.expected[i].shift) << i;
    }
  }
  DisplaySurface* eight = Plain(4, 4, kGpuFmtL8, kGpuPoolSystemMem);
  SurfaceChannel none[4] = {};
  // A one-channel L8 surface yields no channel info and a 0 result.
  EXPECT_EQ(SurfaceGetChannelInfo(eight, none), 0);
}

TEST_F(SurfaceOps, FillingTheScreenBackBufferClearsAndNeverLocks) {
  GpuSurface* back = Record()->backBuffer;
  back->AddRef();
  DisplaySurface* screen = Wrapped(back);
  // The fill only takes the Clear path when the record's surface is this global back buffer.
  gScreenBackBuffer = back;
  GpuNullClearLog();
  SurfaceFillRect(screen, 2, 3, 10, 20, 0x123456);
  EXPECT_TRUE(Logged("Clear(1, 0x1, 0x00123456, 1, 0)"));
  EXPECT_FALSE(Logged("LockRect("));
  EXPECT_FALSE(Logged("ColorFill("));
}

TEST_F(SurfaceOps, FillsWriteTheConvertedColourIntoMemorySurfaces) {
  DisplaySurface* wide = Plain(8, 4, kX8, kGpuPoolSystemMem);
  DisplaySurface* narrow = Plain(8, 4, kGpuFmtR5G6B5, kGpuPoolSystemMem);
  DisplaySurface* packed = Plain(8, 4, kGpuFmtR8G8B8, kGpuPoolSystemMem);
  SurfaceFillRect(wide, 1, 1, 2, 2, 0xFF8040C0);
  SurfaceFillRect(narrow, 1, 1, 2, 2, 0xFF8040C0);
  SurfaceFillRect(packed, 1, 1, 2, 2, 0xFF8040C0);
  // The plain X8R8G8B8 surface gets the converted colour without its alpha byte, and pixels
  // outside the rectangle stay 0.
  EXPECT_EQ(Pixel32(wide, 2, 2), 0x008040C0u);
  EXPECT_EQ(Pixel32(wide, 0, 0), 0u);
  GpuLockedRect l{};
  ASSERT_EQ(narrow->deviceSurface->LockRect(&l, nullptr, kGpuLockReadOnly), kGpuOk);
  uint16_t v = 0;
  // Row 1 starts at one pitch, and pixel 1 of 2-byte pixels is 2 bytes further in.
  std::memcpy(&v, static_cast<uint8_t*>(l.bits) + l.pitch + 2, 2);
  narrow->deviceSurface->UnlockRect();
  EXPECT_EQ(v, 0x8218);
  ASSERT_EQ(packed->deviceSurface->LockRect(&l, nullptr, kGpuLockReadOnly), kGpuOk);
  // Row 2, pixel 2 at 3 bytes per pixel is 2*pitch + 6.
  const uint8_t* p = static_cast<uint8_t*>(l.bits) + 2 * l.pitch + 2 * 3;
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{0xC0, 0x40, 0x80})) << "24 bits store B, G, R";
  packed->deviceSurface->UnlockRect();
  // A default-pool render target is filled by the device.
  DisplaySurface* target = Target(8, 8);
  GpuNullClearLog();
  SurfaceFillRect(target, 0, 0, 8, 8, 0xFF00FF00);
  EXPECT_TRUE(Logged("ColorFill("));
  EXPECT_FALSE(Logged("LockRect("));
}

TEST_F(SurfaceOps, StretchRectOnlyUnderItsFourConditions) {
  struct Case {
    const char* name;
    uint32_t devCaps2;
    uint32_t filterCaps;
    bool sourceDefault, sourceInTexture, destTarget, destDefault;
    bool stretch;
  };
  const uint32_t kFromTex = kGpuDevCaps2CanStretchRectFromTextures, kLinear = kGpuPtFilterCapsMagfLinear;
  // The four conditions are a default-pool source, a render-target destination, linear
  // magnification in the stretch filter caps, and, for a texture source, the device's ability to
  // stretch from textures. Each row breaks one condition.
  const Case kCases[] = {
      {"all hold", kFromTex, kLinear, true, false, true, true, true},
      {"no texture involved", 0, kLinear, true, false, true, true, true},
      {"texture source, device stretches from textures", kFromTex, kLinear, true, true, true, true, true},
      {"texture source, device cannot", 0, kLinear, true, true, true, true, false},
      {"destination not a render target", kFromTex, kLinear, true, false, false, true, false},
      {"destination in system memory", kFromTex, kLinear, true, false, false, false, false},
      {"source in system memory", kFromTex, kLinear, false, false, true, true, false},
      {"no linear magnification", kFromTex, 0, true, false, true, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The caps belong to the adapter model, so each case frees the context and starts a fresh one.
    // device_ must then be re-read.
    FreeDirect3DContext();
    GpuAdapterModel model = Model("A", {1024, 768, 60, kX8}, {{1024, 768, 60, kX8}});
    model.caps.devCaps2 = c.devCaps2;
    model.caps.stretchRectFilterCaps = c.filterCaps;
    ASSERT_TRUE(Start({model}));
    ASSERT_EQ(SelectDisplayMode(), 1);
    ASSERT_EQ(CreateD3DDevice(), 1);
    device_ = Record()->device;
    DisplaySurface* source;
    if (c.sourceInTexture) {
      GpuTexture* t = nullptr;
      GpuSurface* s = nullptr;
      // A texture has to be a render-target texture in the default pool to be a source at all.
      ASSERT_EQ(device_->CreateTexture(8, 8, 1, kGpuUsageRenderTarget, kX8, kGpuPoolDefault, &t), kGpuOk);
      ASSERT_EQ(t->GetSurfaceLevel(0, &s), kGpuOk);
      source = Wrapped(s);
      source->deviceTexture = t;
      ++gDeviceTextureCount;
    } else {
      source = Plain(8, 8, kX8, c.sourceDefault ? kGpuPoolDefault : kGpuPoolSystemMem);
    }
    DisplaySurface* dest = c.destTarget ? Target(8, 8) : Plain(8, 8, kX8, c.destDefault ? kGpuPoolDefault : kGpuPoolSystemMem);
    GpuNullClearLog();
    // StretchSurface and SurfaceCopyRect are both checked, and both must make the same choice.
    StretchSurface(dest, source);
    EXPECT_EQ(Logged("StretchRect("), c.stretch);
    GpuNullClearLog();
    const SurfaceRect16 whole{0, 0, 8, 8};
    SurfaceCopyRect(source, dest, &whole, &whole);
    EXPECT_EQ(Logged("StretchRect("), c.stretch);
    // This case's records must go before the next case frees the context. Clearing the vector
    // stops TearDown from releasing them again.
    for (DisplaySurface*& r : records_) ReleaseImageHandle(&r);
    records_.clear();
  }
}

TEST_F(SurfaceOps, CopyBetweenMemorySurfacesConvertsThroughTheImageLayer) {
  DisplaySurface* source = Plain(8, 8, kX8, kGpuPoolSystemMem);
  DisplaySurface* dest = Plain(8, 8, kX8, kGpuPoolSystemMem);
  SurfaceFillRect(source, 0, 0, 8, 8, 0x00336699);
  GpuNullClearLog();
  // Copies the top-left 4x4 quarter onto the bottom-right one, leaving the rest of the destination
  // at 0.
  const SurfaceRect16 from{0, 0, 4, 4}, to{4, 4, 8, 8};
  SurfaceCopyRect(source, dest, &from, &to);
  EXPECT_FALSE(Logged("StretchRect("));
  // Only the colour bytes are compared; the alpha byte the copy leaves is not part of the check.
  EXPECT_EQ(Pixel32(dest, 5, 5) & 0xFFFFFF, 0x336699u);
  EXPECT_EQ(Pixel32(dest, 1, 1), 0u);
}

TEST_F(SurfaceOps, LocksAndAFailedSourceLockReleasesTheDestination) {
  DisplaySurface* dest = Plain(8, 8, kX8, kGpuPoolSystemMem);
  DisplaySurface* source = Plain(8, 8, kX8, kGpuPoolSystemMem);
  ASSERT_EQ(LockSurfacePair(dest, source), 1);
  EXPECT_NE(dest->pixels, nullptr);
  EXPECT_NE(source->pixels, nullptr);
  EXPECT_TRUE(dest->flags & kSurfaceLocked);
  UnlockSurfacePair(dest, source);
  EXPECT_EQ(dest->pixels, nullptr);
  EXPECT_FALSE(source->flags & kSurfaceLocked);

  // The source's lock fails: the destination must not stay locked.
  GpuLockedRect held{};
  // Holding the source's device lock directly makes the pair's second lock fail.
  ASSERT_EQ(source->deviceSurface->LockRect(&held, nullptr, 0), kGpuOk);
  GpuNullClearLog();
  EXPECT_EQ(LockSurfacePair(dest, source), 0);
  EXPECT_EQ(dest->pixels, nullptr);
  EXPECT_FALSE(dest->flags & kSurfaceLocked);
  // The log was cleared after the test's own LockRect, so an UnlockRect line here can only come
  // from LockSurfacePair undoing the destination.
  EXPECT_TRUE(Logged("UnlockRect(")) << "the destination is unlocked on the device too";
  source->deviceSurface->UnlockRect();

  // A render target in the default pool does not lock in full-screen mode.
  DisplaySurface* target = Target(8, 8);
  // The fixture runs full-screen; only the screenshot test sets the windowed flag.
  EXPECT_EQ(LockSurface(target), 0);
  EXPECT_EQ(LockSurface(dest), 1);
  // A second lock returns 1 again without failing.
  EXPECT_EQ(LockSurface(dest), 1) << "an already locked record stays locked";
  DisplaySurface own{};
  own.flags = kSurfaceOwnPixels;
  // A record flagged as owning its pixels, and having no device surface, is refused.
  EXPECT_EQ(LockSurface(&own), 0);
}

// Movie frames are written into a loaded texture through this lock: the texels must be the
// texture's own memory, and the unlock must leave the record as it found it.
TEST_F(SurfaceOps, TextureTexelsAreTheLoadedTexturesMemoryForOneCopy) {
  // Three levels make the loaded texture 4x1, which are the sizes checked below.
  WriteFile("screen.dds", Dds(3));
  DisplaySurface* r = Keep(LoadTextureFile("screen", 0, 0));
  ASSERT_NE(r, nullptr);
  TextureTexels texels{};
  ASSERT_TRUE(LockTextureTexels(r, &texels));
  EXPECT_EQ(texels.width, 4);
  EXPECT_EQ(texels.height, 1);
  EXPECT_EQ(texels.bitsPerPixel, 32);
  // Four 32-bit texels need at least 16 bytes per row.
  EXPECT_GE(texels.pitch, 16);
  ASSERT_NE(texels.bits, nullptr);
  const uint32_t written = 0xFF336699u;
  // Texel 2 sits 8 bytes into the first row.
  std::memcpy(texels.bits + 2 * 4, &written, 4);
  UnlockTextureTexels(r);
  EXPECT_EQ(r->pixels, nullptr);
  EXPECT_FALSE(r->flags & kSurfaceLocked);
  // Reading through the device surface after the unlock shows the bytes written into the texels
  // landed in the texture itself.
  EXPECT_EQ(Pixel32(r, 2, 0), written);

  // A record someone else holds locked is refused and stays locked for its holder.
  ASSERT_EQ(LockSurface(r), 1);
  EXPECT_FALSE(LockTextureTexels(r, &texels));
  EXPECT_TRUE(r->flags & kSurfaceLocked);
  // The same record is passed as both members of the pair to undo the LockSurface above.
  UnlockSurfacePair(r, r);
  EXPECT_FALSE(LockTextureTexels(nullptr, &texels));
  EXPECT_FALSE(LockTextureTexels(r, nullptr));
}

TEST_F(SurfaceOps, UnknownTextureNameTouchesNoDevice) {
  GpuNullClearLog();
  EXPECT_EQ(LoadTextureFile("missing", 0, 0), nullptr);
  // An empty log shows that a missing file is refused before any device call.
  EXPECT_TRUE(GpuNullLog().empty());
}

TEST_F(SurfaceOps, MipLevelsSkippedByTextureQuality) {
  struct Case {
    uint32_t levels;
    uint32_t quality;
    uint32_t offset;
    uint32_t flags;
    uint32_t kept;
  };
  // Read together, the rows show that quality 0 drops two levels from 10 and 9, but only one from
  // 8 and none from 7. Quality 1 drops one and quality 2 none. A qualityReduction of 2 turns
  // quality 2 into quality 0's result, and flag 0x40000 keeps every level.
  const Case kCases[] = {
      {10, 0, 0, 0, 8},       {8, 0, 0, 0, 7},  {7, 0, 0, 0, 7},  {10, 2, 0, 0, 10},
      {10, 0, 0, 0x40000, 10}, {10, 1, 0, 0, 9}, {10, 2, 2, 0, 8}, {9, 0, 0, 0, 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.levels) + " levels, quality " + std::to_string(c.quality));
    WriteFile("mips.dds", Dds(c.levels));
    // The quality is read from the device record, while the reduction comes from the system block.
    Record()->textureQuality = c.quality;
    block_.qualityReduction = c.offset;
    DisplaySurface* r = Keep(LoadTextureFile("mips", c.flags, 0));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->deviceTexture->GetLevelCount(), c.kept);
    // The largest levels are the ones dropped. For example, 8 kept of 10 leaves a 128-pixel top
    // level instead of 512.
    EXPECT_EQ(r->width, 1 << (c.kept - 1));
    EXPECT_EQ(r->flags & kSurfaceLoadedTexture, kSurfaceLoadedTexture);
    EXPECT_EQ(r->flags & kSurfaceCubeMap, 0u);
  }
}

TEST_F(SurfaceOps, CubeFileGivesItsPositiveXFace) {
  WriteFile("sky.dds", Dds(3, true));
  DisplaySurface* r = Keep(LoadTextureFile("sky", 0, 0));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->flags & kSurfaceCubeMap, kSurfaceCubeMap);
  EXPECT_EQ(r->flags & kSurfaceLoadedTexture, kSurfaceLoadedTexture);
  ASSERT_EQ(r->deviceTexture->GetType(), kGpuRtypeCubeTexture);
  GpuSurface* face = nullptr;
  ASSERT_EQ(static_cast<GpuCubeTexture*>(r->deviceTexture)->GetCubeMapSurface(kGpuCubeFacePositiveX, 0, &face), kGpuOk);
  EXPECT_EQ(face, r->deviceSurface);
  // GetCubeMapSurface added a reference, which is returned here; the record keeps its own.
  face->Release();
  EXPECT_EQ(r->width, 4);
}

TEST_F(SurfaceOps, FileShorterThanTheHeaderIsNoTexture) {
  std::vector<uint8_t> file = Dds(3);
  // A tiny picture the image layer reads well (a 2x2 bitmap of our own writer, 70 bytes) ends
  // before the word where a DDS header keeps its cube flag.
  DisplaySurface* tiny = Plain(2, 2, kX8, kGpuPoolSystemMem);
  ASSERT_EQ(GpuSaveSurfaceToBmp(dir_.File("tiny.bmp").c_str(), tiny->deviceSurface, nullptr), kGpuOk);
  const std::string bmp = dir_.Read("tiny.bmp");
  // The bitmap must stay under 128 bytes to be a short file like the cut DDS files.
  ASSERT_LT(bmp.size(), 128u);
  // Cuts of 4, 112 and 127 bytes, all under 128.
  const std::vector<uint8_t> kSizes[] = {std::vector<uint8_t>(file.begin(), file.begin() + 4),
                                         std::vector<uint8_t>(file.begin(), file.begin() + 112),
                                         std::vector<uint8_t>(file.begin(), file.begin() + 127),
                                         std::vector<uint8_t>(bmp.begin(), bmp.end())};
  for (const std::vector<uint8_t>& bytes : kSizes) {
    SCOPED_TRACE(bytes.size());
    WriteFile("short.dds", bytes);
    GpuNullClearLog();
    EXPECT_EQ(LoadTextureFile("short", 0, 0), nullptr);
    // None of them reaches the device.
    EXPECT_TRUE(GpuNullLog().empty());
  }
}

// A picture in a texture's place is measured before it is decoded: one larger than the device's
// largest texture (or than a picture may take) is named once and read as missing, and the device
// is never asked for a texture.
TEST_F(SurfaceOps, APictureLargerThanTheDeviceTakesIsNamedAndNotDecoded) {
  // One pixel on a logical screen of w x h: a few dozen bytes declaring a picture of any size.
  auto gif = [](uint16_t w, uint16_t h) {
    const uint8_t head[] = {'G', 'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
                            0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01,
                            0, ';'};
    // Padded with zeros to 200 bytes, longer than any file the short-file test refuses.
    std::vector<uint8_t> g(200, 0);
    std::copy(std::begin(head), std::end(head), g.begin());
    return g;
  };
  // The side is kept under 10000 so that side+1 fits in 16 bits and the 10000 x 10000 case is
  // larger still.
  const uint32_t side = Record()->adapter->caps.maxTextureWidth;
  ASSERT_GT(side, 0u);
  ASSERT_LT(side, 10000u);
  struct Case {
    const char* name;
    uint16_t width, height;
  };
  const Case kCases[] = {{"one pixel wider", uint16_t(side + 1), 1}, {"10000 x 10000", 10000, 10000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The picture is written under a .dds name, and the loader still measures it as a picture.
    WriteFile("big.dds", gif(c.width, c.height));
    // Reports are made once per file, so the record of reported files is cleared for each case to
    // print again.
    ForgetReportedFiles();
    GpuNullClearLog();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Keep(LoadTextureFile("big", 0, 0)), nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(Logged("CreateTexture")) << "nothing made";
    const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height) + " pixels";
    EXPECT_EQ(said.find("big: a picture of " + size), 0u) << said;
    EXPECT_NE(said.find("; it is not used\n"), std::string::npos) << said;
    // The only newline must be the last character, so the report is exactly one line.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
  }
  // The largest the device takes still loads.
  WriteFile("wide.dds", gif(uint16_t(side), 1));
  DisplaySurface* r = Keep(LoadTextureFile("wide", 0, 0));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(r->width), side);
}

TEST_F(SurfaceOps, ReleasingEveryRecordReturnsTheCounters) {
  const uint32_t bytes = MemGetCurrentBytes();
  const uint32_t video = gDirect3D->videoMemoryBytes;
  WriteFile("a.dds", Dds(4));
  WriteFile("cube.dds", Dds(2, true));
  // Both loaded textures count toward the totals below, the cube through its +X face.
  std::vector<DisplaySurface*> made = {LoadTextureFile("a", 0, 0), LoadTextureFile("cube", 0, 0)};
  for (uint32_t flags : {0x8u | 0x4000u | 0x8000u, 0x8u, 0x8u | 0x8000000u, 0x8u | 0x4000u | 0x80u}) {
    DisplaySurface* r = CreateImageHandle(32, 8, 8, 0);
    r->flags = flags;
    EXPECT_EQ(CreateImageSurface(r), 1);
    made.push_back(r);
  }
  // Four textures: the two files plus the two flag sets that include 0x4000.
  EXPECT_EQ(gDeviceTextureCount, textures_ + 4);
  // Six surfaces: one per loaded file plus one for each of the four made records.
  EXPECT_EQ(gDeviceSurfaceCount, surfaces_ + 6);
  for (DisplaySurface*& r : made) {
    ASSERT_NE(r, nullptr);
    // Each record is locked first, so release has to cope with a held lock and still return 0.
    LockSurface(r);
    EXPECT_EQ(ReleaseImageHandle(&r), 0);
  }
  EXPECT_EQ(gDeviceTextureCount, textures_);
  EXPECT_EQ(gDeviceSurfaceCount, surfaces_);
  EXPECT_EQ(MemGetCurrentBytes(), bytes);
  EXPECT_EQ(gDirect3D->videoMemoryBytes, video);
  // Releasing a null surface returns 1.
  EXPECT_EQ(ReleaseImageSurface(nullptr), 1);
}

TEST_F(SurfaceOps, ClearRoutineClearsTheScreenAndZeroesOtherTargets) {
  GpuSurface* back = Record()->backBuffer;
  back->AddRef();
  DisplaySurface* screen = Wrapped(back);
  DisplaySurface owner{};
  owner.width = owner.height = 8;
  GpuNullClearLog();
  DisplayClearRoutine(&owner, screen, 0, 0, 0, 0, 4, 4);
  // The screen record is cleared by the device with a rectangle count of 0, meaning the whole
  // target, and its memory is not written.
  EXPECT_TRUE(Logged("Clear(0, 0x1, 0x00000000, 1, 0)"));
  DisplaySurface* memory = Plain(8, 8, kX8, kGpuPoolSystemMem);
  SurfaceFillRect(memory, 0, 0, 8, 8, 0xFFFFFF);
  // A 4x4 area from (2, 2) covers pixels 2 to 5, so (3, 3) is zeroed and (1, 1) keeps its white.
  DisplayClearRoutine(&owner, memory, 0, 0, 2, 2, 4, 4);
  EXPECT_EQ(Pixel32(memory, 3, 3), 0u);
  EXPECT_EQ(Pixel32(memory, 1, 1), 0xFFFFFFu);
  DisplayClearRoutine(&owner, memory, 0, 0, 6, 6, 4, 4);  // leaves the target: nothing
  // The 4x4 area from (6, 6) would reach pixel 9 of an 8-pixel target. Since (7, 7) stays white,
  // the clear is skipped rather than clipped.
  EXPECT_EQ(Pixel32(memory, 7, 7), 0xFFFFFFu);
}

TEST_F(SurfaceOps, MarkerPixelsCopyBytesBetweenEightBitSurfaces) {
  uint8_t sourceBytes[16] = {}, targetBytes[64] = {};
  // Pixel (2, 1) of the 4-byte-pitch source holds the marked value.
  sourceBytes[1 * 4 + 2] = 0x5A;
  DisplaySurface source{}, target{};
  source.pixels = sourceBytes, source.width = 4, source.height = 4, source.pitch = 4, source.bitsPerPixel = 8;
  target.pixels = targetBytes, target.width = 8, target.height = 8, target.pitch = 8, target.bitsPerPixel = 8;
  const PixelMarker points[] = {{2, 1}, {3, 3}, {9, 9}};
  // With offsets (4, 5), point (2, 1) lands on (6, 6). The other two points fall outside the
  // target or the source.
  CopyMarkerPixels(points, 3, &source, &target, 4, 5);
  EXPECT_EQ(targetBytes[6 * 8 + 6], 0x5A);
}

// The source's list decides: its draw routine gets every marker whatever the depth, and without
// one a pixel of any depth is copied whole.
struct MarkerCall {
  int32_t sx, sy, tx, ty, w, h;
};
// Cleared by the test before use, since it holds calls across tests.
std::vector<MarkerCall> gMarkerCalls;
void RecordMarker(DisplaySurface*, DisplaySurface*, int32_t sx, int32_t sy, int32_t tx, int32_t ty, int32_t w,
                  int32_t h) {
  gMarkerCalls.push_back({sx, sy, tx, ty, w, h});
}

TEST_F(SurfaceOps, MarkerPixelsGoThroughTheSourceListsDrawRoutine) {
  uint8_t sourceBytes[16] = {}, targetBytes[64] = {};
  sourceBytes[1 * 4 + 2] = 0x5A;
  DisplaySurface source{}, target{};
  source.pixels = sourceBytes, source.width = 4, source.height = 4, source.pitch = 4, source.bitsPerPixel = 8;
  target.pixels = targetBytes, target.width = 8, target.height = 8, target.pitch = 8, target.bitsPerPixel = 8;
  DisplayList list{};
  list.draw = RecordMarker;
  source.displayList = &list;
  gMarkerCalls.clear();
  const PixelMarker points[] = {{2, 1}, {3, 3}};
  CopyMarkerPixels(points, 2, &source, &target, 4, 5);
  // The draw routine is called once per point, and no byte copy happens beside it.
  ASSERT_EQ(gMarkerCalls.size(), 2u);
  EXPECT_EQ(gMarkerCalls[0].sx, 2);
  // The target position is the point plus the offsets: 2+4 = 6 and 1+5 = 6.
  EXPECT_EQ(gMarkerCalls[0].tx, 6);
  EXPECT_EQ(gMarkerCalls[0].ty, 6);
  EXPECT_EQ(gMarkerCalls[1].w * gMarkerCalls[1].h, 1);
  EXPECT_EQ(targetBytes[6 * 8 + 6], 0) << "the routine draws, no byte is copied beside it";

  uint32_t wideSource[4] = {0, 0xA1B2C3D4u, 0, 0}, wideTarget[4] = {};
  DisplaySurface a{}, b{};
  a.pixels = reinterpret_cast<uint8_t*>(wideSource), a.width = 2, a.height = 2, a.pitch = 8, a.bitsPerPixel = 32;
  b.pixels = reinterpret_cast<uint8_t*>(wideTarget), b.width = 2, b.height = 2, b.pitch = 8, b.bitsPerPixel = 32;
  const PixelMarker one[] = {{1, 0}};
  // With an offset of (-1, 1), pixel (1, 0) goes to (0, 1). At a pitch of two words per row, that
  // is word 2 of the target.
  CopyMarkerPixels(one, 1, &a, &b, -1, 1);
  EXPECT_EQ(wideTarget[2], 0xA1B2C3D4u);
}

using RealSurfaceOps = D3DWorld;

TEST_F(RealSurfaceOps, ScreenshotHoldsTheBackBufferPixels) {
  TempDir dir;
  // The OpenGL backend and a windowed video mode replace the null device for this test.
  GpuSetBackend(kGpuBackendOpenGl);
  block_.videoFlags = kVideoFlagWindowed;
  ASSERT_EQ(CreateDirect3D(), 1);
  ASSERT_EQ(SelectDisplayMode(), 1);
  ASSERT_EQ(CreateD3DDevice(), 1);
  GpuDevice* device = gDirect3D->device->device;
  GpuSurface* back = gDirect3D->device->backBuffer;
  // The left 512 columns get the second colour on top of the whole-screen clear.
  const GpuRect left{0, 0, 512, 768};
  ASSERT_EQ(device->Clear(0, nullptr, kGpuClearTarget, 0xFF203040, 1.0f, 0), kGpuOk);
  ASSERT_EQ(device->Clear(1, &left, kGpuClearTarget, 0xFFC08010, 1.0f, 0), kGpuOk);
  const std::string name = dir.File("x");
  // SaveScreenshot adds ".bmp" to the name it is given.
  ASSERT_EQ(SaveScreenshot(name.c_str()), 1);
  const std::string bmp = dir.Read("x.bmp");
  ASSERT_GT(bmp.size(), 54u);

  // The back buffer read back through a system-memory copy.
  GpuSurfaceDesc desc{};
  ASSERT_EQ(back->GetDesc(&desc), kGpuOk);
  GpuSurface* copy = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(desc.width, desc.height, desc.format, kGpuPoolSystemMem, &copy), kGpuOk);
  ASSERT_EQ(device->GetRenderTargetData(back, copy), kGpuOk);
  GpuLockedRect l{};
  ASSERT_EQ(copy->LockRect(&l, nullptr, kGpuLockReadOnly), kGpuOk);
  // A 24-bit bitmap row is padded to a multiple of 4 bytes. For example, 1023 pixels take 3069
  // bytes, padded to 3072.
  const uint32_t rowBytes = (desc.width * 3 + 3) & ~3u;
  ASSERT_EQ(bmp.size(), 54u + size_t(rowBytes) * desc.height);
  size_t differing = 0;
  for (uint32_t y = 0; y < desc.height; ++y) {
    const auto* in = static_cast<const uint8_t*>(l.bits) + size_t(y) * l.pitch;
    // Bitmap rows are stored bottom-up, so surface row y is file row height-1-y after the 54-byte
    // header.
    const auto* out = reinterpret_cast<const uint8_t*>(bmp.data()) + 54 + size_t(desc.height - 1 - y) * rowBytes;
    for (uint32_t x = 0; x < desc.width; ++x)
      for (int c = 0; c < 3; ++c) differing += in[x * 4 + c] != out[x * 3 + c];
  }
  copy->UnlockRect();
  copy->Release();
  EXPECT_EQ(differing, 0u);
  // The file's last row is the screen's top row. Its first pixel is the left colour 0xC08010,
  // stored as B, G, R.
  const auto* first = reinterpret_cast<const uint8_t*>(bmp.data()) + 54 + size_t(desc.height - 1) * rowBytes;
  EXPECT_EQ((std::vector<int>{first[0], first[1], first[2]}), (std::vector<int>{0x10, 0x80, 0xC0}));
  // A path into a missing folder cannot be written, and SaveScreenshot returns 0.
  EXPECT_EQ(SaveScreenshot(dir.File("no/such/folder/x").c_str()), 0);
}

}  // namespace
