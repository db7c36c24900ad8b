// The recording null device: calls reach its log in order, injected results fail exactly the
// named calls as often as asked, Reset is refused while the caller still holds default-pool
// resources, resources keep their bytes through locks, fills and copies, misuse answers
// kGpuErrInvalidCall, resources outliving their device stay safe, textures tell whether they are
// one colour, and the adapter model answers the system object's questions (a test's model, and
// the default one).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/gpu.h"
#include "platform/gpu_adapter.h"
#include "platform/gpu_null.h"
#include "platform/image.h"
#include "support/temp_dir.h"

namespace {

uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

// Fixture giving each test a null-backend system and one 64x64 windowed device. Backend,
// injections, log and adapter models are process-wide settings, so SetUp and TearDown reset all of
// them for the next test.
class NullDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The backend is chosen before GpuCreateSystem so that the system made afterwards is the
    // recording one. Injections left over from an earlier test are dropped before any call can
    // consume them.
    GpuSetBackend(kGpuBackendNull);
    GpuClearInjections();
    system_ = GpuCreateSystem(kGpuSdkVersion);
    ASSERT_NE(system_, nullptr);
    parameters_.backBufferWidth = 64;
    parameters_.backBufferHeight = 64;
    parameters_.backBufferFormat = kGpuFmtX8R8G8B8;
    parameters_.backBufferCount = 1;
    parameters_.swapEffect = kGpuSwapEffectDiscard;
    parameters_.windowed = 1;
    parameters_.enableAutoDepthStencil = 1;
    parameters_.autoDepthStencilFormat = kGpuFmtD24S8;
    // The 64x64 back buffer size matters later, where Clear is given a rect that runs past its
    // edge.
    ASSERT_EQ(system_->CreateDevice(0, kGpuDevTypeHal, nullptr, kGpuCreateHardwareVertexProcessing, &parameters_, &device_),
              kGpuOk);
    // The log is emptied after CreateDevice, so each test's expected log begins with that test's
    // own first call.
    GpuNullClearLog();
  }

  void TearDown() override {
    // device_ is null here when a test released the device itself, as
    // ResourcesOutlivingTheDeviceAnswerWithoutIt does.
    if (device_) device_->Release();
    system_->Release();
    GpuClearInjections();
    // Restores the default adapter model and the OpenGL backend so that later tests don't inherit
    // this fixture's settings.
    GpuSetAdapterModels({});
    GpuSetBackend(kGpuBackendOpenGl);
  }

  // Reads a surface back as packed rows. Each row copies width times bytes-per-pixel bytes,
  // starting at y * pitch, so pitch padding is left out. Two surfaces of one size and format
  // therefore compare equal byte for byte. The lock is read-only and is released before returning.
  std::vector<uint8_t> Bytes(GpuSurface* surface) {
    GpuLockedRect locked;
    GpuSurfaceDesc desc;
    surface->GetDesc(&desc);
    EXPECT_EQ(surface->LockRect(&locked, nullptr, kGpuLockReadOnly), kGpuOk);
    std::vector<uint8_t> bytes;
    for (uint32_t y = 0; y < desc.height; ++y) {
      const auto* row = static_cast<const uint8_t*>(locked.bits) + static_cast<size_t>(y) * locked.pitch;
      bytes.insert(bytes.end(), row, row + desc.width * GpuFormatBytesPerPixel(desc.format));
    }
    surface->UnlockRect();
    return bytes;
  }

  GpuSystem* system_ = nullptr;
  GpuDevice* device_ = nullptr;
  GpuPresentParameters parameters_{};
};

TEST_F(NullDeviceTest, CallSequenceWritesItsLog) {
  GpuTexture* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(16, 16, 1, 0, kGpuFmtA8R8G8B8, kGpuPoolManaged, &texture), kGpuOk);
  struct Vertex {
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
  } quad[4] = {};
  device_->SetTexture(0, texture);
  device_->SetFVF(kGpuFvfXyzRhw | kGpuFvfDiffuse | kGpuFvfTex1);
  device_->SetRenderState(kGpuRsAlphaBlendEnable, 1);
  device_->BeginScene();
  device_->DrawPrimitiveUP(kGpuPtTriangleStrip, 2, quad, sizeof(Vertex));
  device_->EndScene();
  device_->Present(nullptr, nullptr, nullptr, nullptr);
  device_->SetTexture(0, nullptr);
  texture->Release();
  // Each entry holds the arguments as passed: enum values appear as numbers, some of them in hex,
  // so this list changes whenever a constant in the header does. The texture's Release adds no
  // entry, and a null texture is written as "null".
  const std::vector<std::string> expected = {
      "CreateTexture(16, 16, 1, 0x0, 0x15, 1)", "SetTexture(0, tex1)", "SetFVF(0x144)", "SetRenderState(27, 1)",
      "BeginScene()", "DrawPrimitiveUP(5, 2, 28)", "EndScene()", "Present()", "SetTexture(0, null)"};
  EXPECT_EQ(GpuNullLog(), expected);
}

TEST_F(NullDeviceTest, InjectedResultsFailTheNamedCallOnce) {
  GpuVertexBuffer* buffer = nullptr;
  // The buffer lives in the system-memory pool, so it doesn't block the Reset case below, which
  // has to succeed on its second run.
  ASSERT_EQ(device_->CreateVertexBuffer(64, kGpuUsageDynamic | kGpuUsageWriteOnly, 0, kGpuPoolSystemMem, &buffer), kGpuOk);
  // Each case names the call an injection targets, the result to inject, and a closure that makes
  // the call once and releases anything it created. Running a case twice therefore leaves nothing
  // held.
  struct Case {
    const char* call;
    GpuResult injected;
    std::function<GpuResult()> run;
  };
  GpuTexture* made = nullptr;
  const Case kCases[] = {
      {"CreateTexture", kGpuErrOutOfMemory,
       [&] {
         GpuResult result = device_->CreateTexture(8, 8, 1, 0, kGpuFmtX8R8G8B8, kGpuPoolManaged, &made);
         if (made) made->Release();
         return result;
       }},
      {"CreateTexture", kGpuErrOutOfVideoMemory,
       [&] {
         GpuResult result = device_->CreateTexture(8, 8, 1, kGpuUsageRenderTarget, kGpuFmtA8R8G8B8, kGpuPoolDefault, &made);
         if (made) made->Release();
         return result;
       }},
      {"Lock", kGpuErrWasStillDrawing,
       [&] {
         void* data = nullptr;
         GpuResult result = buffer->Lock(0, 0, &data, kGpuLockDiscard);
         if (GpuSucceeded(result)) buffer->Unlock();
         return result;
       }},
      {"Present", kGpuErrDeviceLost, [&] { return device_->Present(nullptr, nullptr, nullptr, nullptr); }},
      {"Reset", kGpuErrDeviceLost, [&] { return device_->Reset(&parameters_); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.call);
    GpuInjectResult(c.call, c.injected);
    // An injection with no count is consumed by the first matching call. The first run returns the
    // injected result and the second returns kGpuOk.
    EXPECT_EQ(c.run(), c.injected);
    EXPECT_EQ(c.run(), kGpuOk);
  }
  // An injection for one call leaves the others alone, and a count of two fails twice.
  GpuInjectResult("CreateCubeTexture", kGpuErrOutOfMemory, 2);
  EXPECT_EQ(device_->CreateTexture(8, 8, 1, 0, kGpuFmtX8R8G8B8, kGpuPoolManaged, &made), kGpuOk);
  made->Release();
  GpuCubeTexture* cube = nullptr;
  EXPECT_EQ(device_->CreateCubeTexture(8, 1, 0, kGpuFmtX8R8G8B8, kGpuPoolManaged, &cube), kGpuErrOutOfMemory);
  // A failed create writes null to its out pointer, so nothing needs releasing after the two
  // failures.
  EXPECT_EQ(cube, nullptr);
  EXPECT_EQ(device_->CreateCubeTexture(8, 1, 0, kGpuFmtX8R8G8B8, kGpuPoolManaged, &cube), kGpuErrOutOfMemory);
  ASSERT_EQ(device_->CreateCubeTexture(8, 1, 0, kGpuFmtX8R8G8B8, kGpuPoolManaged, &cube), kGpuOk);
  cube->Release();
  buffer->Release();
}

TEST_F(NullDeviceTest, LostDeviceResetsOnlyAfterDefaultPoolResourcesAreReleased) {
  GpuTexture* target = nullptr;
  ASSERT_EQ(device_->CreateTexture(32, 32, 1, kGpuUsageRenderTarget, kGpuFmtA8R8G8B8, kGpuPoolDefault, &target), kGpuOk);
  GpuTexture* managed = nullptr;
  ASSERT_EQ(device_->CreateTexture(32, 32, 1, 0, kGpuFmtA8R8G8B8, kGpuPoolManaged, &managed), kGpuOk);
  // Present fails as lost, and TestCooperativeLevel then reports not-reset. Reset itself has no
  // injection, so its kGpuErrInvalidCall comes from target, a default-pool render target the
  // caller still holds. The managed texture does not block the reset, as the success further down
  // shows.
  GpuInjectResult("Present", kGpuErrDeviceLost);
  GpuInjectResult("TestCooperativeLevel", kGpuErrDeviceNotReset);
  EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), kGpuErrDeviceLost);
  EXPECT_EQ(device_->TestCooperativeLevel(), kGpuErrDeviceNotReset);
  EXPECT_EQ(device_->Reset(&parameters_), kGpuErrInvalidCall);

  // A back buffer the caller still holds blocks the reset too.
  target->Release();
  GpuSurface* backBuffer = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, 0, kGpuBackBufferTypeMono, &backBuffer), kGpuOk);
  EXPECT_EQ(device_->Reset(&parameters_), kGpuErrInvalidCall);
  backBuffer->Release();

  // What only the device's state still holds does not count; managed resources survive.
  GpuTexture* bound = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, kGpuUsageDynamic, kGpuFmtA8R8G8B8, kGpuPoolDefault, &bound), kGpuOk);
  device_->SetTexture(3, bound);
  bound->Release();
  EXPECT_EQ(device_->Reset(&parameters_), kGpuOk);
  // Starts as a non-null sentinel so the check below proves that GetTexture wrote null, meaning
  // Reset unbound stage 3.
  GpuBaseTexture* afterReset = reinterpret_cast<GpuBaseTexture*>(1);
  device_->GetTexture(3, &afterReset);
  EXPECT_EQ(afterReset, nullptr);
  GpuSurfaceDesc desc;
  EXPECT_EQ(managed->GetLevelDesc(0, &desc), kGpuOk);
  managed->Release();
}

TEST_F(NullDeviceTest, LocksFillsAndCopiesKeepTheirBytes) {
  // A fill through ColorFill and the back buffer's Clear, read back through locks and copies.
  GpuSurface* target = nullptr;
  // A 4x2 R5G6B5 target is filled red on x 2..3. Each red pixel is 0xF800, stored low byte first
  // as 0x00, 0xF8. Each 8-byte row therefore reads 0,0,0,0 then 0,0xF8,0,0xF8.
  ASSERT_EQ(device_->CreateRenderTarget(4, 2, kGpuFmtR5G6B5, 0, 0, 1, &target), kGpuOk);
  GpuRect right = {2, 0, 4, 2};
  ASSERT_EQ(device_->ColorFill(target, &right, Argb(255, 255, 0, 0)), kGpuOk);
  EXPECT_EQ(Bytes(target), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0xF8, 0, 0xF8, 0, 0, 0, 0, 0, 0xF8, 0, 0xF8}));
  GpuSurface* copy = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(4, 2, kGpuFmtR5G6B5, kGpuPoolSystemMem, &copy), kGpuOk);
  // The copy goes into a system-memory plain surface of the same size and format, so Bytes of both
  // must match.
  ASSERT_EQ(device_->GetRenderTargetData(target, copy), kGpuOk);
  EXPECT_EQ(Bytes(copy), Bytes(target));

  // A LINEAR stretch of a 2x2 black | red target to 4x4 blends along each row.
  GpuSurface* small = nullptr;
  GpuSurface* large = nullptr;
  ASSERT_EQ(device_->CreateRenderTarget(2, 2, kGpuFmtA8R8G8B8, 0, 0, 1, &small), kGpuOk);
  ASSERT_EQ(device_->CreateRenderTarget(4, 4, kGpuFmtA8R8G8B8, 0, 0, 1, &large), kGpuOk);
  GpuRect column = {1, 0, 2, 2};
  ASSERT_EQ(device_->ColorFill(small, nullptr, Argb(255, 0, 0, 0)), kGpuOk);
  ASSERT_EQ(device_->ColorFill(small, &column, Argb(255, 255, 0, 0)), kGpuOk);
  ASSERT_EQ(device_->StretchRect(small, nullptr, large, nullptr, kGpuTexFilterLinear), kGpuOk);
  std::vector<uint8_t> stretched = Bytes(large);
  const uint8_t kExpectedRed[4] = {0, 64, 191, 255};
  // Row 1 starts at byte 16 (four pixels of four bytes each), and offset 2 is each pixel's red
  // byte. The values 0, 64, 191, 255 fit linear sampling at pixel centres with edges clamped.
  // Column 1 maps to source x 0.25, giving 0.25 * 255 ≈ 64. Column 2 maps to 0.75, giving ≈ 191.
  // The tolerance of 1 allows either rounding.
  for (int x = 0; x < 4; ++x) EXPECT_NEAR(stretched[16 + x * 4 + 2], kExpectedRed[x], 1) << "column " << x;

  // Clear fills the back buffer's viewport within the rect.
  GpuSurface* backBuffer = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, 0, kGpuBackBufferTypeMono, &backBuffer), kGpuOk);
  // The rect reaches past the 64x64 back buffer, so only rows and columns 62 and 63 fall inside
  // it.
  GpuRect corner = {62, 62, 70, 70};
  ASSERT_EQ(device_->Clear(1, &corner, kGpuClearTarget, Argb(255, 1, 2, 3), 1.0f, 0), kGpuOk);
  GpuSurface* frame = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(64, 64, kGpuFmtX8R8G8B8, kGpuPoolSystemMem, &frame), kGpuOk);
  ASSERT_EQ(device_->GetRenderTargetData(backBuffer, frame), kGpuOk);
  std::vector<uint8_t> pixels = Bytes(frame);
  // The first byte of pixel (63, 63) is blue, which is 3 from Argb(255, 1, 2, 3). Pixel (61, 61)
  // lies just outside the rect and keeps its zero.
  EXPECT_EQ(pixels[(63 * 64 + 63) * 4], 3);
  EXPECT_EQ(pixels[(61 * 64 + 61) * 4], 0);

  // Written as a BMP, a 16-bit surface reads back as its colours.
  TempDir dir;
  std::string path = dir.File("target.bmp");
  ASSERT_EQ(GpuSaveSurfaceToBmp(path.c_str(), target, nullptr), kGpuOk);
  std::string bytes = dir.Read("target.bmp");
  Image image{};
  ASSERT_TRUE(ImageDecode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &image));
  EXPECT_EQ(image.width, 4);
  // Decoded pixels take four bytes each. Index 0 is the first byte of black pixel 0, and index 12
  // is the first byte of pixel 3 in the red half of row 0.
  EXPECT_EQ(image.pixels[0], 0);
  EXPECT_EQ(image.pixels[3 * 4], 255);
  ImageFree(&image);

  for (GpuSurface* surface : {target, copy, small, large, backBuffer, frame}) surface->Release();
}

// A texture is one colour while every texel of every level is: a write of another colour takes
// the answer back, a write of the first colour everywhere gives it again; render targets,
// default-pool textures, large textures and formats other than 32-bit colour never answer.
TEST_F(NullDeviceTest, ATextureAnswersWhetherItIsOneColour) {
  // Writes argb into every texel of one level except (x, y), which gets ~argb. Passing -1, -1
  // matches no texel, so the whole level becomes one colour. Rows are addressed through the pitch.
  auto fill = [](GpuTexture* texture, uint32_t level, uint32_t argb, int x, int y) {
    GpuLockedRect locked;
    GpuSurfaceDesc desc;
    texture->GetLevelDesc(level, &desc);
    ASSERT_EQ(texture->LockRect(level, &locked, nullptr, 0), kGpuOk);
    for (uint32_t row = 0; row < desc.height; ++row) {
      auto* texels = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + row * locked.pitch);
      for (uint32_t column = 0; column < desc.width; ++column) {
        const bool odd = static_cast<int>(column) == x && static_cast<int>(row) == y;
        texels[column] = odd ? ~argb : argb;
      }
    }
    texture->UnlockRect(level);
  };
  GpuTexture* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 2, 0, kGpuFmtA8R8G8B8, kGpuPoolManaged, &texture), kGpuOk);
  uint8_t rgba[4] = {};
  // Level 1 of this two-level 4x4 texture is 2x2 and has not been filled yet, so every level
  // counts, not just the top one.
  fill(texture, 0, Argb(200, 10, 20, 30), -1, -1);
  EXPECT_FALSE(GpuTextureSolidColour(texture, rgba)) << "the second level is still black";
  fill(texture, 1, Argb(200, 10, 20, 30), -1, -1);
  ASSERT_TRUE(GpuTextureSolidColour(texture, rgba));
  // The colour comes back in R, G, B, A order: Argb(200, 10, 20, 30) gives {10, 20, 30, 200}.
  EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 4), (std::vector<uint8_t>{10, 20, 30, 200}));
  fill(texture, 0, Argb(200, 10, 20, 30), 3, 2);
  EXPECT_FALSE(GpuTextureSolidColour(texture, rgba)) << "one texel differs";
  // Rewriting the odd texel restores the answer, so the result follows the bytes as they stand
  // after the latest unlock.
  fill(texture, 0, Argb(200, 10, 20, 30), -1, -1);
  EXPECT_TRUE(GpuTextureSolidColour(texture, rgba));

  // The unused byte of X8R8G8B8 texels does not count, and reads as one.
  GpuTexture* opaque = nullptr;
  ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, kGpuFmtX8R8G8B8, kGpuPoolManaged, &opaque), kGpuOk);
  GpuLockedRect locked;
  ASSERT_EQ(opaque->LockRect(0, &locked, nullptr, 0), kGpuOk);
  // Texel i sits at row i / 2, column i % 2. It gets i in its top byte over the same 0x405060, so
  // the four texels differ only in the unused byte.
  for (int i = 0; i < 4; ++i)
    reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + (i / 2) * locked.pitch)[i % 2] =
        static_cast<uint32_t>(i) << 24 | 0x405060;
  opaque->UnlockRect(0);
  ASSERT_TRUE(GpuTextureSolidColour(opaque, rgba));
  EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 4), (std::vector<uint8_t>{0x40, 0x50, 0x60, 255}));

  GpuTexture* target = nullptr;
  GpuTexture* large = nullptr;
  GpuTexture* small16 = nullptr;
  ASSERT_EQ(device_->CreateTexture(2, 2, 1, kGpuUsageRenderTarget, kGpuFmtA8R8G8B8, kGpuPoolDefault, &target), kGpuOk);
  ASSERT_EQ(device_->CreateTexture(32, 32, 1, 0, kGpuFmtA8R8G8B8, kGpuPoolManaged, &large), kGpuOk);
  ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, kGpuFmtR5G6B5, kGpuPoolManaged, &small16), kGpuOk);
  // The 32x32 texture is refused for its size, although the 4x4 and 2x2 ones above are answered.
  for (GpuTexture* other : {target, large, small16}) EXPECT_FALSE(GpuTextureSolidColour(other, rgba));
  // A null texture gets false rather than an error.
  EXPECT_FALSE(GpuTextureSolidColour(nullptr, rgba));
  for (GpuTexture* t : {texture, opaque, target, large, small16}) t->Release();
}

TEST_F(NullDeviceTest, MisuseAnswersInvalidCall) {
  GpuTexture* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, kGpuFmtA8R8G8B8, kGpuPoolManaged, &texture), kGpuOk);
  GpuTexture* targetTexture = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, kGpuUsageRenderTarget, kGpuFmtA8R8G8B8, kGpuPoolDefault, &targetTexture),
            kGpuOk);
  GpuTexture* compressed = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, kGpuFmtDxt1, kGpuPoolManaged, &compressed), kGpuOk);
  GpuSurface* plain = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(8, 8, kGpuFmtA8R8G8B8, kGpuPoolSystemMem, &plain), kGpuOk);
  GpuSurface* wrongSize = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(4, 4, kGpuFmtA8R8G8B8, kGpuPoolSystemMem, &wrongSize), kGpuOk);
  GpuSurface* targetLevel = nullptr;
  ASSERT_EQ(targetTexture->GetSurfaceLevel(0, &targetLevel), kGpuOk);
  GpuLockedRect locked;
  struct Case {
    const char* what;
    std::function<GpuResult()> run;
  };
  // The cases run in order on one device. The lock and scene cases undo what they begin, so each
  // kGpuErrInvalidCall comes from that case's own misuse.
  const Case kCases[] = {
      {"second lock", [&] {
         // The first lock succeeds and is undone by the single UnlockRect. Only the second lock is
         // refused.
         texture->LockRect(0, &locked, nullptr, 0);
         GpuResult result = texture->LockRect(0, &locked, nullptr, 0);
         texture->UnlockRect(0);
         return result;
       }},
      {"unlock without lock", [&] { return texture->UnlockRect(0); }},
      {"lock past the level", [&] {
         // The right edge of 9 passes the level's width of 8.
         GpuRect outside = {4, 4, 9, 8};
         return texture->LockRect(0, &locked, &outside, 0);
       }},
      {"lock a render-target texture", [&] { return targetTexture->LockRect(0, &locked, nullptr, 0); }},
      {"unaligned block lock", [&] {
         GpuRect rect = {2, 0, 6, 4};
         // DXT1 stores 4x4 blocks, and a left edge of 2 starts in the middle of one.
         return compressed->LockRect(0, &locked, &rect, 0);
       }},
      {"plain surface as render target", [&] { return device_->SetRenderTarget(0, plain); }},
      {"render target data of a wrong size", [&] { return device_->GetRenderTargetData(targetLevel, wrongSize); }},
      {"managed texture as stretch source", [&] {
         GpuSurface* level = nullptr;
         texture->GetSurfaceLevel(0, &level);
         // The destination is a valid render-target level, so the refusal comes from the
         // managed-pool source alone.
         GpuResult result = device_->StretchRect(level, nullptr, targetLevel, nullptr, kGpuTexFilterLinear);
         level->Release();
         return result;
       }},
      {"draw without a stream", [&] {
         device_->SetFVF(kGpuFvfXyzRhw | kGpuFvfDiffuse);
         // No stream source has been set on the device before this draw.
         return device_->DrawPrimitive(kGpuPtTriangleList, 0, 1);
       }},
      {"index beyond the vertices given", [&] {
         const float vertices[3][5] = {};
         const uint16_t indices[3] = {0, 1, 3};
         device_->SetFVF(kGpuFvfXyzRhw | kGpuFvfDiffuse);
         // Three vertices of 20 bytes each are given (four floats of position and rhw, plus one
         // colour word), so valid indices are 0 to 2. Index 3 reaches a vertex that does not
         // exist.
         return device_->DrawIndexedPrimitiveUP(kGpuPtTriangleList, 0, 3, 1, indices, kGpuFmtIndex16, vertices, 20);
       }},
      {"untransformed vertices without programs", [&] {
         const float vertices[3][3] = {};
         device_->SetFVF(kGpuFvfXyz);
         // Plain XYZ positions still need transforming, and no vertex program has been set to do
         // it.
         return device_->DrawPrimitiveUP(kGpuPtTriangleList, 1, vertices, 12);
       }},
      {"present inside a scene", [&] {
         device_->BeginScene();
         GpuResult result = device_->Present(nullptr, nullptr, nullptr, nullptr);
         device_->EndScene();
         return result;
       }},
      {"render target texture in the managed pool", [&] {
         GpuTexture* bad = nullptr;
         // targetTexture above shows that a render-target texture is accepted in the default pool.
         // The same request in the managed pool is refused.
         return device_->CreateTexture(8, 8, 1, kGpuUsageRenderTarget, kGpuFmtA8R8G8B8, kGpuPoolManaged, &bad);
       }},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.run(), kGpuErrInvalidCall) << c.what;
  // The three surfaces are released through their common GpuUnknown base.
  for (GpuUnknown* object : std::initializer_list<GpuUnknown*>{targetLevel, plain, wrongSize}) object->Release();
  texture->Release();
  targetTexture->Release();
  compressed->Release();
}

TEST_F(NullDeviceTest, ResourcesOutlivingTheDeviceAnswerWithoutIt) {
  GpuTexture* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 2, 0, kGpuFmtA8R8G8B8, kGpuPoolManaged, &texture), kGpuOk);
  GpuSurface* level = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(1, &level), kGpuOk);
  device_->SetTexture(0, texture);
  // The device's last reference goes here even though stage 0 still binds texture and the caller
  // holds texture and its level.
  EXPECT_EQ(device_->Release(), 0u);
  // Cleared so that TearDown doesn't release the device a second time.
  device_ = nullptr;
  GpuLockedRect locked;
  EXPECT_EQ(level->LockRect(&locked, nullptr, 0), kGpuErrInvalidCall);
  GpuDevice* owner = nullptr;
  EXPECT_EQ(texture->GetDevice(&owner), kGpuErrInvalidCall);
  // GetDevice leaves owner null instead of handing out the released device.
  EXPECT_EQ(owner, nullptr);
  level->Release();
  // After the level is released first, this is the texture's last reference.
  EXPECT_EQ(texture->Release(), 0u);
}

// Without an OpenGL context nothing names the adapter: the built-in names stand.
TEST_F(NullDeviceTest, DefaultAdapterKeepsItsBuiltInNames) {
  GpuSetAdapterModels({});
  GpuSystem* system = GpuCreateSystem(kGpuSdkVersion);
  ASSERT_NE(system, nullptr);
  GpuAdapterIdentifier identifier;
  // Adapter 0 of the default model, since the models were just emptied.
  ASSERT_EQ(system->GetAdapterIdentifier(0, 0, &identifier), kGpuOk);
  system->Release();
  EXPECT_STREQ(identifier.description, "Korvane OpenGL 3.3 device");
  EXPECT_STREQ(identifier.driver, "korvane_gl");
}

TEST_F(NullDeviceTest, AdapterModelAnswersTheSystemsQuestions) {
  // Both models start from the default with 4 passed, which the caps check below reads back as
  // maxAnisotropy. The first model is set to fail its caps query.
  GpuAdapterModel first = GpuDefaultAdapterModel(4, false);
  first.description = "first";
  first.capsFail = true;
  GpuAdapterModel second = GpuDefaultAdapterModel(4, false);
  second.description = "second";
  // Of the three modes, two are X8R8G8B8. Counting and enumeration both filter by format, so index
  // 1 among those two is 1280x1024 and index 2 is out of range.
  second.modes = {{1024, 768, 60, kGpuFmtX8R8G8B8}, {800, 600, 60, kGpuFmtR5G6B5}, {1280, 1024, 75, kGpuFmtX8R8G8B8}};
  second.depthFormats = {kGpuFmtD16};
  GpuSetAdapterModels({first, second});
  GpuSystem* system = GpuCreateSystem(kGpuSdkVersion);
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->GetAdapterCount(), 2u);
  GpuAdapterIdentifier identifier;
  ASSERT_EQ(system->GetAdapterIdentifier(1, 0, &identifier), kGpuOk);
  EXPECT_STREQ(identifier.description, "second");
  GpuCaps caps;
  // capsFail makes adapter 0 answer kGpuErrNotAvailable while adapter 1 answers normally.
  EXPECT_EQ(system->GetDeviceCaps(0, kGpuDevTypeHal, &caps), kGpuErrNotAvailable);
  ASSERT_EQ(system->GetDeviceCaps(1, kGpuDevTypeHal, &caps), kGpuOk);
  EXPECT_EQ(caps.maxAnisotropy, 4u);
  EXPECT_EQ(system->GetAdapterModeCount(1, kGpuFmtX8R8G8B8), 2u);
  GpuDisplayMode mode;
  ASSERT_EQ(system->EnumAdapterModes(1, kGpuFmtX8R8G8B8, 1, &mode), kGpuOk);
  EXPECT_EQ(mode.width, 1280u);
  EXPECT_EQ(system->EnumAdapterModes(1, kGpuFmtX8R8G8B8, 2, &mode), kGpuErrInvalidCall);
  struct Case {
    uint32_t usage, type, format;
    GpuResult expected;
  };
  // The model's lists decide each answer. L8 textures are accepted and DXT1 is not. D16 is the
  // only depth format listed, so D24S8 is refused. L8 is also refused as a render target.
  const Case kCases[] = {
      {0, kGpuRtypeTexture, kGpuFmtL8, kGpuOk},
      {0, kGpuRtypeTexture, kGpuFmtDxt1, kGpuErrNotAvailable},
      {kGpuUsageDepthStencil, kGpuRtypeSurface, kGpuFmtD16, kGpuOk},
      {kGpuUsageDepthStencil, kGpuRtypeSurface, kGpuFmtD24S8, kGpuErrNotAvailable},
      {kGpuUsageRenderTarget, kGpuRtypeTexture, kGpuFmtL8, kGpuErrNotAvailable},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(system->CheckDeviceFormat(1, kGpuDevTypeHal, kGpuFmtX8R8G8B8, c.usage, c.type, c.format), c.expected)
        << std::hex << c.format;
  EXPECT_EQ(system->CheckDepthStencilMatch(1, kGpuDevTypeHal, kGpuFmtX8R8G8B8, kGpuFmtX8R8G8B8, kGpuFmtD16), kGpuOk);
  // The model does not offer the reference device type.
  EXPECT_EQ(system->CheckDeviceType(1, kGpuDevTypeRef, kGpuFmtX8R8G8B8, kGpuFmtX8R8G8B8, 1), kGpuErrNotAvailable);
  system->Release();

  // The default model: one 1920x1080 adapter with the promised capabilities.
  GpuSetAdapterModels({});
  GpuCaps defaults;
  // system_, made in SetUp, is queried on adapter 0 of the default model.
  ASSERT_EQ(system_->GetDeviceCaps(0, kGpuDevTypeHal, &defaults), kGpuOk);
  EXPECT_TRUE(defaults.devCaps & kGpuDevCapsPureDevice);
  EXPECT_TRUE(defaults.devCaps & kGpuDevCapsHwTransformAndLight);
  EXPECT_EQ(defaults.maxActiveLights, 8u);
  EXPECT_TRUE(defaults.caps2 & kGpuCaps2CanAutoGenMipmap);
  EXPECT_TRUE(defaults.caps2 & kGpuCaps2FullscreenGamma);
  EXPECT_TRUE(defaults.devCaps2 & kGpuDevCaps2CanStretchRectFromTextures);
  // Masking first and comparing against the whole mask requires all three declaration types, not
  // just any one of them.
  EXPECT_EQ(defaults.declTypes & (kGpuDtCapsDec3N | kGpuDtCapsFloat16x2 | kGpuDtCapsFloat16x4),
            kGpuDtCapsDec3N | kGpuDtCapsFloat16x2 | kGpuDtCapsFloat16x4);
  GpuDisplayMode desktop;
  ASSERT_EQ(system_->GetAdapterDisplayMode(0, &desktop), kGpuOk);
  EXPECT_EQ(desktop.width, 1920u);
  EXPECT_EQ(desktop.height, 1080u);
  EXPECT_EQ(desktop.format, kGpuFmtX8R8G8B8);
  // The recording device describes the offscreen monitor: the desktop and the common sizes, so
  // the default 1024x768 screen has a full-screen mode.
  const uint32_t modeCount = system_->GetAdapterModeCount(0, kGpuFmtX8R8G8B8);
  EXPECT_GT(modeCount, 1u);
  bool has1024 = false;
  // Every listed mode must enumerate successfully. The loop only looks for 1024x768 among them.
  for (uint32_t i = 0; i < modeCount; ++i) {
    GpuDisplayMode mode;
    ASSERT_EQ(system_->EnumAdapterModes(0, kGpuFmtX8R8G8B8, i, &mode), kGpuOk);
    has1024 |= mode.width == 1024 && mode.height == 768;
  }
  EXPECT_TRUE(has1024);
  EXPECT_STREQ(device_->GetPixelShaderProfile(), "ps_3_0");
  // A system requested with version 31 is refused with null.
  EXPECT_EQ(GpuCreateSystem(31), nullptr);
}

}  // namespace
